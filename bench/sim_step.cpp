// One motion-and-hit step of a crowded 1920x1080 field: half circles, half
// squares, radius 2 to 4 (squares of side 4 to 8), moving at up to 200 px/s,
// bouncing off the walls and off each other, at the 16 ms motion rate.
// Nothing is reported (no event bits), so a step is motion, walls and the
// hit pass alone. bench/sim_step_pygame.py is its pygame twin.
//
// BM_Step/N times the engine's step (the grid search); BM_StepAllPairs/N
// the same step visiting every pair, the reference the grid replaces.
#include <benchmark/benchmark.h>

#include <random>

#include "internal/core/sim/sim_engine.h"
#include "internal/core/sim/sim_entity.h"
#include "internal/core/sim/sim_game_core.h"
#include "internal/core/sim/sim_options.h"

using namespace wexel;

namespace {

constexpr double kW = 1920, kH = 1080;

Ref<SimGameCore> crowd(int64_t n) {
  Ref<SimGameCore> g = NewSimGameCore();
  g->storePixSize({kW, kH});
  g->clock()->SetMheRate(16);
  g->options()->SetAllBoundaryModes(BoundaryMode::kCrossBounce | BoundaryMode::kHitBounce);
  std::mt19937 rng(1);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  for (int64_t i = 0; i < n; ++i) {
    Ref<SimEntity> e = NewSimEntity();
    double r = uni(2, 4);
    if (i % 2) {
      e->SetHitArea(makeRef<CircleHitArea>(Point{0, 0}, r, 1));
    } else {
      e->SetHitArea(makeRef<RectHitArea>(Rect{{-r, -r}, {2 * r, 2 * r}}, 1));
    }
    e->SetAt({uni(0, kW), uni(0, kH)});
    e->SetVelocity(uni(-200, 200), uni(-200, 200));
    g->AddEntity(e);
  }
  return g;
}

void runSteps(benchmark::State& state, SimMHEngine::PairSearch search) {
  Ref<SimGameCore> g = crowd(state.range(0));
  g->mhe()->setPairSearch(search);
  for (int i = 0; i < 30; ++i) g->mhe()->Step();  // settle the first overlaps
  for (auto _ : state) g->mhe()->Step();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Step(benchmark::State& state) { runSteps(state, SimMHEngine::PairSearch::Grid); }
void BM_StepAllPairs(benchmark::State& state) { runSteps(state, SimMHEngine::PairSearch::AllPairs); }

BENCHMARK(BM_Step)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepAllPairs)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
