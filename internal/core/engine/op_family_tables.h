// The op-family handler tables: one entry per sub-code of each family
// opcode, sized from the rows of sub_ops.def. What runs them and what fills
// them is op_families.h; the tables themselves are a part of CoreHooks.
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

// One entry per sub-code of each family (valid sub-codes are 0 .. count-1);
// the single families have one handler.
struct OpFamilyTables {
  MathMonadicFn mathMonadic[kMathMonadicFnCount] = {};
  OpFamilyFn dtDyadic[kDtDyadicFnCount] = {};
  OpFamilyFn strOp[kStrOpFnCount] = {};
  OpFamilyFn pipeOp[kPipeOpFnCount] = {};
  OpFamilyFn cast[kCastFnCount] = {};
  OpFamilyFn vecUnary[kVecUnaryFnCount] = {};
  OpFamilyFn vecVec[kVecVecFnCount] = {};
  OpSingleFn vecScalar = nullptr;
  OpFamilyFn matUnary[kMatUnaryFnCount] = {};
  OpFamilyFn matMat[kMatMatFnCount] = {};
  OpFamilyFn matVec[kMatVecFnCount] = {};
  OpSingleFn matScalar = nullptr;
  OpFamilyFn matIndex[kMatIndexFnCount] = {};
  OpSingleFn matFactory = nullptr;
  OpFamilyFn setOp[kSetOpFnCount] = {};
};

}  // namespace wexel
