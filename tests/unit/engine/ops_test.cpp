/*
 * Assembles short programs as lists of cells, runs each on a fresh machine, and checks the text
 * that run returns, which is empty after a normal stop, together with the stacks, frames or code
 * table left behind. Operands take cells of their own, so branch offsets, patch results and table
 * lengths can be counted straight from the lists. Words that need a call's iterators or switch
 * targets run inside a colon frame, the others directly. Family words take their variant from a
 * register that OpDoSubCode sets beforehand, and two tests swap handler slots for the length of
 * their scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "internal/core/collections/list.h"
#include "internal/core/engine/colon_frame.h"
#include "internal/core/compiler/compiler_state.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/op_families.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/run_machine.h"
#include "tests/unit/support/scoped_hooks.h"

namespace wexel {
namespace {

// OpDoLitF takes the raw bit pattern of a double as its operand cell. Copying the bytes keeps that
// pattern, where a numeric cast would turn -2.5 into -2.
int64_t floatBits(double f) {
  int64_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

using Machine = testing::RunMachine;

// Each row stops at its first fault. Some rows also fix the order of checks: setWordFlags rejects
// a Float even though there is no colon word to flag either, so the type is tested first. The
// length 5 in the ct! row is the size of that row's own program.
TEST(StructureOps, FaultMessages) {
  struct Case {
    const char* name;
    bool framed;  // run the cells inside a colon frame
    std::initializer_list<int64_t> cells;
    const char* want;
  } cases[] = {
      {"foreachTop without iterators", true, {OpForeachLoopTop}, "ColonFrameMark.PeekIterator: iters is nil"},
      {"dropIter without iterators", true, {OpDropIterator}, "ColonFrameMark.PopIterator: iters is nil"},
      {"(j) without iterators", true, {OpJ}, "ColonFrameMark.IteratorAt: iters is nil"},
      {"dropSwitch without targets", true, {OpDropSwitch}, "ColonFrameMark.PopSwitchTarget: switchTargets is nil"},
      {"(b) without targets", true, {OpSwitchB}, "ColonFrameMark.SwitchTargetAt: switchTargets is nil"},
      {"(i) outside any frame", false, {OpI, OpStop}, "Stack underflow: returnStack"},
      {"pushIter of an Int", true, {OpDoLit0, OpPushIterator}, "type mismatch: expected Iterator, got Int"},
      {"pushIter of null", true, {OpDoLitNull, OpPushIterator}, "type mismatch: expected Iterator, got <nil>"},
      {"error with an Int", false, {OpDoLitI, 7, OpError, OpStop}, "type mismatch: expected String, got Int"},
      {"getContextMark without selection", false, {OpGetContextMark, OpStop}, "CS is nil"},
      {"getContextMark without marks", false, {OpDoCSSelect, 0, OpGetContextMark, OpStop},
       "getContextMark: no ContextMark found"},
      {"setWordFlags with a Float", false, {OpDoLitF, 0, OpSetWordFlags, OpStop}, "setWordFlags: expected Int or Uint"},
      {"setWordFlags without colon words", false, {OpDoLitI, 0x10, OpSetWordFlags, OpStop},
       "immediate: no compiled word to flag"},
      {"r>s on an empty stack", false, {OpRtoS, OpStop}, "runRtoS: ds is empty"},
      {"r>s of a Float", false, {OpDoLitF, 0, OpRtoS, OpStop}, "type mismatch: expected Int, got Float"},
      {"using-default without a session", false, {OpUsingDefault, OpStop}, "using-default: Task has no Session.modules"},
      {"continueMark outside loops", false, {OpContinueMark, OpStop}, "'continue' requires 'foreach' or 'forever'"},
      {"continueMark of an unmarked loop", false, {OpDoLitI, 12, OpPushBlock, OpContinueMark, OpStop},
       "continueMark: loop block has no continue mark"},
      {"switch directly in switch", false, {OpDoLitI, 14, OpPushBlock, OpAssertSwitchNest, OpStop},
       "'switch' cannot nest directly inside 'switch' (only inside case/default)"},
      {"ct! past the end", false, {OpDoLit0, OpDoLitI, 999, OpCTStore, OpStop},
       "CodeDataTable: write out of range: idx 999, len 5"},
      {"delayMs of null", false, {OpDoLitNull, OpDelayMs, OpStop}, "type mismatch: expected Int, got <nil>"},
      {"range with beg > end", false, {OpDoLitI, 5, OpDoLitI, 1, OpRange, OpStop},
       "range is invalid: requires beg <= end (or empty beg == end+1)"},
  };
  for (const Case& c : cases) {
    Machine m;
    // Framed rows list only the body of the call; the cells that enter and leave it come from
    // inFrame.
    if (c.framed) m.inFrame(c.cells);
    else m.code(c.cells);
    EXPECT_EQ(m.run(), c.want) << c.name;
  }
}

TEST(StructureOps, ErrorRaisesTheStringItself) {
  Machine m;
  // lit returns the number that OpDoLit expects as its operand. The percent sign in the text shows
  // that the message is passed on as it is and not treated as a format.
  int64_t d = m.lit(Value::string("boom: 100%"));
  m.code({OpDoLit, d, OpError, OpStop});
  EXPECT_EQ(m.run(), "boom: 100%");
}

// The word leaves two results, a value with a flag above it. On failure the original value stays
// under false, so the caller can still use or report it.
TEST(StructureOps, TryGetIter) {
  struct Case {
    std::initializer_list<int64_t> push;
    const char* want;
  } cases[] = {
      {{OpDoLitI, 7}, "7 false "},
      {{OpDoLitNull}, "null false "},
      {{OpDoLitI, 1, OpDoLitI, 2, OpRange}, "RangeIterator true "},  // an iterable becomes its iterator
      {{OpDoLitI, 1, OpDoLitI, 2, OpRange, OpTryGetIter, OpDDrop}, "RangeIterator true "},  // an iterator stays
  };
  for (const Case& c : cases) {
    Machine m;
    m.code(c.push);
    // A second call to code appends after the first, so these cells continue the row's program. In
    // the last row the word therefore runs twice, the second time on the iterator that the first
    // one made.
    m.code({OpTryGetIter, OpStop});
    ASSERT_EQ(m.run(), "");
    std::string got;
    // The items come bottom first. An object that offers an iterator is printed under one fixed
    // label, so the check covers its being an iterator and not its exact class.
    for (const Value& v : m.rp->DataStack.SnapshotItems())
      got += (v.isObject() && v.asObject()->asIterator() ? std::string("RangeIterator") : formatNaturalString(v)) + " ";
    EXPECT_EQ(got, c.want);
  }
}

TEST(StructureOps, ListIterableGivesAnIterator) {
  Machine m;
  Ref<AnyList> l = NewAnyListWithCapacity(2);
  l->AppendFromAny(Value::integer(4));
  // Values pushed before the run are still there when the first cell executes, so a program can
  // take operands that have no literal cell.
  m.rp->DataStack.Push(Value::object(l));
  m.code({OpTryGetIter, OpStop});
  ASSERT_EQ(m.run(), "");
  // This has to be an ASSERT, because the lines below read both positions. At counts from the top:
  // 0 is the flag, 1 the iterator beneath it.
  ASSERT_EQ(m.rp->DataStack.Len(), 2);
  EXPECT_TRUE(m.rp->DataStack.At(0).asBool());
  const Value& it = m.rp->DataStack.At(1);
  ASSERT_TRUE(it.isObject() && it.asObject()->asIterator());
}

// Two nested foreach loops written out in cells: for x in 1..2, y in 10..11
// push x*100+y via (j) and (i). Exercises (tryGetIter), (pushIter),
// (foreachTop), (i), (j), (dropIter) and range.
TEST(StructureOps, NestedForeachLoops) {
  // An offset is added to the position after its operand: the operand in cell 14 is 22, so the
  // jump goes to 15 + 22 = 37, and the -11 in cell 33 leads from 34 back to 23. The inner iterator
  // is built anew on each outer pass and dropped at 34 before the jump to 12; without that drop,
  // foreachTop at 12 would advance the finished inner walk instead of the outer one.
  Machine m;
  // Branch offsets count from the cell after the operand.
  m.inFrame({
      /* 4*/ OpDoLitI, 1, OpDoLitI, 2, OpRange, OpTryGetIter, OpDDrop, OpPushIterator,
      /*12*/ OpForeachLoopTop, OpBranchQ, 22,                          // done: to 37
      /*15*/ OpDoLitI, 10, OpDoLitI, 11, OpRange, OpTryGetIter, OpDDrop, OpPushIterator,
      /*23*/ OpForeachLoopTop, OpBranchQ, 8,                           // done: to 34
      /*26*/ OpJ, OpDoLitI, 100, OpMul, OpI, OpAdd, OpBranch, -11,     // to 23
      /*34*/ OpDropIterator, OpBranch, -25,                            // to 12
      /*37*/ OpDropIterator,
  });
  EXPECT_EQ(m.run(), "");
  // OpJ reads the outer loop's value and OpI the inner one's, so the first result is 1 * 100 + 10
  // = 110.
  EXPECT_EQ(m.stack(), "110 111 210 211 ");
  EXPECT_EQ(m.rp->Return->Len(), 0);
}

