/*
 * Holds the line and fill settings of a painter canvas and exposes them to scripts as properties,
 * methods and enumeration types. The two halves work differently: a Stroke pushes its width, cap,
 * join and dash pattern into the canvas's graphics context as they change, while a Fill only
 * records its settings for other code to read. Script setters first convert or type-check the
 * value, then call the object's setter, which validates it before storing. Copies share the canvas
 * with their source, and copied fills also share the holder for the scaled tile picture.
 */
#include "internal/core/draw/stroke_fill.h"

#include <array>
#include <cmath>
#include <numbers>

#include "internal/core/draw/image.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

constexpr const auto& kLineCaps = LineCapTag::kValues;
constexpr const auto& kLineJoins = LineJoinTag::kValues;
constexpr const auto& kLineStyles = LineStyleTag::kValues;
constexpr const auto& kFillStyles = FillStyleTag::kValues;

// An exact, case-sensitive search; the setters use it so that only listed names reach the stored
// fields.
template <size_t N>
bool oneOf(const std::array<const char*, N>& names, const std::string& t) {
  for (const char* n : names)
    if (t == n) return true;
  return false;
}

// Differs, counting a NaN on either side as a difference.
bool floatChanged(double a, double b) noexcept { return !(a == b); }

}  // namespace

// ---------------------------------------------------------------- named constants

void registerNamedConst(Type* t, std::string_view typeName, std::string_view name, Value (*get)(const Value&)) {
  t->registerClassProperty(name, typeName, get);
}

// ---------------------------------------------------------------- Stroke

Stroke::Stroke(std::shared_ptr<PainterCanvas> canvas)
    : Object(classIdOf<Stroke>(), kCapTyped), canvas_(std::move(canvas)), color_(webColors[0].color) {
  // Pushes the default line settings at once, so the context agrees with the fields from the
  // start. The setters depend on that agreement when they skip unchanged values.
  install();
}

// Does not call install(), so making a copy leaves the shared context as it was. If the context
// has since moved on, install() has to run before the copy's settings apply again, because its
// setters skip values equal to its own fields.
Stroke::Stroke(CopyTag, const Stroke& o)
    : Object(classIdOf<Stroke>(), kCapTyped),
      canvas_(o.canvas_),
      color_(o.color_),
      lineWidth_(o.lineWidth_),
      lineCap_(o.lineCap_),
      lineJoin_(o.lineJoin_),
      lineStyle_(o.lineStyle_) {}

Ref<Stroke> Stroke::copy() const { return makeRef<Stroke>(CopyTag{}, *this); }

// Rewrites the context's width, cap, join and dash unconditionally from the fields. The colour is
// not part of it.
void Stroke::install() const {
  GfxContext& g = *canvas_->gfx;
  g.setLineWidth(lineWidth_);
  // Any name other than butt and square falls through to round, which is harmless only while
  // SetLineCap keeps unlisted names out.
  g.setLineCap(lineCap_ == "butt" ? LineCapKind::Butt : lineCap_ == "square" ? LineCapKind::Square : LineCapKind::Round);
  g.setLineJoin(lineJoin_ == "bevel" ? LineJoinKind::Bevel : LineJoinKind::Round);
  applyDash();
}

// Dash lengths are multiples of the line width, so the pattern must be rebuilt whenever the width
// or the style changes. At width 2, dot gives {2, 7}, dash {8, 7} and dotDash {8, 8, 2, 8}. Both
// solid and none pass an empty list, so the context cannot tell them apart from the dash alone.
void Stroke::applyDash() const {
  double w = lineWidth_;
  std::vector<double> d;
  if (lineStyle_ == "dot")
    d = {w, 3.5 * w};
  else if (lineStyle_ == "dash")
    d = {4 * w, 3.5 * w};
  else if (lineStyle_ == "dotDash")
    d = {4 * w, 4 * w, w, 4 * w};
  else if (lineStyle_ != "solid" && lineStyle_ != "none")
    raisef("Stroke.lineStyle: unknown %q", lineStyle_);
  canvas_->gfx->setDash(std::move(d));
}

void Stroke::SetLineWidth(double x) {
  if (x <= 0) raisef("Stroke.lineWidth: must be positive, got %v", x);
  // An unchanged width skips the context calls; a NaN never equals the stored value, so it is not
  // skipped.
  if (!floatChanged(x, lineWidth_)) return;
  double old = lineWidth_;
  // The field has to change before applyDash(), which takes its lengths from lineWidth_ and not
  // from an argument.
  lineWidth_ = x;
  try {
    canvas_->gfx->setLineWidth(x);
    applyDash();
  } catch (...) {
    // If either context call throws, the field and the context's width return to the old value
    // before the exception goes on to the caller.
    lineWidth_ = old;
    canvas_->gfx->setLineWidth(old);
    throw;
  }
}

