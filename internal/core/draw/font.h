// Font: the text settings of a painter's state (family, size, colour,
// alignment) with the outline face built from them, TextAlign, and the
// layout that places single-line, multi-line and word-wrapped text at an
// anchor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/draw/color.h"
#include "internal/core/draw/geometry.h"
#include "internal/core/draw/painter_canvas.h"
#include "internal/core/value/object.h"

namespace wexel {

class Type;
class FontFace;

class Font final : public Object {
  struct CopyKey {
    explicit CopyKey() = default;
  };

 public:
  static constexpr const char* kHostName = "Font";
  static inline Type* languageType = nullptr;
  // The defaults (velna, 12.0, black, centerMiddle); builds the face and
  // installs it with its line height in the canvas's context. A font
  // without a canvas (or whose canvas has no context yet) installs nothing.
  explicit Font(std::shared_ptr<PainterCanvas> canvas);
  Type* WexelType() const override { return languageType; }

  // A copy sharing the canvas and the face (what a painter's push saves).
  Ref<Font> copy() const;
  // Writes this font's face and line height into the canvas's context
  // (after the painter is rebound to another pixmap).
  void install() const;

  const std::string& Family() const noexcept;
  double Size() const noexcept;
  const Color& GetColor() const noexcept;
  int64_t Align() const noexcept;
  const std::shared_ptr<const FontFace>& Face() const noexcept;

  // Each setter checks first and keeps the font as it was when it raises.
  // Family and size rebuild the face (also when unchanged) and install it.
  // "Font.family: unknown %q"
  void SetFamily(std::string_view key);
  // "Font.size: must be positive, got %v" (NaN too); above 65535 px, the
  // largest face FreeType makes, "Font.size: must be at most 65535, got %v".
  void SetSize(double size);
  // Checks the key, then the size; builds the face once.
  void SetFamilyAndSize(std::string_view key, double size);
  void SetColor(const Color& c) noexcept { color_ = c; }
  // "Font.align: need one horizontal and one vertical flag, got %#x"
  void SetAlign(int64_t align);

  // For copy() only (the key is private).
  Font(CopyKey, const Font& from);

 private:
  void rebuildFace(std::string_view key, double size);

  std::shared_ptr<PainterCanvas> canvas_;
  std::string family_;
  double size_;
  std::shared_ptr<const FontFace> face_;
  Color color_;
  int64_t align_;
};

// ---------------------------------------------------------------- alignment
inline constexpr int64_t kAlignLeft = 1, kAlignCenter = 2, kAlignRight = 4;
inline constexpr int64_t kAlignTop = 16, kAlignMiddle = 32, kAlignBaseline = 64, kAlignBottom = 128;
inline constexpr int64_t kAlignCenterMiddle = kAlignCenter | kAlignMiddle;
// Exactly one horizontal flag, one vertical flag and no other bit.
bool validTextAlign(int64_t align) noexcept;

// ---------------------------------------------------------------- layout
// Layout asks a face only for advance widths (in pixels); it floors them to
// whole pixels itself. Tests give it a measurer of their own.
using TextMeasure = std::function<double(std::string_view)>;

// The text cut at every "\n": k newlines give k + 1 lines.
std::vector<std::string> splitTextLines(std::string_view text);
// Word wrap: runs of white space and of other characters taken in pairs
// (word, the space after it); a pair goes to the next line when the line
// with the word is wider than width; a word wider than width stands alone.
// Blank paragraphs vanish and every line is trimmed of white space.
std::vector<std::string> wrapTextLines(std::string_view text, double width, const TextMeasure& measure);

// What placing lines needs of the face: the line height and the ascent and
// descent of the font's face.
struct TextBlockMetrics {
  double lineHeight = 0, ascent = 0, descent = 0;
};
// The baseline origin of each line, anchored at (x, y) by the alignment.
// Nothing for no lines; else raises "TextAlign: invalid vertical %#x" or
// "TextAlign: invalid horizontal %#x" (checked in that order).
std::vector<Point> alignedLineOrigins(const std::vector<std::string>& lines, int64_t align, double x, double y,
                                      const TextBlockMetrics& m, const TextMeasure& measure);

// Text drawing for the painter: the context's colour is already the font
// colour and (x, y) is in raster coordinates.
void drawAlignedText(GfxContext& g, const Font& f, std::string_view text, double x, double y);
// Raises "Painter.textWrap: width must be positive, got %v".
void drawWrappedText(GfxContext& g, const Font& f, std::string_view text, double x, double y, double width);

void registerFontType();
void registerTextAlignType();

}  // namespace wexel
