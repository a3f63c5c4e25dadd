// The words `logger` and `logAt` and the members of the logging types,
// driven through the interpreter with a test-owned logger behind the task
// hook. These tests build the whole global execution environment, so they
// live in a program of their own: the session suite registers its own core
// module first and cannot share a process with them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/session/logging.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/scoped_hooks.h"
#include "tests/unit/support/temp_files.h"

namespace wexel {
namespace {

using test::faultOf;

// Unlike splitOn in logging_test.cpp, this yields no empty last piece: "a\nb\n" gives two lines,
// so its size is the number of lines written.
std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> lines;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur)) lines.push_back(cur);
  return lines;
}

// Does not own the logger. The hook reads this variable at each call, so it can be installed
// before SetUp has filled the variable in.
Logger* gTestLogger = nullptr;

// Gives each test its own logger, task and run provider. Scripts reach `lg` through the taskLogger
// hook, which returns gTestLogger, so a test can set the logger up in C++ and have the words
// `logger` and `logAt` act on that same object.
class LoggingWords : public ::testing::Test {
 protected:
  void SetUp() override {
    Status st = InitGlobalExecutionEnvironment();
    ASSERT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message());
    gTestLogger = lg.get();
    task = CreateLocalTask();
    rp = NewRunProviderWithLimits(1024, 1024, 256);
  }
  // Runs before the fixture's members are destroyed, so the pointer is cleared while the logger it
  // names is still alive.
  void TearDown() override { gTestLogger = nullptr; }

  // The run's error text, or "" when it succeeded; its output in `out`.
  std::string run(std::string_view text) {
    InterpretResult r = InterpretSource(task.get(), rp.get(), text);
    // Copied before the error is looked at, so a failed run also leaves its output in `out`.
    out = r.output;
    if (r.err.ok()) return "";
    // A failure at the top level comes back located; the tests compare the
    // failure itself.
    std::string msg = r.err.error().message();
    // Searches from the end, so only the text after the last marker is kept. The marker is 8
    // characters long, a newline and "Error: ", so "somewhere\nError: type mismatch" becomes "type
    // mismatch".
    size_t at = msg.rfind("\nError: ");
    return at == std::string::npos ? msg : msg.substr(at + 8);
  }
  // Attaches a provider on a string builder, at the given level.
  Ref<StringBuilder> capture(int64_t level) {
    // The test and the provider share this builder. Init acts on the existing logger, so the hook
    // needs no change.
    Ref<StringBuilder> sb = NewStringBuilder();
    lg->Init("svc", "i1", level, NewTextStreamLogProvider(sb));
    return sb;
  }
  // Keeps the comma itself. The line must contain one: otherwise substr throws std::out_of_range.
  static std::string afterTime(std::string_view line) { return std::string(line.substr(line.find(','))); }

  // Members are destroyed in reverse order, so the run provider and the task go first, then the
  // hook, and the logger last.
  Ref<Logger> lg = makeRef<Logger>();
  test::ScopedCoreHooks loggerHook{[](CoreHooks& h) { h.taskLogger = [](Task*) { return gTestLogger; }; }};
  Ref<Task> task;
  std::unique_ptr<RunProvider> rp;
  std::string out;
};

TEST_F(LoggingWords, LoggerPushesTheTaskLogger) {
  ASSERT_EQ(run("logger"), "");
  // The run provider outlives a single run, so the value is still on its stack. That is also why
  // the next script opens with `drop`.
  ASSERT_EQ(rp->DataStack.Len(), 1);
  EXPECT_EQ(rp->DataStack.Peek().objectAs<Logger>(), lg.get());
  // A fresh logger: level 0, and nothing would be written.
  ASSERT_EQ(run("drop logger >xs x:.level $ \" \" $ 4 x:.willLog^ $ \" \" $ -1 x:.willLog^ $"), "");
  // Level 4 is refused by a logger at level 0, and -1 because no provider is attached.
  EXPECT_EQ(out, "0 false false");
}

TEST_F(LoggingWords, LevelConstants) {
  ASSERT_EQ(run("LogLevel.Off $ LogLevel.Fatal $ LogLevel.Error $ LogLevel.Warn $ LogLevel.Info $ "
                "LogLevel.Debug $ LogLevel.Trace $"),
            "");
  // `$` puts no separator between values, so the seven constants run together as digits.
  EXPECT_EQ(out, "0123456");
}

