/*
 * Feeds source text to a fresh Machine and compares what a colon definition leaves behind: the
 * compiled cells, the error text, the word's fields and the compile state. Text goes through
 * `interpret`, which returns an empty string on success and the message otherwise. The cells are
 * then read back from the word's entry. State carries over between `interpret` calls on one
 * Machine, so several tests open a definition with `: x` and then work on the unfinished word by
 * hand, through the building word, the TempStack or the compileState bits. A failed `interpret`
 * leaves the compiling bit set.
 */
#include <cstring>

#include "tests/unit/support/compiler_fixture.h"

namespace wexel::testing {
namespace {

TEST(ColonDefinition, BodiesCompileToTheseCells) {
  struct Case {
    const char* text;
    Cells want;  // from the entry of the last word defined; -1 stands for "the data index"
  } cases[] = {
      {": x ;", {OpUnnest}},
      // Scalars ride inline, in the two cells a data-table literal takes.
      {": m 1 ;", {OpDoLitI, 1, OpUnnest}},
      {": m 0 ;", {OpDoLitI, 0, OpUnnest}},
      {": m true ;", {OpDoLitB, 1, OpUnnest}},
      {": m null ;", {OpDoLitNull, OpUnnest}},
      {": m \"s\" ;", {OpDoLit, -1, OpUnnest}},
      {": m + ;", {OpAdd, OpUnnest}},
      {": m dup ;", {OpDoCSSelect, 0, OpDup, OpUnnest}},
      // An axiom is emitted even when it is also CompilerOnly.
      {": m _do-lit0 ;", {OpDoLit0, OpUnnest}},
  };
  for (const Case& c : cases) {
    Machine m;
    // The data table's length before compiling is the index the next entry will get, so it is the
    // operand expected after OpDoLit. It has to be read before `interpret` runs.
    int64_t dtBefore = m.dc->dt()->Len();
    ASSERT_EQ(m.interpret(c.text), "") << c.text;
    Word* w = m.dc->dict()->words().back();
    Cells want = c.want;
    for (int64_t& cell : want)
      if (cell == -1) cell = dtBefore;
    // The word's name comes from the dictionary's last entry, so a case may use any name, or
    // define helper words first, and still have only its final word checked.
    EXPECT_EQ(m.body(w->name), want) << c.text;
    EXPECT_EQ(m.st()->compileState, 0) << c.text;
    EXPECT_EQ(m.rp->TempStack.Len(), 0) << c.text;
  }
}

TEST(ColonDefinition, StringLiteralGoesToTheDataTableAndRuns) {
  Machine m;
  ASSERT_EQ(m.interpret(": m \"1\" ;"), "");
  Word* w = m.word("m");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->ordIdx, 0);
  EXPECT_EQ(w->moduleId, m.mid);
  // Cell 0 is OpDoLit and cell 1 its operand, the index of the string in the data table.
  int64_t d = m.body("m")[1];
  EXPECT_TRUE(m.dc->dt()->Read(d).isString());
  EXPECT_EQ(m.interpret(": sq dup * ; 7 sq $ m $"), "");
  // The two prints run together: 7 squared gives 49, then `m` pushes the string "1", so the output
  // reads 491. The empty data stack below shows that `$` consumes what it prints.
  EXPECT_EQ(m.out->ToString(), "491");
  EXPECT_EQ(m.rp->DataStack.Len(), 0);
}

TEST(ColonDefinition, CallsNameTheCalleesModule) {
  Machine m;
  ASSERT_EQ(m.interpret(": a 5 ; : b a ;"), "");
  // A call takes three cells: OpNest, a module operand and the callee's entry. The operand is 0
  // when caller and callee share a module; the core word further down gives 1 instead.
  EXPECT_EQ(m.body("b"), (Cells{OpNest, 0, m.word("a")->colonCode, OpUnnest}));

  // A colon word of the core module (1) called from this module.
  DictionaryContext* g = m.global;
  // The static initializer runs once per process, so repeating this test in one process does not
  // add `coreFive` to the global dictionary again. The entry is taken from the code table's length
  // before the cells are appended, which makes it point at OpDoLitI.
  static Word* gw = [g] {
    Word* w = NewWord("coreFive", WordFlags::Colon);
    w->colonCode = g->ct()->Len();
    for (int64_t c : std::initializer_list<int64_t>{OpDoLitI, 5, OpUnnest}) g->ct()->Append(c);
    g->dict()->Add(w);
    return w;
  }();
  ASSERT_EQ(m.interpret(": c coreFive ; c"), "");
  EXPECT_EQ(m.body("c"), (Cells{OpNest, 1, gw->colonCode, OpUnnest}));
  EXPECT_EQ(m.stack(), "5 ");
}

TEST(ColonDefinition, RefusalsAndMessages) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {": x ; : x ;", "bootstrapCreate(\"x\"): name already exists"},
      {": x : y", ": while already compiling"},
      {": 5", ": expected definition name, got 516"},
      {": a.b", ": expected definition name, got 2"},
      {":", ": expected definition name, got 0"},
      {": a\\b ;", "word name \"a\\\\b\" may not contain '\\'"},
      {";", "; outside colon definition"},
      {": x foo ;", "unknown word \"foo\""},
      {"foo", "unknown word \"foo\""},
      {"literal,", "word \"literal,\" is compile-only"},
      {"_do-lit", "word \"_do-lit\" is compiler-only"},
      {"a.b", "unknown word \"a\""},
  };
  for (const Case& c : cases) {
    // Each case needs its own Machine: texts such as `: x : y` stop with a definition still open,
    // and the next case would then fail for that reason instead of its own.
    Machine m;
    EXPECT_EQ(m.interpret(c.text), c.want) << c.text;
  }
}

