// The colour matrix `Mat2c`: a dense matrix of colours, the full-colour
// sprite. It is a Mat2 of Color cells, and presents itself to the encoders
// as a premultiplied RGBA picture.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/core/draw/color.h"
#include "internal/core/draw/raster_image.h"
#include "internal/core/numeric/mat2.h"

namespace wexel {

template <>
struct Mat2Cell<Color> {
  static constexpr const char* kHostName = "Mat2c";
  static Value toValue(const Color& c) { return colorValue(c); }
  static Color fromValue(const Value& v) { return checkColor(v); }
};

using Mat2C = Mat2<Color>;

// rows x cols transparent cells stamped with the Mat2c type; raises the
// Mat2 creation faults.
Ref<Mat2C> NewMat2C(int64_t rows, int64_t cols);
// The picture's pixels as straight colours, cell (0, 0) at its top-left.
Ref<Mat2C> Mat2CFromImage(const RasterImage& img);
// The matrix of an image file; errors as newImageFromFile's, after `who`.
Result<Ref<Mat2C>> NewMat2CFromFile(const std::string& path, std::string_view who);
// A new matrix copied out of m; raises the crop faults.
Ref<Mat2C> Crop(const Mat2C& m, int64_t row0, int64_t col0, int64_t rows, int64_t cols);
// The matrix as a picture for the encoders (shares the matrix).
std::shared_ptr<const RasterImage> mat2cPicture(Ref<Mat2C> m);

// Builds and registers the `Mat2c` language type under ProtoMat. Called once,
// by the built-in registration list, after the generic matrix types and
// before the packed ones.
void registerMat2CType();

}  // namespace wexel
