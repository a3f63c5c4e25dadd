/*
 * Exercises the rollback behind `forget:` marks. A mark is a word whose body holds the lengths
 * that the dictionary, the code table, the data table and the type registry had before it was
 * made, and running it cuts all four back to those lengths. The tests mint marks through
 * forgetStart, take a Lens of the four lengths and compare it afterwards: equal to the earlier one
 * after a rollback, unchanged after a refusal. The last tests cover marks named on the first line
 * of a line, file or text.
 */
#include "internal/core/compiler/forget.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "internal/core/compiler/slot_words.h"
#include "internal/core/value/type.h"
#include "tests/unit/support/throw_support.h"

namespace wexel::testing {
namespace {

// `text` is what follows `forget:`, so it starts with the mark's name. The provider gets a bare
// pointer to the parser, so the machine holds the parser for as long as the provider may read from
// it. `comment` stands in for a comment read just before and becomes the doc of the mark.
Status forgetStart(Machine& m, std::string text, std::string comment = "") {
  m.parser = NewParserFromString(std::move(text));
  m.parser->lastComment = std::move(comment);
  m.rp->setParser(m.parser.get());
  return bootstrapForgetStart(m.parser.get(), m.task.get(), m.rp.get());
}

// Success gives "", so one string comparison checks both the outcome and the message.
std::string messageOf(const Status& s) { return s ? "" : s.error().message(); }

// The name goes in by the data stack, where mintSlotWordFromStacks looks for it; a Var also has
// its value pushed below the name.
Word* mintDefer(Machine& m, std::string_view name) {
  m.rp->DataStack.Push(Value::string(name));
  return mintSlotWordFromStacks(m.task.get(), m.rp.get(), SlotWordKind::Defer);
}

// The four lengths a rollback restores, in the order in which Forget takes its bounds.
struct Lens {
  int64_t dict, ct, dt, types;
  explicit Lens(const DictionaryContext* dc)
      : dict(dc->dict()->Len()), ct(dc->ct()->Len()), dt(dc->dt()->Len()), types(dc->tr()->Len()) {}
  bool operator==(const Lens&) const = default;
};

TEST(Forget, MarkRemovesItselfAndEverythingAfterIt) {
  Machine m;
  const Lens before(m.dc);
  ASSERT_EQ(messageOf(forgetStart(m, "mk", "reset point")), "");
  Word* mk = m.word("mk");
  ASSERT_NE(mk, nullptr);
  EXPECT_EQ(mk->flags, WordFlags::Colon | WordFlags::InterpretOnly);
  EXPECT_EQ(mk->doc, "reset point");
  // The mark takes the first ordinal past the old dictionary, so keeping `before.dict` words drops
  // the mark itself too.
  EXPECT_EQ(mk->ordIdx, before.dict);
  // Each length follows its OpDoLitI as an inline operand, which makes nine cells: four pairs and
  // OpDoForget.
  EXPECT_EQ(m.body("mk"), (Cells{OpDoLitI, before.dict, OpDoLitI, before.ct, OpDoLitI, before.dt, OpDoLitI,
                                 before.types, OpDoForget}));
  EXPECT_EQ(m.st()->compileState, 0);

  // Grow the context past the mark with a colon word and a variable, so that the rollback has more
  // than the mark to remove.
  ASSERT_EQ(m.interpret(": a ;"), "");
  m.rp->DataStack.Push(Value::integer(3));
  m.rp->DataStack.Push(Value::string("v"));
  mintSlotWordFromStacks(m.task.get(), m.rp.get(), SlotWordKind::Var);

  ASSERT_EQ(runWord(m, mk), "");
  EXPECT_TRUE(Lens(m.dc) == before);
  EXPECT_EQ(m.word("mk"), nullptr);
  EXPECT_EQ(m.word("a"), nullptr);
  EXPECT_EQ(m.word("v"), nullptr);
  // A name that was still in the dictionary would be refused here, so the wiped `a` must be free
  // again.
  EXPECT_EQ(m.interpret(": a ;"), "");
}

// The number in each message is the type of the token that was read instead of a name: an integer,
// the end of the input and a string.
TEST(Forget, MarkStartErrors) {
  struct Case {
    const char* source;
    const char* want;
  } cases[] = {
      {"5", "forget: expected mark name, got 516"},
      {"", "forget: expected mark name, got 0"},
      {"\"s\"", "forget: expected mark name, got 576"},
  };
  for (const Case& c : cases) {
    Machine m;
    const Lens before(m.dc);
    EXPECT_EQ(messageOf(forgetStart(m, c.source)), c.want) << c.source;
    EXPECT_TRUE(Lens(m.dc) == before);
  }
  Machine m;
  EXPECT_EQ(messageOf(bootstrapForgetStart(nullptr, m.task.get(), m.rp.get())),
            "forget:: nil parser, task, or provider");
  // The missing `;` leaves `f` open, which is the state the next call must refuse.
  ASSERT_EQ(m.interpret(": f"), "");
  EXPECT_EQ(messageOf(forgetStart(m, "mk")), "forget: while already compiling");
}

// A taken name is thrown as a fault and not returned as a Status, hence faultOf. By then the
// mark's creation has begun, so the test also checks that no half-built word or compile state
// remains.
TEST(Forget, ExistingNameIsRaisedAndLeavesNothingOpen) {
  Machine m;
  ASSERT_EQ(m.interpret(": x ;"), "");
  EXPECT_EQ(faultOf([&] { (void)forgetStart(m, "x"); }), "bootstrapCreate(\"x\"): name already exists");
  EXPECT_EQ(m.st()->building(), nullptr);
  EXPECT_EQ(m.st()->compileState, 0);
}

// At the prompt the error is written to the error output instead of being returned, and the rest
// of the line is dropped so that its words are not run as if the mark had been made.
TEST(Forget, PromptPathReportsAndSkipsTheLine) {
  Machine m;
  Ref<StringBuilder> err = NewStringBuilder();
  m.rp->setStderr(Value::object(err));
  m.parser = NewParserFromString("5 rest of line\nnext");
  m.rp->setParser(m.parser.get());
  RunFrame f{m.task.get(), m.rp.get(), -1, nullptr, 0};
  bootstrapDispatchForgetMark(f);
  EXPECT_NE(err->ToString().find("forget: expected mark name, got 516"), std::string::npos) << err->ToString();
  Value v;
  TokenType t = TokenEOF;
  // Newline tokens may come first. The first other token must be from the second line; `rest`
  // would mean that the line was not skipped.
  ASSERT_TRUE(m.parser->Next(v, t));
  while (t == TokenNewline) ASSERT_TRUE(m.parser->Next(v, t));
  ASSERT_TRUE(v.isString());
  EXPECT_EQ(v.asString(), "next");
}

// compileForget puts the same nine cells into the word being built, with the lengths from before
// that word was begun. Here `;` adds OpUnnest after them.
TEST(Forget, CompileForgetMakesAWordItsOwnMark) {
  Machine m;
  const Lens before(m.dc);
  ASSERT_EQ(m.interpret(": self compileForget ;"), "");
  EXPECT_EQ(m.body("self"), (Cells{OpDoLitI, before.dict, OpDoLitI, before.ct, OpDoLitI, before.dt, OpDoLitI,
                                   before.types, OpDoForget, OpUnnest}));
  ASSERT_EQ(runWord(m, m.word("self")), "");
  EXPECT_TRUE(Lens(m.dc) == before);

  EXPECT_EQ(faultOf([] { runCompileForget(nullptr); }), "compileForget: nil task");
  EXPECT_EQ(faultOf([&] { runCompileForget(m.task.get()); }), "compileForget: not compiling");
  // The checks run in order, so each state gets past the one before: first the compile bit without
  // an open word, then an open word in a sealed context.
  m.st()->compileState |= CompileBits::Compiling;
  EXPECT_EQ(faultOf([&] { runCompileForget(m.task.get()); }), "compileForget: no building word");
  m.st()->compileState = 0;
  ASSERT_EQ(m.interpret(": w"), "");
  m.dc->Seal();
  EXPECT_EQ(faultOf([&] { runCompileForget(m.task.get()); }), "DictionaryContext \"comptest\" is sealed: cannot compileForget");
  m.dc->Unseal();
}

// Each case puts one bound just outside its range, at length + 1 or -1, and leaves the other three
// at the current lengths, so only that bound can cause the refusal.
TEST(Forget, RefusalsChangeNothing) {
  Machine m;
  const Lens l(m.dc);
  struct Case {
    int64_t dict, ct, dt, types;
    std::string want;
  } cases[] = {
      {l.dict + 1, l.ct, l.dt, l.types, format("forget: dictKeep %d out of range (len %d)", l.dict + 1, l.dict)},
      {l.dict, -1, l.dt, l.types, format("forget: ctKeep -1 out of range (len %d)", l.ct)},
      {l.dict, l.ct, l.dt + 1, l.types, format("forget: dtKeep %d out of range (len %d)", l.dt + 1, l.dt)},
      {l.dict, l.ct, l.dt, l.types + 1, format("forget: typeKeep %d out of range (len %d)", l.types + 1, l.types)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(faultOf([&] { Forget(m.dc, c.dict, c.ct, c.dt, c.types); }), c.want);
  EXPECT_EQ(faultOf([] { Forget(nullptr, 0, 0, 0, 0); }), "DictionaryContext.Forget: nil dc");
  m.dc->Seal();
  EXPECT_EQ(faultOf([&] { Forget(m.dc, 0, 0, 0, 0); }), "DictionaryContext \"comptest\" is sealed: cannot forget");
  m.dc->Unseal();
  ASSERT_EQ(m.interpret(": w"), "");
  EXPECT_EQ(faultOf([&] { Forget(m.dc, 0, 0, 0, 0); }), "DictionaryContext \"comptest\": cannot forget while compiling");
  // Dropping the open `w` brings the lengths back, so the final comparison shows that no refused
  // call removed or added anything.
  abandonColonDefinition(m.task.get(), m.rp.get());
  EXPECT_TRUE(Lens(m.dc) == l);
}

// Bounds of 0 would wipe the whole context, so `keep` survives only if both faults are raised
// before anything is cut.
TEST(Forget, DoForgetChecksItsOperandsBeforeForgetting) {
  Machine m;
  ASSERT_EQ(m.interpret(": keep ;"), "");
  const Lens l(m.dc);
  EXPECT_EQ(m.runCells({OpDoLitI, 0, OpDoLitI, 0, OpDoLitI, 0, OpDoLitNull, OpDoForget, OpStop}),
            "type mismatch: expected Int, got <nil>");
  m.rp->DataStack.Clear();
  // No frame to return to: refused before the context changes.
  EXPECT_EQ(m.runCells({OpDoLitI, 0, OpDoLitI, 0, OpDoLitI, 0, OpDoLitI, 0, OpDoForget, OpStop}),
            "Stack underflow: returnStack");
  EXPECT_NE(m.word("keep"), nullptr);
  EXPECT_EQ(m.dc->dict()->Len(), l.dict);
}

// `Probe` is registered before the mark and survives it, but its method is compiled after the
// mark, so a rollback would leave the type pointing at wiped code.
TEST(Forget, SurvivingTypeMethodWithALaterBodyRefuses) {
  Machine m;
  Type* t = NewRegisteringType("Probe", [] { return Value::null(); }, [](const Value& v) { return v; });
  m.dc->tr()->RegisterCurrentType(t);
  ASSERT_EQ(messageOf(forgetStart(m, "mk")), "");
  const Lens withMark(m.dc);
  ASSERT_EQ(m.interpret(": Probe#meth ;"), "");
  // `withMark` was taken after the mark's nine cells were written, so the bound in the mark is
  // nine less: with 100 cells before the mark, withMark.ct is 109 and the message names 100.
  EXPECT_EQ(runWord(m, m.word("mk")),
            format("forget: refused \xE2\x80\x94 type \"Probe\" method \"meth\" has Wexel body past CT keep %d (mark "
                   "not removed)",
                   withMark.ct - 9));
  EXPECT_NE(m.word("mk"), nullptr);
  EXPECT_EQ(m.dc->dict()->Len(), withMark.dict);

  // A type made after the mark goes away with its methods.
  Machine m2;
  ASSERT_EQ(messageOf(forgetStart(m2, "mk")), "");
  Type* late = NewRegisteringType("Late", [] { return Value::null(); }, [](const Value& v) { return v; });
  m2.dc->tr()->RegisterCurrentType(late);
  ASSERT_EQ(m2.interpret(": Late#meth ;"), "");
  EXPECT_EQ(runWord(m2, m2.word("mk")), "");
  EXPECT_EQ(m2.dc->tr()->Len(), 0);
}

// `d` is older than the mark and survives, while the word it is bound to would be wiped.
TEST(Forget, DeferBoundIntoTheWipedPartRefuses) {
  Machine m;
  Word* d = mintDefer(m, "d");
  ASSERT_EQ(messageOf(forgetStart(m, "mk")), "");
  Word* mk = m.word("mk");
  ASSERT_EQ(m.interpret(": tgt ;"), "");
  Word* tgt = m.word("tgt");
  // A defer keeps the XT of its target in its data cell, so writing that cell binds it.
  m.dc->dt()->Write(d->dtIdx, Value::integer(m.dc->WordXT(tgt).first));
  EXPECT_EQ(runWord(m, mk), format("forget: refused \xE2\x80\x94 defer \"d\" XT points into wiped dict (ord %d "
                                   "\xE2\x89\xA5 keep %d)",
                                   tgt->ordIdx, mk->ordIdx));
  EXPECT_NE(m.word("mk"), nullptr);

  // Keeping every word but cutting the code where the body of `tgt` starts passes the check on the
  // ordinal and reaches the one on the body.
  const Lens l(m.dc);
  EXPECT_EQ(faultOf([&] { Forget(m.dc, l.dict, tgt->colonCode, l.dt, l.types); }),
            format("forget: refused \xE2\x80\x94 defer \"d\" target \"tgt\" body past CT keep %d", tgt->colonCode));

  // Bound to a word of another module: not this rollback's concern.
  m.dc->dt()->Write(d->dtIdx, Value::integer(MakeXT(m.global->moduleId(), OpDup)));
  EXPECT_EQ(runWord(m, mk), "");
  EXPECT_EQ(m.word("tgt"), nullptr);
  EXPECT_NE(m.word("d"), nullptr);
}

// Only lower-case `forget:`, one space and one plain name, with an optional LF or CRLF, count as a
// mark line. Extra spaces, tabs, further words and a no-break space (C2 A0) make it an ordinary
// line.
TEST(Forget, LeadingMarkLine) {
  struct Case {
    const char* line;
    const char* want;  // "" for no mark
  } cases[] = {
      {"forget: reset\r\n", "reset"},
      {"forget: reset\n", "reset"},
      {"forget: reset", "reset"},
      {"forget:  reset", ""},
      {"forget: reset extra", ""},
      {"forget: reset\t", ""},
      {"forget: ", ""},
      {"forget:reset", ""},
      {"Forget: reset", ""},
      {"forget: a.b", ""},
      {"forget: re\xC2\xA0set", ""},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = parseLeadingForgetMarkLine(c.line);
    EXPECT_EQ(got.value_or(""), c.want) << c.line;
  }
}

TEST(Forget, FileWhoseFirstLineNamesAMarkRunsIt) {
  Machine m;
  ASSERT_EQ(messageOf(forgetStart(m, "reset")), "");
  ASSERT_EQ(m.interpret(": old ;"), "");
  const std::string path = (std::filesystem::temp_directory_path() / "wexel_forget_mark_test.wxl").string();
  {
    // Binary mode keeps the CRLF as written on every platform, and the enclosing block closes the
    // file before it is read.
    std::ofstream f(path, std::ios::binary);
    f << "forget: reset\r\n: old ;\n";
  }
  EXPECT_EQ(peekLeadingForgetMarkName(path).value_or(""), "reset");
  EXPECT_FALSE(peekLeadingForgetMarkName(path + ".missing").has_value());

  // Not while compiling.
  m.st()->compileState |= CompileBits::Compiling;
  // An open compile state is no error here: the call succeeds and leaves the mark unrun.
  EXPECT_EQ(messageOf(maybeRunLeadingForgetMark(m.task.get(), m.rp.get(), path)), "");
  EXPECT_NE(m.word("old"), nullptr);
  m.st()->compileState = 0;

  EXPECT_EQ(messageOf(maybeRunLeadingForgetMark(m.task.get(), m.rp.get(), path)), "");
  // `old` stays gone although the file defines it again: the call runs the mark and does not
  // compile the file.
  EXPECT_EQ(m.word("old"), nullptr);
  EXPECT_EQ(m.word("reset"), nullptr);
  // The mark is gone: a second run finds nothing to do.
  EXPECT_EQ(messageOf(maybeRunLeadingForgetMark(m.task.get(), m.rp.get(), path)), "");
  std::remove(path.c_str());
}

TEST(Forget, TextWhoseFirstLineNamesAMarkRunsIt) {
  Machine m;
  ASSERT_EQ(messageOf(forgetStart(m, "reset")), "");
  ASSERT_EQ(m.interpret(": old ;"), "");
  // Another first line, or a mark on a later line, runs nothing.
  for (const char* text : {"// forget: reset\n", "\nforget: reset\n", ""})
    EXPECT_EQ(messageOf(maybeRunLeadingForgetMarkOfText(m.task.get(), m.rp.get(), text)), "") << text;
  EXPECT_NE(m.word("old"), nullptr);

  EXPECT_EQ(messageOf(maybeRunLeadingForgetMarkOfText(m.task.get(), m.rp.get(), "forget: reset\r\n: old ;\n")), "");
  EXPECT_EQ(m.word("old"), nullptr);
  EXPECT_EQ(m.word("reset"), nullptr);
}

}  // namespace
}  // namespace wexel::testing
