#include "wexelhost/launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "internal/core/io/stream/platform_io.h"
#include "wexelhost/host_mode.h"

namespace wexel::launcher {

namespace {

enum class FlagKind { Bool, String };

struct FlagDef {
  const char* name;
  FlagKind kind;
  const char* help;
};

// Defined in this order; -m writes the same value as -manifest.
constexpr FlagDef kFlags[] = {
    {"headless", FlagKind::Bool, "skip the text-mode shell; run the plain stdin/stdout prompt after the loads"},
    {"manifest", FlagKind::String, "after platform load, compile this .wxlm or .wxl"},
    {"m", FlagKind::String, "short for -manifest"},
    {"i", FlagKind::Bool, "after a TTY script file, stay in stdin/stdout REPL"},
    {"version", FlagKind::Bool, "print version string and exit"},
    {"cpuprofile", FlagKind::String, "write a CPU profile to this path while the program runs"},
};

const FlagDef* findFlag(std::string_view name) {
  for (const FlagDef& f : kFlags)
    if (name == f.name) return &f;
  return nullptr;
}

bool parseBool(std::string_view s, bool& out) {
  static constexpr const char* kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr const char* kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue)
    if (s == t) return out = true, true;
  for (const char* f : kFalse)
    if (s == f) return out = false, true;
  return false;
}

FlagParse failUsage(std::string why) {
  FlagParse r;
  r.exit = true;
  r.status = 2;
  r.stderrText = why + "\n" + Usage();
  return r;
}

void store(Flags& f, std::string_view name, bool b, const std::string& s) {
  if (name == "headless") f.headless = b;
  else if (name == "i") f.interactive = b;
  else if (name == "version") f.version = b;
  else if (name == "manifest" || name == "m") f.manifest = s;
  else if (name == "cpuprofile") f.cpuprofile = s;
}

}  // namespace

std::string Usage() {
  std::string u = "Usage of wexel:\n";
  for (const FlagDef& f : kFlags) {
    u += "  -";
    u += f.name;
    if (f.kind == FlagKind::String) u += " string";
    u += "\n    \t";
    u += f.help;
    u += "\n";
  }
  return u;
}

FlagParse ParseFlags(const std::vector<std::string>& args) {
  FlagParse r;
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
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    if (name == "h" || name == "help") {
      r.exit = true;
      r.status = 0;
      r.stderrText = Usage();
      return r;
    }
    const FlagDef* def = findFlag(name);
    if (!def) return failUsage("flag provided but not defined: -" + std::string(name));
    if (def->kind == FlagKind::Bool) {
      bool b = true;
      if (value && !parseBool(*value, b))
        return failUsage("invalid boolean value \"" + *value + "\" for -" + std::string(name) + ": parse error");
      store(r.flags, name, b, "");
    } else {
      if (!value) {
        if (i + 1 >= args.size()) return failUsage("flag needs an argument: -" + std::string(name));
        value = args[++i];
      }
      store(r.flags, name, false, *value);
    }
  }
  r.flags.positional.assign(args.begin() + std::ptrdiff_t(i), args.end());
  return r;
}

bool StdinIsTTY() { return isatty(STDIN_FILENO) == 1; }

Result<LaunchPlan> ClassifyLaunch(bool stdinIsTTY, bool headless, bool interactive, const std::string& manifest,
                                  const std::vector<std::string>& args) {
  static const Error kNeedsFile("wexel: -i requires a script file on a terminal stdin");
  static const Error kNoStdinI("wexel: -i cannot be used with stdin (pipe, redirect, or -)");
  static const Error kNoManifest("wexel: -m cannot be combined with a script file or stdin");
  const bool m = !manifest.empty();
  LaunchPlan plan;
  if (stdinIsTTY) {
    if (args.empty()) {
      if (interactive) return kNeedsFile;
      plan.Mode = ModeHost;
      plan.Headless = headless;
      plan.Manifest = manifest;
      return plan;
    }
    if (args[0] == "-") {
      if (interactive) return kNoStdinI;
      if (m) return kNoManifest;
      plan.Mode = ModeStdin;
      plan.Params = args;
      return plan;
    }
    if (m) return kNoManifest;
    plan.Mode = ModeScriptFile;
    plan.ScriptPath = args[0];
    plan.Interactive = interactive;
    plan.Params = args;
    return plan;
  }
  if (interactive) return kNoStdinI;
  if (m) return kNoManifest;
  plan.Mode = ModeStdin;
  if (!args.empty() && args[0] == "-") {
    plan.Params = args;
  } else {
    plan.Params.push_back("-");
    plan.Params.insert(plan.Params.end(), args.begin(), args.end());
  }
  return plan;
}

Status RunLaunch(const ApiSession& session, const LaunchPlan& plan) {
  switch (plan.Mode) {
    case ModeStdin:
      return session.InterpretReader(std::make_shared<OsFile>(STDIN_FILENO, "stdin", false));
    case ModeScriptFile: {
      Result<std::shared_ptr<OsFile>> f = OsFile::open(plan.ScriptPath, O_RDONLY);
      if (!f) return Error("open " + plan.ScriptPath + ": " + f.error().message());
      std::shared_ptr<OsFile> file = f.value();
      Status st = session.InterpretReaderPath(file, plan.ScriptPath);
      if (st && plan.Interactive) st = session.RunREPL();
      (void)file->Close();
      return st;
    }
    default:
      return tui::RunHost(session, plan.Headless, plan.Manifest);
  }
}

}  // namespace wexel::launcher
