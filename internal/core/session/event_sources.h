// Event sources driven by time or by the script itself: EventTimer (once),
// EventTicker (periodically), EventAgain (whenever asked), and Stopwatch,
// the plain elapsed-time meter.
//
// Every source follows one pattern: the script's handler (`userHandler`),
// a post function bound to the process's event loop whose events name the
// source's own `_onFire` method, and a permanent `closed` flag. A source
// whose handler has been forgotten closes itself instead of posting.
//
// Ownership: the source's internal handler refers back to the source, and a
// timer or ticker thread holds the source while it runs; `close` breaks
// both (the thread ends, the post function and the handlers are dropped).
// A source that is never closed lives until the process ends.
//
// Threads: a timer or ticker thread posts without holding any lock; `close`
// never waits for it (it may be waiting to post into a queue that only the
// closing thread reads).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "internal/core/session/event_loop.h"
#include "internal/core/session/wait_state.h"

namespace wexel {

// True when the reference exists and its method has not been forgotten.
bool handlerUsable(const MethodRef* h) noexcept;

// The shared part of the sources: handler, post function, closed flag.
class EventSourceCore {
 public:
  bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }
  // Binds the post function to the loop with `self`'s `internalMethod`
  // (made with the source, before it is shared).
  void bind(Object* self, Ref<MethodRef> handler, const char* internalMethod);
  // `_onFire` of the source: pops the event, then calls the handler with
  // nothing pushed, unless closed or unusable (the event is dropped).
  // May run script code.
  void onFire(RunFrame* f);

 protected:
  // Under mu_: the post function when open and the handler is usable;
  // `unusable` is set when the handler is not.
  HandlerMintEventFn postFnIfUsable(bool* unusable);
  // Marks closed (true the first time) and drops the handler and the post
  // function, which breaks the source's reference to itself.
  bool markClosed();
  std::mutex mu_;
  Ref<MethodRef> userHandler_;
  HandlerMintEventFn mintFn_;
  std::atomic<bool> closed_{false};
};

// Timer and ticker share everything but the arming.
class TimedEventSource : public EventSourceCore {
 public:
  void Stop();
  void Close();
  // One expiry (on the source's thread, or the caller's for a past
  // instant): posts, or closes the source when its handler is unusable.
  void fire(const Value& self);

 protected:
  // Starts the thread (holding `self`) on first use; under mu_.
  WaitState& waitLocked(Object* self);

  std::shared_ptr<WaitState> wait_;
};

class EventTimer final : public Object, public TimedEventSource {
 public:
  static constexpr const char* kHostName = "EventTimer";
  static inline Type* languageType = nullptr;
  EventTimer() noexcept : Object(classIdOf<EventTimer>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  void EventAfter(int64_t delayNs);
  void EventAt(const DateTimeRec& instant);
};

class EventTicker final : public Object, public TimedEventSource {
 public:
  static constexpr const char* kHostName = "EventTicker";
  static inline Type* languageType = nullptr;
  EventTicker() noexcept : Object(classIdOf<EventTicker>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  // Raises "EventTicker.eventEvery: period must be > 0".
  void EventEvery(int64_t periodNs);
};

class EventAgain final : public Object, public EventSourceCore {
 public:
  static constexpr const char* kHostName = "EventAgain";
  static inline Type* languageType = nullptr;
  EventAgain() noexcept : Object(classIdOf<EventAgain>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  void Again();
  void Close() { markClosed(); }
};

// The sources, open and idle. The loop is made if there is none.
Ref<EventTimer> NewEventTimer(Ref<MethodRef> handler);
Ref<EventTicker> NewEventTicker(Ref<MethodRef> handler);
Ref<EventAgain> NewEventAgain(Ref<MethodRef> handler);

class Stopwatch final : public Object {
 public:
  static constexpr const char* kHostName = "Stopwatch";
  static inline Type* languageType = nullptr;
  using Clock = std::chrono::steady_clock;
  Stopwatch() noexcept : Object(classIdOf<Stopwatch>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  void Start();
  void Stop();
  int64_t Elapsed() const;  // nanoseconds

 private:
  mutable std::mutex mu_;
  Clock::time_point start_{};
  int64_t elapsed_ = 0;
  bool running_ = false;
};

Ref<Stopwatch> NewStopwatch();

// Pops a handler operand: a MethodRef, else a type-mismatch failure.
Ref<MethodRef> popHandlerOperand(Stack<Value>& ds);

// Registers EventTimer, EventTicker, EventAgain and Stopwatch.
void registerEventSourceTypes();

}  // namespace wexel