// (foreachTop) not followed by branch? leaves its flag, and a walk that has
// ended keeps its last value for (i).
TEST(StructureOps, ForeachTopWithoutBranchPushesItsFlag) {
  // The range 1..1 holds a single item: the first foreachTop finds it and pushes true, the second
  // finds the end and pushes false, and OpI still reads 1.
  Machine m;
  m.inFrame({OpDoLitI, 1, OpDoLitI, 1, OpRange, OpTryGetIter, OpDDrop, OpPushIterator, OpForeachLoopTop,
             OpForeachLoopTop, OpI, OpDropIterator});
  EXPECT_EQ(m.run(), "");
  EXPECT_EQ(m.stack(), "true false 1 ");
}

// OpSwitchA reads the innermost open target, OpSwitchB the next one out and OpSwitchC the third.
// With 1, 2 and 3 open they push 3, 2 and 1; after the drop OpSwitchA gives 2.
TEST(StructureOps, SwitchTargets) {
  Machine m;
  m.inFrame({OpDoLitI, 1, OpPushSwitch, OpDoLitI, 2, OpPushSwitch, OpDoLitI, 3, OpPushSwitch, OpSwitchA, OpSwitchB,
             OpSwitchC, OpDropSwitch, OpSwitchA, OpDoLitI, 4, OpPushSwitch, OpDoLitI, 5, OpPushSwitch});
  // The fourth open switch of one call overflows.
  EXPECT_EQ(m.run(), "Stack overflow: colonSwitchTargets");
  // The target 4 takes the place freed by the drop, so 5 would be the fourth. It is still on the
  // data stack because the overflow is raised before the operand is consumed.
  EXPECT_EQ(m.stack(), "3 2 1 2 5 ");
}

