// Token dispatch: what one parsed token does. While interpreting a literal
// is pushed and a word runs; while compiling a literal or a word reference
// is emitted and immediate words run at once. A found word is handed to
// execution by word_exec.h, which also keeps compile-only words out of
// interpretation.
//
// Every failure is returned as an error (the caller locates it at the
// parser's position); nothing is pushed or emitted for a failing token. The
// words that run may run script code and fail with their own errors.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/core/compiler/word_exec.h"
#include "internal/core/value/error.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"

namespace wexel {

class Parser;
class Word;
class CompilerState;
struct RunFrame;


// The refusal of a token whose type cell is not an Int: "session: expected
// TokenType Int, got %T".
Error tokenTypeMismatch(const Value& type);

// `inRunLoop`: the dispatch is made by the runtime dispatch handler inside a
// running inner interpreter, whose frame is `frame`; false (and a null frame)
// when host code drives the outer interpreter.
Status handleParsedToken(Parser* p, Task* task, RunProvider* rp, const Value& value, int64_t tokenType,
                         bool inRunLoop, RunFrame* frame);
Status handleParsedTokenInterpret(Parser* p, Task* task, RunProvider* rp, const Value& value, int64_t tokenType,
                                  bool inRunLoop);
Status handleParsedTokenCompile(Parser* p, Task* task, RunProvider* rp, CompilerState* st, const Value& value,
                                int64_t tokenType, bool inRunLoop, RunFrame* frame);

// The identifier branch of the two above, for a name the caller holds as
// text. `name` is read only before any word runs.
Status interpretName(Task* task, RunProvider* rp, std::string_view name, bool inRunLoop);
Status compileName(Task* task, RunProvider* rp, CompilerState* st, std::string_view name, bool inRunLoop,
                   RunFrame* frame);
// handleParsedToken of an identifier token read by host code (not inside
// the run loop), without its String value.
Status handleParsedName(Task* task, RunProvider* rp, std::string_view name);

// Compound identifiers (member paths, stack-prefixed words): handed to the
// path walker (compound_walk.h).
Status dispatchCompoundToken(Parser* p, Task* task, RunProvider* rp, const Value& value);
Status dispatchCompoundTokenCompile(Parser* p, Task* task, RunProvider* rp, CompilerState* st, const Value& value);

}  // namespace wexel