TEST(ColonDefinition, SemicolonRequiresEveryBlockClosed) {
  Machine m;
  ASSERT_EQ(m.interpret(": x 1"), "");
  // Plays the part of an unclosed `if` by pushing its block directly. The refused `;` must not
  // publish the word either, which is why looking up `x` still finds nothing.
  pushBlock(m.rp->TempStack, BlockKind::If, m.st()->building());
  EXPECT_EQ(m.interpret(";"), "\"; (semicolon) requires all code blocks to be closed; eg if ... then\"");
  EXPECT_EQ(m.word("x"), nullptr);
}

TEST(ColonDefinition, RefusedReferencesEmitNothing) {
  Machine m;
  // The words go straight into the dictionary with chosen flags and entries, without compiling
  // anything. An entry of -1 means the word has no code to call, while 0 passes as an entry, so
  // `co` and `io` are refused for their flags alone.
  auto add = [&](const char* name, uint32_t flags, int64_t entry) {
    Word* w = NewWord(name, flags);
    w->colonCode = entry;
    m.dc->dict()->Add(w);
  };
  add("co", WordFlags::Colon | WordFlags::CompilerOnly, 0);
  add("io", WordFlags::Colon | WordFlags::InterpretOnly, 0);
  add("noEntry", WordFlags::Colon | WordFlags::RequiresStackContext, -1);
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"co", "word \"co\" is compiler-only"},
      {"io", "word \"io\" is interpret-only"},
      {"noEntry", "word \"noEntry\" has no entry point"},
  };
  // The definition stays open through the whole loop, because a refusal leaves the compile state
  // as it was. Each name is therefore met while compiling, and an unchanged code table length
  // proves that the check came before any cell was written.
  ASSERT_EQ(m.interpret(": x"), "");
  for (const Case& c : cases) {
    int64_t len = m.dc->ct()->Len();
    EXPECT_EQ(m.interpret(c.name), c.want);
    EXPECT_EQ(m.dc->ct()->Len(), len) << c.name;
  }
}

TEST(ColonDefinition, OStackRestrictedWordsRefuseTheOPrefix) {
  Machine m;
  ASSERT_EQ(m.interpret(": x"), "");
  Word* dup = m.global->dict()->GetByName("dup");
  const int64_t o[] = {5}, x[] = {2};
  EXPECT_EQ(bootstrapEmitWordReference(m.st(), dup, o).error().message(),
            "word \"dup\" is not allowed with o: prefix");
  ASSERT_TRUE(bootstrapEmitWordReference(m.st(), dup, x));
  // The selector operand is the 2 from the `x` list; a plain `dup` compiles 0 there. Since these
  // are the only cells after the entry, the refused `o` call before them wrote nothing.
  EXPECT_EQ(m.cells(m.st()->building()->colonCode), (Cells{OpDoCSSelect, 2, OpDup}));
  EXPECT_EQ(bootstrapEmitWordReference(m.st(), nullptr).error().message(), "bootstrapEmitWordReference: nil word");
}

