/*
 * Runs the whole shell inside the test process and drives it by typing lines into its prompt. The
 * interpreter loop gets its own thread, while the test's thread keeps the window and turns the GUI
 * loop whenever it waits. Sending a line, waiting for the prompt to come back and comparing the
 * Response pane is the path the other helpers build on. The shell must be started before any of
 * them is used.
 */
#include "tests/gui/shell_harness.h"

#include <stdlib.h>

#include <cstdlib>
#include <thread>

#include "wexelembed/embed.h"
#include "wexelgui/gui.h"
#include "wexelgui/qt/widget.h"

#include <QWidget>

namespace wexel::gui::testing {

using lumo::KeyTarget;
using lumo::Pane;

namespace {

ApiSession gSession;
// Never joined or deleted: destroying a std::thread that is still joinable would terminate the
// process.
std::thread* gLoop = nullptr;
std::string gConfigDir;

void start() {
  char tmpl[] = "/tmp/wexel-gui-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  gConfigDir = tmpl;
  // The environment is set before startup reads it and before the interpreter thread exists, since
  // setenv must not race with readers.
  setenv("XDG_CONFIG_HOME", gConfigDir.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", gConfigDir.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // No monitor to read: the scale invitation stays out of the way.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv(lumo::kScaleEnvVar);

  Status st = EmbedStartup(TypeFamilies());
  ASSERT_TRUE(st.ok()) << st.error().message();
  Result<ApiSession> s = NewPersistentSession();
  ASSERT_TRUE(s.ok());
  gSession = s.value();
  st = gui::Init(gSession);
  ASSERT_TRUE(st.ok()) << st.error().message();
  gui::BuildChrome();
  st = gui::ConnectChrome();
  ASSERT_TRUE(st.ok()) << st.error().message();
  gLoop = new std::thread([] { (void)gui::Run(gSession); });
  win().show();
}

}  // namespace

void startShellOnce() {
  static bool started = false;
  if (started) return;
  // Set before the attempt, so a start that failed is not tried again.
  started = true;
  start();
}

lumo::ShellView& win() { return *Shell().win; }

ApiSession& session() { return gSession; }

bool waitFor(const std::function<bool()>& cond) { return lumo::processEventsUntil(cond, kWaitMs); }

void typeLine(const std::string& line) {
  win().setPromptText(line);
  win().pressKey(KeyTarget::Prompt, "Return");
  // Checked before the loop turns again: if the prompt were still enabled, the wait below would
  // end at once without an answer.
  ASSERT_FALSE(win().promptEnabled()) << "the line was not sent: " << line;
  ASSERT_TRUE(waitFor([] { return win().promptEnabled(); })) << "no answer to: " << line;
}

// With "a\nb\n" before and "b\nc\n" now, the overlap is "b\n" and the result "c\n".
std::string lastResponse(const std::string& before) {
  std::string now = win().paneText(Pane::Response);
  if (now.starts_with(before)) return now.substr(before.size());
  // The pane dropped its oldest lines: what is new follows the longest
  // start of `now` that ends `before`.
  for (size_t k = std::min(before.size(), now.size()); k > 0; k--)
    if (before.ends_with(std::string_view(now).substr(0, k))) return now.substr(k);
  return now;
}

std::string respondTo(const std::string& line) {
  std::string before = win().paneText(Pane::Response);
  typeLine(line);
  return lastResponse(before);
}

void expectFaults(const std::vector<FaultCase>& cases) {
  for (const FaultCase& c : cases) {
    std::string r = respondTo(c.line);
    std::string out = Shell().stdoutLog.ToString();
    EXPECT_NE(out.rfind(c.want), std::string::npos) << c.line << "\n" << r;
  }
}

QWidget* showInWindow(const std::string& title, const std::string& content) {
  // The title becomes part of a constant's name, so it must be a single word.
  const std::string w = "w" + title;
  std::string r = respondTo("App.app \"" + title + "\" Window.new^ const: " + w + "  " + content + " " + w +
                            ".setContent^  " + w + ".show^");
  EXPECT_EQ(r, "(ok)\n");
  QWidget* shown = nullptr;
  waitFor([&] {
    for (auto& win : lumo::openWindows())
      if (win->qwidget()->windowTitle() == QString::fromStdString(title)) shown = win->qwidget();
    return shown != nullptr;
  });
  return shown;
}

bool waitForLen(const std::string& list, int n) {
  std::string want = std::to_string(n) + "\n";
  // Every poll is itself a typed line, so it adds to the History and Response panes.
  return waitFor([&] { return respondTo(list + ".len $") == want; });
}

}  // namespace wexel::gui::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  // The interpreter thread still waits on the event queue, and Qt's
  // objects live on: end without running static destructors beside them.
  std::fflush(stdout);
  // _Exit need not flush stdio buffers, so buffered test output could be lost without these calls.
  std::fflush(stderr);
  std::_Exit(rc);
}
