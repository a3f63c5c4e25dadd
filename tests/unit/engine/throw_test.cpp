#include "internal/core/engine/throw.h"

#include "internal/core/value/key_value.h"
#include "internal/core/value/type.h"
#include "tests/unit/support/throw_support.h"

namespace wexel::testing {
namespace {

// Cell programs written out by hand: 187 o pushes a catch mark whose catch
// code starts at operand index + o + 1; 188 drops it on the normal path;
// 87 b branches over the catch code. Offsets follow from each layout.

TEST(Throw, CatchRestoresStacksAndPushesTheMessage) {
  Machine m;
  int64_t x = lit(m, "x");
  Word* t = defineRaw(m, "t",
                      {OpPushCatchMark, 9,       // 0, 1: catch code at 11
                       OpDoLitI, 1, OpDoLitI, 2,  // 2..5
                       OpDoLit, x, OpThrow,      // 6..8
                       OpBranch, 2,              // 9, 10: over the catch code
                       OpDoLitI, 99,             // 11, 12: catch code
                       OpDropCatchMark, OpUnnest});
  m.rp->DataStack.Push(Value::integer(7));
  ASSERT_EQ(runWord(m, t), "");
  EXPECT_EQ(m.stack(), "7 x 99 ");
  EXPECT_EQ(m.rp->Return->Len(), 0);
}

TEST(Throw, ThrowInACalleeUnwindsItsFrameAndLandsInTheCaller) {
  Machine m;
  int64_t x = lit(m, "x");
  Word* inner = defineRaw(m, "inner", {OpDoLit, x, OpThrow, OpUnnest});
  Word* outer = defineRaw(m, "outer",
                          {OpPushCatchMark, 7,             // catch code at 9
                           OpNest, 0, inner->colonCode,    // 2..4
                           OpDoLitI, 5,                    // 5, 6: skipped
                           OpBranch, 2,                    // 7, 8
                           OpDoLitI, 99,                   // 9, 10: catch code
                           OpDropCatchMark, OpUnnest});
  ASSERT_EQ(runWord(m, outer), "");
  EXPECT_EQ(m.stack(), "x 99 ");
  EXPECT_EQ(m.rp->Return->Len(), 0);
}

TEST(Throw, NormalPathDropsTheMark) {
  Machine m;
  ASSERT_EQ(m.runCells({OpPushCatchMark, 0, OpStop}), "");
  ASSERT_EQ(m.rp->Return->Len(), 1);  // the interpret floor frame holds it
  EXPECT_EQ(m.rp->Return->Peek().catchLen(), 1);
  ASSERT_EQ(m.runCells({OpDropCatchMark, OpDropCatchMark, OpStop}), "");
  EXPECT_EQ(m.rp->Return->Peek().catchLen(), 0);
  m.rp->Return->Clear();
  EXPECT_EQ(m.runCells({OpDropCatchMark, OpStop}), "");  // empty return stack: nothing to drop
}

TEST(Throw, CatchCutsIteratorsAndRestoresTheOtherStacks) {
  Machine m;
  int64_t x = lit(m, "x");
  int64_t it = litValue(m, Value::object(NullIter::shared()));
  m.rp->XStack.Push(Value::integer(1));
  ASSERT_EQ(m.runCells({OpPushCatchMark, 9,            // catch code at 11
                        OpDoLit, it, OpPushIterator,   // 2..4
                        OpDoLitI, 2, OpDStoXS,         // 5..7
                        OpDoLit, x, OpThrow,           // 8..10
                        OpStop}),
            "");
  EXPECT_EQ(m.stack(), "x ");
  ASSERT_EQ(m.rp->XStack.Len(), 1);
  EXPECT_EQ(formatNaturalString(m.rp->XStack.Peek()), "1");
  EXPECT_EQ(m.rp->Return->Peek().itersLen(), 0);
  EXPECT_EQ(m.rp->Return->Peek().catchLen(), 0);
}

TEST(Throw, UncaughtAndMalformedThrows) {
  struct Case {
    Value top;  // null: empty data stack
    bool empty;
    const char* want;
  } cases[] = {
      {Value::string("nobody catches"), false, "nobody catches"},
      {Value::null(), true, "throw: empty data stack"},
      {Value::integer(5), false, "throw: TOS is Int, want String"},
      {Value::null(), false, "throw: TOS is <nil>, want String"},
  };
  for (const Case& c : cases) {
    Machine m;
    if (!c.empty) m.rp->DataStack.Push(c.top);
    EXPECT_EQ(m.runCells({OpThrow, OpStop}), c.want);
    EXPECT_FALSE(m.task->pendingThrow);
  }
}

// A nested run started from a frame that holds a catch mark: the throw
// inside the run must not land in the caller's catch code.
TEST(Throw, NestedRunNeverLandsInTheCallersFrame) {
  Machine m;
  int64_t x = lit(m, "x");
  Word* thrower = defineRaw(m, "thrower", {OpDoLit, x, OpThrow, OpUnnest});
  m.rp->Return->PushNew(0);
  pushCatchMark(*m.rp, 0);
  EXPECT_EQ(runWord(m, thrower), "x");
  ASSERT_EQ(m.rp->Return->Len(), 1);
  EXPECT_EQ(m.rp->Return->Peek().catchLen(), 1);
  EXPECT_FALSE(m.task->pendingThrow);
}

TEST(Throw, RestoreChecksEveryStackBeforeChangingAny) {
  Machine m;
  m.rp->DataStack.Push(Value::integer(1));
  auto snaps = snapshotValueStacks(*m.rp);
  snaps[0].push_back(Value::integer(2));
  snaps[5].assign(size_t(m.rp->OStack.maxSize()) + 1, Value::null());
  EXPECT_EQ(faultOf([&] { restoreValueStacks(*m.rp, snaps); }), "Stack restore overflow: oStack");
  EXPECT_EQ(m.stack(), "1 ");
}

// ---- native throws

MethodMetadata* gProbe = nullptr;
void opCallProbe(Activation& a) { MethodMetadata::invokeCall(gProbe, &a.frame, TypeObjPair{}); }

// A native method reached through a spare opcode, as member dispatch will.
struct ProbeOp {
  explicit ProbeOp(Machine& m, const char* method) {
    (void)m.runCells({OpStop});  // the core handlers are installed at the first run
    Type* t = GetTypeRegistrar()->Get("ThrowProbe");
    gProbe = t ? t->GetClassMethodMetadata(method) : nullptr;
    setOpHandler(OpLoadProject, opCallProbe);
  }
  ~ProbeOp() { setOpHandler(OpLoadProject, nullptr); }
};

TEST(Throw, NativeThrowsAreCaughtOrFaultTheRun) {
  {
    Machine m;
    ProbeOp probe(m, "boomJoin");
    ASSERT_NE(gProbe, nullptr);
    ASSERT_EQ(m.runCells({OpPushCatchMark, 4,  // catch code at 6
                          OpLoadProject, OpDoLitI, 5, OpStop,
                          OpStop}),
              "");
    ASSERT_EQ(m.rp->DataStack.Len(), 1);
    EXPECT_EQ(m.rp->DataStack.Peek().asString(), "outer failure\n  caused by: inner detail");
    EXPECT_FALSE(m.task->pendingThrow);
  }
  {
    Machine m;
    ProbeOp probe(m, "boom");
    ASSERT_NE(gProbe, nullptr);
    EXPECT_EQ(m.runCells({OpLoadProject, OpDoLitI, 5, OpStop}), "native boom");
    EXPECT_FALSE(m.task->pendingThrow);
  }
}

TEST(Throw, HostThrowArmsJoinsAndRefuses) {
  Machine m;
  Stack<Value>& ds = m.rp->DataStack;
  EXPECT_EQ(faultOf([] { Throw("m", nullptr); }), "Throw: nil RunFrame");
  RunFrame bare{nullptr, m.rp.get(), -1, nullptr, 0};
  EXPECT_EQ(faultOf([&] { Throw("m", &bare); }), "Throw: no ForceOp or Task to arm OpThrow");
  EXPECT_EQ(ds.Len(), 0);

  // Without a running activation the task carries the throw to the next one.
  RunFrame f{m.task.get(), m.rp.get(), -1, nullptr, 0};
  Throw("a", &f);
  EXPECT_TRUE(m.task->pendingThrow);
  EXPECT_EQ(m.task->pendingForceOp, ForceOpCell::kThrow);
  Throw("b", &f);
  ASSERT_EQ(ds.Len(), 1);
  EXPECT_EQ(ds.Peek().asString(), "b\n  caused by: a");
  ds.Push(Value::integer(5));
  EXPECT_EQ(faultOf([&] { Throw("c", &f); }), "Throw: pending throw but DS TOS is Int, want String");
  ds.Clear();
  ds.Push(Value::string("armed"));
  EXPECT_EQ(m.runCells({OpDoLitI, 1, OpStop}), "armed");
  EXPECT_FALSE(m.task->pendingThrow);
  EXPECT_EQ(m.task->pendingForceOp, 0);
}

TEST(Throw, ThrowProbeHasNoInstances) {
  globalEnv();
  Type* t = GetTypeRegistrar()->Get("ThrowProbe");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(faultOf([&] { (void)t->Zero(); }), "ThrowProbe: no instances");
}

}  // namespace
}  // namespace wexel::testing
