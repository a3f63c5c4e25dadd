#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <initializer_list>
#include <string>
#include <vector>

#include "internal/core/engine/code_data_table.h"
#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/value/invariant.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/run_machine.h"

namespace wexel {
namespace {

using Machine = testing::RunMachine;

TEST(NativeStack, MainThreadBoundIsGlibcs) {
  // The nesting check's bound for the main thread, told without reading
  // /proc/self/maps, is the one glibc reads there (the test runs on the
  // main thread, under the usual finite stack limit).
  ASSERT_EQ(getpid(), gettid());
  pthread_attr_t attr;
  ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
  void* addr = nullptr;
  size_t size = 0;
  ASSERT_EQ(pthread_attr_getstack(&attr, &addr, &size), 0);
  pthread_attr_destroy(&attr);
  const uintptr_t fast = mainStackLowBound();
  ASSERT_NE(fast, 0u);
  EXPECT_EQ(fast, reinterpret_cast<uintptr_t>(addr));
}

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
      // The floor frame a mark makes resumes at the core's Stop cell, which
      // a shorter table does not have: a return to it is a bounds fault.
      {{OpMarkContext, OpUnnest}, "index 6 out of range for length 2"},
  };
  for (const Case& c : cases) {
    Machine m;
    m.code(c.cells);
    EXPECT_EQ(m.run(), c.want);
  }
}

// The groups of cells the loop runs as one dispatch (a literal and the
// operation after it, a comparison and `branch?`, `(cs) 0` and a stack
// word) leave what their cells leave one by one.
TEST(InnerInterpreter, FusedGroupsGiveWhatTheirCellsGive) {
  struct Case {
    std::initializer_list<int64_t> cells;
    const char* want;
  } cases[] = {
      {{OpDoLitI, 2, OpDoLitI, 5, OpAdd, OpDoLitI, 5, OpSub, OpDoLitI, -3, OpMul}, "-6 "},
      {{OpDoLitI, INT64_MIN, OpDoLitI, -1, OpDiv, OpDoLitI, INT64_MIN, OpDoLitI, -1, OpRem}, "-9223372036854775808 0 "},
      {{OpDoLitI, INT64_MAX, OpDoLitI, 1, OpAdd, OpDoLitI, -7, OpDoLitI, 2, OpRem}, "-9223372036854775808 -1 "},
      {{OpDoLitI, 3, OpDoLitI, 3, OpLessThanOrEqual, OpDoLitI, 3, OpDoLitI, 3, OpNotEqual}, "true false "},
      // A non-Int top takes the operation's own case.
      {{OpDoLitF, 0x4000000000000000, OpDoLitI, 3, OpLessThan}, "true "},
      // A comparison that branch? takes: on to the next cell, or over it.
      {{OpDoLitI, 2, OpDoLitI, 3, OpLessThan, OpBranchQ, 2, OpDoLitI, 1, OpDoLitI, 9}, "1 9 "},
      {{OpDoLitI, 4, OpDoLitI, 3, OpLessThan, OpBranchQ, 2, OpDoLitI, 1, OpDoLitI, 9}, "9 "},
      {{OpDoLitI, 2, OpDoCSSelect, 0, OpDup, OpGreaterThanOrEqual, OpBranchQ, 2, OpDoLitI, 1, OpDoLitI, 9}, "1 9 "},
      {{OpDoLitI, 2, OpDoCSSelect, 0, OpDup, OpGreaterThan, OpBranchQ, 2, OpDoLitI, 1, OpDoLitI, 9}, "9 "},
      {{OpDoLitB, 1, OpDoLitB, 1, OpEqual, OpBranchQ, 2, OpDoLitI, 1, OpDoLitI, 9}, "1 9 "},
      // dup and a literal comparison for branch? (`dup 3 < while`): the top stays.
      {{OpDoLitI, 2, OpDoCSSelect, 0, OpDup, OpDoLitI, 3, OpLessThan, OpBranchQ, 2, OpDoLitI, 1}, "2 1 "},
      {{OpDoLitI, 4, OpDoCSSelect, 0, OpDup, OpDoLitI, 3, OpLessThan, OpBranchQ, 2, OpDoLitI, 1}, "4 "},
      {{OpDoLitF, 0, OpDoCSSelect, 0, OpDup, OpDoLitI, 3, OpLessThan, OpBranchQ, 2, OpDoLitI, 1}, "0.0 1 "},
      // (cs) 0 and a stack word, deep enough to work in place.
      {{OpDoLitI, 1, OpDoLitI, 2, OpDoLitI, 3, OpDoCSSelect, 0, OpRot}, "2 3 1 "},
      {{OpDoLitI, 1, OpDoLitI, 2, OpDoCSSelect, 0, OpOver}, "1 2 1 "},
      {{OpDoLitI, 1, OpDoLitI, 2, OpDoLitI, 3, OpDoCSSelect, 0, OpNip}, "1 3 "},
      {{OpDoLitI, 1, OpDoLitI, 2, OpDoCSSelect, 0, OpTuck}, "2 1 2 "},
      {{OpDoLitI, 1, OpDoLitI, 2, OpDoCSSelect, 0, OpSwap, OpDoCSSelect, 0, OpDup2}, "2 1 2 1 "},
  };
  for (const Case& c : cases) {
    Machine m;
    m.code(c.cells);
    m.code({OpStop});
    EXPECT_EQ(m.run(), "");
    EXPECT_EQ(m.stack(), c.want);
    EXPECT_EQ(m.rp->XStack.Len(), 0);
  }
}

