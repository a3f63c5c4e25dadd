// PathBuilder: free-form outlines and filled shapes from lines, quadratic
// curves and arcs, built in the owning painter's context between a start
// and `end`. It records the box of every point for direction gradients.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "internal/core/draw/painter.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {
constexpr double kDegToRad = std::numbers::pi / 180;
}

// A second start raises before it touches anything, so the build in progress survives. Otherwise
// leftovers of earlier drawing are cleared and the box is forgotten, because both must describe
// this build alone.
void PathBuilder::Start(std::string_view member, PathBuilderMode m) {
  if (mode_ != PathBuilderMode::Ready)
    raisef("PathBuilder.%s: already in %s (call end first)", member, pathBuilderModeText(mode_));
  core_->gfx().clearPath();
  hasBB_ = false;
  mode_ = m;
}

// Outside a build the context's path belongs to the painter's shapes, so adding points to it then
// is refused.
void PathBuilder::requireStarted(std::string_view member) const {
  if (mode_ == PathBuilderMode::Ready) raisef("PathBuilder.%s: not started (startPath or startSolid)", member);
}

void PathBuilder::record(Point p) noexcept {
  // The first point sets both ends of the box. Starting from zero would pull the origin in: (50,
  // 60) and (80, 70) must give 50 to 80 by 60 to 70, not 0 to 80.
  if (!hasBB_) {
    minX_ = maxX_ = p.X;
    minY_ = maxY_ = p.Y;
    hasBB_ = true;
    return;
  }
  minX_ = std::min(minX_, p.X), maxX_ = std::max(maxX_, p.X);
  minY_ = std::min(minY_, p.Y), maxY_ = std::max(maxY_, p.Y);
}

void PathBuilder::MoveTo(double x, double y) {
  requireStarted("moveTo");
  Point p = core_->canvas().toRaster(x, y);
  // The box is kept in raster coordinates, the same ones the context receives, so End can pass it
  // on without converting.
  record(p);
  core_->gfx().moveTo(p.X, p.Y);
}

void PathBuilder::LineTo(double x, double y) {
  requireStarted("lineTo");
  Point p = core_->canvas().toRaster(x, y);
  record(p);
  core_->gfx().lineTo(p.X, p.Y);
}

void PathBuilder::BezierTo(double cx, double cy, double ex, double ey) {
  requireStarted("bezierTo");
  Point c = core_->canvas().toRaster(cx, cy), e = core_->canvas().toRaster(ex, ey);
  // The control point counts although the curve need not touch it. The curve stays within the box
  // of its start, control and end points, but that box can be too large: from (0, 0) by (50, 100)
  // to (100, 0) it peaks at y = 50, while the box reaches 100.
  record(c);
  record(e);
  core_->gfx().quadTo(c.X, c.Y, e.X, e.Y);
}

// Records two opposite corners of the whole ellipse, whatever part the angles select. A quarter
// arc of radius 10 around (50, 50) still widens the box to 40 to 60 on both axes. The radii must
// not be negative; both callers check this.
void PathBuilder::addArc(Point c, double rx, double ry, double a1, double a2) {
  record(Point{c.X - rx, c.Y - ry});
  record(Point{c.X + rx, c.Y + ry});
  core_->gfx().addArc(c.X, c.Y, rx, ry, a1 * kDegToRad, a2 * kDegToRad);
}

void PathBuilder::Arc(double x, double y, double r, double a1, double a2) {
  requireStarted("arc");
  if (r < 0) raisef("PathBuilder.arc: radius must be >= 0, got %v", r);
  addArc(core_->canvas().toRaster(x, y), r, r, a1, a2);
}

void PathBuilder::EllipticalArc(double x, double y, double rx, double ry, double a1, double a2) {
  requireStarted("ellipticalArc");
  if (rx < 0 || ry < 0) raisef("PathBuilder.ellipticalArc: radii must be >= 0, got %v %v", rx, ry);
  addArc(core_->canvas().toRaster(x, y), rx, ry, a1, a2);
}