TEST_F(LoggingWords, LogAtWritesThroughTheLogger) {
  Ref<StringBuilder> sb = capture(LogLevel::Warn);
  // Operands are message, value, level. Info (4) is above the logger's Warn (3), so the second
  // call writes nothing, yet it still takes its three operands: the depth printed is 0.
  ASSERT_EQ(run("\"hello, world\" 42 LogLevel.Warn logAt \"quiet\" null LogLevel.Info logAt depth $"), "");
  EXPECT_EQ(out, "0");
  EXPECT_EQ(afterTime(sb->View()), ",svc,i1,warn,hello, world,42\n");
}

TEST_F(LoggingWords, WriterFailureFailsTheWord) {
  // On Linux /dev/full opens normally and then fails each write for lack of space. So the provider
  // exists and the failure first appears when the word logs.
  Ref<LogProvider> full = NewFileLogProvider("/dev/full");
  ASSERT_TRUE(full);
  lg->Init("svc", "i1", LogLevel::Info, full);
  std::string err = run("\"m\" 1 LogLevel.Error logAt");
  EXPECT_NE(err.find("/dev/full"), std::string::npos) << err;
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
}

// A refused call must leave its three operands in place. The logger is level Trace, so 4 would be
// admitted and the empty builder shows that the operands were checked before anything was written.
TEST_F(LoggingWords, RefusedOperandsLeaveTheStack) {
  Ref<StringBuilder> sb = capture(LogLevel::Trace);
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"\"m\" 1 \"4\" logAt", "type mismatch: expected Int, got String"},
      {"7 1 4 logAt", "type mismatch: expected String, got Int"},
      {"logger >xs \"m\" 1 4.0 x:.log^", "type mismatch: expected Int, got Float"},
  };
  for (const Case& c : cases) {
    // Empties the stack, so that the depth of 3 counts this case's operands alone.
    rp->DataStack.RestoreItems({});
    EXPECT_EQ(run(c.text), c.want) << c.text;
    EXPECT_EQ(rp->DataStack.Len(), 3) << c.text;
  }
  EXPECT_EQ(sb->View(), "");
}

TEST_F(LoggingWords, MembersSetUpTheLogger) {
  std::string path = test::makeTempDir("wexel-logging") + "/words.log";
  // The script sets the logger up at Debug (5), so Debug is let through and Trace (6) is not.
  // Renaming the service affects the lines written after it. Lowering the level to Error (2) then
  // drops the Warn (3) message, while the closing `logAt` passes, which shows that the word and
  // the members share one logger.
  std::string script = "logger >xs \"api\" \"node-7\" LogLevel.Debug \"" + path +
                       "\" LogProvider.newFileLogProvider^ x:.init^ "
                       "x:.level $ \" \" $ x:.service $ \" \" $ x:.instanceId $ \" \" $ "
                       "LogLevel.Debug x:.willLog^ $ LogLevel.Trace x:.willLog^ $ "
                       "\"web\" x:.service! \"started\" null LogLevel.Debug x:.log^ "
                       "LogLevel.Error x:.setLevel^ \"dropped\" 1 LogLevel.Warn x:.log^ "
                       "\"m\" 2 LogLevel.Error logAt xs> drop";
  ASSERT_EQ(run(script), "");
  EXPECT_EQ(out, "5 api node-7 truefalse");
  std::vector<std::string> lines = splitLines(test::readFile(path));
  // Only "started" and "m" are written; "dropped" must leave no trace.
  ASSERT_EQ(lines.size(), 2u) << test::readFile(path);
  EXPECT_EQ(afterTime(lines[0]), ",web,node-7,debug,started,<nil>");
  EXPECT_EQ(afterTime(lines[1]), ",web,node-7,error,m,2");
}

