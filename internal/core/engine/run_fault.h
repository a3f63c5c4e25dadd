// RunFault: what a failed run leaves behind: the message, the task, the
// failing opcode and instruction index, and a text snapshot of the seven
// stacks. Prompts, the event loop and both front-ends print its report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/value/error.h"
#include "internal/core/value/value.h"

namespace wexel {

class Task;
class RunProvider;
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

// Builds the fault from the raised failure. Never fails on missing pieces.
RunFaultPtr captureRunFault(Task* task, RunProvider* rp, const Error& raised, int64_t lastOp, int64_t ip,
                            DictionaryContext* execDC);

// One stack cell as report text.
std::string FormatErrorCell(const Value& v);
// The whole report; "" for a null fault.
std::string FormatRunFaultReport(const RunFault* f);
// The stack report of a run in progress (legend "* = current").
std::string FormatStackSnapshotReport(RunProvider* rp, DictionaryContext* execDC, int64_t ip, int64_t op);
// Writes the report to the environment's standard output (flushing it when
// it can be flushed), then calls the fault hook.
void WriteRunFaultReport(RunProvider* rp, const RunFaultPtr& f);

// Process-wide hook a front-end sets while its user interface runs.
void setRunFaultHook(std::function<void(const RunFaultPtr&)> hook);

}  // namespace wexel
