// Scopes and find scopes: how a run environment looks names up.
//
// A Scope answers FindWordByName. A dictionary context is a scope; a
// FindScope is a bounded stack of scopes (at most 16, named "findScopes")
// searched from the most recently pushed down to the base, the first match
// deciding.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/core/value/run_provider.h"
#include "internal/core/value/stack.h"

namespace wexel {

class Word;
class DictionaryContext;
class RunProvider;

class Scope {
 public:
  virtual ~Scope() = default;
  virtual Word* FindWordByName(std::string_view name) const = 0;
  // The same with the name's WordNameHash already taken: a search through
  // several scopes hashes the name once.
  virtual Word* FindWordByHashedName(std::string_view name, uint64_t /*hash*/) const { return FindWordByName(name); }
  // The context when this scope is one (XTs are computed only for those).
  virtual DictionaryContext* asDictionaryContext() noexcept { return nullptr; }
};

struct FoundWord {
  Word* word = nullptr;
  int64_t xt = 0;
  bool ok = false;
};

class FindScope final : public Scope {
 public:
  static constexpr int64_t kMaxScopes = 16;

  // Use NewFindScope, which checks the base.
  explicit FindScope(Scope* base);

  // Raises "FindScope.PushScope: nil Scope", or "Stack overflow: findScopes"
  // for a 17th entry.
  void PushScope(Scope* s);
  static void PushScope(FindScope* fs, Scope* s);  // also "FindScope.PushScope: nil receiver"

  Word* FindWordByName(std::string_view name) const override;
  // (word, XT, true) when a dictionary context found it; a word found by a
  // scope of another kind comes back with XT 0 and false.
  FoundWord FindWordWithXT(std::string_view name) const;
  FoundWord FindWordWithXT(std::string_view name, uint64_t hash) const;

  int64_t Len() const noexcept { return scopes_.Len(); }
  Scope* At(int64_t depth) const { return scopes_.At(depth); }  // 0 = newest
  Scope* Base() const { return scopes_.Get(0); }

 private:
  Stack<Scope*> scopes_;
};

// Raises "NewFindScope: nil baseScope".
OwnedPart<FindScope> NewFindScope(Scope* base);

// Null-tolerant searches: a null find scope finds nothing.
inline Word* FindWordByName(const FindScope* fs, std::string_view name) {
  return fs ? fs->FindWordByName(name) : nullptr;
}
inline FoundWord FindWordWithXT(const FindScope* fs, std::string_view name) {
  return fs ? fs->FindWordWithXT(name) : FoundWord{};
}

// Replaces the environment's find scope with one based on `base`; a null
// base leaves it without one. Raises "ResetFindScopeBase: nil RunProvider".
void ResetFindScopeBase(RunProvider* rp, Scope* base);

}  // namespace wexel
