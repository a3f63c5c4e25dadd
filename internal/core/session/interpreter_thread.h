// Threads that run language code. Nested runs recurse on the C++ stack, so
// these threads get a large stack: the nesting limit faults cleanly long
// before it is used up.
#pragma once

#include <functional>
#include <memory>

namespace wexel {

constexpr size_t kInterpreterStackBytes = size_t(64) << 20;

// A joinable thread with a 64 MB stack running `fn`. `fn` must not throw.
class InterpreterThread {
 public:
  InterpreterThread() = default;
  explicit InterpreterThread(std::function<void()> fn);
  InterpreterThread(InterpreterThread&& o) noexcept;
  InterpreterThread& operator=(InterpreterThread&& o) noexcept;
  InterpreterThread(const InterpreterThread&) = delete;
  InterpreterThread& operator=(const InterpreterThread&) = delete;
  ~InterpreterThread();  // joins when still joinable

  bool joinable() const noexcept { return started_; }
  // True when called on this thread itself.
  bool isCurrent() const noexcept;
  void join();
  void detach();

 private:
  unsigned long id_ = 0;  // pthread_t
  bool started_ = false;
};

}  // namespace wexel
