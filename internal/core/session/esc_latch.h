// The Escape and function-key latch and its subscribers. The front-ends'
// key handlers call LatchEscFn for Escape (code 0) and F1..F12 (1..12): the
// code goes into one process-wide latch that a running script polls with
// `escFn?`, and to every started EventEscFn subscriber as an event.
//
// The latch is read and written only atomically (-1: nothing waiting).
// The subscriber list has a lock of its own, never held together with a
// subscriber's lock: notification copies the list first, and removal
// happens after the subscriber's lock is released. A started subscriber
// holds itself until stopped or closed, so it keeps getting key presses
// though the script dropped it; the list itself holds none, so one that is
// not started and that nobody holds is freed and leaves the list.
#pragma once

#include <cstdint>
#include <utility>

#include "internal/core/session/event_sources.h"

namespace wexel {

class EventEscFn final : public Object, public EventSource {
 public:
  static constexpr const char* kHostName = "EventEscFn";
  static inline Type* languageType = nullptr;
  EventEscFn() noexcept : Object(classIdOf<EventEscFn>(), kCapTyped) {}
  ~EventEscFn() override;
  Type* WexelType() const override { return languageType; }

  void Start();
  void Stop();
  void Close() override;
  bool started();
  // Delivers one code (the key-handling thread): posts when started and
  // usable; closes the subscriber when its handler is unusable.
  void deliver(int64_t code);
  // `_onEscFn`: pops the event, pushes its code and calls the handler.
  // Raises "EventEscFn._onEscFn: missing code param". May run script code.
  void onEscFn(RunFrame* f) { dispatch(f, 1, "EventEscFn._onEscFn: missing code param"); }

 private:
  bool started_ = false;     // under mu_
  Ref<Object> startedHold_;  // under mu_: the subscriber itself while started
};

// Stores the code and notifies the subscribers (waiting while the event
// queue is full).
void LatchEscFn(int64_t code);
// The latched code and true, or (-1, false); the latch is empty afterwards.
std::pair<int64_t, bool> TakeEscFn() noexcept;
void ClearEscFn() noexcept;
void notifyEventEscFnSubs(int64_t code);

// A new subscriber (not started), appended to the list.
Ref<EventEscFn> NewEventEscFn(KeptHandler handler);
// The number of subscribers in the list (for tests and diagnostics).
int64_t eventEscFnSubscriberCount();

void registerEscFnTypes();

}  // namespace wexel
