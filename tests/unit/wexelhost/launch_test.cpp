// The command line (the terminal program's flags and the rules both
// programs read theirs by), launch classification, compile scripts for
// paths and host mode's refusals.
#include <gtest/gtest.h>

#include "wexelhost/flags.h"
#include "wexelhost/host_mode.h"
#include "wexelhost/launch.h"

namespace wexel::host {
namespace {

using Args = std::vector<std::string>;

// -m and -manifest fill the same field, so y.wxlm replaces x.wxlm. Reading stops at script.wxl,
// which is why the last -i stays a positional and does not turn interactive back on.
TEST(ParseFlags, ReadsBothDashFormsAndStopsAtThePositionals) {
  auto r = ParseFlags({"--headless", "-m", "x.wxlm", "-manifest=y.wxlm", "-i=false", "script.wxl", "-i"});
  ASSERT_FALSE(r.exit);
  EXPECT_TRUE(r.flags.headless);
  EXPECT_EQ(r.flags.manifest, "y.wxlm");  // the last one given wins
  EXPECT_FALSE(r.flags.interactive);
  EXPECT_EQ(r.flags.positional, (Args{"script.wxl", "-i"}));

  // A lone "-" is a positional and ends the flags like a script name would. "--" also ends them
  // but is itself dropped, so only "-version" remains, as a positional.
  EXPECT_EQ(ParseFlags({"-", "-i"}).flags.positional, (Args{"-", "-i"}));
  EXPECT_EQ(ParseFlags({"-i", "--", "-version"}).flags.positional, (Args{"-version"}));
  EXPECT_TRUE(ParseFlags({"-version", "extra"}).flags.version);
}

// Asking for help exits with status 0 and a refused flag with 2; the text goes to stderrText in
// both cases.
TEST(ParseFlags, UsageAndRefusals) {
  struct Case {
    Args args;
    int status;
    const char* first;
  } cases[] = {
      {{"-h"}, 0, "Usage of wexel:"},
      {{"--help"}, 0, "Usage of wexel:"},
      {{"-nope"}, 2, "flag provided but not defined: -nope\nUsage of wexel:"},
      {{"-i=maybe"}, 2, "invalid boolean value \"maybe\" for -i: parse error\n"},
      {{"-m"}, 2, "flag needs an argument: -m\n"},
  };
  for (const Case& c : cases) {
    auto r = ParseFlags(c.args);
    EXPECT_TRUE(r.exit) << c.first;
    EXPECT_EQ(r.status, c.status) << c.first;
    // rfind with position 0 can only match at the start, so this is a prefix test and the rest of
    // the text is left open.
    EXPECT_EQ(r.stderrText.rfind(c.first, 0), 0u) << r.stderrText;
  }
  // The usage lists every flag with its help text.
  std::string u = Usage();
  for (const char* f : {"-headless", "-manifest string", "-m string", "-i", "-version", "-cpuprofile string"})
    EXPECT_NE(u.find(f), std::string::npos) << f;
}

// The same rules read another program's table: its name heads the usage
// and only its own flags are known.
TEST(ReadFlags, AnotherProgramsTable) {
  constexpr FlagDef kGui[] = {{"version", FlagKind::Bool, "print version string and exit"}};
  bool version = false;
  // ReadFlags keeps no values itself: it hands each flag to this callback under its name without
  // dashes, so "--version" arrives as "version".
  auto store = [&](std::string_view name, bool b, const std::string&) {
    if (name == "version") version = b;
  };
  FlagRead r = ReadFlags("wexel-gui", kGui, {"--version", "a.wxl"}, store);
  EXPECT_FALSE(r.exit);
  EXPECT_TRUE(version);
  EXPECT_EQ(r.positional, Args{"a.wxl"});
  EXPECT_EQ(UsageOf("wexel-gui", kGui), "Usage of wexel-gui:\n  -version\n    \tprint version string and exit\n");
  r = ReadFlags("wexel-gui", kGui, {"-headless"}, store);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.stderrText, "flag provided but not defined: -headless\n" + UsageOf("wexel-gui", kGui));
}

// On a terminal, -i needs a script file and -m excludes one. With standard input redirected, both
// are refused even when a script is named. If nothing is named there, the plan reads standard
// input and its parameters become {"-"}.
TEST(ClassifyLaunch, EveryRowOfTheTable) {
  const char* needsFile = "wexel: -i requires a script file on a terminal stdin";
  const char* noStdinI = "wexel: -i cannot be used with stdin (pipe, redirect, or -)";
  const char* noManifest = "wexel: -m cannot be combined with a script file or stdin";
  struct Case {
    bool tty, headless, i;
    std::string m;
    Args args;
    const char* refusal;  // null: a plan
    int64_t mode;
    Args params;
  } cases[] = {
      {true, true, false, "u.wxl", {}, nullptr, ModeHost, {}},
      {true, false, true, "", {}, needsFile, 0, {}},
      {true, false, true, "", {"-"}, noStdinI, 0, {}},
      {true, false, false, "x.wxlm", {"-"}, noManifest, 0, {}},
      {true, false, false, "", {"-", "a"}, nullptr, ModeStdin, {"-", "a"}},
      {true, false, true, "x.wxlm", {"s.wxl"}, noManifest, 0, {}},
      {true, true, false, "", {"s.wxl", "a", "b"}, nullptr, ModeScriptFile, {"s.wxl", "a", "b"}},
      {false, false, true, "", {}, noStdinI, 0, {}},
      {false, false, false, "x.wxlm", {}, noManifest, 0, {}},
      {false, false, false, "", {}, nullptr, ModeStdin, {"-"}},
      {false, false, false, "", {"-", "x"}, nullptr, ModeStdin, {"-", "x"}},
      // A script path wins over a redirected or piped standard input; -i
      // and -m are refused with it as with standard input.
      {false, true, false, "", {"s.wxl", "a"}, nullptr, ModeScriptFile, {"s.wxl", "a"}},
      {false, false, true, "", {"s.wxl"}, noStdinI, 0, {}},
      {false, false, false, "x.wxlm", {"s.wxl"}, noManifest, 0, {}},
  };
  int row = 0;
  for (const Case& c : cases) {
    ++row;
    Result<LaunchPlan> r = ClassifyLaunch(c.tty, c.headless, c.i, c.m, c.args);
    // Rows with a refusal leave mode and params as fillers; the continue below keeps them from
    // being compared.
    if (c.refusal) {
      ASSERT_FALSE(r.ok()) << "row " << row;
      EXPECT_EQ(r.error().message(), c.refusal) << "row " << row;
      continue;
    }
    ASSERT_TRUE(r.ok()) << "row " << row;
    const LaunchPlan& p = r.value();
    EXPECT_EQ(p.Mode, c.mode) << "row " << row;
    EXPECT_EQ(p.Params, c.params) << "row " << row;
    // Headless is carried over only in host mode: rows 7 and 12 pass it together with a script
    // file and expect false in the plan.
    EXPECT_EQ(p.Headless, c.mode == ModeHost && c.headless) << "row " << row;
  }
  // The two -i here are separate: Interactive comes from the third argument, while the "-i" after
  // the script's name is only one of the script's own arguments.
  LaunchPlan file = ClassifyLaunch(true, false, true, "", {"s.wxl", "-i"}).value();
  EXPECT_EQ(file.ScriptPath, "s.wxl");
  EXPECT_TRUE(file.Interactive);
  EXPECT_EQ(ClassifyLaunch(false, false, false, "", {"s.wxl"}).value().ScriptPath, "s.wxl");
  EXPECT_EQ(ClassifyLaunch(true, false, false, "u.wxl", {}).value().Manifest, "u.wxl");
}

// The path is trimmed and its backslashes become slashes, but its letter case is kept. The
// extension is matched without regard to case and only in the last path component, so
// "dir.wxlm/file" is compiled as an ordinary file.
TEST(CompilePathScript, WordByExtensionAndRefusals) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"  C:\\work\\demo.WXLM ", "`C:/work/demo.WXLM` compileFromManifest"},
      {"app.WxLp", "`app.WxLp` loadProject"},
      {"notes.txt", "`notes.txt` compileFromFile"},
      {"README", "`README` compileFromFile"},
      {"dir.wxlm/file", "`dir.wxlm/file` compileFromFile"},
  };
  for (const Case& c : cases) EXPECT_EQ(compilePathScript(c.path).value(), c.want);
  EXPECT_EQ(compilePathScript("   ").error().message(), "empty path");
  // The path is written between backticks in the script, so a backtick inside it would end the raw
  // string early and the remainder would be read as code.
  EXPECT_EQ(compilePathScript("a`b.wxl").error().message(),
            "path contains backtick; cannot wrap in Wexel raw string");
  EXPECT_EQ(PlatformManifestPath(true), "extras/platform/windows/headless.wxlm");
  EXPECT_EQ(PlatformManifestPath(false), "extras/platform/windows/rilto.wxlm");
}

// A default-constructed ApiSession is the nil session, and it is refused with an error value
// before a manifest matters.
TEST(HostMode, NilSessionIsRefused) {
  EXPECT_EQ(LoadHostManifests(ApiSession(), true, "").error().message(), "wexeltui.LoadHostManifests: nil session");
}

}  // namespace
}  // namespace wexel::host
