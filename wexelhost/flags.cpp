/*
 * Turns a command line into calls of the caller's store, one per flag in argument order, and hands
 * back what follows the flags as positional arguments. ReadFlags looks each name up in the table
 * of definitions and reads its value by the flag's kind; a bad flag or a request for help ends the
 * reading with text from UsageOf. Flags stored before such an end stay stored, so exit must be
 * checked before they are used.
 */
#include "wexelhost/flags.h"

#include <optional>

namespace wexel::host {

namespace {

// Leaves out untouched when the text is none of these spellings; "tRUE" or an empty text is
// refused.
bool parseBool(std::string_view s, bool& out) {
  static constexpr const char* kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr const char* kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue)
    if (s == t) return out = true, true;
  for (const char* f : kFalse)
    if (s == f) return out = false, true;
  return false;
}

}  // namespace

std::string UsageOf(std::string_view program, std::span<const FlagDef> defs) {
  std::string u = "Usage of " + std::string(program) + ":\n";
  for (const FlagDef& f : defs) {
    u += "  -";
    u += f.name;
    if (f.kind == FlagKind::String) u += " string";
    u += "\n    \t";
    u += f.help;
    u += "\n";
  }
  return u;
}

FlagRead ReadFlags(std::string_view program, std::span<const FlagDef> defs, const std::vector<std::string>& args,
                   const FlagStore& store) {
  auto failUsage = [&](std::string why) {
    FlagRead r;
    r.exit = true;
    r.status = 2;
    r.stderrText = why + "\n" + UsageOf(program, defs);
    return r;
  };
  auto findFlag = [&](std::string_view name) -> const FlagDef* {
    for (const FlagDef& f : defs)
      if (name == f.name) return &f;
    return nullptr;
  };
  FlagRead r;
  // Outlives the loop because the positional arguments start at the index where reading stopped.
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // a positional argument, "-" included
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) {  // "--" ends the flags
      ++i;
      break;
    }
    std::string_view body = std::string_view(a).substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return failUsage("bad flag syntax: " + a);
    std::string_view name = body;
    std::optional<std::string> value;
    // Only the first "=" splits: "-m=a=b" gives the name "m" and the value "a=b". "-m=" gives an
    // empty value, which still counts as given.
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    if (name == "h" || name == "help") {
      r.exit = true;
      r.status = 0;
      r.stderrText = UsageOf(program, defs);
      return r;
    }
    const FlagDef* def = findFlag(name);
    if (!def) return failUsage("flag provided but not defined: -" + std::string(name));
    if (def->kind == FlagKind::Bool) {
      // A bool flag never takes the next argument: "-i false" stores true and leaves "false" as
      // the first positional argument.
      bool b = true;
      if (value && !parseBool(*value, b))
        return failUsage("invalid boolean value \"" + *value + "\" for -" + std::string(name) + ": parse error");
      store(name, b, "");
    } else {
      if (!value) {
        if (i + 1 >= args.size()) return failUsage("flag needs an argument: -" + std::string(name));
        // The next argument is taken whatever it looks like: "-m -i" stores "-i" as the text of m.
        value = args[++i];
      }
      store(name, false, *value);
    }
  }
  r.positional.assign(args.begin() + std::ptrdiff_t(i), args.end());
  return r;
}

}  // namespace wexel::host
