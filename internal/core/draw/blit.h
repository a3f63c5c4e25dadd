// Blit parameters, the BlitType enumeration and the pixel arithmetic of
// blitting: source-over on premultiplied bytes and the clip window.
#pragma once

#include <cstdint>

#include "internal/core/draw/color.h"
#include "internal/core/draw/geometry.h"
#include "internal/core/value/object.h"

namespace wexel {

class Type;

inline constexpr int64_t kParamUseDefault = -1;

class BlitParams final : public Object {
 public:
  static constexpr const char* kHostName = "BlitParams";
  static inline Type* languageType = nullptr;
  BlitParams(int64_t mask, int64_t op, int64_t cellPx)
      : Object(classIdOf<BlitParams>(), kCapTyped), mask_(mask), op_(op), cellPx_(cellPx) {}
  Type* WexelType() const override { return languageType; }

  int64_t Mask() const noexcept { return mask_; }
  int64_t Op() const noexcept { return op_; }
  int64_t CellPx() const noexcept { return cellPx_; }
  // Each refuses what its require* refuses; -1 is never accepted.
  void SetMask(int64_t v);
  void SetOp(int64_t v);
  void SetCellPx(int64_t v);

 private:
  int64_t mask_, op_, cellPx_;
};

// (-1, -1, -1): overrides that change nothing until set.
Ref<BlitParams> NewBlitParams();
// (0, 1, 1): mask off, stomp, one pixel per cell.
Ref<BlitParams> NewBlitParamsDefaults();
// "BlitParams.mask: want 0 (off) or 1 (on), got %d" and the like.
int64_t requireBlitMask(int64_t v);
int64_t requireBlitParamsOp(int64_t v);
int64_t requireBlitParamsCellPx(int64_t v);
// One field resolved: over unless -1, else base unless -1, else def.
constexpr int64_t blitResolveParam(int64_t over, int64_t base, int64_t def) noexcept {
  return over != kParamUseDefault ? over : base != kParamUseDefault ? base : def;
}
// over's field unless -1, else base's unless -1, else the default.
Ref<BlitParams> resolveBlitParams(const BlitParams* base, const BlitParams* over);

// Source over destination on premultiplied bytes, in integers.
inline PremulRGBA rgbaOver(PremulRGBA s, PremulRGBA d) noexcept {
  if (s.A == 0) return d;
  if (s.A == 255) return s;
  const uint32_t inv = 65535u - 257u * s.A;
  auto ch = [inv](uint32_t sc, uint32_t dc) { return uint8_t((257u * sc + (257u * dc * inv) / 65535u) >> 8); };
  return PremulRGBA{ch(s.R, d.R), ch(s.G, d.G), ch(s.B, d.B), ch(s.A, d.A)};
}

// The part of a blit that touches the raster: the integer origin, the
// clipped destination box and the source cells that reach it.
struct BlitWindow {
  int64_t ox = 0, oy = 0;
  ImageRect clip;
  int64_t rowStart = 0, colStart = 0, rowEnd = 0, colEnd = 0;
  int64_t cell = 1;
  bool empty = true;
};

// The window of a rows x cols source drawn at raster position (x, y) with
// cells of `cell` pixels onto a raster with the given bounds. Never
// overflows: boxes far outside the raster come out empty.
BlitWindow blitWindow(double x, double y, int64_t rows, int64_t cols, int64_t cell, const ImageRect& bounds);

void registerBlitTypeType();
void registerBlitParamsType();

}  // namespace wexel
