#include "internal/core/session/event_sources.h"

#include <thread>

#include "internal/core/value/run_frame.h"
#include "internal/core/text/datetime.h"
#include "internal/core/text/interval.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/thread_name.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

// ---------------------------------------------------------------- the shared pattern

void EventSource::bind(KeptHandler handler, const char* internalMethod) {
  userHandler_ = std::move(handler);
  queue_ = Ref<Pipe>(GetEventLoop()->pipe());
  method_ = internalMethod;
}

bool EventSource::post(Object* self, std::vector<Value> params, Event::PostedBy by) {
  bool unusable = false;
  KeptHandler handler;
  {
    std::lock_guard lk(mu_);
    if (closed()) return false;
    unusable = !userHandler_.usable();
    if (!unusable) handler = userHandler_;
  }
  if (unusable) {
    Close();
    return false;
  }
  // The event holds the source twice over (as its source and as the
  // receiver of its handler): a queued event keeps its source alive. Its
  // handler keeps the rights the script's handler keeps (its maker's), so
  // the internal method and the script's method it calls run under them.
  Value source = Value::object(self);
  Ref<Event> ev =
      makeRef<Event>(source, handler.relayTo(source, method_), 0, ParamsToList(std::move(params)), std::move(by));
  switch (queue_->postWithOutcome(Value::object(ev))) {
    case Pipe::PostOutcome::Queued: return true;
    case Pipe::PostOutcome::Stopped: return false;
    case Pipe::PostOutcome::Closed: break;
  }
  // The queue is closed for good: nothing this source posts can arrive any
  // more, so it closes (an armed one lets go of itself and its thread).
  Close();
  return false;
}

bool EventSource::markClosed() {
  KeptHandler dropHandler;
  {
    std::lock_guard lk(mu_);
    if (closed_.exchange(true, std::memory_order_acq_rel)) return false;
    dropHandler = std::move(userHandler_);
  }
  // Released outside the lock: dropping the last reference may free
  // objects whose own teardown takes locks.
  return true;
}

void EventSource::dispatch(RunFrame* f, int64_t nParams, const char* missingParams) {
  Value ev = f->ds().Pop();
  Event* e = ev.objectAs<Event>();
  if (!e) raiseTypeMismatch("*Event", ev);
  KeptHandler h;
  {
    std::lock_guard lk(mu_);
    if (closed() || !userHandler_.usable()) return;
    h = userHandler_;
  }
  if (nParams > 0 && (!e->Params || e->Params->Len() < nParams)) raise(missingParams);
  for (int64_t i = 0; i < nParams; ++i) f->ds().Push(e->Params->At(i));
  h->Invoke(f);
}

// ---------------------------------------------------------------- timer and ticker

// What the thread knows of its source: a plain pointer, cleared by the
// source's destructor under the link's lock. The thread takes a count only
// while one is still held (tryRetain), so it never revives a source whose
// last holder has let go.
struct TimedEventSource::Link {
  std::mutex mu;
  Object* self = nullptr;
  TimedEventSource* src = nullptr;
};

// The source's thread: fires at each expiry until the wait is stopped or
// the source has gone.
void TimedEventSource::run(std::shared_ptr<Link> link, std::shared_ptr<WaitState> wait) {
  nameThisThread("wexel-timer");
  while (wait->Wait() == WaitState::Wake::Fired) {
    Ref<Object> self;
    TimedEventSource* src = nullptr;
    {
      std::lock_guard lk(link->mu);
      if (!link->self || !link->self->tryRetain()) break;
      self = Ref<Object>(link->self);
      link->self->release();  // the count tryRetain took; `self` holds one now
      src = link->src;
    }
    if (src->closed()) break;
    src->fire(self.get());
    src->letGoIfIdle();
    // Letting go of `self` here may free the source, which stops the wait.
  }
}

void TimedEventSource::letGoIfIdle() {
  Ref<Object> drop;  // released outside the lock
  std::lock_guard lk(mu_);
  if (wait_ && !wait_->armed()) drop = std::move(armedHold_);
}

