/*
 * Draws shapes, lines, pixels and text on a pixmap and makes these operations callable from the
 * language. A typical shape call refuses to run while a path is being built, checks its sizes,
 * clears the context's path, maps its centre to raster coordinates, adds the outline and passes
 * its bounding box to PainterCore::fillThenStroke, which paints and empties the path. The painter
 * and its path builder share one core and so one context path, which belongs to the builder
 * between a start and its end. The native functions pop their arguments from the data stack in
 * reverse order and forward them to the painter.
 */
#include "internal/core/draw/painter.h"

#include <cmath>
#include <numbers>

#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

constexpr int64_t kStateStackLimit = 64;
constexpr size_t kStateStackRoom = 32;

// The language gives angles in degrees, while std::cos and std::sin take radians: 90 becomes about
// 1.5708.
constexpr double kDegToRad = std::numbers::pi / 180;

std::shared_ptr<PainterCanvas> makeCanvas(Ref<Pixmap> pixmap) {
  auto c = std::make_shared<PainterCanvas>();
  // The context is built from the raster before the reference is moved away on the next line, so
  // the order matters. The pixmap must not be null here; the callers check that first.
  c->gfx = std::make_unique<GfxContext>(pixmap->Raster());
  c->pixmap = std::move(pixmap);
  return c;
}

}  // namespace

std::string pathBuilderModeText(PathBuilderMode m) {
  switch (m) {
    case PathBuilderMode::Ready: return "ready";
    case PathBuilderMode::Path: return "path";
    case PathBuilderMode::Solid: return "solid";
  }
  // Reached only by a value outside the three modes, so 7 reads "pathBuilderMode(7)" instead of
  // failing.
  return format("pathBuilderMode(%d)", int64_t(m));
}

// Vertices lie on the circle of radius r around (x, y), in order of growing angle. The count n
// must be positive, because the start angle and the step both divide by it; polygonShape insists
// on at least 3.
std::vector<Point> regularPolygonVertices(int64_t n, double x, double y, double r, double deg) {
  std::vector<Point> pts;
  pts.reserve(size_t(n));
  // Minus 90 degrees points towards smaller y, so a triangle has its first vertex at (x, y - r).
  // An even count is turned by half a step to put a flat edge there instead: for n = 4 the start
  // is -90 + 45 = -45, and the vertices at -45, 45, 135 and 225 degrees form an upright square.
  double start = deg - 90 + (n % 2 == 0 ? 180.0 / double(n) : 0.0);
  for (int64_t i = 0; i < n; ++i) {
    // Each angle is computed from the index rather than by adding a step repeatedly, so rounding
    // errors do not build up around the polygon.
    double a = (start + double(i) * 360.0 / double(n)) * kDegToRad;
    pts.push_back(Point{x + r * std::cos(a), y + r * std::sin(a)});
  }
  return pts;
}

// ---------------------------------------------------------------- core

PainterCore::PainterCore(Ref<Pixmap> pixmap) : canvas_(makeCanvas(std::move(pixmap))) {
  // The three objects receive the shared canvas rather than the context itself, which lets them
  // keep working after rebind swaps the context.
  ps_.stroke = makeRef<Stroke>(canvas_);
  ps_.fill = makeRef<Fill>(canvas_);
  ps_.font = makeRef<Font>(canvas_);
}

void PainterCore::fillThenStroke(const ShapeBox& box) {
  GfxContext& g = gfx();
  // Both answers are needed before painting starts, because the fill has to know whether a stroke
  // will still use the path.
  bool fills = !ps_.fill->paintsNothing(), strokes = !ps_.stroke->drawsNothing();
  if (fills) {
    applyFill(*ps_.fill, g, box);
    g.fill(strokes);
  }
  if (strokes) {
    g.setStrokePaint(Paint::solid(ps_.stroke->GetColor()));
    g.stroke();
  }
  // Needed even when neither branch ran, since otherwise the unpainted outline would stay in the
  // context.
  g.clearPath();
}

void PainterCore::strokeOnly() {
  GfxContext& g = gfx();
  if (!ps_.stroke->drawsNothing()) {
    g.setStrokePaint(Paint::solid(ps_.stroke->GetColor()));
    g.stroke();
  }
  g.clearPath();
}

