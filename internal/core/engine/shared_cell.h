// Data cells that tasks on several threads read and write: a variable's
// slot. A module's data table is shared by every task that runs the
// module's code, child tasks included, so a `var:` word's slot may be read
// by one task while another stores into it.
//
// The concurrency rule: such a cell is written only under its guard, its
// two 8-byte halves each as one word (storeSharedCell), and read in one of
// two ways (loadSharedCell). A value without a count (a number, a Bool, a
// short string) is read without writing anything: its halves, then the
// guard's sequence number, even and unchanged since before them, say that
// no store came in between. A counted value (an object, a long string) is
// copied, and its count taken, under the guard, so that no store can
// release it first. A store releases the value it replaced after leaving
// the guard. So a reader never sees half of one value and half of another,
// nor an object freed under it. Cells share guards by stripes of their
// addresses; a guard is held for a copy and a count, never across a call.
//
// The readers and writers of variable slots at run time go through here:
// a slot reference's fetch and store (`DTSlotRef`), the run loop's `v @`
// and `v !` groups, and a script's store into a data table item. Cells a
// script does not change while other tasks run (literals, constants, a
// module's own code and the engine's reserved slots, which have their own
// lock) are read directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/core/value/value.h"

namespace wexel {

// The global data table's first slots are the engine's own (the cold and
// warm boot targets and the bye request, compiler/boot_slots.h); the bye
// request is read and written under its own lock.
constexpr int64_t kReservedCoreSlots = 3;

namespace shared_cell {

struct alignas(64) Guard {
  std::atomic<uint32_t> seq{0};  // odd while held
};
constexpr size_t kGuards = 256;
extern Guard gGuards[kGuards];

inline std::atomic<uint32_t>& guardOf(const Value* cell) noexcept {
  return gGuards[(reinterpret_cast<uintptr_t>(cell) >> 4) % kGuards].seq;
}
// Takes the guard, waiting while another thread holds it; the even
// sequence number it had.
uint32_t take(std::atomic<uint32_t>& seq) noexcept;
// A counted value's copy, taken under the guard.
Value loadHeld(const Value& cell) noexcept;

// A cell's halves, each read or written as one word.
typedef uint64_t Word __attribute__((may_alias));
[[gnu::always_inline]] inline void readHalves(const Value& cell, uint64_t (&w)[2]) noexcept {
  const Word* p = reinterpret_cast<const Word*>(&cell);
  w[0] = __atomic_load_n(p, __ATOMIC_RELAXED);
  w[1] = __atomic_load_n(p + 1, __ATOMIC_RELAXED);
}
[[gnu::always_inline]] inline void writeHalves(Value& cell, const uint64_t (&w)[2]) noexcept {
  Word* p = reinterpret_cast<Word*>(&cell);
  __atomic_store_n(p, w[0], __ATOMIC_RELAXED);
  __atomic_store_n(p + 1, w[1], __ATOMIC_RELAXED);
}
// A value's bytes moved in or out without a count changing hands (the
// value is 16 bytes of plain representation, value.h).
[[gnu::always_inline]] inline void bitsOf(const Value& v, uint64_t (&w)[2]) noexcept {
  std::memcpy(w, static_cast<const void*>(&v), 16);
}
[[gnu::always_inline]] inline void setBits(Value& v, const uint64_t (&w)[2]) noexcept {
  std::memcpy(static_cast<void*>(&v), w, 16);
}

}  // namespace shared_cell

// A copy of a cell other tasks may store into meanwhile.
[[gnu::always_inline]] inline Value loadSharedCell(const Value& cell) noexcept {
  std::atomic<uint32_t>& seq = shared_cell::guardOf(&cell);
  const uint32_t s = seq.load(std::memory_order_acquire);
  uint64_t w[2];
  shared_cell::readHalves(cell, w);
  std::atomic_thread_fence(std::memory_order_acquire);
  Value v;
  shared_cell::setBits(v, w);  // no count of its own yet
  if ((s & 1) == 0 && !v.counted() && seq.load(std::memory_order_relaxed) == s) [[likely]]
    return v;
  v.overwriteScalar(Kind::Null, 0);  // dropped without a release
  return shared_cell::loadHeld(cell);
}

// Stores v into such a cell; the value it held is released afterwards,
// outside the guard.
[[gnu::always_inline]] inline void storeSharedCell(Value& cell, Value v) noexcept {
  std::atomic<uint32_t>& seq = shared_cell::guardOf(&cell);
  const uint32_t s = shared_cell::take(seq);
  std::atomic_thread_fence(std::memory_order_release);
  uint64_t old[2], next[2];
  shared_cell::bitsOf(cell, old);
  shared_cell::bitsOf(v, next);
  shared_cell::writeHalves(cell, next);
  shared_cell::setBits(v, old);  // v takes over the cell's old count
  seq.store(s + 2, std::memory_order_release);
}

}  // namespace wexel
