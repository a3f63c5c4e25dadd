// The painter's fills alone: a 200x200 rectangle on 640x480 filled solid,
// with the checkerboard, a gradient and a tile, and a stroked circle, so a
// change to the span generators or the rasteriser shows by itself.
#include <benchmark/benchmark.h>

#include "internal/core/draw/image.h"
#include "internal/core/draw/painter.h"

using namespace wexel;

namespace {

Ref<Painter> painterWith(const char* style) {
  Ref<Painter> p = NewPainter(640, 480);
  Fill& f = *p->core().state().fill;
  f.SetStyle(style);
  f.SetColor(webColors[5].color);
  f.SetColor2(webColors[13].color);
  f.SetGradientFromTo(Point{0, 0}, Point{640, 480});
  Ref<Pixmap> tile = NewPixmap(16, 16);
  tile->Fill(webColors[9].color);
  f.SetTileImage(Value::object(makeRef<Image>(std::shared_ptr<const RasterImage>(tile->Raster()))));
  p->core().state().stroke->SetLineStyle("none");
  return p;
}

void fillRect(benchmark::State& state, const char* style) {
  Ref<Painter> p = painterWith(style);
  for (auto _ : state) p->Rect(320.5, 240.5, 200, 200);
  state.SetItemsProcessed(state.iterations() * 200 * 200);
}

void BM_FillSolid(benchmark::State& s) { fillRect(s, "solid"); }
void BM_FillChecker(benchmark::State& s) { fillRect(s, "checkerboard"); }
void BM_FillGradient(benchmark::State& s) { fillRect(s, "gradient"); }
void BM_FillTile(benchmark::State& s) { fillRect(s, "tile"); }

void BM_CircleFillAndStroke(benchmark::State& state) {
  Ref<Painter> p = painterWith("solid");
  p->core().state().stroke->SetLineStyle("solid");
  int i = 0;
  for (auto _ : state) {
    p->Circle(double(i * 37 % 680 - 20), double(i * 53 % 520 - 20), 20);
    ++i;
  }
}

BENCHMARK(BM_FillSolid);
BENCHMARK(BM_FillChecker);
BENCHMARK(BM_FillGradient);
BENCHMARK(BM_FillTile);
BENCHMARK(BM_CircleFillAndStroke);

}  // namespace

BENCHMARK_MAIN();
