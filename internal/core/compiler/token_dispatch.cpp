/*
 * Decides what one parsed token does: run now, or become part of the definition being compiled.
 * The compiler state is looked at afresh for each token, so a word that starts or ends compiling
 * changes how the next token is treated. Literals, compound names and plain names then part ways,
 * and a plain name is looked up for the task before it is run or compiled. The session loop can
 * hand over a plain name as bare text, which joins the same path at the lookup.
 */
#include "internal/core/compiler/token_dispatch.h"

#include "internal/core/compiler/compiler.h"
#include "internal/core/compiler/compound_tokens.h"
#include "internal/core/engine/compound_walk.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/tokenizer/token.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

// End of input, line breaks and comments do nothing in either mode.
bool passesOver(int64_t type) noexcept {
  // End of input and line breaks are compared as whole values, while a comment is known by its
  // bit, whatever other bits come with it.
  return type == TokenEOF || type == TokenNewline || (type & TokenComment) != 0;
}

}  // namespace

Error tokenTypeMismatch(const Value& type) {
  return labelledMismatchError("session: expected TokenType Int, got %T", type);
}

Status handleParsedToken(Parser* p, Task* task, RunProvider* rp, const Value& value, int64_t tokenType,
                         bool inRunLoop, RunFrame* frame) {
  // Tested before the nil checks, so a token that does nothing succeeds even without a task.
  if (passesOver(tokenType)) return {};
  if (!task || !rp) return Error("handleParsedToken: nil Task or RunProvider");
  CompilerState* st = task->compilerState.get();
  if (EmittingCT(st)) return handleParsedTokenCompile(p, task, rp, st, value, tokenType, inRunLoop, frame);
  return handleParsedTokenInterpret(p, task, rp, value, tokenType, inRunLoop);
}

Status handleParsedTokenInterpret(Parser* p, Task* task, RunProvider* rp, const Value& value, int64_t tokenType,
                                  bool inRunLoop) {
  if (passesOver(tokenType)) return {};
  if (!task || !rp) return Error("handleParsedTokenInterpret: nil Task or RunProvider");
  // The type is a set of bits tested in order, and the first match wins: an integer arriving as
  // TokenInt | TokenLiteral is pushed here without its kind being looked at.
  if (tokenType & TokenLiteral) {
    rp->DataStack.Push(value);
    return {};
  }
  if (tokenType & TokenCompoundIdent) return dispatchCompoundToken(p, task, rp, value);
  if (tokenType & TokenIdent) {
    if (!value.isString()) return labelledMismatchError("interpret: expected String name, got %T", value);
    return interpretName(task, rp, value.asString(), inRunLoop);
  }
  return errorf("interpret: unsupported token type %v", Value::integer(tokenType));
}

Status interpretName(Task* task, RunProvider* rp, std::string_view name, bool inRunLoop) {
  Word* w;
  if (Status s = findForTask(task, rp, name, w); !s) return s;
  return dispatchExecWord(task, rp, w, inRunLoop);
}

Status handleParsedTokenCompile(Parser* p, Task* task, RunProvider* rp, CompilerState* st, const Value& value,
                                int64_t tokenType, bool inRunLoop, RunFrame* frame) {
  if (passesOver(tokenType)) return {};
  if (!task || !rp || !st) return Error("handleParsedTokenCompile: nil Task, RunProvider or CompilerState");
  const bool emitMode = st->emitMode();
  if (tokenType & TokenLiteral) {
    if (emitMode) emitBracketLiteral(st, value);
    else bootstrapEmitLiteral(st, value);
    return {};
  }
  if (tokenType & TokenCompoundIdent) {
    if (emitMode) return Error("compound token not supported in [[ \xE2\x80\xA6 ]] emit mode");
    return dispatchCompoundTokenCompile(p, task, rp, st, value);
  }
  if (tokenType & TokenIdent) {
    if (!value.isString()) return labelledMismatchError("compile: expected String name, got %T", value);
    return compileName(task, rp, st, value.asString(), inRunLoop, frame);
  }
  return errorf("compile: unsupported token type %v", Value::integer(tokenType));
}

Status compileName(Task* task, RunProvider* rp, CompilerState* st, std::string_view name, bool inRunLoop,
                   RunFrame* frame) {
  const bool emitMode = st->emitMode();
  if (!emitMode) {
    // Tried before the dictionary, so a name taken here hides a word of the same name. Once it is
    // taken, its status is the answer, failure included.
    Status taken;
    if (tryCompileSubwordRef(st, name, taken)) return taken;
  }
  Word* w;
  if (Status s = findForTask(task, rp, name, w); !s) return s;
  if (emitMode) {
    // In emit mode the immediate flag is not consulted; this test alone decides between running
    // the word and emitting it.
    if (executesInEmitting(w)) return dispatchExecWord(task, rp, w, inRunLoop);
    return emitDoEmitWord(st, w);
  }
  if (isImmediate(w)) return dispatchExecWord(task, rp, w, inRunLoop);
  if (!inRunLoop) return bootstrapEmitWordReference(st, w);
  // Only a non-immediate word compiled inside the run loop needs the frame, so callers outside it
  // may pass null.
  if (!frame) return Error("compile: nil RunFrame in run loop");
  return CompileWord(w, frame);
}

Status handleParsedName(Task* task, RunProvider* rp, std::string_view name) {
  // Carries the text of handleParsedToken, so both routes report the same error.
  if (!task || !rp) return Error("handleParsedToken: nil Task or RunProvider");
  CompilerState* st = task->compilerState.get();
  if (EmittingCT(st)) return compileName(task, rp, st, name, false, nullptr);
  return interpretName(task, rp, name, false);
}

Status dispatchCompoundToken(Parser* p, Task* task, RunProvider* rp, const Value& value) {
  return interpretCompoundToken(p, task, rp, value);
}

Status dispatchCompoundTokenCompile(Parser* p, Task* task, RunProvider* rp, CompilerState* st, const Value& value) {
  return compileCompoundToken(p, task, rp, st, value);
}

}  // namespace wexel
