#include "internal/core/value/break_scope.h"

namespace wexel {

namespace {
thread_local BreakScope* tInnermost = nullptr;
}

BreakScope::BreakScope(StopProbe probe) noexcept : probe_(std::move(probe)), outer_(tInnermost) { tInnermost = this; }

BreakScope::~BreakScope() { tInnermost = outer_; }

bool BreakScope::requested() {
  const BreakScope* s = tInnermost;
  return s && s->probe_ && s->probe_();
}

}  // namespace wexel
