/*
 * Checks the global dictionary context, the capture of output by InterpretSource and the
 * interactive prompt. The context is built once and shared by the whole process, so tests reach it
 * through globalContext, which builds it if needed, and must not leave changes such as a pending
 * bye request behind. Tests that run code use a local task and a run provider of their own, with
 * string builders as the output streams.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/core/engine/run_environment.h"
#include "internal/core/engine/axioms.h"
#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/value/string_builder.h"

namespace wexel {
namespace {

// Safe to call from each test in any order, since a repeated build does nothing. It uses EXPECT
// because a gtest ASSERT cannot return from a function with a result.
DictionaryContext* globalContext() {
  Status st = InitGlobalExecutionEnvironment();
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message());
  return GlobalDC();
}

// Ordinals are part of every XT, so a word added or moved in the middle of the axioms shifts those
// after it; the samples are spread over the table to notice that.
TEST(GlobalEnvironment, AxiomOrdinalsAndBootCode) {
  DictionaryContext* dc = globalContext();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(dc->moduleId(), 1);
  struct Case {
    const char* name;
    int64_t ordinal;
  } cases[] = {{"_INVALID", 0}, {"dup", 2}, {"nop", 197}, {"sin", 198}, {"dt::/", 223},
               {"set::symmetricDifference", 297}};
  for (const Case& c : cases) {
    Word* w = dc->dict()->GetByName(c.name);
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->ordIdx, c.ordinal) << c.name;
  }
  Word* div = dc->dict()->GetByName("dt::/");
  EXPECT_EQ(div->subCode, 11);
  // Two names for one operation share its sub-code.
  EXPECT_EQ(dc->dict()->GetByName("str::cat")->subCode, dc->dict()->GetByName("str::+")->subCode);
  // The value is 2^32 + 1, so the XT of ordinal 0 in module 1 does not have a low half of zero.
  EXPECT_EQ(MakeXT(1, dc->dict()->GetByName("_INVALID")->ordIdx), 4294967297);
  const int64_t boot[] = {116, 0, 84, 116, 1, 84, 1};
  for (int64_t i = 0; i < 7; ++i) EXPECT_EQ(dc->ct()->Read(i), boot[i]) << i;
  EXPECT_EQ(dc->dt()->Read(0).asInt(), MakeXT(1, 197));  // cold target: nop
  EXPECT_TRUE(dc->sealed());
}

TEST(GlobalEnvironment, SecondBuildDoesNothingAndSealedRefusesWords) {
  DictionaryContext* dc = globalContext();
  int64_t words = dc->dict()->Len(), cells = dc->ct()->Len();
  EXPECT_TRUE(InitGlobalExecutionEnvironment().ok());
  EXPECT_EQ(dc->dict()->Len(), words);
  EXPECT_EQ(dc->ct()->Len(), cells);
  try {
    // Adding to a sealed dictionary throws, so FAIL is reached only if the word was accepted.
    dc->dict()->Add(NewWord("late", WordFlags::Colon));
    FAIL();
  } catch (const Fault& f) {
    EXPECT_NE(f.message().find("sealed"), std::string::npos) << f.message();
  }
}

TEST(GlobalEnvironment, InterpretSourceCapturesOutput) {
  globalContext();
  Ref<Task> task = CreateLocalTask();
  auto rp = NewRunProviderWithLimits(1024, 1024, 256);
  Ref<StringBuilder> own = NewStringBuilder();
  rp->setStdout(Value::object(own));
  // Only printed text is captured. The sum 3 stays on the provider's data stack, which lives on
  // between calls.
  InterpretResult r = InterpretSource(task.get(), rp.get(), "1 2 +");
  EXPECT_TRUE(r.err.ok());
  EXPECT_EQ(r.output, "");
  ASSERT_EQ(rp->DataStack.Len(), 1);
  EXPECT_EQ(rp->DataStack.Peek().asInt(), 3);
  // `7 sq` gives 49 and `$` prints it into the result of this call, while the provider's own
  // writer stays empty.
  r = InterpretSource(task.get(), rp.get(), ": sq dup * ; 7 sq $");
  EXPECT_TRUE(r.err.ok()) << (r.err.ok() ? "" : r.err.error().message());
  EXPECT_EQ(r.output, "49");
  EXPECT_EQ(own->View(), "");  // the environment's own writer got nothing
  EXPECT_EQ(rp->Return->Len(), 0);
  // Text that ends inside a definition is an error; it does not wait for more input as the prompt
  // does.
  r = InterpretSource(task.get(), rp.get(), ": x 1");
  ASSERT_FALSE(r.err.ok());
  EXPECT_NE(r.err.error().message().find("unfinished colon definition"), std::string::npos);
}

// CheckResetCoreByeReq reports the request and clears it in the same call, so one request ends one
// session and nothing stays set in the shared context.
TEST(GlobalEnvironment, ByeRequest) {
  DictionaryContext* dc = globalContext();
  EXPECT_FALSE(CheckResetCoreByeReq());
  SetByeReq(dc, true);
  EXPECT_TRUE(GetByeReq(dc));
  EXPECT_TRUE(CheckResetCoreByeReq());
  EXPECT_FALSE(GetByeReq(dc));
}

// The prompt runs each word in a nested run of its own, yet what a line
// leaves at the outermost level must outlive the word: the mark of `(`, `{`
// and `[` for its closer, on the same line or a later one, also after a
// fault has reset the stacks; and nothing of it may stay behind.
TEST(GlobalEnvironment, PromptHoldsOutermostMarksBetweenWordsAndLines) {
  globalContext();
  Ref<Task> task = CreateLocalTask();
  // The task's name appears in the fault report that is expected below.
  task->name = "repl";
  auto rp = NewRunProviderWithLimits(1024, 1024, 256);
  Ref<StringBuilder> out = NewStringBuilder(), err = NewStringBuilder();
  rp->setStdout(Value::object(out));
  rp->setStderr(Value::object(err));
  // The list `( 4 5` / `6 )` and the definition of `sq` each span two lines. `1 0 /` faults with a
  // `(` still open, and the line after it must work as if that mark had never been there.
  rp->setStdin(Value::object(NewTextReaderFromString(
      "( 1 2 3 ) .len $ nl\n"
      "( \"a\" \"b\" s) .len $ nl\n"
      "{ \"Ada\" \"name\" } .name $ nl\n"
      "( 4 5\n"
      "6 ) .len $ nl\n"
      ": sq\n"
      "dup * ; 7 sq $ nl\n"
      "( 1 0 /\n"
      "( 9 ) .len $ drop nl\n"
      "bye\n"
      "\"not read\" $ nl\n")));
  ASSERT_TRUE(BootstrapREPL(task.get(), rp.get()).ok());
  const std::string text(out->View());
  // rfind from position 0 is a test for a prefix: lengths 3 and 2, the name, length 3 of the split
  // list, 49, then the fault, which is reported on the normal output.
  EXPECT_EQ(text.rfind("3\n2\nAda\n3\n49\nFatal Error: [repl] ", 0), 0u) << text;
  // The list `( 9 )` has length 1; a mark left by the faulted line would upset this count.
  EXPECT_TRUE(text.ends_with("\n1\n")) << text;
  EXPECT_EQ(text.find("not read"), std::string::npos) << text;
  EXPECT_EQ(err->View(), "");
  // The faulted line left a mark and operands behind, so empty stacks show that the reset and the
  // last `drop` cleared everything.
  EXPECT_EQ(rp->Return->Len(), 0);
  EXPECT_EQ(rp->DataStack.Len(), 0);
  EXPECT_EQ(rp->XStack.Len(), 0);
}

// The banner needs only a provider with an output; no task or global context is involved.
TEST(GlobalEnvironment, Banner) {
  auto rp = NewRunProviderWithLimits(1024, 1024, 256);
  Ref<StringBuilder> out = NewStringBuilder();
  rp->setStdout(Value::object(out));
  bootstrapWriteREPLBanner(rp.get());
  EXPECT_EQ(out->View(),
            "Wexel v0.0.10\nType 'bye' to exit; 1-Ctrl+C to break program, 2-quick to terminate;\n");
}

}  // namespace
}  // namespace wexel
