/*
 * Turns plain points, sizes and rectangles into text, integer raster rectangles and boxed language
 * values, and takes them back off the data stack. The native constructors pop their arguments in
 * reverse order, fill a plain struct and push a new box; property getters go the other way,
 * reading a field out of the box and wrapping it as a value. Box equality and hashing work on the
 * raw doubles and have to agree with each other. Each register function creates a type, attaches
 * its properties and constructor, and then publishes it through the box class's static
 * languageType.
 */
#include "internal/core/draw/geometry.h"

#include <cmath>
#include <functional>
#include <limits>

#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

int64_t roundHalfAway(double x) noexcept {
  // NaN has to be caught here: both range tests below are false for it, and casting it to an
  // integer is undefined.
  if (std::isnan(x)) return 0;
  double r = std::round(x);
  // 2^63 is the first double past the int64 range.
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // The test is strict because -2^63 itself fits in int64; only smaller values saturate.
  if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return int64_t(r);
}

std::string Point::String() const { return "(" + formatShortestG(X) + ", " + formatShortestG(Y) + ")"; }

std::string Point3::String() const {
  return "(" + formatShortestG(X) + ", " + formatShortestG(Y) + ", " + formatShortestG(Z) + ")";
}

std::string Size::String() const { return formatShortestG(W) + "x" + formatShortestG(H); }

std::string Rect::String() const { return "[" + TopLeft.String() + " " + Sz.String() + "]"; }

