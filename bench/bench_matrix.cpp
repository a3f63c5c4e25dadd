// The three heavy matrix handlers alone, on the matrices bench/matrix.wxl
// builds: a 500×500 mat::*, a 1000×1000 mat::solve and an OLS fit with
// n = 100,000 and p = 10. bench/README.md sets numpy's timings beside them.
#include <benchmark/benchmark.h>

#include "internal/core/numeric/least_squares.h"
#include "internal/core/numeric/mat_words.h"
#include "internal/core/numeric/vec.h"
#include "internal/core/value/type_registrar.h"
#include "wexelembed/embed.h"

using namespace wexel;

namespace {

// (i·7 + j·3) mod 17 / 16: cells the script builds too.
Ref<Mat2f> formulaMatrix(int64_t n, double diagonal) {
  Ref<Mat2f> m = NewMat2f(n, n);
  // Cells lie row by row. For i = 2, j = 5 the value is (14 + 15) % 17 = 12, times 0.0625, so
  // 0.75; before the diagonal is added, all lie between 0 and 1.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) m->data[size_t(i * n + j)] = double((i * 7 + j * 3) % 17) * 0.0625;
  for (int64_t i = 0; i < n; ++i) m->data[size_t(i * n + i)] += diagonal;
  return m;
}

void setUp() {
  static bool done = [] {
    if (Status st = EmbedStartup(); !st) raise(st.error());
    return true;
  }();
  (void)done;
}

void BM_MatMul500(benchmark::State& state) {
  setUp();
  Ref<Mat2f> a = formulaMatrix(500, 0), b = formulaMatrix(500, 1);
  Stack<Value> ds = NewStack<Value>("dataStack", 16);
  for (auto _ : state) {
    ds.Push(Value::object(a));
    ds.Push(Value::object(b));
    runMatMul(ds, nullptr);
    // Takes the product off, so results do not pile up over the iterations.
    ds.Drop();
  }
}
BENCHMARK(BM_MatMul500)->Unit(benchmark::kMillisecond);

void BM_Solve1000(benchmark::State& state) {
  setUp();
  // The 999 other cells of a row sum to at most 999, less than the 1000 added on the diagonal, so
  // the matrix is strictly diagonally dominant and cannot be singular.
  Ref<Mat2f> a = formulaMatrix(1000, 1000);
  Ref<VecNf> b = NewVecNf(1000);
  for (int64_t i = 0; i < 1000; ++i) b->data[size_t(i)] = double(i % 10);
  Stack<Value> ds = NewStack<Value>("dataStack", 16);
  for (auto _ : state) {
    ds.Push(Value::object(a));
    ds.Push(Value::object(b));
    runMatSolve(ds, nullptr);
    ds.Drop();
  }
}
BENCHMARK(BM_Solve1000)->Unit(benchmark::kMillisecond);

void BM_FitOLS100k(benchmark::State& state) {
  setUp();
  const int64_t n = 100000, p = 10;
  Ref<Mat2f> x = NewMat2f(n, p);
  Ref<VecNf> y = NewVecNf(n);
  for (int64_t i = 0; i < n; ++i) {
    // A small disturbance, from -0.03 to 0.03, keeps y from being an exact combination of the
    // columns.
    double yi = double(i % 7 - 3) * 0.01;
    for (int64_t k = 0; k < p; ++k) {
      // Column 0 is the intercept's constant 1; the others step through multiples of 1/97 below 1.
      // For i = 1, k = 2: (5 + 2) % 97 = 7, so v is 7/97 and yi grows by twice that.
      double v = k == 0 ? 1.0 : double((i * (2 * k + 1) + k) % 97) / 97.0;
      x->data[size_t(i * p + k)] = v;
      yi += double(k) * v;
    }
    y->data[size_t(i)] = yi;
  }
  for (auto _ : state) benchmark::DoNotOptimize(FitOLS(y.get(), x.get()).value());
}
BENCHMARK(BM_FitOLS100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
