/*
 * Exercises the compile-time operations below the text level: opcodes run through `runCells`,
 * compile transactions, methods defined with `Type#name`, and the dispatch of single tokens.
 * Operands are pushed on the DataStack by hand, and results are read from the code table, the data
 * table or the stack. Many steps share one Machine, so compileState and the stacks are reset
 * between them where a leftover would change the next result. Refusals come back as a message or a
 * Status, while some host calls throw a Fault.
 */
#include <cstring>

#include "internal/core/value/type.h"
#include "tests/unit/support/compiler_fixture.h"

namespace wexel::testing {
namespace {

// Creates a type and registers it with the given context, which makes it local there; method
// definitions are accepted only on local types. The two callbacks are minimal: one returns null
// and the other hands its argument back unchanged.
Type* newLocalType(DictionaryContext* dc, const char* name) {
  Type* t = NewRegisteringType(
      name, [] { return Value::null(); }, [](const Value& v) { return v; });
  dc->tr()->RegisterCurrentType(t);
  return t;
}

TEST(CompileOps, LiteralCommaOutsideADefinitionAppendsCompactCells) {
  double one = 1.0;
  int64_t oneBits;
  // Copies the double's bit pattern into an integer, since a cell is an int64_t and OpDoLitF
  // carries the raw bits.
  std::memcpy(&oneBits, &one, sizeof oneBits);
  struct Case {
    Value v;
    Cells want;  // -1: the data index of the String
  } cases[] = {
      {Value::null(), {OpDoLitNull}},
      {Value::boolean(true), {OpDoLitB, 1}},
      {Value::integer(0), {OpDoLit0}},
      {Value::integer(-5), {OpDoLitI, -5}},
      {Value::uinteger(7), {OpDoLitU, 7}},
      {Value::floating(1.0), {OpDoLitF, oneBits}},
      {Value::string("s"), {OpDoLit, -1}},
  };
  for (const Case& c : cases) {
    Machine m;
    int64_t dtLen = m.dc->dt()->Len();
    m.rp->DataStack.Push(c.v);
    int64_t at = m.dc->ct()->Len();
    ASSERT_EQ(m.runCells({OpCompileLit, OpStop}), "");
    Cells want = c.want;
    for (int64_t& cell : want)
      if (cell == -1) cell = dtLen;
    // `runCells` puts its own two cells, OpCompileLit and OpStop, into the code table first, so
    // the compiled literal begins two cells after the length noted before the run.
    EXPECT_EQ(m.cells(at + 2), want) << formatNaturalString(c.v);
  }
  Machine m;
  m.rp->DataStack.Push(Value::object(m.global->dict()->GetByName("dup")));
  EXPECT_EQ(m.runCells({OpCompileLit, OpStop}), "Invalid literal, type: *Word");
}

TEST(CompileOps, DataTableSlots) {
  Machine m;
  ASSERT_EQ(m.interpret(": v"), "");
  m.rp->DataStack.Push(Value::integer(9));
  // Takes the 9 from the stack, stores it in a data table slot and records the slot's index in the
  // word being built. It therefore needs an open definition, which the end of this test confirms.
  ASSERT_EQ(m.runCells({OpAllotDtSlotToWord, OpStop}), "");
  Word* v = m.st()->building();
  ASSERT_GE(v->dtIdx, 0);
  EXPECT_EQ(formatNaturalString(m.dc->dt()->Read(v->dtIdx)), "9");

  m.rp->DataStack.Push(Value::integer(v->dtIdx));
  ASSERT_EQ(m.runCells({OpDTRef, OpStop}), "");
  Value ref = m.rp->DataStack.Pop();
  ValueRef* r = ref.isObject() ? ref.asObject()->asValueRef() : nullptr;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(formatNaturalString(r->Fetch()), "9");
  // Writes through the reference into the table itself, so the OpDTConst that follows reads 10
  // from the same slot rather than the earlier 9.
  r->Store(Value::integer(10), nullptr);
  m.rp->DataStack.Push(Value::integer(v->dtIdx));
  ASSERT_EQ(m.runCells({OpDTConst, OpStop}), "");
  EXPECT_EQ(m.stack(), "10 ");
  m.rp->DataStack.Clear();

  // The last argument makes the reference read-only, so the store must throw; ADD_FAILURE is
  // reached only if it does not.
  DTSlotRef ro(Ref<DataTable>(m.dc->dt()), v->dtIdx, true);
  try {
    ro.Store(Value::null(), nullptr);
    ADD_FAILURE();
  } catch (const Fault& f) {
    EXPECT_EQ(f.message(), "DTRef: store not allowed");
  }

  int64_t len = m.dc->dt()->Len();
  struct Case {
    Value index;
    int64_t op;
    std::string want;
  } cases[] = {
      {Value::string("0"), OpDTRef, "type mismatch: expected Int, got String"},
      {Value::integer(len), OpDTConst, format("index %d out of range for length %d", len, len)},
      {Value::integer(-1), OpDTRef, format("index -1 out of range for length %d", len)},
  };
  for (const Case& c : cases) {
    m.rp->DataStack.Push(c.index);
    EXPECT_EQ(m.runCells({c.op, OpStop}), c.want);
  }
  // Closes `v` first, so that the opcode meets no building word although its operand is present.
  abandonColonDefinition(m.task.get(), m.rp.get());
  m.rp->DataStack.Push(Value::integer(1));
  EXPECT_EQ(m.runCells({OpAllotDtSlotToWord, OpStop}), "allotDtSlotToWord: outside colon definition");
}

TEST(CompileOps, CompileStateFlagsAndEmitErrors) {
  Machine m;
  m.rp->DataStack.Push(Value::integer(5));
  ASSERT_EQ(m.runCells({OpSetCompileStateFlags, OpGetCompileStateFlags, OpStop}), "");
  EXPECT_EQ(m.stack(), "5 ");
  m.rp->DataStack.Clear();
  // The 5 was written straight into the state as flag bits; without this reset the later checks
  // that expect no compile state would start from it.
  m.st()->compileState = 0;

  m.dc->Seal();
  m.rp->DataStack.Push(Value::integer(1));
  EXPECT_EQ(m.runCells({OpSetCompileStateFlags, OpStop}), "DictionaryContext \"comptest\" is sealed: cannot set compile state");
  m.dc->Unseal();
  EXPECT_EQ(m.st()->compileState, 0);

  // The message prints the token in hexadecimal: 12345678 is bc614e.
  EXPECT_EQ(m.runCells({OpDoEmit, 12345678, OpStop}), "doEmit: invalid virtual word xt bc614e");
  Word* plus = m.global->dict()->GetByName("+");
  // The token is valid this time, so the refusal comes from the missing compile state. The opcode
  // and the host function each have their own message for it.
  EXPECT_EQ(m.runCells({OpDoEmit, plus->XT(), OpStop}), "CompileWord: not in compile state");
  EXPECT_EQ(emitDoEmitWord(m.st(), plus).error().message(), "emitDoEmitWord: not in compile state");
}

TEST(CompileTransaction, RollbackRestoresEverySize) {
  Machine m;
  ASSERT_EQ(m.interpret(": keep 1 ;"), "");
  const int64_t dict = m.dc->dict()->Len(), ct = m.dc->ct()->Len(), dt = m.dc->dt()->Len(), types = m.dc->tr()->Len();
  m.st()->beginTransaction();
  // A second begin throws and leaves the first transaction open, with its marks intact for the
  // rollback below.
  EXPECT_THROW(m.st()->beginTransaction(), Fault);
  newLocalType(m.dc, "TxnType");
  // Gives the rollback something to undo in each place: `a` adds a word and code, `b` also a data
  // table entry, and `c` is left open on the building stack. The type registered just before
  // covers the registry.
  ASSERT_EQ(m.interpret(": a 1 ; : b \"x\" ; : c 2"), "");
  EXPECT_TRUE(m.st()->tryRollbackTransaction());
  EXPECT_EQ(m.dc->dict()->Len(), dict);
  EXPECT_EQ(m.dc->ct()->Len(), ct);
  EXPECT_EQ(m.dc->dt()->Len(), dt);
  EXPECT_EQ(m.dc->tr()->Len(), types);
  EXPECT_EQ(m.st()->building(), nullptr);
  EXPECT_FALSE(m.st()->txnActive);
  EXPECT_EQ(m.st()->compileState & CompileBits::Compiling, 0);
  EXPECT_NE(m.word("keep"), nullptr);
  EXPECT_EQ(m.word("a"), nullptr);

  // Commit keeps the unit.
  m.st()->beginTransaction();
  ASSERT_EQ(m.interpret(": d ;"), "");
  m.st()->endTransaction(true);
  EXPECT_NE(m.word("d"), nullptr);
  EXPECT_TRUE(m.st()->tryRollbackTransaction());  // nothing open: nothing to do
}

TEST(CompileTransaction, RefusedRollbackAbandonsTheUnit) {
  Machine m;
  // Registered before the transaction begins, so the type itself would outlive a rollback. Cutting
  // the code table back would then leave its method pointing at removed cells, which is why the
  // rollback is refused.
  newLocalType(m.dc, "P");
  int64_t ct = m.dc->ct()->Len();
  m.st()->beginTransaction();
  ASSERT_EQ(m.interpret(": P#m 1 ; : w ; : open"), "");
  Status s = m.st()->tryRollbackTransaction();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            format("compile-unit rollback refused \xE2\x80\x94 type \"P\" method \"m\" has Wexel body past CT keep %d "
                   "(unit not rolled back)",
                   ct));
  // The unit's finished words stay, since nothing was cut back, but the open definition, the
  // transaction and the compiling bit are cleared so that work can go on.
  EXPECT_NE(m.word("w"), nullptr);
  EXPECT_EQ(m.st()->building(), nullptr);
  EXPECT_FALSE(m.st()->txnActive);
  EXPECT_EQ(m.st()->compileState & CompileBits::Compiling, 0);
}

TEST(WexelMethods, BodiesAttachToTheirTypeAndRun) {
  Machine m;
  Type* point = newLocalType(m.dc, "Point");
  ASSERT_EQ(m.interpret(": Point#len 42 ; : Point##origin 0 ;"), "");
  EXPECT_EQ(m.word("Point#len"), nullptr);
  MethodMetadata* len = point->GetMethodMetadata("len");
  ASSERT_NE(len, nullptr);
  EXPECT_TRUE(len->IsWexelMethod());
  EXPECT_EQ(len->wexelModuleID, m.mid);
  Cells b = m.cells(len->wexelColonCode);
  // The read does not stop at the end of this method, and the code for `origin` follows it, so
  // only the first four cells are compared. OpODrop is not in the source text: `;` adds it for a
  // method, ahead of OpUnnest.
  ASSERT_GE(b.size(), 4u);
  EXPECT_EQ((Cells{b[0], b[1], b[2], b[3]}), (Cells{OpDoLitI, 42, OpODrop, OpUnnest}));
  EXPECT_NE(point->GetClassMethodMetadata("origin"), nullptr);
  EXPECT_EQ(m.st()->compileState, 0);

  // From host code (no forced-operation cell) the body runs at once.
  RunFrame f{m.task.get(), m.rp.get(), -1, nullptr, 0};
  len->invokeCall(&f, TypeObjPair{Value::integer(3), point});
  EXPECT_EQ(m.stack(), "42 ");
  // The receiver 3 is gone from the OStack after the call, and it never shows up among the results
  // on the data stack.
  EXPECT_EQ(m.rp->OStack.Len(), 0);
}

TEST(WexelMethods, DefinitionRefusals) {
  Machine m;
  Type* point = newLocalType(m.dc, "Point");
  Type* p3 = newLocalType(m.dc, "Point3");
  Type::SetParent(p3, point);
  Ref<StringBuilder> err = NewStringBuilder();
  m.rp->setStderr(Value::object(err));
  // Has to come before the table: its first case needs an existing `len` on Point to collide with.
  ASSERT_EQ(m.interpret(": Point#len 1 ;"), "");
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {": Point#len 2 ;", "Point#len: member \"len\" already exists on Point"},
      {": List#foo ;", "List#foo: type \"List\" not owned by this dictionary context (local types only)"},
      {": A#b#c ;", "invalid Wexel method name \"A#b#c\": want Type#method"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m.interpret(c.text), c.want) << c.text;
    // A refused header leaves the compiling bit set, and the next `:` would then report that it is
    // already compiling.
    m.st()->compileState = 0;
  }
  ASSERT_EQ(m.interpret(": Point3#len 3 ;"), "");
  // Hiding an inherited member only warns, while repeating one on the same type is an error. The
  // whole captured text is compared, so the earlier definition and the refusals must have written
  // no warning.
  EXPECT_EQ(err->ToString(), "WARNING: Wexel method Point3#len hides inherited member \"len\"\n");
}

