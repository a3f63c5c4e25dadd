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

// The names a search found lately, kept by the environment's find scope
// for the searches that go through it (the outer interpreter looks up every
// name it reads). An entry holds while the search is the same one (its
// search order, its length and the context), the global look-up generation
// is unchanged, and so is the generation of the name's hash bucket (see
// nameLookupGeneration): a word added or removed under a name moves the
// bucket, so a shadowing word or a forgotten one is seen at once. The
// order's length is part of the search, so a module appended to it counts
// as a new search too.
class FoundNameCache {
 public:
  static constexpr size_t kSets = 64;  // of two entries each
  static constexpr size_t kMaxName = 23;

  // The entry for `name` (hashed with WordNameHash), or null.
  const FoundWord* find(std::string_view name, uint64_t hash, const void* order, size_t orderLen,
                        const void* dc) noexcept;
  // Keeps what the search found, after a find with the same keys.
  void store(std::string_view name, uint64_t hash, const FoundWord& found) noexcept;

 private:
  struct Entry {
    uint64_t hash = 0;
    uint64_t epoch = 0;
    FoundWord found;
    uint32_t bucketGeneration = 0;
    uint8_t len = 0;
    char name[kMaxName];
  };
  static size_t setOf(uint64_t hash) noexcept { return size_t((hash ^ (hash >> 32)) & (kSets - 1)) * 2; }
  bool holds(const Entry& e, std::string_view name, uint64_t hash) const noexcept;

  const void* order_ = nullptr;
  size_t orderLen_ = 0;
  const void* dc_ = nullptr;
  uint64_t generation_ = 0;
  uint64_t epoch_ = 1;  // entries of an earlier search have an older one
  Entry entries_[kSets * 2];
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

  // The found-name cache of the searches through this scope (made on first
  // use).
  FoundNameCache& foundNames();

 private:
  Stack<Scope*> scopes_;
  std::unique_ptr<FoundNameCache> found_;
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
