#include "internal/core/numeric/linalg.h"

#include <Eigen/Dense>
#include <cmath>
#include <limits>

#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRowMap = Eigen::Map<const RowMat>;
using ConstVecMap = Eigen::Map<const Eigen::VectorXd>;
using VecMap = Eigen::Map<Eigen::VectorXd>;

constexpr double kInf = std::numeric_limits<double>::infinity();

Status singular(double cond) { return errorf("matrix singular or near-singular with condition number %.4e", cond); }

bool acceptable(double cond) { return cond <= kSolveConditionLimit; }  // false for NaN

double norm1(const Eigen::MatrixXd& m) { return m.cwiseAbs().colwise().sum().maxCoeff(); }

// ‖R‖₁·‖R⁻¹‖₁ of an upper-triangular R; +Inf at a zero diagonal entry.
double triangularCondition(const Eigen::MatrixXd& r) {
  for (Eigen::Index i = 0; i < r.rows(); ++i)
    if (r(i, i) == 0.0) return kInf;
  Eigen::MatrixXd inv = r.triangularView<Eigen::Upper>().solve(Eigen::MatrixXd::Identity(r.rows(), r.cols()));
  return norm1(r) * norm1(inv);
}

Status solveSquare(const double* a, int64_t n, const double* b, double* x) {
  Eigen::MatrixXd A = ConstRowMap(a, n, n);
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(A);
  const Eigen::MatrixXd& f = lu.matrixLU();
  double cond = 0;
  for (Eigen::Index i = 0; i < n && cond != kInf; ++i)
    if (f(i, i) == 0.0) cond = kInf;
  if (cond != kInf) cond = 1.0 / lu.rcond();
  if (!acceptable(cond)) return singular(cond);
  VecMap(x, n) = lu.solve(ConstVecMap(b, n));
  return {};
}

Status solveTall(const double* a, int64_t m, int64_t n, const double* b, double* x) {
  Eigen::MatrixXd A = ConstRowMap(a, m, n);
  Eigen::HouseholderQR<Eigen::MatrixXd> qr(A);
  Eigen::MatrixXd r = qr.matrixQR().topRows(n).triangularView<Eigen::Upper>();
  double cond = triangularCondition(r);
  if (!acceptable(cond)) return singular(cond);
  VecMap(x, n) = qr.solve(ConstVecMap(b, m));
  return {};
}

// A = Rᵀ Qᵀ from the QR of Aᵀ; x = Q [R⁻ᵀ b; 0] has the least norm.
Status solveWide(const double* a, int64_t m, int64_t n, const double* b, double* x) {
  // Aᵀ in column-major order has exactly A's row-major layout.
  Eigen::MatrixXd At = Eigen::Map<const Eigen::MatrixXd>(a, n, m);
  Eigen::HouseholderQR<Eigen::MatrixXd> qr(At);
  Eigen::MatrixXd r = qr.matrixQR().topRows(m).triangularView<Eigen::Upper>();
  double cond = triangularCondition(r);
  if (!acceptable(cond)) return singular(cond);
  Eigen::VectorXd z = Eigen::VectorXd::Zero(n);
  z.head(m) = r.transpose().triangularView<Eigen::Lower>().solve(ConstVecMap(b, m));
  VecMap(x, n) = qr.householderQ() * z;
  return {};
}

}  // namespace

void denseMatMul(const double* a, int64_t m, int64_t k, const double* b, int64_t n, double* c) {
  Eigen::Map<RowMat>(c, m, n).noalias() = ConstRowMap(a, m, k) * ConstRowMap(b, k, n);
}

void denseMatVec(const double* a, int64_t m, int64_t n, const double* x, double* y) {
  VecMap(y, m).noalias() = ConstRowMap(a, m, n) * ConstVecMap(x, n);
}

Status denseSolve(const double* a, int64_t m, int64_t n, const double* b, double* x) {
  if (m == n) return solveSquare(a, n, b, x);
  if (m > n) return solveTall(a, m, n, b, x);
  return solveWide(a, m, n, b, x);
}

}  // namespace wexel