// The current objects themselves go onto the stack and fresh copies take their place. A script
// that still holds the stroke it fetched before the push therefore edits the saved state, not the
// one now drawing. The context's settings are saved alongside, so both stacks must move together.
void PainterCore::push() {
  // Copying comes first and the context is saved last, so a failure in copying or in the stack
  // push leaves the current state and the context's saved settings as they were.
  PainterState next{ps_.stroke->copy(), ps_.fill->copy(), ps_.font->copy()};
  if (!stack_) stack_.emplace("Painter.stack", kStateStackLimit, kStateStackRoom);
  stack_->Push(ps_);
  ps_ = std::move(next);
  gfx().save();
}

// Brings back the very objects that were current before the matching push and lets go of the
// copies used since.
void PainterCore::pop() {
  // The stack is created by the first push, so an absent stack and an empty one both mean there is
  // nothing to restore.
  if (!stack_ || stack_->Len() == 0) raise("Painter.pop: no saved state");
  ps_ = stack_->Pop();
  // After a rebind the new context has no saved settings: give it the
  // restored state's own line settings and face instead.
  if (!gfx().restore()) {
    ps_.stroke->install();
    ps_.font->install();
  }
}

// Changes the fields inside the shared canvas instead of making a new canvas, so the objects in
// saved states reach the new pixmap too. The old context is replaced while the old pixmap is still
// held.
void PainterCore::rebind(Ref<Pixmap> pixmap) {
  canvas_->gfx = std::make_unique<GfxContext>(pixmap->Raster());
  canvas_->pixmap = std::move(pixmap);
  // A new context knows nothing of the current line settings or face, so they are installed again.
  // The fill needs no such step, because applyFill sets its paint for each filled shape.
  ps_.stroke->install();
  ps_.font->install();
}

// ---------------------------------------------------------------- Painter

Painter::Painter(Ref<Pixmap> pixmap)
    : Object(classIdOf<Painter>(), kCapTyped),
      core_(std::make_shared<PainterCore>(std::move(pixmap))),
      pathBuilder_(makeRef<PathBuilder>(core_)) {}

Ref<Painter> NewPainter(double w, double h) {
  int64_t cols = RequireIntegralDim("Painter.new width", w);
  int64_t rows = RequireIntegralDim("Painter.new height", h);
  // Width counts columns and height counts rows, and NewPixmap takes rows first: a painter 100
  // wide and 50 high asks for NewPixmap(50, 100). Zero is refused as well as negative sizes.
  if (cols <= 0 || rows <= 0) raisef("Painter.new: size must be positive, got %s", Size{w, h}.String());
  return makeRef<Painter>(NewPixmap(rows, cols));
}

namespace {

// A pixmap without a raster is refused like a null one, because the graphics context is built
// directly over the raster.
Ref<Pixmap> requirePixmap(std::string_view label, Pixmap* pm) {
  if (!pm || !pm->Raster()) raisef("%s: pixmap must not be nil", label);
  return Ref<Pixmap>(pm);
}

}  // namespace

Ref<Painter> NewPainterWithPixmap(Pixmap* pixmap) {
  return makeRef<Painter>(requirePixmap("Painter.newWithPixmap", pixmap));
}

// Shapes and the builder use the same context path, and a shape begins by clearing it, so drawing
// during a build would destroy the unfinished outline. Member is the name the script used, for the
// message.
void Painter::requirePathReady(std::string_view member) const {
  PathBuilderMode m = pathBuilder_->mode();
  if (m != PathBuilderMode::Ready)
    raisef("Painter.%s: pathBuilder is %s (call end first)", member, pathBuilderModeText(m));
}

// Allowed in any builder mode. The check comes before any change, so a refused pixmap leaves the
// painter and an open build intact. Saved states stay on the stack.
void Painter::SetPixmap(Ref<Pixmap> pixmap) {
  if (!pixmap || !pixmap->Raster()) raise("Painter.pixmap: pixmap must not be nil");
  core_->rebind(std::move(pixmap));
  // An unfinished path lived in the context just replaced, so the builder has to return to ready
  // and forget its box.
  pathBuilder_->reset();
}

void Painter::Push() {
  requirePathReady("push");
  core_->push();
}

void Painter::Pop() {
  requirePathReady("pop");
  core_->pop();
}

