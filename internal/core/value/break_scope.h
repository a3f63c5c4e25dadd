// Host waits that a break must end. A member that may wait long (a network
// exchange, a query, a key derivation, a read that may block) opens a
// BreakScope with its run's probe (breakProbeOf, engine/task.h) around the
// host call; the host code below it, on the same thread, asks
// BreakScope::requested() wherever it waits and gives up once it is true.
// The host layer thus needs no notion of tasks; outside any scope nothing is
// ever requested.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace wexel {

// True once the run a host call serves is asked to stop.
using StopProbe = std::function<bool()>;

class BreakScope {
 public:
  explicit BreakScope(StopProbe probe) noexcept;
  ~BreakScope();
  BreakScope(const BreakScope&) = delete;
  BreakScope& operator=(const BreakScope&) = delete;

  // Whether the probe of any scope open on this thread, the innermost
  // first, says its run is asked to stop; false without one.
  static bool requested();

  // How often a wait that cannot be woken looks at requested().
  static constexpr std::chrono::milliseconds kPoll{50};

 private:
  StopProbe probe_;
  BreakScope* outer_;
};

// For work that cannot look at a break itself (a library call that runs to
// its end): runs `work` on a thread of its own while the calling thread
// waits, looking at BreakScope::requested() every kPoll. Gives its result,
// or nullopt when a break came first; the work then runs to its end
// unobserved and its result is dropped, so it must own all it touches.
template <class T, class F>
std::optional<T> runUnlessBroken(F work) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)]() mutable {
    T r = work();
    std::lock_guard lk(shared->mu);
    shared->result.emplace(std::move(r));
    shared->cv.notify_one();
  }).detach();
  std::unique_lock lk(shared->mu);
  while (!shared->cv.wait_for(lk, BreakScope::kPoll, [&] { return shared->result.has_value(); })) {
    if (BreakScope::requested()) return std::nullopt;
  }
  return std::move(shared->result);
}

}  // namespace wexel
