// The global execution environment: the "global" context of the core module
// (module 1), built once per process with the axiom, type and bootstrap
// words, the boot code and the reserved data slots, then sealed.
#pragma once

#include "internal/core/compiler/boot_slots.h"
#include "internal/core/value/error.h"

namespace wexel {

class Task;
class RunProvider;

enum class GlobalEnvState { NotBuilt, Building, Built, Failed };

// Builds the environment on the first call (thread-safe); later calls give
// the first call's outcome. A failure is kept and reported, never retried.
Status InitGlobalExecutionEnvironment();

// The start-up compile of the built-in texts and the core library, run
// while the environment is built (before it is sealed): the core's hook
// CoreHooks::startupCompile, runBootstrapCoreCompile when the start-up
// compile is on; without it nothing is compiled.
using StartupCompileFn = Status (*)(Task* task, RunProvider* rp);

// The plain prompt.
Status BootstrapREPL(Task* task, RunProvider* rp);
void bootstrapWriteREPLBanner(RunProvider* rp);

}  // namespace wexel
