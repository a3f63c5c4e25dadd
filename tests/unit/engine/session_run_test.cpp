// The outer interpreter runs its words on one activation (SessionRun): each
// word still behaves as a nested run of its own would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/core/engine/colon_frame.h"
#include "internal/core/compiler/global_env.h"
#include "internal/core/engine/modules.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/run_provider.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

class SessionRunTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitGlobalExecutionEnvironment().ok());
    task = CreateLocalTask();
    rp = NewRunProviderWithLimits(64, 1024, 256);
  }
  // The run's error ("" when none) and the data stack, bottom first.
  std::string run(const std::string& text) {
    InterpretResult r = InterpretSource(task.get(), rp.get(), text);
    std::string out = r.err.ok() ? "" : r.err.error().message() + " |";
    for (int64_t i = rp->DataStack.Len() - 1; i >= 0; --i) out += " " + formatNaturalString(rp->DataStack.At(i));
    rp->DataStack.Clear();
    return out;
  }

  Ref<Task> task;
  std::unique_ptr<RunProvider> rp;
};

TEST_F(SessionRunTest, EachWordEndsAsItsOwnRunWould) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"stop ends the word, not the line", ": s1 1 stop 2 ; s1 5 s1", " 1 5 1"},
      {"exit too", ": s2 3 exit 4 ; s2 s2 6", " 3 3 6"},
      {"immediate words between compiled ones",
       ": s3 dup 10 < if 1 + else 2 * then ; 3 s3 20 s3", " 4 40"},
      {"a fault ends the line", ": s4 1 0 / ; 7 s4 8", "divide by zero |"},
      {"a throw caught inside a word", ": s5 try \"x\" throw catch drop 9 /try ; s5 s5", " 9 9"},
  };
  for (const Case& c : cases) {
    std::string got = run(c.text);
    if (c.want.find('|') != std::string::npos) EXPECT_NE(got.find(c.want), std::string::npos) << c.name << ": " << got;
    else EXPECT_EQ(got, c.want) << c.name;
    // Between runs no cell is published; a line that ends normally leaves
    // no frame (a failed one leaves the interpreter's floor, as always).
    EXPECT_EQ(task->forceOpCell(), nullptr) << c.name;
    if (got.find('|') == std::string::npos) {
      EXPECT_EQ(rp->Return->Len(), 0) << c.name;
    }
    rp->Return->Clear();
  }
}

// A file compiled by a word of the line has an interpreter of its own; both
// run their words, and the outer one goes on after the file.
TEST_F(SessionRunTest, NestedInterpreterInsideAWord) {
  const fs::path file = fs::temp_directory_path() / ("wexel_session_run_" + std::to_string(::getpid()) + ".wxl");
  std::ofstream(file) << ": inner 40 ;\ninner 1 +\n";
  EXPECT_EQ(run("\"" + file.string() + "\" compileFromFile inner 2 +"), " 41 42");
  EXPECT_EQ(task->forceOpCell(), nullptr);
  fs::remove(file);
}

// A break that comes between two words stops the next one before it does
// anything, as the start of a nested run would.
TEST_F(SessionRunTest, ABreakBetweenWordsStopsTheNext) {
  ASSERT_EQ(run(": b1 1 ; : b2 2 ;"), "");
  Word* b1 = FindNameInTask(task.get(), rp.get(), "b1").word;
  Word* b2 = FindNameInTask(task.get(), rp.get(), "b2").word;
  ASSERT_TRUE(b1 && b2);
  Task::RunScope scope(task.get());
  {
    SessionRun session(task.get(), rp.get());
    ASSERT_TRUE(runExecWord(task.get(), rp.get(), b1).ok());
    task->Break();
    ASSERT_TRUE(runExecWord(task.get(), rp.get(), b2).ok());
  }
  EXPECT_EQ(task->forceOpCell(), nullptr);
  ASSERT_EQ(rp->DataStack.Len(), 1);
  EXPECT_EQ(rp->DataStack.Pop().asInt(), 1);
}

// A full data stack refuses the next token as it always has, whatever the
// token.
TEST_F(SessionRunTest, AFullDataStackRefusesTheNextToken) {
  std::string fill;
  for (int i = 0; i < 63; ++i) fill += "1 ";
  for (const char* next : {"drop", "7", "\"s\""}) {
    std::string got = run(fill + next);
    EXPECT_NE(got.find("Stack overflow: "), std::string::npos) << next << ": " << got;
  }
}

}  // namespace
}  // namespace wexel
