#include "internal/core/session/event_loop.h"

#include <mutex>
#include <optional>
#include <vector>

#include "internal/core/engine/task.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

std::atomic<EventLoop*> gLoop{nullptr};  // immortal once set
std::mutex& loopMakeMu() {
  static std::mutex* mu = new std::mutex;  // immortal: used until the process ends
  return *mu;
}
std::atomic<bool> gRunning{false};

// This thread's mark of eventLoopRun's stacks between two events.
struct StackMark {
  const RunProvider* rp = nullptr;
  int64_t depth[kNumValueStacks] = {};
};
thread_local StackMark tStackMark;

// Makes the loop under the creation lock when the slot is still empty.
EventLoop* makeLoopOnce(int64_t capacity) {
  std::lock_guard lk(loopMakeMu());
  if (EventLoop* l = gLoop.load(std::memory_order_acquire)) return l;
  Ref<Pipe> pipe = NewPipe(capacity == 0 ? EventLoop::kDefaultCapacity : capacity);
  EventLoop* l = makeImmortal<EventLoop>(std::move(pipe));
  gLoop.store(l, std::memory_order_release);
  return l;
}

}  // namespace

Ref<AnyList> ParamsToList(std::vector<Value> values) {
  if (values.empty()) return Ref<AnyList>(GetEmptyAnyList());
  Ref<AnyList> l = NewAnyListWithCapacity(int64_t(values.size()));
  for (Value& v : values) l->Append(std::move(v));
  return l;
}

EventLoop* PeekEventLoop() noexcept { return gLoop.load(std::memory_order_acquire); }

EventLoop* GetEventLoop() {
  if (EventLoop* l = PeekEventLoop()) return l;
  return makeLoopOnce(EventLoop::kDefaultCapacity);
}

void EnsureEventLoop(int64_t capacity) {
  if (PeekEventLoop()) return;
  if (capacity < 0) {
    std::lock_guard lk(loopMakeMu());
    if (PeekEventLoop()) return;
    raise("Pipe.NewPipe: capacity must be >= 0");
  }
  makeLoopOnce(capacity);
}

void reopenClosedEventLoop() {
  std::lock_guard lk(loopMakeMu());
  EventLoop* l = gLoop.load(std::memory_order_acquire);
  if (!l) return;
  // Dropped outside the queue's lock: an event may hold the last reference
  // to its source, whose teardown stops a thread.
  while (l->Chan().TryRecv()) {
  }
  if (!l->closed() && !l->pipe()->IsClosed() && !l->Chan().closed()) return;
  l->Chan().Close();
  static std::vector<EventLoop*>* retired = new std::vector<EventLoop*>;  // immortal, as the loop was
  retired->push_back(l);
  Ref<Pipe> pipe = NewPipe(EventLoop::kDefaultCapacity);
  gLoop.store(makeImmortal<EventLoop>(std::move(pipe)), std::memory_order_release);
}

