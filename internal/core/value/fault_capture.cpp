/*
 * Turns the exception being handled into an Error, and that into a fault record, using the
 * installed builder or a plain fallback.
 */
#include "internal/core/value/fault_capture.h"

#include <exception>
#include <new>

#include "internal/core/value/run_provider.h"
#include "internal/core/value/value_hooks.h"

namespace wexel {

namespace {


// The record without the engine: the message and where the run stopped.
RunFaultPtr plainRunFault(Task*, RunProvider*, const Error& raised, int64_t lastOp, int64_t ip,
                          DictionaryContext*) {
  auto f = std::make_shared<RunFault>();
  f->Message = raised.message();
  f->LastOp = lastOp;
  f->IP = ip;
  return f;
}

}  // namespace

std::string runFaultMessage(const RunFault* f) { return f ? f->Message : "<nil RunFault>"; }

Error runFaultError(RunFaultPtr f) {
  // The text is copied out before f is moved away in the next statement.
  std::string msg = runFaultMessage(f.get());
  return Error::fromRunFault(std::move(f), std::move(msg));
}

Error errorOfCurrentException() {
  try {
    // Rethrowing lets the handlers below sort the exception by type; the std::exception handler
    // must stay last, as it would also match the two before it.
    throw;
  } catch (const Fault& f) {
    return f.toError();
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

RunFaultPtr captureFault(Task* task, RunProvider* rp) {
  Error raised = errorOfCurrentException();
  CaptureRunFaultFn fn = valueHooks().captureRunFault;
  if (!fn) fn = plainRunFault;
  // Without a run environment there is no position to report, so both numbers are 0.
  if (!rp) return fn(task, rp, raised, 0, 0, nullptr);
  return fn(task, rp, raised, rp->LastOp, rp->LastIP, rp->LastExecDC);
}

}  // namespace wexel
