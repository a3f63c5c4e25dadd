// wexel: the terminal program. Reads the command line, picks the launch
// mode, makes the program's one session, initialises the terminal
// front-end, installs interrupt and terminate handling on a signal thread,
// runs the mode and turns its outcome into the exit status.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/core/value/version.h"
#include "wexelembed/embed.h"
#include "wexelhost/dialog_protocol.h"
#include "wexelhost/launch.h"
#include "wexelhost/process.h"
#include "wexelhost/signals.h"
#include "wexeltui/host.h"
#include "wexeltui/shell.h"
#include "wexeltui/tui_types.h"

using namespace wexel;
using namespace wexel::host;

int main(int argc, char** argv) {
  // Before any thread starts, so every thread inherits the mask and only
  // the signal thread receives interrupt and terminate.
  blockHandledSignals();

  std::vector<std::string> args(argv + 1, argv + argc);
  FlagParse fp = ParseFlags(args);
  if (fp.exit) {
    std::fputs(fp.stderrText.c_str(), stderr);
    exitNow(fp.status);
  }
  const Flags& flags = fp.flags;
  if (flags.version) {
    std::printf("%s\n", kWexelVersion);
    exitNow(0);
  }

  Result<LaunchPlan> planOr =
      ClassifyLaunch(StdinIsTTY(), flags.headless, flags.interactive, flags.manifest, flags.positional);
  if (!planOr) fail(planOr.error().message());
  const LaunchPlan& plan = planOr.value();

  // From here on interrupt and terminate are handled; a break before the
  // session exists has nothing to stop. With the text-mode shell a
  // terminate restores the terminal and an interrupt also cancels a dialog
  // that is waiting.
  if (plan.Mode == ModeHost && !plan.Headless && tui::ShellAvailable())
    startUiSignalThread(tui::restoreTerminalForExit, [] { tui::Dialogs().complete(CompleteChoice(0)); });
  else startBreakTimerSignalThread();

  // Language code runs on a thread with a large stack; nested runs recurse
  // on it. Made now, it is ready by the time the session is.
  InterpreterThreadAhead interpreter;

  if (Status st = EmbedStartup(); !st) fail(st.error().message());
  Result<ApiSession> sessOr = NewPersistentSession();
  if (!sessOr) fail(sessOr.error().message());
  ApiSession session = sessOr.value();
  setBreakTarget(session);

  std::vector<std::string> argvAll(argv, argv + argc);
  if (Status st = SetSysParams(argvAll, plan.Params); !st) fail(st.error().message());
  attachProcessStderr(session);

  if (Status st = tui::Init(session); !st) fail(st.error().message());
  if (!flags.cpuprofile.empty()) {
    if (Status st = startCpuProfile(flags.cpuprofile); !st) fail(st.error().message());
  }

  Status launched;
  interpreter.Run([&] { launched = RunLaunch(session, plan, tui::RunHost); });
  // Bytes a file never got are lost: said after the run's own failure, and
  // a run that went well still ends as a failed one.
  const Status flushed = FlushFileWriters();
  if (!launched) fail(launched.error().message() + (flushed ? "" : "\n" + flushed.error().message()));
  if (!flushed) fail(flushed.error().message());

  stopCpuProfile();
  (void)session.Close();
  exitNow(0);
}
