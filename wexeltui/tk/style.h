// Colours, text styles and screen cells of the terminal widget toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wexel::tui::tk {

// A terminal colour: the terminal's default, one of the 256 palette entries,
// or a 24-bit colour (mapped to the nearest palette entry by backends that
// cannot show it).
struct Color {
  enum class Kind : uint8_t { Default, Palette, Rgb };
  Kind kind = Kind::Default;
  uint32_t value = 0;  // palette index, or 0xRRGGBB

  static constexpr Color defaultColor() { return {}; }
  static constexpr Color palette(uint8_t i) { return {Kind::Palette, i}; }
  static constexpr Color rgb(uint32_t v) { return {Kind::Rgb, v & 0xFFFFFFu}; }
  bool isDefault() const { return kind == Kind::Default; }
  friend bool operator==(const Color&, const Color&) = default;
};

// Named colours of the 16-colour palette.
namespace colors {
inline constexpr Color Black = Color::palette(0), Maroon = Color::palette(1), Green = Color::palette(2),
                       Olive = Color::palette(3), Navy = Color::palette(4), Purple = Color::palette(5),
                       Teal = Color::palette(6), Silver = Color::palette(7), Gray = Color::palette(8),
                       Red = Color::palette(9), Lime = Color::palette(10), Yellow = Color::palette(11),
                       Blue = Color::palette(12), Fuchsia = Color::palette(13), Aqua = Color::palette(14),
                       White = Color::palette(15);
}

// Text attributes, combinable.
enum Attr : uint8_t {
  AttrNone = 0,
  AttrBold = 1,
  AttrDim = 2,
  AttrItalic = 4,
  AttrUnderline = 8,
  AttrReverse = 16,
  AttrBlink = 32,
};

struct Style {
  Color fg;
  Color bg;
  uint8_t attrs = AttrNone;

  Style foreground(Color c) const { Style s = *this; s.fg = c; return s; }
  Style background(Color c) const { Style s = *this; s.bg = c; return s; }
  Style attributes(uint8_t a) const { Style s = *this; s.attrs = a; return s; }
  friend bool operator==(const Style&, const Style&) = default;
};

// One screen cell. A rune of width 2 occupies its cell and the one to its
// right, which holds rune 0 (a continuation).
struct Cell {
  char32_t rune = U' ';
  Style style;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Parses a colour name ("red", "navy", case-insensitive), "#rrggbb", or a
// palette number 0..255. "-" and "" are not colours (tags use them for
// "reset"); they give nothing.
std::optional<Color> parseColor(std::string_view text);

// Maps a 24-bit colour to the nearest entry of the xterm 256-colour palette
// (16..255); used by backends without direct colour.
uint8_t nearestPalette256(uint32_t rgb);

}  // namespace wexel::tui::tk
