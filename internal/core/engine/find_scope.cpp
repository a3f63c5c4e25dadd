/*
 * Searches a stack of scopes for a name and remembers recent finds. FindWordWithXT walks the
 * scopes from newest to base and stops at the first match; the cache sits beside it and is filled
 * by callers, which call find first and store after a miss. Creating a scope or pushing onto one
 * moves the global look-up generation, so results cached for the earlier stack are dropped.
 */
#include "internal/core/engine/find_scope.h"

#include <cstring>

#include "internal/core/engine/dictionary.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/value/run_provider.h"

namespace wexel {

bool FoundNameCache::holds(const Entry& e, std::string_view name, uint64_t hash) const noexcept {
  if (e.epoch != epoch_ || e.hash != hash || e.len != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (e.name[i] != name[i]) return false;
  // Compared last, once the name is known to match: a word added or removed under any name of this
  // bucket makes the entry count as a miss.
  return e.bucketGeneration == nameBucketGeneration(hash);
}

const FoundWord* FoundNameCache::find(std::string_view name, uint64_t hash, const void* order, size_t orderLen,
                                      const void* dc) noexcept {
  const uint64_t generation = nameLookupGeneration();
  if (order != order_ || orderLen != orderLen_ || dc != dc_ || generation != generation_) [[unlikely]] {
    order_ = order;
    orderLen_ = orderLen;
    dc_ = dc;
    generation_ = generation;
    // Raising the epoch outdates every entry at once without clearing the array. Unused entries
    // carry epoch 0 and epoch_ starts at 1, so they don't match either.
    ++epoch_;
    return nullptr;
  }
  // setOf returns an even index: folded hash bits of 5 give entries 10 and 11, and the highest
  // set, 63, gives 126 and 127.
  const Entry* set = &entries_[setOf(hash)];
  if (holds(set[0], name, hash)) return &set[0].found;
  if (holds(set[1], name, hash)) return &set[1].found;
  return nullptr;
}

void FoundNameCache::store(std::string_view name, uint64_t hash, const FoundWord& found) noexcept {
  if (name.size() > kMaxName) return;
  // The newer entry of a set comes first; the older one makes room.
  Entry* set = &entries_[setOf(hash)];
  // An outdated first entry is simply overwritten, so a live second entry isn't pushed out for
  // nothing.
  if (set[0].epoch == epoch_) set[1] = set[0];
  Entry& e = set[0];
  e.hash = hash;
  e.epoch = epoch_;
  e.found = found;
  e.bucketGeneration = nameBucketGeneration(hash);
  e.len = uint8_t(name.size());
  std::memcpy(e.name, name.data(), name.size());
}

// A new scope or a changed one may sit where an old one was: the caches
// keyed by it start again.
FindScope::FindScope(Scope* base) : scopes_("findScopes", kMaxScopes, 32) {
  scopes_.Push(base);
  bumpNameLookupGeneration();
}

FoundNameCache& FindScope::foundNames() {
  if (!found_) found_ = std::make_unique<FoundNameCache>();
  return *found_;
}

OwnedPart<FindScope> NewFindScope(Scope* base) {
  if (!base) raise("NewFindScope: nil baseScope");
  return OwnedPart<FindScope>(new FindScope(base), {[](FindScope* p) { delete p; }});
}

void FindScope::PushScope(Scope* s) {
  if (!s) raise("FindScope.PushScope: nil Scope");
  scopes_.Push(s);
  bumpNameLookupGeneration();
}

void FindScope::PushScope(FindScope* fs, Scope* s) {
  if (!fs) raise("FindScope.PushScope: nil receiver");
  fs->PushScope(s);
}

Word* FindScope::FindWordByName(std::string_view name) const {
  for (int64_t d = 0; d < scopes_.Len(); ++d) {
    if (Word* w = scopes_.At(d)->FindWordByName(name)) return w;
  }
  return nullptr;
}

FoundWord FindScope::FindWordWithXT(std::string_view name) const {
  return FindWordWithXT(name, WordNameHash{}(name));
}

FoundWord FindScope::FindWordWithXT(std::string_view name, uint64_t hash) const {
  for (int64_t d = 0; d < scopes_.Len(); ++d) {
    Scope* s = scopes_.At(d);
    if (Word* w = s->FindWordByHashedName(name, hash)) {
      // The first match ends the search even when its scope is no dictionary context; such a word
      // has no module id to build an XT from.
      if (DictionaryContext* dc = s->asDictionaryContext()) return FoundWord{w, dc->WordXT(w).first, true};
      return FoundWord{w, 0, false};
    }
  }
  return FoundWord{};
}

void ResetFindScopeBase(RunProvider* rp, Scope* base) {
  if (!rp) raise("ResetFindScopeBase: nil RunProvider");
  if (!base) {
    rp->Scope.reset();
    return;
  }
  // The replaced scope takes its found-name cache with it.
  rp->Scope = NewFindScope(base);
}

}  // namespace wexel
