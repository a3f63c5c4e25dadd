/*
 * Checks a found word against the interpretation rules, then runs it on the spot or leaves it on
 * the data stack for the code already running.
 */
#include "internal/core/compiler/word_exec.h"

#include "internal/core/compiler/native_words.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/value/fmt.h"

namespace wexel {

Status checkInterpretWordAllowed(Task* task, const Word* w) {
  if (!task || !task->dc || !w) return Error("checkInterpretWordAllowed: nil argument");
  if (task->dc->dict()->IsBuilding()) return {};
  // A word carrying both flags is reported as compiler-only.
  if (w->has(WordFlags::CompilerOnly)) return errorf("word %q is compiler-only", w->name);
  if (w->has(WordFlags::CompileOnly)) return errorf("word %q is compile-only", w->name);
  return {};
}

Status dispatchExecWord(Task* task, RunProvider* rp, Word* w, bool inRunLoop) {
  // Comes before any run or push, so a refused word leaves the data stack as it was.
  if (Status s = checkInterpretWordAllowed(task, w); !s) return s;
  if (!rp) return Error("dispatchExecWord: nil RunProvider");
  // A false result falls through to the nested run.
  if (!inRunLoop && runWordNatively(task, rp, w)) return {};
  if (!inRunLoop || requiresStackContext(w)) return runExecWord(task, rp, w);
  queueExecWord(rp->DataStack, w);
  return {};
}

void queueExecWord(Stack<Value>& ds, Word* w) {
  ds.Push(Value::object(w));
  ds.Push(Value::boolean(true));
}

}  // namespace wexel
