// Ordinary least-squares linear models y ≈ X β and their comparison by the
// proportional reduction in error (PRE) and its F statistic. A model is
// fixed once fitted; `beta` and `yHat` are its own vectors, shared with the
// scripts that read them.
#pragma once

#include <cstdint>

#include "internal/core/numeric/mat2.h"
#include "internal/core/numeric/vec.h"
#include "internal/core/value/error.h"

namespace wexel {

class OLSModel final : public Object {
 public:
  static constexpr const char* kHostName = "OLSModel";
  static inline Type* languageType = nullptr;  // set when "OLSModel" registers

  OLSModel(Ref<VecNf> b, Ref<VecNf> yh, double sse, double sst, int64_t n, int64_t p)
      : Object(classIdOf<OLSModel>(), kCapTyped), beta(std::move(b)), yHat(std::move(yh)), sse(sse), sst(sst), n(n), p(p) {}
  Type* WexelType() const override { return languageType; }

  const Ref<VecNf> beta;
  const Ref<VecNf> yHat;
  const double sse;
  const double sst;
  const int64_t n;
  const int64_t p;

  const Ref<VecNf>& Beta() const noexcept { return beta; }
  const Ref<VecNf>& YHat() const noexcept { return yHat; }
  double SSE() const noexcept { return sse; }
  double SST() const noexcept { return sst; }
  int64_t N() const noexcept { return n; }
  int64_t P() const noexcept { return p; }
  int64_t DF() const noexcept { return n - p; }
  // 0 when sst is 0; 1 − sse/sst otherwise, with a rounding residue in
  // (−1e-12, 0) reported as 0.
  double R2() const noexcept;
  // sqrt(sse / (n − p)), NaN without residual degrees of freedom.
  double RMSE() const noexcept;

  // X β; fails with "OLS.predict: X cols %d != p %d".
  Result<Ref<VecNf>> Predict(const Mat2f& x) const;
};

class ModelCompareResult final : public Object {
 public:
  static constexpr const char* kHostName = "ModelCompareResult";
  static inline Type* languageType = nullptr;  // set when "ModelCompareResult" registers

  ModelCompareResult() : Object(classIdOf<ModelCompareResult>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  double sseC = 0, sseA = 0, pre = 0, f = 0;
  int64_t df1 = 0, df2 = 0, n = 0, pC = 0, pA = 0;
};

// Fits on copies of y and X; see the failures in least_squares.cpp.
Result<Ref<OLSModel>> FitOLS(const VecNf* y, const Mat2f* x);
// Compares a compact model c with an augmented model a of the same data.
Result<Ref<ModelCompareResult>> CompareOLS(const OLSModel* c, const OLSModel* a);

}  // namespace wexel
