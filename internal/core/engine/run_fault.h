// The engine's side of run faults: filling a RunFault record (its task,
// its position, its stack snapshot) and printing its report. The record and
// captureFault, which callers use from their catch blocks, are ring 0's
// (value/fault_capture.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "internal/core/value/error.h"
#include "internal/core/value/fault_capture.h"
#include "internal/core/value/value.h"

namespace wexel {

class Task;
class RunProvider;
class DictionaryContext;

// Builds the fault from the raised failure. Never fails on missing pieces.
// It is the builder behind captureFault (ValueHooks::captureRunFault).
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
