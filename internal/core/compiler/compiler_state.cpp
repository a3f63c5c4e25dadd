/*
 * Keeps a compile unit all-or-nothing: the lengths of the dictionary, code, data and type tables
 * are noted when the unit opens, and a failed unit cuts each table back to its noted length.
 * endTransaction does the cutting and may raise; tryRollbackTransaction turns that raise into a
 * returned Status for abandonCompileUnit. Between the two ends, emitCT tests the context and the
 * owner's rights before it appends a code cell.
 */
#include "internal/core/compiler/compiler_state.h"

#include <algorithm>
#include <vector>

#include "internal/core/engine/dictionary.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

void refuseIfSurvivingWexelMethods(const DictionaryContext* dc, int64_t ctKeep, int64_t typeKeep,
                                   std::string_view message) {
  if (!dc || !dc->tr()) return;
  // A method body of another module lives in that module's code table,
  // which this rollback does not touch.
  for (const TypeRegistrar* r = dc->tr(); r; r = r->Parent()) {
    std::vector<Type*> types = r->Types();
    const int64_t n = int64_t(types.size());
    // Only the context's own registrar is about to be cut. With typeKeep 5 and 8 types, indexes 0
    // to 4 are examined and 5 to 7 are skipped, since they go with the rollback.
    const int64_t limit = r == dc->tr() ? std::clamp<int64_t>(typeKeep, 0, n) : n;
    for (int64_t i = 0; i < limit; ++i) {
      Type* t = types[size_t(i)];
      if (!t) continue;
      for (MethodTable* tab : {t->methodMetadata, t->classMethodMetadata}) {
        if (!tab) continue;
        for (const auto& item : tab->items()) {
          const MethodMetadata* mm = item.Value;
          if (mm && mm->isWexelMethod && mm->wexelModuleID == dc->moduleId() && mm->wexelColonCode >= ctKeep &&
              !mm->Forgotten())
            raisef(message, t->name, mm->name, ctKeep);
        }
      }
    }
  }
}

std::shared_ptr<CompilerState> NewCompilerState(DictionaryContext* dc, const Task* owner) {
  return std::make_shared<CompilerState>(dc, owner);
}

Word* CompilerState::building() const noexcept { return DC ? DC->dict()->PeekBuilding() : nullptr; }

void beginTransaction(CompilerState* st) {
  if (!st) raise("beginTransaction: nil CompilerState");
  st->beginTransaction();
}

void CompilerState::beginTransaction() {
  if (txnActive) raise("beginTransaction: transaction already active");
  // A length is also the index of the first entry the unit will add.
  txnMark.dictStart = DC ? DC->dict()->Len() : 0;
  txnMark.ctStart = DC ? DC->ct()->Len() : 0;
  txnMark.dtStart = DC ? DC->dt()->Len() : 0;
  txnMark.typeStart = DC && DC->tr() ? DC->tr()->Len() : 0;
  txnActive = true;
}

void CompilerState::keepTxnMarkWithinContext() noexcept {
  if (!txnActive || !DC) return;
  // If the mark is 100 and a forget cuts the dictionary to 90, the mark drops to 90. Left at 100,
  // five words added afterwards would make the length 95, fail the test in endTransaction and
  // survive the rollback.
  txnMark.dictStart = std::min(txnMark.dictStart, DC->dict()->Len());
  txnMark.ctStart = std::min(txnMark.ctStart, DC->ct()->Len());
  txnMark.dtStart = std::min(txnMark.dtStart, DC->dt()->Len());
  if (DC->tr()) txnMark.typeStart = std::min(txnMark.typeStart, DC->tr()->Len());
}

