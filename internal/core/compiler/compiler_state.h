// CompilerState: one per task: the context it compiles into, the compile
// state bits and the open compile unit (a transaction that makes one source
// file or text all-or-nothing).
//
// Every code cell the compiler writes goes through emitCT, which first
// refuses a sealed or locked context and code that would run with more
// rights than its writer had, then lets a pending subword skip branch land
// on the cell about to be written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/value/error.h"

namespace wexel {

class DictionaryContext;
class RunProvider;
class Task;
class Word;

namespace CompileBits {
constexpr int64_t Compiling = 0x1;
constexpr int64_t Defining = 0x2;
constexpr int64_t Emitting = 0x4;
}  // namespace CompileBits

struct CompileTxnMark {
  int64_t dictStart = 0, ctStart = 0, dtStart = 0, typeStart = 0;
};

class CompilerState {
 public:
  // `owner` is the task whose state this is (null for a state host code
  // makes for itself, which is refused nothing): whatever it adds to a
  // definition runs, later, with the rights of whoever calls that
  // definition.
  explicit CompilerState(DictionaryContext* dc, const Task* owner = nullptr);

  DictionaryContext* DC;
  int64_t compileState = 0;
  bool txnActive = false;
  CompileTxnMark txnMark;
  // The source files (and manifests) whose compile is open, outermost
  // first. A file compiled while another's compile is open joins that
  // file's unit, and a file already on the chain is refused: it would load
  // itself without end.
  std::vector<std::string> openFiles;

  bool EmittingCT() const noexcept { return (compileState & CompileBits::Compiling) != 0; }
  bool emitMode() const noexcept { return (compileState & CompileBits::Emitting) != 0; }
  // The word on the building stack of DC's dictionary, or null.
  Word* building() const noexcept;

  // Raises "beginTransaction: transaction already active".
  void beginTransaction();
  // The open unit's start lowered to the context's lengths when a forget
  // inside the unit cut below it, so a rollback still removes everything
  // the unit added after the cut.
  void keepTxnMarkWithinContext() noexcept;
  // Nothing when no unit is open; commit keeps everything, otherwise rolls
  // back. Always closes the unit. Raises when the rollback is refused
  // (nothing is rolled back then; tryRollbackTransaction abandons the rest).
  void endTransaction(bool commit);
  // Rolls back an open unit; a failure is caught, the unit abandoned and the
  // failure returned. Ok when nothing was open or the rollback succeeded.
  Status tryRollbackTransaction();
  // Pops every building word without adding it, clears CompileBits::Compiling and the unit;
  // the tables keep whatever was appended.
  void abandonCompileTxn();
  // Appends a code cell to the context; its index. Raises "DictionaryContext
  // %q is %s: cannot emit CT" for a sealed or locked context, the refusal of
  // refuseCodeBeyondOwnerRights and the table's overflow failure.
  int64_t emitCT(int64_t cell);
  // A definition never holds code that runs with more rights than the run
  // that added it had: while the owning task is refused rights (its mask,
  // with the refusals of the words it is running), it adds code, the data
  // cells that code uses and compile-state changes only to a word it is
  // building that keeps all of those refusals. Raises "operation not
  // allowed" otherwise (another's definition, or none). Every append of the
  // compiler passes it (emitCT, and before them the data cells of literals
  // and slots); a task refused nothing pays one test.
  void refuseCodeBeyondOwnerRights() const {
    if (*ownerMask_ != 0) [[unlikely]]
      refuseUnlessBuildingKeepsOwnerRefusals();
  }

 private:
  // The owner's restriction mask as it changes (the refusals of the words
  // it runs included); a constant 0 without an owner. Read on every append,
  // so a task refused nothing pays one load and one test.
  const uint32_t* ownerMask_;
  void refuseUnlessBuildingKeepsOwnerRefusals() const;
  // A subword skip branch pending on the building word `w` lands on the
  // cell about to be emitted (emitCT calls it unless a subword body is
  // still open).
  void resolveSubwordSkip(Word* w);
};

// Raises "beginTransaction: nil CompilerState" for a null state.
void beginTransaction(CompilerState* st);

// A task's state over its context; `owner` is the task.
std::shared_ptr<CompilerState> NewCompilerState(DictionaryContext* dc, const Task* owner);

// Refuses (raising `message`, filled with the type's name, the method's
// name and ctKeep) when a surviving type holds a language-defined method of
// this module whose body starts at or past ctKeep: the rollback would leave
// the method pointing at code that is gone. The context's own types below
// typeKeep survive, and so do all types of its parent registrars.
void refuseIfSurvivingWexelMethods(const DictionaryContext* dc, int64_t ctKeep, int64_t typeKeep,
                                   std::string_view message);

inline int64_t compileStateFlags(const CompilerState* cs) noexcept { return cs ? cs->compileState : 0; }
// CompileBits::Compiling of the state; false for a null state.
inline bool EmittingCT(const CompilerState* cs) noexcept { return cs && cs->EmittingCT(); }

// A failed run's compile unit: the transaction rolled back and, when one
// was open, the rest of its source drained (a source failing meanwhile
// counts as ended).
void abandonCompileUnit(Task* task, RunProvider* rp);

}  // namespace wexel
