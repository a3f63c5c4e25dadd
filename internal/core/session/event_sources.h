// Event sources driven by time or by the script itself: EventTimer (once),
// EventTicker (periodically), EventAgain (whenever asked), and Stopwatch,
// the plain elapsed-time meter.
//
// Every source follows one pattern (EventSource): the script's handler, the
// event loop's queue, the name of the source's own method that its events
// call (`_onFire` here), and a permanent `closed` flag. A source whose
// handler has been forgotten closes itself instead of posting.
//
// Ownership: each posted event holds its source (as its `source` and as
// the receiver of its handler), and an armed timer or ticker holds itself
// until it is disarmed, fires its one shot or is closed, so it fires
// whether or not the script kept it. Nothing else holds a source: once the
// script has let go, and it is neither armed nor has an event queued or
// running, it is freed, which closes it. The timer thread reaches its
// source only through a link the source cuts as it goes.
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
#include <vector>

#include "internal/core/session/event_loop.h"
#include "internal/core/session/wait_state.h"

namespace wexel {

// The shared part of the sources: handler, queue, closed flag, and the two
// halves of an event's life (posting it, running it).
class EventSource {
 public:
  virtual ~EventSource() = default;
  bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }
  // For good: nothing more is posted, and queued events run nothing. A
  // source with more to stop (a thread, a subscription) does that too.
  virtual void Close() { markClosed(); }
  // Binds the source to the loop's queue (the loop is made if there is
  // none); its events call `internalMethod` on it, with the handler's
  // rights. Called once, by the source's maker, before the source is shared.
  void bind(KeptHandler handler, const char* internalMethod);

 protected:
  // Posts one event of `self` (the caller holds it) with `params`, unless
  // closed; closes the source instead when its handler is unusable or the
  // queue has been closed. True when the event was posted. From a run, a
  // break ends a wait for room in a full queue (one that no running loop
  // empties), and nothing is posted (Pipe::Post). `by`: the piece of a
  // run's work that posts it (see Event).
  bool post(Object* self, std::vector<Value> params = {}, Event::PostedBy by = {});
  // The body of the internal method: pops the event and, unless closed or
  // unusable (the event is dropped), pushes its first `nParams` parameters
  // and calls the handler. Raises `missingParams` for an event with fewer.
  // May run script code.
  void dispatch(RunFrame* f, int64_t nParams = 0, const char* missingParams = nullptr);
  // Marks closed (true the first time) and drops the handler.
  bool markClosed();

  std::mutex mu_;

 private:
  KeptHandler userHandler_;  // under mu_
  Ref<Pipe> queue_;
  const char* method_ = nullptr;
  std::atomic<bool> closed_{false};
};

// Timer and ticker share everything but the arming.
class TimedEventSource : public EventSource {
 public:
  ~TimedEventSource() override;
  void Stop();
  void Close() override;

 protected:
  // Starts the thread on first use (under mu_). The thread reaches `self`
  // through the link only, so it never keeps the source alive.
  WaitState& waitLocked(Object* self);
  // One expiry of `self` (on the source's thread, or the caller's for a past
  // instant): posts, or closes the source when its handler is unusable.
  void fire(Object* self) { post(self); }
  // Under mu_: the source holds itself while armed (see armedHold_).
  void holdWhileArmed(Object* self) { armedHold_ = Ref<Object>(self); }

 private:
  struct Link;
  static void run(std::shared_ptr<Link> link, std::shared_ptr<WaitState> wait);
  // Drops the hold once nothing is armed (the one shot has fired).
  void letGoIfIdle();

  std::shared_ptr<WaitState> wait_;  // under mu_
  std::shared_ptr<Link> link_;       // under mu_; made with the thread
  // The source itself while armed, so an armed source fires though the
  // script dropped it; cleared by disarming, the last shot and close.
  Ref<Object> armedHold_;  // under mu_
};

class EventTimer final : public Object, public TimedEventSource {
 public:
  static constexpr const char* kHostName = "EventTimer";
  static inline Type* languageType = nullptr;
  EventTimer() noexcept : Object(classIdOf<EventTimer>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  void EventAfter(int64_t delayNs);
  // A past instant posts on the calling thread, as post does.
  void EventAt(const DateTimeRec& instant, Event::PostedBy by = {});
  void onFire(RunFrame* f) { dispatch(f); }
};

class EventTicker final : public Object, public TimedEventSource {
 public:
  static constexpr const char* kHostName = "EventTicker";
  static inline Type* languageType = nullptr;
  EventTicker() noexcept : Object(classIdOf<EventTicker>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  // Raises "EventTicker.eventEvery: period must be > 0".
  void EventEvery(int64_t periodNs);
  void onFire(RunFrame* f) { dispatch(f); }
};

class EventAgain final : public Object, public EventSource {
 public:
  static constexpr const char* kHostName = "EventAgain";
  static inline Type* languageType = nullptr;
  EventAgain() noexcept : Object(classIdOf<EventAgain>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  // Posts as post does.
  void Again(Event::PostedBy by = {}) { post(this, {}, std::move(by)); }
  void onFire(RunFrame* f) { dispatch(f); }
};

// The sources, open and idle. The loop is made if there is none.
Ref<EventTimer> NewEventTimer(KeptHandler handler);
Ref<EventTicker> NewEventTicker(KeptHandler handler);
Ref<EventAgain> NewEventAgain(KeptHandler handler);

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

// Registers EventTimer, EventTicker, EventAgain and Stopwatch.
void registerEventSourceTypes();

}  // namespace wexel
