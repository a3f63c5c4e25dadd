/*
 * Turns colour text into Color values and reduces 24-bit colours to the 256-colour palette.
 * parseColor picks the form by the first character: '#' for hex, a digit for a palette number,
 * anything else for a name. Bad input gives nullopt, never a substitute colour.
 */
#include "wexeltui/tk/style.h"

#include <array>
#include <cctype>
#include <string>

namespace wexel::tui::tk {

namespace {
struct NamedColor {
  std::string_view name;
  Color color;
};
// The sixteen palette names plus the common aliases scripts and themes use.
constexpr std::array<NamedColor, 22> kNames{{
    {"black", colors::Black},   {"maroon", colors::Maroon}, {"green", colors::Green},
    {"olive", colors::Olive},   {"navy", colors::Navy},     {"purple", colors::Purple},
    {"teal", colors::Teal},     {"silver", colors::Silver}, {"gray", colors::Gray},
    {"grey", colors::Gray},     {"red", colors::Red},       {"lime", colors::Lime},
    {"yellow", colors::Yellow}, {"blue", colors::Blue},     {"fuchsia", colors::Fuchsia},
    {"magenta", colors::Fuchsia}, {"aqua", colors::Aqua},   {"cyan", colors::Aqua},
    {"white", colors::White},   {"darkgray", colors::Gray}, {"lightgray", Color::rgb(0xD3D3D3)},
    {"orange", Color::rgb(0xFFA500)},
}};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // The cast matters: tolower is undefined for negative char values, which bytes of UTF-8 text can
  // be.
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::optional<Color> parseColor(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text[0] == '#') {
    if (text.size() != 7) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 1; i < 7; ++i) {
      int d = hexDigit(text[i]);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return Color::rgb(v);
  }
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    // Three digits at most keep v below 1000, so it cannot overflow; "007" is 7 and "256" is
    // refused below.
    if (text.size() > 3) return std::nullopt;
    unsigned v = 0;
    for (char c : text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 255) return std::nullopt;
    return Color::palette(static_cast<uint8_t>(v));
  }
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "default") return Color::defaultColor();
  // The input was lowered, so names in the table must be lower case to match.
  for (const auto& n : kNames)
    if (n.name == lower) return n.color;
  return std::nullopt;
}

// Compares the nearest colour of the 6x6x6 cube with the nearest grey of the ramp. For 0x808080
// the cube offers 135 per channel (distance 147), the ramp exactly 128, so the result is 232 + 12
// = 244. Results start at 16, so the first sixteen colours, which terminals often redefine, are
// not used.
uint8_t nearestPalette256(uint32_t rgb) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  // The limits are the midpoints between neighbouring kSteps: 115 lies between 95 and 135, and 155
  // gives (155 - 35) / 40 = 3.
  auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  static constexpr int kSteps[6] = {0, 95, 135, 175, 215, 255};
  const int ri = level(r), gi = level(g), bi = level(b);
  auto dist = [&](int rr, int gg, int bb) { return (rr - r) * (rr - r) + (gg - g) * (gg - g) + (bb - b) * (bb - b); };
  const int cubeIndex = 16 + 36 * ri + 6 * gi + bi;
  const int cubeDist = dist(kSteps[ri], kSteps[gi], kSteps[bi]);
  int avg = (r + g + b) / 3;
  // The ramp runs from 8 to 238. Without the upper limit an average of 255 would give step 24, and
  // 232 + 24 wraps to 0 in uint8_t.
  int grey = avg > 238 ? 23 : (avg < 8 ? 0 : (avg - 8) / 10);
  const int gv = 8 + 10 * grey;
  // On a tie the cube wins.
  return static_cast<uint8_t>(dist(gv, gv, gv) < cubeDist ? 232 + grey : cubeIndex);
}

}  // namespace wexel::tui::tk