void Painter::Clear() { core_->canvas().pixmap->Clear(); }

// Follows the stroke: a line style of none draws no pixel. PixelC takes its own colour and ignores
// the stroke.
void Painter::Pixel(double x, double y) {
  const Stroke& s = *core_->state().stroke;
  if (s.drawsNothing()) return;
  PixelC(s.GetColor(), x, y);
}

void Painter::PixelC(const Color& c, double x, double y) {
  Point p = core_->canvas().toRaster(x, y);
  // Writes into the raster directly, without the context or its path. With a view origin of (10,
  // 0), world (12.5, 3.2) becomes raster (2.5, 3.2) and lands on pixel (3, 3).
  core_->canvas().pixmap->Raster()->putXY(roundHalfAway(p.X), roundHalfAway(p.Y), colorToPremulRGBA(c));
}

void Painter::Line(double x0, double y0, double x1, double y1) {
  requirePathReady("line");
  GfxContext& g = core_->gfx();
  // Clearing comes before the early return, so the path ends up empty even when the line style is
  // none.
  g.clearPath();
  const Stroke& s = *core_->state().stroke;
  if (s.drawsNothing()) return;
  Point a = core_->canvas().toRaster(x0, y0), b = core_->canvas().toRaster(x1, y1);
  g.moveTo(a.X, a.Y);
  g.lineTo(b.X, b.Y);
  g.setColor(s.GetColor());
  // The stroke colour stays behind as fill paint, but fillThenStroke sets the fill's own paint
  // before it fills.
  g.setFillPaint(Paint::solid(s.GetColor()));
  g.setStrokePaint(Paint::solid(s.GetColor()));
  g.stroke();
}

void Painter::Circle(double x, double y, double r) {
  requirePathReady("circle");
  if (r < 0) raisef("Painter.circle: radius must be >= 0, got %v", r);
  GfxContext& g = core_->gfx();
  g.clearPath();
  Point c = core_->canvas().toRaster(x, y);
  g.addEllipse(c.X, c.Y, r, r);
  // The box tells the fill how far the shape reaches. A centre of (10, 10) with radius 2.5 gives 7
  // to 13 on both axes.
  core_->fillThenStroke(centredBox(c.X, c.Y, r, r));
}

void Painter::Ellipse(double x, double y, double rx, double ry) { EllipseRot(x, y, rx, ry, 0); }

void Painter::EllipseRot(double x, double y, double rx, double ry, double deg) {
  // Only an exact zero takes the unrotated route; 360 degrees still goes through the rotation
  // below and is reported as ellipseRot.
  bool rotated = deg != 0;
  requirePathReady(rotated ? "ellipseRot" : "ellipse");
  if (rx < 0 || ry < 0) raisef("Painter.ellipse: radii must be >= 0, got rx=%v ry=%v", rx, ry);
  GfxContext& g = core_->gfx();
  g.clearPath();
  Point c = core_->canvas().toRaster(x, y);
  if (!rotated) {
    g.addEllipse(c.X, c.Y, rx, ry);
    return core_->fillThenStroke(centredBox(c.X, c.Y, rx, ry));
  }
  // The outline is added around the origin while the context is moved and turned, and the
  // transform is undone before painting, so the box and the fill stay in raster coordinates. This
  // save must be matched by its restore, because Push and Pop use the same context's saved
  // settings.
  g.save();
  g.translate(c.X, c.Y);
  g.rotate(deg * kDegToRad);
  g.addEllipse(0, 0, rx, ry);
  g.restore();
  core_->fillThenStroke(rotatedEllipseAABB(c.X, c.Y, rx, ry, deg));
}

void Painter::Rect(double x, double y, double w, double h) { rectShape("rect", x, y, w, h, 0, 0, false); }
void Painter::RectRot(double x, double y, double w, double h, double deg) {
  rectShape("rectRot", x, y, w, h, 0, deg, false);
}
void Painter::RoundedRect(double x, double y, double w, double h, double r) {
  rectShape("roundedRect", x, y, w, h, r, 0, true);
}
void Painter::RoundedRectRot(double x, double y, double w, double h, double r, double deg) {
  rectShape("roundedRectRot", x, y, w, h, r, deg, true);
}