TEST(ColonDefinition, CalleeSecurityBitsAccumulate) {
  Machine m;
  ASSERT_EQ(m.interpret(": s sys ; : t s ;"), "");
  // `s` takes the bit from calling `sys`, and `t` takes it from `s` without naming `sys` itself. A
  // task that refuses SysExec can then turn `t` away by its own flags.
  EXPECT_EQ(m.word("s")->srFlags, SR::SysExec);
  EXPECT_EQ(m.word("t")->srFlags, SR::SysExec);
  m.task->restrict = SR::SysExec;
  EXPECT_EQ(m.interpret("t"), "operation not allowed");
}

// A word defined by a task refused something starts with the prologue that
// keeps the refusal; one defined by a task refused nothing is as it was.
TEST(ColonDefinition, AWordDefinedUnderRefusalsStartsWithTheirPrologue) {
  Machine m;
  m.task->restrict = SR::FileRead;
  ASSERT_EQ(m.interpret(": k 1 ;"), "");
  EXPECT_EQ(m.body("k"), (Cells{OpKeepRights, SR::FileRead, OpEndKeptRights, OpUnnest, OpDoLitI, 1, OpUnnest}));
  EXPECT_EQ(m.word("k")->keptRestrict, SR::FileRead);
  // A subword may still open the body.
  ASSERT_EQ(m.interpret(": ks :s a 2 ;s a ;"), "");
  Cells ks = m.body("ks");
  // Keeps the four prologue cells and the first cell of the body, which is the OpBranch that skips
  // the subword. The prologue must not count as main body, or `:s` would be refused for coming too
  // late.
  ks.resize(5);
  EXPECT_EQ(ks, (Cells{OpKeepRights, SR::FileRead, OpEndKeptRights, OpUnnest, OpBranch}));
  m.task->restrict = 0;
  ASSERT_EQ(m.interpret(": u 1 ;"), "");
  EXPECT_EQ(m.body("u"), (Cells{OpDoLitI, 1, OpUnnest}));
  EXPECT_EQ(m.word("u")->keptRestrict, 0u);
  // The kept refusal holds while the word runs and goes when it returns.
  ASSERT_EQ(m.interpret(": s sys ;"), "");
  // `runS` holds the token of `s` as a plain number and reaches it through `exec`, so its
  // definition names no restricted word. That lets `narrow` compile under the SysExec refusal, and
  // leaves the kept mask to stop the call at run time.
  ASSERT_EQ(m.interpret(": runS " + std::to_string(m.word("s")->XT()) + " exec ;"), "");
  m.task->restrict = SR::SysExec;
  ASSERT_EQ(m.interpret(": narrow runS ;"), "");
  m.task->restrict = 0;
  EXPECT_EQ(m.interpret("narrow"), "operation not allowed");
  // The run ended in an error rather than a normal return, yet the caller's mask is back at 0 and
  // no kept entry remains.
  EXPECT_EQ(m.task->restrict, 0u);
  EXPECT_TRUE(m.task->keptRights.empty());
}

// The cell that gives the caller's mask back does so only where the
// prologue's own frame returns to it: met inside the body (cells a script
// wrote there), it changes nothing.
TEST(ColonDefinition, AKeptRightsEndMetInsideTheBodyChangesNothing) {
  Machine m;
  ASSERT_EQ(m.interpret(": s sys ;"), "");
  m.task->restrict = SR::SysExec;
  // Three literals of two cells each plus OpUnnest give a body of seven cells, enough room for the
  // five forged ones written over it below.
  ASSERT_EQ(m.interpret(": f 1 1 1 ;"), "");
  m.task->restrict = 0;
  // The forged cells must go after the prologue: overwriting it would remove the very mask this
  // test relies on.
  const int64_t body = colonBodyStart(m.word("f"));
  const Cells forged = {OpEndKeptRights, OpDoLitI, m.word("s")->XT(), OpExec, OpUnnest};
  for (size_t i = 0; i < forged.size(); ++i) m.dc->ct()->Write(body + int64_t(i), forged[i]);
  EXPECT_EQ(m.interpret("f"), "operation not allowed");
  EXPECT_EQ(m.task->restrict, 0u);
}

