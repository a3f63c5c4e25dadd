// What the executing engine asks of the compiler ring above it. The engine
// holds a task's compiler state only as an opaque pointer. The embedding
// start-up hands these down with the rest of the core's hooks (CoreHooks,
// core_hooks.h), before the first task is made; until then a task has no
// compiler state.
#pragma once

#include <memory>

#include "internal/core/value/run_fwd.h"

namespace wexel {

class CompilerState;
class DictionaryContext;

struct CompilerHooks {
  // A new task's compiler state over its context; `owner` is the task, whose
  // rights bound what it may add to a definition.
  std::shared_ptr<CompilerState> (*newState)(DictionaryContext* dc, const Task* owner) = nullptr;
  // Whether the state is compiling a definition (a fault report says so).
  bool (*compiling)(const CompilerState* st) = nullptr;
  // A failed activation's compile unit: rolled back, and when one was open
  // the rest of its source drained. Never raises.
  void (*abandonUnit)(Task* task, RunProvider* rp) = nullptr;
  // Cuts a retired local module's context back to nothing. Raises what
  // refuses it (the context then stays whole).
  void (*forgetAll)(DictionaryContext* dc) = nullptr;
};

// coreHooks().compiler
const CompilerHooks& compilerHooks() noexcept;

}  // namespace wexel
