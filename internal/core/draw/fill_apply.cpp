// Turning a Fill into the context's fill paint for one shape, and the
// bounding boxes the painter's rotated shapes use.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "internal/core/draw/painter.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

// Plain conversion: the caller must already have ruled out NaN and values outside int64_t, as
// satFloor does.
int64_t floorI(double v) noexcept { return int64_t(std::floor(v)); }
int64_t ceilI(double v) noexcept { return int64_t(std::ceil(v)); }

// floor/ceil of coordinates that may be huge or NaN: saturated, NaN as 0,
// so no conversion is undefined.
int64_t satFloor(double v) noexcept {
  if (std::isnan(v)) return 0;
  // 9.2e18 lies a little below 2^63 (about 9.223e18), so whatever passes both tests fits after
  // rounding.
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return floorI(v);
}
int64_t satCeil(double v) noexcept {
  if (std::isnan(v)) return 0;
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return ceilI(v);
}

// Sorts each axis by itself, so a negative half-width still gives min <= max: x0 = 5 and x1 = 2
// become 2..5.
ShapeBox orderedBox(int64_t x0, int64_t y0, int64_t x1, int64_t y1) noexcept {
  return ShapeBox{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

// Nearest-neighbour scaling of all of src into a straight-alpha raster.
std::shared_ptr<const RasterImage> scaleNearest(const RasterImage& src, int64_t w, int64_t h) {
  checkAllocation("Fill.tile", uint64_t(w) * uint64_t(h), 4);
  auto out = std::make_shared<DecodedImage>(ImageRect{0, 0, w, h}, "NRGBA");
  std::vector<uint8_t>& pix = out->pixels();
  pix.assign(size_t(w * h * 4), 0);
  ImageRect b = src.Bounds();
  int64_t sw = b.MaxX - b.MinX, sh = b.MaxY - b.MinY;
  // With no source pixels the result stays as zeroed above, fully transparent, and no source row
  // is read.
  if (sw <= 0 || sh <= 0) return out;
  std::vector<uint8_t> row(size_t(sw) * 4);
  int64_t lastRow = -1;
  for (int64_t y = 0; y < h; ++y) {
    // Samples at the centre of each target row, (y + 0.5) * sh / h, in whole numbers. With sh = 2
    // and h = 4 the rows are 0, 0, 1, 1. The result stays below sh since 2y + 1 < 2h, and the
    // 128-bit product leaves room for large sizes.
    int64_t sy = int64_t((__int128(2 * y + 1) * sh) / (2 * h));
    // sy never decreases as y grows, so remembering one row is enough to read each needed source
    // row once, even when enlarging.
    if (sy != lastRow) {
      src.ReadRowNRGBA(b.MinY + sy, row.data());
      lastRow = sy;
    }
    uint8_t* d = pix.data() + size_t(y * w * 4);
    for (int64_t x = 0; x < w; ++x) {
      int64_t sx = int64_t((__int128(2 * x + 1) * sw) / (2 * w));
      std::copy_n(row.data() + sx * 4, 4, d + x * 4);
    }
  }
  return out;
}

// A scaled side is never below one pixel: 3 * 0.1 rounds to 0 and becomes 1, so the target raster
// always has pixels.
int64_t zoomedDim(int64_t n, double zoom) noexcept {
  double v = double(n) * zoom;
  // Written as a negated test so that NaN lands here too, giving 1, while a huge product is capped
  // instead of overflowing the conversion.
  if (!(v < 9.0e18)) return std::isnan(v) ? 1 : std::numeric_limits<int64_t>::max() / 8;
  int64_t r = roundHalfAway(v);
  return r <= 0 ? 1 : r;
}

}  // namespace

// At zoom 1 the source itself is used; otherwise the scaled copy is made once and kept in the
// fill. The cached copy is not compared with the source or zoom here, so whatever changes either
// must also clear it.
std::shared_ptr<const RasterImage> tilePatternImage(Fill& fill) {
  std::shared_ptr<const RasterImage> src = fill.tileSource();
  if (!src) raise("Fill.tile: tileImage is nil");
  if (fill.TileZoom() == 1.0) return src;
  if (fill.tileScaled()) return fill.tileScaled();
  auto scaled = scaleNearest(*src, zoomedDim(src->Width(), fill.TileZoom()), zoomedDim(src->Height(), fill.TileZoom()));
  fill.setTileScaled(scaled);
  return scaled;
}

// Finds where the line through the box centre along (dx, dy) enters and leaves the box, by
// intersecting the t ranges of both axes. For the box 0,0 to 10,4 and direction (1, 1) the centre
// is (5, 2), t runs -5..5 in x and -2..2 in y, so the ends are (3, 0) and (7, 4).
void aabbDirEnds(const ShapeBox& box, double dx, double dy, double out[4]) {
  if (box.maxX <= box.minX || box.maxY <= box.minY) raise("Fill.gradient: empty path bounds for direction spec");
  if (dx == 0 && dy == 0) raise("Fill.setGradientDir: zero vector");
  double cx = (double(box.minX) + double(box.maxX)) * 0.5, cy = (double(box.minY) + double(box.maxY)) * 0.5;
  constexpr double inf = std::numeric_limits<double>::infinity();
  auto range = [](double lo, double hi, double c, double d, double& tLo, double& tHi) {
    if (d != 0) {
      double t1 = (lo - c) / d, t2 = (hi - c) / d;
      // A negative component swaps the two crossings. Sorting them keeps the start upstream:
      // direction (-1, 0) starts at the right edge.
      tLo = std::min(t1, t2);
      tHi = std::max(t1, t2);
    } else {
      // No movement on this axis means no limit from it. The zero vector was refused above, so the
      // other axis still keeps the ends finite.
      tLo = -inf;
      tHi = inf;
    }
  };
  double txLo, txHi, tyLo, tyHi;
  range(double(box.minX), double(box.maxX), cx, dx, txLo, txHi);
  range(double(box.minY), double(box.maxY), cy, dy, tyLo, tyHi);
  double lo = std::max(txLo, tyLo), hi = std::min(txHi, tyHi);
  out[0] = cx + dx * lo;
  out[1] = cy + dy * lo;
  out[2] = cx + dx * hi;
  out[3] = cy + dy * hi;
}

// Kind 1 has fixed end points, mapped to raster coordinates by the fill's own canvas whatever the
// shape. Kind 2 has only a direction, so its ends depend on the box and must be worked out again
// for each shape.
void gradientEnds(const Fill& fill, const ShapeBox& box, double out[4]) {
  switch (fill.GradKind()) {
    case 1: {
      const PainterCanvas& c = *fill.canvas();
      Point a = c.toRaster(fill.GradFrom().X, fill.GradFrom().Y);
      Point b = c.toRaster(fill.GradTo().X, fill.GradTo().Y);
      out[0] = a.X, out[1] = a.Y, out[2] = b.X, out[3] = b.Y;
      return;
    }
    case 2: return aabbDirEnds(box, fill.GradDX(), fill.GradDY(), out);
    default:
      raise("Fill.gradient: call setGradientFromTo, setGradientRect, setGradientDegrees, or setGradientDir first");
  }
}

// The paint is completed in a local and handed over last, so a missing tile, an unset gradient or
// an unknown style raises with the context's earlier fill paint still in place.
void applyFill(Fill& fill, GfxContext& g, const ShapeBox& box) {
  const std::string& style = fill.Style();
  Paint p;
  p.c0 = fill.GetColor();
  p.c1 = fill.Color2();
  if (style == "solid") {
    p.kind = Paint::Kind::Solid;
  } else if (style == "checkerboard") {
    p.kind = Paint::Kind::Checker;
    p.cell = fill.CheckerSize();
  } else if (style == "tile") {
    p.kind = Paint::Kind::Tile;
    p.tile = tilePatternImage(fill);
    // A picture without pixels has nothing to repeat (and no period).
    if (p.tile->Width() <= 0 || p.tile->Height() <= 0) raise("Fill.tile: tileImage is empty");
  } else if (style == "gradient") {
    p.kind = Paint::Kind::Gradient;
    double e[4];
    gradientEnds(fill, box, e);
    p.x0 = e[0], p.y0 = e[1], p.x1 = e[2], p.y1 = e[3];
  } else {
    raisef("Fill.apply: unexpected style %q", style);
  }
  g.setFillPaint(std::move(p));
}

// Rotates the four corners about the centre and takes their extremes, then rounds outwards to
// whole pixels: a 3 by 3 square at (5, 5) with no rotation spans 3.5..6.5 and gives 3..7.
ShapeBox rotatedRectAABB(double cx, double cy, double w, double h, double degrees) {
  double th = degrees * std::numbers::pi / 180, c = std::cos(th), s = std::sin(th);
  double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
  for (double ox : {-w / 2, w / 2}) {
    for (double oy : {-h / 2, h / 2}) {
      double x = cx + ox * c - oy * s, y = cy + ox * s + oy * c;
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
  return ShapeBox{satFloor(minX), satFloor(minY), satCeil(maxX), satCeil(maxY)};
}

// Uses the exact half-extents of a rotated ellipse, which are tighter than rotating the corners of
// its box: rx = 4 and ry = 3 at 45 degrees give sqrt(8 + 4.5), about 3.54, where the corners would
// reach 4.95.
ShapeBox rotatedEllipseAABB(double cx, double cy, double rx, double ry, double degrees) {
  double th = degrees * std::numbers::pi / 180, c = std::cos(th), s = std::sin(th);
  double hw = std::sqrt(rx * rx * c * c + ry * ry * s * s);
  double hh = std::sqrt(rx * rx * s * s + ry * ry * c * c);
  return orderedBox(satFloor(cx - hw), satFloor(cy - hh), satCeil(cx + hw), satCeil(cy + hh));
}

// Rounds outwards when x0 <= x1 and y0 <= y1: 2.5..7.5 becomes 2..8.
ShapeBox floorCeilBox(double x0, double y0, double x1, double y1) {
  return orderedBox(satFloor(x0), satFloor(y0), satCeil(x1), satCeil(y1));
}

ShapeBox centredBox(double x, double y, double hw, double hh) { return floorCeilBox(x - hw, y - hh, x + hw, y + hh); }

}  // namespace wexel