void Stroke::SetLineCap(const std::string& t) {
  if (!oneOf(kLineCaps, t)) raisef("LineCap: unknown %q", t);
  // The name is validated before this shortcut, and the context is touched only on a real change.
  if (t == lineCap_) return;
  lineCap_ = t;
  canvas_->gfx->setLineCap(t == "butt" ? LineCapKind::Butt : t == "square" ? LineCapKind::Square : LineCapKind::Round);
}

void Stroke::SetLineJoin(const std::string& t) {
  if (!oneOf(kLineJoins, t)) raisef("LineJoin: unknown %q", t);
  if (t == lineJoin_) return;
  lineJoin_ = t;
  canvas_->gfx->setLineJoin(t == "bevel" ? LineJoinKind::Bevel : LineJoinKind::Round);
}

void Stroke::SetLineStyle(const std::string& t) {
  if (!oneOf(kLineStyles, t)) raisef("Stroke.lineStyle: unknown %q", t);
  if (t == lineStyle_) return;
  lineStyle_ = t;
  // The style reaches the context only as a dash pattern, scaled to the current width.
  applyDash();
}

// ---------------------------------------------------------------- Fill

Fill::Fill(std::shared_ptr<PainterCanvas> canvas)
    : Object(classIdOf<Fill>(), kCapTyped),
      canvas_(std::move(canvas)),
      color_(webColors[0].color),
      color2_(webColors[3].color),
      tileScaled_(std::make_shared<std::shared_ptr<const RasterImage>>()) {}

// Copies the pointer to the tileScaled_ holder, not its content, so a scaled picture stored
// through one fill is visible to its copies as long as their tile image and zoom stay the same.
Fill::Fill(CopyTag, const Fill& o)
    : Object(classIdOf<Fill>(), kCapTyped),
      canvas_(o.canvas_),
      color_(o.color_),
      color2_(o.color2_),
      style_(o.style_),
      checkerSize_(o.checkerSize_),
      tileImage_(o.tileImage_),
      tileZoom_(o.tileZoom_),
      tileScaled_(o.tileScaled_),
      gradKind_(o.gradKind_),
      gradFrom_(o.gradFrom_),
      gradTo_(o.gradTo_),
      gradDX_(o.gradDX_),
      gradDY_(o.gradDY_) {}

Ref<Fill> Fill::copy() const { return makeRef<Fill>(CopyTag{}, *this); }

// Only the name is recorded; unlike the stroke setters, nothing is sent to the canvas.
void Fill::SetStyle(const std::string& t) {
  if (!oneOf(kFillStyles, t)) raisef("Fill.style: unknown %q", t);
  style_ = t;
}

void Fill::SetCheckerSize(int64_t n) {
  if (n <= 0) raisef("Fill.checkerSize: must be positive, got %d", n);
  checkerSize_ = n;
}

void Fill::SetTileImage(const Value& v) {
  // Any value that yields a picture is accepted, and a refused one leaves the old tile and its
  // scaled picture in place.
  if (!pictureOfValue(v)) raiseLabelledMismatch("Fill.tileImage: expected Image or Pixmap, got %T", v);
  tileImage_ = v;
  // A fresh holder replaces the old one instead of emptying it. Copies made earlier still point to
  // the old holder, whose scaled picture fits their own image and zoom.
  tileScaled_ = std::make_shared<std::shared_ptr<const RasterImage>>();
}

void Fill::SetTileZoom(double x) {
  if (x <= 0) raisef("Fill.tileZoom: must be positive, got %v", x);
  // Setting the same zoom again keeps the scaled picture, which depends on the zoom and would
  // otherwise be discarded for nothing.
  if (!floatChanged(x, tileZoom_)) return;
  tileZoom_ = x;
  tileScaled_ = std::make_shared<std::shared_ptr<const RasterImage>>();
}

void Fill::SetGradientFromTo(Point from, Point to) noexcept {
  // gradKind_ tells which fields describe the gradient: 1 for the two points, 2 for the direction.
  // The fields of the other kind keep their old values, so readers must test the kind first.
  gradKind_ = 1;
  gradFrom_ = from;
  gradTo_ = to;
}

void Fill::SetGradientDir(double dx, double dy) {
  // A zero vector has no direction. Refusing it before any assignment leaves the previous gradient
  // intact.
  if (dx == 0 && dy == 0) raise("Fill.setGradientDir: zero vector");
  gradKind_ = 2;
  gradDX_ = dx;
  gradDY_ = dy;
}