// Serves all four rectangle members. The point (x, y) is the centre, not a corner, and r counts
// only when rounded is true.
void Painter::rectShape(std::string_view member, double x, double y, double w, double h, double r, double deg,
                        bool rounded) {
  bool rotated = deg != 0;
  // A rotation of zero is the plain shape, so messages then name the member without Rot.
  if (!rotated) member = rounded ? "roundedRect" : "rect";
  requirePathReady(member);
  if (w < 0 || h < 0) raisef("Painter.%s: size must be non-negative, got %s", member, Size{w, h}.String());
  if (rounded && r < 0) raisef("Painter.%s: radius must be >= 0, got %v", member, r);
  GfxContext& g = core_->gfx();
  g.clearPath();
  Point c = core_->canvas().toRaster(x, y);
  // Turns a centre into the corner the context wants: 10 by 4 around (20, 20) starts at (15, 18).
  // The rotated case passes (0, 0), since the origin has already been moved to the centre.
  auto add = [&](double ox, double oy) {
    if (rounded)
      g.addRoundedRect(ox - w / 2, oy - h / 2, w, h, r);
    else
      g.addRect(ox - w / 2, oy - h / 2, w, h);
  };
  if (!rotated) {
    add(c.X, c.Y);
    return core_->fillThenStroke(centredBox(c.X, c.Y, w / 2, h / 2));
  }
  g.save();
  g.translate(c.X, c.Y);
  g.rotate(deg * kDegToRad);
  add(0, 0);
  g.restore();
  core_->fillThenStroke(rotatedRectAABB(c.X, c.Y, w, h, deg));
}

void Painter::RegularPolygon(int64_t sides, double x, double y, double r) {
  polygonShape("regularPolygon", sides, x, y, r, 0);
}
void Painter::RegularPolygonRot(int64_t sides, double x, double y, double r, double deg) {
  polygonShape(deg != 0 ? "regularPolygonRot" : "regularPolygon", sides, x, y, r, deg);
}

void Painter::polygonShape(std::string_view member, int64_t sides, double x, double y, double r, double deg) {
  requirePathReady(member);
  // Must precede the allocation check, where a negative count cast to unsigned would become
  // enormous, and the vertex function, which divides by the count.
  if (sides < 3) raisef("Painter.regularPolygon: sides must be >= 3, got %d", sides);
  if (r < 0) raisef("Painter.regularPolygon: radius must be >= 0, got %v", r);
  // Vertices beyond what a raster can show only cost time and memory.
  checkAllocation("Painter.regularPolygon", uint64_t(sides), sizeof(Point) * 8);
  GfxContext& g = core_->gfx();
  g.clearPath();
  Point c = core_->canvas().toRaster(x, y);
  // The vertices already include the rotation, so the context needs no transform here.
  g.addPolygon(regularPolygonVertices(sides, c.X, c.Y, r, deg));
  // The box is that of the surrounding circle, whatever the count or rotation. A triangle of
  // radius 10 at (50, 50) gets 40 to 60 on both axes although its lowest edge is at y = 55.
  core_->fillThenStroke(centredBox(c.X, c.Y, r, r));
}

void Painter::Text(std::string_view text, double x, double y) {
  const Font& f = *core_->state().font;
  GfxContext& g = core_->gfx();
  // Text takes its colour from the font, not from the stroke or fill.
  g.setColor(f.GetColor());
  g.setFillPaint(Paint::solid(f.GetColor()));
  g.setStrokePaint(Paint::solid(f.GetColor()));
  Point p = core_->canvas().toRaster(x, y);
  drawAlignedText(g, f, text, p.X, p.Y);
}

void Painter::TextWrap(std::string_view text, double x, double y, double width) {
  const Font& f = *core_->state().font;
  GfxContext& g = core_->gfx();
  g.setColor(f.GetColor());
  g.setFillPaint(Paint::solid(f.GetColor()));
  g.setStrokePaint(Paint::solid(f.GetColor()));
  Point p = core_->canvas().toRaster(x, y);
  // The width needs no conversion, because toRaster shifts positions without scaling them.
  drawWrappedText(g, f, text, p.X, p.Y, width);
}

// ---------------------------------------------------------------- bindings