// The missing frame is noticed before the operand is popped, so a failed push of a target loses
// nothing.
TEST(StructureOps, PushSwitchWithoutFrameKeepsTheOperand) {
  Machine m;
  m.code({OpDoLitI, 9, OpPushSwitch, OpStop});
  EXPECT_EQ(m.run(), "Stack underflow: returnStack");
  EXPECT_EQ(m.stack(), "9 ");
}

TEST(StructureOps, CodeTableBuilding) {
  struct Case {
    int64_t op;
    int64_t want;
  } cases[] = {{OpCTPatchForward, 2}, {OpCTPatchForwardNext, 3}};
  for (const Case& c : cases) {
    // The patched operand sits in cell 5, so its offset counts from cell 6. The table ends at 8,
    // which makes the plain patch 8 - 6 = 2, and the Next form goes one cell further, to 3.
    Machine m;
    // A branch whose operand is cell 5, then two more cells: 8 cells in all.
    m.code({OpDoLitI, 5, c.op, OpStop, OpBranch, 0, OpNop, OpNop});
    ASSERT_EQ(m.run(), "");
    EXPECT_EQ(m.dc->ct()->Read(5), c.want);
  }
  Machine m;
  // here, then `,` appends 42 and ct! writes 7 into the appended cell.
  m.code({OpCTHere, OpDoLitI, 42, OpCTComma, OpDoLitI, 7, OpCTHere, OpDoLitI, 1, OpSub, OpCTStore, OpStop});
  ASSERT_EQ(m.run(), "");
  // The program fills cells 0 to 11, so the first here gives 12. The comma puts 42 into cell 12,
  // the second here gives 13, and 13 - 1 is the address where ct! stores 7. The new cell lies
  // behind the stop and is not executed.
  EXPECT_EQ(m.stack(), "12 ");
  ASSERT_EQ(m.dc->ct()->Len(), 13);
  EXPECT_EQ(m.dc->ct()->Read(12), 7);
}

