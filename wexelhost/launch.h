// The terminal program's launcher: its command line, the choice of launch
// mode from the command line and the nature of standard input, and the run
// of the chosen mode. Host mode itself is the front-end's (its RunHost).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/core/value/error.h"
#include "wexelembed/embed.h"

namespace wexel::host {

enum LaunchMode : int64_t { ModeHost = 0, ModeStdin = 1, ModeScriptFile = 2 };

struct LaunchPlan {
  int64_t Mode = ModeHost;
  bool Headless = false;     // host mode only
  bool Interactive = false;  // script-file mode only
  std::string Manifest;      // host mode only
  std::string ScriptPath;    // script-file mode only
  std::vector<std::string> Params;
};

struct Flags {
  bool headless = false;
  std::string manifest;
  bool interactive = false;
  bool version = false;
  std::string cpuprofile;
  std::vector<std::string> positional;
};

// The outcome of reading the command line: flags, or an exit right away
// with a status and text for standard error (usage, unknown flag).
struct FlagParse {
  Flags flags;
  bool exit = false;
  int status = 0;
  std::string stderrText;
};

// The terminal program's flags, read by the rules of wexelhost/flags.h.
FlagParse ParseFlags(const std::vector<std::string>& args);
std::string Usage();

// True when standard input is a terminal.
bool StdinIsTTY();

// Pure: the plan for these inputs, or one of the three refusals.
Result<LaunchPlan> ClassifyLaunch(bool stdinIsTTY, bool headless, bool interactive, const std::string& manifest,
                                  const std::vector<std::string>& args);

// The front-end's host mode: the platform manifest, the user's file, then
// its prompt or its shell.
using RunHostFn = std::function<Status(const ApiSession& session, bool headless, const std::string& manifest)>;

// Runs the plan on the session: a script from standard input or a file
// (and the plain prompt after it with -i) here, host mode by `runHost`.
Status RunLaunch(const ApiSession& session, const LaunchPlan& plan, const RunHostFn& runHost);

}  // namespace wexel::host