// Where a group's fast path does not apply, the fault, its opcode and its
// position are those of the cell that fails.
TEST(InnerInterpreter, FusedGroupsFailWhereTheirCellsFail) {
  struct Case {
    std::initializer_list<int64_t> cells;
    int64_t fill;  // Ints pushed before the run
    const char* want;
    int64_t lastOp, lastIP;
  } cases[] = {
      {{OpDoLitI, 5, OpAdd}, 0, "Stack underflow: dataStack", OpAdd, 3},
      {{OpDoLitI, 7, OpDoLitI, 0, OpDiv}, 0, "divide by zero", OpDiv, 5},
      {{OpDoLitI, 3, OpLessThan, OpBranchQ, 1}, 0, "Stack underflow: dataStack", OpLessThan, 3},
      {{OpDoLitNull, OpDoLitI, 3, OpLessThan, OpBranchQ, 1}, 0, nullptr, OpLessThan, 4},
      {{OpDoLitNull, OpDoLit0, OpLessThan, OpBranchQ, 1}, 0, nullptr, OpLessThan, 3},
      {{OpDoLitNull, OpDoLitI, 1, OpMul}, 0, nullptr, OpMul, 4},
      {{OpDoCSSelect, 0, OpRot}, 2, "Stack underflow: dataStack", OpRot, 3},
      {{OpDoCSSelect, 0, OpNip}, 1, "Stack underflow: dataStack", OpNip, 3},
      {{OpForeachLoopTop, OpBranchQ, 1, OpI}, 0, nullptr, OpForeachLoopTop, 1},
      // A full stack fails at the literal's push, or the stack word's.
      {{OpDoLitI, 1, OpAdd}, 1024, "Stack overflow: dataStack", OpDoLitI, 2},
      {{OpDoLitI, 1, OpLessThan, OpBranchQ, 1}, 1024, "Stack overflow: dataStack", OpDoLitI, 2},
      {{OpDoCSSelect, 0, OpOver}, 1024, "Stack overflow: dataStack", OpOver, 3},
      {{OpDoCSSelect, 0, OpTuck}, 1024, "Stack overflow: dataStack", OpTuck, 3},
      {{OpDoCSSelect, 0, OpDup, OpDoLitI, 5, OpLessThan, OpBranchQ, 1}, 1023, "Stack overflow: dataStack", OpDoLitI, 5},
      {{OpDoCSSelect, 0, OpDup, OpDoLitI, 5, OpLessThan, OpBranchQ, 1}, 1024, "Stack overflow: dataStack", OpDup, 3},
      {{OpDoCSSelect, 0, OpDup, OpDoLitI, 5, OpLessThan, OpBranchQ, 1}, 0, "Stack underflow: dataStack", OpDup, 3},
  };
  for (const Case& c : cases) {
    Machine m;
    for (int64_t i = 0; i < c.fill; ++i) m.rp->DataStack.Push(Value::integer(i));
    m.code(c.cells);
    m.code({OpStop});
    const std::string msg = m.run();
    if (c.want) EXPECT_EQ(msg, c.want);
    else EXPECT_FALSE(msg.empty());
    EXPECT_EQ(m.rp->LastOp, c.lastOp) << msg;
    EXPECT_EQ(m.rp->LastIP, c.lastIP) << msg;
  }
}

