/*
 * Fits linear models by least squares, compares two fits with an F statistic, and exposes both to
 * scripts. FitOLS gets coefficients from denseSolve and fitted values from denseMatVec, then
 * reduces the data to two sums of squares; R2, RMSE and CompareOLS work from those sums and the
 * counts alone, without the original y or X. These functions report failure through Result, and
 * the native words below pop their operands from the stack and turn such an error into a raise.
 * registerLeastSquaresTypes ties the getters and words to the two language types.
 */
#include "internal/core/numeric/least_squares.h"

#include <cmath>
#include <limits>

#include "internal/core/numeric/linalg.h"
#include "internal/core/numeric/mat_types.h"
#include "internal/core/numeric/mat_words.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

double OLSModel::R2() const noexcept {
  // A constant y gives sst 0, and the division below would have no meaning.
  if (sst == 0.0) return 0.0;
  double r = 1.0 - sse / sst;
  // Only a tiny negative is flattened. Larger ones are genuine: FitOLS adds no constant column, so
  // y = (1, 2) on the single column (1, -1) gives sse 4.5, sst 0.5 and an R2 of -8.
  if (r > -1e-12 && r < 0.0) return 0.0;
  return r;
}

double OLSModel::RMSE() const noexcept {
  // With sse 12, n 5 and p 2 this is sqrt(12 / 3) = 2. At n == p a rounding residue divided by 0
  // would come out as infinity, hence the NaN.
  if (n - p > 0) return std::sqrt(sse / double(n - p));
  return std::numeric_limits<double>::quiet_NaN();
}

Result<Ref<VecNf>> OLSModel::Predict(const Mat2f& x) const {
  // denseMatVec gets bare pointers, so this test is what keeps its reads of beta in bounds. The
  // row count is free and need not equal the n of the fit.
  if (x.cols != p) return errorf("OLS.predict: X cols %d != p %d", x.cols, p);
  Ref<VecNf> out = NewVecNf(x.rows);
  denseMatVec(x.data.data(), x.rows, x.cols, beta->data.data(), out->data.data());
  return out;
}

// Failures, in this order: "OLS.fit: nil y or X", "OLS.fit: y len %d != X
// rows %d", "OLS.fit: need n >= p, got %d×%d", then "OLS.fit: %w" around the
// facility's singular-matrix text (collinear columns, for instance).
Result<Ref<OLSModel>> FitOLS(const VecNf* y, const Mat2f* x) {
  if (!y || !x) return Error("OLS.fit: nil y or X");
  const int64_t n = x->rows, p = x->cols;
  // The solver sees no lengths, so the shapes must agree before the data pointers are handed over.
  if (y->Len() != n) return errorf("OLS.fit: y len %d != X rows %d", y->Len(), n);
  // A wide X would send denseSolve to its least-norm branch, which returns an answer even though
  // the coefficients are not determined. n == p passes and is solved by LU, leaving DF at 0.
  if (n < p) return errorf("OLS.fit: need n >= p, got %d×%d", n, p);
  Ref<VecNf> beta = NewVecNf(p);
  Status st = denseSolve(x->data.data(), n, p, y->data.data(), beta->data.data());
  if (!st) return wrapErrorf(st.error(), "OLS.fit: %w", st.error());
  Ref<VecNf> yHat = NewVecNf(n);
  denseMatVec(x->data.data(), n, p, beta->data.data(), yHat->data.data());
  double sse = 0.0, total = 0.0;
  // The mean must be known before sst can be summed, so the first pass gathers sse and the total
  // and a second pass follows. For y = (1, 2, 6) the mean is 3 and sst is 4 + 1 + 9 = 14.
  for (int64_t i = 0; i < n; ++i) {
    double d = y->data[size_t(i)] - yHat->data[size_t(i)];
    sse += d * d;
    total += y->data[size_t(i)];
  }
  double mean = total / double(n), sst = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    double d = y->data[size_t(i)] - mean;
    sst += d * d;
  }
  return makeRef<OLSModel>(std::move(beta), std::move(yHat), sse, sst, n, p);
}

