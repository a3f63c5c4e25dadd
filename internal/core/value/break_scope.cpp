#include "internal/core/value/break_scope.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "internal/core/value/value_hooks.h"

namespace wexel {

namespace {
thread_local BreakScope* tInnermost = nullptr;
}

// A Dekker pair: wakeAll counts itself in before it reads the slots, and
// remove empties its slot before it reads the count (both sequentially
// consistent). So either wakeAll finds the slot empty, or remove sees the
// call under way and waits for it to end.
void BreakWakers::wakeAll() noexcept {
  waking_.fetch_add(1);
  for (auto& slot : slots_)
    if (const Entry* e = slot.load()) e->fn(e->arg);
  waking_.fetch_sub(1);
}

bool BreakWakers::add(const Entry* e) noexcept {
  for (auto& slot : slots_)
    if (slot.load() == e) return true;
  for (auto& slot : slots_) {
    const Entry* empty = nullptr;
    if (slot.compare_exchange_strong(empty, e)) return true;
  }
  return false;
}

void BreakWakers::remove(const Entry* e) noexcept {
  for (auto& slot : slots_) {
    const Entry* mine = e;
    if (slot.compare_exchange_strong(mine, nullptr)) break;
  }
  while (waking_.load() != 0) std::this_thread::yield();  // a break is waking: rare and short
}

BreakScope::BreakScope(ProbeFn probe, const void* arg, BreakWakers* wakers) noexcept
    : probe_(probe), arg_(arg), wakers_(wakers) {
  const BreakScope* in = tInnermost;
  if (!arg || (in && in->probe_ == probe && in->arg_ == arg && in->wakers_ == wakers)) return;
  outer_ = tInnermost;
  linked_ = true;
  tInnermost = this;
}

BreakScope::BreakScope(StopProbe probe, BreakWakers* wakers) noexcept
    : probe_(&askStored), arg_(this), stored_(std::move(probe)), wakers_(wakers), outer_(tInnermost), linked_(true) {
  tInnermost = this;
}

BreakScope::~BreakScope() {
  if (linked_) tInnermost = outer_;
}

bool BreakScope::open() noexcept { return tInnermost != nullptr; }

bool BreakScope::askStored(const void* self) noexcept {
  const auto* s = static_cast<const BreakScope*>(self);
  return s->stored_ && s->stored_();
}

bool BreakScope::requested() {
  // Every wait of a run asks here first: what the run printed goes out
  // before it waits (the one place a wait's flush is made, so no wait can
  // leave a script's output behind it).
  if (BeforeWaitFn before = valueHooks().beforeWait) before();
  // A break of an outer run ends the inner one's waits too (a file compiled
  // for a module being installed, on the install's own task).
  for (const BreakScope* s = tInnermost; s; s = s->outer_)
    if (s->probe_(s->arg_)) return true;
  return false;
}

// Registered first, then the probes asked: a break that lands in between
// both finds the entry and is seen here, so fn may run twice but never not.
BreakScope::Wake::Wake(BreakWakers::Fn fn, void* arg) noexcept : entry_{fn, arg} {
  for (BreakScope* s = tInnermost; s; s = s->outer_)
    if (s->wakers_ && !s->wakers_->add(&entry_)) registered_ = false;
  if (tInnermost && BreakScope::requested()) fn(arg);
}

BreakScope::Wake::Wake(BreakWakers::Fn fn, void* arg, BreakWakers& only) noexcept : entry_{fn, arg}, only_(&only) {
  registered_ = only.add(&entry_);
  if (tInnermost && BreakScope::requested()) fn(arg);
}

BreakScope::Wake::~Wake() {
  if (only_) {
    only_->remove(&entry_);
    return;
  }
  for (BreakScope* s = tInnermost; s; s = s->outer_)
    if (s->wakers_) s->wakers_->remove(&entry_);
}

RunWait::RunWait(BreakWakers::Fn wake, void* arg) noexcept : inRun_(tInnermost != nullptr) {
  if (wake && inRun_) wake_.emplace(wake, arg);
}

RunWait::Clock::time_point RunWait::nextLook(Clock::time_point deadline) const noexcept {
  if (!inRun_) return deadline;
  const Clock::time_point look = Clock::now() + BreakScope::kPoll;
  return look < deadline ? look : deadline;
}

void RunWait::notifyAll(void* cv) noexcept { static_cast<std::condition_variable*>(cv)->notify_all(); }

WaitEnd sleepUnlessBroken(RunWait::Clock::time_point deadline) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lk(mu);
  const WaitEnd end = waitOnCondition(lk, cv, [] { return false; }, deadline);
  return end == WaitEnd::Broken ? WaitEnd::Broken : WaitEnd::TimedOut;
}

FdWait waitForDescriptor(int fd, short events, std::chrono::steady_clock::time_point deadline, short* revents,
                         bool hearBreak) {
  using Clock = std::chrono::steady_clock;
  if (revents) *revents = 0;
  RunWait wait;
  for (;;) {
    if (hearBreak && RunWait::broken()) return FdWait::Broken;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return FdWait::TimedOut;
    // A thread with no scope open (one that runs no task) has no break to
    // hear, and none can open while it waits here: it waits as long as it
    // must in one call.
    const Clock::time_point until = wait.nextLook(deadline);
    std::chrono::milliseconds slice(-1);
    if (until != Clock::time_point::max()) slice = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    if (fd < 0 && slice.count() < 0) slice = std::chrono::milliseconds(BreakScope::kPoll);
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, fd >= 0 ? 1 : 0, int(slice.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FdWait::Failed;
    }
    if (n > 0) {
      if (revents) *revents = p.revents;
      return FdWait::Ready;
    }
  }
}

}  // namespace wexel
