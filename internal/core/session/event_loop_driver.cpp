#include "internal/core/session/event_loop_driver.h"

#include "internal/core/engine/outer_interpreter.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/run_fault.h"
#include "internal/core/engine/run_provider.h"
#include "internal/core/engine/word.h"
#include "internal/core/session/modules.h"
#include "internal/core/session/task.h"
#include "internal/core/value/error.h"

namespace wexel {

void RunEventLoopSession(Task* task, RunProvider* rp, std::string rootWord) {
  if (rootWord.empty()) rootWord = "guiRoot";
  WithTaskFindScope(rp, task);
  FoundWord found = FindNameInTask(task, rp, rootWord);
  if (!found.word || !IsColon(found.word))
    raise("RunEventLoopSession: missing colon word " + rootWord + " (compile host trampoline first)");
  for (;;) {
    Status st;
    bool broken = false;
    try {
      Task::RunScope scope(task);
      st = runExecWord(task, rp, found.word);
      broken = task->breakRequested();
    } catch (const Fault& f) {
      st = runFaultError(captureRunFault(task, rp, f.toError(), rp->LastOp, rp->LastIP, rp->LastExecDC));
    }
    // A break stops the handler that runs, not the loop: the root word
    // starts again with clean stacks.
    if (st.ok() && broken) {
      warmBootReset(task, rp);
      continue;
    }
    if (st.ok()) return;
    if (const RunFaultPtr& fault = st.error().runFault()) WriteRunFaultReport(rp, fault);
    else bootstrapWriteREPLError(rp, st.error());
    warmBootReset(task, rp);
  }
}

}  // namespace wexel
