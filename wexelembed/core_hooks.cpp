// The core's hooks, filled in one place. Each ring hands down what the rings
// below it ask of it; nothing below this folder fills or installs a hook.
#include "internal/core/engine/core_hooks.h"
#include "internal/core/engine/op_families.h"

#include <utility>

#include "internal/core/compiler/compiler.h"
#include "internal/core/compiler/compiler_state.h"
#include "internal/core/compiler/doc_file.h"
#include "internal/core/compiler/startup_compile.h"
#include "internal/core/engine/cast_words.h"
#include "internal/core/engine/run_fault.h"
#include "internal/core/engine/task.h"
#include "internal/core/io/stream/process_stdout.h"
#include "internal/core/lib/collections/set.h"
#include "internal/core/lib/text/datetime_words.h"
#include "internal/core/lib/text/string_words.h"
#include "internal/core/numeric/mat_types.h"
#include "internal/core/session/child_tasks.h"
#include "internal/core/session/pipe.h"
#include "internal/core/session/session.h"
#include "internal/core/value/object_dynamic.h"
#include "wexelembed/builtins.h"

namespace wexel {

CoreHooks coreHooksOfTheRings() {
  CoreHooks h;

  // Ring 0 asks the engine for a task's restriction mask (and to narrow it
  // while a handler runs under its maker's rights) and a failure's fault
  // record, and the compiler for a language-defined method's call and the
  // library docs that wait for their members, and the streams for what the
  // process's standard output gathers, written out before a wait.
  h.value.taskRestrictMask = [](const Task* t) noexcept { return t->restrict; };
  h.value.exchangeTaskRestrictMask = [](Task* t, uint32_t mask) noexcept { return std::exchange(t->restrict, mask); };
  h.value.captureRunFault = captureRunFault;
  h.value.wexelMethodRun = runWexelMethod;
  h.value.beforeMemberChange = docsBeforeMemberChange;
  h.value.beforeWait = flushProcessStdoutBeforeWait;

  // The engine asks the compiler for a task's compiler state and its
  // rollback, the language types for the locals record, the session layer
  // for the task tree's fault escalation, and each family's subsystem for
  // its opcode handlers.
  h.compiler.newState = NewCompilerState;
  h.compiler.compiling = compilingDefinition;
  h.compiler.abandonUnit = abandonCompileUnit;
  h.compiler.forgetAll = forgetWholeContext;
  h.localsMaker = makeLocalsRecord;
  h.faultEscalation = escalateFaultUp;
  fillMathOps(h.families);
  fillCastOps(h.families);
  fillStringOps(h.families);
  fillDtDyadicOps(h.families);
  fillSetOps(h.families);
  fillVecOps(h.families);
  fillMatOps(h.families);
  fillPipeOps(h.families);

  // The compiler's global environment runs the start-up compile when it is
  // switched on.
  if (startupCompileEnabled()) h.startupCompile = runBootstrapCoreCompile;

  // The session layer's logging words ask for the logger of a task's
  // session.
  h.taskLogger = sessionLoggerOfTask;
  return h;
}

}  // namespace wexel