TEST(StructureOps, SealedContextRefusesCellWrites) {
  Machine m;
  // The program tries to write 0 into cell 0. Opcode 0 is INVALID, so OpDoLit0 is a different
  // number and a write that slipped through would show in the check below.
  m.code({OpDoLit0, OpDoLit0, OpCTStore, OpStop});
  m.dc->Seal();
  EXPECT_EQ(m.run(), "DictionaryContext \"machine\" is sealed: cannot write CT");
  EXPECT_EQ(m.dc->ct()->Read(0), OpDoLit0);
  m.dc->Unseal();
}

TEST(StructureOps, SetWordFlagsTargets) {
  Machine m;
  Word* older = NewWord("older", WordFlags::Colon);
  Word* newest = NewWord("newest", WordFlags::Colon);
  Word* plain = NewWord("plain", 0);
  // The order of the Add calls decides which word counts as newest. The plain word goes in last,
  // so the search has to step over it to reach the colon word.
  m.dc->dict()->Add(older);
  m.dc->dict()->Add(newest);
  m.dc->dict()->Add(plain);
  m.code({OpDoLitU, 0x10, OpSetWordFlags, OpStop});
  ASSERT_EQ(m.run(), "");
  EXPECT_TRUE(newest->has(WordFlags::Immediate));  // the newest colon word, past a non-colon one
  EXPECT_FALSE(older->has(WordFlags::Immediate));
  EXPECT_FALSE(plain->has(WordFlags::Immediate));

  // A colon word being built takes precedence; only the low 32 bits count.
  Word* building = NewWord("building", WordFlags::Colon);
  m.dc->dict()->PushBuilding(building);
  m.code({OpDoLitI, int64_t(0x100000020), OpSetWordFlags, OpStop});
  // The first program occupies cells 0 to 3 and ends in a stop, so the second one has to be
  // started at cell 4.
  ASSERT_EQ(m.run(4), "");
  // The flags are added to those already present: Colon survives, 0x20 sets CompileOnly, and the
  // bit above the low 32 is dropped.
  EXPECT_EQ(building->flags, WordFlags::Colon | WordFlags::CompileOnly);
  EXPECT_FALSE(newest->has(WordFlags::CompileOnly));
  m.dc->dict()->PopDiscardBuilding();
}

