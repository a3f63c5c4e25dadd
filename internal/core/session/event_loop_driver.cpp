#include "internal/core/session/event_loop_driver.h"

#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/run_fault.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/engine/word.h"
#include "internal/core/session/event_loop.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/task.h"

namespace wexel {

namespace {
constexpr const char* kRestartMessage = "eventLoop: restart";
}  // namespace

const Error& errEventLoopRestart() {
  static const Error* e = new Error(kRestartMessage);
  return *e;
}

bool isEventLoopRestart(const Error& e) noexcept { return e.message() == kRestartMessage; }

void RunEventLoopSession(Task* task, RunProvider* rp, std::string rootWord) {
  if (!task || !rp) raise("RunEventLoopSession: nil Task or RunProvider");
  if (rootWord.empty()) rootWord = "guiRoot";
  WithTaskFindScope(rp, task);
  FoundWord found = FindNameInTask(task, rp, rootWord);
  if (!found.word || !isColon(found.word))
    raise("RunEventLoopSession: missing colon word " + rootWord + " (compile host trampoline first)");
  clearEventLoopStackMark();
  // A break ends one handler here (the word starts again), so each event is
  // a piece of work of its own (Task::WorkPiece).
  struct EachEventAPiece {
    Task* t;
    bool was;
    ~EachEventAPiece() { t->eachEventAPiece = was; }
  } pieces{task, task->eachEventAPiece};
  task->eachEventAPiece = true;
  for (;;) {
    Status st;
    bool returned = true;
    try {
      Task::RunScope scope(task);
      st = runExecWordReturned(task, rp, found.word, returned);
    } catch (const Fault&) {
      st = runFaultError(captureFault(task, rp));
    }
    if (st.ok()) {
      // The word returns when it takes the null entry: the loop's end. A
      // Stop met inside it (`exit` in a handler, a break, an interrupt
      // signal) ends only the handler that ran, or the idle wait, and the
      // word starts again to take the next event; a loop closed meanwhile
      // (a quit) ends there.
      EventLoop* loop = PeekEventLoop();
      if (returned || !loop || loop->closed()) return;
      // The stop ended one handler (or the wait for one), not the values
      // the prompt's lines left: the stacks keep what they held where the
      // word last went for an event, and lose what the handler pushed.
      std::vector<std::vector<Value>> kept = valuesUpToEventLoopMark(*rp);
      warmBootReset(task, rp);
      for (int64_t s = 0; s < kNumValueStacks; ++s) rp->stackOf(s).RestoreItems(kept[size_t(s)]);
      continue;
    }
    if (!isEventLoopRestart(st.error())) {
      if (const RunFaultPtr& fault = st.error().runFault()) WriteRunFaultReport(rp, fault);
      else bootstrapWriteREPLError(rp, st.error());
    }
    warmBootReset(task, rp);
  }
}

}  // namespace wexel
