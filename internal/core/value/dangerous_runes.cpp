/*
 * Looks a rune up in a short table of closed ranges, stopping as soon as the answer is settled.
 */
#include "internal/core/value/dangerous_runes.h"

namespace wexel {

namespace {
struct RuneRange {
  int32_t lo, hi;
};
// Sorted, inclusive. C1 controls (U+0080..U+009F) are deliberately absent.
constexpr RuneRange kDangerous[] = {
    {0x0000, 0x0008}, {0x000B, 0x000C}, {0x000E, 0x001F}, {0x007F, 0x007F},
    {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x200B, 0x200F}, {0x202A, 0x202E},
    {0x2060, 0x2064}, {0x2066, 0x2069}, {0x3164, 0x3164}, {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xE0001, 0xE007F}, {0xE0100, 0xE01EF},
};
}  // namespace

bool IsDangerousRune(int32_t r) noexcept {
  for (const RuneRange& g : kDangerous) {
    // Since the ranges ascend, a rune below this start lies in a gap: U+0009 passes the first
    // range and stops at 0x000B.
    if (r < g.lo) return false;
    if (r <= g.hi) return true;
  }
  return false;
}

}  // namespace wexel
