// The event-loop driver: runs the front-end's root word on a task until a
// run of it ends normally, starting it again after each failure.
#pragma once

#include <string>

namespace wexel {

class Task;
class RunProvider;

// Runs the colon word `rootWord` ("guiRoot" when empty). A failed run has
// its report written and the environment reset before the word runs again.
// Raises "RunEventLoopSession: missing colon word <name> (compile host
// trampoline first)". May run script code.
void RunEventLoopSession(Task* task, RunProvider* rp, std::string rootWord);

}  // namespace wexel
