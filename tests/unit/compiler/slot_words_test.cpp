#include "internal/core/compiler/slot_words.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "internal/core/engine/compiled_path.h"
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

// `x @` and `x !` as a definition compiles them: the slot's index, the call
// of x's body, the fetch or store on the data stack.
Cells fetchOf(const Word* x, int64_t slot) { return {OpCtImmDs, slot, OpNest, 0, x->colonCode, OpDoCSSelect, 0, OpFetch}; }
Cells storeOf(const Word* x, int64_t slot) { return {OpCtImmDs, slot, OpNest, 0, x->colonCode, OpDoCSSelect, 0, OpStore}; }

// Runs the code from cell `at`; "" or the fault's message.
std::string runFrom(Machine& m, int64_t at) {
  m.task->ip = EncodeIP(m.mid, at);
  m.task->doneChan = std::make_shared<DoneChan>();
  wexel::Run(m.task.get(), m.rp.get());
  auto r = m.task->doneChan->TryRecv();
  m.task->doneChan.reset();
  return r && *r ? (*r)->Message : "";
}

// Appends the parts and a Stop, and runs them.
std::string runAll(Machine& m, std::initializer_list<Cells> parts) {
  const int64_t at = m.dc->ct()->Len();
  for (const Cells& p : parts)
    for (int64_t c : p) m.dc->ct()->Append(c);
  m.dc->ct()->Append(OpStop);
  return runFrom(m, at);
}

// A compiled read or store of a variable reads or writes its slot as the
// reference would, whatever the task's refusals, the slot's content and the
// variable's body: a restricted task stores only into a variable's slot, a
// slot holding a member path reads as its text, and a body patched into
// something else runs as patched.
TEST(SlotWords, CompiledFetchAndStoreOfAVariableKeepTheReferencesRules) {
  Machine m;
  Word* x = mint(m, SlotWordKind::Var, "x", Value::integer(5));
  const int64_t literal = litValue(m, Value::integer(8));
  const int64_t path = litValue(m, Value::object(makeRef<CompiledPath>(Value::string("a.b"))));
  Cells lit9 = {OpDoLitI, 9};
  struct Case {
    const char* what;
    uint32_t restrict;
    std::vector<Cells> cells;
    const char* want;
    const char* stack;
  } cases[] = {
      {"fetch", 0, {fetchOf(x, x->dtIdx)}, "", "5 "},
      {"store, fetch", 0, {lit9, storeOf(x, x->dtIdx), fetchOf(x, x->dtIdx)}, "", "9 "},
      {"restricted store", 0x1, {lit9, storeOf(x, x->dtIdx), fetchOf(x, x->dtIdx)}, "", "9 "},
      {"restricted store into a literal", 0x1, {lit9, storeOf(x, literal)}, "operation not allowed", ""},
      {"store into a literal", 0, {lit9, storeOf(x, literal), fetchOf(x, literal)}, "", "9 "},
      {"a member path's cell", 0, {fetchOf(x, path)}, "", "a.b "},
      {"store with nothing to store", 0, {storeOf(x, x->dtIdx)}, "Stack underflow: dataStack", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.dc->dt()->Write(x->dtIdx, Value::integer(5));
    m.dc->dt()->Write(literal, Value::integer(8));
    m.rp->DataStack.Clear();
    m.task->restrict = c.restrict;
    std::string got;
    switch (c.cells.size()) {
      case 1: got = runAll(m, {c.cells[0]}); break;
      case 2: got = runAll(m, {c.cells[0], c.cells[1]}); break;
      default: got = runAll(m, {c.cells[0], c.cells[1], c.cells[2]}); break;
    }
    m.task->restrict = 0;
    EXPECT_EQ(got, c.want);
    if (!*c.want) {
      EXPECT_EQ(m.stack(), c.stack);
    }
    if (std::string(c.want) == "operation not allowed") {
      EXPECT_EQ(formatNaturalString(m.dc->dt()->Read(literal)), "8");
    }
  }
  // x's body patched into a constant's: the fetch gets the Int, not a
  // reference, where `@` fails.
  m.rp->DataStack.Clear();
  m.dc->ct()->Write(x->colonCode, OpDTConst);
  EXPECT_EQ(runAll(m, {fetchOf(x, x->dtIdx)}), "type mismatch: expected ValueRef, got Int");
  EXPECT_EQ(m.rp->LastOp, OpFetch);
}

// A variable read by one task while another stores into it: every read
// is one of the values stored, whole (never half of a number and half of a
// string, nor a string freed under the reader), through references and
// through compiled reads and stores alike.
TEST(SlotWords, AVariableReadWhileAnotherThreadStoresIsNeverTorn) {
  Machine m;
  Word* x = mint(m, SlotWordKind::Var, "x", Value::integer(-1));
  const std::string longText(40, 'w');
  const Value values[] = {Value::integer(-1), Value::string(longText), Value::floating(0.5), Value::string("short")};
  const std::string texts[] = {"-1", longText, "0.5", "short"};
  ASSERT_EQ(runWord(m, x), "");
  Value ref = m.rp->DataStack.Pop();
  ValueRef* r = refOf(ref);
  constexpr int kRounds = 200000;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) r->Store(values[i % 4], nullptr);
  });
  int bad = 0;
  for (int i = 0; i < kRounds && bad == 0; ++i) {
    std::string got = formatNaturalString(r->Fetch());
    bad += std::find(std::begin(texts), std::end(texts), got) == std::end(texts);
  }
  // Compiled reads beside the stores: each run reads the slot 64 times.
  const int64_t many = m.dc->ct()->Len();
  for (int k = 0; k < 64; ++k)
    for (int64_t c : fetchOf(x, x->dtIdx)) m.dc->ct()->Append(c);
  m.dc->ct()->Append(OpStop);
  for (int i = 0; i < kRounds / 64 && bad == 0; ++i) {
    m.rp->DataStack.Clear();
    ASSERT_EQ(runFrom(m, many), "");
    for (const Value& v : m.rp->DataStack.SnapshotItems())
      bad += std::find(std::begin(texts), std::end(texts), formatNaturalString(v)) == std::end(texts);
  }
  stop = true;
  writer.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace wexel::testing
