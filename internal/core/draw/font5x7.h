// The built-in 5x7 bitmap font in the code page 437 layout: 256 glyphs of
// five column bytes, bit 0 the top row, row 7 for descenders.
#pragma once

#include <cstdint>

namespace wexel {

extern const uint8_t kFont5x7[256 * 5];

}  // namespace wexel
