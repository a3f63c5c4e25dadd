/*
 * Builds module contexts and guards changes to them. The constructor joins a dictionary, a code
 * table and a data table under one name; the name and module id are held both here and in the
 * dictionary, so the setters write both. AllotDTIndex passes the lock and seal check before it
 * appends. One context can be published process-wide through an atomic pointer, which SetGlobalDC
 * fills once.
 */
#include "internal/core/engine/dictionary_context.h"

#include "internal/core/engine/retain_forever.h"

namespace wexel {

namespace {
std::atomic<DictionaryContext*> gGlobalDC{nullptr};
}  // namespace

DictionaryContext::DictionaryContext(std::string name, int64_t dictMax, int64_t dictCap, int64_t ctMax,
                                     int64_t ctCap, int64_t dtMax, int64_t dtCap, TypeRegistrar* tr)
    : Object(classIdOf<DictionaryContext>(), kCapTyped),
      name_(std::move(name)),
      dict_(nullptr),
      ct_(NewCodeTable(ctMax, ctCap)),
      dt_(NewDataTable(dtMax, dtCap)),
      tr_(tr) {
  dict_ = wexel::makeImmortal<Dictionary>(name_, dictMax, dictCap, this);
}

void DictionaryContext::setName(std::string n) {
  name_ = std::move(n);
  dict_->setName(name_);
}

void DictionaryContext::setModuleId(int64_t id) noexcept {
  moduleId_ = id;
  // The dictionary's setter also moves the global look-up generation, which drops cached XTs that
  // were built with the old id.
  dict_->setModuleId(id);
}

void DictionaryContext::releaseRetiredStorage() {
  Seal();
  dict_->releaseStorage();
  ct_->releaseStoragePastLen();
  dt_->releaseStoragePastLen();
}

bool DictionaryContext::IsLockedOrSealed() const {
  if (sealed()) return true;
  return lockedFn_ ? lockedFn_() : false;
}

void DictionaryContext::refuseIfLockedOrSealed(std::string_view operation) const {
  if (sealed()) raisef("DictionaryContext %q is %s: cannot %s", name_, "sealed", operation);
  // Reached as soon as a lock function is installed, so it must be called here: having one is no
  // refusal in itself. A context both sealed and locked reports "sealed".
  if (lockedFn_ && lockedFn_()) raisef("DictionaryContext %q is %s: cannot %s", name_, "locked", operation);
}

int64_t DictionaryContext::AllotDTIndex() {
  panicIfLockedOrSealed("allot DT");
  return dt_->Append(Value());
}

Word* DictionaryContext::FindWordByName(std::string_view name) const { return dict_->GetByName(name); }
Word* DictionaryContext::FindWordByHashedName(std::string_view name, uint64_t hash) const {
  return dict_->GetByName(name, hash);
}

// Combines w's ordinal with this context's id without checking that w lives in this dictionary;
// the caller must pass one of its own words.
std::pair<int64_t, bool> DictionaryContext::WordXT(const Word* w) const noexcept {
  if (!w) return {0, false};
  return {MakeXT(moduleId_, w->ordIdx), true};
}

DictionaryContext* NewDictionaryContext(std::string_view name, int64_t dictMax, int64_t dictCap, int64_t ctMax,
                                        int64_t ctCap, int64_t dtMax, int64_t dtCap, TypeRegistrar* tr) {
  if (dictMax <= 0) raise("NewDictionaryContext: dictionary maxSize must be > 0");
  return retainForever(
      makeImmortal<DictionaryContext>(std::string(name), dictMax, dictCap, ctMax, ctCap, dtMax, dtCap, tr));
}

DictionaryContext* GlobalDC() noexcept { return gGlobalDC.load(std::memory_order_acquire); }

bool SetGlobalDC(DictionaryContext* dc) noexcept {
  DictionaryContext* expected = nullptr;
  // A failed exchange writes the current holder into expected, so setting the same context again
  // still returns true.
  return gGlobalDC.compare_exchange_strong(expected, dc, std::memory_order_acq_rel) || expected == dc;
}

DictionaryContext* NewGlobalDictionaryContext(TypeRegistrar* tr) {
  const auto& l = kGlobalContextLimits;
  return NewDictionaryContext("global", l.dictMax, l.dictCap, l.ctMax, l.ctCap, l.dtMax, l.dtCap, tr);
}

// Append hands out indexes in order, so the cells become 0, 1 and 2 only if the data table is
// still empty.
void InitializeCoreReservedDTSlots(DictionaryContext* dc) {
  if (!dc) raise("InitializeCoreReservedDTSlots: nil dc");
  dc->dt()->Append(Value());
  dc->dt()->Append(Value());
  dc->dt()->Append(Value::boolean(false));
}

}  // namespace wexel
