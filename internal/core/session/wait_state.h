// WaitState: the one stop-or-deadline wait of the system, the timer service
// behind timer and ticker pipes, timer and ticker events and every other
// internal wait that ends on "a time has come or we are told to stop".
//
// One thread (the waiter) calls Wait in a loop; any thread arms, re-arms,
// disarms or stops. Wait returns at the first of: the armed deadline, Stop.
// Re-arming or disarming while the waiter sleeps takes effect at once (the
// pending deadline is replaced, not queued).
//
// One-shot arming fires once and leaves the state disarmed. Periodic arming
// fires every period; a firing that falls due while the waiter is busy
// elsewhere (posting into a full queue, say) is not queued up: the waiter
// gets at most one late firing and the schedule then moves on to the next
// period boundary after now, so a slow consumer never finds a backlog.
//
// The clock is steady_clock; spans are signed nanoseconds, and a span of
// zero or less makes a one-shot fire at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace wexel {

class WaitState {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Wake { Fired, Stopped };

  WaitState() = default;
  WaitState(const WaitState&) = delete;
  WaitState& operator=(const WaitState&) = delete;

  // Fire once after `delayNs` (replacing anything armed).
  void ArmAfter(int64_t delayNs);
  // Fire every `periodNs` (> 0), the first one period from now.
  void ArmEvery(int64_t periodNs);
  // Nothing fires until armed again.
  void Disarm();
  // For good: Wait returns Stopped now and from then on.
  void Stop();
  bool stopped() const;
  bool armed() const;

  // Blocks until the armed deadline or Stop. For Fired, `firedAt` (when
  // given) receives the deadline that fell due.
  Wake Wait(Clock::time_point* firedAt = nullptr);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool armed_ = false;
  Clock::time_point deadline_{};
  Clock::duration period_{0};  // zero: one-shot
};

// A steady-clock duration from signed nanoseconds, clamped so that adding it
// to now cannot overflow.
WaitState::Clock::duration clampedNanos(int64_t ns) noexcept;

}  // namespace wexel
