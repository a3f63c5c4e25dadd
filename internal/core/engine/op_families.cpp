// The bodies of the family opcodes, over the tables of the installed core
// hooks (CoreHooks::families), which nothing changes once installed.
#include "internal/core/engine/op_families.h"

#include <cmath>

#include "internal/core/engine/axioms.h"
#include "internal/core/engine/core_hooks.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

// sin .. trunc, in sub-code order. round is half away from zero.
constexpr MathMonadicFn kCMaths[kMathMonadicFnCount] = {
    +[](double x) { return std::sin(x); },   +[](double x) { return std::cos(x); },
    +[](double x) { return std::tan(x); },   +[](double x) { return std::asin(x); },
    +[](double x) { return std::acos(x); },  +[](double x) { return std::atan(x); },
    +[](double x) { return std::sinh(x); },  +[](double x) { return std::cosh(x); },
    +[](double x) { return std::tanh(x); },  +[](double x) { return std::asinh(x); },
    +[](double x) { return std::acosh(x); }, +[](double x) { return std::atanh(x); },
    +[](double x) { return std::sqrt(x); },  +[](double x) { return std::cbrt(x); },
    +[](double x) { return std::exp(x); },   +[](double x) { return std::log(x); },
    +[](double x) { return std::log2(x); },  +[](double x) { return std::log10(x); },
    +[](double x) { return std::ceil(x); },  +[](double x) { return std::floor(x); },
    +[](double x) { return std::round(x); }, +[](double x) { return std::trunc(x); },
};

// The sub-op word that runs (op, sub): the first listed one when two words
// share a sub-code (str::cat and str::+).
[[noreturn, gnu::cold]] void notImplementedSubOp(int64_t op, int64_t sub) {
  for (const SubOpRow& r : kSubOpRows)
    if (r.opcode == op && r.subCode == sub) raisef("not implemented: %s", r.name);
  raisef("not implemented: %s", kOpCodeRows[op].word);
}

struct TableCase {
  const char* label;  // the opcode's name in the bad sub-code message
  const OpFamilyFn* fns;
  int64_t count;
};

template <size_t N>
constexpr TableCase tableCase(const char* label, const OpFamilyFn (&fns)[N]) noexcept {
  return {label, fns, int64_t(N)};
}

TableCase tableFor(int64_t op) noexcept {
  const OpFamilyTables& t = coreHooks().families;
  switch (op) {
    case OpDtDyadic: return tableCase("OpDtDyadic", t.dtDyadic);
    case OpStrOp: return tableCase("OpStrOp", t.strOp);
    case OpPipeOp: return tableCase("OpPipeOp", t.pipeOp);
    case OpCast: return tableCase("OpCast", t.cast);
    case OpVecUnary: return tableCase("OpVecUnary", t.vecUnary);
    case OpVecVec: return tableCase("OpVecVec", t.vecVec);
    case OpMatUnary: return tableCase("OpMatUnary", t.matUnary);
    case OpMatMat: return tableCase("OpMatMat", t.matMat);
    case OpMatVec: return tableCase("OpMatVec", t.matVec);
    case OpMatIndex: return tableCase("OpMatIndex", t.matIndex);
    default: return tableCase("OpSetOp", t.setOp);
  }
}

}  // namespace

// ---- opcode bodies (listed in opcodes.def)

// Table families: the sub-code is checked before the stack is touched.
void opTableFamily(Activation& a) {
  TableCase t = tableFor(a.op);
  int64_t sub = a.frame.subCode;
  if (sub < 0 || sub >= t.count) raisef("%s: invalid subcode %d", t.label, sub);
  OpFamilyFn fn = t.fns[sub];
  if (!fn) notImplementedSubOp(a.op, sub);
  fn(a.rp->DataStack, a.task);
}

// Single-handler families: sub-code 0 only.
void opSingleFamily(Activation& a) {
  const OpFamilyTables& t = coreHooks().families;
  const char* label;
  OpSingleFn fn;
  switch (a.op) {
    case OpVecScalar: label = "OpVecScalar", fn = t.vecScalar; break;
    case OpMatScalar: label = "OpMatScalar", fn = t.matScalar; break;
    default: label = "OpMatFactory", fn = t.matFactory; break;
  }
  int64_t sub = a.frame.subCode;
  if (sub != 0) raisef("%s: invalid subcode %d", label, sub);
  if (!fn) notImplementedSubOp(a.op, sub);
  fn(a.rp->DataStack);
}

// (mathMonadic) ( x -- f ): the operand is popped and converted before the
// sub-code is checked, so a bad sub-code still consumes it.
void opMathMonadic(Activation& a) {
  Value x = a.rp->DataStack.Pop();
  double f;
  switch (x.kind()) {
    case Kind::Int: f = double(x.asInt()); break;
    case Kind::Uint: f = double(x.asUint()); break;
    case Kind::Float: f = x.asFloat(); break;
    default: raisef("OpMathMonadic: invalid type: %T", x);
  }
  int64_t sub = a.frame.subCode;
  if (sub < 0 || sub >= kMathMonadicFnCount) raiseIndexOutOfRange(sub, kMathMonadicFnCount);
  MathMonadicFn fn = coreHooks().families.mathMonadic[sub];
  if (!fn) notImplementedSubOp(a.op, sub);
  a.rp->DataStack.Push(Value::floating(fn(f)));
}

void fillMathOps(OpFamilyTables& t) {
  for (int64_t sub = 0; sub < kMathMonadicFnCount; ++sub) t.mathMonadic[sub] = kCMaths[sub];
}

MathMonadicFn mathMonadicFn(int64_t sub) noexcept {
  if (sub < 0 || sub >= kMathMonadicFnCount) return nullptr;
  return coreHooks().families.mathMonadic[sub];
}

}  // namespace wexel
