/*
 * Moves values between threads through one shared channel, for script words and for host code.
 * Push, Pull and postWithOutcome wrap the channel's waits and turn its status into results or
 * raised errors. Ticker and timer pipes get a feeder thread when first armed; it sleeps on a
 * WaitState and sends the time at each firing, and feederMu_ guards making, arming and disarming
 * that wait. The word handlers pop and check operands, then call the class, and the last functions
 * put them into the operation table and the type registry.
 */
#include "internal/core/session/pipe.h"

#include "internal/core/engine/op_families.h"
#include "internal/core/value/args.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/engine/task.h"
#include "internal/core/text/datetime.h"
#include "internal/core/text/interval.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

// ---------------------------------------------------------------- Pipe

Pipe::Pipe(int64_t capacity, PipeMode mode)
    : Object(classIdOf<Pipe>(), kCapTyped | kCapIterable),
      ch_(std::make_shared<Chan<Value>>(size_t(capacity < 0 ? 0 : capacity))),
      mode_(mode) {}

// Stop and Close must both come before the join: the feeder may be asleep in Wait, which Stop
// ends, or blocked in Send, which Close ends. With either left out the join could wait forever.
Pipe::~Pipe() {
  // Nobody holds the pipe any more: the feeder has no one to feed. Closing
  // the queue frees it from a send into a full pipe.
  if (wait_) wait_->Stop();
  // Goes to the channel directly because Pipe::Close raises for ticker and timer pipes. For a
  // plain pipe closed earlier this is a second close of the channel.
  ch_->Close();
  if (feeder_.joinable()) feeder_.join();
}

// The check has to be here: the constructor alone would turn a negative capacity into 0, a
// rendezvous pipe.
Ref<Pipe> NewPipe(int64_t capacity) {
  if (capacity < 0) raise("Pipe.NewPipe: capacity must be >= 0");
  return makeRef<Pipe>(capacity, pipeModePlain);
}
// With room for one value, one firing can lie unread while the feeder waits to send the next.
Ref<Pipe> NewTickerPipe() { return makeRef<Pipe>(1, pipeModeTicker); }
Ref<Pipe> NewTimerPipe() { return makeRef<Pipe>(1, pipeModeTimer); }

// A break ends up in the default branch and gives false; only a closed channel raises.
bool Pipe::Push(Value v) {
  switch (ch_->SendHearingBreak(v)) {
    case ChanStatus::Ok: return true;
    case ChanStatus::Closed: raise("send on closed channel");
    default: return false;
  }
}

bool Pipe::Pull(std::pair<Value, bool>& got) {
  // Stored before the wait, so the thread already counts as the reader when it handles what it
  // receives. Relaxed order is enough: postWithOutcome only asks whether the id is the calling
  // thread's own, and a thread sees its own stores.
  reader_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ChanStatus st = ChanStatus::Ok;
  std::optional<Value> v = ch_->RecvHearingBreak(&st);
  if (st == ChanStatus::Broken) {
    got = {Value(), false};
    return false;
  }
  // No value and no break means closed and drained, which is a completed receive with the flag
  // false.
  if (!v) {
    got = {Value(), false};
    return true;
  }
  // Unreceive is tried only after a break. If it refuses, the value is still in v and is delivered
  // below.
  if (RunWait::broken() && ch_->Unreceive(*v)) {
    got = {Value(), false};
    return false;
  }
  got = {std::move(*v), true};
  return true;
}

// The status can be dropped because the other overload fills got on each of its paths.
std::pair<Value, bool> Pipe::Pull() {
  std::pair<Value, bool> got;
  (void)Pull(got);
  return got;
}

bool Pipe::Post(Value v) { return postWithOutcome(std::move(v)) == PostOutcome::Queued; }

Pipe::PostOutcome Pipe::postWithOutcome(Value v) {
  ChanStatus st;
  // Until a first receive, reader_ holds the default id, which matches no running thread, so early
  // posts take the waiting branch. Later, a reader posting to its own full pipe of capacity 1
  // makes the length 2 instead of blocking itself.
  if (reader_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    st = ch_->SendOverCapacity(std::move(v));
  } else {
    // A queue nobody reads (a loop that does not run) stays full: only a
    // break ends this wait.
    st = ch_->SendHearingBreak(v);
  }
  switch (st) {
    case ChanStatus::Ok: return PostOutcome::Queued;
    case ChanStatus::Broken: return PostOutcome::Stopped;
    default: return PostOutcome::Closed;
  }
}

void Pipe::Close() {
  if (mode_ != pipeModePlain) raise("pipe::close: cannot close ticker/timer pipe");
  bool expected = false;
  // The exchange lets exactly one of several closing threads reach the channel. IsClosed turns
  // true here although queued values may still be waiting to be received.
  if (closed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) ch_->Close();
}

