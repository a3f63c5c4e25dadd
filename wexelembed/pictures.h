// Drawing values for a front-end: the language Points and Colors it hands to
// scripts, and the pixels of a script's picture read a row at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "internal/core/value/value.h"

namespace wexel {

class RasterImage;

// A language Point (x, y), for the records a front-end hands to scripts.
Value NewPointValue(double x, double y);
// A language Color from straight channels; raises NewColor's range message
// for a channel outside 0..255.
Value NewColorValue(int64_t r, int64_t g, int64_t b, int64_t a);

// A picture value's pixels (a Pixmap, a Mat2c or an Image), read a row at
// a time: premultiplied RGBA, four bytes a pixel, rows from the top. Read on
// the thread that draws into the picture, a row is never torn by a drawing
// on its way.
class PictureRows {
 public:
  // None for a value that is not a picture.
  static std::optional<PictureRows> Of(const Value& v);
  int64_t width() const noexcept { return width_; }
  int64_t height() const noexcept { return height_; }
  // Row y (0 <= y < height) into out, width * 4 bytes.
  void readRow(int64_t y, uint8_t* out) const;

 private:
  std::shared_ptr<const RasterImage> pic_;
  int64_t minY_ = 0, width_ = 0, height_ = 0;
};

}  // namespace wexel
