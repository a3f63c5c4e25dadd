#include "internal/core/engine/shared_cell.h"

namespace wexel::shared_cell {

Guard gGuards[kGuards];

uint32_t take(std::atomic<uint32_t>& seq) noexcept {
  for (;;) {
    uint32_t s = seq.load(std::memory_order_relaxed);
    if ((s & 1) == 0) {
      if (seq.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) [[likely]]
        return s;
      continue;
    }
    // Held for a copy and a count only: wait until it is let go.
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

Value loadHeld(const Value& cell) noexcept {
  std::atomic<uint32_t>& seq = guardOf(&cell);
  const uint32_t s = take(seq);
  Value v = cell;  // nobody stores meanwhile
  // Nothing was written: the sequence number goes back as it was, so a
  // reader that read the halves around this copy keeps them.
  seq.store(s, std::memory_order_release);
  return v;
}

}  // namespace wexel::shared_cell
