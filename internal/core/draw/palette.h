// Palettes: fixed-length colour tables that give meaning to the indexes of
// 1-, 4- and 8-bit matrices. Shared by reference: a blit source holding a
// palette sees later edits at its next blit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "internal/core/draw/color.h"
#include "internal/core/value/object.h"

namespace wexel {

class Type;

class PaletteBase : public Object {
 public:
  int64_t Len() const noexcept { return int64_t(colors.size()); }
  // Index faults outside 0..Len-1.
  const Color& At(int64_t i) const;
  void Put(int64_t i, const Color& c);
  std::span<const Color> Colors() const noexcept { return colors; }

 protected:
  PaletteBase(uint32_t classId, size_t n) : Object(classId, kCapTyped), colors(n) {}

 private:
  std::vector<Color> colors;  // length fixed at construction
};

#define WEXEL_PALETTE_CLASS(NAME, N)                                       \
  class NAME final : public PaletteBase {                                  \
   public:                                                                 \
    static constexpr const char* kHostName = #NAME;                        \
    static constexpr int64_t kLen = N;                                     \
    static inline Type* languageType = nullptr;                            \
    NAME() : PaletteBase(classIdOf<NAME>(), N) {}                          \
    Type* WexelType() const override { return languageType; }              \
  }
WEXEL_PALETTE_CLASS(Palette1, 2);
WEXEL_PALETTE_CLASS(Palette4, 16);
WEXEL_PALETTE_CLASS(Palette8, 256);
#undef WEXEL_PALETTE_CLASS

// Entries 0..n-1 from the list's items (each must be a Color); more than 16
// items is an index fault at the 17th.
Ref<Palette4> NewPalette4FromList(const Value& list);
// The first min(16, n) colours with their alpha replaced (NewColor rules).
Ref<Palette4> NewPalette4FromSlice(std::span<const Color> colors, int64_t alpha);
// The 3-3-2 colour cube with the given alpha.
Ref<Palette8> New332Palette8(int64_t alpha);

void registerPalette1Type();
void registerPalette4Type();
void registerPalette8Type();

}  // namespace wexel
