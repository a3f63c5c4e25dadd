// Compound tokens met by the outer interpreter (stack-prefixed words such
// as t:dup, member paths such as obj.name): while interpreting a compound
// token is walked at once, while compiling a prefixed word is compiled as a
// word reference carrying its selector, and a member path is frozen into a
// String literal followed by `handleCompound` (compound_walk.h), which
// walks it each time the code runs.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/core/value/error.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"

namespace wexel {

class Parser;
class CompilerState;
class CompoundPathValue;

// Interpreting: a prefixed word runs at once, a member path is walked on a
// fresh frame holding only the task and the run environment.
Status walkCompoundSegments(Parser* p, Task* task, RunProvider* rp, const CompoundPathValue& cp);
Status dispatchSimplePrefixedOpInterpret(Parser* p, Task* task, RunProvider* rp, int64_t selector,
                                         std::string_view name);
// Compiling: the prefixed word's reference (an immediate word runs instead),
// then a return to the data stack; or the frozen path and `handleCompound`.
Status compileSimplePrefixedOp(Parser* p, Task* task, RunProvider* rp, CompilerState* st,
                               const CompoundPathValue& cp, std::string_view name);

// The two entries of the token dispatcher. A value that is no compound
// path, or an unprefixed empty one, is refused with "compound token not
// supported in session dispatch".
Status interpretCompoundToken(Parser* p, Task* task, RunProvider* rp, const Value& value);
Status compileCompoundToken(Parser* p, Task* task, RunProvider* rp, CompilerState* st, const Value& value);

}  // namespace wexel