TimedEventSource::~TimedEventSource() {
  // Nobody holds the source any more: cut the thread's link, then end it.
  if (link_) {
    std::lock_guard lk(link_->mu);
    link_->self = nullptr;
    link_->src = nullptr;
  }
  if (wait_) wait_->Stop();
}

WaitState& TimedEventSource::waitLocked(Object* self) {
  if (!wait_) {
    wait_ = std::make_shared<WaitState>();
    link_ = std::make_shared<Link>();
    link_->self = self;
    link_->src = this;
    // Detached: close never waits for it (it may be posting into a queue
    // that only the closing thread reads); it ends on its own once stopped.
    std::thread(run, link_, wait_).detach();
  }
  return *wait_;
}

void TimedEventSource::Stop() {
  Ref<Object> drop;  // released outside the lock: it may be the last reference
  std::lock_guard lk(mu_);
  if (wait_) wait_->Disarm();
  drop = std::move(armedHold_);
}

void TimedEventSource::Close() {
  if (!markClosed()) return;
  std::shared_ptr<WaitState> wait;
  Ref<Object> drop;
  {
    std::lock_guard lk(mu_);
    wait = wait_;
    drop = std::move(armedHold_);
  }
  if (wait) wait->Stop();  // the thread ends
}

void EventTimer::EventAfter(int64_t delayNs) {
  std::lock_guard lk(mu_);
  if (closed()) return;
  waitLocked(this).ArmAfter(delayNs);
  holdWhileArmed(this);
}

void EventTimer::EventAt(const DateTimeRec& instant, Event::PostedBy by) {
  if (closed()) return;
  int64_t until = -dateTimeSince(instant);
  if (until > 0) {
    EventAfter(until);
    return;
  }
  post(this, {}, std::move(by));
}

void EventTicker::EventEvery(int64_t periodNs) {
  if (periodNs <= 0) raise("EventTicker.eventEvery: period must be > 0");
  std::lock_guard lk(mu_);
  if (closed()) return;
  waitLocked(this).ArmEvery(periodNs);
  holdWhileArmed(this);
}

// ---------------------------------------------------------------- constructors

Ref<EventTimer> NewEventTimer(KeptHandler handler) {
  Ref<EventTimer> t = makeRef<EventTimer>();
  t->bind(std::move(handler), "_onFire");
  return t;
}

Ref<EventTicker> NewEventTicker(KeptHandler handler) {
  Ref<EventTicker> t = makeRef<EventTicker>();
  t->bind(std::move(handler), "_onFire");
  return t;
}

Ref<EventAgain> NewEventAgain(KeptHandler handler) {
  Ref<EventAgain> a = makeRef<EventAgain>();
  a->bind(std::move(handler), "_onFire");
  return a;
}

// ---------------------------------------------------------------- stopwatch

Ref<Stopwatch> NewStopwatch() { return makeRef<Stopwatch>(); }

void Stopwatch::Start() {
  std::lock_guard lk(mu_);
  elapsed_ = 0;
  start_ = Clock::now();
  running_ = true;
}

void Stopwatch::Stop() {
  std::lock_guard lk(mu_);
  if (!running_) return;
  elapsed_ = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
  running_ = false;
}

int64_t Stopwatch::Elapsed() const {
  std::lock_guard lk(mu_);
  if (!running_) return elapsed_;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
}

// ---------------------------------------------------------------- language types