// An error inside a definition at the prompt clears the compiling bit but
// used to leave the word on the building stack, so every later `:` failed.
TEST(ColonDefinition, ADefinitionEndedByAnErrorDoesNotBlockTheNext) {
  const char* failing[] = {": x foo", ": x : y", ": x [[ 1", "[[ 1"};
  for (const char* text : failing) {
    Machine m;
    // `[[` is a library word; entering emit mode by hand stands for it.
    std::string t = text;
    // Splits at the marker: `: x [[ 1` interprets `: x ` first, then ` 1` with the Emitting bit
    // on. For `[[ 1` the first part is empty, so emit mode is entered with no definition open.
    if (auto at = t.find("[["); at != std::string::npos) {
      ASSERT_EQ(m.interpret(t.substr(0, at)), "");
      m.st()->compileState |= CompileBits::Compiling | CompileBits::Emitting;
      t = t.substr(at + 2);
    }
    (void)m.interpret(t);
    m.st()->compileState &= ~CompileBits::Compiling;  // what a prompt error does
    // Only the Compiling bit was cleared, so Emitting may still be on here. Starting `y` has to
    // drop it together with the leftover word; otherwise the literal would be followed by
    // OpCompileLit, as in emit mode.
    ASSERT_EQ(m.interpret(": y 1 ;"), "") << text;
    EXPECT_EQ(m.body("y"), (Cells{OpDoLitI, 1, OpUnnest})) << text;
    EXPECT_EQ(m.word("x"), nullptr) << text;
    EXPECT_EQ(m.rp->TempStack.Len(), 0) << text;
    EXPECT_EQ(m.st()->compileState, 0) << text;
  }
}

TEST(ColonDefinition, AbandonEndsAnOpenDefinition) {
  Machine m;
  m.rp->TempStack.Push(Value::integer(7));  // not ours: stays
  ASSERT_EQ(m.interpret(": x 1"), "");
  pushBlock(m.rp->TempStack, BlockKind::If, m.st()->building());
  abandonColonDefinition(m.task.get(), m.rp.get());
  EXPECT_EQ(m.st()->building(), nullptr);
  EXPECT_EQ(m.st()->compileState, 0);
  // Only the If block is removed; the 7 beneath it belongs to someone else. The next `;` also
  // succeeds with that 7 still there, so it looks only at blocks opened since its own `:`.
  EXPECT_EQ(m.rp->TempStack.Len(), 1);
  EXPECT_EQ(m.interpret(": x 2 ; x"), "");
  EXPECT_EQ(m.stack(), "2 ");
}

TEST(ColonDefinition, EmitModeCompilesCodeThatCompiles) {
  Machine m;
  ASSERT_EQ(m.interpret(": e"), "");
  m.st()->compileState |= CompileBits::Emitting;
  ASSERT_EQ(m.interpret("1 dup"), "");
  EXPECT_EQ(m.interpret("a.b"), "compound token not supported in [[ \xE2\x80\xA6 ]] emit mode");
  m.st()->compileState &= ~CompileBits::Emitting;
  ASSERT_EQ(m.interpret(";"), "");
  Word* dup = m.global->dict()->GetByName("dup");
  Cells b = m.body("e");
  // In emit mode `1` becomes a literal followed by OpCompileLit, and `dup` becomes OpDoEmit with
  // its token. Nothing stands between `dup` and OpUnnest, so the refused `a.b` left no cells.
  EXPECT_EQ(b, (Cells{OpDoLitI, 1, OpCompileLit, OpDoEmit, dup->XT(), OpUnnest}));

  // Running e while f is being built compiles a compact literal and a dup.
  m.word("e")->flags |= WordFlags::Immediate;
  ASSERT_EQ(m.interpret(": f e ; 3 f"), "");
  EXPECT_EQ(m.body("f"), (Cells{OpDoLitI, 1, OpDoCSSelect, 0, OpDup, OpUnnest}));
  EXPECT_EQ(m.stack(), "3 1 1 ");
}

TEST(ColonDefinition, RecurseCompilesACallOfTheBuildingWord) {
  Machine m;
  ASSERT_EQ(m.interpret(": r recurse ;"), "");
  // Recursion is an ordinary same-module call whose target is the word's own entry, already known
  // while the body is being built.
  EXPECT_EQ(m.body("r"), (Cells{OpNest, 0, m.word("r")->colonCode, OpUnnest}));
  EXPECT_EQ(bootstrapEmitRecurse(m.st()).error().message(), "recurse: outside compile state");
  // Sets the compiling bit with no word being built, to reach the second check separately from the
  // first.
  m.st()->compileState = CompileBits::Compiling;
  EXPECT_EQ(bootstrapEmitRecurse(m.st()).error().message(), "recurse: outside colon definition");
  m.st()->compileState = 0;
  EXPECT_EQ(m.runCells({OpRecurse, OpStop}), "recurse: outside compile state");
}

