/*
 * Takes the terminal program from its arguments to a running session. ParseFlags fills the flags
 * through ReadFlags, ClassifyLaunch turns such values and the kind of standard input into a plan
 * or a refusal, and RunLaunch acts on the plan's mode. Host mode is passed on to the front-end's
 * callback; the two script modes are run here on the session.
 */
#include "wexelhost/launch.h"

#include <unistd.h>

#include <cstring>

#include "internal/core/io/stream/platform_io.h"
#include "wexelhost/flags.h"

namespace wexel::host {

namespace {

// Defined in this order; -m writes the same value as -manifest.
constexpr FlagDef kFlags[] = {
    {"headless", FlagKind::Bool, "skip the text-mode shell; run the plain stdin/stdout prompt after the loads"},
    {"manifest", FlagKind::String, "after platform load, compile this .wxlm or .wxl"},
    {"m", FlagKind::String, "short for -manifest"},
    {"i", FlagKind::Bool, "after a TTY script file, stay in stdin/stdout REPL"},
    {"version", FlagKind::Bool, "print version string and exit"},
    {"cpuprofile", FlagKind::String, "write a CPU profile to this path while the program runs"},
};

constexpr const char* kProgram = "wexel";

}  // namespace

std::string Usage() { return UsageOf(kProgram, kFlags); }

// Each name in kFlags needs a branch in the callback, or the flag would be accepted and its value
// dropped. Since m and manifest share one field, the later one on the line wins.
FlagParse ParseFlags(const std::vector<std::string>& args) {
  FlagParse r;
  Flags& f = r.flags;
  FlagRead read = ReadFlags(kProgram, kFlags, args, [&f](std::string_view name, bool b, const std::string& s) {
    if (name == "headless") f.headless = b;
    else if (name == "i") f.interactive = b;
    else if (name == "version") f.version = b;
    else if (name == "manifest" || name == "m") f.manifest = s;
    else if (name == "cpuprofile") f.cpuprofile = s;
  });
  r.exit = read.exit;
  r.status = read.status;
  r.stderrText = std::move(read.stderrText);
  f.positional = std::move(read.positional);
  return r;
}

// isatty also gives 0 on an error, so a closed standard input counts as no terminal.
bool StdinIsTTY() { return isatty(STDIN_FILENO) == 1; }

Result<LaunchPlan> ClassifyLaunch(bool stdinIsTTY, bool headless, bool interactive, const std::string& manifest,
                                  const std::vector<std::string>& args) {
  static const Error kNeedsFile("wexel: -i requires a script file on a terminal stdin");
  static const Error kNoStdinI("wexel: -i cannot be used with stdin (pipe, redirect, or -)");
  static const Error kNoManifest("wexel: -m cannot be combined with a script file or stdin");
  const bool m = !manifest.empty();
  LaunchPlan plan;
  // The only way into host mode. Past this block a terminal implies at least one argument, which
  // is what lets the next test read args[0].
  if (stdinIsTTY && args.empty()) {
    if (interactive) return kNeedsFile;
    plan.Mode = ModeHost;
    plan.Headless = headless;
    plan.Manifest = manifest;
    return plan;
  }
  // -i stays a terminal feature: after the file the prompt reads the console.
  if (interactive && (!stdinIsTTY || args[0] == "-")) return kNoStdinI;
  // Host mode is ruled out by now, and only host mode loads a manifest.
  if (m) return kNoManifest;
  // A script path always wins, whatever standard input is: a job run from
  // a pipeline or a task runner must not silently run its empty input
  // instead. The script can still read standard input.
  if (!args.empty() && args[0] != "-") {
    // The headless flag is not copied into this plan or the one for standard input, so it is
    // accepted there without effect.
    plan.Mode = ModeScriptFile;
    plan.ScriptPath = args[0];
    plan.Interactive = interactive;
    // The script's own path stays first: "a.wxl x" gives the parameters "a.wxl" and "x".
    plan.Params = args;
    return plan;
  }
  plan.Mode = ModeStdin;
  // Keeps "-" as the first parameter in this mode: a pipe without arguments gets it here, while "-
  // x" already brings it.
  if (args.empty()) plan.Params.push_back("-");
  plan.Params.insert(plan.Params.end(), args.begin(), args.end());
  return plan;
}

Status RunLaunch(const ApiSession& session, const LaunchPlan& plan, const RunHostFn& runHost) {
  switch (plan.Mode) {
    case ModeStdin:
      return session.InterpretReader(std::make_shared<OsFile>(STDIN_FILENO, "stdin", false));
    case ModeScriptFile: {
      Result<std::shared_ptr<OsFile>> f = OsFile::open(plan.ScriptPath, PathAccess::Read);
      if (!f) return Error("open " + plan.ScriptPath + ": " + f.error().message());
      std::shared_ptr<OsFile> file = f.value();
      Status st = session.InterpretReaderPath(file, plan.ScriptPath);
      // The prompt follows only a script that succeeded; a failed one returns its error at once.
      // The file is closed after the prompt has ended, not before it starts.
      if (st && plan.Interactive) st = session.RunREPL();
      (void)file->Close();
      return st;
    }
    // Mode is a plain integer, so any value besides the two script modes also ends up in host
    // mode.
    default:
      return runHost(session, plan.Headless, plan.Manifest);
  }
}

}  // namespace wexel::host