namespace {

// Property accessors receive a bare value, while receiverAs expects a pair, so the type half is
// left null.
Painter* painterOf(const Value& v) { return receiverAs<Painter>(TypeObjPair{v, nullptr}); }

void nativeClear(RunFrame*, const TypeObjPair& p) { receiverAs<Painter>(p)->Clear(); }
void nativePush(RunFrame*, const TypeObjPair& p) { receiverAs<Painter>(p)->Push(); }
void nativePop(RunFrame*, const TypeObjPair& p) { receiverAs<Painter>(p)->Pop(); }

void nativePixel(RunFrame* f, const TypeObjPair& p) {
  Painter* pt = receiverAs<Painter>(p);
  Point q = popPoint(f->ds());
  pt->Pixel(q.X, q.Y);
}

void nativePixelC(RunFrame* f, const TypeObjPair& p) {
  Painter* pt = receiverAs<Painter>(p);
  Point q = popPoint(f->ds());
  // The colour is the first argument and therefore lies beneath the point.
  Color c = popColor(f->ds());
  pt->PixelC(c, q.X, q.Y);
}

void nativeLine(RunFrame* f, const TypeObjPair& p) {
  Painter* pt = receiverAs<Painter>(p);
  // The end point was pushed last, so it comes off first; swapping the two pops would reverse the
  // line.
  Point b = popPoint(f->ds());
  Point a = popPoint(f->ds());
  pt->Line(a.X, a.Y, b.X, b.Y);
}

void nativeCircle(RunFrame* f, const TypeObjPair& p) {
  Painter* pt = receiverAs<Painter>(p);
  double r = popNumeric(f->ds());
  Point c = popPoint(f->ds());
  pt->Circle(c.X, c.Y, r);
}

void nativeEllipse(RunFrame* f, const TypeObjPair& p) {
  Painter* pt = receiverAs<Painter>(p);
  double ry = popNumeric(f->ds());
  double rx = popNumeric(f->ds());
  Point c = popPoint(f->ds());
  pt->Ellipse(c.X, c.Y, rx, ry);
}

void nativeEllipseRot(RunFrame* f, const TypeObjPair& p) {
  Painter* pt = receiverAs<Painter>(p);
  double deg = popNumeric(f->ds());
  double ry = popNumeric(f->ds());
  double rx = popNumeric(f->ds());
  Point c = popPoint(f->ds());
  pt->EllipseRot(c.X, c.Y, rx, ry, deg);
}

void nativeRect(RunFrame* f, const TypeObjPair& p) {
  Painter* pt = receiverAs<Painter>(p);
  Size s = popSize(f->ds());
  Point c = popPoint(f->ds());
  pt->Rect(c.X, c.Y, s.W, s.H);
}

void nativeRectRot(RunFrame* f, const TypeObjPair& p) {
  Painter* pt = receiverAs<Painter>(p);
  double deg = popNumeric(f->ds());
  Size s = popSize(f->ds());
  Point c = popPoint(f->ds());
  pt->RectRot(c.X, c.Y, s.W, s.H, deg);
}

void nativeRoundedRect(RunFrame* f, const TypeObjPair& p) {
  Painter* pt = receiverAs<Painter>(p);
  double r = popNumeric(f->ds());
  Size s = popSize(f->ds());
  Point c = popPoint(f->ds());
  pt->RoundedRect(c.X, c.Y, s.W, s.H, r);
}

void nativeRoundedRectRot(RunFrame* f, const TypeObjPair& p) {
  Painter* pt = receiverAs<Painter>(p);
  double deg = popNumeric(f->ds());
  double r = popNumeric(f->ds());
  Size s = popSize(f->ds());
  Point c = popPoint(f->ds());
  pt->RoundedRectRot(c.X, c.Y, s.W, s.H, r, deg);
}

// The side count is the first argument, so it is popped after the radius and the centre.
void nativeRegularPolygon(RunFrame* f, const TypeObjPair& p) {
  Painter* pt = receiverAs<Painter>(p);
  double r = popNumeric(f->ds());
  Point c = popPoint(f->ds());
  int64_t n = popInt(f->ds());
  pt->RegularPolygon(n, c.X, c.Y, r);
}

void nativeRegularPolygonRot(RunFrame* f, const TypeObjPair& p) {
  Painter* pt = receiverAs<Painter>(p);
  double deg = popNumeric(f->ds());
  double r = popNumeric(f->ds());
  Point c = popPoint(f->ds());
  int64_t n = popInt(f->ds());
  pt->RegularPolygonRot(n, c.X, c.Y, r, deg);
}

void nativeText(RunFrame* f, const TypeObjPair& p) {
  Painter* pt = receiverAs<Painter>(p);
  Point q = popPoint(f->ds());
  Value s = popString(f->ds());
  pt->Text(s.asString(), q.X, q.Y);
}

void nativeTextWrap(RunFrame* f, const TypeObjPair& p) {
  Painter* pt = receiverAs<Painter>(p);
  double w = popNumeric(f->ds());
  Point q = popPoint(f->ds());
  Value s = popString(f->ds());
  pt->TextWrap(s.asString(), q.X, q.Y, w);
}

void nativeNew(RunFrame* f, const TypeObjPair&) {
  Size s = popSize(f->ds());
  f->ds().Push(Value::object(NewPainter(s.W, s.H)));
}

void nativeNewWithPixmap(RunFrame* f, const TypeObjPair&) {
  // The value is only peeked at until its type is known, so a wrong type raises with the argument
  // still on the stack.
  Value v = f->ds().Peek();
  auto* pm = v.objectAs<Pixmap>();
  if (!pm) raiseWant("Painter.newWithPixmap", "Pixmap", v);
  f->ds().Drop();
  f->ds().Push(Value::object(NewPainterWithPixmap(pm)));
}

constexpr NativeMember kPainterMethods[] = {
    {"clear", nativeClear},
    {"push", nativePush},
    {"pop", nativePop},
    {"pixel", nativePixel},
    {"pixelC", nativePixelC},
    {"line", nativeLine},
    {"circle", nativeCircle},
    {"ellipse", nativeEllipse},
    {"ellipseRot", nativeEllipseRot},
    {"rect", nativeRect},
    {"rectRot", nativeRectRot},
    {"roundedRect", nativeRoundedRect},
    {"roundedRectRot", nativeRoundedRectRot},
    {"regularPolygon", nativeRegularPolygon},
    {"regularPolygonRot", nativeRegularPolygonRot},
    {"text", nativeText},
    {"textWrap", nativeTextWrap},
};

constexpr NativeMember kPainterClassMethods[] = {
    {"new", nativeNew},
    {"newWithPixmap", nativeNewWithPixmap},
};

Value painterPixmap(const Value& v) { return Value::object(painterOf(v)->GetPixmap()); }
void setPainterPixmap(const Value& o, const Value& v) {
  auto* pm = v.objectAs<Pixmap>();
  // A value that is not a Pixmap becomes an empty reference, which SetPixmap rejects with its own
  // message.
  painterOf(o)->SetPixmap(pm ? Ref<Pixmap>(pm) : Ref<Pixmap>());
}
// Hands out the live object, so edits to it affect later drawing. The reference goes stale as the
// current one after a push or pop. Stroke, fill and font have no setters.
Value painterStroke(const Value& v) { return Value::object(painterOf(v)->core().state().stroke); }
Value painterFill(const Value& v) { return Value::object(painterOf(v)->core().state().fill); }
Value painterFont(const Value& v) { return Value::object(painterOf(v)->core().state().font); }
Value painterPathBuilder(const Value& v) { return Value::object(Ref<PathBuilder>(painterOf(v)->GetPathBuilder())); }

}  // namespace

void registerPainterType() {
  Type* t = NewRegisteringType(Painter::kHostName, nullZero, MakePointerTypeCheckCoerce<Painter>(Painter::kHostName));
  t->registerProperty("pixmap", "Pixmap", painterPixmap, setPainterPixmap);
  t->registerProperty("stroke", "Stroke", painterStroke);
  t->registerProperty("fill", "Fill", painterFill);
  t->registerProperty("font", "Font", painterFont);
  t->registerProperty("pathBuilder", "PathBuilder", painterPathBuilder);
  t->registerNativeMethods(kPainterMethods);
  t->registerNativeClassMethods(kPainterClassMethods);
  // Members are added first and the type is published last; until languageType is set, WexelType
  // returns null.
  GetTypeRegistrar()->RegisterCurrentType(t);
  Painter::languageType = t;
}

}  // namespace wexel
