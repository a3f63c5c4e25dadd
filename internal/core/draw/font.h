// Font: the text settings of a painter's state (family, size, colour,
// alignment) with the outline face built from them, TextAlign, and the
// layout that places single-line, multi-line and word-wrapped text at an
// anchor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/core/draw/color.h"
#include "internal/core/draw/painter_canvas.h"
#include "internal/core/value/object.h"

namespace wexel {

class Type;
class FontFace;

class Font final : public Object {
 public:
  static constexpr const char* kHostName = "Font";
  static inline Type* languageType = nullptr;
  // The defaults (velna, 12.0, black, centerMiddle); builds the face and
  // installs it with its line height in the canvas's context.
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
  // ... setters and private fields: yours.
};

// Text drawing for the painter: the context's colour is already the font
// colour and (x, y) is in raster coordinates.
void drawAlignedText(GfxContext& g, const Font& f, std::string_view text, double x, double y);
// Raises "Painter.textWrap: width must be positive, got %v".
void drawWrappedText(GfxContext& g, const Font& f, std::string_view text, double x, double y, double width);

void registerFontType();
void registerTextAlignType();

}  // namespace wexel
