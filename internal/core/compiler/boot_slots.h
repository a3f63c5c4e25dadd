// The reserved slots of the global data table: the cold and warm boot
// targets and the bye request. Below the compiler and the outer interpreter,
// which read and write them; the environment build (global_env.h) fills them.
#pragma once

#include <cstdint>
#include <mutex>

#include "internal/core/engine/shared_cell.h"

namespace wexel {

class Task;
class DictionaryContext;

// The first cells of the global code table.
constexpr int64_t kBootCodeLen = 7;
// Reserved data slots of the global data table.
constexpr int64_t kColdBootSlot = 0;
constexpr int64_t kWarmBootSlot = 1;
constexpr int64_t kByeReqSlot = 2;
static_assert(kByeReqSlot < kReservedCoreSlots, "the run loop's variable groups leave the reserved slots alone");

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

}  // namespace wexel
