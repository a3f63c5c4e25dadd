// The terminal program's launcher: its command line, the choice of launch
// mode from the command line and the nature of standard input, and the run
// of the chosen mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/value/error.h"
#include "wexelembed/embed.h"

namespace wexel::launcher {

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

// Reads flags after the program name: one or two dashes, string values
// after a blank or "=", bool flags alone or "=true"/"=false"; stops at the
// first positional argument (a lone "-" is one) or after "--".
FlagParse ParseFlags(const std::vector<std::string>& args);
std::string Usage();

// True when standard input is a terminal.
bool StdinIsTTY();

// Pure: the plan for these inputs, or one of the three refusals.
Result<LaunchPlan> ClassifyLaunch(bool stdinIsTTY, bool headless, bool interactive, const std::string& manifest,
                                  const std::vector<std::string>& args);

// Runs the plan on the session.
Status RunLaunch(const ApiSession& session, const LaunchPlan& plan);

}  // namespace wexel::launcher
