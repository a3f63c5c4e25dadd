// The mat:: words on Float matrices (`Mat2f`) and float vectors, and their
// operand checks. Products and solves go to the dense facility (linalg.h);
// the rest are element loops. Every word leaves new values and never
// changes its operands.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/core/numeric/mat2.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/stack.h"

namespace wexel {

// Pops a Mat2f (a matrix of any other cell type is refused); raises
// "<word>: want *Mat2f, got %T" (the operand stays).
Ref<Mat2f> popMat2f(Stack<Value>& ds, std::string_view word);
// Raises "<word>: shape mismatch %d×%d vs %d×%d" unless the shapes agree.
void requireSameMatShape(std::string_view word, const Mat2f& a, const Mat2f& b);

void runMatTranspose(Stack<Value>& ds, Task*);
void runMatCopy(Stack<Value>& ds, Task*);
void runMatMul(Stack<Value>& ds, Task*);
void runMatAdd(Stack<Value>& ds, Task*);
void runMatSub(Stack<Value>& ds, Task*);
void runMatMatvec(Stack<Value>& ds, Task*);
void runMatSolve(Stack<Value>& ds, Task*);
void runMatScale(Stack<Value>& ds);
void runMatRow(Stack<Value>& ds, Task*);
void runMatCol(Stack<Value>& ds, Task*);
void runMatIdentity(Stack<Value>& ds);

}  // namespace wexel
