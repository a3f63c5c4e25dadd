// Raw dispatch speed of the inner interpreter: the countdown loop
//   DoLitI n | DDup, >0, branch? +5, DoLitI 1, -, branch -9 | ds$ stop
// runs seven dispatches per iteration. Reports ns per dispatch.
#include <benchmark/benchmark.h>

#include "internal/core/engine/run_environment.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/value/type_registrar.h"
#include "wexelembed/embed.h"

using namespace wexel;

namespace {

// Builds the module and its context on the first call and returns the same pair afterwards, since
// the benchmark library may call the benchmark several times to settle its iteration count.
DictionaryContext* scratchContext(int64_t& moduleId) {
  static DictionaryContext* dc = nullptr;
  static int64_t mid = 0;
  if (!dc) {
    registerAllOpCodeNames();
    if (Status st = EmbedStartup(); !st) raise(st.error());
    const ContextLimits& L = kLocalContextLimits;
    dc = NewDictionaryContext("bench", L.dictMax, L.dictCap, L.ctMax, L.ctCap, L.dtMax, L.dtCap,
                              NewModuleTypeRegistrar());
    Module* m = NewModule("bench", dc, "bench");
    Modules::Get().AddModule(m);
    mid = m->moduleId;
  }
  moduleId = mid;
  return dc;
}

void BM_CountdownDispatch(benchmark::State& state) {
  const int64_t n = state.range(0);
  int64_t mid = 0;
  DictionaryContext* dc = scratchContext(mid);
  // The context outlives this call, so code from an earlier one must go: Append adds at the end,
  // but the run starts at cell 0.
  dc->ct()->Clear();
  // Branch offsets count from the cell after the operand. At a counter of 0, the 5 in cell 5 leads
  // to 6 + 5 = 11, the drop; the -9 in cell 10 leads back to 11 - 9 = 2, the dup. Cells added in
  // between need new offsets.
  for (int64_t c : {int64_t(OpDoLitI), n, int64_t(OpDDup), int64_t(OpZeroGreaterThan), int64_t(OpBranchQ),
                    int64_t(5), int64_t(OpDoLitI), int64_t(1), int64_t(OpSub), int64_t(OpBranch), int64_t(-9),
                    int64_t(OpDDrop), int64_t(OpStop)})
    dc->ct()->Append(c);
  auto rp = NewRunProviderWithLimits(1024, 1024, 256);
  Ref<Task> task = newTaskForModule("bench", mid, dc);
  for (auto _ : state) {
    // Restarts the same task at cell 0, where the literal pushes a fresh n.
    task->ip = EncodeIP(mid, 0);
    Run(task.get(), rp.get());
  }
  const double dispatches = double(n) * 7.0 * double(state.iterations());
  state.counters["ns_per_dispatch"] =
      benchmark::Counter(dispatches, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CountdownDispatch)->Arg(10000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
