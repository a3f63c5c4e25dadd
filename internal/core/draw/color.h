// Color: 8-bit straight RGBA beside the premultiplied bytes rasters store.
// Every constructor but colorFromPremulRGBA derives the premultiplied bytes
// from the straight ones, so blending never divides.
#pragma once

#include <array>
#include <cstdint>

#include "internal/core/value/stack.h"
#include "internal/core/value/value.h"

namespace wexel {

class Type;

struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;     // straight
  uint8_t rp = 0, gp = 0, bp = 0, ap = 0;  // premultiplied; ap == A

  bool operator==(const Color&) const = default;
};

// The premultiplied bytes of an 8-bit RGBA colour, as rasters hold them.
struct PremulRGBA {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const PremulRGBA&) const = default;
};

// 16-bit premultiplied channels (each byte times 257), as encoders read them.
struct RGBA64 {
  uint16_t R = 0, G = 0, B = 0, A = 0;
};

// floor(c * a / 255) for a in 1..254; the exact identities at 0 and 255.
constexpr uint8_t premulChannel(uint8_t c, uint8_t a) noexcept {
  if (a == 0) return 0;
  if (a == 255) return c;
  return uint8_t(unsigned(c) * a / 255);
}

constexpr Color colorFromStraight(uint8_t r, uint8_t g, uint8_t b, uint8_t a) noexcept {
  return Color{r, g, b, a, premulChannel(r, a), premulChannel(g, a), premulChannel(b, a), a};
}

// Raise "NewColor: color values must be between 0 and 255: r=%d, ..." when a
// channel is outside 0..255.
Color NewColor(int64_t r, int64_t g, int64_t b, int64_t a);
// Channels in 0.0..1.0 (NaN refused), each trunc(v * 255); raises
// "NewColorFromFloat: color values must be between 0.0 and 1.0: ...".
Color NewColorFromFloat(double r, double g, double b, double a);
// Straight bytes computed back from premultiplied ones (floor(p * 255 / a)).
Color colorFromPremulRGBA(uint8_t rp, uint8_t gp, uint8_t bp, uint8_t a) noexcept;
inline PremulRGBA colorToPremulRGBA(const Color& c) noexcept { return PremulRGBA{c.rp, c.gp, c.bp, c.ap}; }
inline RGBA64 colorRGBA(const Color& c) noexcept {
  return RGBA64{uint16_t(c.rp * 257), uint16_t(c.gp * 257), uint16_t(c.bp * 257), uint16_t(c.ap * 257)};
}

// The sixteen basic colours (alpha 255) in their fixed order: black, silver,
// gray, white, maroon, red, purple, fuchsia, green, lime, olive, yellow,
// navy, blue, teal, aqua.
struct WebColor {
  const char* name;
  Color color;
};
extern const std::array<WebColor, 16> webColors;
inline constexpr Color kTransparent{};

// ---------------------------------------------------------------- language box

class ColorValue final : public Object {
 public:
  static constexpr const char* kHostName = "Color";
  static constexpr bool kValueBox = true;
  static inline Type* languageType = nullptr;
  explicit ColorValue(Color c = {}) noexcept : Object(classIdOf<ColorValue>(), kCapTyped | kCapValueBox), C(c) {}
  Type* WexelType() const override { return languageType; }
  bool boxEquals(const Object& o) const noexcept override { return C == static_cast<const ColorValue&>(o).C; }
  size_t boxHash() const noexcept override;
  const Color C;
};

Value colorValue(const Color& c);
// The colour of a Color value, or the type-mismatch fault.
Color checkColor(const Value& v);
// Pops a Color (checked before it is popped).
Color popColor(Stack<Value>& ds);

void registerColorType();

}  // namespace wexel
