// PainterCanvas: what a painter's strokes, fills and fonts write through:
// the pixmap drawn on and the graphics context over its raster. The painter
// and every Stroke, Fill and Font it made share one canvas; rebinding the
// painter to another pixmap replaces both fields in place, so objects of
// saved states follow. The canvas refers to none of them, so no cycle.
#pragma once

#include <memory>

#include "internal/core/draw/gfx_context.h"
#include "internal/core/draw/pixmap.h"

namespace wexel {

struct PainterCanvas {
  Ref<Pixmap> pixmap;
  std::unique_ptr<GfxContext> gfx;

  // World to raster: subtract the pixmap's view origin when it has one.
  Point toRaster(double x, double y) const noexcept {
    if (!pixmap->HasViewOrigin()) return Point{x, y};
    Point o = pixmap->ViewOrigin();
    return Point{x - o.X, y - o.Y};
  }
};

}  // namespace wexel
