#include "internal/core/session/wait_state.h"

namespace wexel {

WaitState::Clock::duration clampedNanos(int64_t ns) noexcept {
  // About 100 years each way: far beyond any real timer, far from overflow.
  constexpr int64_t kLimit = int64_t(100) * 365 * 24 * 3600 * 1000000000LL;
  if (ns > kLimit) ns = kLimit;
  if (ns < -kLimit) ns = -kLimit;
  return std::chrono::duration_cast<WaitState::Clock::duration>(std::chrono::nanoseconds(ns));
}

void WaitState::ArmAfter(int64_t delayNs) {
  std::lock_guard lk(mu_);
  if (stopped_) return;
  armed_ = true;
  period_ = Clock::duration::zero();
  deadline_ = Clock::now() + clampedNanos(delayNs);
  cv_.notify_all();
}

void WaitState::ArmEvery(int64_t periodNs) {
  std::lock_guard lk(mu_);
  if (stopped_) return;
  armed_ = true;
  period_ = clampedNanos(periodNs < 1 ? 1 : periodNs);
  deadline_ = Clock::now() + period_;
  cv_.notify_all();
}

void WaitState::Disarm() {
  std::lock_guard lk(mu_);
  armed_ = false;
  cv_.notify_all();
}

void WaitState::Stop() {
  std::lock_guard lk(mu_);
  stopped_ = true;
  armed_ = false;
  cv_.notify_all();
}

bool WaitState::stopped() const {
  std::lock_guard lk(mu_);
  return stopped_;
}

bool WaitState::armed() const {
  std::lock_guard lk(mu_);
  return armed_;
}

WaitState::Wake WaitState::Wait(Clock::time_point* firedAt) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (stopped_) return Wake::Stopped;
    if (!armed_) {
      cv_.wait(lk);
      continue;
    }
    Clock::time_point now = Clock::now();
    if (now >= deadline_) {
      if (firedAt) *firedAt = deadline_;
      if (period_ == Clock::duration::zero()) {
        armed_ = false;
      } else {
        // Next boundary strictly after now: firings missed meanwhile are
        // dropped rather than delivered in a burst.
        auto behind = (now - deadline_) / period_;
        deadline_ += period_ * (behind + 1);
      }
      return Wake::Fired;
    }
    // Woken early by a re-arm, a disarm or Stop: the loop looks again.
    cv_.wait_until(lk, deadline_);
  }
}

}  // namespace wexel
