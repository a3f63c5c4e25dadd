// The hand-over of a found word to execution: the check that keeps
// compile-only words out of interpretation, then a nested run from host
// code, or the word queued for the running prompt code inside the run loop.
// Below the token dispatcher and the compound tokens, which both hand words
// over.
#pragma once

#include "internal/core/value/error.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/stack.h"
#include "internal/core/value/value.h"

namespace wexel {

class Word;

// Outside a definition, CompilerOnly and CompileOnly words are refused
// ("word %q is compiler-only", "word %q is compile-only").
Status checkInterpretWordAllowed(Task* task, const Word* w);

// Runs a word the dispatcher found: the interpret check, then a nested run
// (from host code, and for RequiresStackContext words, on the data stack) or,
// inside the run loop, the word queued for the running code.
Status dispatchExecWord(Task* task, RunProvider* rp, Word* w, bool inRunLoop);
// Pushes the word and then true.
void queueExecWord(Stack<Value>& ds, Word* w);

}  // namespace wexel
