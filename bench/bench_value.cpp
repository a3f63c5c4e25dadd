// Placeholder so the bench target exists; real benchmarks replace it.
#include <benchmark/benchmark.h>

#include <string>

static void BM_CopyShortString(benchmark::State& state) {
    const std::string source = "0123456789";
    for (auto _ : state) {
        std::string copy = source;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyShortString);

BENCHMARK_MAIN();
