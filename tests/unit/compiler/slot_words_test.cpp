#include "internal/core/compiler/slot_words.h"

#include "tests/unit/support/throw_support.h"

namespace wexel::testing {
namespace {

Word* mint(Machine& m, SlotWordKind kind, std::string_view name, std::optional<Value> init = std::nullopt) {
  if (init) m.rp->DataStack.Push(*init);
  m.rp->DataStack.Push(Value::string(name));
  return mintSlotWordFromStacks(m.task.get(), m.rp.get(), kind);
}

ValueRef* refOf(const Value& v) { return v.isObject() ? v.asObject()->asValueRef() : nullptr; }

TEST(SlotWords, VarConstAndDeferWords) {
  Machine m;
  const int64_t ct0 = m.dc->ct()->Len();
  Word* x = mint(m, SlotWordKind::Var, "x", Value::integer(5));
  EXPECT_EQ(x->flags, kVarWordFlags);
  EXPECT_EQ(formatNaturalString(m.dc->dt()->Read(x->dtIdx)), "5");
  EXPECT_EQ(x->colonCode, ct0);
  EXPECT_EQ(m.body("x"), (Cells{OpDTRef, OpUnnest}));
  ASSERT_EQ(runWord(m, x), "");
  Value ref = m.rp->DataStack.Pop();
  ASSERT_NE(refOf(ref), nullptr);
  EXPECT_EQ(formatNaturalString(refOf(ref)->Fetch()), "5");
  refOf(ref)->Store(Value::integer(7), nullptr);
  ASSERT_EQ(runWord(m, x), "");
  EXPECT_EQ(formatNaturalString(refOf(m.rp->DataStack.Pop())->Fetch()), "7");

  Word* answer = mint(m, SlotWordKind::Const, "answer", Value::integer(42));
  EXPECT_EQ(answer->dtIdx, -1);
  EXPECT_EQ(m.body("answer"), (Cells{OpDoLit, m.dc->dt()->Len() - 1, OpUnnest}));
  ASSERT_EQ(runWord(m, answer), "");
  EXPECT_EQ(m.stack(), "42 ");
  m.rp->DataStack.Clear();

  Word* d = mint(m, SlotWordKind::Defer, "d");
  EXPECT_EQ(d->flags, kDeferWordFlags);
  EXPECT_EQ(m.body("d"), (Cells{OpDefer, OpUnnest}));
  EXPECT_EQ(runWord(m, d), "exec: VirtXT was 0");
  m.rp->DataStack.Clear();
  m.dc->dt()->Write(d->dtIdx, Value::integer(m.dc->WordXT(answer).first));
  ASSERT_EQ(runWord(m, d), "");
  EXPECT_EQ(m.stack(), "42 ");
}

TEST(SlotWords, MintRefusals) {
  struct Case {
    SlotWordKind kind;
    std::vector<Value> stack;  // bottom to top
    const char* want;
  } cases[] = {
      {SlotWordKind::Var, {}, "var:: missing name"},
      {SlotWordKind::Const, {Value::integer(1)}, "const:: name is Int, want String"},
      {SlotWordKind::Var, {Value::string("x")}, "var:: missing init value"},
      {SlotWordKind::Defer, {Value::null()}, "defer:: name is <nil>, want String"},
      {SlotWordKind(9), {Value::string("x")}, "mintSlotWord: bad mint kind"},
  };
  for (const Case& c : cases) {
    Machine m;
    for (const Value& v : c.stack) m.rp->DataStack.Push(v);
    EXPECT_EQ(faultOf([&] { mintSlotWordFromStacks(m.task.get(), m.rp.get(), c.kind); }), c.want);
  }
  Machine m;
  m.rp->DataStack.Push(Value::integer(1));
  m.rp->DataStack.Push(Value::string("a.b"));
  EXPECT_NE(faultOf([&] { mintSlotWordFromStacks(m.task.get(), m.rp.get(), SlotWordKind::Var); }), "<no fault>");
  EXPECT_EQ(faultOf([&] { mintSlotWordFromStacks(nullptr, m.rp.get(), SlotWordKind::Var); }), "var:: nil Task");
  EXPECT_EQ(faultOf([&] { mintSlotWordFromStacks(m.task.get(), nullptr, SlotWordKind::Defer); }),
            "defer:: nil RunProvider");
  ASSERT_EQ(m.interpret(": f 1"), "");
  EXPECT_EQ(faultOf([&] { mint(m, SlotWordKind::Var, "y", Value::integer(1)); }),
            "var:: only valid in the interpreter (not while compiling)");
  abandonColonDefinition(m.task.get(), m.rp.get());
  m.dc->Seal();
  EXPECT_EQ(faultOf([&] { mint(m, SlotWordKind::Const, "y", Value::integer(1)); }),
            "DictionaryContext \"comptest\" is sealed: cannot mint slot word");
  m.dc->Unseal();
}

TEST(SlotWords, RefusedNameKeepsItsSlotAndCells) {
  Machine m;
  mint(m, SlotWordKind::Var, "x", Value::integer(1));
  const int64_t dt = m.dc->dt()->Len(), ct = m.dc->ct()->Len(), dict = m.dc->dict()->Len();
  EXPECT_EQ(faultOf([&] { mint(m, SlotWordKind::Var, "x", Value::integer(2)); }),
            "Dictionary item already exists for name: x");
  EXPECT_EQ(m.dc->dt()->Len(), dt + 1);
  EXPECT_EQ(m.dc->ct()->Len(), ct + 2);
  EXPECT_EQ(m.dc->dict()->Len(), dict);
}

// A var word called from another module still addresses its own module's
// data table: nesting makes its module the executing one.
TEST(SlotWords, VarCalledFromAnotherModuleUsesItsOwnTable) {
  Machine owner;
  Word* x = mint(owner, SlotWordKind::Var, "x", Value::integer(5));
  Machine caller;
  ASSERT_EQ(caller.runCells({OpCtImmDs, x->dtIdx, OpNest, owner.mid, x->colonCode, OpStop}), "");
  Value ref = caller.rp->DataStack.Pop();
  const DTSlotRef* r = ref.objectAs<DTSlotRef>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->dt.get(), owner.dc->dt());
  EXPECT_EQ(formatNaturalString(refOf(ref)->Fetch()), "5");
}

TEST(SlotWords, VarOpcodePushesOnTheSelectedStack) {
  Machine m;
  int64_t slot = litValue(m, Value::integer(3));
  ASSERT_EQ(m.runCells({OpDoLitI, slot, OpDoCSSelect, 2, OpDoVar, OpStop}), "");
  ASSERT_EQ(m.rp->XStack.Len(), 1);
  EXPECT_EQ(formatNaturalString(refOf(m.rp->XStack.Pop())->Fetch()), "3");
  EXPECT_EQ(m.runCells({OpDoLitI, slot, OpDoVar, OpStop}), "CS is nil");
  m.rp->DataStack.Clear();
  const int64_t len = m.dc->dt()->Len();
  EXPECT_EQ(m.runCells({OpDoLitI, len, OpDoCSSelect, 0, OpDoVar, OpStop}),
            format("index %d out of range for length %d", len, len));
}

}  // namespace
}  // namespace wexel::testing
