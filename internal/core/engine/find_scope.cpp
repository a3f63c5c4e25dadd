#include "internal/core/engine/find_scope.h"

#include "internal/core/engine/dictionary_context.h"
#include "internal/core/value/run_provider.h"

namespace wexel {

FindScope::FindScope(Scope* base) : scopes_("findScopes", kMaxScopes, 32) { scopes_.Push(base); }

OwnedPart<FindScope> NewFindScope(Scope* base) {
  if (!base) raise("NewFindScope: nil baseScope");
  return OwnedPart<FindScope>(new FindScope(base), {[](FindScope* p) { delete p; }});
}

void FindScope::PushScope(Scope* s) {
  if (!s) raise("FindScope.PushScope: nil Scope");
  scopes_.Push(s);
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
  rp->Scope = NewFindScope(base);
}

}  // namespace wexel
