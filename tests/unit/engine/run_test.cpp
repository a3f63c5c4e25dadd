#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/run_machine.h"

namespace wexel {
namespace {

using Machine = testing::RunMachine;

TEST(InnerInterpreter, SelectionAppliesToTheNextStackWord) {
  Machine m;
  // [137 2] selects X, DoLit0 leaves the selection, Dup duplicates X's top.
  m.rp->XStack.Push(Value::integer(7));
  m.code({OpDoCSSelect, 2, OpDoLit0, OpDup, OpStop});
  EXPECT_EQ(m.run(), "");
  EXPECT_EQ(m.rp->XStack.Len(), 2);
  EXPECT_EQ(m.stack(), "0 ");
}

TEST(InnerInterpreter, ExecWordLetsGoOfTheWordItRuns) {
  // The word's value leaves the data stack for the jump into its body; the
  // interpreter must not keep a reference to it afterwards.
  Machine m;
  Ref<Word> w = makeRef<Word>("callee", 0u);
  w->moduleId = m.mid;
  w->colonCode = 4;
  int64_t at = m.lit(Value::object(w));
  m.code({OpDoLit, at, OpExecWord, OpStop, OpUnnest});
  const int64_t before = w->refCount();
  EXPECT_EQ(m.run(), "");
  EXPECT_EQ(m.rp->DataStack.Len(), 0);
  EXPECT_EQ(w->refCount(), before);
}

TEST(InnerInterpreter, FaultMessages) {
  struct Case {
    std::initializer_list<int64_t> cells;
    const char* want;
  } cases[] = {
      {{OpDup, OpStop}, "CS is nil"},
      {{OpDoLitF, 0x3ff0000000000000, OpDoCSSelect, 0, OpPick, OpStop}, "OpPick: invalid index type: Float"},
      {{OpDoLit0, OpExec, OpStop}, "exec: VirtXT was 0"},
      {{OpDoLit0, OpDoLitNull, OpExec, OpStop}, "exec: TOS is <nil>, want VirtualAddr or Int XT"},
      {{OpRetSub, OpStop}, "Stack underflow: returnStack"},
      {{OpDoLitI, 6, OpCSSelectFromDS, OpStop}, "armCs: selector 6 out of range [0,6)"},
      {{OpDoLitNull, OpBranchQ, 1, OpStop}, "value is not Truthy: <nil>"},
      {{OpDoLitI}, "index 1 out of range for length 1"},
  };
  for (const Case& c : cases) {
    Machine m;
    m.code(c.cells);
    EXPECT_EQ(m.run(), c.want);
  }
}

TEST(InnerInterpreter, RetSubWithoutBrSubIsABoundsFault) {
  Machine m;
  // A frame exists (nested call), but it has no subroutine return.
  m.code({OpNest, 0, 4, OpStop, OpRetSub, OpUnnest});
  std::string msg = m.run();
  EXPECT_NE(msg.find("out of range"), std::string::npos) << msg;
  EXPECT_EQ(m.rp->LastOp, OpRetSub);
}

TEST(InnerInterpreter, BranchQTruthTable) {
  struct Case {
    std::initializer_list<int64_t> push;
    bool jumps;
  } cases[] = {
      {{OpDoLitB, 0}, true},          {{OpDoLit0}, true},           {{OpDoLitU, 0}, true},
      {{OpDoLitF, 0}, true},          {{OpDoLitB, 1}, false},       {{OpDoLitI, -1}, false},
      {{OpDoLitF, 0x7ff8000000000001}, false},  // NaN is truthy
  };
  for (const Case& c : cases) {
    Machine m;
    m.code(c.push);
    // branch? +2 over "DoLitI 1"; then DoLitI 2.
    m.code({OpBranchQ, 2, OpDoLitI, 1, OpDoLitI, 2, OpStop});
    EXPECT_EQ(m.run(), "");
    EXPECT_EQ(m.stack(), c.jumps ? "2 " : "1 2 ");
  }
}

TEST(InnerInterpreter, StopSavesThePositionAndNestedCallsReturn) {
  Machine m;
  // 0: nest to 6; 3: DoLitI 3; 5: stop | 6: DoLitI 1, unnest
  m.code({OpNest, 0, 6, OpDoLitI, 3, OpStop, OpDoLitI, 1, OpUnnest});
  EXPECT_EQ(m.run(), "");
  EXPECT_EQ(m.stack(), "1 3 ");
  EXPECT_EQ(m.task->ip, EncodeIP(m.mid, 6));
  EXPECT_EQ(m.rp->Return->Len(), 0);
}

TEST(InnerInterpreter, TaskWithoutDoneQueueGetsTheFailureRaised) {
  Machine m;
  m.code({OpDoLit0, OpDoLit0, OpDiv, OpStop});
  m.task->ip = EncodeIP(m.mid, 0);
  try {
    wexel::Run(m.task.get(), m.rp.get());
    FAIL();
  } catch (const Fault& f) {
    EXPECT_EQ(f.message(), "divide by zero");
    ASSERT_TRUE(f.toError().runFault());
    EXPECT_EQ(f.toError().runFault()->LastOp, OpDiv);
  }
  EXPECT_EQ(m.rp->LastIP, 3);
}

TEST(InnerInterpreter, BreakFromAnotherThreadStopsALoop) {
  Machine m;
  // 0: DoLit0, DDrop; 2: branch -4 (back to 0).
  m.code({OpDoLit0, OpDDrop, OpBranch, -4});
  auto r = m.runBreakingUntilDone();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, nullptr);  // a normal stop, not a fault
  EXPECT_EQ(m.task->forceOpCell(), nullptr);  // Stop removed the cell
  int64_t saved = m.task->ip;
  int64_t cell = saved - EncodeIP(m.mid, 0);
  EXPECT_GE(cell, 0);
  EXPECT_LT(cell, 4);
  m.task->Break();  // no activation: harmless
  EXPECT_EQ(m.task->ip, saved);
}

}  // namespace
}  // namespace wexel
