// The terminal program's command line, launch classification, compile
// scripts for paths and the dialog contract's checks.
#include <gtest/gtest.h>

#include "wexelhost/launch.h"
#include "internal/core/value/object_dynamic.h"
#include "tests/unit/support/fault_of.h"
#include "wexelhost/host_mode.h"
#include "wexeltui/tui_types.h"

namespace wexel {
namespace {

using launcher::ClassifyLaunch;
using launcher::LaunchPlan;
using launcher::ParseFlags;
using Args = std::vector<std::string>;

TEST(ParseFlags, ReadsBothDashFormsAndStopsAtThePositionals) {
  auto r = ParseFlags({"--headless", "-m", "x.wxlm", "-manifest=y.wxlm", "-i=false", "script.wxl", "-i"});
  ASSERT_FALSE(r.exit);
  EXPECT_TRUE(r.flags.headless);
  EXPECT_EQ(r.flags.manifest, "y.wxlm");  // the last one given wins
  EXPECT_FALSE(r.flags.interactive);
  EXPECT_EQ(r.flags.positional, (Args{"script.wxl", "-i"}));

  EXPECT_EQ(ParseFlags({"-", "-i"}).flags.positional, (Args{"-", "-i"}));
  EXPECT_EQ(ParseFlags({"-i", "--", "-version"}).flags.positional, (Args{"-version"}));
  EXPECT_TRUE(ParseFlags({"-version", "extra"}).flags.version);
}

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
    EXPECT_EQ(r.stderrText.rfind(c.first, 0), 0u) << r.stderrText;
  }
  // The usage lists every flag with its help text.
  std::string u = launcher::Usage();
  for (const char* f : {"-headless", "-manifest string", "-m string", "-i", "-version", "-cpuprofile string"})
    EXPECT_NE(u.find(f), std::string::npos) << f;
}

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
      {true, true, false, "u.wxl", {}, nullptr, launcher::ModeHost, {}},
      {true, false, true, "", {}, needsFile, 0, {}},
      {true, false, true, "", {"-"}, noStdinI, 0, {}},
      {true, false, false, "x.wxlm", {"-"}, noManifest, 0, {}},
      {true, false, false, "", {"-", "a"}, nullptr, launcher::ModeStdin, {"-", "a"}},
      {true, false, true, "x.wxlm", {"s.wxl"}, noManifest, 0, {}},
      {true, true, false, "", {"s.wxl", "a", "b"}, nullptr, launcher::ModeScriptFile, {"s.wxl", "a", "b"}},
      {false, false, true, "", {}, noStdinI, 0, {}},
      {false, false, false, "x.wxlm", {}, noManifest, 0, {}},
      {false, false, false, "", {}, nullptr, launcher::ModeStdin, {"-"}},
      {false, false, false, "", {"s.wxl"}, nullptr, launcher::ModeStdin, {"-", "s.wxl"}},
      {false, false, false, "", {"-", "x"}, nullptr, launcher::ModeStdin, {"-", "x"}},
  };
  int row = 0;
  for (const Case& c : cases) {
    ++row;
    Result<LaunchPlan> r = ClassifyLaunch(c.tty, c.headless, c.i, c.m, c.args);
    if (c.refusal) {
      ASSERT_FALSE(r.ok()) << "row " << row;
      EXPECT_EQ(r.error().message(), c.refusal) << "row " << row;
      continue;
    }
    ASSERT_TRUE(r.ok()) << "row " << row;
    const LaunchPlan& p = r.value();
    EXPECT_EQ(p.Mode, c.mode) << "row " << row;
    EXPECT_EQ(p.Params, c.params) << "row " << row;
    EXPECT_EQ(p.Headless, c.mode == launcher::ModeHost && c.headless) << "row " << row;
  }
  LaunchPlan file = ClassifyLaunch(true, false, true, "", {"s.wxl", "-i"}).value();
  EXPECT_EQ(file.ScriptPath, "s.wxl");
  EXPECT_TRUE(file.Interactive);
  EXPECT_EQ(ClassifyLaunch(true, false, false, "u.wxl", {}).value().Manifest, "u.wxl");
}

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
  for (const Case& c : cases) EXPECT_EQ(tui::compilePathScript(c.path).value(), c.want);
  EXPECT_EQ(tui::compilePathScript("   ").error().message(), "empty path");
  EXPECT_EQ(tui::compilePathScript("a`b.wxl").error().message(),
            "path contains backtick; cannot wrap in Wexel raw string");
  EXPECT_EQ(tui::PlatformManifestPath(true), "extras/platform/windows/headless.wxlm");
  EXPECT_EQ(tui::PlatformManifestPath(false), "extras/platform/windows/rilto.wxlm");
}

TEST(Host, NilSessionsAreRefused) {
  EXPECT_EQ(tui::Init(ApiSession()).error().message(), "wexeltui.Init: nil session");
  EXPECT_EQ(tui::LoadHostManifests(ApiSession(), true, "").error().message(),
            "wexeltui.LoadHostManifests: nil session");
}

