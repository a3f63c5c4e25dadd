// GfxContext: the vector graphics context a Painter draws through. It keeps
// the current path in raster coordinates (points are transformed as they are
// added, so restoring the transform keeps the path where it was drawn), the
// line settings, the fill and stroke paints, the text face and line height,
// and a stack of saved settings. Rendering is anti-aliased, non-zero winding,
// source-over onto a premultiplied RGBA raster. The rasteriser lives in the
// .cpp file only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/core/draw/color.h"
#include "internal/core/draw/pixmap.h"
#include "internal/core/draw/raster_image.h"

namespace wexel {

class FontFace;

enum class LineCapKind : uint8_t { Round, Butt, Square };
enum class LineJoinKind : uint8_t { Round, Bevel };

// What a fill or stroke paints with. Every kind is sampled at the integer
// raster position of each covered pixel and composited with the coverage.
struct Paint {
  enum class Kind : uint8_t { Solid, Checker, Gradient, Tile };
  Kind kind = Kind::Solid;
  Color c0, c1;         // Solid: c0. Checker and Gradient: the two colours.
  int64_t cell = 8;     // Checker: square side in pixels (above 0)
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // Gradient: stop 0 and stop 1
  // Tile: the repeated picture, its top-left pixel on raster (0, 0) and on
  // every multiple of its size. Never empty.
  std::shared_ptr<const RasterImage> tile;

  static Paint solid(const Color& c) {
    Paint p;
    p.c0 = c;
    return p;
  }
};

// The colour a checker, gradient or tile paint gives the pixel (px, py),
// premultiplied; the same formulas the renderer uses, for tests.
PremulRGBA paintColorAt(const Paint& p, int64_t px, int64_t py);

class GfxContext {
 public:
  explicit GfxContext(std::shared_ptr<RgbaRaster> raster);
  ~GfxContext();
  GfxContext(const GfxContext&) = delete;
  GfxContext& operator=(const GfxContext&) = delete;

  RgbaRaster& raster() noexcept { return *raster_; }

  // ---- path (coordinates are user space, mapped through the transform)
  void clearPath();
  void moveTo(double x, double y);
  // Starts a sub-path at the point when there is no current point.
  void lineTo(double x, double y);
  // Moves to the control point first when there is no current point.
  void quadTo(double cx, double cy, double x, double y);
  void closePath();
  // The next segment starts a new sub-path.
  void newSubPath();
  // Closed sub-paths.
  void addEllipse(double cx, double cy, double rx, double ry);
  void addRect(double x, double y, double w, double h);
  void addRoundedRect(double x, double y, double w, double h, double r);
  void addPolygon(const std::vector<Point>& pts);
  // An elliptical arc from angle a1 to a2 (radians) as 16 quadratic curves
  // of equal angular step; joined to the current point by a line when there
  // is one, else starting a new sub-path.
  void addArc(double cx, double cy, double rx, double ry, double a1, double a2);

  // ---- transform and saved settings
  void translate(double dx, double dy);
  void rotate(double radians);
  void save();
  // Restores the last saved settings; the path stays. False when nothing
  // was saved.
  bool restore();
  size_t savedDepth() const noexcept { return saved_.size(); }

  // ---- settings
  void setLineWidth(double w) noexcept { s_.lineWidth = w; }
  double lineWidth() const noexcept { return s_.lineWidth; }
  void setLineCap(LineCapKind c) noexcept { s_.cap = c; }
  void setLineJoin(LineJoinKind j) noexcept { s_.join = j; }
  LineCapKind lineCap() const noexcept { return s_.cap; }
  LineJoinKind lineJoin() const noexcept { return s_.join; }
  void setDash(std::vector<double> d) { s_.dash = std::move(d); }
  const std::vector<double>& dash() const noexcept { return s_.dash; }
  void setFillPaint(Paint p) { s_.fill = std::move(p); }
  void setStrokePaint(Paint p) { s_.stroke = std::move(p); }
  void setColor(const Color& c) noexcept { s_.color = c; }
  const Color& color() const noexcept { return s_.color; }
  void setFace(std::shared_ptr<const FontFace> f) { s_.face = std::move(f); }
  const std::shared_ptr<const FontFace>& face() const noexcept { return s_.face; }
  void setLineHeight(double h) noexcept { s_.lineHeight = h; }
  double lineHeight() const noexcept { return s_.lineHeight; }

  // ---- drawing
  // Fills the path with the fill paint; clears the path unless preserve.
  void fill(bool preserve = false);
  // Strokes the path with the stroke paint and the line settings; clears it.
  void stroke();
  // Advance width of the text in the current face (0 without a face).
  double measureString(std::string_view text) const;
  // Draws the text with its baseline origin at (x, y) in the current colour.
  void drawString(std::string_view text, double x, double y);

 private:
  struct Settings {
    double lineWidth = 1.0;
    LineCapKind cap = LineCapKind::Round;
    LineJoinKind join = LineJoinKind::Round;
    std::vector<double> dash;
    Paint fill, stroke;
    Color color;
    double m[6] = {1, 0, 0, 1, 0, 0};  // affine: x' = m0 x + m2 y + m4, y' = m1 x + m3 y + m5
    std::shared_ptr<const FontFace> face;
    double lineHeight = 0;
  };
  struct PathImpl;

  Point map(double x, double y) const noexcept;

  std::shared_ptr<RgbaRaster> raster_;
  Settings s_;
  std::vector<Settings> saved_;
  std::unique_ptr<PathImpl> path_;
};

}  // namespace wexel
