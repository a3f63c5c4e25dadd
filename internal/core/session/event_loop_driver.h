// The event-loop driver: runs the front-end's root word on a task until a
// run of it ends normally, starting it again after each failure.
#pragma once

#include <string>

#include "internal/core/value/error.h"

namespace wexel {

class Task;
class RunProvider;

// The restart signal: an event handler raises it (after showing its own
// error, say a failed prompt line) to have the root word started afresh
// without a fault report.
const Error& errEventLoopRestart();
bool isEventLoopRestart(const Error& e) noexcept;

// Runs the colon word `rootWord` ("guiRoot" when empty) until a run of it
// ends normally. After the restart signal the environment is reset warm and
// the word runs again without a report; after any other failure the fault
// report is written first. A run that a Stop ends inside the word (`exit`
// in a handler, Break of the task) does not end the loop either, unless the
// event loop has been closed: the stop ends the handler that runs, or the
// idle wait, and the word starts again on the value stacks as they were
// before that handler (markEventLoopStacks). Raises "RunEventLoopSession: nil Task or RunProvider" and
// "RunEventLoopSession: missing colon word <name> (compile host trampoline
// first)". May run script code.
void RunEventLoopSession(Task* task, RunProvider* rp, std::string rootWord);

}  // namespace wexel
