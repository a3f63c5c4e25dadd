// Hooks swapped for one scope: a test changes a copy of the installed record
// (the core's, or ring 0's alone in unit_value), the copy is in force while
// the object lives, and the record before comes back at its end. Swap only
// while nothing else runs.
#pragma once

#include "internal/core/engine/core_hooks.h"
#include "internal/core/value/value_hooks.h"

namespace wexel::test {

template <class Record, const Record& (*Installed)() noexcept, void (*Install)(const Record&)>
class ScopedHooks {
 public:
  template <class Edit>
  explicit ScopedHooks(Edit edit) : before_(Installed()) {
    Record changed = before_;
    edit(changed);
    Install(changed);
  }
  ~ScopedHooks() { Install(before_); }
  ScopedHooks(const ScopedHooks&) = delete;
  ScopedHooks& operator=(const ScopedHooks&) = delete;

 private:
  Record before_;
};

using ScopedCoreHooks = ScopedHooks<CoreHooks, coreHooks, installCoreHooks>;
using ScopedValueHooks = ScopedHooks<ValueHooks, valueHooks, setValueHooks>;

}  // namespace wexel::test
