// Forget marks and the rollback of a dictionary context.
//
// Names are never redefined; a script replaces definitions by forgetting
// back to a mark. A mark is an interpret-only colon word whose body pushes
// the dictionary, code-table, data-table and type-catalog lengths taken
// when it was made and runs `doForget`, which cuts the context back to them
// (the mark included) and returns. Every check runs before anything
// changes: a refused forget leaves the context exactly as it was.
//
// A reloadable source file puts `forget: name` alone on its first line;
// compiling the file from a path first runs the existing mark, then the
// file makes it again.
//
// Runs on the task that owns the context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/value/error.h"
#include "internal/core/value/run_fwd.h"

namespace wexel {

class CompilerState;
class Parser;
class DictionaryContext;
struct RunFrame;

// Cuts `dc` back to the given lengths: catalog, dictionary, code table,
// data table, in that order. Raises, before any change:
// "DictionaryContext.Forget: nil dc", the context's "forget" refusal,
// "DictionaryContext.Forget: incomplete DC %q", "DictionaryContext %q:
// cannot forget while compiling", "forget: dictKeep|ctKeep|dtKeep|typeKeep
// %d out of range (len %d)", the surviving-method refusal and the defer
// refusals.
void Forget(DictionaryContext* dc, int64_t dictKeep, int64_t ctKeep, int64_t dtKeep, int64_t typeKeep);

inline constexpr std::string_view kForgetSurvivingMethodRefusal =
    "forget: refused \xE2\x80\x94 type %q method %q has Wexel body past CT keep %d (mark not removed)";

// Refuses when a surviving defer word of this module is bound to a word
// that the rollback removes, or whose body it removes.
void panicIfDeferTargetsWiped(const DictionaryContext* dc, int64_t dictKeep, int64_t ctKeep);

// `compileForget` (174, immediate): the nine mark cells, with the current
// lengths, into the word being built. Raises "compileForget: nil task",
// "compileForget: nil compiler state", "compileForget: not compiling",
// "compileForget: no building word" and the context's "compileForget"
// refusal.
void runCompileForget(Task* task);
// Appends the cells: 75 dict 75 ct 75 dt 75 types 175.
void emitCompileForget(CompilerState* st);

// `doForget` (OpDoForget) ( dictKeep ctKeep dtKeep typeKeep -- ): forgets the
// context that is running the mark (the task's context when none), then
// returns from the mark as `_unnest` does. Raises "doForget: nil task or
// provider", a type-mismatch fault for a non-Int length and Forget's
// refusals.
void runDoForget(Task* task, RunProvider* rp, DictionaryContext*& execDC, int64_t& ip);

// `(forget:)`: makes a mark named by the next token. Returns the errors that
// are reported at the prompt ("forget: while already compiling", "forget:
// expected mark name, got %v", "forget: expected String name, got %T", the
// identifier check, "forget:: nil parser, task, or provider"); raises the
// failures of making the word (an existing name, a closed context, full
// tables).
Status bootstrapForgetStart(Parser* p, Task* task, RunProvider* rp);
// Transition handler 24: bootstrapForgetStart with its errors reported as
// prompt errors.
void bootstrapDispatchForgetMark(RunFrame& f);

// ---- leading mark line of a source file

// The mark name of a first line (its line feed, then a carriage return,
// already dropped or not): "forget: " with one blank, then a non-empty
// name without white space that passes the identifier check.
std::optional<std::string> parseLeadingForgetMarkLine(std::string_view line);
// Reads the first line of the file at the cleaned path; none when the file
// cannot be opened, the line is empty or is no mark line.
std::optional<std::string> peekLeadingForgetMarkName(std::string_view path);
// Before a file is compiled from a path: when its first line names an
// interpret-only word of the task's own dictionary, runs that word to
// completion (a nested run) and returns its error. Does nothing while the
// task is compiling or inside a compile unit.
Status maybeRunLeadingForgetMark(Task* task, RunProvider* rp, std::string_view path);
// The same for a source text compiled in place of the file: its first line.
Status maybeRunLeadingForgetMarkOfText(Task* task, RunProvider* rp, std::string_view text);


}  // namespace wexel