TEST(StructureOps, ControlBlocks) {
  Machine m;
  int64_t msg = m.lit(Value::string("need a foreach"));
  // The list names the block kinds that OpPanicRequireOneOfKind accepts; here it holds only 12,
  // the foreach.
  Ref<AnyList> kinds = NewAnyListWithCapacity(2);
  kinds->AppendFromAny(Value::integer(12));
  int64_t kl = m.lit(Value::object(kinds));
  m.code({
      OpDoLitI, 1, OpPushBlock,                                        // colon
      OpDoLitI, 12, OpPushBlock, OpDoLitI, 40, OpSetBlockMark,         // foreach, mark 40
      OpDoLitI, 14, OpPushBlock, OpDoLitI, 15, OpPushBlock,            // switch, case
      OpAssertSwitchNest,                                              // a switch may open in a case arm
      OpContinueMark,                                                  // 40, past switch and case
      OpDoLitI, 1, OpDoLit, msg, OpDoLitI, 12, OpPanicRequireNKind,    // one foreach open
      OpDoLit, kl, OpDoLit, msg, OpPanicRequireOneOfKind,              // foreach is listed
      OpDoLitI, 3, OpAcceptDropBlock,                                  // top is a case: nothing
      OpDoLit, msg, OpDoLitI, 15, OpPanicRequireBlock,                 // still a case
      OpDoLit, msg, OpDoLitI, 15, OpPanicDropBlock,                    // drops it
      OpDoLitI, 14, OpAcceptDropBlock,                                 // drops the switch
      OpDoLitI, 2, OpDoLit, msg, OpDoLitI, 12, OpPanicRequireNKind,    // only one foreach
      OpStop,
  });
  // The checks in this program share one message, so the text alone does not tell which of them
  // failed. The block count below does: four blocks were open, and only a run that got past both
  // drops leaves two.
  EXPECT_EQ(m.run(), "need a foreach");
  // The continue mark is the only result; the checks and drops consume their operands and push
  // nothing.
  EXPECT_EQ(m.stack(), "40 ");
  EXPECT_EQ(m.rp->TempStack.Len(), 2);  // colon and foreach remain
}

TEST(StructureOps, ControlBlockRefusals) {
  struct Case {
    std::initializer_list<int64_t> setup;  // pushed on the temp stack by pushBlock
    // The value -1 is not an opcode here. It selects the case below that hands
    // OpPanicRequireOneOfKind an Int in place of its list.
    int64_t op;
    const char* want;
  } cases[] = {
      {{1}, OpPanicRequireBlock, "msg"},                  // top has another kind
      {{}, OpPanicDropBlock, "msg"},                       // empty temp stack
      {{1, 2, 32}, OpPanicRequireOneOfKind, "msg"},        // colon block reached first
      {{36, 5}, OpPanicRequireNKind, ""},                  // inside a subword every count passes
      {{12}, -1, "panicRequireOneOfKind: expected List, got Int"},
  };
  for (const Case& c : cases) {
    Machine m;
    int64_t msg = m.lit(Value::string("msg"));
    Ref<AnyList> kinds = NewAnyListWithCapacity(1);
    kinds->AppendFromAny(Value::integer(12));
    int64_t kl = m.lit(Value::object(kinds));
    // Blocks open in list order, so the last number of a row is the innermost block when the check
    // runs.
    for (int64_t k : c.setup) m.code({OpDoLitI, k, OpPushBlock});
    // The operand order differs by word: the list goes under the message for OneOfKind, the count
    // goes lowest for NKind, and the other two take just a message and a kind.
    switch (c.op) {
      case OpPanicRequireOneOfKind: m.code({OpDoLit, kl, OpDoLit, msg, c.op, OpStop}); break;
      case -1: m.code({OpDoLit0, OpDoLit, msg, OpPanicRequireOneOfKind, OpStop}); break;
      case OpPanicRequireNKind: m.code({OpDoLitI, 3, OpDoLit, msg, OpDoLitI, 12, c.op, OpStop}); break;
      default: m.code({OpDoLit, msg, OpDoLitI, 12, c.op, OpStop}); break;
    }
    EXPECT_EQ(m.run(), c.want);
  }
}