void EventLoop::Close() {
  bool expected = false;
  if (!closed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
  if (pipe_->postWithOutcome(Value()) == Pipe::PostOutcome::Stopped)
    closed_.store(false, std::memory_order_release);
}

HandlerMintEventFn MetaMintEventFn(Ref<Pipe> queue, KeptHandler handler, int64_t index) {
  return [queue = std::move(queue), handler = std::move(handler), index](const Value& source,
                                                                           std::vector<Value> params) {
    Ref<Event> ev = makeRef<Event>(source, handler, index, ParamsToList(std::move(params)));
    queue->Post(Value::object(ev));
  };
}

HandlerMintEventFn EventLoop::CreateEventFn(KeptHandler handler, int64_t index) const {
  return MetaMintEventFn(pipe_, std::move(handler), index);
}

void markEventLoopStacks(RunProvider& rp) {
  tStackMark.rp = &rp;
  for (int64_t s = 0; s < kNumValueStacks; ++s)
    tStackMark.depth[s] = rp.stackOf(s).Len();
}

void clearEventLoopStackMark() noexcept { tStackMark.rp = nullptr; }

std::vector<std::vector<Value>> valuesUpToEventLoopMark(RunProvider& rp) {
  std::vector<std::vector<Value>> kept(static_cast<size_t>(kNumValueStacks));
  if (tStackMark.rp != &rp) return kept;
  for (int64_t s = 0; s < kNumValueStacks; ++s) {
    std::vector<Value> items = rp.stackOf(s).SnapshotItems();
    if (int64_t(items.size()) > tStackMark.depth[s]) items.resize(size_t(tStackMark.depth[s]));
    kept[size_t(s)] = std::move(items);
  }
  return kept;
}

bool EventLoopRunning() noexcept { return gRunning.load(std::memory_order_acquire); }

Event::PostedBy postedByOf(const RunFrame* f) {
  return f && f->task ? Event::PostedBy(f->task->workPiece()) : Event::PostedBy();
}

bool isEventOfBrokenWork(const Value& entry) noexcept {
  const Event* e = entry.objectAs<Event>();
  return e && e->postedByBrokenWork();
}

// ---------------------------------------------------------------- language types

namespace {

template <class T>
T* recvOf(const Value& v) {
  return receiverAs<T>(TypeObjPair{v, nullptr});
}

Value eventLoopPipe(const Value& v) { return Value::object(recvOf<EventLoop>(v)->pipe()); }
Value eventLoopIsClosed(const Value& v) { return Value::boolean(recvOf<EventLoop>(v)->closed()); }
Value eventLoopInst(const Value&) { return Value::object(GetEventLoop()); }
Value eventLoopIsRunning(const Value&) { return Value::boolean(EventLoopRunning()); }
void setEventLoopRunning(const Value&, const Value& v) {
  if (!v.isBool()) raiseTypeMismatch("Bool", v);
  gRunning.store(v.asBool(), std::memory_order_release);
}

void nativeEventLoopClose(RunFrame*, const TypeObjPair& p) { receiverAs<EventLoop>(p)->Close(); }

void nativeMintEvent(RunFrame* f, const TypeObjPair& p) {  // ( handler index -- )
  EventLoop* loop = receiverAs<EventLoop>(p);
  Stack<Value>& ds = f->ds();
  const int64_t index = checkInt(ds.Peek());
  if (!asMethodRef(ds.AddrAt(1))) raiseTypeMismatch("MethodRef", ds.AddrAt(1));
  ds.Drop();
  // The event runs under its poster's rights, whoever runs the loop.
  Ref<Event> ev = makeRef<Event>(Value(), popKeptHandler(f), index, ParamsToList({}), postedByOf(f));
  loop->pipe()->Post(Value::object(ev));
}

// ( -- entry ) eventLoopRun's step: marks the stacks where the loop stands
// between two events (markEventLoopStacks), then takes the next entry of the
// loop's queue, waiting for one: an Event, or null for the stop entry and
// for a queue closed and drained. A break ends the wait and pushes nothing.
// The mark is part of the take, so the loop pays no second member call for
// it on each event. In a front-end's loop the take begins a new piece of
// the task's work (the next handler); an event whose posting piece a break
// ended is dropped (Task::WorkPiece).
void nativeTake(RunFrame* f, const TypeObjPair&) {
  markEventLoopStacks(*f->rp);
  if (f->task) f->task->beginWorkPiece();
  std::pair<Value, bool> got;
  do {
    if (!GetEventLoop()->pipe()->Pull(got)) return;
  } while (isEventOfBrokenWork(got.first));
  f->ds().Push(std::move(got.first));
}

void nativeEnsureInstance(RunFrame* f, const TypeObjPair&) {  // ( capacity -- )
  Value n = f->ds().Pop();
  if (!n.isInt()) raiseTypeMismatch("Int", n);
  EnsureEventLoop(n.asInt());
}

constexpr NativeMember kEventLoopMethods[] = {
    {"close", nativeEventLoopClose},
    {"mintEvent", nativeMintEvent},
};

constexpr NativeMember kEventLoopClassMethods[] = {
    {"ensureInstance", nativeEnsureInstance},
    {"_take", nativeTake},
};

void registerEventLoopType(TypeRegistrar* reg) {
  Type* t = NewRegisteringType(EventLoop::kHostName, nullZero,
                               MakePointerTypeCheckCoerce<EventLoop>(EventLoop::kHostName));
  t->registerProperty("pipe", "Pipe", eventLoopPipe);
  t->registerProperty("closed", "Bool", eventLoopIsClosed);
  t->registerClassProperty("inst", "EventLoop", eventLoopInst);
  t->registerClassProperty("running", "Bool", eventLoopIsRunning);
  t->registerClassProperty("_running", "Bool", eventLoopIsRunning, setEventLoopRunning);
  t->registerNativeMethods(kEventLoopMethods);
  t->registerNativeClassMethods(kEventLoopClassMethods);
  reg->RegisterCurrentType(t);
  EventLoop::languageType = t;
}

Value eventSource(const Value& v) { return recvOf<Event>(v)->Source; }
Value eventHandler(const Value& v) {
  const Ref<MethodRef>& h = recvOf<Event>(v)->Handler;
  return h ? Value::object(h) : Value();
}
Value eventIndex(const Value& v) { return Value::integer(recvOf<Event>(v)->Index); }
Value eventParams(const Value& v) {
  const Ref<AnyList>& l = recvOf<Event>(v)->Params;
  return l ? Value::object(l) : Value();
}

void registerEventType(TypeRegistrar* reg) {
  Type* t = NewRegisteringType(Event::kHostName, nullZero, MakePointerTypeCheckCoerce<Event>(Event::kHostName));
  t->registerProperty("source", "Any", eventSource);
  t->registerProperty("handler", "MethodRef", eventHandler);
  t->registerProperty("index", "Int", eventIndex);
  t->registerProperty("params", "List", eventParams);
  reg->RegisterCurrentType(t);
  Event::languageType = t;
}

}  // namespace

void registerEventLoopTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  registerEventLoopType(reg);
  registerEventType(reg);
}

}  // namespace wexel