TEST(ColonDefinition, SubwordsRunInTheCallersBody) {
  Machine m;
  ASSERT_EQ(m.interpret(": w :s a 1 ;s :s b a a ;s b b ;"), "");
  Word* w = m.word("w");
  int64_t e = w->colonCode;
  // skip branch | a: lit 1, retsub | b: brsub a, brsub a, retsub | brsub b, brsub b, unnest
  Cells b = m.body("w");
  ASSERT_EQ(b.size(), 15u);
  EXPECT_EQ(b[0], OpBranch);
  EXPECT_EQ(b[1], 8);  // lands on the main body at e+10
  EXPECT_EQ(b[4], OpRetSub);
  EXPECT_EQ(b[5], OpBrSub);
  // Branch offsets count from the cell after the operand. Here the operand is at e+6, so counting
  // starts at e+7 and b[6] is -5 to reach `a` at e+2. In the same way b[11] is -7, from e+12 back
  // to `b` at e+5.
  EXPECT_EQ(e + 6 + 1 + b[6], e + 2);  // a's entry
  EXPECT_EQ(b[9], OpRetSub);
  EXPECT_EQ(b[10], OpBrSub);
  EXPECT_EQ(e + 11 + 1 + b[11], e + 5);  // b's entry
  EXPECT_EQ(b[14], OpUnnest);
  EXPECT_TRUE(w->subwords.empty());
  EXPECT_EQ(w->subSkipMark, -1);
  ASSERT_EQ(m.interpret("w"), "");
  // The main body calls `b` twice and each `b` calls `a` twice, hence four ones.
  EXPECT_EQ(m.stack(), "1 1 1 1 ");

  // After `;` a subword name means the dictionary word again.
  Machine n;
  ASSERT_EQ(n.interpret(": dup 7 ; : v :s dup 1 ;s dup ; : u dup ;"), "");
  EXPECT_EQ(n.body("u"), (Cells{OpNest, 0, n.word("dup")->colonCode, OpUnnest}));
  // With no main body, the skip branch lands directly on the closing OpUnnest, so running the word
  // pushes nothing.
  ASSERT_EQ(n.interpret(": only :s a 1 ;s ; only"), "");
  EXPECT_EQ(n.stack(), "");
}

TEST(ColonDefinition, SubwordRefusals) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {":s a", "\":s requires an open colon definition\""},
      {": w 1 :s a", "\":s must appear before the main body of the word\""},
      {": w :s a :s b", "\"subword definitions cannot be nested\""},
      {": w :s w", "subword name \"w\" collides with the word being defined"},
      {": w :s a ;s :s a", "duplicate subword name \"a\""},
      {": w :s a a", "subword \"a\" is not yet closed"},
      {": w ;s", "\";s requires a preceding :s\""},
      {": w :s 1", ":s expected subword name, got 516"},
  };
  for (const Case& c : cases) {
    Machine m;
    EXPECT_EQ(m.interpret(c.text), c.want) << c.text;
  }
}

TEST(ColonDefinition, CompileImmediateOtherTexts) {
  Machine m;
  EXPECT_EQ(runCompileImmediate(m.task.get(), m.rp.get(), "zz", nullptr).error().message(),
            "\"zz\" outside colon definition");
  ASSERT_EQ(m.interpret(": x"), "");
  EXPECT_EQ(runCompileImmediate(m.task.get(), m.rp.get(), "zz", m.st()).error().message(),
            "unhandled compile immediate \"zz\"");
  // `x` is still on the building stack, but without the compiling bit finalizing throws a Fault
  // instead of returning an error.
  m.st()->compileState = 0;
  EXPECT_THROW(bootstrapFinalizeColonWord(m.st()), Fault);
}

TEST(ColonDefinition, SealedContextRefusesToStart) {
  Machine m;
  m.dc->Seal();
  std::string msg = m.interpret(": x ;");
  m.dc->Unseal();
  EXPECT_NE(msg.find("cannot enter compile"), std::string::npos) << msg;
  EXPECT_EQ(m.st()->building(), nullptr);
  // The refused `:` left nothing half open, so the same text compiles once the context is
  // unsealed.
  EXPECT_EQ(m.interpret(": x ;"), "");
}

TEST(ColonDefinition, DocCommentMovesIntoTheWord) {
  Machine m;
  ASSERT_EQ(m.interpret("// squares\n: sq dup * ;"), "");
  EXPECT_EQ(m.word("sq")->doc.empty(), false);
  // The comment is taken out of the parser, so a later definition without one cannot pick it up.
  EXPECT_TRUE(m.parser->lastComment.empty());
}

}  // namespace
}  // namespace wexel::testing
