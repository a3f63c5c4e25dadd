// Dictionary: the words of one module, by name and by ordinal, plus the
// building stack that holds the colon word being compiled (not findable until
// it is added). Names are never redefined and words are never removed one by
// one: the dictionary only shrinks by rolling back to an earlier length.
//
// No locks: only the task compiling into the owning context changes it, and
// while child tasks run the context's lock function refuses every change, so
// readers on other threads see a stable table.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/engine/word.h"
#include "internal/core/value/stack.h"

namespace wexel {

class DictionaryContext;

// Heterogeneous lookup: find by string_view without building a string.
struct WordNameHash {
  using is_transparent = void;
  // FNV-1a: names are short, and every name the compiler meets is looked
  // up in each context of the search order.
  uint64_t operator()(std::string_view s) const noexcept {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : s) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    }
    return h;
  }
};

// Generations of name look-ups, for the caches of found names (FindScope):
// a name found earlier is found the same way while the global generation
// and its own hash bucket's generation are unchanged. A dictionary moves
// the bucket of every name it indexes or unindexes; whatever changes what
// a search consults (a search order, a find scope, a context's module id)
// moves the global one.
namespace name_generations {
inline constexpr size_t kBuckets = 256;
extern std::atomic<uint64_t> global;
extern std::atomic<uint32_t> bucket[kBuckets];
}  // namespace name_generations
inline uint64_t nameLookupGeneration() noexcept {
  return name_generations::global.load(std::memory_order_acquire);
}
inline void bumpNameLookupGeneration() noexcept {
  name_generations::global.fetch_add(1, std::memory_order_acq_rel);
}
inline uint32_t nameBucketGeneration(uint64_t hash) noexcept {
  return name_generations::bucket[hash & (name_generations::kBuckets - 1)].load(std::memory_order_acquire);
}

class Dictionary final : public Object {
 public:
  static constexpr const char* kHostName = "Dictionary";
  static inline Type* languageType = nullptr;  // set when "Dictionary" registers

  // Made by its context; capacity pre-sizes both indexes.
  Dictionary(std::string name, int64_t maxSize, int64_t capacity, DictionaryContext* dc);
  Type* WexelType() const override { return languageType; }

  const std::string& name() const noexcept { return name_; }
  void setName(std::string n) { name_ = std::move(n); }
  int64_t moduleId() const noexcept { return moduleId_; }
  void setModuleId(int64_t id) noexcept {
    moduleId_ = id;
    bumpNameLookupGeneration();
  }
  int64_t maxSize() const noexcept { return maxSize_; }
  DictionaryContext* dc() const noexcept { return dc_; }

  // Appends a word: checks the context ("add word"), a null word, the limit
  // and the name, then sets the word's moduleId and ordIdx. Raises.
  void Add(Word* w);

  Word* GetByName(std::string_view name) const noexcept { return GetByName(name, WordNameHash{}(name)); }
  // The same with the name's WordNameHash already taken (a search order
  // hashes each name once for all its contexts).
  Word* GetByName(std::string_view name, uint64_t hash) const noexcept;
  bool HasName(std::string_view name) const noexcept { return GetByName(name) != nullptr; }
  // Raises "Dictionary.GetByOrdinal: out of range %d".
  Word* GetByOrdinal(int64_t ord) const;
  // The word at ord, or null when out of range (no fault).
  Word* WordAt(int64_t ord) const noexcept {
    return ord >= 0 && ord < Len() ? byOrdinal_[size_t(ord)] : nullptr;
  }
  int64_t Len() const noexcept { return int64_t(byOrdinal_.size()); }

  // Cuts back to n words. Raises "Dictionary.RollbackTo: start %d out of
  // range, len %d". Removed words keep their fields.
  void RollbackTo(int64_t n);
  // Gives back the indexes' spare room (after a rollback that is final).
  void releaseStorage();

  // Building stack.
  void PushBuilding(Word* w);
  Word* PeekBuilding() const noexcept { return building_.Len() > 0 ? building_.Peek() : nullptr; }
  Word* PopDiscardBuilding();
  void PopAddBuildingWordToParent();
  bool IsBuilding() const noexcept { return building_.Len() > 0; }
  void ClearBuilding() noexcept { building_.Clear(); }

  // NewWord; the word is not added.
  Word* MakeNewWord(std::string_view name, uint32_t flags) const { return NewWord(name, flags); }

  // Iterator over the user-visible words of a snapshot taken now (mask 0
  // without a task). Words added later are not seen.
  Ref<Iterator> GetUserWords(const Task* task) const;
  Ref<Iterator> GetUserWords(uint32_t mask) const;

  // The words in ordinal order (read-only view).
  const std::vector<Word*>& words() const noexcept { return byOrdinal_; }

 private:
  std::string name_;
  int64_t moduleId_ = 0;
  std::vector<Word*> byOrdinal_;
  // The key each word was indexed under: a word renamed through its `name`
  // property stays findable under this key only, and rollback removes
  // exactly the key that was added.
  std::vector<std::string> keys_;
  // The name index: open addressing with linear probing over a power-of-two
  // table at most half full. A slot holds the top half of its key's hash
  // and the ordinal of the word indexed under it (-1: empty); the key itself
  // is keys_[ordinal].
  struct NameSlot {
    uint32_t hashHi = 0;
    int32_t ord = -1;
  };
  std::vector<NameSlot> byName_;
  int64_t named_ = 0;  // slots in use
  // The slot of `name`, or of the empty slot where it would go.
  size_t slotOf(std::string_view name, uint64_t hash) const noexcept;
  void indexName(int64_t ord, uint64_t hash);
  void unindexSlot(size_t at) noexcept;
  void resizeIndex(size_t slots);
  int64_t maxSize_;
  Stack<Word*> building_;
  DictionaryContext* dc_;
};

// The iterator of GetUserWords: stands before the first word; Current before
// the first GetNext (or after the end) is a bounds fault.
class UserWordsIterator final : public Iterator {
 public:
  static constexpr const char* kHostName = "UserWordsIterator";
  static inline Type* languageType = nullptr;

  UserWordsIterator(std::vector<Word*> words, uint32_t mask)
      : Iterator(classIdOf<UserWordsIterator>(), kCapIterator | kCapTyped), words_(std::move(words)), mask_(mask) {}
  Type* WexelType() const override { return languageType; }
  Value Current() override;
  bool GetNext() override;

 private:
  std::vector<Word*> words_;
  uint32_t mask_;
  int64_t pos_ = -1;
};

}  // namespace wexel
