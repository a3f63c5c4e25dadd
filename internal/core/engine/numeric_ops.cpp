/*
 * Runs the value operations of the language on the data stack: operands are popped right-hand one
 * first, their types are checked, and the result is pushed. execNumericOp picks a family function
 * by opcode. Arithmetic and numeric comparison bring both operands to one representation through
 * promoteNumericPair; comparisons first ask compareOperandFamily whether to compare as numbers,
 * truth values or text. Nothing is kept between calls, but a type or divide-by-zero failure is
 * raised after the pops, so those operands are already gone from the stack.
 */
#include "internal/core/engine/numeric_ops.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "internal/core/engine/opcodes.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/natural.h"

namespace wexel {

namespace {

enum class Promoted { Int, Uint, Float };

// Only the two members that match `kind` are filled; the others stay zero and must not be read.
struct NumPair {
  Promoted kind;
  int64_t ia = 0, ib = 0;
  uint64_t ua = 0, ub = 0;
  double fa = 0, fb = 0;
};

bool isNumber(const Value& v) noexcept { return v.isInt() || v.isUint() || v.isFloat(); }

// The caller must have checked isNumber. 64-bit integers beyond 2^53 are rounded: Int
// 9007199254740993 becomes 9007199254740992.0 and so compares equal to that Float.
double toFloat(const Value& v) noexcept {
  if (v.isInt()) return double(v.asInt());
  if (v.isUint()) return double(v.asUint());
  return v.asFloat();
}

[[noreturn, gnu::cold]] void pairFailure(const Value& a, const Value& b, int64_t op) {
  raisef("Invalid type pair for dyadic arith op %s: a:%T, b:%T", OpCodeName(op), a, b);
}

// One Float makes the whole pair Float, while two integers must be of the same kind. Int 3 with
// Float 0.5 gives fa 3.0 and fb 0.5; Int 3 with Uint 3 raises.
NumPair promoteNumericPair(const Value& a, const Value& b, int64_t op) {
  NumPair p{};
  if (!isNumber(a) || !isNumber(b)) pairFailure(a, b, op);
  if (a.isFloat() || b.isFloat()) {
    p.kind = Promoted::Float;
    p.fa = toFloat(a);
    p.fb = toFloat(b);
    return p;
  }
  // This test has to follow the Float branch, or a Uint with a Float would be refused as a mixed
  // pair.
  if (a.kind() != b.kind())
    raisef("mixed Int/Uint not allowed for dyadic op %s: a:%T, b:%T", OpCodeName(op), a, b);
  if (a.isInt()) {
    p.kind = Promoted::Int;
    p.ia = a.asInt();
    p.ib = b.asInt();
  } else {
    p.kind = Promoted::Uint;
    p.ua = a.asUint();
    p.ub = b.asUint();
  }
  return p;
}

enum class Family { Numeric, Truth, Text };

// Two numbers are settled first, so the scalar test after it only sees pairs with a Bool. Text
// compares with text only; a String against a number or Bool raises.
Family compareOperandFamily(const Value& a, const Value& b, int64_t op) {
  if (isNumber(a) && isNumber(b)) return Family::Numeric;
  bool aScalar = isNumber(a) || a.isBool();
  bool bScalar = isNumber(b) || b.isBool();
  if (aScalar && bScalar) return Family::Truth;  // at least one is a Bool here
  if (a.isString() && b.isString()) return Family::Text;
  raisef("Incompatible types for compare op %s: a:%T, b:%T", OpCodeName(op), a, b);
}

// -1, 0, 1 by the order rules; `unordered` set when a Float NaN is involved.
int cmpPair(const Value& a, const Value& b, int64_t op, bool& unordered) {
  // Reset here because orderValues and opCompare pass the flag in uninitialised.
  unordered = false;
  switch (compareOperandFamily(a, b, op)) {
    case Family::Truth: {
      int x = AnyToTruthy(a), y = AnyToTruthy(b);
      return (x > y) - (x < y);
    }
    case Family::Text: {
      // compare may return any positive or negative number; it is narrowed to -1, 0 or 1 because
      // opCompare pushes the result as it is.
      int c = a.asString().compare(b.asString());
      return (c > 0) - (c < 0);
    }
    case Family::Numeric: break;
  }
  NumPair p = promoteNumericPair(a, b, op);
  switch (p.kind) {
    // Two comparisons instead of a subtraction, which could overflow, for example with the
    // smallest Int and 1.
    case Promoted::Int: return (p.ia > p.ib) - (p.ia < p.ib);
    case Promoted::Uint: return (p.ua > p.ub) - (p.ua < p.ub);
    case Promoted::Float:
      if (std::isnan(p.fa) || std::isnan(p.fb)) {
        unordered = true;
        // This 0 does not mean equal; a caller has to look at `unordered` first.
        return 0;
      }
      return (p.fa > p.fb) - (p.fa < p.fb);
  }
  return 0;
}

void pushBool(Stack<Value>& ds, bool b) { ds.Push(Value::boolean(b)); }

// Needs no `unordered` flag: Float == is already false when either side is NaN, so NaN does not
// equal itself here.
bool equateValues(const Value& a, const Value& b, int64_t op) {
  switch (compareOperandFamily(a, b, op)) {
    case Family::Truth: return AnyToTruthy(a) == AnyToTruthy(b);
    case Family::Text: return a.asString() == b.asString();
    case Family::Numeric: break;
  }
  NumPair p = promoteNumericPair(a, b, op);
  switch (p.kind) {
    case Promoted::Int: return p.ia == p.ib;
    case Promoted::Uint: return p.ua == p.ub;
    case Promoted::Float: return p.fa == p.fb;
  }
  return false;
}

// With a NaN all four order tests are false, so `a >= b` is not the same as the negation of `a <
// b`.
bool orderValues(const Value& a, const Value& b, int64_t op) {
  bool unordered;
  int c = cmpPair(a, b, op, unordered);
  if (unordered) return false;
  switch (op) {
    case OpLessThan: return c < 0;
    case OpLessThanOrEqual: return c <= 0;
    case OpGreaterThan: return c > 0;
    case OpGreaterThanOrEqual: return c >= 0;
    default: raisef("Invalid order op %s", OpCodeName(op));
  }
}

}  // namespace

void opArith(Stack<Value>& ds, int64_t op) {
  // The right operand is on top: for 7 2 - this pops b = 2, then a = 7, and pushes 5.
  Value b = ds.Pop();
  Value a = ds.Pop();
  NumPair p = promoteNumericPair(a, b, op);
  switch (p.kind) {
    case Promoted::Float: {
      double r;
      switch (op) {
        case OpAdd: r = p.fa + p.fb; break;
        case OpSub: r = p.fa - p.fb; break;
        case OpMul: r = p.fa * p.fb; break;
        // Float division by zero does not raise; it follows IEEE arithmetic, so 1.0 / 0.0 is
        // infinity. The integer branches raise instead.
        case OpDiv: r = p.fa / p.fb; break;
        default: raisef("Invalid dyadic arith op %s", OpCodeName(op));
      }
      ds.Push(Value::floating(r));
      return;
    }
    case Promoted::Uint: {
      uint64_t r;
      switch (op) {
        case OpAdd: r = p.ua + p.ub; break;
        // Unsigned arithmetic wraps: Uint 2 - 3 gives 18446744073709551615.
        case OpSub: r = p.ua - p.ub; break;
        case OpMul: r = p.ua * p.ub; break;
        case OpDiv:
          if (p.ub == 0) raise("divide by zero");
          r = p.ua / p.ub;
          break;
        default: raisef("Invalid dyadic arith op %s", OpCodeName(op));
      }
      ds.Push(Value::uinteger(r));
      return;
    }
    case Promoted::Int: {
      int64_t r;
      switch (op) {
        case OpAdd: r = wrapAdd(p.ia, p.ib); break;
        case OpSub: r = wrapSub(p.ia, p.ib); break;
        case OpMul: r = wrapMul(p.ia, p.ib); break;
        case OpDiv:
          if (p.ib == 0) raise("divide by zero");
          // The smallest Int divided by -1 does not fit in 64 bits and is undefined in C++;
          // wrapNeg returns the smallest Int again. Other quotients are cut towards zero, so -7 /
          // 2 is -3.
          r = p.ib == -1 ? wrapNeg(p.ia) : p.ia / p.ib;
          break;
        default: raisef("Invalid dyadic arith op %s", OpCodeName(op));
      }
      ds.Push(Value::integer(r));
      return;
    }
  }
}

void opMonadicNumeric(Stack<Value>& ds, int64_t op) {
  // Checked before the pop, so a wrong opcode leaves the stack as it was.
  if (op != OpAbs && op != OpNeg) raisef("Invalid monadic numeric op %s", OpCodeName(op));
  Value x = ds.Pop();
  switch (x.kind()) {
    case Kind::Int: {
      int64_t i = x.asInt();
      // The smallest Int has no positive counterpart, so both abs and neg give it back unchanged
      // and abs can return a negative number.
      ds.Push(Value::integer(op == OpAbs ? (i >= 0 ? i : wrapNeg(i)) : wrapNeg(i)));
      return;
    }
    case Kind::Uint:
      if (op == OpNeg) raise("neg not allowed on Uint");
      ds.Push(x);
      return;
    case Kind::Float: {
      // Work on the sign bit so NaN payloads survive.
      uint64_t bits = x.bits();
      // Bit 63 is the sign: abs clears it and neg flips it. neg of 0.0 is therefore -0.0, which
      // 0.0 - x would not give.
      bits = op == OpAbs ? (bits & ~(1ull << 63)) : (bits ^ (1ull << 63));
      double f;
      std::memcpy(&f, &bits, 8);
      ds.Push(Value::floating(f));
      return;
    }
    default: raisef("Invalid type for monadic numeric op %s: %T", OpCodeName(op), x);
  }
}

void opEquate(Stack<Value>& ds, int64_t op) {
  if (op != OpEqual && op != OpNotEqual) raisef("Invalid equate op %s", OpCodeName(op));
  Value b = ds.Pop();
  Value a = ds.Pop();
  bool eq = equateValues(a, b, op);
  // <> is the plain negation of ==, so NaN <> NaN is true.
  pushBool(ds, op == OpEqual ? eq : !eq);
}

void opOrder(Stack<Value>& ds, int64_t op) {
  // The range test relies on the four order opcodes being numbered together, from OpLessThan to
  // OpGreaterThanOrEqual.
  if (op < OpLessThan || op > OpGreaterThanOrEqual) raisef("Invalid order op %s", OpCodeName(op));
  Value b = ds.Pop();
  Value a = ds.Pop();
  pushBool(ds, orderValues(a, b, op));
}

// Pushes Int -1, 0 or 1. Numeric pairs are handled here and not by cmpPair, because a NaN needs a
// definite place: NaN against 1.0 gives -1, 1.0 against NaN gives 1.
void opCompare(Stack<Value>& ds) {
  Value b = ds.Pop();
  Value a = ds.Pop();
  int r;
  if (compareOperandFamily(a, b, OpCompare) == Family::Numeric) {
    NumPair p = promoteNumericPair(a, b, OpCompare);
    if (p.kind == Promoted::Float) {
      // A total order for sorting-like uses: NaN equals NaN and sorts first.
      bool na = std::isnan(p.fa), nb = std::isnan(p.fb);
      if (na || nb) r = na && nb ? 0 : (na ? -1 : 1);
      else r = (p.fa > p.fb) - (p.fa < p.fb);
    } else if (p.kind == Promoted::Int) {
      r = (p.ia > p.ib) - (p.ia < p.ib);
    } else {
      r = (p.ua > p.ub) - (p.ua < p.ub);
    }
  } else {
    bool unordered;
    // The flag can be ignored: cmpPair sets it only for numeric pairs, which took the branch
    // above.
    r = cmpPair(a, b, OpCompare, unordered);
  }
  ds.Push(Value::integer(r));
}

// Turns a test against zero into the dyadic one by pushing a zero as the right operand, so type
// rules and NaN behaviour are those of opEquate and opOrder. Failures also name the dyadic opcode.
void opZeroCompare(Stack<Value>& ds, int64_t op) {
  int64_t dyadic;
  switch (op) {
    case OpZeroEqual: dyadic = OpEqual; break;
    case OpZeroNotEqual: dyadic = OpNotEqual; break;
    case OpZeroLessThan: dyadic = OpLessThan; break;
    case OpZeroLessThanOrEqual: dyadic = OpLessThanOrEqual; break;
    case OpZeroGreaterThan: dyadic = OpGreaterThan; break;
    case OpZeroGreaterThanOrEqual: dyadic = OpGreaterThanOrEqual; break;
    default: raisef("Invalid zero-compare op %s", OpCodeName(op));
  }
  const Value& top = ds.Peek();
  // The zero takes the operand's kind because Int and Uint do not mix: Uint 5 against an Int 0
  // would raise. A Bool gets an Int 0 and is compared by truth value.
  Value zero = top.isFloat() ? Value::floating(0.0) : top.isUint() ? Value::uinteger(0) : Value::integer(0);
  ds.Push(std::move(zero));
  if (dyadic == OpEqual || dyadic == OpNotEqual) opEquate(ds, dyadic);
  else opOrder(ds, dyadic);
}

// Both operands are already on the stack, so there is no short-circuit, and the result is a Bool
// rather than one of the operands.
void opBoolDyadic(Stack<Value>& ds, int64_t op) {
  if (op != OpBoolAnd && op != OpBoolOr) raisef("Invalid dyadic boolean op %s", OpCodeName(op));
  Value b = ds.Pop();
  bool tb = AnyToTruthy(b);
  Value a = ds.Pop();
  bool ta = AnyToTruthy(a);
  pushBool(ds, op == OpBoolAnd ? (ta && tb) : (ta || tb));
}

void opBoolNot(Stack<Value>& ds) {
  Value x = ds.Pop();
  pushBool(ds, !AnyToTruthy(x));
}

void opBitDyadic(Stack<Value>& ds, int64_t op) {
  // OpBitNot lies inside the tested range but takes one operand, so it is excluded by name.
  if (op < OpBitAnd || op > OpBitToggle || op == OpBitNot) raisef("Invalid dyadic bit op %s", OpCodeName(op));
  Value mask = ds.Pop();
  Value flags = ds.Pop();
  bool fi = flags.isInt() || flags.isUint();
  bool mi = mask.isInt() || mask.isUint();
  if (!fi || !mi)
    raisef("Invalid type pair for dyadic bit op %s: flags:%T, mask:%T", OpCodeName(op), flags, mask);
  uint64_t f = flags.bits(), m = mask.bits(), r = 0;
  switch (op) {
    case OpBitAnd: r = f & m; break;
    case OpBitOr:
    case OpBitSet: r = f | m; break;
    case OpBitXor:
    case OpBitToggle: r = f ^ m; break;
    // Clears the bits that are set in the mask: flags 14 with mask 6 leaves 8.
    case OpBitClear: r = f & ~m; break;
  }
  // The result is Uint only when both operands are. Uint 18446744073709551615 | Int 0 therefore
  // comes back as Int -1, the same bit pattern.
  ds.Push(flags.isUint() && mask.isUint() ? Value::uinteger(r) : Value::integer(int64_t(r)));
}

void opBitNot(Stack<Value>& ds) {
  Value x = ds.Pop();
  if (x.isInt()) ds.Push(Value::integer(~x.asInt()));
  else if (x.isUint()) ds.Push(Value::uinteger(~x.asUint()));
  else raisef("Invalid type for unary bit op %s: %T", OpCodeName(OpBitNot), x);
}

void opShiftRotate(Stack<Value>& ds, int64_t op) {
  Value n = ds.Pop();
  Value x = ds.Pop();
  if (!x.isInt() && !x.isUint()) raisef("integral shift/rotate: invalid value type %T", x);
  if (!n.isInt() && !n.isUint()) raisef("integral shift/rotate: invalid count type %T", n);
  // Must come before the count is read as raw bits, where -1 would look like a huge count.
  if (n.isInt() && n.asInt() < 0) raise("integral shift/rotate count must be non-negative");
  uint64_t cnt = n.bits();
  uint64_t bits = x.bits();
  uint64_t r;
  switch (op) {
    // Shifting a 64-bit value by 64 or more is undefined in C++, so such counts give 0 explicitly.
    case OpShiftLeft: r = cnt >= 64 ? 0 : bits << cnt; break;
    case OpShiftRight:
      if (x.isInt()) {
        int64_t s = x.asInt();
        // Counts of 64 and up are held at 63, which leaves only copies of the sign: -8 >> 1 is -4
        // and -8 >> 100 is -1.
        r = uint64_t(s >> (cnt >= 64 ? 63 : cnt));  // arithmetic shift (C++20 defines it)
      } else {
        r = cnt >= 64 ? 0 : bits >> cnt;
      }
      break;
    // The count is reduced before it is narrowed to int, so a large one keeps its meaning: 65
    // rotates by 1.
    case OpRotateLeft: r = std::rotl(bits, int(cnt % 64)); break;
    case OpRotateRight: r = std::rotr(bits, int(cnt % 64)); break;
    default: raisef("Invalid dyadic bit op %s", OpCodeName(op));
  }
  // The result has the kind of the shifted value; the kind of the count plays no part.
  ds.Push(x.isInt() ? Value::integer(int64_t(r)) : Value::uinteger(r));
}

void opRemainder(Stack<Value>& ds, int64_t op) {
  Value b = ds.Pop();
  Value a = ds.Pop();
  if (!a.isInt() && !a.isUint()) raisef("integral mod/rem: invalid dividend type %T", a);
  if (!b.isInt() && !b.isUint()) raisef("integral mod/rem: invalid divisor type %T", b);
  if (a.kind() != b.kind()) raisef("mixed Int/Uint not allowed for %%/modrem: a:%T, b:%T", a, b);
  if (b.bits() == 0) raise("divide by zero");
  Value q, rem;
  if (a.isInt()) {
    int64_t x = a.asInt(), y = b.asInt();
    // -1 is kept apart because the smallest Int % -1 is undefined in C++, and a remainder by -1 is
    // always 0. Otherwise the remainder has the sign of the dividend: -7 and 3 give remainder -1
    // and quotient -2.
    rem = Value::integer(y == -1 ? 0 : x % y);
    q = Value::integer(y == -1 ? wrapNeg(x) : x / y);
  } else {
    rem = Value::uinteger(a.asUint() % b.asUint());
    q = Value::uinteger(a.asUint() / b.asUint());
  }
  // modrem leaves the quotient below the remainder: 17 5 modrem gives 3, then 2 on top.
  if (op == OpModRem) ds.Push(std::move(q));
  ds.Push(std::move(rem));
}

// An opcode outside these families raises before the stack is touched.
void execNumericOp(Stack<Value>& ds, int64_t op) {
  switch (op) {
    case OpBitAnd: case OpBitOr: case OpBitXor: case OpBitSet: case OpBitClear: case OpBitToggle:
      return opBitDyadic(ds, op);
    case OpBitNot: return opBitNot(ds);
    case OpBoolAnd: case OpBoolOr: return opBoolDyadic(ds, op);
    case OpBoolNot: return opBoolNot(ds);
    case OpEqual: case OpNotEqual: return opEquate(ds, op);
    case OpLessThan: case OpLessThanOrEqual: case OpGreaterThan: case OpGreaterThanOrEqual:
      return opOrder(ds, op);
    case OpCompare: return opCompare(ds);
    case OpZeroEqual: case OpZeroNotEqual: case OpZeroLessThan: case OpZeroLessThanOrEqual:
    case OpZeroGreaterThan: case OpZeroGreaterThanOrEqual:
      return opZeroCompare(ds, op);
    case OpAdd: case OpSub: case OpMul: case OpDiv: return opArith(ds, op);
    case OpAbs: case OpNeg: return opMonadicNumeric(ds, op);
    case OpShiftLeft: case OpShiftRight: case OpRotateLeft: case OpRotateRight: return opShiftRotate(ds, op);
    case OpRem: case OpModRem: return opRemainder(ds, op);
    default: raisef("Invalid dyadic arith op %s", OpCodeName(op));
  }
}

}  // namespace wexel