// The four openers must leave the same kind of mark, so they share one program and one set of
// expectations.
TEST(StructureOps, ContextMarks) {
  struct Case {
    int64_t opener;
  } cases[] = {{OpMarkContext}, {OpParen}, {OpBrace}, {OpBracket}};
  for (const Case& c : cases) {
    Machine m;
    // One value on X gives the mark a depth to record that can be told apart from an empty stack.
    m.rp->XStack.Push(Value::integer(0));
    // Outside any call: the mark gets an interpret floor frame.
    m.code({OpDoLitI, 1, c.opener, OpDoLitI, 2, OpDoLitI, 3, OpDoCSSelect, 3, OpGetContextMark, OpStop});
    ASSERT_EQ(m.run(), "");
    EXPECT_EQ(m.rp->Return->Len(), 1);
    EXPECT_EQ(m.rp->Return->Peek().lastIP, kInterpretFloorIP);
    ASSERT_EQ(m.rp->YStack.Len(), 1);  // pushed onto the selected stack
    ContextMark* mk = m.rp->YStack.At(0).objectAs<ContextMark>();
    ASSERT_NE(mk, nullptr);
    // Depths are taken when the opener runs: only the 1 is on the data stack by then, and the
    // later 2 and 3 are not counted. Index 2 is the X stack, and ct is the length of the code
    // table, the 11 cells of this program.
    EXPECT_EQ(mk->stacks[0], 1);
    EXPECT_EQ(mk->stacks[2], 1);
    EXPECT_EQ(mk->ct, 11);
    EXPECT_EQ(m.rp->Return->Peek().ctxMarksLen(), 0);  // taken
  }
}

// The mark belongs to the floor frame made outside the call. The called code at cell 5 has no mark
// in its own frame, so the search must go on to the frame below.
TEST(StructureOps, GetContextMarkSearchesOuterFrames) {
  Machine m;
  m.code({OpMarkContext, OpNest, 0, 5, OpStop, OpDoCSSelect, 0, OpGetContextMark, OpUnnest});
  ASSERT_EQ(m.run(), "");
  EXPECT_EQ(m.rp->DataStack.Len(), 1);
  EXPECT_NE(m.rp->DataStack.At(0).objectAs<ContextMark>(), nullptr);
}

// The result is the UTF-8 text of one code point. Surrogates such as 0xD800 and numbers outside
// the Unicode range become U+FFFD instead of raising a fault. The cut to 32 bits comes first, so
// 0x100000041 is 0x41, the letter A.
TEST(StructureOps, RuneToString) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {
      {65, "A"}, {0x20AC, "\xE2\x82\xAC"}, {0x110000, "\xEF\xBF\xBD"}, {-1, "\xEF\xBF\xBD"},
      {0xD800, "\xEF\xBF\xBD"}, {int64_t(0x100000041), "A"},  // low 32 bits only
  };
  for (const Case& c : cases) {
    Machine m;
    m.code({OpDoLitI, c.n, OpRtoS, OpStop});
    ASSERT_EQ(m.run(), "");
    ASSERT_TRUE(m.rp->DataStack.At(0).isString());
    EXPECT_EQ(m.rp->DataStack.At(0).asString(), c.want) << c.n;
  }
}

TEST(StructureOps, DcAndRanges) {
  Machine m;
  m.code({OpGetDictionaryContext, OpDoLitI, 1, OpDoLitI, 10, OpDoLitI, 3, OpRangeBy, OpStop});
  ASSERT_EQ(m.run(), "");
  ASSERT_EQ(m.rp->DataStack.Len(), 2);
  // Comparing pointers shows that the word pushes the machine's own context and not a copy; it
  // lies under the range, hence position 1.
  EXPECT_EQ(m.rp->DataStack.At(1).objectAs<DictionaryContext>(), m.dc);
  EXPECT_NE(m.rp->DataStack.At(0).asObject()->asIterable(), nullptr);

  Machine n;
  n.task->dc = nullptr;
  n.code({OpGetDictionaryContext, OpStop});
  EXPECT_EQ(n.run(), "dc: nil Task.dc");
}

