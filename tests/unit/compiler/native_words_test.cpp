// The words run natively (`:`, `;` and the control words) leave what they
// leave when run as words: every text is compiled twice, once with the
// native steps and once without, and the words, the code, the stacks, the
// output and any failure (message and fault report) must agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/core/engine/code_data_table.h"
#include "internal/core/compiler/native_words.h"
#include "internal/core/engine/dictionary.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/engine/run_fault.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/string_builder.h"

namespace wexel {
namespace {

struct Outcome {
  std::string error, report, output, errOutput, stacks, words;
  std::vector<int64_t> cells;
  uint64_t nativeSteps = 0;
};

std::string shown(const Stack<Value>& s) {
  std::string out;
  for (int64_t i = s.Len() - 1; i >= 0; --i) out += formatNaturalString(s.At(i)) + " ";
  return out;
}

// Compiles and runs `text` in a fresh local module.
Outcome compileWith(bool native, const std::string& text) {
  setNativeWords(native);
  Ref<Task> task = CreateLocalTask();
  task->name = "t";  // fault reports name the task; the module's own name is random
  auto rp = NewRunProviderWithLimits(64, 1024, 256);
  // A refused definition header is reported on the error output, not as a fault.
  Ref<StringBuilder> err = NewStringBuilder();
  rp->setStderr(Value::object(err));
  const uint64_t before = nativeWordSteps();
  InterpretResult r = InterpretSource(task.get(), rp.get(), text);
  setNativeWords(true);
  Outcome o;
  o.nativeSteps = nativeWordSteps() - before;
  o.output = r.output;
  o.errOutput = std::string(err->View());
  if (!r.err.ok()) {
    o.error = r.err.error().message();
    if (const RunFaultPtr& f = r.err.error().runFault()) o.report = FormatRunFaultReport(f.get());
  }
  o.stacks = shown(rp->DataStack) + "| " + shown(rp->TempStack) + "| " + shown(rp->XStack);
  for (const Word* w : task->dc->dict()->words()) o.words += w->name + "(" + w->doc + ") ";
  CodeTable* ct = task->dc->ct();
  for (int64_t i = 0; i < ct->Len(); ++i) o.cells.push_back(ct->cells()[i]);
  return o;
}

class NativeWordsTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitGlobalExecutionEnvironment().ok()); }
};

TEST_F(NativeWordsTest, NativeStepsLeaveWhatTheColonBodiesLeave) {
  struct Case {
    const char* name;
    std::string text;
    std::string wantOutput;  // checked on the native run
    int64_t wantSteps = -1;  // when known: every one of them taken natively
  } cases[] = {
      {"if else then", ": f dup 10 < if 1 + else 2 * then ; 3 f $ sp 20 f $", "4 40"},
      {"nested ifs",
       ": f dup 0 < if drop -1 else dup 0 == if drop 0 else drop 1 then then ; -5 f $ 0 f $ 5 f $", "-101"},
      {"nif", ": f nif 7 $ then ; false f true f", "7"},
      {"begin while repeat", ": f 0 swap begin dup 0 > while swap 1 + swap 1 - repeat drop ; 5 f $", "5"},
      {"begin until", ": f begin 1 - dup 0 == until ; 5 f $", "0"},
      {"breaks under ifs, again", ": f 0 begin 1 + dup 3 == if break then dup 10 > if break then again ; f $", "3"},
      {"a break in a while loop", ": f 0 begin dup 5 < while 1 + dup 3 == if break then repeat ; f $", "3"},
      {"a break out of a switch", ": f 0 begin dup 4 < while 1 + dup switch a 2 == case break /case /switch repeat ; f $",
       "2"},
      {"a break out of a try", ": f 0 begin 1 + try dup 2 == if break then catch drop /try again ; f $", "2"},
      {"definitions", "// one\n: a 1 ; : b a a + ; b $", "2"},
      // A local word named like a core word or a control word shadows it:
      // the local `if` is a plain word and is compiled as a call.
      {"core and control names shadowed", ": dup 1 ; : if 5 ; : f if dup + ; f $", "6"},
      {"names read the general way", ": (x) 3 ; : a::b (x) 1 + ; : x->y a::b ; x->y $", "4", 6},
      {"foreach with i, j and k",
       ": f ( 1 2 ) foreach ( 10 20 ) foreach ( 100 ) foreach k j i + + $ sp /foreach /foreach /foreach ; f",
       "111 121 112 122 "},
      {"break and continue in foreach",
       ": f 0 1 9 range foreach i 2 == if continue then i 5 == if break then i + /foreach ; f $", "8"},
      {"loops nested",
       ": f 0 3 begin dup 0 > while 2 begin dup 0 > while 1 - repeat drop swap 1 + swap 1 - repeat drop ; f $", "3"},
  };
  for (const Case& c : cases) {
    Outcome slow = compileWith(false, c.text);
    Outcome fast = compileWith(true, c.text);
    EXPECT_EQ(slow.nativeSteps, 0u) << c.name;
    EXPECT_GT(fast.nativeSteps, 0u) << c.name;
    if (c.wantSteps >= 0) {
      EXPECT_EQ(int64_t(fast.nativeSteps), c.wantSteps) << c.name;
    }
    EXPECT_EQ(fast.error, "") << c.name;
    EXPECT_EQ(fast.output, c.wantOutput) << c.name;
    EXPECT_EQ(fast.output, slow.output) << c.name;
    EXPECT_EQ(fast.cells, slow.cells) << c.name;
    EXPECT_EQ(fast.stacks, slow.stacks) << c.name;
    EXPECT_EQ(fast.words, slow.words) << c.name;
  }
}