// The iterator holds a reference, so the pipe outlives the loop. Iterating takes values off the
// queue: two iterators on one pipe divide its values between them.
Ref<Iterator> Pipe::GetIter() { return makeRef<PipeIterator>(Ref<Pipe>(this)); }

bool PipeIterator::GetNext() {
  std::pair<Value, bool> got;
  // At the end or on a break, current keeps the last value received.
  if (!pipe->Pull(got) || !got.second) return false;
  current = std::move(got.first);
  return true;
}

namespace {

void requireMode(const Pipe& p, PipeMode want, const char* word) {
  if (p.mode() != want) raisef("%s: incompatible Pipe mode", word);
}

// The feeder: each firing sends the time of day into the queue, waiting
// while it is full. Ends when the wait is stopped or the queue closed.
void feed(std::shared_ptr<Chan<Value>> ch, std::shared_ptr<WaitState> wait) {
  while (wait->Wait() == WaitState::Wake::Fired) {
    // The time is taken before the send waits, so a value delivered late still carries the time of
    // its firing.
    if (ch->Send(dateTimeNow()) == ChanStatus::Closed) return;
  }
}

}  // namespace

// The wait and the thread are made together and once per pipe; later calls arm the same wait
// again.
WaitState& Pipe::feederWaitLocked() {
  if (!wait_) {
    wait_ = std::make_shared<WaitState>();
    feeder_ = std::thread(feed, ch_, wait_);
  }
  return *wait_;
}

void Pipe::TickerStart(int64_t periodNs) {
  requireMode(*this, pipeModeTicker, "pipe::tickerStart");
  if (periodNs <= 0) raise("pipe::tickerStart: period must be > 0");
  std::lock_guard lk(feederMu_);
  feederWaitLocked().ArmEvery(periodNs);
}

void Pipe::TickerStop() {
  requireMode(*this, pipeModeTicker, "pipe::tickerStop");
  std::lock_guard lk(feederMu_);
  // There is no wait before the first start, and stopping then does nothing. A time already in the
  // queue stays there.
  if (wait_) wait_->Disarm();
}

void Pipe::TimerAfter(int64_t delayNs) {
  requireMode(*this, pipeModeTimer, "pipe::timerAfter");
  std::lock_guard lk(feederMu_);
  feederWaitLocked().ArmAfter(delayNs);
}

void Pipe::TimerWhen(const DateTimeRec& instant) {
  requireMode(*this, pipeModeTimer, "pipe::timerWhen");
  // dateTimeSince counts from the instant to now, so the sign is turned: an instant 2 s ahead
  // gives until = 2,000,000,000, one 3 s past gives -3,000,000,000 and is sent at once.
  int64_t until = -dateTimeSince(instant);
  {
    std::lock_guard lk(feederMu_);
    if (until > 0) {
      feederWaitLocked().ArmAfter(until);
      return;
    }
    // Cancels an earlier arming, which this call replaces. If the timer was never armed there is
    // no wait, and no feeder is started for an immediate send.
    if (wait_) wait_->Disarm();
  }
  // Not in the future: now, from this thread (outside the lock: the send
  // may wait for a reader).
  Push(dateTimeNow());
}

// ---------------------------------------------------------------- the pipe words

