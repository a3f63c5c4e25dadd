// Pixmap: an RGBA raster with premultiplied alpha, the surface painters
// draw into and sprites are blitted onto, with its default blit parameters
// and an optional view origin (world minus origin gives raster positions).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "internal/core/draw/blit.h"
#include "internal/core/draw/color.h"
#include "internal/core/draw/geometry.h"
#include "internal/core/draw/raster_image.h"

namespace wexel {

class Type;

// The raster: premultiplied RGBA bytes, row by row, inside bounds (the
// maximum corner exclusive).
class RgbaRaster final : public RasterImage {
 public:
  explicit RgbaRaster(ImageRect b);
  ImageRect Bounds() const override { return bounds_; }
  std::string ModelName() const override { return "RGBA"; }
  void ReadRowRGBA(int64_t y, uint8_t* out) const override;
  void ReadRowNRGBA(int64_t y, uint8_t* out) const override;

  int64_t stride() const noexcept { return (bounds_.MaxX - bounds_.MinX) * 4; }
  // The pixel at raster position (x, y), which must lie inside the bounds.
  uint8_t* at(int64_t x, int64_t y) noexcept {
    return pix_.data() + size_t((y - bounds_.MinY) * stride() + (x - bounds_.MinX) * 4);
  }
  const uint8_t* at(int64_t x, int64_t y) const noexcept {
    return pix_.data() + size_t((y - bounds_.MinY) * stride() + (x - bounds_.MinX) * 4);
  }
  void putXY(int64_t x, int64_t y, PremulRGBA c) noexcept;
  PremulRGBA getXY(int64_t x, int64_t y) const noexcept;  // transparent outside
  void fillAll(PremulRGBA c) noexcept;

 private:
  ImageRect bounds_;
  std::vector<uint8_t> pix_;
};

class Pixmap final : public Object {
 public:
  static constexpr const char* kHostName = "Pixmap";
  static inline Type* languageType = nullptr;
  Pixmap(std::shared_ptr<RgbaRaster> raster, Ref<BlitParams> params);
  Type* WexelType() const override { return languageType; }

  int64_t Rows() const noexcept { return P->Bounds().MaxY - P->Bounds().MinY; }
  int64_t Cols() const noexcept { return P->Bounds().MaxX - P->Bounds().MinX; }
  BlitParams* Params() const noexcept { return params_.get(); }
  const std::shared_ptr<RgbaRaster>& Raster() const noexcept { return P; }

  Point ViewOrigin() const noexcept { return viewOrigin_.value_or(Point{}); }
  bool HasViewOrigin() const noexcept { return viewOrigin_.has_value(); }
  // (0, 0) stores none; a NaN component counts as non-zero.
  void SetViewOrigin(double x, double y) noexcept;
  Point MapWorldToView(double x, double y) const noexcept;
  Point MapViewToWorld(double x, double y) const noexcept;

  // Index faults: "Pixmap: index (%d,%d) out of range [0,%d)x[0,%d)" and
  // "Pixmap: flat index %d out of range [0,%d)".
  void Put(int64_t row, int64_t col, const Color& c);
  void PutFlat(int64_t k, const Color& c);
  void Clear() noexcept { P->fillAll(PremulRGBA{}); }
  void Fill(const Color& c) noexcept { P->fillAll(colorToPremulRGBA(c)); }
  // The straight colour of [row, col] (computed back from premultiplied).
  Color At(int64_t row, int64_t col) const;

 private:
  std::shared_ptr<RgbaRaster> P;
  Ref<BlitParams> params_;
  std::optional<Point> viewOrigin_;
};

// rows x cols transparent pixels; refuses negative counts and rasters larger
// than the machine's memory.
Ref<Pixmap> NewPixmap(int64_t rows, int64_t cols);
Ref<Pixmap> newPixmapFromRGBA(std::shared_ptr<RgbaRaster> raster);

void registerPixmapType();

}  // namespace wexel
