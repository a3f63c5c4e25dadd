// The outer interpreter: reads tokens with a parser, leaves each on the data
// stack and hands it to the token dispatcher; the prompt loop; prompt
// errors; the warm reset after a fault.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/core/value/error.h"

namespace wexel {

class Task;
class RunProvider;
class Parser;
class Word;
class ReturnStackType;
struct RunFrame;

// The error of a script stopped by a break (Ctrl+C): every later token of
// the script is skipped.
constexpr std::string_view kInterruptedMessage = "interrupted";

struct InterpretResult {
  std::string output;  // what the text printed, also when it failed
  Status err;          // a RunFault comes back as is; other errors located
};

// Interprets a text with its output captured. May run script code.
InterpretResult InterpretSource(Task* task, RunProvider* rp, std::string_view text);
// Reads and dispatches tokens from the environment's parser until the end.
Status interpretSession(Task* task, RunProvider* rp);
// Runs `body` with `p` installed as the environment's parser; an error is
// located at the nested parser's position, which the outer parser takes.
Status nestParser(RunProvider* rp, Parser* p, const std::function<Status()>& body);
// Pops one token (value, type) and dispatches it outside any run.
Status dispatchSessionToken(Parser* p, Task* task, RunProvider* rp);
// The prompt over the environment's standard input; ends at the end of
// input or on a bye request. Its words run above the interpret floor, which
// it holds from line to line. Raises "runInterpretLoop: nil RunProvider or Stdin".
void runInterpretLoop(Task* task, RunProvider* rp);
void popInterpretFloorIfAlone(ReturnStackType& rs);
Status runWordInlineExec(Task* task, RunProvider* rp, Word* w);
// Reads one token onto the data stack; raises "getNextToken: %w".
void runGetNextToken(Task* task, RunProvider* rp);
// Writes a prompt error (located at the parser when there is one) to
// standard error; a parser that showed a nested parser's position goes back
// to its own, so the prompt's lines keep counting on.
void bootstrapWriteREPLError(RunProvider* rp, const Error& err);
// The prompt-error path: report, skip the rest of the line, stop compiling.
void bootstrapHandleReplError(RunFrame& frame, const Error& err);
// Clears a task and its environment after a fault: pending throw, all
// seven stacks, the open compile unit, compiling, the bye request.
void warmBootReset(Task* task, RunProvider* rp);

}  // namespace wexel