// Every row of the fused groups' table, run as a group and with a `nop`
// after each of its cells' instructions (which no group spans), on stacks
// that take each group's fast path and its fall-backs: the same stack, the
// same fault, opcode and position (counted without the `nop`s). A new row
// is held to its cells here without a test of its own.
TEST(InnerInterpreter, EveryFusedGroupGivesWhatItsCellsGive) {
  constexpr int64_t AnyCell = -1, ZeroCell = -2, NonZeroCell = -3;
  struct Row {
    const char* name;
    std::vector<int64_t> cells;
  };
  const Row rows[] = {
#define CELLS_OF(...) std::vector<int64_t>{__VA_ARGS__}
#define FUSED(Name, lends, cells) {#Name, CELLS_OF cells},
#include "internal/core/engine/fused_groups.def"
#undef FUSED
#undef CELLS_OF
  };
  ASSERT_GT(std::size(rows), 40u);
  // Stacks: empty, shallow, Int tops below, at and above the literals, two
  // equal Ints, a Float top, one place left, full.
  const std::vector<std::vector<Value>> fills = [] {
    std::vector<std::vector<Value>> f = {{},
                                         {Value::integer(7)},
                                         {Value::integer(7), Value::integer(2)},
                                         {Value::integer(4), Value::integer(4)},
                                         {Value::integer(1), Value::integer(2), Value::integer(3), Value::integer(5)},
                                         {Value::integer(1), Value::integer(2), Value::integer(3), Value::floating(2.5)}};
    for (int64_t n : {1023, 1024}) {
      std::vector<Value> deep;
      for (int64_t i = 0; i < n; ++i) deep.push_back(Value::integer(i % 5));
      f.push_back(std::move(deep));
    }
    return f;
  }();
  for (const Row& row : rows) {
    for (int64_t literal : {2, 5, -1, 0}) {
      struct Run {
        std::string msg, stack;
        int64_t lastOp = 0, lastIP = 0;
      };
      std::vector<Run> runs[2] = {std::vector<Run>(fills.size()), std::vector<Run>(fills.size())};
      for (int split = 0; split < 2; ++split) {
        Machine m;
        // Where each cell of the fused layout lands in this one.
        std::vector<int64_t> at;
        std::vector<int64_t> cells;
        const int64_t data = m.lit(Value::integer(9));
        for (size_t k = 0; k < row.cells.size(); ++k) {
          const bool operand = row.cells[k] < 0;
          if (split && k > 0 && !operand) cells.push_back(OpNop);
          at.push_back(int64_t(cells.size()));
          cells.push_back(row.cells[k]);
        }
        // After the group: a literal that a branch skips, the stop, a
        // callee for a call and a variable word's body.
        at.push_back(int64_t(cells.size()));
        const int64_t tail = int64_t(cells.size());
        for (int64_t c : std::initializer_list<int64_t>{OpDoLitI, 111, OpStop, OpDoLitI, 222, OpUnnest, OpDTRef, OpUnnest})
          cells.push_back(c);
        for (size_t k = 1; k < row.cells.size(); ++k) {
          int64_t& c = cells[size_t(at[k])];
          const int64_t before = row.cells[k - 1] < 0 ? int64_t(-1) : row.cells[k - 1];
          if (row.cells[k] == ZeroCell) c = 0;
          else if (row.cells[k] == NonZeroCell) c = literal != 0 ? literal : 4;
          else if (row.cells[k] != AnyCell) continue;
          else if (before == OpBranch || before == OpBranchQ) c = tail + 2 - (at[k] + 1);
          else if (before == OpDoLit) c = data;
          // A slot's index: the data cell, or one outside the table.
          else if (before == OpCtImmDs) c = literal == 2 ? data : literal;
          // The target of `Nest 0`: the callee, or after a slot's index
          // the variable's body.
          else if (row.cells[k - 1] == ZeroCell && row.cells[0] == OpNest) c = tail + 3;
          else if (row.cells[k - 1] == ZeroCell && k >= 2 && row.cells[k - 2] == OpNest) c = tail + 6;
          else c = literal;
        }
        for (int64_t c : cells) m.dc->ct()->Append(c);
        for (size_t f = 0; f < fills.size(); ++f) {
          m.rp->DataStack.Clear();
          m.rp->Return->Clear();
          for (const Value& v : fills[f]) m.rp->DataStack.Push(v);
          Run& r = runs[split][f];
          r.msg = m.run();
          r.stack = m.stack();
          if (!r.msg.empty()) {
            r.lastOp = m.rp->LastOp;
            // Back to the fused layout's cell.
            r.lastIP = -1;
            for (size_t k = 0; k < at.size(); ++k)
              if (m.rp->LastIP >= at[k]) r.lastIP = int64_t(k) + (m.rp->LastIP - at[k]);
          }
        }
      }
      for (size_t f = 0; f < fills.size(); ++f) {
        const Run &fused = runs[0][f], &split = runs[1][f];
        SCOPED_TRACE(std::string(row.name) + ", literal " + std::to_string(literal) + ", stack " + std::to_string(f));
        EXPECT_EQ(fused.msg, split.msg);
        EXPECT_EQ(fused.stack, split.stack);
        EXPECT_EQ(fused.lastOp, split.lastOp);
        EXPECT_EQ(fused.lastIP, split.lastIP);
      }
    }
  }
}

