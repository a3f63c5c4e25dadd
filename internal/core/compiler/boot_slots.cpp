/*
 * Reads and writes the reserved cells of a data table that hold the boot targets and the bye
 * request. The boot setters store an execution token as an Int without locking, whereas bye
 * accesses share one mutex. A request is raised with SetByeReq and then either looked at with
 * GetByeReq or consumed with CheckResetByeReq.
 */
#include "internal/core/compiler/boot_slots.h"

#include <mutex>

#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

// Guards the bye slot: it is written by the task that runs `bye` and read
// by the prompt or front-end thread.
std::mutex& gByeMu = *new std::mutex;  // immortal: used until _Exit

}  // namespace

// The mutex is not recursive: a thread holding it must not call the bye functions below, which
// lock it themselves.
std::mutex& byeSlotMutex() { return gByeMu; }

void SetColdBootTarget(Task* task, int64_t xt) {
  if (!task || !task->dc) raise("SetColdBootTarget: nil Task or DictionaryContext");
  task->dc->dt()->Write(kColdBootSlot, Value::integer(xt));
}

void SetWarmBootTarget(Task* task, int64_t xt) {
  if (!task || !task->dc) raise("SetWarmBootTarget: nil Task or DictionaryContext");
  task->dc->dt()->Write(kWarmBootSlot, Value::integer(xt));
}

bool GetByeReq(DictionaryContext* dc) {
  // A table too short for the slot means no request here, while SetByeReq raises for it.
  if (!dc || dc->dt()->Len() <= kByeReqSlot) return false;
  std::lock_guard<std::mutex> lk(gByeMu);
  const Value& v = dc->dt()->Read(kByeReqSlot);
  if (!v.isBool()) raisef("GetByeReq: DT[%d] is %T, want Bool", kByeReqSlot, v);
  return v.asBool();
}

void SetByeReq(DictionaryContext* dc, bool v) {
  if (!dc || !dc->dt()) raise("SetByeReq: nil DictionaryContext or DT");
  if (dc->dt()->Len() <= kByeReqSlot) raisef("SetByeReq: DT has no reserved slot %d", kByeReqSlot);
  std::lock_guard<std::mutex> lk(gByeMu);
  dc->dt()->Write(kByeReqSlot, Value::boolean(v));
}

// Test and clear happen under one lock, so of two concurrent callers just one receives a given
// request.
bool CheckResetByeReq(DictionaryContext* dc) {
  if (!dc || dc->dt()->Len() <= kByeReqSlot) return false;
  std::lock_guard<std::mutex> lk(gByeMu);
  const Value& v = dc->dt()->Read(kByeReqSlot);
  if (!v.isBool()) raisef("GetByeReq: DT[%d] is %T, want Bool", kByeReqSlot, v);
  if (!v.asBool()) return false;
  dc->dt()->Write(kByeReqSlot, Value::boolean(false));
  return true;
}

bool CheckResetCoreByeReq() {
  DictionaryContext* dc = GlobalDC();
  return dc ? CheckResetByeReq(dc) : false;
}

}  // namespace wexel
