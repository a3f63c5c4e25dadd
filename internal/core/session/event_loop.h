// The process-wide event loop: one queue (a plain Pipe) of Events that any
// thread may post to and one thread, the interpreter thread running the
// front-end's root word, takes from in order. Event sources and front-end
// bindings hold a HandlerMintEventFn that builds and posts their events.
//
// Posting never raises and never deadlocks on itself: it waits while the
// queue is full, except on the queue's own reader (the interpreter thread
// posting from a handler), whose post goes in beyond the capacity; a post
// to a closed queue (a script may close the loop's pipe) is dropped. A
// script's post from any other thread (a loop that does not run) waits
// until a break of its run.
//
// The loop lives in a process-wide slot from first use to the end of the
// process; it is never freed, and replaced only by reopenClosedEventLoop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "internal/core/collections/list.h"
#include "internal/core/session/pipe.h"
#include "internal/core/value/references.h"
#include "internal/core/value/run_fwd.h"

namespace wexel {

// One posted event. Immutable once posted.
class Event final : public Object {
 public:
  static constexpr const char* kHostName = "Event";
  static inline Type* languageType = nullptr;  // set when "Event" registers

  // The handler is a KeptHandler: an event runs under the rights of whoever
  // handed its handler over, whoever runs the loop. `postedBy` is the piece
  // of a task's work that posted it (Task::WorkPiece; none for a host's or
  // a timer's event): once a break has cut that piece short, a loop drops
  // the event instead of running it.
  using PostedBy = std::shared_ptr<const std::atomic<bool>>;
  Event(Value source, KeptHandler handler, int64_t index, Ref<AnyList> params, PostedBy postedBy = {})
      : Object(classIdOf<Event>(), kCapTyped),
        Source(std::move(source)),
        Handler(handler.ref()),
        Index(index),
        Params(std::move(params)),
        postedBy_(std::move(postedBy)) {}
  Type* WexelType() const override { return languageType; }

  // Whether a break cut short the piece of work that posted the event.
  bool postedByBrokenWork() const noexcept { return postedBy_ && postedBy_->load(std::memory_order_acquire); }

  const Value Source;
  const Ref<MethodRef> Handler;
  const int64_t Index;
  const Ref<AnyList> Params;

 private:
  const PostedBy postedBy_;
};

// Builds one Event from (source, parameters) and posts it.
using HandlerMintEventFn = std::function<void(const Value& source, std::vector<Value> params)>;

// With no values the shared empty List (read-only, so sharing it between
// events is safe); else a new List of the values in order.
Ref<AnyList> ParamsToList(std::vector<Value> values);

class EventLoop final : public Object {
 public:
  static constexpr const char* kHostName = "EventLoop";
  static inline Type* languageType = nullptr;  // set when "EventLoop" registers
  static constexpr int64_t kDefaultCapacity = 128;

  explicit EventLoop(Ref<Pipe> pipe) : Object(classIdOf<EventLoop>(), kCapTyped), pipe_(std::move(pipe)) {}
  Type* WexelType() const override { return languageType; }

  Pipe* pipe() const noexcept { return pipe_.get(); }
  wexel::Chan<Value>& Chan() const noexcept { return pipe_->chan(); }
  bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }
  // The first call sets closed and posts the null entry behind the queued
  // events; later calls do nothing. From a run, a break ends a wait for
  // room in a full queue, and the loop stays open, as if the close had not
  // been asked for.
  void Close();
  HandlerMintEventFn CreateEventFn(KeptHandler handler, int64_t index) const;

 private:
  const Ref<Pipe> pipe_;
  std::atomic<bool> closed_{false};
};

// The loop, made with capacity 128 when none exists yet.
EventLoop* GetEventLoop();
// The loop if one exists, else null (never makes one).
EventLoop* PeekEventLoop() noexcept;
// Makes the loop with `capacity` (0: 128) when none exists; otherwise does
// nothing, whatever the number. Raises "Pipe.NewPipe: capacity must be >= 0"
// for a negative one when it would make the loop.
void EnsureEventLoop(int64_t capacity);

// For hosts that run unrelated scripts one after another on the one loop
// (the script fuzz targets): drops every queued entry, and when the loop or
// its queue has been closed, puts a new open loop of the default capacity in
// the slot. The old loop stays allocated for whoever still holds it; its
// queue is closed, so posts into it are dropped. Call it while no run takes
// from the loop.
void reopenClosedEventLoop();

// A post function bound to a queue, a handler and an index.
HandlerMintEventFn MetaMintEventFn(Ref<Pipe> queue, KeptHandler handler, int64_t index);

// Where eventLoopRun stands between two events (`EventLoop._take`, which
// marks them as it goes for the next entry): the depths of the run
// environment's value stacks, kept for the calling thread. A stop inside the handler that
// follows, or in the wait for it, ends that handler only: the event-loop
// runner then keeps what the stacks held at the mark (the values left at the
// prompt) and drops what the handler pushed.
void markEventLoopStacks(RunProvider& rp);
// Forgets this thread's mark.
void clearEventLoopStackMark() noexcept;
// For each value stack of rp (by selector), its elements from the bottom up
// to this thread's mark (fewer when the stack is shallower now); empty lists
// when the mark is missing or another environment's.
std::vector<std::vector<Value>> valuesUpToEventLoopMark(RunProvider& rp);
// The piece of work of the frame's task that posts an event (none outside
// a run).
Event::PostedBy postedByOf(const RunFrame* f);
// Whether `entry` is an event whose posting piece a break cut short.
bool isEventOfBrokenWork(const Value& entry) noexcept;

// The language-visible running flag (`EventLoop.running`).
bool EventLoopRunning() noexcept;

// Registers the language types "EventLoop" and "Event".
void registerEventLoopTypes();

}  // namespace wexel