void CompilerState::endTransaction(bool commit) {
  if (!txnActive) return;
  // The unit is closed whatever happens below, also when the rollback is
  // refused (the caller then abandons what is left).
  struct Close {
    bool& active;
    ~Close() { active = false; }
  } close{txnActive};
  if (commit || !DC) return;
  const CompileTxnMark m = txnMark;
  // Runs before the first cut, so a raise leaves all the tables at their present lengths.
  refuseIfSurvivingWexelMethods(DC, m.ctStart, m.typeStart,
                                "compile-unit rollback refused \xE2\x80\x94 type %q method %q has Wexel body past CT keep %d "
                                "(unit not rolled back)");
  if (DC->tr() && DC->tr()->Len() > m.typeStart) DC->tr()->RollbackTo(m.typeStart);
  if (DC->ct()->Len() > m.ctStart) DC->ct()->Truncate(m.ctStart);
  if (DC->dt()->Len() > m.dtStart) DC->dt()->Truncate(m.dtStart);
  DC->dict()->ClearBuilding();
  if (DC->dict()->Len() > m.dictStart) DC->dict()->RollbackTo(m.dictStart);
  compileState &= ~CompileBits::Compiling;
}

Status CompilerState::tryRollbackTransaction() {
  if (!txnActive) return {};
  try {
    endTransaction(false);
  } catch (const Fault& f) {
    // Close has already cleared txnActive here; what the raise skipped is emptying the building
    // stack and clearing the Compiling bit.
    abandonCompileTxn();
    return f.toError();
  } catch (const std::exception& e) {
    abandonCompileTxn();
    return Error(e.what());
  }
  return {};
}

void CompilerState::abandonCompileTxn() {
  if (DC) DC->dict()->ClearBuilding();
  compileState &= ~CompileBits::Compiling;
  txnActive = false;
}

void CompilerState::resolveSubwordSkip(Word* w) {
  CodeTable* ct = DC->ct();
  // The offset counts from the cell after the mark. With the mark at 10 and 15 cells written it is
  // 4, and 11 + 4 gives 15, the index the next append gets.
  ct->Write(w->subSkipMark, ct->Len() - w->subSkipMark - 1);
  w->subSkipMark = -1;
}

namespace {
// Gives a state without an owner a real address to read, so the rights test needs no null check.
constexpr uint32_t kNoRefusals = 0;
}  // namespace

// Holds a pointer into the owner, not a copy, so a changed mask counts at the next append and the
// owner must outlive such use.
CompilerState::CompilerState(DictionaryContext* dc, const Task* owner)
    : DC(dc), ownerMask_(owner ? &owner->restrict : &kNoRefusals) {}

void CompilerState::refuseUnlessBuildingKeepsOwnerRefusals() const {
  const Word* b = building();
  // An owner mask of 0b110 against kept refusals of 0b010 leaves 0b100, so it raises; kept
  // refusals of 0b111 leave 0 and pass.
  if (!b || (*ownerMask_ & ~b->keptRestrict) != 0) raise("operation not allowed");
}

int64_t CompilerState::emitCT(int64_t cell) {
  DictionaryContext* dc = DC;
  if (!dc) raise("emitCT: nil DictionaryContext");
  // The checks come first so a refused append leaves the skip pending.
  dc->panicIfLockedOrSealed("emit CT");
  refuseCodeBeyondOwnerRights();
  // Must precede the append, because the skip's target is the table's length before the new cell.
  if (Word* w = dc->dict()->PeekBuilding(); w && w->subSkipMark >= 0 && w->openSubStart < 0) [[unlikely]]
    resolveSubwordSkip(w);
  return dc->ct()->Append(cell);
}

void abandonCompileUnit(Task* task, RunProvider* rp) {
  CompilerState* st = task->compilerState.get();
  // Read first, because the rollback clears txnActive.
  bool txnWasOpen = st && st->txnActive;
  if (st) (void)st->tryRollbackTransaction();
  if (txnWasOpen && rp->SourceParser) {
    try {
      rp->SourceParser->drainToStreamEOF();
    } catch (...) {
      // A source that fails while being drained simply counts as ended.
    }
  }
}

}  // namespace wexel