namespace {

// Pops the pipe operand (always the top one) and holds it while the word
// works on it.
Ref<Pipe> popPipeRef(Stack<Value>& ds, const char* word) {
  // The operand is off the stack even when the type check below raises. The returned Ref matters
  // because the popped value may have held the last reference.
  Value v = ds.Pop();
  Pipe* p = v.objectAs<Pipe>();
  if (!p) raiseWant(word, "*Pipe", v);
  return Ref<Pipe>(p);
}

int64_t popIntervalNs(Stack<Value>& ds) {
  Value v = ds.Pop();
  const Interval* iv = v.objectAs<Interval>();
  if (!iv) raiseTypeMismatch("Interval", v);
  return iv->Nanoseconds();
}

// Shared by the word and the class method newWithCapacity, so both check and raise alike.
Ref<Pipe> newPipeFromStack(Stack<Value>& ds) {
  Value n = ds.Pop();
  if (!n.isInt()) raiseTypeMismatch("Int", n);
  return NewPipe(n.asInt());
}

void pipeNew(Stack<Value>& ds, Task*) { ds.Push(Value::object(newPipeFromStack(ds))); }

void pipeCap(Stack<Value>& ds, Task*) {
  Ref<Pipe> p = popPipeRef(ds, "pipe::cap");
  ds.Push(Value::integer(p->Cap()));
}

void pipeLen(Stack<Value>& ds, Task*) {
  Ref<Pipe> p = popPipeRef(ds, "pipe::len");
  ds.Push(Value::integer(p->Len()));
}

// Both receive words push nothing when a break ends their wait.
void pipeRecv(Stack<Value>& ds, Task*) {
  Ref<Pipe> p = popPipeRef(ds, "pipe>");
  std::pair<Value, bool> got;
  if (!p->Pull(got)) return;
  auto& [v, ok] = got;
  if (!ok) raise("pipe>: pipe is closed");
  ds.Push(std::move(v));
}

// Unlike pipe>, a closed and drained pipe is no error here: it leaves null and then false, with
// the flag on top.
void pipeRecvOk(Stack<Value>& ds, Task*) {
  Ref<Pipe> p = popPipeRef(ds, "pipe>?");
  std::pair<Value, bool> got;
  if (!p->Pull(got)) return;
  auto& [v, ok] = got;
  ds.Push(std::move(v));
  ds.Push(Value::boolean(ok));
}

// A break ends a send waiting for room (or, on a rendezvous pipe, for a
// receiver): the value is not sent.
void pipeSend(Stack<Value>& ds, Task*) {
  // The pipe lies above the value, so it is popped first. A closed pipe raises from Push.
  Ref<Pipe> p = popPipeRef(ds, ">pipe");
  Value v = ds.Pop();
  p->Push(std::move(v));
}

// The temporary Ref lives to the end of the statement, which keeps the pipe alive during Close.
void pipeClose(Stack<Value>& ds, Task*) { popPipeRef(ds, "pipe::close")->Close(); }

void pipeClosed(Stack<Value>& ds, Task*) {
  Ref<Pipe> p = popPipeRef(ds, "pipe::closed?");
  ds.Push(Value::boolean(p->IsClosed()));
}

void pipeTickerStart(Stack<Value>& ds, Task*) {
  Ref<Pipe> p = popPipeRef(ds, "pipe::tickerStart");
  // Checked before the interval is popped, so a pipe of the wrong mode is reported ahead of a
  // wrong interval. TickerStart repeats the check for callers that do not come through this word.
  requireMode(*p, pipeModeTicker, "pipe::tickerStart");
  p->TickerStart(popIntervalNs(ds));
}

void pipeTickerStop(Stack<Value>& ds, Task*) { popPipeRef(ds, "pipe::tickerStop")->TickerStop(); }

void pipeTimerAfter(Stack<Value>& ds, Task*) {
  Ref<Pipe> p = popPipeRef(ds, "pipe::timerAfter");
  requireMode(*p, pipeModeTimer, "pipe::timerAfter");
  p->TimerAfter(popIntervalNs(ds));
}

void pipeTimerWhen(Stack<Value>& ds, Task*) {
  Ref<Pipe> p = popPipeRef(ds, "pipe::timerWhen");
  requireMode(*p, pipeModeTimer, "pipe::timerWhen");
  Value at = ds.Pop();
  if (!at.isDateTime()) raiseTypeMismatch("DateTime", at);
  p->TimerWhen(*at.asDateTime());
}

}  // namespace

// The position in the table is the operation's index, so pipeOp[3] is pipeSend. Reordering entries
// would make one word run another's handler without any compile error.
void fillPipeOps(OpFamilyTables& t) {
  static constexpr OpFamilyFn kTable[kPipeOpFnCount] = {
      pipeNew,   pipeCap,    pipeLen,         pipeSend,       pipeRecv,       pipeRecvOk,
      pipeClose, pipeClosed, pipeTickerStart, pipeTickerStop, pipeTimerAfter, pipeTimerWhen,
  };
  for (int64_t i = 0; i < kPipeOpFnCount; ++i) t.pipeOp[i] = kTable[i];
}

namespace {

void nativePipeNewWithCapacity(RunFrame* f, const TypeObjPair&) {
  f->ds().Push(Value::object(newPipeFromStack(f->ds())));
}

// The new ticker is idle; its feeder thread starts with the first pipe::tickerStart.
void nativePipeNewTicker(RunFrame* f, const TypeObjPair&) {
  f->ds().Push(Value::object(NewTickerPipe()));
}

void nativePipeNewTimer(RunFrame* f, const TypeObjPair&) {
  f->ds().Push(Value::object(NewTimerPipe()));
}

constexpr NativeMember kPipeClassMethods[] = {
    {"newWithCapacity", nativePipeNewWithCapacity},
    {"newTicker", nativePipeNewTicker},
    {"newTimer", nativePipeNewTimer},
};

}  // namespace

// languageType is set last, so WexelType returns null for a pipe until registration is complete.
void registerPipeTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  Type* t = NewRegisteringType(Pipe::kHostName, nullZero, MakePointerTypeCheckCoerce<Pipe>(Pipe::kHostName));
  t->restrict = SR::Threads;
  t->registerNativeClassMethods(kPipeClassMethods);
  reg->RegisterCurrentType(t);
  Pipe::languageType = t;
}

}  // namespace wexel
