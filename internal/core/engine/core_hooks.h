// The hooks of the core, as one record. Nothing calls upward: where a ring
// needs something only a ring above it has, the ring above hands it down as
// a field of this record. The embedding start-up (EmbedStartup,
// wexelembed/embed.cpp) fills every field in one place and installs the
// record once, before the opcode bodies, the type registrations and any
// run; ring 0's part goes on to value/ (ValueHooks), which cannot see this
// record. A null field is a hook not handed down: what each asker does
// then is said beside the field.
//
// The record lives in the engine, the lowest ring that can spell all of it;
// the rings above read their fields through coreHooks().
#pragma once

#include <cstdint>

#include "internal/core/engine/compiler_hooks.h"
#include "internal/core/engine/op_family_tables.h"
#include "internal/core/value/error.h"
#include "internal/core/value/fault_capture.h"
#include "internal/core/value/published_record.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"
#include "internal/core/value/value_hooks.h"

namespace wexel {

class Logger;

struct CoreHooks {
  // What ring 0 asks: a task's restriction mask and a failure's fault record
  // (the engine), a language-defined method's call and the waiting library
  // docs (the compiler).
  ValueHooks value;

  // What the engine asks of the compiler (compiler_hooks.h).
  CompilerHooks compiler;
  // What stops a task tree on its first fault (the session layer's
  // escalateFaultUp; run.h). Null: a fault stays with its own task.
  void (*faultEscalation)(Task* task, const RunFaultPtr& f, RunProvider* rp) = nullptr;
  // The empty DynamicObject of a frame's locals, room for `capacity` fields
  // (the language types'; colon_frame.h). Null: `l` and `pls` fault.
  Value (*localsMaker)(int64_t capacity) = nullptr;
  // The family opcodes' handlers (op_families.h), filled by the subsystem of
  // each family. An empty entry makes its word fail "not implemented".
  OpFamilyTables families;

  // What the compiler's global environment runs once it is built: the
  // start-up compile of the built-in texts and the core library
  // (compiler/global_env.h). Null when the start-up compile is off.
  Status (*startupCompile)(Task* task, RunProvider* rp) = nullptr;

  // The logger of a task's session, null for a task without one, for the
  // words `logger` and `logAt` (session/logging.h). Null: no task has one.
  Logger* (*taskLogger)(Task* task) = nullptr;
};

namespace detail {
extern constinit PublishedRecord<CoreHooks> gCoreHooks;
}  // namespace detail

// Publishes the record and hands ring 0 its part. The embedding start-up
// calls it once; a test that swaps a hook publishes a changed copy of
// coreHooks() and puts the old one back.
void installCoreHooks(const CoreHooks& hooks);
inline const CoreHooks& coreHooks() noexcept { return detail::gCoreHooks.get(); }

}  // namespace wexel