TEST(DialogContract, ValidationMessagesInOrder) {
  auto params = [](std::initializer_list<std::pair<const char*, Value>> entries) {
    Ref<DynamicObject> o = NewDynamicObject();
    for (auto& [k, v] : entries) o->Set(k, v);
    return o;
  };
  auto fields = [](int n) {
    Ref<DynamicObject> f = NewDynamicObject();
    for (int i = 0; i < n; ++i) f->Set("f" + std::to_string(i), Value::integer(i));
    return Value::object(f);
  };
  struct Case {
    Ref<DynamicObject> p;
    const char* want;
  } cases[] = {
      {params({{"title", Value()}}), "Dialog.showFieldDialog: title must be String"},
      {params({{"title", Value::string("  ")}}), "Dialog.showFieldDialog: title must be non-empty"},
      {params({{"defaultButton", Value::floating(1)}}), "Dialog.showFieldDialog: defaultButton must be Int"},
      {params({{"defaultButton", Value::integer(2)}}), "Dialog.showFieldDialog: defaultButton must be btnOk or btnCancel"},
      {params({{"defaultButton", Value::integer(-1)}}), "Dialog.showFieldDialog: defaultButton must be btnOk or btnCancel"},
      {params({{"bodyText", Value::integer(1)}}), "Dialog.showFieldDialog: bodyText must be String"},
      {params({}), "Dialog.showFieldDialog: missing fields"},
      {params({{"fields", Value()}}), "Dialog.showFieldDialog: fields must be a DynamicObject"},
      {params({{"fields", fields(0)}}), "Dialog.showFieldDialog: fields count 0 not in 1..8"},
      {params({{"fields", fields(9)}}), "Dialog.showFieldDialog: fields count 9 not in 1..8"},
  };
  for (const Case& c : cases) EXPECT_EQ(test::faultOf([&] { tui::ValidateFieldDialogParams(c.p.get()); }), c.want);
  EXPECT_EQ(test::faultOf([] { tui::ValidateFieldDialogParams(nullptr); }), "Dialog.showFieldDialog: nil params");

  Ref<DynamicObject> f = NewDynamicObject();
  f->Set("count", Value::uinteger(3));
  EXPECT_EQ(test::faultOf([&] { tui::ValidateFieldDialogParams(params({{"fields", Value::object(f)}}).get()); }),
            "Dialog.showFieldDialog: field \"count\" has unsupported type Uint");

  Ref<DynamicObject> ok = tui::mintFieldDialogParams();
  Ref<DynamicObject> ff = NewDynamicObject();
  ff->Set("name", Value::string("x"));
  ff->Set("age", Value::integer(3));
  ff->Set("ok", Value::boolean(true));
  ff->Set("w", Value::floating(1.5));
  ok->Set("fields", Value::object(ff));
  ok->Set("title", Value::string("  Hello "));
  tui::FieldDialogParams v = tui::ValidateFieldDialogParams(ok.get());
  EXPECT_EQ(v.title, "Hello");
  ASSERT_EQ(v.fields.size(), 4u);
  EXPECT_EQ(v.fields[0].Kind, tui::FieldString);
  EXPECT_EQ(v.fields[1].Kind, tui::FieldInt);
  EXPECT_EQ(v.fields[2].Kind, tui::FieldBool);
  EXPECT_EQ(v.fields[3].Kind, tui::FieldFloat);
}

TEST(DialogProtocol, UnarmedFailsAndRepliesReachOnlyTheDialogInFlight) {
  // Before arming every dialog fails at once.
  if (!tui::UIRequests()) {
    EXPECT_EQ(test::faultOf([] { tui::raiseDialog(tui::UiCmdPrompt, NewDynamicObject()); }),
              "wexeltui: UI not armed (ArmUI before Run)");
  }
  tui::ArmUI();
  tui::Complete(tui::CompleteChoice(1));  // nothing in flight: dropped
  auto requests = tui::UIRequests();
  ASSERT_TRUE(requests);
  std::thread screen([&] {
    auto req = requests->Recv();
    ASSERT_TRUE(req);
    EXPECT_EQ((*req)->Cmd, tui::UiCmdFields);
    // A second dialog while one waits fails at once.
    EXPECT_EQ(test::faultOf([] { tui::raiseDialog(tui::UiCmdPrompt, NewDynamicObject()); }),
              "wexeltui: dialog already in flight");
    tui::Complete(tui::CompleteChoice(0));
    tui::Complete(tui::CompleteChoice(1));  // a second reply is dropped
  });
  tui::UiResponsePtr reply = tui::raiseDialog(tui::UiCmdFields, NewDynamicObject());
  screen.join();
  EXPECT_EQ(tui::choiceFromResponse(reply.get()), 0);

  tui::UiResponse err{tui::UiStatusError, "unsupported UiCmd 3", nullptr};
  EXPECT_EQ(test::faultOf([&] { tui::choiceFromResponse(&err); }), "Dialog: unsupported UiCmd 3");
  EXPECT_EQ(test::faultOf([] { tui::choiceFromResponse(nullptr); }), "Dialog: nil UiResponse");
  tui::UiResponse noResult{};
  EXPECT_EQ(test::faultOf([&] { tui::choiceFromResponse(&noResult); }), "Dialog: nil Result");
  tui::UiResponse wrong{tui::UiStatusOk, "", NewDynamicObject()};
  wrong.Result->Set("choice", Value::string("yes"));
  EXPECT_EQ(test::faultOf([&] { tui::choiceFromResponse(&wrong); }), "Dialog: choice has type String");
}

}  // namespace
}  // namespace wexel
