// A game frame of blit sprites, offscreen: a 1920x1080 pixmap filled with
// black, then 10,000 16x16 BlitDrawer sprites (a disc, its corners clear,
// so the mask skips them) at spread positions, some clipped by the edges.
// Two ways in: the drawers' own render operation per entity, and the path
// a game's frame step takes (advance the entity's cycler, push the entity
// and the cycler, call its drawer set's render method). Reports the mean
// milliseconds of one frame over five repetitions; the goal is under 16.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "internal/core/draw/pixmap.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/sim/blit_drawers.h"
#include "internal/core/sim/drawer_cycler.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/type_registrar.h"
#include "wexelembed/embed.h"

using namespace wexel;

namespace {

constexpr int64_t kSprites = 10000;
constexpr int64_t kW = 1920, kH = 1080, kSide = 16;
constexpr Color kBlack = colorFromStraight(0, 0, 0, 255);  // a game's default background

// What the frame step hands a drawer: an entity in a game with a raster.
class BenchEntity final : public Object {
 public:
  static constexpr const char* kHostName = "BenchEntity";
  BenchEntity(Ref<Pixmap> px, Point at) noexcept : Object(classIdOf<BenchEntity>(), 0), pixmap(std::move(px)), at(at) {}
  Ref<Pixmap> pixmap;
  Point at;
};

SpritePlace benchPlace(const Value& v) {
  BenchEntity* e = v.objectAs<BenchEntity>();
  return {e->pixmap, e->at};
}

void ensureTypes() {
  static bool done = [] {
    if (Status st = EmbedStartup(); !st) raise(st.error());
    registerBlitDrawerType();
    registerSimDrawerCyclerType();
    registerSimDrawerSetType();
    ResolveBuiltInTypeRegistrations();
    setSpritePlaceFn(benchPlace);
    return true;
  }();
  (void)done;
}

Ref<Mat2C> discSprite() {
  Ref<Mat2C> m = NewMat2C(kSide, kSide);
  for (int64_t r = 0; r < kSide; ++r) {
    for (int64_t c = 0; c < kSide; ++c) {
      const int64_t dx = 2 * c - (kSide - 1), dy = 2 * r - (kSide - 1);
      if (dx * dx + dy * dy <= kSide * kSide)
        m->Put(r, c, colorFromStraight(uint8_t(r * 16), 200, uint8_t(c * 16), 255));
    }
  }
  return m;
}

// Spread over the raster and a little past its edges.
Point spritePos(int64_t i) {
  return Point{double((i * 7919) % (kW + kSide)) - double(kSide / 2),
               double((i * 104729) % (kH + kSide)) - double(kSide / 2)};
}

struct Scene {
  Ref<Pixmap> px = NewPixmap(kH, kW);
  Ref<BlitDrawer> drawer = NewBlitDrawer(discSprite());
  std::vector<Value> entities;
  std::vector<Ref<SimDrawerSet>> sets;

  Scene() {
    ensureTypes();
    for (int64_t i = 0; i < kSprites; ++i) {
      entities.push_back(Value::object(makeRef<BenchEntity>(px, spritePos(i))));
      sets.push_back(NewSimDrawerSet(nullptr, Value::object(drawer), drawer->NewCycler()));
    }
  }
};

void BM_FrameDrawerRender(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    s.px->Fill(kBlack);
    for (const Value& e : s.entities) s.drawer->HandleRender(benchPlace(e), nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_FrameDrawerRender)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FrameThroughDrawerSets(benchmark::State& state) {
  Scene s;
  auto rp = NewRunProviderWithLimits(1024, 1024, 256);
  RunFrame f;
  f.rp = rp.get();
  int64_t ticks = 0;
  for (auto _ : state) {
    s.px->Fill(kBlack);
    ticks += 16;
    for (size_t i = 0; i < s.sets.size(); ++i) {
      SimDrawerSet& set = *s.sets[i];
      set.Cycler()->Advance(ticks);
      f.ds().Push(s.entities[i]);
      f.ds().Push(Value::object(set.Cycler()));
      set.InvokeRender(&f);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_FrameThroughDrawerSets)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
