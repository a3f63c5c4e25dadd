// wexel-gui: the desktop program. Reads the command line, makes the
// program's one session, initialises the desktop front-end, installs
// interrupt and terminate handling on a signal thread, runs the event loop
// on an interpreter thread and the window on this one, and turns the
// outcome into the exit status.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/value/version.h"
#include "wexelembed/embed.h"
#include "wexelgui/gui.h"
#include "wexelhost/flags.h"
#include "wexelhost/process.h"
#include "wexelhost/signals.h"

using namespace wexel;
using namespace wexel::host;

namespace {

constexpr FlagDef kFlags[] = {{"version", FlagKind::Bool, "print version string and exit"}};

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so every thread inherits the mask and only
  // the signal thread receives interrupt and terminate.
  blockHandledSignals();

  bool version = false;
  FlagRead fr = ReadFlags("wexel-gui", kFlags, std::vector<std::string>(argv + 1, argv + argc),
                          [&](std::string_view, bool b, const std::string&) { version = b; });
  if (fr.exit) {
    std::fputs(fr.stderrText.c_str(), stderr);
    exitNow(fr.status);
  }
  if (version) {
    std::printf("%s\n", kWexelVersion);
    exitNow(0);
  }
  if (std::string why = gui::DisplayProblem(); !why.empty()) fail(why);

  // The language starts on a thread of its own while Qt starts here; the
  // scale goes into the environment before any other thread runs.
  gui::PrepareToolkit();
  ApiSession session;
  Status started;
  std::thread language([&] {
    if (started = EmbedStartup(gui::TypeFamilies()); !started) return;
    Result<ApiSession> sessOr = NewPersistentSession();
    if (!sessOr) {
      started = sessOr.error();
      return;
    }
    session = sessOr.value();
    started = gui::Init(session);
  });
  gui::BuildChrome();
  language.join();
  if (!started) fail(started.error().message());
  if (Status st = gui::ConnectChrome(); !st) fail(st.error().message());

  // An interrupt breaks the running line; a terminate ends the process,
  // with the preferences' last changes written.
  setBreakTarget(session);
  startUiSignalThread(gui::SavePreferences, nullptr);

  Status ran;
  std::thread interpreter([&] { ran = gui::Run(session); });
  gui::RunWindow();
  gui::Stop();
  interpreter.join();
  gui::CloseGames();
  const Status flushed = FlushFileWriters();  // bytes a file never got: said, and the end is a failed one
  gui::SavePreferences();
  if (!ran) fail(ran.error().message() + (flushed ? "" : "\n" + flushed.error().message()));
  if (!flushed) fail(flushed.error().message());
  (void)session.Close();
  exitNow(0);
}