namespace {

int64_t popIntervalOperand(Stack<Value>& ds) {
  Value v = ds.Pop();
  const Interval* iv = v.objectAs<Interval>();
  if (!iv) raiseTypeMismatch("Interval", v);
  return iv->Nanoseconds();
}

// The members the sources share, one function per member and source class.
template <class T, Ref<T> (*make)(KeptHandler)>
void nativeSourceNew(RunFrame* f, const TypeObjPair&) {  // ( handler -- source )
  KeptHandler h = popKeptHandler(f);
  f->ds().Push(Value::object(make(std::move(h))));
}

template <class T>
void nativeOnFire(RunFrame* f, const TypeObjPair& p) {
  receiverAs<T>(p)->onFire(f);
}

template <class T>
void nativeStart(RunFrame*, const TypeObjPair& p) {
  receiverAs<T>(p)->Start();
}

template <class T>
void nativeStop(RunFrame*, const TypeObjPair& p) {
  receiverAs<T>(p)->Stop();
}

template <class T>
void nativeClose(RunFrame*, const TypeObjPair& p) {
  receiverAs<T>(p)->Close();
}

void nativeEventAfter(RunFrame* f, const TypeObjPair& p) {  // ( interval -- )
  EventTimer* tm = receiverAs<EventTimer>(p);
  tm->EventAfter(popIntervalOperand(f->ds()));
}

void nativeEventAt(RunFrame* f, const TypeObjPair& p) {  // ( dateTime -- )
  EventTimer* tm = receiverAs<EventTimer>(p);
  Value at = f->ds().Pop();
  if (!at.isDateTime()) raiseTypeMismatch("DateTime", at);
  tm->EventAt(*at.asDateTime(), postedByOf(f));
}

void nativeEventEvery(RunFrame* f, const TypeObjPair& p) {  // ( interval -- )
  EventTicker* tk = receiverAs<EventTicker>(p);
  tk->EventEvery(popIntervalOperand(f->ds()));
}

void nativeAgain(RunFrame* f, const TypeObjPair& p) { receiverAs<EventAgain>(p)->Again(postedByOf(f)); }

void nativeStopwatchNew(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(NewStopwatch())); }

Value stopwatchElapsed(const Value& v) {
  return IntervalValue(receiverAs<Stopwatch>(TypeObjPair{v, nullptr})->Elapsed());
}

constexpr NativeMember kEventTimerClassMethods[] = {
    {"new", nativeSourceNew<EventTimer, NewEventTimer>},
};

constexpr NativeMember kEventTimerMethods[] = {
    {"eventAfter", nativeEventAfter},
    {"eventAt", nativeEventAt},
    {"stop", nativeStop<EventTimer>},
    {"close", nativeClose<EventTimer>},
    {"_onFire", nativeOnFire<EventTimer>},
};

constexpr NativeMember kEventTickerClassMethods[] = {
    {"new", nativeSourceNew<EventTicker, NewEventTicker>},
};

constexpr NativeMember kEventTickerMethods[] = {
    {"eventEvery", nativeEventEvery},
    {"stop", nativeStop<EventTicker>},
    {"close", nativeClose<EventTicker>},
    {"_onFire", nativeOnFire<EventTicker>},
};

constexpr NativeMember kEventAgainClassMethods[] = {
    {"new", nativeSourceNew<EventAgain, NewEventAgain>},
};

constexpr NativeMember kEventAgainMethods[] = {
    {"again", nativeAgain},
    {"close", nativeClose<EventAgain>},
    {"_onFire", nativeOnFire<EventAgain>},
};

constexpr NativeMember kStopwatchClassMethods[] = {
    {"new", nativeStopwatchNew},
};

constexpr NativeMember kStopwatchMethods[] = {
    {"start", nativeStart<Stopwatch>},
    {"stop", nativeStop<Stopwatch>},
};

template <class T>
Type* newSourceType(std::span<const NativeMember> classMethods, std::span<const NativeMember> methods) {
  Type* t = NewRegisteringType(T::kHostName, nullZero, MakePointerTypeCheckCoerce<T>(T::kHostName));
  t->registerNativeClassMethods(classMethods);
  t->registerNativeMethods(methods);
  return t;
}

template <class T>
void closeSourceType(TypeRegistrar* reg, Type* t) {
  reg->RegisterCurrentType(t);
  T::languageType = t;
}

}  // namespace

void registerEventSourceTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  closeSourceType<EventTimer>(reg, newSourceType<EventTimer>(kEventTimerClassMethods, kEventTimerMethods));
  closeSourceType<EventTicker>(reg, newSourceType<EventTicker>(kEventTickerClassMethods, kEventTickerMethods));
  closeSourceType<EventAgain>(reg, newSourceType<EventAgain>(kEventAgainClassMethods, kEventAgainMethods));
  Type* stopwatch = newSourceType<Stopwatch>(kStopwatchClassMethods, kStopwatchMethods);
  stopwatch->registerProperty("elapsed", "Interval", stopwatchElapsed);
  closeSourceType<Stopwatch>(reg, stopwatch);
}

}  // namespace wexel
