// Pipe: the language's thread-safe first-in first-out queue of values, over
// one Chan<Value>. Plain pipes have any capacity (0: rendezvous) and are
// closed by their users; ticker and timer pipes have capacity 1, cannot be
// closed, and are fed by a thread of their own from a WaitState.
//
// The feeder thread holds the queue and the wait, never the Pipe, so the
// Pipe's destructor (the last reference gone: nobody can read it any more)
// stops the wait, closes the queue and joins the thread.
//
// The event queue is a plain pipe too; Post is its posting form (see
// there). Receiving records the receiving thread, so that a post from the
// queue's own reader never waits for itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/core/engine/chan.h"
#include "internal/core/session/wait_state.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/stack.h"
#include "internal/core/value/value.h"

namespace wexel {

enum PipeMode : int64_t { pipeModePlain = 0, pipeModeTicker = 1, pipeModeTimer = 2 };

class Pipe final : public Object, public Iterable {
 public:
  static constexpr const char* kHostName = "Pipe";
  static inline Type* languageType = nullptr;  // set when "Pipe" registers

  Pipe(int64_t capacity, PipeMode mode);
  ~Pipe() override;
  Type* WexelType() const override { return languageType; }
  Iterable* asIterable() noexcept override { return this; }

  // Every wait of a pipe hears the break of the run on the waiting thread
  // (RunWait); on a thread that runs no task it waits as long as it must.
  //
  // Sends, waiting while full. Raises "send on closed channel" on a closed
  // pipe (the value is lost). False when a break ended the wait: nothing
  // was sent.
  bool Push(Value v);
  // Receives, waiting while empty and open: true with (value, true), or
  // with (null, false) once closed and drained. False when a break ended
  // the wait: nothing was taken. A value taken just as the break came goes
  // back to the head of the pipe (the stopped run would lose it) unless the
  // pipe is a rendezvous one, whose sender has moved on; then it is handed
  // over (true) as usual.
  bool Pull(std::pair<Value, bool>& got);
  // Pull for a host thread: a break looks like the end, (null, false).
  std::pair<Value, bool> Pull();
  int64_t Len() const { return int64_t(ch_->Len()); }
  int64_t Cap() const noexcept { return int64_t(ch_->capacity()); }
  bool IsClosed() const noexcept { return closed_.load(std::memory_order_acquire); }
  PipeMode mode() const noexcept { return mode_; }
  // Raises "pipe::close: cannot close ticker/timer pipe"; the first close
  // of a plain pipe closes the queue, later ones do nothing.
  void Close();
  Ref<Iterator> GetIter() override;

  // The time words; each raises "<word>: incompatible Pipe mode" first.
  void TickerStart(int64_t periodNs);  // also "pipe::tickerStart: period must be > 0"
  void TickerStop();
  void TimerAfter(int64_t delayNs);
  // An instant not in the future sends now, from the calling thread, which
  // may wait for room as Push does.
  void TimerWhen(const DateTimeRec& instant);

  // The event-queue post: never raises. Waits while full, except on the
  // thread that last received from the pipe (its only reader, for the event
  // queue), which queues beyond the capacity instead of waiting for itself.
  // A post to a closed pipe is dropped; a break ends the wait for room as
  // in Push (a run's post into a queue nobody reads), and queues nothing.
  // True when the value was queued.
  bool Post(Value v);
  enum class PostOutcome { Queued, Closed, Stopped };
  PostOutcome postWithOutcome(Value v);

  Chan<Value>& chan() const noexcept { return *ch_; }

 private:
  // Makes the wait and starts the feeder on first use (under feederMu_).
  WaitState& feederWaitLocked();

  std::shared_ptr<Chan<Value>> ch_;
  std::atomic<bool> closed_{false};
  const PipeMode mode_;
  std::atomic<std::thread::id> reader_{};
  std::mutex feederMu_;
  std::shared_ptr<WaitState> wait_;  // ticker or timer; made with the feeder
  std::thread feeder_;
};

// "Pipe.NewPipe: capacity must be >= 0" for a negative capacity.
Ref<Pipe> NewPipe(int64_t capacity);
Ref<Pipe> NewTickerPipe();
Ref<Pipe> NewTimerPipe();

class PipeIterator final : public Iterator {
 public:
  static constexpr const char* kHostName = "PipeIterator";
  explicit PipeIterator(Ref<Pipe> p) : Iterator(classIdOf<PipeIterator>(), kCapIterator), pipe(std::move(p)) {}
  // Pull: false at the end and when a break ended the wait.
  bool GetNext() override;
  Value Current() override { return current; }

  Ref<Pipe> pipe;
  Value current;
};

// Registers the language type "Pipe" (newWithCapacity, newTicker, newTimer).
void registerPipeTypes();
// Fills the pipe family's handler table of the core's hooks (the twelve
// pipe:: words).
struct OpFamilyTables;
void fillPipeOps(OpFamilyTables& t);

}  // namespace wexel
