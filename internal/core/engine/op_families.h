// Op-family handler tables: the maths, date-time, string, pipe, cast, vector,
// matrix and set words run one family opcode with a fixed sub-code, and the
// opcode calls the table entry at that sub-code.
//
// Each subsystem fills its own table during start-up, before any run, with
// the setters below. An empty entry makes its word fail with "not
// implemented: <word>" (the sub-op word's name). Table handlers receive the
// data stack and the running task; the single handlers (vec::scale,
// mat::scale, mat::identity) receive the data stack only. Handlers pop their
// own operands (top first), push their results and raise their failures.
//
// The maths table comes filled with the C library functions; the other
// tables start empty.
#pragma once

#include <cstdint>

#include "internal/core/engine/opcodes.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/stack.h"
#include "internal/core/value/value.h"

namespace wexel {

using MathMonadicFn = double (*)(double);
using OpFamilyFn = void (*)(Stack<Value>& ds, Task* task);
using OpSingleFn = void (*)(Stack<Value>& ds);

// Number of entries of each table (valid sub-codes are 0 .. count-1),
// counted from the rows of sub_ops.def.
namespace subops {
struct FamilySub {
  int64_t family;
  int64_t sub;
};
inline constexpr FamilySub kRows[] = {
#define SUBOP(family, sub, word, fn) {Op##family, sub},
#include "internal/core/engine/sub_ops.def"
#undef SUBOP
};
// One more than the highest sub-code of the family's rows.
constexpr int64_t countOf(int64_t family) {
  int64_t n = 0;
  for (const FamilySub& r : kRows)
    if (r.family == family && r.sub >= n) n = r.sub + 1;
  return n;
}
}  // namespace subops

constexpr int64_t kMathMonadicFnCount = subops::countOf(OpMathMonadic);
constexpr int64_t kDtDyadicFnCount = subops::countOf(OpDtDyadic);
constexpr int64_t kStrOpFnCount = subops::countOf(OpStrOp);
constexpr int64_t kPipeOpFnCount = subops::countOf(OpPipeOp);
constexpr int64_t kCastFnCount = subops::countOf(OpCast);
constexpr int64_t kVecUnaryFnCount = subops::countOf(OpVecUnary);
constexpr int64_t kVecVecFnCount = subops::countOf(OpVecVec);
constexpr int64_t kMatUnaryFnCount = subops::countOf(OpMatUnary);
constexpr int64_t kMatMatFnCount = subops::countOf(OpMatMat);
constexpr int64_t kMatVecFnCount = subops::countOf(OpMatVec);
constexpr int64_t kMatIndexFnCount = subops::countOf(OpMatIndex);
constexpr int64_t kSetOpFnCount = subops::countOf(OpSetOp);

// Setters. A sub-code outside the table raises "<setter>: sub-code %d out
// of range 0..%d"; a null function empties the entry.
void setMathMonadicFn(int64_t sub, MathMonadicFn fn);
void setDtDyadicFn(int64_t sub, OpFamilyFn fn);
void setStrOpFn(int64_t sub, OpFamilyFn fn);
void setPipeOpFn(int64_t sub, OpFamilyFn fn);
void setCastFn(int64_t sub, OpFamilyFn fn);
void setVecUnaryFn(int64_t sub, OpFamilyFn fn);
void setVecVecFn(int64_t sub, OpFamilyFn fn);
void setVecScalarFn(OpSingleFn fn);
void setMatUnaryFn(int64_t sub, OpFamilyFn fn);
void setMatMatFn(int64_t sub, OpFamilyFn fn);
void setMatVecFn(int64_t sub, OpFamilyFn fn);
void setMatScalarFn(OpSingleFn fn);
void setMatIndexFn(int64_t sub, OpFamilyFn fn);
void setMatFactoryFn(OpSingleFn fn);
void setSetOpFn(int64_t sub, OpFamilyFn fn);

// The current maths entry (null when emptied or out of range).
MathMonadicFn mathMonadicFn(int64_t sub) noexcept;


}  // namespace wexel
