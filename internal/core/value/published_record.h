// A record of hooks published once at start-up and read on any thread:
// readers get the copy in force with one acquire load, publish installs a new
// copy. Every published copy stays alive (they are few), so a reader still
// holding an older one is never left dangling. Before the first publish the
// record is all defaults.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

namespace wexel {

template <class T>
class PublishedRecord {
 public:
  const T& get() const noexcept { return *current_.load(std::memory_order_acquire); }

  void publish(const T& record) {
    std::lock_guard lk(mu_);
    if (!kept_) kept_ = new std::deque<T>;  // immortal: read until _Exit
    kept_->push_back(record);
    current_.store(&kept_->back(), std::memory_order_release);
  }

 private:
  static constexpr T kDefaults{};
  std::mutex mu_;
  std::deque<T>* kept_ = nullptr;
  std::atomic<const T*> current_{&kDefaults};
};

}  // namespace wexel
