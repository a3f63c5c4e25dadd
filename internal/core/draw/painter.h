// Painter: the vector painter of the language. It draws anti-aliased
// shapes, lines, pixels and text into a Pixmap with its current drawing
// state (Stroke, Fill, Font), keeps a bounded stack of saved states, and
// owns one PathBuilder for free-form paths.
//
// Ownership: the language object Painter holds its PainterCore and its
// PathBuilder; the builder holds the core; the core holds the canvas and
// the states, whose strokes, fills and fonts hold the canvas. No cycle.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/core/draw/font.h"
#include "internal/core/draw/painter_canvas.h"
#include "internal/core/draw/stroke_fill.h"
#include "internal/core/value/object.h"
#include "internal/core/value/stack.h"

namespace wexel {

class Type;

// An integer bounding box in raster coordinates, minimum first per axis.
struct ShapeBox {
  int64_t minX = 0, minY = 0, maxX = 0, maxY = 0;
};

struct PainterState {
  Ref<Stroke> stroke;
  Ref<Fill> fill;
  Ref<Font> font;
};

// ---------------------------------------------------------------- fill application

// Sets the context's fill paint from the fill for one shape with that box.
// Raises the fill's failures ("Fill.tile: tileImage is nil", ...).
void applyFill(Fill& fill, GfxContext& g, const ShapeBox& box);
// The gradient's two ends in raster coordinates.
void gradientEnds(const Fill& fill, const ShapeBox& box, double out[4]);
// The centre line of the box along (dx, dy), clipped to the box.
void aabbDirEnds(const ShapeBox& box, double dx, double dy, double out[4]);
// The picture the tile style repeats (the zoomed copy when zoom is not 1).
std::shared_ptr<const RasterImage> tilePatternImage(Fill& fill);
ShapeBox rotatedRectAABB(double cx, double cy, double w, double h, double degrees);
ShapeBox rotatedEllipseAABB(double cx, double cy, double rx, double ry, double degrees);
// (floor(x - hw), floor(y - hh)) to (ceil(x + hw), ceil(y + hh)), ordered.
ShapeBox centredBox(double x, double y, double hw, double hh);
// (floor(x0), floor(y0)) to (ceil(x1), ceil(y1)), ordered.
ShapeBox floorCeilBox(double x0, double y0, double x1, double y1);

// ---------------------------------------------------------------- core

enum class PathBuilderMode : int64_t { Ready = 0, Path = 1, Solid = 2 };
// "ready", "path", "solid", else "pathBuilderMode(%d)".
std::string pathBuilderModeText(PathBuilderMode m);

class PainterCore {
 public:
  explicit PainterCore(Ref<Pixmap> pixmap);

  PainterCanvas& canvas() noexcept { return *canvas_; }
  GfxContext& gfx() noexcept { return *canvas_->gfx; }
  const PainterState& state() const noexcept { return ps_; }

  // Fills the current path unless the fill style is none (keeping the path
  // for the stroke), strokes it unless the line style is none; the path is
  // empty afterwards. A fill that cannot be applied raises before anything
  // is drawn.
  void fillThenStroke(const ShapeBox& box);
  // Strokes the current path in the stroke colour (or clears it when the
  // line style is none).
  void strokeOnly();

  void push();
  void pop();
  void rebind(Ref<Pixmap> pixmap);

 private:
  std::shared_ptr<PainterCanvas> canvas_;
  PainterState ps_;
  std::optional<Stack<PainterState>> stack_;
};

class PathBuilder final : public Object {
 public:
  static constexpr const char* kHostName = "PathBuilder";
  static inline Type* languageType = nullptr;
  explicit PathBuilder(std::shared_ptr<PainterCore> core)
      : Object(classIdOf<PathBuilder>(), kCapTyped), core_(std::move(core)) {}
  Type* WexelType() const override { return languageType; }

  PathBuilderMode mode() const noexcept { return mode_; }
  void reset() noexcept {
    mode_ = PathBuilderMode::Ready;
    hasBB_ = false;
  }

  void Start(std::string_view member, PathBuilderMode m);
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void BezierTo(double cx, double cy, double ex, double ey);
  void Arc(double x, double y, double r, double a1, double a2);
  void EllipticalArc(double x, double y, double rx, double ry, double a1, double a2);
  void End();

 private:
  void requireStarted(std::string_view member) const;
  void record(Point p) noexcept;
  void addArc(Point c, double rx, double ry, double a1, double a2);

  std::shared_ptr<PainterCore> core_;
  PathBuilderMode mode_ = PathBuilderMode::Ready;
  bool hasBB_ = false;
  double minX_ = 0, minY_ = 0, maxX_ = 0, maxY_ = 0;
};

class Painter final : public Object {
 public:
  static constexpr const char* kHostName = "Painter";
  static inline Type* languageType = nullptr;
  explicit Painter(Ref<Pixmap> pixmap);
  Type* WexelType() const override { return languageType; }

  PainterCore& core() noexcept { return *core_; }
  const Ref<Pixmap>& GetPixmap() const noexcept { return core_->canvas().pixmap; }
  PathBuilder* GetPathBuilder() const noexcept { return pathBuilder_.get(); }

  void SetPixmap(Ref<Pixmap> pixmap);
  void Push();
  void Pop();
  void Clear();
  void Pixel(double x, double y);
  void PixelC(const Color& c, double x, double y);
  void Line(double x0, double y0, double x1, double y1);
  void Circle(double x, double y, double r);
  void Ellipse(double x, double y, double rx, double ry);
  void EllipseRot(double x, double y, double rx, double ry, double deg);
  void Rect(double x, double y, double w, double h);
  void RectRot(double x, double y, double w, double h, double deg);
  void RoundedRect(double x, double y, double w, double h, double r);
  void RoundedRectRot(double x, double y, double w, double h, double r, double deg);
  void RegularPolygon(int64_t sides, double x, double y, double r);
  void RegularPolygonRot(int64_t sides, double x, double y, double r, double deg);
  void Text(std::string_view text, double x, double y);
  void TextWrap(std::string_view text, double x, double y, double width);

  // Raises "Painter.%s: pathBuilder is %s (call end first)" unless ready.
  void requirePathReady(std::string_view member) const;

 private:
  void rectShape(std::string_view member, double x, double y, double w, double h, double r, double deg, bool rounded);
  void polygonShape(std::string_view member, int64_t sides, double x, double y, double r, double deg);

  std::shared_ptr<PainterCore> core_;
  Ref<PathBuilder> pathBuilder_;
};

// Raises "Painter.new width: must be integral, got %g" (and height) and
// "Painter.new: size must be positive, got %s".
Ref<Painter> NewPainter(double w, double h);
// Raises "Painter.newWithPixmap: pixmap must not be nil".
Ref<Painter> NewPainterWithPixmap(Pixmap* pixmap);

// The n vertices of a regular polygon (vertex rule of the painter).
std::vector<Point> regularPolygonVertices(int64_t n, double x, double y, double r, double deg);

void registerPainterType();
void registerPathBuilderType();

}  // namespace wexel
