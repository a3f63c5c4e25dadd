// RunFrame: what a native method receives while a run is in progress: the
// task, its run environment, the sub-code register and the forced-operation
// cell through which it can make the interpreter run Interrupt, Exec or
// Throw next. A native method called with a null frame does nothing.
#pragma once

#include <cstdint>

#include "internal/core/value/error.h"
#include "internal/core/value/force_op.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/run_provider.h"

namespace wexel {

struct RunFrame {
  Task* task = nullptr;
  RunProvider* rp = nullptr;
  int64_t subCode = -1;
  // The running activation's cell; null outside the inner interpreter (a
  // walker or an event handler), where members run their nested forms.
  ForceOpCell* forceOp = nullptr;
  int64_t advisoryTimeoutS = 0;

  Stack<Value>& ds() const noexcept { return rp->DataStack; }
  // True while the cell holds a pending break or injected operation.
  bool breakRequested() const noexcept { return forceOp && forceOp->pending(); }

  // Make the interpreter nest into a colon entry when the native method
  // returns ( -- module entry ). Raises "SetInterrupt: RunFrame missing
  // run-loop fields" without an environment or a cell.
  void SetInterrupt(int64_t moduleId, int64_t entry) {
    if (!rp || !forceOp) raise("SetInterrupt: RunFrame missing run-loop fields");
    rp->DataStack.Push(Value::integer(moduleId));
    rp->DataStack.Push(Value::integer(entry));
    forceOp->set(ForceOpCell::kInterrupt);
  }
  // Make the interpreter execute an XT next ( -- xt ). Raises "SetExec:
  // VirtXT was 0" and "SetExec: RunFrame missing run-loop fields".
  void SetExec(int64_t xt) {
    if (xt == 0) raise("SetExec: VirtXT was 0");
    if (!rp || !forceOp) raise("SetExec: RunFrame missing run-loop fields");
    rp->DataStack.Push(Value::integer(xt));
    forceOp->set(ForceOpCell::kExec);
  }
};

}  // namespace wexel