TEST(WexelMethods, HeaderSyntax) {
  struct Case {
    const char* name;
    const char* type;
    const char* method;
    bool isClass;
    const char* err;
  } cases[] = {
      {"plain", "", "", false, nullptr},
      {"T#m", "T", "m", false, nullptr},
      {"T##m", "T", "m", true, nullptr},
      {"#m", "", "", false, "want Type#method"},
      {"T#", "", "", false, "want Type#method"},
      {"A#b#c", "", "", false, "want Type#method"},
      {"T##", "", "", false, "want Type##method"},
      {"##m", "", "", false, "want Type##method"},
      {"A##b##c", "", "", false, "want Type##method"},
      {"A###b", "", "", false, "extra #"},
      {"A#b##c", "", "", false, "extra #"},
  };
  for (const Case& c : cases) {
    auto r = parseWexelMethodHeader(c.name);
    if (c.err) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), format("invalid Wexel method name %q: %s", c.name, c.err));
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    // An empty type in the table marks a plain name, which parses successfully but is not a
    // method. One `#` gives an instance method and `##` a class method.
    EXPECT_EQ(r.value().isMethod, *c.type != 0) << c.name;
    EXPECT_EQ(r.value().typeName, c.type);
    EXPECT_EQ(r.value().methodName, c.method);
    EXPECT_EQ(r.value().isClass, c.isClass);
  }
}

