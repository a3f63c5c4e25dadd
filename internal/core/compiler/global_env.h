// The global execution environment: the "global" context of the core module
// (module 1), built once per process with the axiom, type and bootstrap
// words, the boot code and the reserved data slots, then sealed.
#pragma once

#include <cstdint>
#include <mutex>

#include "internal/core/value/error.h"

namespace wexel {

class Task;
class RunProvider;
class DictionaryContext;

// The first cells of the global code table.
constexpr int64_t kBootCodeLen = 7;
// Reserved data slots of the global data table.
constexpr int64_t kColdBootSlot = 0;
constexpr int64_t kWarmBootSlot = 1;
constexpr int64_t kByeReqSlot = 2;

enum class GlobalEnvState { NotBuilt, Building, Built, Failed };

// Builds the environment on the first call (thread-safe); later calls give
// the first call's outcome. A failure is kept and reported, never retried.
Status InitGlobalExecutionEnvironment();

// The start-up compile of the built-in texts and the core library, run
// while the environment is built (before it is sealed): the core's hook
// CoreHooks::startupCompile, runBootstrapCoreCompile when the start-up
// compile is on; without it nothing is compiled.
using StartupCompileFn = Status (*)(Task* task, RunProvider* rp);

// Raise "SetColdBootTarget: nil Task or DictionaryContext" and the like.
void SetColdBootTarget(Task* task, int64_t xt);
void SetWarmBootTarget(Task* task, int64_t xt);

// The bye request (reserved slot 2). Reads and writes are atomic: the slot
// is written by the task that runs `bye` and read by a prompt thread.
bool GetByeReq(DictionaryContext* dc);
void SetByeReq(DictionaryContext* dc, bool v);
bool CheckResetByeReq(DictionaryContext* dc);
bool CheckResetCoreByeReq();
// The lock every access to the bye slot takes.
std::mutex& byeSlotMutex();

// The plain prompt.
Status BootstrapREPL(Task* task, RunProvider* rp);
void bootstrapWriteREPLBanner(RunProvider* rp);

}  // namespace wexel
