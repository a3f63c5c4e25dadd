// What ring 0 asks of the rings above it, as one record. The engine's
// installCoreHooks hands it down from the embedding start-up, before
// anything runs; until then every field is null, and what a missing hook
// means is said beside its type.
#pragma once

#include "internal/core/value/fault_capture.h"
#include "internal/core/value/published_record.h"
#include "internal/core/value/type.h"

namespace wexel {

struct ValueHooks {
  TaskRestrictMaskFn taskRestrictMask = nullptr;      // the engine: a task's restriction mask
  CaptureRunFaultFn captureRunFault = nullptr;        // the engine: a failure's fault record
  WexelMethodRunFn wexelMethodRun = nullptr;          // the compiler: a language-defined method's call
  BeforeMemberChangeFn beforeMemberChange = nullptr;  // the compiler: the library docs still waiting
};

namespace detail {
extern constinit PublishedRecord<ValueHooks> gValueHooks;
}  // namespace detail

// Publishes the record (installCoreHooks; a test that swaps one hook
// publishes a changed copy and puts the old one back).
inline void setValueHooks(const ValueHooks& hooks) { detail::gValueHooks.publish(hooks); }
inline const ValueHooks& valueHooks() noexcept { return detail::gValueHooks.get(); }

}  // namespace wexel
