/*
 * Feeds operand stacks to execNumericOp and compares what comes out with one expected string per
 * row: either the whole stack left behind, with a type name before each value, or the text of the
 * fault. The helper builds a fresh stack for each row, so no row sees another's leftovers.
 * Comparing the full stack also catches operands that were not consumed. A second test pins the
 * opcode names, which appear inside many of those fault texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "internal/core/engine/numeric_ops.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/natural.h"
#include "tests/unit/support/values.h"

namespace wexel {
namespace {

using namespace test::spellings;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Case {
  std::vector<Value> in;  // deeper first
  int64_t op;
  std::string want;       // the stack afterwards, natural texts bottom first, or the fault
};

// Only the operation itself runs inside the try block, so a fault while registering names or
// pushing operands escapes and fails the test instead of being compared as a result. The names are
// registered on each call, so registerAllOpCodeNames has to tolerate being repeated.
std::string run(const Case& c) {
  registerAllOpCodeNames();
  auto ds = NewStack<Value>("dataStack", 1024);
  // Pushing in list order leaves the last value on top: {7, -2} with OpDiv computes 7 / -2.
  for (const Value& v : c.in) ds.Push(v);
  try {
    execNumericOp(ds, c.op);
  } catch (const Fault& f) {
    return "FAULT: " + f.message();
  }
  std::string out;
  for (const Value& v : ds.SnapshotItems()) {
    if (!out.empty()) out += " ";
    // The type prefix makes a wrong promotion visible even where the number itself would look
    // right.
    out += typeNameOf(v) + ":" + formatNaturalString(v);
  }
  return out;
}

TEST(NumericOps, EdgeTable) {
  // The negation of this value does not fit in int64_t, and a plain C++ kMin / -1 is undefined.
  // The rows require wrapping instead: the quotient and the absolute value are kMin again, and the
  // remainder is 0.
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  // Int division truncates toward zero, so -7 by 2 leaves -3 and, above it, remainder -1.
  // OpCompare ranks NaN below even -Inf and equal to itself, while OpEqual and the ordering
  // operators answer false for NaN. Shift counts of 64 or more push out all the bits (-8 >> 100 is
  // -1), but rotate counts wrap, so 65 acts as 1.
  const Case cases[] = {
      // division, remainder, modrem
      {{I(7), I(-2)}, OpDiv, "Int:-3"},
      {{I(7), I(-2)}, OpRem, "Int:1"},
      {{I(-7), I(2)}, OpModRem, "Int:-3 Int:-1"},
      {{I(kMin), I(-1)}, OpDiv, "Int:-9223372036854775808"},
      {{I(kMin)}, OpAbs, "Int:-9223372036854775808"},
      {{I(kMin), I(-1)}, OpRem, "Int:0"},
      {{I(kMin), I(-1)}, OpModRem, "Int:-9223372036854775808 Int:0"},
      {{I(1), I(0)}, OpDiv, "FAULT: divide by zero"},
      {{U(1), U(0)}, OpRem, "FAULT: divide by zero"},
      {{F(1.0), I(0)}, OpDiv, "Float:+Inf"},
      {{I(5), U(2)}, OpRem, "FAULT: mixed Int/Uint not allowed for %/modrem: a:Int, b:Uint"},
      {{F(5), I(2)}, OpRem, "FAULT: integral mod/rem: invalid dividend type Float"},
      {{I(5), S("x")}, OpRem, "FAULT: integral mod/rem: invalid divisor type String"},
      // promotion
      {{I(1), U(1)}, OpAdd, "FAULT: mixed Int/Uint not allowed for dyadic op Add: a:Int, b:Uint"},
      {{I(1), F(1.5)}, OpAdd, "Float:2.5"},
      {{U(1), F(1.5)}, OpAdd, "Float:2.5"},
      {{S("a"), I(1)}, OpMul, "FAULT: Invalid type pair for dyadic arith op Mul: a:String, b:Int"},
      {{I(INT64_MAX), I(1)}, OpAdd, "Int:-9223372036854775808"},
      {{U(0), U(1)}, OpSub, "Uint:18446744073709551615u"},
      // abs, neg
      {{U(0)}, OpNeg, "FAULT: neg not allowed on Uint"},
      {{F(0.0)}, OpNeg, "Float:-0.0"},
      {{F(-2.5)}, OpAbs, "Float:2.5"},
      {{S("x")}, OpNeg, "FAULT: Invalid type for monadic numeric op Neg: String"},
      // equality families
      {{B(true), I(1)}, OpEqual, "Bool:true"},
      {{B(true), I(0)}, OpEqual, "Bool:false"},
      {{Value(), Value()}, OpEqual, "FAULT: Incompatible types for compare op Equal: a:<nil>, b:<nil>"},
      {{S("1"), I(1)}, OpEqual, "FAULT: Incompatible types for compare op Equal: a:String, b:Int"},
      {{I(1), U(1)}, OpNotEqual, "FAULT: mixed Int/Uint not allowed for dyadic op NotEqual: a:Int, b:Uint"},
      {{F(kNaN), F(kNaN)}, OpEqual, "Bool:false"},
      {{F(0.0), F(-0.0)}, OpEqual, "Bool:true"},
      // order and compare
      {{S("abc"), S("abd")}, OpLessThan, "Bool:true"},
      {{S("ab"), S("abc")}, OpCompare, "Int:-1"},
      {{F(kNaN), F(1.0)}, OpCompare, "Int:-1"},
      {{F(kNaN), F(-kInf)}, OpCompare, "Int:-1"},
      {{F(kNaN), F(kNaN)}, OpCompare, "Int:0"},
      {{F(kNaN), F(1.0)}, OpLessThan, "Bool:false"},
      {{F(1.0), F(kNaN)}, OpGreaterThanOrEqual, "Bool:false"},
      {{B(false), B(true)}, OpLessThan, "Bool:true"},
      {{B(true), B(false)}, OpLessThanOrEqual, "Bool:false"},
      {{U(1), U(~0ull)}, OpLessThan, "Bool:true"},
      {{I(-1), I(1)}, OpCompare, "Int:-1"},
      // zero comparisons: ( x -- flag ) against the zero of x's kind
      {{U(5)}, OpZeroEqual, "Bool:false"},
      {{B(false)}, OpZeroEqual, "Bool:true"},
      {{S("")}, OpZeroEqual, "FAULT: Incompatible types for compare op Equal: a:String, b:Int"},
      {{F(-0.5)}, OpZeroLessThan, "Bool:true"},
      {{}, OpZeroGreaterThan, "FAULT: Stack underflow: dataStack"},
      // shifts and rotates
      {{I(1), I(64)}, OpShiftLeft, "Int:0"},
      {{I(-8), I(100)}, OpShiftRight, "Int:-1"},
      {{U(8), I(100)}, OpShiftRight, "Uint:0u"},
      {{I(1), I(65)}, OpRotateLeft, "Int:2"},
      {{I(1), I(64)}, OpRotateRight, "Int:1"},
      {{I(1), I(-1)}, OpShiftLeft, "FAULT: integral shift/rotate count must be non-negative"},
      {{I(1), F(1.0)}, OpShiftLeft, "FAULT: integral shift/rotate: invalid count type Float"},
      {{F(1.0), I(1)}, OpShiftLeft, "FAULT: integral shift/rotate: invalid value type Float"},
      // bits
      {{I(-1), U(1)}, OpBitAnd, "Int:1"},
      {{U(6), U(3)}, OpBitClear, "Uint:4u"},
      {{F(1.0), I(1)}, OpBitAnd, "FAULT: Invalid type pair for dyadic bit op BitAnd: flags:Float, mask:Int"},
      {{U(0)}, OpBitNot, "Uint:18446744073709551615u"},
      {{S("x")}, OpBitNot, "FAULT: Invalid type for unary bit op BitNot: String"},
      // booleans test the top first, both always
      {{I(0), Value()}, OpBoolAnd, "FAULT: value is not Truthy: <nil>"},
      {{S(""), F(kNaN)}, OpBoolOr, "Bool:true"},
      {{I(0)}, OpBoolNot, "Bool:true"},
  };
  for (const Case& c : cases) {
    std::string in;
    for (const Value& v : c.in) in += formatNaturalString(v) + " ";
    // The rows carry no name, so a failure prints the operands and the opcode name.
    EXPECT_EQ(run(c), c.want) << in << OpCodeName(c.op);
  }
}

TEST(NumericOps, OpCodeNames) {
  registerAllOpCodeNames();
  // Numbers without a registered name, negative ones included, get a generated text rather than a
  // fault.
  EXPECT_EQ(OpCodeName(250), "OpCode(250)");
  EXPECT_EQ(OpCodeName(-1), "OpCode(-1)");
  EXPECT_EQ(OpCodeName(0), "INVALID");
  EXPECT_EQ(OpCodeName(197), "Nop");
  EXPECT_STREQ(kOpCodeRows[2].word, "dup");
  try {
    // A second name for a taken opcode must be refused; if the call returns, FAIL ends the test.
    registerOpCode(2, "Again");
    FAIL();
  } catch (const Fault& f) {
    EXPECT_EQ(f.message(), "registerOpCode: duplicate registration for opcode 2 (\"Again\", already \"Dup\")");
  }
}

}  // namespace
}  // namespace wexel