// ---------------------------------------------------------------- op families

TEST(OpFamilies, MathMonadic) {
  struct Case {
    std::initializer_list<int64_t> push;
    int64_t sub;
    double want;
  } cases[] = {
      {{OpDoLitI, 16}, 12, 4.0},                      // sqrt of an Int
      {{OpDoLitU, -1}, 19, 18446744073709551615.0},   // floor of the largest Uint, by its unsigned value
      {{OpDoLitF, floatBits(-2.5)}, 20, -3.0},        // round: half away from zero
      {{OpDoLitF, floatBits(-2.7)}, 21, -2.0},        // trunc
      {{OpDoLitI, 27}, 13, 3.0},                      // cbrt
      {{OpDoLitI, 1024}, 16, 10.0},                   // log2
  };
  for (const Case& c : cases) {
    Machine m;
    m.code(c.push);
    m.code({OpDoSubCode, c.sub, OpMathMonadic, OpStop});
    ASSERT_EQ(m.run(), "");
    ASSERT_TRUE(m.rp->DataStack.At(0).isFloat());
    // The comparison allows a few units in the last place, since library functions such as cbrt
    // need not be exact.
    EXPECT_DOUBLE_EQ(m.rp->DataStack.At(0).asFloat(), c.want) << c.sub;
  }
}

TEST(OpFamilies, MathMonadicFailures) {
  Machine m;
  // The register still at -1: the operand is consumed, then the index fault.
  m.code({OpDoLitI, 4, OpMathMonadic, OpStop});
  // The length in the message bounds the sub-codes at 0 to 21. This word pops its operand before
  // it looks up the function, so the stack is empty after the fault.
  EXPECT_EQ(m.run(), "index -1 out of range for length 22");
  EXPECT_EQ(m.rp->DataStack.Len(), 0);

  Machine n;
  int64_t s = n.lit(Value::string("x"));
  n.code({OpDoLit, s, OpDoSubCode, 12, OpMathMonadic, OpStop});
  EXPECT_EQ(n.run(), "OpMathMonadic: invalid type: String");
}

// These families check the sub-code before touching the stack, unlike OpMathMonadic, so the 7 must
// survive the fault.
TEST(OpFamilies, BadSubCodesLeaveTheStack) {
  struct Case {
    int64_t op;
    int64_t sub;
    const char* want;
  } cases[] = {
      {OpDtDyadic, 13, "OpDtDyadic: invalid subcode 13"},   {OpStrOp, -1, "OpStrOp: invalid subcode -1"},
      {OpPipeOp, 12, "OpPipeOp: invalid subcode 12"},       {OpCast, 16, "OpCast: invalid subcode 16"},
      {OpVecUnary, 2, "OpVecUnary: invalid subcode 2"},     {OpVecVec, 3, "OpVecVec: invalid subcode 3"},
      {OpVecScalar, 1, "OpVecScalar: invalid subcode 1"},   {OpMatUnary, 2, "OpMatUnary: invalid subcode 2"},
      {OpMatMat, -5, "OpMatMat: invalid subcode -5"},       {OpMatVec, 2, "OpMatVec: invalid subcode 2"},
      {OpMatScalar, -1, "OpMatScalar: invalid subcode -1"}, {OpMatIndex, 2, "OpMatIndex: invalid subcode 2"},
      {OpMatFactory, 1, "OpMatFactory: invalid subcode 1"}, {OpSetOp, 4, "OpSetOp: invalid subcode 4"},
  };
  for (const Case& c : cases) {
    Machine m;
    m.code({OpDoLitI, 7, OpDoSubCode, c.sub, c.op, OpStop});
    EXPECT_EQ(m.run(), c.want);
    EXPECT_EQ(m.stack(), "7 ") << c.want;
  }
  // Without any sub-code set, the register's -1 is reported.
  Machine m;
  m.code({OpStrOp, OpStop});
  EXPECT_EQ(m.run(), "OpStrOp: invalid subcode -1");
}

