#include "internal/core/session/esc_latch.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "internal/core/value/run_frame.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

std::atomic<int32_t> gLatch{-1};

// The subscriber list, in creation order, by plain pointer: a subscriber
// leaves it when closed or freed, and notification takes a count only from
// one still held (tryRetain). Immortal: key threads may still notify while
// the process ends.
struct SubscriberList {
  std::mutex mu;
  std::vector<EventEscFn*> subs;
};
SubscriberList& subscribers() {
  static SubscriberList* l = new SubscriberList;
  return *l;
}

void removeSubscriber(EventEscFn* s) {
  SubscriberList& l = subscribers();
  std::lock_guard lk(l.mu);
  for (auto it = l.subs.begin(); it != l.subs.end(); ++it) {
    if (*it == s) {
      l.subs.erase(it);
      return;
    }
  }
}

}  // namespace

void LatchEscFn(int64_t code) {
  gLatch.exchange(int32_t(code), std::memory_order_acq_rel);
  notifyEventEscFnSubs(code);
}

std::pair<int64_t, bool> TakeEscFn() noexcept {
  int32_t v = gLatch.exchange(-1, std::memory_order_acq_rel);
  if (v < 0) return {-1, false};
  return {v, true};
}

void ClearEscFn() noexcept { gLatch.store(-1, std::memory_order_release); }

void notifyEventEscFnSubs(int64_t code) {
  std::vector<Ref<EventEscFn>> held;
  {
    SubscriberList& l = subscribers();
    std::lock_guard lk(l.mu);
    held.reserve(l.subs.size());
    for (EventEscFn* s : l.subs) {
      if (!s->tryRetain()) continue;  // going: its destructor is waiting to remove it
      held.emplace_back(s);
      s->release();  // the count tryRetain took; `held` holds one now
    }
  }
  for (const Ref<EventEscFn>& s : held) s->deliver(code);
}

Ref<EventEscFn> NewEventEscFn(KeptHandler handler) {
  Ref<EventEscFn> s = makeRef<EventEscFn>();
  s->bind(std::move(handler), "_onEscFn");
  SubscriberList& l = subscribers();
  std::lock_guard lk(l.mu);
  l.subs.push_back(s.get());
  return s;
}

int64_t eventEscFnSubscriberCount() {
  SubscriberList& l = subscribers();
  std::lock_guard lk(l.mu);
  return int64_t(l.subs.size());
}

void EventEscFn::Start() {
  std::lock_guard lk(mu_);
  if (closed()) return;
  started_ = true;
  startedHold_ = Ref<Object>(this);
}

void EventEscFn::Stop() {
  Ref<Object> drop;  // released outside the lock: it may be the last reference
  std::lock_guard lk(mu_);
  started_ = false;
  drop = std::move(startedHold_);
}

bool EventEscFn::started() {
  std::lock_guard lk(mu_);
  return started_;
}

EventEscFn::~EventEscFn() { removeSubscriber(this); }

void EventEscFn::Close() {
  Ref<Object> drop;  // released last: it may be the last reference
  {
    std::lock_guard lk(mu_);
    started_ = false;
    drop = std::move(startedHold_);
  }
  if (markClosed()) removeSubscriber(this);
}

void EventEscFn::deliver(int64_t code) {
  {
    std::lock_guard lk(mu_);
    if (closed() || !started_) return;
  }
  post(this, {Value::integer(code)});
}

// ---------------------------------------------------------------- language type

namespace {

void nativeEscFnNew(RunFrame* f, const TypeObjPair&) {  // ( handler -- escFn )
  KeptHandler h = popKeptHandler(f);
  f->ds().Push(Value::object(NewEventEscFn(std::move(h))));
}

void nativeEscFnClear(RunFrame*, const TypeObjPair&) { ClearEscFn(); }

void nativeEscFnTake(RunFrame* f, const TypeObjPair&) {  // ( -- code true | false )
  auto [code, ok] = TakeEscFn();
  if (ok) f->ds().Push(Value::integer(code));
  f->ds().Push(Value::boolean(ok));
}

void nativeEscFnStart(RunFrame*, const TypeObjPair& p) { receiverAs<EventEscFn>(p)->Start(); }
void nativeEscFnStop(RunFrame*, const TypeObjPair& p) { receiverAs<EventEscFn>(p)->Stop(); }
void nativeEscFnClose(RunFrame*, const TypeObjPair& p) { receiverAs<EventEscFn>(p)->Close(); }
void nativeEscFnOnEscFn(RunFrame* f, const TypeObjPair& p) { receiverAs<EventEscFn>(p)->onEscFn(f); }

// The latch is one for the process, and taking a press empties it for
// every other run: only a task refused nothing (SR::SharedState) takes or
// clears it. A restricted task hears keys through a subscriber of its own,
// which every press reaches whoever else listens.
constexpr NativeMember kEscFnClassMethods[] = {
    {"new", nativeEscFnNew},
    {"clearEscFn", nativeEscFnClear, SR::SharedState},
    {"escFn?", nativeEscFnTake, SR::SharedState},
};

constexpr NativeMember kEscFnMethods[] = {
    {"start", nativeEscFnStart},
    {"stop", nativeEscFnStop},
    {"close", nativeEscFnClose},
    {"_onEscFn", nativeEscFnOnEscFn},
};

}  // namespace

void registerEscFnTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  Type* t = NewRegisteringType(EventEscFn::kHostName, nullZero,
                               MakePointerTypeCheckCoerce<EventEscFn>(EventEscFn::kHostName));
  t->registerNativeClassMethods(kEscFnClassMethods);
  t->registerNativeMethods(kEscFnMethods);
  reg->RegisterCurrentType(t);
  EventEscFn::languageType = t;
}

}  // namespace wexel