std::shared_ptr<const RasterImage> Fill::tileSource() const { return pictureOfValue(tileImage_); }

// ---------------------------------------------------------------- bindings

namespace {

template <class Tag, size_t I>
Value styleConst(const Value&) {
  // The index is a template argument, so each constant gets its own plain function, as the getter
  // pointer cannot carry captured data. Every read makes a new object.
  return Value::object(makeRef<StyleText<Tag>>(std::string(Tag::kValues[I])));
}

template <class Tag>
void registerStyleEnum() {
  using V = StyleText<Tag>;
  Type* t = NewRegisteringType(Tag::kName, MakeHostTypeZero<V>(), MakeHostTypeCheckCoerce<V>(Tag::kName));
  // Expands to one registration per entry of kValues: three names would register styleConst with I
  // = 0, 1 and 2.
  [t]<size_t... I>(std::index_sequence<I...>) {
    (registerNamedConst(t, Tag::kName, Tag::kValues[I], &styleConst<Tag, I>), ...);
  }(std::make_index_sequence<Tag::kValues.size()>{});
  GetTypeRegistrar()->RegisterCurrentType(t);
  V::languageType = t;
}

// The text of an enumeration value that passed the property's check-coerce;
// null is the type-mismatch fault.
template <class Tag>
const std::string& styleTextOf(const Value& v) {
  auto* e = v.objectAs<StyleText<Tag>>();
  if (!e) raiseTypeMismatch(Tag::kName, v);
  // The reference points into the object held by v, so it is valid only while that object lives;
  // the property setters use it within the call.
  return e->Text;
}

template <class Tag>
Value styleValue(const std::string& t) {
  return Value::object(makeRef<StyleText<Tag>>(t));
}

Stroke* strokeOf(const Value& v) { return receiverAs<Stroke>(TypeObjPair{v, nullptr}); }
Fill* fillOf(const Value& v) { return receiverAs<Fill>(TypeObjPair{v, nullptr}); }

void nativeSetGradientFromTo(RunFrame* f, const TypeObjPair& p) {
  Fill* fl = receiverAs<Fill>(p);
  // The end point is popped first because it was pushed last.
  Point to = popPoint(f->ds());
  Point from = popPoint(f->ds());
  fl->SetGradientFromTo(from, to);
}

void nativeSetGradientRect(RunFrame* f, const TypeObjPair& p) {
  Fill* fl = receiverAs<Fill>(p);
  // The type is checked while the value is still on the stack. The local v stays in scope after
  // the Drop because r points into its object.
  Value v = f->ds().Peek();
  auto* r = v.objectAs<RectValue>();
  if (!r) raiseTypeMismatch("Rect", v);
  f->ds().Drop();
  Point a = r->R.TopLeft;
  // Runs the gradient along the diagonal: a rectangle at (10, 20) sized 30 by 40 goes from (10,
  // 20) to (40, 60).
  fl->SetGradientFromTo(a, Point{a.X + r->R.Sz.W, a.Y + r->R.Sz.H});
}

void nativeSetGradientDegrees(RunFrame* f, const TypeObjPair& p) {
  Fill* fl = receiverAs<Fill>(p);
  double deg = popNumeric(f->ds());
  // Converts to radians for cos and sin: 90 degrees gives a direction of about (0, 1). A finite
  // angle never yields the zero vector that SetGradientDir refuses.
  double th = deg * std::numbers::pi / 180;
  fl->SetGradientDir(std::cos(th), std::sin(th));
}

void nativeSetGradientDir(RunFrame* f, const TypeObjPair& p) {
  Fill* fl = receiverAs<Fill>(p);
  Point d = popPoint(f->ds());
  fl->SetGradientDir(d.X, d.Y);
}

constexpr NativeMember kFillMethods[] = {
    {"setGradientFromTo", nativeSetGradientFromTo},
    {"setGradientRect", nativeSetGradientRect},
    {"setGradientDegrees", nativeSetGradientDegrees},
    {"setGradientDir", nativeSetGradientDir},
};

}  // namespace

void registerLineCapType() { registerStyleEnum<LineCapTag>(); }
void registerLineJoinType() { registerStyleEnum<LineJoinTag>(); }
void registerLineStyleType() { registerStyleEnum<LineStyleTag>(); }
void registerFillStyleType() { registerStyleEnum<FillStyleTag>(); }

