// Geometry values of drawing and of games: points, 3-D points, sizes and
// rectangles. Coordinates are doubles; the integer views round half away
// from zero. The plain structs are what host code passes around; the
// *Value classes are their immutable language boxes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/value/interfaces.h"
#include "internal/core/value/stack.h"
#include "internal/core/value/value.h"

namespace wexel {

class Type;

// x rounded to the nearest integer, halves away from zero; NaN gives 0 and
// out-of-range magnitudes saturate.
int64_t roundHalfAway(double x) noexcept;

struct Point {
  double X = 0, Y = 0;
  int64_t Xi() const noexcept { return roundHalfAway(X); }
  int64_t Yi() const noexcept { return roundHalfAway(Y); }
  std::string String() const;  // "(1, 2.5)"
};

struct Point3 {
  double X = 0, Y = 0, Z = 0;
  int64_t Xi() const noexcept { return roundHalfAway(X); }
  int64_t Yi() const noexcept { return roundHalfAway(Y); }
  int64_t Zi() const noexcept { return roundHalfAway(Z); }
  std::string String() const;  // "(1, 2, 3)"
};

struct Size {
  double W = 0, H = 0;
  int64_t Wi() const noexcept { return roundHalfAway(W); }
  int64_t Hi() const noexcept { return roundHalfAway(H); }
  std::string String() const;  // "640x480"
};

// An integer rectangle of the raster layer: Min inclusive, Max exclusive.
struct ImageRect {
  int64_t MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
};

// Not normalised: the size may be zero or negative.
struct Rect {
  Point TopLeft;
  Size Sz;
  std::string String() const;  // "[(10, 20) 640x480]"
  // The rounded corner and the corner plus the (integral) size, ordered so
  // that Min <= Max on each axis. Raises when the size is not integral.
  ImageRect ToImageRect() const;
};

inline Point NewPoint(double x, double y) noexcept { return Point{x, y}; }
inline Size NewSize(double w, double h) noexcept { return Size{w, h}; }

// The float as an int64 when it is finite and whole, else raises
// "<label>: must be integral, got %g".
int64_t RequireIntegralDim(std::string_view label, double v);

// Takes a point from the data stack: one Point, or two numbers with y on
// top. Raises "expected Point or numeric, got %T" for any other top value.
Point popPoint(Stack<Value>& ds);
// The same for a size (h on top): "expected Size or numeric, got %T".
Size popSize(Stack<Value>& ds);

// ---------------------------------------------------------------- language boxes

class PointValue final : public Object, public NaturalStringer {
 public:
  static constexpr const char* kHostName = "Point";
  static constexpr bool kValueBox = true;
  static inline Type* languageType = nullptr;
  explicit PointValue(Point p = {}) noexcept
      : Object(classIdOf<PointValue>(), kCapTyped | kCapNaturalStringer | kCapValueBox), P(p) {}
  Type* WexelType() const override { return languageType; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }
  std::string NaturalString() const override { return P.String(); }
  bool boxEquals(const Object& o) const noexcept override;
  size_t boxHash() const noexcept override;
  const Point P;
};

class Point3Value final : public Object, public NaturalStringer {
 public:
  static constexpr const char* kHostName = "Point3";
  static constexpr bool kValueBox = true;
  static inline Type* languageType = nullptr;
  explicit Point3Value(Point3 p = {}) noexcept
      : Object(classIdOf<Point3Value>(), kCapTyped | kCapNaturalStringer | kCapValueBox), P(p) {}
  Type* WexelType() const override { return languageType; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }
  std::string NaturalString() const override { return P.String(); }
  bool boxEquals(const Object& o) const noexcept override;
  size_t boxHash() const noexcept override;
  const Point3 P;
};

class SizeValue final : public Object, public NaturalStringer {
 public:
  static constexpr const char* kHostName = "Size";
  static constexpr bool kValueBox = true;
  static inline Type* languageType = nullptr;
  explicit SizeValue(Size s = {}) noexcept
      : Object(classIdOf<SizeValue>(), kCapTyped | kCapNaturalStringer | kCapValueBox), S(s) {}
  Type* WexelType() const override { return languageType; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }
  std::string NaturalString() const override { return S.String(); }
  bool boxEquals(const Object& o) const noexcept override;
  size_t boxHash() const noexcept override;
  const Size S;
};

class RectValue final : public Object, public NaturalStringer {
 public:
  static constexpr const char* kHostName = "Rect";
  static constexpr bool kValueBox = true;
  static inline Type* languageType = nullptr;
  explicit RectValue(Rect r = {}) noexcept
      : Object(classIdOf<RectValue>(), kCapTyped | kCapNaturalStringer | kCapValueBox), R(r) {}
  Type* WexelType() const override { return languageType; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }
  std::string NaturalString() const override { return R.String(); }
  bool boxEquals(const Object& o) const noexcept override;
  size_t boxHash() const noexcept override;
  const Rect R;
};

Value pointValue(Point p);
Value point3Value(Point3 p);
Value sizeValue(Size s);
Value rectValue(Rect r);

// Registration, one type each, in the drawing subsystem's order.
void registerPointType();
void registerPoint3Type();
void registerRectType();
void registerSizeType();

}  // namespace wexel