TEST(OpFamilies, EmptySlotsNameTheSubOpWord) {
  struct Case {
    int64_t op;
    int64_t sub;
    const char* want;
  } cases[] = {
      {OpDtDyadic, 11, "not implemented: dt::/"},
      {OpVecScalar, 0, "not implemented: vec::scale"},
      {OpMatFactory, 0, "not implemented: mat::identity"},
      {OpVecVec, 2, "not implemented: vec::dot"},
  };
  // These words have handlers: empty their slots for the name lookup while
  // the cases run.
  test::ScopedCoreHooks emptied([](CoreHooks& h) {
    h.families.dtDyadic[11] = nullptr;
    h.families.vecScalar = nullptr;
    h.families.matFactory = nullptr;
    h.families.vecVec[2] = nullptr;
  });
  for (const Case& c : cases) {
    Machine m;
    // Nothing is pushed, so the empty slot must be reported before any operand is popped;
    // otherwise the fault would be a stack underflow.
    m.code({OpDoSubCode, c.sub, c.op, OpStop});
    EXPECT_EQ(m.run(), c.want);
  }
}

TEST(OpFamilies, RegisteredHandlersRun) {
  // Two of the subsystems' handlers replaced while the words run.
  static Task* seen = nullptr;
  test::ScopedCoreHooks replaced([](CoreHooks& h) {
    h.families.vecVec[0] = [](Stack<Value>& ds, Task* task) {
      seen = task;
      Value v = ds.Pop();
      ds.Push(Value::integer(int64_t(v.asString().size())));
    };
    h.families.matFactory = [](Stack<Value>& ds) { ds.Push(Value::integer(ds.Pop().asInt() * 2)); };
  });
  Machine m;
  int64_t s = m.lit(Value::string("hello"));
  // The two replaced handlers run in sequence: the first turns "hello" into its length 5, the
  // second doubles it to 10.
  m.code({OpDoLit, s, OpDoSubCode, 0, OpVecVec, OpDoSubCode, 0, OpMatFactory, OpStop});
  EXPECT_EQ(m.run(), "");
  EXPECT_EQ(m.stack(), "10 ");
  // The vector handler is given the task that is running, not just the stack.
  EXPECT_EQ(seen, m.task.get());
}

// ---------------------------------------------------------------- delays

TEST(Delays, NonPositiveCountsReturnAtOnce) {
  Machine m;
  // Negative and zero counts end without waiting, and each delay still consumes its operand, as
  // the empty stack shows.
  m.code({OpDoLitI, -5, OpDelayMs, OpDoLit0, OpDelayUs, OpDoLitI, 1, OpDelayUs, OpStop});
  EXPECT_EQ(m.run(), "");
  EXPECT_EQ(m.rp->DataStack.Len(), 0);
}

TEST(Delays, ABreakEndsALongDelay) {
  Machine m;
  // A count near the Int limit: the delay would never end on its own.
  m.code({OpDoLitI, INT64_MAX, OpDelayMs, OpDoLitI, 1, OpStop});
  auto r = m.runBreakingUntilDone();
  // The outer optional tells whether the run ended at all, and the value inside it whether it
  // ended with a fault.
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, nullptr);                 // a normal stop
  // Stopped before the cells after the delay: the stack holds nothing, or
  // the delay's own operand when the break came before the delay started.
  ASSERT_LE(m.rp->DataStack.Len(), 1);
  // A single leftover value must be the delay's operand; a 1 here would mean that execution went
  // on past the delay.
  if (m.rp->DataStack.Len() == 1) {
    EXPECT_EQ(m.rp->DataStack.Peek().asInt(), INT64_MAX);
  }
}

}  // namespace
}  // namespace wexel
