/*
 * Exercises the call frames kept on the return stack and the block tokens that control words keep
 * on a value stack. A frame stores the IP to return to and, once something is pushed, side stacks
 * for iterators, switch targets, marks and subword returns. Nesting pushes a frame and unnesting
 * restores the caller from it. Failures are checked by message: faultOf runs a lambda and gives
 * the fault's text, or "<no fault>". Statements within a test build on each other, so moving one
 * changes the depths that later lines expect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/word.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/run_provider.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

// Counts 1, 2, 3 and ends.
class CountIter final : public Iterator {
 public:
  static constexpr const char* kHostName = "CountIter";
  CountIter() : Iterator(classIdOf<CountIter>(), kCapIterator) {}
  // Reads without advancing, so it gives 0 until GetNext has been called once.
  Value Current() override { return Value::integer(n_); }
  // Increments before testing: three calls return true with n_ at 1, 2 and 3, and the fourth
  // returns false.
  bool GetNext() override { return ++n_ <= 3; }

 private:
  int64_t n_ = 0;
};

TEST(ReturnStack, LimitAndFloor) {
  auto rp = NewRunProviderWithLimits(1024, 1024, 256);
  ReturnStackType& rs = *rp->Return;
  // Peek needs a frame to exist, whereas the call on the next line creates the floor frame when
  // the stack is empty.
  EXPECT_EQ(faultOf([&] { rs.Peek(); }), "Stack underflow: returnStack");
  EXPECT_EQ(ensureInnermostColonFrameMark(rs).lastIP, kInterpretFloorIP);  // the floor counts as a frame
  while (rs.Len() < 1024) rs.PushNew(100);
  // The limit of 1024 includes the floor, so 1023 pushed frames fit above it.
  EXPECT_EQ(faultOf([&] { rs.PushNew(100); }), "Stack overflow: returnStack");
  // At counts from the top: 0 is the newest frame and 1023 the floor at the bottom.
  EXPECT_EQ(rs.At(1023).lastIP, kInterpretFloorIP);
  EXPECT_EQ(faultOf([&] { rs.At(1024); }), "Stack underflow: returnStack");
  rs.Clear();
  EXPECT_EQ(rs.Len(), 0);
}

TEST(ColonFrame, ReusedSlotStartsClean) {
  ReturnStackType rs("returnStack", 4, 4);
  ColonFrameMark& f = rs.PushNew(5);
  f.pushIterator(makeRef<CountIter>());
  EXPECT_TRUE(f.peekIterator());
  // A fresh CountIter reads 0, so the 1 shows that GetNext has run once since the push.
  EXPECT_EQ(f.iteratorAt(0).asInt(), 1);
  EXPECT_EQ(faultOf([&] { f.iteratorAt(1); }), "Stack underflow: colonIters");
  f.pushSwitchTarget(Value::integer(1));
  f.pushSwitchTarget(Value::integer(2));
  f.pushSwitchTarget(Value::integer(3));
  // A frame has room for three switch targets.
  EXPECT_EQ(faultOf([&] { f.pushSwitchTarget(Value::integer(4)); }), "Stack overflow: colonSwitchTargets");
  // Index 0 is the newest target, so 2 is the first one pushed. Had the refused fourth been
  // stored, this would read 2.
  EXPECT_EQ(f.switchTargetAt(2).asInt(), 1);
  rs.Toss();

  // The slot keeps its storage, but the next call sees no stacks at all.
  ColonFrameMark& g = rs.PushNew(6);
  // Both names now refer to one object: a reference held across Toss sees the next call's frame.
  EXPECT_EQ(&g, &f);
  EXPECT_EQ(g.lastIP, 6);
  // A stack that was never pushed to in this call reports nil, not underflow, which is kept for a
  // stack that exists but is too short.
  EXPECT_EQ(faultOf([&] { g.popIterator(); }), "ColonFrameMark.PopIterator: iters is nil");
  EXPECT_EQ(faultOf([&] { g.peekIterator(); }), "ColonFrameMark.PeekIterator: iters is nil");
  EXPECT_EQ(faultOf([&] { g.iteratorAt(0); }), "ColonFrameMark.IteratorAt: iters is nil");
  EXPECT_EQ(faultOf([&] { g.popSwitchTarget(); }), "ColonFrameMark.PopSwitchTarget: switchTargets is nil");
  EXPECT_EQ(faultOf([&] { g.switchTargetAt(0); }), "ColonFrameMark.SwitchTargetAt: switchTargets is nil");
  EXPECT_EQ(faultOf([&] { g.popCatchMark(); }), "ColonFrameMark.PopCatchMark: catchMarks is nil");
  EXPECT_EQ(faultOf([&] { g.takeContextMark(); }), "ColonFrameMark.TakeContextMark: ctxMarks is nil");
  // The get forms report absence through their result, so callers can ask without risking a fault.
  EXPECT_FALSE(g.getSwitchTarget().has_value());
  EXPECT_EQ(g.getCatchMark(), nullptr);
  EXPECT_FALSE(faultOf([&] { g.popSubRet(); }).empty());
  g.dropCatchMark();  // absent: nothing happens
}

// Truncation cuts a frame back to the depths recorded when a try was entered, so it can only
// shorten stacks, never extend them.
TEST(ColonFrame, TruncateToTryEntryDepth) {
  ColonFrameMark f;
  f.pushIterator(makeRef<CountIter>());
  f.pushIterator(makeRef<CountIter>());
  f.pushSwitchTarget(Value::integer(1));
  f.pushSubRet(40);

  struct Case {
    int64_t iters, sw, ctx;
    const char* want;
  };
  // The frame has two iterators and one switch target. The last two rows ask for a valid cut to
  // one iterator along with an impossible depth, so all depths must be checked before anything is
  // cut.
  for (const Case& c : std::vector<Case>{
           {-1, 0, 0, "ColonFrameMark.Truncate: negative depth for iters"},
           {3, 0, 0, "ColonFrameMark.Truncate: iters shallower than try-entry depth"},
           {1, 2, 0, "ColonFrameMark.Truncate: switchTargets shallower than try-entry depth"},
           {1, 0, 1, "ColonFrameMark.Truncate: nil ctxMarks below try-entry depth"},
       }) {
    EXPECT_EQ(faultOf([&] { f.truncateStackTo(c.iters, c.sw, c.ctx); }), c.want);
  }
  EXPECT_EQ(f.itersLen(), 2);  // refused truncations changed nothing
  EXPECT_EQ(f.subRetsLen(), 1);
  f.truncateStackTo(1, 0, 0);
  EXPECT_EQ(f.itersLen(), 1);
  EXPECT_EQ(f.switchLen(), 0);
  // Subword returns have no depth argument; the truncation drops them all.
  EXPECT_EQ(f.subRetsLen(), 0);
}

TEST(ContextMarks, FloorFrameAndSearchOutwards) {
  auto rp = NewRunProviderWithLimits(1024, 1024, 256);
  DictionaryContext* dc = NewDictionaryContext("marks", 8, 4, 8, 4, 8, 4, nullptr);
  dc->ct()->Append(1);
  rp->DataStack.Push(Value::integer(1));
  pushContextMark(*rp, dc);  // empty return stack: a floor frame holds it
  EXPECT_EQ(rp->Return->Len(), 1);
  EXPECT_EQ(rp->Return->Peek().lastIP, kInterpretFloorIP);
  rp->Return->PushNew(50);  // an inner call without marks
  // The search passes the markless frame at 50 and finds the mark in the floor frame below.
  Ref<ContextMark> m = takeContextMarkFromRS(*rp->Return);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->stacks[0], 1);
  EXPECT_EQ(m->ct, 1);
  // Taking removes the mark. A search that finds none gives an empty Ref, unlike takeContextMark
  // on a single frame, which faults.
  EXPECT_FALSE(takeContextMarkFromRS(*rp->Return));
}

TEST(Nesting, ModuleSwitchAndReturn) {
  DictionaryContext* caller = NewDictionaryContext("caller", 8, 4, 8, 4, 8, 4, nullptr);
  DictionaryContext* callee = NewDictionaryContext("nest-callee", 8, 4, 8, 4, 8, 4, nullptr);
  // Must precede the nesting below, which finds the callee's context through its module id.
  Modules::Get().AddModule(NewModule("nest-callee", callee, "callee"));
  ReturnStackType rs("returnStack", 8, 8);
  DictionaryContext* exec = caller;
  int64_t ip = 12;

  // exec and ip are updated in place: the frame keeps 12 as the return point and ip becomes the
  // target 3.
  nestIntoColon(rs, exec, ip, 0, 3);  // same module: context unchanged
  EXPECT_EQ(exec, caller);
  EXPECT_EQ(ip, 3);
  nestIntoColon(rs, exec, ip, callee->moduleId(), 7);
  EXPECT_EQ(exec, callee);
  EXPECT_EQ(ip, 7);
  // Frames come off in reverse, giving back 3 with the caller's context and then 12.
  unnestFromColon(rs, exec, ip);
  EXPECT_EQ(exec, caller);
  EXPECT_EQ(ip, 3);
  unnestFromColon(rs, exec, ip);
  EXPECT_EQ(exec, caller);
  EXPECT_EQ(ip, 12);

  EXPECT_EQ(faultOf([&] { nestIntoColon(rs, exec, ip, 999999, 0); }), "DCForModule: unknown module slot 999999");
  EXPECT_EQ(rs.Len(), 0);  // refused before a frame was pushed
  DictionaryContext* none = nullptr;
  // A null context faults even for module 0, where no switch would be needed.
  EXPECT_EQ(faultOf([&] { nestIntoColon(rs, none, ip, 0, 0); }), "nestIntoColon: nil execDC");
}

TEST(ControlBlocks, Checks) {
  Stack<Value> ts("tStack", 256, 0);
  auto push = [&](int64_t kind) { pushBlock(ts, kind, nullptr); };

  push(BlockKind::Colon);
  EXPECT_EQ(faultOf([&] { continueMark(ts); }), "'continue' requires 'foreach' or 'forever'");
  push(BlockKind::Foreach);
  EXPECT_EQ(faultOf([&] { continueMark(ts); }), "continueMark: loop block has no continue mark");
  // Marks the block on top, so it has to run before Begin is pushed over the Foreach.
  setBlockMark(ts, 17);
  push(BlockKind::Begin);
  EXPECT_EQ(continueMark(ts), 17);  // a begin loop inside foreach targets the foreach

  push(BlockKind::Switch);
  EXPECT_EQ(faultOf([&] { panicIfSwitchNotInArm(ts); }),
            "'switch' cannot nest directly inside 'switch' (only inside case/default)");
  // The check looks at the top block alone: the Switch underneath no longer matters once a Case
  // covers it.
  push(BlockKind::Case);
  EXPECT_EQ(faultOf([&] { panicIfSwitchNotInArm(ts); }), "<no fault>");

  // Counts matching blocks at any depth. The single Foreach lies three below the top, enough for a
  // count of one but not two.
  EXPECT_EQ(faultOf([&] { panicRequireNKind(ts, 2, "need two", BlockKind::Foreach); }), "need two");
  EXPECT_EQ(faultOf([&] { panicRequireNKind(ts, 1, "need one", BlockKind::Foreach); }), "<no fault>");
  auto isForeach = [](int64_t k) { return k == BlockKind::Foreach; };
  EXPECT_EQ(faultOf([&] { panicRequireOneOfKind(ts, isForeach, "none"); }), "<no fault>");
  EXPECT_EQ(faultOf([&] { panicRequireOneOfKind(ts, [](int64_t k) { return k == 99; }, "none"); }), "none");

  // Drops only when the top has the given kind; here it is the Case, so the stack keeps its five
  // blocks.
  EXPECT_EQ(faultOf([&] { panicDropBlock(ts, "wrong", BlockKind::Switch); }), "wrong");
  acceptDropBlock(ts, BlockKind::Switch);  // top is a case: nothing happens
  EXPECT_EQ(ts.Len(), 5);
  panicDropBlock(ts, "wrong", BlockKind::Case);
  EXPECT_EQ(ts.Len(), 4);

  push(BlockKind::Subword);  // inside a subword every count check passes
  EXPECT_EQ(faultOf([&] { panicRequireNKind(ts, 5, "need five", BlockKind::Foreach); }), "<no fault>");

  Word* building = NewWord("w", WordFlags::Colon);
  // Gives the word an open subword, in which pushBlock refuses a Try.
  building->openSubStart = 10;
  EXPECT_EQ(faultOf([&] { pushBlock(ts, BlockKind::Try, building); }), "try is not allowed inside a subword");

  // A plain Int on top is not a block token, and that is reported before the caller's message "m"
  // can apply.
  ts.Push(Value::integer(3));
  EXPECT_EQ(faultOf([&] { panicRequireBlock(ts, "m", 1); }), "type mismatch: expected *BlockToken, got Int");
}

}  // namespace
}  // namespace wexel
