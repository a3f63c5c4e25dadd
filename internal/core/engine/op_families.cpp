// The op-family tables and the bodies of their opcodes.
//
// Entries are atomic function pointers so a late registration (a session
// adding a family after start-up) never tears a read on a running thread;
// the loads are relaxed because a function pointer carries no data of its
// own that needs ordering.
#include "internal/core/engine/op_families.h"

#include <atomic>
#include <cmath>

#include "internal/core/engine/axioms.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

// sin .. trunc, in sub-code order. round is half away from zero.
std::atomic<MathMonadicFn> gMath[kMathMonadicFnCount] = {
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

std::atomic<OpFamilyFn> gDtDyadic[kDtDyadicFnCount];
std::atomic<OpFamilyFn> gStrOp[kStrOpFnCount];
std::atomic<OpFamilyFn> gPipeOp[kPipeOpFnCount];
std::atomic<OpFamilyFn> gCast[kCastFnCount];
std::atomic<OpFamilyFn> gVecUnary[kVecUnaryFnCount];
std::atomic<OpFamilyFn> gVecVec[kVecVecFnCount];
std::atomic<OpSingleFn> gVecScalar;
std::atomic<OpFamilyFn> gMatUnary[kMatUnaryFnCount];
std::atomic<OpFamilyFn> gMatMat[kMatMatFnCount];
std::atomic<OpFamilyFn> gMatVec[kMatVecFnCount];
std::atomic<OpSingleFn> gMatScalar;
std::atomic<OpFamilyFn> gMatIndex[kMatIndexFnCount];
std::atomic<OpSingleFn> gMatFactory;
std::atomic<OpFamilyFn> gSetOp[kSetOpFnCount];

template <class Fn>
void setEntry(std::atomic<Fn>* table, int64_t count, int64_t sub, Fn fn, const char* setter) {
  if (sub < 0 || sub >= count) raisef("%s: sub-code %d out of range 0..%d", setter, sub, count - 1);
  table[sub].store(fn, std::memory_order_relaxed);
}

// The sub-op word that runs (op, sub): the first listed one when two words
// share a sub-code (str::cat and str::+).
[[noreturn, gnu::cold]] void notImplementedSubOp(int64_t op, int64_t sub) {
  for (const SubOpRow& r : kSubOpRows)
    if (r.opcode == op && r.subCode == sub) raisef("not implemented: %s", r.name);
  raisef("not implemented: %s", kOpCodeRows[op].word);
}

struct TableCase {
  const char* label;  // the opcode's name in the bad sub-code message
  std::atomic<OpFamilyFn>* fns;
  int64_t count;
};

TableCase tableFor(int64_t op) noexcept {
  switch (op) {
    case OpDtDyadic: return {"OpDtDyadic", gDtDyadic, kDtDyadicFnCount};
    case OpStrOp: return {"OpStrOp", gStrOp, kStrOpFnCount};
    case OpPipeOp: return {"OpPipeOp", gPipeOp, kPipeOpFnCount};
    case OpCast: return {"OpCast", gCast, kCastFnCount};
    case OpVecUnary: return {"OpVecUnary", gVecUnary, kVecUnaryFnCount};
    case OpVecVec: return {"OpVecVec", gVecVec, kVecVecFnCount};
    case OpMatUnary: return {"OpMatUnary", gMatUnary, kMatUnaryFnCount};
    case OpMatMat: return {"OpMatMat", gMatMat, kMatMatFnCount};
    case OpMatVec: return {"OpMatVec", gMatVec, kMatVecFnCount};
    case OpMatIndex: return {"OpMatIndex", gMatIndex, kMatIndexFnCount};
    default: return {"OpSetOp", gSetOp, kSetOpFnCount};
  }
}

}  // namespace

// ---- opcode bodies (listed in opcodes.def)

