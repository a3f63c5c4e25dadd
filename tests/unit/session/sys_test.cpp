// Sys as the language and the host see it. Separate from tests/unit/session
// because these tests build the whole global execution environment, which
// the task suite there sets up by hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/session/sys.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/type.h"
#include "internal/core/value/word_bits.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/script_fixture.h"

namespace wexel {
namespace {

using test::Script;

// Kept first in the file: the one test that needs the object not made yet.
TEST(SysLaunch, RefusedBeforeTheObjectExists) {
  // Nothing here unmakes the object, so when tests are repeated or reordered in one process this
  // case can no longer be checked.
  if (globalSys() != nullptr) GTEST_SKIP() << "Sys already made in this process";
  Status st = SetSysLaunch({"wexel"}, {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "SetSysLaunch: Sys not initialized");
}

// Several tests call this in the same process, so the set-up has to succeed when repeated. A
// failed ASSERT returns from this helper only, not from the calling test.
void initEnv() {
  Status st = InitGlobalExecutionEnvironment();
  ASSERT_TRUE(st.ok()) << st.error().message();
}

TEST(Sys, MadeOnceWhenTheBuiltInsRegister) {
  initEnv();
  Sys* s = globalSys();
  ASSERT_NE(s, nullptr);
  // A second call must keep the existing object, since pointers to it are already held.
  initGlobalSys();
  EXPECT_EQ(globalSys(), s);
  EXPECT_EQ(s->WexelType(), Sys::languageType);
  EXPECT_GT(s->coreCount, 0);
  Script run;
  // The second value printed is isTty, so this expects a Sys made while standard input was no
  // terminal.
  EXPECT_EQ(run("sys.coreCount 0 > $ sys.isTty $"), "truefalse");
}

TEST(Sys, CheckCoerceTakesSysOrNull) {
  initEnv();
  const auto& check = Sys::languageType->checkCoerceType;
  EXPECT_TRUE(check(Value()).isNull());
  Value s = Value::object(globalSys());
  EXPECT_EQ(check(s).asObject(), globalSys());
  EXPECT_EQ(test::faultOf([&] { check(Value::integer(1)); }), "Sys.checkCoerceType: expected Sys or nil, got Int");
  EXPECT_EQ(test::faultOf([&] { check(Value::object(NewStringList())); }),
            "Sys.checkCoerceType: expected Sys or nil, got *StringList");
}

TEST(Sys, RestrictionBitRefusesSysAndExec) {
  initEnv();
  const std::string refused = "operation not allowed";
  Script run;
  // The word is compiled while `sys` is still allowed; its refusal below shows that the bit is
  // also tested when the compiled word runs.
  EXPECT_EQ(run(": viaWord sys drop 1 $ ; viaWord"), "1");
  run.task->restrict = SR::SysExec;
  EXPECT_NE(run("sys").find(refused), std::string::npos);
  EXPECT_NE(run("viaWord").find("operation not allowed"), std::string::npos);
  // Holding the object does not open exec?; its other members stay readable.
  run.rp->DataStack.Clear();
  // Pushes the object from the host, around the refused word `sys`. The next run moves it to the
  // second stack, where the run after that still reaches it with `x:`.
  run.rp->DataStack.Push(Value::object(globalSys()));
  EXPECT_EQ(run(">xs x:.coreCount 0 > $"), "true");
  EXPECT_NE(run("\"true\" StringList.new^ 0 x:.exec?^").find(refused), std::string::npos);
  Script other(0x4);  // another bit does not touch Sys
  EXPECT_EQ(other("\"true\" StringList.new^ 0 sys.exec?^ $ $ $"), "true0");
}

TEST(Sys, LaunchInformationIsCopiedAndShared) {
  initEnv();
  std::vector<std::string> argv{"/usr/bin/wexel", "-x", "a b.wxl"}, params{"p1"};
  ASSERT_TRUE(SetSysLaunch(argv, params).ok());
  // Changes the caller's vector after the launch call; "late" must not show up in sys.argv.
  argv.push_back("late");
  Script run;
  // The separator shows that "a b.wxl" stayed one argument; "p1" follows directly because `$` adds
  // no space.
  EXPECT_EQ(run("sys.argv \"|\" str::join $ sys.params \"|\" str::join $"), "/usr/bin/wexel|-x|a b.wxlp1");
  // The stored list itself is handed out: a change reaches later readers.
  EXPECT_EQ(run("\"more\" sys.params.append^ sys.params.len $"), "2");
  EXPECT_EQ(globalSys()->params->items().back(), "more");
}

TEST(Sys, ExecRefusesOperandsBeforeTakingAny) {
  initEnv();
  struct Case {
    Value command, args, timeout;
    const char* error;
  } cases[] = {
      {Value::string("true"), Value::object(NewStringList()), Value::floating(1), "expected Int, got Float"},
      {Value::string("true"), Value::object(NewStringList()), Value::uinteger(1), "expected Int, got Uint"},
      {Value::string("true"), Value(), Value::integer(1), "expected StringList, got <nil>"},
      {Value::string("true"), Value::string("-c"), Value::integer(1), "expected StringList, got String"},
      {Value::integer(7), Value::object(NewStringList()), Value::integer(1), "expected String, got Int"},
  };
  // A fresh script for each case, so the three pushed operands are the whole stack.
  for (const Case& c : cases) {
    Script run;
    Stack<Value>& ds = run.rp->DataStack;
    ds.Push(c.command);
    ds.Push(c.args);
    ds.Push(c.timeout);
    EXPECT_NE(run("sys.exec?^").find(c.error), std::string::npos) << c.error;
    // Get counts from the bottom: 0 is the command and 2 the time-out pushed last. Equal bits mean
    // the very same values are still in place after the refusal.
    ASSERT_EQ(ds.Len(), 3) << c.error;
    EXPECT_EQ(ds.Get(2).bits(), c.timeout.bits()) << c.error;
    EXPECT_EQ(ds.Get(0).bits(), c.command.bits()) << c.error;
  }
  Script run;
  // One operand where three are needed: the underflow is reported and the 5 stays on the stack.
  EXPECT_NE(run("5 sys.exec?^").find("Stack underflow: dataStack"), std::string::npos);
  EXPECT_EQ(run.rp->DataStack.Len(), 1);
}

// NewSys with standard input replaced by `fd` for the call.
bool isTtyWithStdin(int fd) {
  // Keeps the real standard input so that it can be put back. NewSys has to run between the two
  // dup2 calls, because isTty is settled when the object is made.
  int saved = dup(0);
  dup2(fd, 0);
  bool tty = NewSys()->isTty;
  dup2(saved, 0);
  close(saved);
  return tty;
}

TEST(Sys, IsTtyFollowsStandardInput) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  EXPECT_FALSE(isTtyWithStdin(p[0]));
  close(p[0]);
  close(p[1]);

  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
  ASSERT_EQ(grantpt(master), 0);
  // The slave side can be opened only after grantpt and unlockpt have succeeded on the master.
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  EXPECT_TRUE(isTtyWithStdin(slave));
  close(slave);
  close(master);
}

}  // namespace
}  // namespace wexel
