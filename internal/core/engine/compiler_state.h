// CompilerState: one per task: the context it compiles into, the compile
// state bits and the open compile unit (a transaction that makes one source
// file or text all-or-nothing).
#pragma once

#include <cstdint>
#include <memory>

#include "internal/core/value/error.h"

namespace wexel {

class DictionaryContext;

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
  explicit CompilerState(DictionaryContext* dc) : DC(dc) {}

  DictionaryContext* DC;
  int64_t compileState = 0;
  bool txnActive = false;
  CompileTxnMark txnMark;

  bool EmittingCT() const noexcept { return (compileState & CompileBits::Compiling) != 0; }

  // Raises "beginTransaction: transaction already active".
  void beginTransaction();
  // Nothing when no unit is open; commit keeps everything, otherwise rolls
  // back (raising when the rollback is refused). Always closes the unit.
  void endTransaction(bool commit);
  // Rolls back an open unit; a failure is caught, the unit abandoned and the
  // failure returned. Ok when nothing was open or the rollback succeeded.
  Status tryRollbackTransaction();
  // Pops every building word without adding it, clears bit 0x1 and the unit;
  // the tables keep whatever was appended.
  void abandonCompileTxn();
  // Appends a code cell to the context (lock check "emit CT"); its index.
  int64_t emitCT(int64_t cell);
};

std::shared_ptr<CompilerState> NewCompilerState(DictionaryContext* dc);
inline int64_t compileStateFlags(const CompilerState* cs) noexcept { return cs ? cs->compileState : 0; }

}  // namespace wexel
