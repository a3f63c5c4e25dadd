// FontFace: one built-in outline font at one pixel size, unhinted, with its
// metrics, kerned advances and glyph drawing. The six families' font data
// are part of the program and are parsed at most once per process.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "internal/core/draw/color.h"
#include "internal/core/draw/pixmap.h"

namespace wexel {

// The family keys, in their fixed order.
inline constexpr std::array<const char*, 6> kFontFamilies = {
    "velna", "velnaBold", "velnaItalic", "velnaBoldItalic", "velnaMono", "velnaSmallCaps"};

class FontFace {
 public:
  virtual ~FontFace() = default;
  // The height metric (the size rounded to 1/64 px), and the font's ascent
  // and descent scaled to the size, each rounded up to 1/64 px; descent is
  // positive below the baseline.
  virtual double Height() const noexcept = 0;
  virtual double Ascent() const noexcept = 0;
  virtual double Descent() const noexcept = 0;
  // The kerned advance width of the text in pixels (26.6 pen arithmetic).
  virtual double Measure(std::string_view text) const = 0;
  // Draws the text with its baseline origin at (x, y), each glyph's
  // coverage composited source-over in the premultiplied colour.
  virtual void Draw(RgbaRaster& dst, std::string_view text, double x, double y, PremulRGBA color) const = 0;
};

// True for the six family keys.
bool isFontFamily(std::string_view key) noexcept;

// The face of a family at a size. Raises "Font.family: unknown %q" and,
// at every use of a family whose data failed to parse, "Font: parse %s: %w".
std::shared_ptr<const FontFace> makeFontFace(std::string_view family, double size);

}  // namespace wexel