// A cell's entry is chosen at its first run; changing any cell the choice
// looked at (writing, inserting, cutting, or appending the cell that
// completes a group) makes the next run choose again.
TEST(InnerInterpreter, ChangedCellsAreDecodedAgain) {
  Machine m;
  CodeTable* ct = m.dc->ct();
  m.code({OpDoLitI, 7, OpDoLitI, 2, OpDiv, OpStop});
  EXPECT_EQ(m.run(), "");
  EXPECT_EQ(m.stack(), "3 ");
  m.rp->DataStack.Clear();
  ct->Write(3, 0);  // the divisor
  EXPECT_EQ(m.run(), "divide by zero");
  m.rp->DataStack.Clear();
  ct->Write(3, 2);
  ct->Write(4, OpMul);  // the operation
  EXPECT_EQ(m.run(), "");
  EXPECT_EQ(m.stack(), "14 ");
  m.rp->DataStack.Clear();
  ct->InsertAt(4, OpDDrop);  // 7 2 ddrop * : the group is gone
  EXPECT_EQ(m.run(), "Stack underflow: dataStack");
  m.rp->DataStack.Clear();
  ct->Truncate(2);
  m.code({OpDoLitI, 5});  // the group is not complete yet
  m.code({OpStop});
  EXPECT_EQ(m.run(), "");
  EXPECT_EQ(m.stack(), "7 5 ");
  m.rp->DataStack.Clear();
  ct->Write(4, OpSub);  // now it is
  m.code({OpStop});
  EXPECT_EQ(m.run(), "");
  EXPECT_EQ(m.stack(), "2 ");
}

// The test builds check the loop's invariants before each fetch: a decoded
// entry that no longer agrees with its cell (a change that skipped the
// reset), or a data stack whose slot at its depth still holds a value,
// stops the process naming the invariant, where the release build would
// run on with a wrong case or a stale value.
TEST(InnerInterpreterDeathTest, ABrokenLoopInvariantAborts) {
#ifdef WEXEL_INVARIANTS
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    Machine m;
    CodeTable* ct = m.dc->ct();
    m.code({OpDoLitI, 1, OpDoLitI, 2, OpAdd, OpStop});
    EXPECT_EQ(m.run(), "");
    EXPECT_EQ(m.stack(), "3 ");
    ct->setDecodedEntry(5, ct->decoded()[0]);  // Stop's cell jumps to the literal's group
    EXPECT_DEATH(m.run(), "invariant failed: a cell's decoded entry agrees with the cell");
  }
  {
    Machine m;
    m.code({OpStop});
    m.rp->DataStack.Push(Value::integer(1));
    m.rp->DataStack.Push(Value::integer(2));
    --m.rp->DataStack.depthRef();  // the 2 stays above the depth
    EXPECT_DEATH(m.run(), "invariant failed: the data stack's slot at its depth is empty");
  }
#else
  GTEST_SKIP() << "invariants are compiled out of this build";
#endif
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
