#include "internal/core/value/break_scope.h"

namespace wexel {

namespace {
thread_local BreakScope* tInnermost = nullptr;
}

BreakScope::BreakScope(StopProbe probe) noexcept : probe_(std::move(probe)), outer_(tInnermost) { tInnermost = this; }

BreakScope::~BreakScope() { tInnermost = outer_; }

bool BreakScope::requested() {
  // A break of an outer run ends the inner one's waits too (a file compiled
  // for a module being installed, on the install's own task).
  for (const BreakScope* s = tInnermost; s; s = s->outer_)
    if (s->probe_ && s->probe_()) return true;
  return false;
}

}  // namespace wexel