// The corner is rounded but the size must already be whole. Corner (10.5, 20) with size -4x3 gives
// x0 = 11 and x1 = 7, y0 = 20 and y1 = 23, hence the rectangle 7..11 by 20..23.
ImageRect Rect::ToImageRect() const {
  int64_t w = RequireIntegralDim("Rect.ToImageRect width", Sz.W);
  int64_t h = RequireIntegralDim("Rect.ToImageRect height", Sz.H);
  int64_t x0 = TopLeft.Xi(), y0 = TopLeft.Yi();
  // Wrapping adds are well defined on uint64; a corner that far out is
  // outside every raster anyway.
  int64_t x1 = int64_t(uint64_t(x0) + uint64_t(w)), y1 = int64_t(uint64_t(y0) + uint64_t(h));
  // A negative size puts the second corner left of or above the first, so each axis is sorted to
  // keep Min <= Max.
  return ImageRect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

int64_t RequireIntegralDim(std::string_view label, double v) {
  // The bounds are lopsided because -2^63 fits in int64 and 2^63 does not; whatever passes can be
  // cast without overflow.
  if (!std::isfinite(v) || v != std::trunc(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0) {
    raisef("%s: must be integral, got %g", label, v);
  }
  return int64_t(v);
}

namespace {

bool isNumeric(const Value& v) noexcept { return v.isInt() || v.isUint() || v.isFloat(); }

// Pops two numbers: the top one is b, the one below it a.
template <class R>
R popNumericPair(Stack<Value>& ds) {
  // With 3 pushed before 4, b is 4 and a is 3, so the result is R{3, 4}: a Point with X = 3 or a
  // Size with W = 3.
  double b = checkCoerceNumericToFloat(ds.Peek());
  ds.Drop();
  double a = checkCoerceNumericToFloat(ds.Peek());
  ds.Drop();
  return R{a, b};
}

// Floats compare by IEEE rules; -0 and +0 hash alike because they are equal.
size_t hashDouble(double d) noexcept { return std::hash<double>{}(d == 0 ? 0.0 : d); }
// The running hash h and the new value v enter differently, so the order of the fields counts: (1,
// 2) and (2, 1) are not tied to the same hash.
size_t mix(size_t h, size_t v) noexcept { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

}  // namespace

Point popPoint(Stack<Value>& ds) {
  const Value& top = ds.Peek();
  if (isNumeric(top)) return popNumericPair<Point>(ds);
  if (auto* p = top.objectAs<PointValue>()) {
    // Copied out before the Drop, which may release the last reference to the box that p points
    // into.
    Point r = p->P;
    ds.Drop();
    return r;
  }
  // Nothing has been dropped on this path, so top still refers to a live stack slot when the
  // message is built.
  raiseLabelledMismatch("expected Point or numeric, got %T", top);
}

Size popSize(Stack<Value>& ds) {
  const Value& top = ds.Peek();
  if (isNumeric(top)) return popNumericPair<Size>(ds);
  if (auto* s = top.objectAs<SizeValue>()) {
    Size r = s->S;
    ds.Drop();
    return r;
  }
  raiseLabelledMismatch("expected Size or numeric, got %T", top);
}

// The cast is unchecked, so the caller must have made sure that o is a box of the same class. A
// point holding NaN is not equal even to itself.
bool PointValue::boxEquals(const Object& o) const noexcept {
  const Point& q = static_cast<const PointValue&>(o).P;
  return P.X == q.X && P.Y == q.Y;
}
size_t PointValue::boxHash() const noexcept { return mix(hashDouble(P.X), hashDouble(P.Y)); }

bool Point3Value::boxEquals(const Object& o) const noexcept {
  const Point3& q = static_cast<const Point3Value&>(o).P;
  return P.X == q.X && P.Y == q.Y && P.Z == q.Z;
}
size_t Point3Value::boxHash() const noexcept { return mix(mix(hashDouble(P.X), hashDouble(P.Y)), hashDouble(P.Z)); }

bool SizeValue::boxEquals(const Object& o) const noexcept {
  const Size& q = static_cast<const SizeValue&>(o).S;
  return S.W == q.W && S.H == q.H;
}
size_t SizeValue::boxHash() const noexcept { return mix(hashDouble(S.W), hashDouble(S.H)); }

// Compares the stored fields, not the area covered: (0, 0) with 10x10 and (10, 10) with -10x-10
// give the same ImageRect but are unequal here.
bool RectValue::boxEquals(const Object& o) const noexcept {
  const Rect& q = static_cast<const RectValue&>(o).R;
  return R.TopLeft.X == q.TopLeft.X && R.TopLeft.Y == q.TopLeft.Y && R.Sz.W == q.Sz.W && R.Sz.H == q.Sz.H;
}
size_t RectValue::boxHash() const noexcept {
  return mix(mix(hashDouble(R.TopLeft.X), hashDouble(R.TopLeft.Y)), mix(hashDouble(R.Sz.W), hashDouble(R.Sz.H)));
}

Value pointValue(Point p) { return Value::object(makeRef<PointValue>(p)); }
Value point3Value(Point3 p) { return Value::object(makeRef<Point3Value>(p)); }
Value sizeValue(Size s) { return Value::object(makeRef<SizeValue>(s)); }
Value rectValue(Rect r) { return Value::object(makeRef<RectValue>(r)); }

// ---------------------------------------------------------------- bindings

namespace {

// The reference points into the box that v holds, so use it only while v keeps that box alive.
template <class B>
const B& boxOf(const Value& v) {
  return *receiverAs<B>(TypeObjPair{v, nullptr});
}

Value floatOf(double d) { return Value::floating(d); }
Value intOf(int64_t i) { return Value::integer(i); }

void nativePointNew(RunFrame* f, const TypeObjPair&) {
  double y = popNumeric(f->ds());
  double x = popNumeric(f->ds());
  f->ds().Push(pointValue({x, y}));
}

void nativePoint3New(RunFrame* f, const TypeObjPair&) {
  double z = popNumeric(f->ds());
  double y = popNumeric(f->ds());
  double x = popNumeric(f->ds());
  f->ds().Push(point3Value({x, y, z}));
}

void nativeSizeNew(RunFrame* f, const TypeObjPair&) {
  double h = popNumeric(f->ds());
  double w = popNumeric(f->ds());
  f->ds().Push(sizeValue({w, h}));
}

// ( point size -- rect ), each side in the point/size argument convention.
void nativeRectNew(RunFrame* f, const TypeObjPair&) {
  // The size lies above the point, so it is popped first. For 10 20 640 480 popSize takes 480 and
  // 640, then popPoint takes 20 and 10; either side may instead be a single box.
  Size s = popSize(f->ds());
  Point p = popPoint(f->ds());
  f->ds().Push(rectValue({p, s}));
}

// The getters are plain function pointers, which lets the tables below be constexpr.
struct PropertyRow {
  const char* name;
  const char* typeName;
  Value (*get)(const Value&);
};

void registerProperties(Type* t, std::span<const PropertyRow> rows) {
  for (const PropertyRow& r : rows) t->registerProperty(r.name, r.typeName, r.get);
}

Value pointX(const Value& v) { return floatOf(boxOf<PointValue>(v).P.X); }
Value pointY(const Value& v) { return floatOf(boxOf<PointValue>(v).P.Y); }
// The integer views round rather than truncate: 2.5 reads as 3 and -2.5 as -3.
Value pointXi(const Value& v) { return intOf(boxOf<PointValue>(v).P.Xi()); }
Value pointYi(const Value& v) { return intOf(boxOf<PointValue>(v).P.Yi()); }

Value point3X(const Value& v) { return floatOf(boxOf<Point3Value>(v).P.X); }
Value point3Y(const Value& v) { return floatOf(boxOf<Point3Value>(v).P.Y); }
Value point3Z(const Value& v) { return floatOf(boxOf<Point3Value>(v).P.Z); }
Value point3Xi(const Value& v) { return intOf(boxOf<Point3Value>(v).P.Xi()); }
Value point3Yi(const Value& v) { return intOf(boxOf<Point3Value>(v).P.Yi()); }
Value point3Zi(const Value& v) { return intOf(boxOf<Point3Value>(v).P.Zi()); }

Value sizeW(const Value& v) { return floatOf(boxOf<SizeValue>(v).S.W); }
Value sizeH(const Value& v) { return floatOf(boxOf<SizeValue>(v).S.H); }
Value sizeWi(const Value& v) { return intOf(boxOf<SizeValue>(v).S.Wi()); }
Value sizeHi(const Value& v) { return intOf(boxOf<SizeValue>(v).S.Hi()); }

// Each read boxes a copy of the corner, so the result does not depend on the rectangle staying
// alive.
Value rectTopLeft(const Value& v) { return pointValue(boxOf<RectValue>(v).R.TopLeft); }
Value rectSize(const Value& v) { return sizeValue(boxOf<RectValue>(v).R.Sz); }

constexpr PropertyRow kPointProperties[] = {
    {"x", "Float", pointX},
    {"y", "Float", pointY},
    {"xi", "Int", pointXi},
    {"yi", "Int", pointYi},
};

constexpr PropertyRow kPoint3Properties[] = {
    {"x", "Float", point3X},
    {"y", "Float", point3Y},
    {"z", "Float", point3Z},
    {"xi", "Int", point3Xi},
    {"yi", "Int", point3Yi},
    {"zi", "Int", point3Zi},
};

constexpr PropertyRow kSizeProperties[] = {
    {"w", "Float", sizeW},
    {"h", "Float", sizeH},
    {"wi", "Int", sizeWi},
    {"hi", "Int", sizeHi},
};

constexpr PropertyRow kRectProperties[] = {
    {"topLeft", "Point", rectTopLeft},
    {"size", "Size", rectSize},
};

template <class B>
Type* newBoxType() {
  return NewRegisteringType(B::kHostName, MakeHostTypeZero<B>(), MakeHostTypeCheckCoerce<B>(B::kHostName));
}

template <class B>
void closeBoxType(Type* t) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  // Until this assignment WexelType() returns null for boxes of class B, so registration must come
  // before any code that relies on their type.
  B::languageType = t;
}

// The empty braces take the struct's member defaults, giving (0, 0) in a new box at each read.
Value pointZero(const Value&) { return pointValue({}); }
Value point3Zero(const Value&) { return point3Value({}); }

}  // namespace

void registerPointType() {
  Type* t = newBoxType<PointValue>();
  registerProperties(t, kPointProperties);
  t->registerClassProperty("zero", "Point", pointZero);
  t->registerNativeClassMethod("new", nativePointNew);
  closeBoxType<PointValue>(t);
}

void registerPoint3Type() {
  Type* t = newBoxType<Point3Value>();
  registerProperties(t, kPoint3Properties);
  t->registerClassProperty("zero", "Point3", point3Zero);
  t->registerNativeClassMethod("new", nativePoint3New);
  closeBoxType<Point3Value>(t);
}

void registerRectType() {
  Type* t = newBoxType<RectValue>();
  registerProperties(t, kRectProperties);
  t->registerNativeClassMethod("new", nativeRectNew);
  closeBoxType<RectValue>(t);
}

void registerSizeType() {
  Type* t = newBoxType<SizeValue>();
  registerProperties(t, kSizeProperties);
  t->registerNativeClassMethod("new", nativeSizeNew);
  closeBoxType<SizeValue>(t);
}

}  // namespace wexel
