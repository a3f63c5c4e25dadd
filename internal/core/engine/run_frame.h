// RunFrame: what a native method receives while a run is in progress: the
// task, its run environment, the sub-code register and the forced-operation
// cell through which it can make the interpreter run Interrupt, Exec or
// Throw next. A native method called with a null frame does nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "internal/core/engine/run_provider.h"
#include "internal/core/value/run_fwd.h"

namespace wexel {

struct RunFrame {
  Task* task = nullptr;
  RunProvider* rp = nullptr;
  int64_t subCode = -1;
  std::atomic<int64_t>* forceOp = nullptr;
  int64_t AdvisoryTimeoutS = 0;

  Stack<Value>& ds() const noexcept { return rp->DataStack; }
};

}  // namespace wexel