// Init checks its operands before storing any. The third script shows it best: service, level and
// provider are fine and only the instance id is wrong, yet the service must stay "svc".
TEST_F(LoggingWords, InitWithoutAProviderChangesNothing) {
  Ref<StringBuilder> sb = capture(LogLevel::Warn);
  LogProvider* before = lg->GetLogProvider();
  std::string bad = test::makeTempDir("wexel-logging") + "/missing/app.log";
  ASSERT_EQ(run("\"" + bad + "\" LogProvider.newFileLogProvider^ $"), "");
  // In a script, too, a path that cannot be opened gives null and the run goes on. Init is what
  // refuses that null.
  EXPECT_EQ(out, "null");
  struct Case {
    std::string text;
    // Four operands for init and one for setLogProvider. The logger was moved away by `>xs` and is
    // not counted.
    int64_t depth;  // what stays on the stack
  } cases[] = {
      {"logger >xs \"s\" \"i\" 6 \"" + bad + "\" LogProvider.newFileLogProvider^ x:.init^", 4},
      {"logger >xs \"s\" \"i\" 6 42 x:.init^", 4},
      {"logger >xs \"s\" 7 6 LogProvider.newStdErrLogProvider^ x:.init^", 4},
      {"logger >xs null x:.setLogProvider^", 1},
      {"logger >xs \"x\" x:.setLogProvider^", 1},
  };
  for (const Case& c : cases) {
    rp->DataStack.RestoreItems({});
    std::string err = run(c.text);
    // The type named after "expected" differs between the cases, so only the common start is
    // compared.
    EXPECT_EQ(err.rfind("type mismatch: expected ", 0), 0u) << c.text << ": " << err;
    EXPECT_EQ(rp->DataStack.Len(), c.depth) << c.text;
  }
  EXPECT_EQ(lg->GetLogProvider(), before);
  EXPECT_EQ(lg->Service(), "svc");
  EXPECT_EQ(lg->InstanceId(), "i1");
  EXPECT_EQ(lg->Level(), LogLevel::Warn);
}

TEST_F(LoggingWords, ZeroValuesAndChecks) {
  Type* level = GetTypeRegistrar()->Get("LogLevel");
  Type* provider = GetTypeRegistrar()->Get("LogProvider");
  Type* logger = GetTypeRegistrar()->Get("Logger");
  ASSERT_TRUE(level && provider && logger);
  EXPECT_TRUE(level->Zero().isInt());
  EXPECT_EQ(level->Zero().asInt(), 0);
  EXPECT_TRUE(provider->Zero().isNull());
  EXPECT_TRUE(logger->Zero().isNull());
  // Providers report LogProvider as their language type.
  EXPECT_EQ(NewStdOutLogProvider()->WexelType(), provider);
  EXPECT_EQ(lg->WexelType(), logger);

  Value stdErr = Value::object(NewStdErrLogProvider());
  // The level check goes by kind, not range: Int -3 passes, while Uint 4 is refused although 4 is
  // a named level. Null is refused for a level but accepted for a provider or a logger, in line
  // with their zero values.
  struct Case {
    Type* t;
    Value v;
    const char* fault;  // null: accepted
  } cases[] = {
      {level, Value::integer(-3), nullptr},
      {level, Value::uinteger(4), "LogLevel.checkCoerceType: value Uint is not LogLevel"},
      {level, Value::null(), "LogLevel.checkCoerceType: value <nil> is not LogLevel"},
      {provider, stdErr, nullptr},
      {provider, Value::null(), nullptr},
      {provider, Value::object(lg), "LogProvider.checkCoerceType: expected LogProvider or nil, got *Logger"},
      {provider, Value::integer(1), "LogProvider.checkCoerceType: expected LogProvider or nil, got Int"},
      {logger, Value::object(lg), nullptr},
      {logger, Value::null(), nullptr},
      {logger, stdErr, "Logger.checkCoerceType: expected Logger or nil, got *TextStreamLogProvider"},
  };
  for (const Case& c : cases) {
    // faultOf answers "<no fault>" when nothing was raised, so a null `fault` is turned into that
    // text.
    EXPECT_EQ(faultOf([&] { c.t->CheckCoerceType(c.v); }), c.fault ? c.fault : "<no fault>");
  }
}

TEST_F(LoggingWords, TextPropertiesTakeOnlyStrings) {
  ASSERT_EQ(run("logger >xs \"a\" x:.service! \"b\" x:.instanceId! xs> drop"), "");
  EXPECT_EQ(lg->Service(), "a");
  EXPECT_EQ(lg->InstanceId(), "b");
  EXPECT_NE(run("logger >xs 5 x:.service!"), "");
  // The refused assignment must leave the earlier value in place.
  EXPECT_EQ(lg->Service(), "a");
}

}  // namespace
}  // namespace wexel
