// Command lines, read the same way by both programs: one or two dashes
// before a flag's name, a string flag's value after a blank or "=", a bool
// flag alone or with "=true"/"=false"; reading stops at the first
// positional argument (a lone "-" is one) or after "--". -h and -help ask
// for the usage.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wexel::host {

enum class FlagKind { Bool, String };

struct FlagDef {
  const char* name;
  FlagKind kind;
  const char* help;
};

// The outcome of reading a command line: the positional arguments, or an
// exit right away with a status and text for standard error (the usage
// with 0 for -h; an error and the usage with 2 for an unknown flag or a
// bad value).
struct FlagRead {
  bool exit = false;
  int status = 0;
  std::string stderrText;
  std::vector<std::string> positional;
};

// Receives each flag read, in order: a bool flag's value in `b`, a string
// flag's text in `s`.
using FlagStore = std::function<void(std::string_view name, bool b, const std::string& s)>;

// Reads the flags of `defs` from the arguments after the program name.
FlagRead ReadFlags(std::string_view program, std::span<const FlagDef> defs, const std::vector<std::string>& args,
                   const FlagStore& store);
// "Usage of <program>:" and every flag with its help text.
std::string UsageOf(std::string_view program, std::span<const FlagDef> defs);

}  // namespace wexel::host
