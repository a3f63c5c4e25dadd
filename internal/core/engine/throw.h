// Throw and catch: catch marks on colon frames, the `throw` opcode that
// unwinds to the innermost mark, and the host-side Throw through which a
// native method makes the interpreter throw when it returns.
//
// A catch mark records the six value stacks and the frame's per-call stack
// depths at `try`; a throw restores them, drops the frames above the one
// holding the mark and resumes in its catch code with the message on top of
// the data stack. A throw never unwinds the frames of the code that started
// a nested run: with no mark above the nest floor it becomes a fault of the
// run.
//
// Everything here runs on the task's own thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"

namespace wexel {

class DictionaryContext;
class ReturnStackType;
class ForceOpCell;
struct RunFrame;

// Copies of the live contents (bottom to top) of the data, temp, X, Y, Z
// and O stacks, in that order.
std::array<std::vector<Value>, 6> snapshotValueStacks(const RunProvider& rp);
// Replaces each stack's contents wholesale. Raises "Stack restore overflow:
// %s" when a saved list exceeds the stack's capacity; every list is checked
// before any stack changes.
void restoreValueStacks(RunProvider& rp, const std::array<std::vector<Value>, 6>& snaps);

// Pushes a catch mark whose catch code starts at `catchIP` onto the
// innermost frame (an interpret floor frame is pushed first when the return
// stack is empty). Raises the frame's overflow when it holds too many.
void pushCatchMark(RunProvider& rp, int64_t catchIP);
// Pops the innermost frame's newest catch mark, when it has one.
void dropCatchMark(ReturnStackType& rs) noexcept;

// The body of `throw` ( message -- ): unwinds to the innermost catch mark
// above the nest floor and moves `execDC`/`ip` to its catch code. Raises
// "throw: empty data stack", "throw: TOS is %T, want String", and, with no
// mark to land on, a fault whose message is the thrown text.
void runOpThrow(Task* task, RunProvider* rp, DictionaryContext*& execDC, int64_t& ip);

// Whether a throw now would land in a catch mark (one on a frame above the
// task's nest floor), as runOpThrow looks for it, rather than end the run.
bool throwWouldBeCaught(const Task* task, ReturnStackType& rs);

// Forgets a throw that native code armed: pendingThrow becomes false and a
// pending 189 in the task's pendingForceOp, the task's cell or `cell` is
// withdrawn.
void clearPendingThrow(Task* task, ForceOpCell* cell) noexcept;

// Throw from a native method: pushes the message and arms OpThrow, so
// the interpreter throws as soon as the method returns. A second throw
// before that joins the two messages ("new\n  caused by: pending"). Raises
// "Throw: nil RunFrame", "Throw: no ForceOp or Task to arm OpThrow" and
// "Throw: pending throw but DS TOS is %T, want String".
void Throw(std::string_view message, RunFrame* frame);

// Registers "ThrowProbe", the class-only test type whose class methods
// `boom` and `boomJoin` throw from native code.
void registerThrowTypes();


}  // namespace wexel
