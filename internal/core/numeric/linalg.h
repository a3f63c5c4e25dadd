// The dense linear-algebra facility behind the mat:: words and least-squares
// fitting: the matrix product, the matrix-vector product and the solve of
// A x = b for one right-hand side, on row-major arrays of doubles. Callers
// guarantee positive shapes and full arrays. The library that does the work
// stays inside linalg.cpp.
#pragma once

#include <cstdint>

#include "internal/core/value/error.h"

namespace wexel {

// c (m × n) = a (m × k) · b (k × n); c must hold zeros on entry (a new
// matrix does) and must not overlap a or b.
void denseMatMul(const double* a, int64_t m, int64_t k, const double* b, int64_t n, double* c);
// y (m) = a (m × n) · x (n); y must not overlap a or x.
void denseMatVec(const double* a, int64_t m, int64_t n, const double* x, double* y);

// The condition estimate above which a solve is refused.
constexpr double kSolveConditionLimit = 1e16;

// Solves a (m × n) x = b (m) into x (n), on copies of a and b: an LU
// factorisation with partial pivoting for a square a, the least-squares
// solution by QR when m > n, the least-norm solution by LQ (a QR of aᵀ) when
// m < n. Fails with "matrix singular or near-singular with condition number
// %.4e" when a pivot is zero (+Inf) or the condition estimate (1/rcond for
// LU, ‖R‖₁·‖R⁻¹‖₁ for QR and LQ) exceeds the limit or is NaN.
Status denseSolve(const double* a, int64_t m, int64_t n, const double* b, double* x);

}  // namespace wexel
