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
#include <vector>

class QWidget;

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

// One line that must fail, and a piece of its fault's message.
struct FaultCase {
  const char* line;
  const char* want;
};
// Runs each line and looks for its piece in the Stdout pane (a fault's
// report can outgrow the Response pane's kept lines).
void expectFaults(const std::vector<FaultCase>& cases);

// Shows `content` (a Wexel expression) in a new window titled `title`,
// held by the constant w<title>, and answers the window's Qt widget once it
// is shown (null when it is not).
QWidget* showInWindow(const std::string& title, const std::string& content);

// Waits until the script's List `list` holds n items.
bool waitForLen(const std::string& list, int n);

// A suite of tests that drive the shell.
class ShellOffscreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startShellOnce(); }
};

}  // namespace wexel::gui::testing