Result<Ref<ModelCompareResult>> CompareOLS(const OLSModel* c, const OLSModel* a) {
  if (!c || !a) return Error("OLS.compare: nil model");
  // Equal n is the only check on the data itself; the caller must pass models of the same y, with
  // the columns of c contained in those of a.
  if (c->n != a->n) return errorf("OLS.compare: n mismatch %d vs %d", c->n, a->n);
  if (a->p <= c->p) return errorf("OLS.compare: need pA > pC, got %d vs %d", a->p, c->p);
  int64_t df2 = c->n - a->p;
  // A model with as many coefficients as rows leaves no residual degrees of freedom to divide by.
  if (df2 < 1) return errorf("OLS.compare: df2=%d", df2);
  int64_t df1 = a->p - c->p;
  // Example: n 20, pC 1, pA 3, sseC 100 and sseA 60 give pre 0.4, df1 2, df2 17 and f = 0.2 / (0.6
  // / 17), about 5.67. When sseC is 0 there is no error left to reduce, so pre and f are both 0.
  double pre = c->sse != 0.0 ? (c->sse - a->sse) / c->sse : 0.0;
  // pre reaches 1 when a leaves no error, which would make the denominator zero.
  double f = pre >= 1.0 ? std::numeric_limits<double>::infinity() : (pre / double(df1)) / ((1.0 - pre) / double(df2));
  Ref<ModelCompareResult> r = makeRef<ModelCompareResult>();
  r->sseC = c->sse;
  r->sseA = a->sse;
  r->pre = pre;
  r->f = f;
  r->df1 = df1;
  r->df2 = df2;
  r->n = c->n;
  r->pC = c->p;
  r->pA = a->p;
  return r;
}

namespace {

// Getters receive a bare Value; wrapping it in a pair lets them use the same receiver cast as the
// native methods.
OLSModel* modelOf(const Value& v) { return receiverAs<OLSModel>(TypeObjPair{v, nullptr}); }
ModelCompareResult* resultOf(const Value& v) { return receiverAs<ModelCompareResult>(TypeObjPair{v, nullptr}); }

// Bridge from Result to the interpreter's faults: an error is raised, a value is moved out.
template <class T>
T take(Result<T> r) {
  if (!r) raise(r.error());
  return std::move(r).value();
}

// ( y X -- OLSModel )
void nativeFit(RunFrame* f, const TypeObjPair&) {
  // X lies on top of the stack, so it is popped before y.
  Ref<Mat2f> x = popMat2f(f->ds(), "OLSModel.fit");
  Ref<VecNf> y = popVecNf(f->ds(), "OLSModel.fit");
  f->ds().Push(Value::object(take(FitOLS(y.get(), x.get()))));
}

// Pops an OLSModel (the type-mismatch fault otherwise; the operand stays).
Ref<OLSModel> popModel(Stack<Value>& ds) {
  OLSModel* m = ds.Peek().objectAs<OLSModel>();
  if (!m) raiseTypeMismatch("*OLSModel", ds.Peek());
  // The reference is taken before Drop, so the model survives losing its stack slot.
  Ref<OLSModel> r(m);
  ds.Drop();
  return r;
}

// ( C A -- ModelCompareResult )
void nativeCompare(RunFrame* f, const TypeObjPair&) {
  // The augmented model is on top and comes off first, while CompareOLS expects the compact one
  // first. Swapped operands end in its "need pA > pC" error.
  Ref<OLSModel> a = popModel(f->ds());
  Ref<OLSModel> c = popModel(f->ds());
  f->ds().Push(Value::object(take(CompareOLS(c.get(), a.get()))));
}

// ( X -- VecNf )
void nativePredict(RunFrame* f, const TypeObjPair& p) {
  OLSModel* m = receiverAs<OLSModel>(p);
  Ref<Mat2f> x = popMat2f(f->ds(), "OLSModel.predict");
  f->ds().Push(Value::object(take(m->Predict(*x))));
}

Value olsModelBeta(const Value& o) { return Value::object(modelOf(o)->beta); }
Value olsModelYHat(const Value& o) { return Value::object(modelOf(o)->yHat); }
Value olsModelSse(const Value& o) { return Value::floating(modelOf(o)->sse); }
Value olsModelSst(const Value& o) { return Value::floating(modelOf(o)->sst); }
// R2, RMSE and DF are worked out on each read; the other getters return stored fields.
Value olsModelR2(const Value& o) { return Value::floating(modelOf(o)->R2()); }
Value olsModelRmse(const Value& o) { return Value::floating(modelOf(o)->RMSE()); }
Value olsModelN(const Value& o) { return Value::integer(modelOf(o)->n); }
Value olsModelP(const Value& o) { return Value::integer(modelOf(o)->p); }
Value olsModelDf(const Value& o) { return Value::integer(modelOf(o)->DF()); }
Value compareResultSseC(const Value& o) { return Value::floating(resultOf(o)->sseC); }
Value compareResultSseA(const Value& o) { return Value::floating(resultOf(o)->sseA); }
Value compareResultPre(const Value& o) { return Value::floating(resultOf(o)->pre); }
Value compareResultF(const Value& o) { return Value::floating(resultOf(o)->f); }
Value compareResultDf1(const Value& o) { return Value::integer(resultOf(o)->df1); }
Value compareResultDf2(const Value& o) { return Value::integer(resultOf(o)->df2); }
Value compareResultN(const Value& o) { return Value::integer(resultOf(o)->n); }
Value compareResultPC(const Value& o) { return Value::integer(resultOf(o)->pC); }
Value compareResultPA(const Value& o) { return Value::integer(resultOf(o)->pA); }

}  // namespace

void registerLeastSquaresTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();

  Type* t = NewRegisteringType("OLSModel", nullZero, MakePointerTypeCheckCoerce<OLSModel>("OLSModel"));
  // WexelType of every model returns this pointer, which is null until it is set here.
  OLSModel::languageType = t;
  t->registerProperty("beta", "VecNf", olsModelBeta);
  t->registerProperty("yHat", "VecNf", olsModelYHat);
  t->registerProperty("sse", "Float", olsModelSse);
  t->registerProperty("sst", "Float", olsModelSst);
  t->registerProperty("r2", "Float", olsModelR2);
  t->registerProperty("rmse", "Float", olsModelRmse);
  t->registerProperty("n", "Int", olsModelN);
  t->registerProperty("p", "Int", olsModelP);
  t->registerProperty("df", "Int", olsModelDf);
  t->registerNativeClassMethod("fit", nativeFit);
  t->registerNativeClassMethod("compare", nativeCompare);
  t->registerNativeMethod("predict", nativePredict);
  reg->RegisterCurrentType(t);

  // Registered with properties alone; scripts obtain a result from OLSModel.compare.
  Type* r = NewRegisteringType("ModelCompareResult", nullZero,
                               MakePointerTypeCheckCoerce<ModelCompareResult>("ModelCompareResult"));
  ModelCompareResult::languageType = r;
  r->registerProperty("sseC", "Float", compareResultSseC);
  r->registerProperty("sseA", "Float", compareResultSseA);
  r->registerProperty("pre", "Float", compareResultPre);
  r->registerProperty("f", "Float", compareResultF);
  r->registerProperty("df1", "Int", compareResultDf1);
  r->registerProperty("df2", "Int", compareResultDf2);
  r->registerProperty("n", "Int", compareResultN);
  r->registerProperty("pC", "Int", compareResultPC);
  r->registerProperty("pA", "Int", compareResultPA);
  reg->RegisterCurrentType(r);
}

}  // namespace wexel