// Whatever a body would refuse is left to the body: the same message, the
// same fault report, the same code and stacks after the rollback.
TEST_F(NativeWordsTest, RefusalsRunTheColonBodies) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {": f else ;", "'else' requires a preceding 'if'"},
      {": f then ;", "'then' requires a preceding 'if' or 'else'"},
      {": f 1 if 2 ;", "\"; (semicolon) requires all code blocks to be closed; eg if ... then\""},
      {": f begin repeat ;", "'repeat' requires a preceding 'while'"},
      {": f 1 while ;", "'while' requires a preceding 'begin'"},
      {": f until ;", "'until' requires a preceding 'begin'"},
      {": f again ;", "'again' requires a preceding 'begin'"},
      {": f 1 if begin then ;", "'then' requires a preceding 'if' or 'else'"},
      {"if", "word \"if\" is compile-only"},
      {": f i ;", "'i/j/k' require 1/2/3 outer 'foreach' loops"},
      {": f ( 1 ) foreach k /foreach ;", "'i/j/k' require 1/2/3 outer 'foreach' loops"},
      {": f /foreach ;", "'/foreach' requires a preceding 'foreach'"},
      {": f ( 1 ) foreach [imm \"x\" swap imm] /foreach ;", "type mismatch: expected Int, got String"},
      {";", "word \";\" is compile-only"},
      {": x ; : x ;", "bootstrapCreate(\"x\"): name already exists"},
      {": 5", ": expected definition name, got 516"},
      {": q'r ;", "invalid identifier character U+0027"},
      {": a\\b ;", "word name \"a\\\\b\" may not contain '\\'"},
      {": T#m ;", "type \"T\" not owned by this dictionary context"},
      {": x [imm ; imm]", "; outside colon definition"},
      // Marks the bodies cannot patch.
      {": f 1 if [imm \"x\" swap imm] then ;", "type mismatch: expected Int, got String"},
      {": f 1 if [imm 99999 swap imm] else 2 then ;", "CodeDataTable: write out of range: idx 99999, len"},
      {": f begin [imm true swap imm] until ;", "type mismatch: expected Int, got Bool"},
      {": f begin [imm -1 swap imm] again ;", "CodeDataTable: write out of range: idx -1, len"},
  };
  for (const Case& c : cases) {
    Outcome slow = compileWith(false, c.text);
    Outcome fast = compileWith(true, c.text);
    EXPECT_NE((fast.error + fast.errOutput).find(c.want), std::string::npos) << c.text << ": " << fast.error;
    EXPECT_EQ(fast.error, slow.error) << c.text;
    EXPECT_EQ(fast.errOutput, slow.errOutput) << c.text;
    EXPECT_EQ(fast.report, slow.report) << c.text;
    EXPECT_EQ(fast.output, slow.output) << c.text;
    EXPECT_EQ(fast.cells, slow.cells) << c.text;
    EXPECT_EQ(fast.stacks, slow.stacks) << c.text;
    EXPECT_EQ(fast.words, slow.words) << c.text;
  }
}

}  // namespace
}  // namespace wexel
