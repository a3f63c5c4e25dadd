#include "internal/core/value/break_scope.h"

namespace wexel {

namespace {
thread_local BreakScope* tInnermost = nullptr;
}

void BreakWakers::wakeAll() {
  std::lock_guard lk(mu_);
  for (const Entry& e : entries_) e.fn(e.arg);
}

void BreakWakers::add(Fn fn, void* arg) {
  std::lock_guard lk(mu_);
  entries_.push_back({fn, arg});
}

void BreakWakers::remove(void* arg) {
  std::lock_guard lk(mu_);
  for (size_t i = entries_.size(); i-- > 0;)
    if (entries_[i].arg == arg) {
      entries_.erase(entries_.begin() + std::ptrdiff_t(i));
      return;
    }
}

BreakScope::BreakScope(StopProbe probe, BreakWakers* wakers) noexcept
    : probe_(std::move(probe)), wakers_(wakers), outer_(tInnermost) {
  tInnermost = this;
}

BreakScope::~BreakScope() { tInnermost = outer_; }

bool BreakScope::requested() {
  // A break of an outer run ends the inner one's waits too (a file compiled
  // for a module being installed, on the install's own task).
  for (const BreakScope* s = tInnermost; s; s = s->outer_)
    if (s->probe_ && s->probe_()) return true;
  return false;
}

// Registered first, then the probes asked: a break that lands in between
// both finds the entry and is seen here, so fn may run twice but never not.
BreakScope::Wake::Wake(BreakWakers::Fn fn, void* arg) : arg_(arg) {
  for (BreakScope* s = tInnermost; s; s = s->outer_)
    if (s->wakers_) s->wakers_->add(fn, arg);
  if (BreakScope::requested()) fn(arg);
}

BreakScope::Wake::~Wake() {
  for (BreakScope* s = tInnermost; s; s = s->outer_)
    if (s->wakers_) s->wakers_->remove(arg_);
}

}  // namespace wexel