// Table families: the sub-code is checked before the stack is touched.
void opTableFamily(Activation& a) {
  TableCase t = tableFor(a.op);
  int64_t sub = a.frame.subCode;
  if (sub < 0 || sub >= t.count) raisef("%s: invalid subcode %d", t.label, sub);
  OpFamilyFn fn = t.fns[sub].load(std::memory_order_relaxed);
  if (!fn) notImplementedSubOp(a.op, sub);
  fn(a.rp->DataStack, a.task);
}

// Single-handler families: sub-code 0 only.
void opSingleFamily(Activation& a) {
  const char* label;
  std::atomic<OpSingleFn>* slot;
  switch (a.op) {
    case OpVecScalar: label = "OpVecScalar", slot = &gVecScalar; break;
    case OpMatScalar: label = "OpMatScalar", slot = &gMatScalar; break;
    default: label = "OpMatFactory", slot = &gMatFactory; break;
  }
  int64_t sub = a.frame.subCode;
  if (sub != 0) raisef("%s: invalid subcode %d", label, sub);
  OpSingleFn fn = slot->load(std::memory_order_relaxed);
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
  MathMonadicFn fn = gMath[sub].load(std::memory_order_relaxed);
  if (!fn) notImplementedSubOp(a.op, sub);
  a.rp->DataStack.Push(Value::floating(fn(f)));
}

void setMathMonadicFn(int64_t sub, MathMonadicFn fn) {
  setEntry(gMath, kMathMonadicFnCount, sub, fn, "setMathMonadicFn");
}
void setDtDyadicFn(int64_t sub, OpFamilyFn fn) { setEntry(gDtDyadic, kDtDyadicFnCount, sub, fn, "setDtDyadicFn"); }
void setStrOpFn(int64_t sub, OpFamilyFn fn) { setEntry(gStrOp, kStrOpFnCount, sub, fn, "setStrOpFn"); }
void setPipeOpFn(int64_t sub, OpFamilyFn fn) { setEntry(gPipeOp, kPipeOpFnCount, sub, fn, "setPipeOpFn"); }
void setCastFn(int64_t sub, OpFamilyFn fn) { setEntry(gCast, kCastFnCount, sub, fn, "setCastFn"); }
void setVecUnaryFn(int64_t sub, OpFamilyFn fn) { setEntry(gVecUnary, kVecUnaryFnCount, sub, fn, "setVecUnaryFn"); }
void setVecVecFn(int64_t sub, OpFamilyFn fn) { setEntry(gVecVec, kVecVecFnCount, sub, fn, "setVecVecFn"); }
void setVecScalarFn(OpSingleFn fn) { gVecScalar.store(fn, std::memory_order_relaxed); }
void setMatUnaryFn(int64_t sub, OpFamilyFn fn) { setEntry(gMatUnary, kMatUnaryFnCount, sub, fn, "setMatUnaryFn"); }
void setMatMatFn(int64_t sub, OpFamilyFn fn) { setEntry(gMatMat, kMatMatFnCount, sub, fn, "setMatMatFn"); }
void setMatVecFn(int64_t sub, OpFamilyFn fn) { setEntry(gMatVec, kMatVecFnCount, sub, fn, "setMatVecFn"); }
void setMatScalarFn(OpSingleFn fn) { gMatScalar.store(fn, std::memory_order_relaxed); }
void setMatIndexFn(int64_t sub, OpFamilyFn fn) { setEntry(gMatIndex, kMatIndexFnCount, sub, fn, "setMatIndexFn"); }
void setMatFactoryFn(OpSingleFn fn) { gMatFactory.store(fn, std::memory_order_relaxed); }
void setSetOpFn(int64_t sub, OpFamilyFn fn) { setEntry(gSetOp, kSetOpFnCount, sub, fn, "setSetOpFn"); }

MathMonadicFn mathMonadicFn(int64_t sub) noexcept {
  if (sub < 0 || sub >= kMathMonadicFnCount) return nullptr;
  return gMath[sub].load(std::memory_order_relaxed);
}

}  // namespace wexel
