// The desktop shell as a library, on Qt's offscreen platform, for the
// tests of unit_gui: the process starts the program's steps once, as main()
// does (its own types, a session, Init, BuildChrome, the event loop on an
// interpreter thread) with a private preferences folder; tests type lines
// into the prompt and read the panes through the interface the window is
// built with.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "wexelembed/embed.h"
#include "wexelgui/qt/app.h"
#include "wexelgui/shell.h"

namespace wexel::gui::testing {

inline constexpr int kWaitMs = 60000;  // a loaded machine under the sanitizers is slow

// Starts the shell the first time; later calls do nothing.
void startShellOnce();
lumo::ShellView& win();
// The program's one session.
ApiSession& session();
// Turns the GUI loop until cond() holds (kWaitMs at most).
bool waitFor(const std::function<bool()>& cond);
// Types the line into the prompt and presses Enter, then waits for the
// shell to be idle again.
void typeLine(const std::string& line);
// What the Response pane gained since `before`.
std::string lastResponse(const std::string& before);
// Types the line and answers what the Response pane gained.
std::string respondTo(const std::string& line);

// A suite of tests that drive the shell.
class ShellOffscreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startShellOnce(); }
};

}  // namespace wexel::gui::testing
