// RunFault: what a failed run leaves behind: the message, the task, the
// failing opcode and instruction index, and a text snapshot of the seven
// stacks. Prompts, the event loop and both front-ends print its report.
//
// Whoever catches a run's failure turns it into a RunFault with one call,
// captureFault, from inside its catch block; the record is then posted,
// reported or carried in an Error (runFaultError). The engine, which knows
// tasks, return stacks and dictionaries, fills the record: the embedding
// start-up hands its builder down (ValueHooks::captureRunFault).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/value/error.h"
#include "internal/core/value/run_fwd.h"

namespace wexel {

class DictionaryContext;

struct RunFault {
  std::string Kind = "panic";
  std::string Message;
  std::string TaskName;
  std::vector<std::string> ReturnStack, DataStack, TempStack, XStack, YStack, ZStack, OStack;
  int64_t LastOp = 0;
  int64_t IP = 0;
  bool Defining = false;
  bool EmittingCT = false;

  const std::string& Error() const noexcept { return Message; }
};
using RunFaultPtr = std::shared_ptr<const RunFault>;

// "<nil RunFault>" for a null fault.
std::string runFaultMessage(const RunFault* f);
// An error value carrying the fault (its text is the message).
Error runFaultError(RunFaultPtr f);

// The exception being handled, as an error: a Fault's own error, "out of
// memory" for std::bad_alloc, what() for any other std::exception. Call it
// only inside a catch block; an exception of any other kind is rethrown.
Error errorOfCurrentException();

// The fault record of the exception being handled (classified as
// errorOfCurrentException does), at the run environment's last position
// (LastOp, LastIP, LastExecDC). Call it only inside a catch block. Before
// the engine has installed its builder the record holds the message and the
// position only.
RunFaultPtr captureFault(Task* task, RunProvider* rp);

}  // namespace wexel