namespace {

Value strokeColor(const Value& v) { return colorValue(strokeOf(v)->GetColor()); }
void setStrokeColor(const Value& o, const Value& v) { strokeOf(o)->SetColor(checkColor(v)); }
Value strokeLineWidth(const Value& v) { return Value::floating(strokeOf(v)->LineWidth()); }
// Numeric coercion comes first, then SetLineWidth applies the positive-range check, so scripts and
// C++ callers meet the same rule.
void setStrokeLineWidth(const Value& o, const Value& v) { strokeOf(o)->SetLineWidth(checkCoerceNumericToFloat(v)); }
Value strokeLineCap(const Value& v) { return styleValue<LineCapTag>(strokeOf(v)->LineCap()); }
void setStrokeLineCap(const Value& o, const Value& v) { strokeOf(o)->SetLineCap(styleTextOf<LineCapTag>(v)); }
Value strokeLineJoin(const Value& v) { return styleValue<LineJoinTag>(strokeOf(v)->LineJoin()); }
void setStrokeLineJoin(const Value& o, const Value& v) { strokeOf(o)->SetLineJoin(styleTextOf<LineJoinTag>(v)); }
Value strokeLineStyle(const Value& v) { return styleValue<LineStyleTag>(strokeOf(v)->LineStyle()); }
void setStrokeLineStyle(const Value& o, const Value& v) { strokeOf(o)->SetLineStyle(styleTextOf<LineStyleTag>(v)); }

}  // namespace

void registerStrokeType() {
  Type* t = NewRegisteringType(Stroke::kHostName, nullZero, MakePointerTypeCheckCoerce<Stroke>(Stroke::kHostName));
  t->registerProperty("color", "Color", strokeColor, setStrokeColor);
  t->registerProperty("lineWidth", "Float", strokeLineWidth, setStrokeLineWidth);
  t->registerProperty("lineCap", "LineCap", strokeLineCap, setStrokeLineCap);
  t->registerProperty("lineJoin", "LineJoin", strokeLineJoin, setStrokeLineJoin);
  t->registerProperty("lineStyle", "LineStyle", strokeLineStyle, setStrokeLineStyle);
  GetTypeRegistrar()->RegisterCurrentType(t);
  // Published last, after every property has been added to the type.
  Stroke::languageType = t;
}

namespace {

Value fillColor(const Value& v) { return colorValue(fillOf(v)->GetColor()); }
void setFillColor(const Value& o, const Value& v) { fillOf(o)->SetColor(checkColor(v)); }
Value fillColor2(const Value& v) { return colorValue(fillOf(v)->Color2()); }
void setFillColor2(const Value& o, const Value& v) { fillOf(o)->SetColor2(checkColor(v)); }
Value fillStyle(const Value& v) { return styleValue<FillStyleTag>(fillOf(v)->Style()); }
void setFillStyle(const Value& o, const Value& v) { fillOf(o)->SetStyle(styleTextOf<FillStyleTag>(v)); }
Value fillCheckerSize(const Value& v) { return Value::integer(fillOf(v)->CheckerSize()); }
void setFillCheckerSize(const Value& o, const Value& v) { fillOf(o)->SetCheckerSize(checkInt(v)); }
Value fillTileImage(const Value& v) { return fillOf(v)->TileImage(); }
void setFillTileImage(const Value& o, const Value& v) { fillOf(o)->SetTileImage(v); }
Value fillTileZoom(const Value& v) { return Value::floating(fillOf(v)->TileZoom()); }
void setFillTileZoom(const Value& o, const Value& v) { fillOf(o)->SetTileZoom(checkCoerceNumericToFloat(v)); }

}  // namespace

void registerFillType() {
  Type* t = NewRegisteringType(Fill::kHostName, nullZero, MakePointerTypeCheckCoerce<Fill>(Fill::kHostName));
  t->registerProperty("color", "Color", fillColor, setFillColor);
  t->registerProperty("color2", "Color", fillColor2, setFillColor2);
  t->registerProperty("style", "FillStyle", fillStyle, setFillStyle);
  t->registerProperty("checkerSize", "Int", fillCheckerSize, setFillCheckerSize);
  // Declared as Any because either an Image or a Pixmap may be assigned; the real check is made in
  // SetTileImage.
  t->registerProperty("tileImage", "Any", fillTileImage, setFillTileImage);
  t->registerProperty("tileZoom", "Float", fillTileZoom, setFillTileZoom);
  // The gradient has no properties here; scripts set it only through these methods, and the last
  // call decides its kind.
  t->registerNativeMethods(kFillMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
  Fill::languageType = t;
}

}  // namespace wexel
