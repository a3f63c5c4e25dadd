// The inner interpreter: one activation runs one task on one run environment
// until Stop or a failure; nested runs let host code run a word to
// completion on the task's own thread.
#pragma once

#include <cstdint>
#include <utility>

#include "internal/core/engine/chan.h"
#include "internal/core/engine/run_fault.h"
#include "internal/core/value/error.h"
#include "internal/core/value/force_op.h"
#include "internal/core/value/run_frame.h"

namespace wexel {

class Word;
class ReturnStackType;
class DictionaryContext;

// The one-slot queue on which a run posts its result: null for a normal
// stop, else its fault.
struct DoneChan : Chan<RunFaultPtr> {
  DoneChan() : Chan<RunFaultPtr>(1) {}
};

// Registers of one activation, as the out-of-line opcode handlers see them.
// A handler may move `ip` and `execDC`, select or clear `cs`, and hand an
// opcode straight to dispatch through `next` (no poll, no fetch).
struct Activation {
  Task* task = nullptr;
  RunProvider* rp = nullptr;
  RunFrame frame;  // frame.subCode is the sub-code register
  DictionaryContext* execDC = nullptr;
  int64_t ip = 0;
  int64_t op = 0;
  Stack<Value>* cs = nullptr;  // current-stack register; null = none
  int64_t next = 0;
  // Stop leaves the cell published (an outer interpreter's session run
  // keeps it for its next word).
  bool keepCell = false;

  // Reads the operand cell at ip and advances past it (bounds-checked).
  int64_t operand();
  // The selected stack; raises "CS is nil" when none.
  Stack<Value>& requireCS();
};

using OpHandler = void (*)(Activation&);
// Installs the body of a Layer row of opcodes.def (a body living in a ring
// above the engine); other rows are ignored. An opcode without a body
// raises "not implemented: <word>".
void setOpHandler(int64_t op, OpHandler h) noexcept;

// Runs one activation. Raises "Run: nil RunProvider". A task without a done
// queue gets a failure raised to the caller; otherwise the fault is posted.
// May run script code (it is the interpreter).
void Run(Task* task, RunProvider* rp);

// Saved positions use the encoding of execution tokens.
int64_t EncodeIP(int64_t moduleId, int64_t index) noexcept;
// Raises for an unknown module.
void decodeIp(const Task* task, int64_t enc, DictionaryContext*& dc, int64_t& index);

// Prepares a word for execution inside a run: security check, sub-code,
// data-slot index; returns (opcode, false) for an axiom, (0, true) after
// nesting into a colon body. Raises.
std::pair<int64_t, bool> armExecWord(Task* task, Word* w, DictionaryContext*& execDC, Stack<Value>& ds,
                                     int64_t& subCode, ReturnStackType& rs, int64_t& ip);

// Nested runs (may run script code). Errors carry the RunFault when the run
// faulted (Error::runFault()).
Status runExecWord(Task* task, RunProvider* rp, Word* w);
// runExecWord that also says how a run without a fault ended: `returned` is
// true when the word ran to its end, false when a Stop met inside it (`exit`,
// a break) ended the run while its frames were still open.
Status runExecWordReturned(Task* task, RunProvider* rp, Word* w, bool& returned);
Status runExecWordWithCS(Task* task, RunProvider* rp, Word* w, int64_t sel);
// With `returned`, a run without a fault sets it as runExecWordReturned says.
Status runPendingExec(Task* task, RunProvider* rp, Word* w, int64_t sel, bool* returned = nullptr);
// The activation of an outer interpreter (interpretSession): the words it
// runs (the immediate words while it compiles, every word while it
// interprets) nest into it one after another. runPendingExec hands a word
// to its thread's session run when that one is for the same task and run
// environment and none of its words is running; the word then runs as a
// nested run would run it (same checks, faults, stacks and results), but
// the depth check and the forced-operation cell are taken once for the
// session, not for each word. The cell stays published while the
// interpreter reads on, so a break between two words reaches the next one;
// a cell that something wrote into or kept meanwhile is replaced, as a
// nested run would not have reused it.
class SessionRun {
 public:
  SessionRun(Task* task, RunProvider* rp) noexcept;
  ~SessionRun();
  SessionRun(const SessionRun&) = delete;
  SessionRun& operator=(const SessionRun&) = delete;

 private:
  friend Status runPendingExec(Task* task, RunProvider* rp, Word* w, int64_t sel, bool* returned);
  Status run(Word* w, int64_t sel, bool* returned);
  // Withdraws the cell, putting back what was published before.
  void end() noexcept;

  Task* task_;
  RunProvider* rp_;
  SessionRun* outer_;     // the thread's session run before this one
  bool busy_ = false;     // one of its words is running
  bool started_ = false;  // the depth is counted and the cell published
  ForceOpRef cell_;       // published while started_
  ForceOpRef outerCell_;  // what was published before
};

// Runs a colon entry to completion; a fault is raised in the caller.
void runInterruptNest(Task* task, RunProvider* rp, int64_t moduleId, int64_t entry);
// Pops frames down to `depth`; raises "return stack underflow: len %d < nest floor %d".
void unnestReturnStackTo(ReturnStackType* rs, int64_t depth);
// "word %q is not allowed with o: prefix" for selector 5 and a word with
// RequiresStackContext and OSContextRestrict.
Status checkOStackExecAllowed(int64_t sel, const Word* w);

// Hands a fault to the task tree: the first fault of a tree is recorded at
// its root and stops the tree. The task-tree layer (session/) hands it down
// (coreHooks().faultEscalation); without it a fault stays with its own task.
using FaultEscalationFn = void (*)(Task* task, const RunFaultPtr& f, RunProvider* rp);

// The deepest nesting of activations on one thread; deeper runs fault with
// "nested run depth limit exceeded", as do runs that would leave too little
// of the thread's native stack.
constexpr int kMaxRunNesting = 400;

// The lowest address of the main thread's stack as glibc reports it, told
// without reading /proc/self/maps; 0 when the layout does not allow it.
// Call it on the main thread.
uintptr_t mainStackLowBound() noexcept;

}  // namespace wexel
