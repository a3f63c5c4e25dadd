// Compound paths at run time: stack-prefixed words (t:dup) and member paths
// (obj.name, obj.method^, list@(), x:.count!).
//
// While interpreting, a compound token is walked at once; while compiling, a
// prefixed word is compiled as a word reference carrying its selector, and a
// member path is frozen into a String literal followed by `handleCompound`,
// which walks it each time the code runs.
//
// A walk takes a root (a stack's receiver, a word's result, the frame's
// locals or the task's storage), follows member names, item accessors,
// references and invocations, and leaves its result on the data stack.
// Failures of the path itself are returned as errors; faults of what runs
// along the way (restriction checks, accessors, methods) are raised. Walks
// run words and methods, so they may run script code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/value/error.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"

namespace wexel {

class Word;
class CompoundPathValue;
class CompiledPath;
class ReturnStackType;
struct RunFrame;

// One walk's state.
struct CompoundWalker {
  RunFrame* frame = nullptr;
  int64_t selector = 0;  // 0 to 5: the stack that supplies the root
  bool viaLocals = false;
  bool viaPls = false;
};

// The path trimmed of surrounding whitespace and split at single spaces.
std::vector<std::string> compoundPathSegments(std::string_view path);

// The selector a leading `l` or `pls` segment names; -1 for any other.
int64_t compoundPrefixSelector(std::string_view s) noexcept;

// The name looked up for the task (FindNameInTask) as a result: "unknown
// word %q" when it is missing, and a word the task may not use is an error
// too, returned rather than raised, so the prompt reports it as it reports
// any error of the text it reads.
Status findForTask(Task* task, RunProvider* rp, std::string_view name, Word*& out);

// Walks the segments (a leading l or pls selects that root).
Status walkCompoundPath(CompoundWalker& w, std::span<const std::string> segments);

// The body of `handleCompound`: pops a frozen path String and walks it on the
// running frame; does nothing when the top is not a non-empty String. A walk
// error is raised.
void handleCompound(RunFrame& frame);

// Given to the two runs below by the loop: a call of a language-defined
// method that would ask the loop for an Interrupt (receiver pushed on the O
// stack, then module and entry through the data stack and the
// forced-operation cell) fills it instead, and the loop nests into the
// method at once.
struct CompoundNest {
  bool nest = false;
  int64_t moduleId = 0;
  int64_t entry = 0;
};
// A member path as the compiler left it in the data table (a literal
// followed by `handleCompound`): its common shapes run straight on the
// member kept for the receiver's type, the rest take the walk. A walk error
// is raised.
void runCompiledPath(RunFrame& frame, const CompiledPath& path, CompoundNest* nest = nullptr);
// The same for a path as text (a non-empty String already off the stack).
void runCompoundLiteral(RunFrame& frame, const Value& path, CompoundNest* nest = nullptr);

// The field of the innermost call's locals that an l.name or l.name! site
// stands for, found by name and kept at the site (CompiledPath::localField)
// when this thread owns the site, has found the name to be a plain field of
// the open record, and the record holds it; else null. Fails in no way and
// touches nothing but the site: the loop calls it when the site's kept
// field is another call's.
Value* findLocalField(const CompiledPath& path, ReturnStackType& rs) noexcept;

}  // namespace wexel
