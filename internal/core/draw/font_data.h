// The bytes of the six built-in outline fonts, in the order of
// kFontFamilies. The build assembles the font files into the program, so
// the data live in read-only memory for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace wexel {

// The font file of family i (0 <= i < 6).
std::span<const uint8_t> builtinFontData(size_t family) noexcept;

}  // namespace wexel
