#include "internal/core/numeric/linalg.h"

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <vector>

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
  // A row-major copy is a straight copy; the LU runs on it in place.
  RowMat A = ConstRowMap(a, n, n);
  Eigen::PartialPivLU<Eigen::Ref<RowMat>> lu(A);
  const auto& f = lu.matrixLU();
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
  Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(A);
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
  Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(At);
  Eigen::MatrixXd r = qr.matrixQR().topRows(m).triangularView<Eigen::Upper>();
  double cond = triangularCondition(r);
  if (!acceptable(cond)) return singular(cond);
  Eigen::VectorXd z = Eigen::VectorXd::Zero(n);
  z.head(m) = r.transpose().triangularView<Eigen::Lower>().solve(ConstVecMap(b, m));
  VecMap(x, n) = qr.householderQ() * z;
  return {};
}

#if EIGEN_VERSION_AT_LEAST(3, 4, 0)
// Eigen's product allocates its packing panels afresh on every call; for the
// sizes scripts use they are megabytes, so each product paid for fresh pages
// (most of a 500×500 product's time on a virtual machine). The panels are
// kept per thread instead, sized as Eigen sizes them, and reused.
class ReusedBlocking : public Eigen::internal::level3_blocking<double, double> {
 public:
  // Blocking of the row-major product m × k by k × n, which Eigen runs as the
  // column-major n × m product of the transposes.
  ReusedBlocking(Eigen::Index m, Eigen::Index k, Eigen::Index n) {
    m_mc = n;
    m_nc = m;
    m_kc = k;
    Eigen::internal::computeProductBlockingSizes<double, double, 1, Eigen::Index>(m_kc, m_mc, m_nc, 1);
    thread_local std::vector<double, Eigen::aligned_allocator<double>> panelA, panelB;
    size_t sizeA = size_t(m_mc * m_kc), sizeB = size_t(m_kc * m_nc);
    if (panelA.size() < sizeA) panelA.resize(sizeA);
    if (panelB.size() < sizeB) panelB.resize(sizeB);
    m_blockA = panelA.data();
    m_blockB = panelB.data();
  }
};
#endif

}  // namespace

void denseMatMul(const double* a, int64_t m, int64_t k, const double* b, int64_t n, double* c) {
#if EIGEN_VERSION_AT_LEAST(3, 4, 0)
  // c += a·b on the zeroed result, by Eigen's blocked kernel.
  ReusedBlocking blocking(m, k, n);
  Eigen::internal::general_matrix_matrix_product<Eigen::Index, double, Eigen::RowMajor, false, double, Eigen::RowMajor,
                                                 false, Eigen::RowMajor, 1>::run(m, n, k, a, k, b, n, c, 1, n, 1.0,
                                                                                 blocking, nullptr);
#else
  Eigen::Map<RowMat>(c, m, n).noalias() += ConstRowMap(a, m, k) * ConstRowMap(b, k, n);
#endif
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