TEST(WexelMethods, RegisterFromWord) {
  Machine m;
  Type* t = newLocalType(m.dc, "T");
  ASSERT_EQ(m.interpret(": a#b 1 ;"), "a#b: type \"a\" not owned by this dictionary context (local types only)");
  m.st()->compileState = 0;
  ASSERT_EQ(m.interpret(": sq dup * ;"), "");
  MethodMetadata* mm = RegisterWexelMethodFromWord(t, m.word("sq"));
  EXPECT_EQ(mm->Name(), "sq");
  // The method shares the word's existing code: its entry is the same cell, not a copy. `dup` is
  // refused because it compiles to an opcode and has no colon body to share.
  EXPECT_EQ(mm->wexelColonCode, m.word("sq")->colonCode);
  EXPECT_THROW(RegisterWexelMethodFromWord(t, m.global->dict()->GetByName("dup")), Fault);
}

TEST(TokenDispatch, PassOverAndLiterals) {
  Machine m;
  // The last type combines the comment and identifier bits, and the comment bit has to win:
  // treated as a name, `x` would fail as an unknown word.
  for (int64_t type : {TokenEOF, TokenNewline, TokenComment, TokenComment | TokenIdent}) {
    EXPECT_TRUE(handleParsedToken(nullptr, m.task.get(), m.rp.get(), Value::string("x"), type, false, nullptr));
  }
  EXPECT_EQ(m.stack(), "");
  ASSERT_TRUE(handleParsedToken(nullptr, m.task.get(), m.rp.get(), Value::integer(42), TokenInt | TokenLiteral,
                                false, nullptr));
  EXPECT_EQ(m.stack(), "42 ");

  struct Case {
    // The same two faults are tried in both modes, because the prefix of the message tells which
    // path handled the token.
    bool compiling;
    Value v;
    int64_t type;
    const char* want;
  } cases[] = {
      {false, Value::integer(1), TokenIdent, "interpret: expected String name, got Int"},
      {true, Value::integer(1), TokenIdent, "compile: expected String name, got Int"},
      {false, Value::null(), 1024, "interpret: unsupported token type 1024"},
      {true, Value::null(), 1024, "compile: unsupported token type 1024"},
  };
  for (const Case& c : cases) {
    m.st()->compileState = c.compiling ? CompileBits::Compiling : 0;
    EXPECT_EQ(handleParsedToken(nullptr, m.task.get(), m.rp.get(), c.v, c.type, false, nullptr).error().message(),
              c.want);
  }
}

