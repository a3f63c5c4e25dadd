// BlitSrc: a sprite to blit, an index matrix with its palette (kinds 0-2)
// or a colour matrix (kind 3), and the blit itself onto a Pixmap.
#pragma once

#include <cstdint>

#include "internal/core/draw/blit.h"
#include "internal/core/value/object.h"
#include "internal/core/value/value.h"

namespace wexel {

class Type;
class Pixmap;

// Kinds: 0 Mat2i1 + Palette1, 1 Mat2i4 + Palette4, 2 Mat2u8 + Palette8,
// 3 Mat2c (no palette).
class BlitSrc final : public Object {
 public:
  static constexpr const char* kHostName = "BlitSrc";
  static inline Type* languageType = nullptr;
  BlitSrc(int64_t kind, Value mat, Value pal)
      : Object(classIdOf<BlitSrc>(), kCapTyped), kind_(kind), mat_(std::move(mat)), pal_(std::move(pal)) {}
  Type* WexelType() const override { return languageType; }

  int64_t Kind() const noexcept { return kind_; }
  const Value& Mat() const noexcept { return mat_; }
  const Value& Pal() const noexcept { return pal_; }
  // The matrix or palette must match the kind, which never changes.
  void SetMat(const Value& v);
  void SetPal(const Value& v);
  // The matrix's shape; raises "BlitSrc: unknown kind %d".
  void Shape(int64_t& rows, int64_t& cols) const;

 private:
  int64_t kind_;
  Value mat_;
  Value pal_;
};

Ref<BlitSrc> NewBlitSrc1(const Value& pal, const Value& mat);
Ref<BlitSrc> NewBlitSrc4(const Value& pal, const Value& mat);
Ref<BlitSrc> NewBlitSrc8(const Value& pal, const Value& mat);
Ref<BlitSrc> NewBlitSrcC(const Value& mat);

// One blit of src at world (x, y) onto px with params as they stand.
void blitOnto(Pixmap& px, const BlitSrc* src, const BlitParams* params, double x, double y);

// Pixmap's blit members, in their order: blit, blitWithOverrides, blit1,
// blit4, blit8, blitC.
void registerPixmapBlitMembers(Type* t);
void registerBlitSrcType();

}  // namespace wexel
