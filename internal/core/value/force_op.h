// ForceOpCell: the forced-operation cell of one activation of the inner
// interpreter. A non-zero reading is the opcode to run before the next fetch:
// 1 Stop, 82 Interrupt, 85 Exec, 189 Throw.
//
// Two writers meet here: the run's own thread (native methods inject
// Interrupt, Exec or Throw; the loop consumes what it reads) and other
// threads (a break writes Stop). A plain "last write wins" cell would let an
// injected opcode overwrite a break that landed just before it, so Stop is a
// sticky bit: once set, no later write clears it and every later poll reads
// Stop. Injected opcodes live in the low bits and are replaced or consumed
// with a compare-and-swap that keeps the Stop bit.
//
// Each activation makes its own cell and shares ownership of it with the
// task that publishes it (std::shared_ptr), so a break that reads the
// reference just as the activation ends still writes into live memory; a
// cell no loop polls any more simply absorbs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace wexel {

class ForceOpCell {
 public:
  static constexpr int64_t kStop = 1;
  static constexpr int64_t kInterrupt = 82;
  static constexpr int64_t kExec = 85;
  static constexpr int64_t kThrow = 189;

  ForceOpCell() = default;
  ForceOpCell(const ForceOpCell&) = delete;
  ForceOpCell& operator=(const ForceOpCell&) = delete;

  // One relaxed load: the loop's per-instruction test.
  bool pending() const noexcept { return v_.load(std::memory_order_relaxed) != 0; }

  // The opcode the cell asks for without consuming it (0 for none).
  int64_t peek() const noexcept { return decode(v_.load(std::memory_order_relaxed)); }

  // Poll and consume: the opcode to run now, or 0. Stop is never consumed,
  // so a stopped activation keeps reading Stop.
  int64_t take() noexcept {
    int64_t v = v_.load(std::memory_order_relaxed);
    while (v != 0) {
      if (v & kStopBit) return kStop;
      if (v_.compare_exchange_weak(v, 0, std::memory_order_relaxed)) return v;
    }
    return 0;
  }

  // Stop from any thread. Idempotent; no later write undoes it.
  void requestStop() noexcept { v_.fetch_or(kStopBit, std::memory_order_relaxed); }

  // Injects an opcode (the run's own thread). Stop (1) becomes the sticky
  // bit; any other opcode replaces a pending injected one unless Stop is set,
  // in which case the stop wins and the injection is dropped.
  void set(int64_t op) noexcept {
    if (op == kStop) {
      requestStop();
      return;
    }
    int64_t v = v_.load(std::memory_order_relaxed);
    while (!(v & kStopBit)) {
      if (v_.compare_exchange_weak(v, op & kOpMask, std::memory_order_relaxed)) return;
    }
  }

  // Clears the injected opcode when it is `op` (a caught throw withdraws its
  // pending 189). Never clears Stop. True when something was cleared.
  bool clearIf(int64_t op) noexcept {
    int64_t v = v_.load(std::memory_order_relaxed);
    while (!(v & kStopBit) && v == op) {
      if (v_.compare_exchange_weak(v, 0, std::memory_order_relaxed)) return true;
    }
    return false;
  }

  bool stopRequested() const noexcept { return (v_.load(std::memory_order_relaxed) & kStopBit) != 0; }

 private:
  static constexpr int64_t kStopBit = int64_t(1) << 62;
  static constexpr int64_t kOpMask = kStopBit - 1;
  static int64_t decode(int64_t v) noexcept { return (v & kStopBit) ? kStop : v; }

  std::atomic<int64_t> v_{0};
};

using ForceOpRef = std::shared_ptr<ForceOpCell>;

inline ForceOpRef NewForceOpCell() { return std::make_shared<ForceOpCell>(); }

}  // namespace wexel