TEST(TokenDispatch, InsideTheRunLoop) {
  Machine m;
  // A word is queued for the running code; a stack-context word runs now.
  m.rp->DataStack.Push(Value::integer(5));
  ASSERT_TRUE(handleParsedToken(nullptr, m.task.get(), m.rp.get(), Value::string("dup"), TokenIdent, true, nullptr));
  ASSERT_TRUE(handleParsedToken(nullptr, m.task.get(), m.rp.get(), Value::string("+"), TokenIdent, true, nullptr));
  // Starting from 5, `dup` ran at once and gave 5 5. `+` was not added up but left as the Word and
  // a true flag, for the running code to execute.
  EXPECT_EQ(m.stack(), "5 5 Word: + true ");

  ASSERT_EQ(m.interpret(": x"), "");
  EXPECT_EQ(handleParsedToken(nullptr, m.task.get(), m.rp.get(), Value::string("+"), TokenIdent, true, nullptr)
                .error()
                .message(),
            "compile: nil RunFrame in run loop");
  // Compiling inside the run loop needs a frame. With one, `+` becomes a single OpAdd, and that
  // cell alone shows that the attempt without a frame wrote nothing.
  RunFrame f{m.task.get(), m.rp.get(), -1, nullptr, 0};
  ASSERT_TRUE(handleParsedToken(nullptr, m.task.get(), m.rp.get(), Value::string("+"), TokenIdent, true, &f));
  EXPECT_EQ(m.cells(m.st()->building()->colonCode), (Cells{OpAdd}));
  EXPECT_EQ(checkInterpretWordAllowed(nullptr, nullptr).error().message(), "checkInterpretWordAllowed: nil argument");
}

}  // namespace
}  // namespace wexel::testing