// Paints the outline and returns the builder to ready, after which the painter's shapes are
// allowed again.
void PathBuilder::End() {
  if (mode_ == PathBuilderMode::Ready) raise("PathBuilder.end: not started (startPath or startSolid)");
  GfxContext& g = core_->gfx();
  if (mode_ == PathBuilderMode::Path) {
    // A path is only stroked, left open and never filled, so its recorded box is not needed.
    core_->strokeOnly();
  } else {
    // Joins the last point to the first, so the stroke also draws the closing edge.
    g.closePath();
    ShapeBox box;
    // Without any recorded point the box stays all zeros.
    if (hasBB_) box = floorCeilBox(minX_, minY_, maxX_, maxY_);
    // A fill that cannot be applied leaves the build open for a later end.
    core_->fillThenStroke(box);
  }
  g.clearPath();
  // Set last, so that an exception from painting leaves the mode at solid or path.
  mode_ = PathBuilderMode::Ready;
}

// ---------------------------------------------------------------- bindings

namespace {

void nativeStartPath(RunFrame*, const TypeObjPair& p) { receiverAs<PathBuilder>(p)->Start("startPath", PathBuilderMode::Path); }
void nativeStartSolid(RunFrame*, const TypeObjPair& p) {
  receiverAs<PathBuilder>(p)->Start("startSolid", PathBuilderMode::Solid);
}
void nativeEnd(RunFrame*, const TypeObjPair& p) { receiverAs<PathBuilder>(p)->End(); }

void nativeMoveTo(RunFrame* f, const TypeObjPair& p) {
  PathBuilder* b = receiverAs<PathBuilder>(p);
  Point q = popPoint(f->ds());
  b->MoveTo(q.X, q.Y);
}

void nativeLineTo(RunFrame* f, const TypeObjPair& p) {
  PathBuilder* b = receiverAs<PathBuilder>(p);
  Point q = popPoint(f->ds());
  b->LineTo(q.X, q.Y);
}

void nativeBezierTo(RunFrame* f, const TypeObjPair& p) {
  PathBuilder* b = receiverAs<PathBuilder>(p);
  // The end point was pushed after the control point, so it comes off first.
  Point e = popPoint(f->ds());
  Point c = popPoint(f->ds());
  b->BezierTo(c.X, c.Y, e.X, e.Y);
}

void nativeArc(RunFrame* f, const TypeObjPair& p) {
  PathBuilder* b = receiverAs<PathBuilder>(p);
  // Arguments come off in reverse: end angle, start angle, radius, then centre.
  double a2 = popNumeric(f->ds());
  double a1 = popNumeric(f->ds());
  double r = popNumeric(f->ds());
  Point c = popPoint(f->ds());
  b->Arc(c.X, c.Y, r, a1, a2);
}

void nativeEllipticalArc(RunFrame* f, const TypeObjPair& p) {
  PathBuilder* b = receiverAs<PathBuilder>(p);
  double a2 = popNumeric(f->ds());
  double a1 = popNumeric(f->ds());
  double ry = popNumeric(f->ds());
  double rx = popNumeric(f->ds());
  Point c = popPoint(f->ds());
  b->EllipticalArc(c.X, c.Y, rx, ry, a1, a2);
}

constexpr NativeMember kPathBuilderMethods[] = {
    {"startPath", nativeStartPath},
    {"startSolid", nativeStartSolid},
    {"end", nativeEnd},
    {"moveTo", nativeMoveTo},
    {"lineTo", nativeLineTo},
    {"bezierTo", nativeBezierTo},
    {"arc", nativeArc},
    {"ellipticalArc", nativeEllipticalArc},
};

}  // namespace

// Registers neither a class method nor a property, so no constructor is offered here; scripts
// reach a builder through the painter's pathBuilder property.
void registerPathBuilderType() {
  Type* t =
      NewRegisteringType(PathBuilder::kHostName, nullZero, MakePointerTypeCheckCoerce<PathBuilder>(PathBuilder::kHostName));
  t->registerNativeMethods(kPathBuilderMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
  PathBuilder::languageType = t;
}

}  // namespace wexel
