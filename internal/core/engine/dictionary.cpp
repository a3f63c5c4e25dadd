#include "internal/core/engine/dictionary.h"

#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/task.h"

namespace wexel {

namespace {
// Room for one more entry, growing geometrically (reserve(size + 1) would
// reallocate on every add).
template <class V>
void roomForOne(V& v) {
  if (v.size() == v.capacity()) v.reserve(v.capacity() < 8 ? 8 : v.capacity() * 2);
}
}  // namespace

Dictionary::Dictionary(std::string name, int64_t maxSize, int64_t capacity, DictionaryContext* dc)
    : Object(classIdOf<Dictionary>(), kCapTyped),
      name_(std::move(name)),
      maxSize_(maxSize),
      building_("building", 8, 32),
      dc_(dc) {
  if (capacity > 0) {
    byOrdinal_.reserve(size_t(capacity));
    keys_.reserve(size_t(capacity));
    byName_.reserve(size_t(capacity));
  }
}

void Dictionary::Add(Word* w) {
  panicIfLockedOrSealed(dc_, "add word");
  if (!w) raisef("Dictionary: Attempt to add nil word to %s", name_);
  if (Len() >= maxSize_) raisef("Dictionary: overflow trying to add to %s", name_);
  if (byName_.find(std::string_view(w->name)) != byName_.end())
    raisef("Dictionary item already exists for name: %s", w->name);
  // Reserve before the first change so a failed allocation leaves the
  // dictionary as it was.
  roomForOne(byOrdinal_);
  roomForOne(keys_);
  byName_.emplace(w->name, w);
  keys_.push_back(w->name);
  w->moduleId = moduleId_;
  w->ordIdx = Len();
  byOrdinal_.push_back(w);
}

void Dictionary::AddAxiom(Word* w) {
  if (!w) raisef("Dictionary: Attempt to add nil word to %s", name_);
  if (w->opCode != Len()) raisef("Invalid Axiom registration: opCode %d does not match ordinal %d", w->opCode, Len());
  roomForOne(byOrdinal_);
  roomForOne(keys_);
  // A repeated axiom name keeps the first entry findable; the ordinal slot
  // still gets its word, and the key list records what was indexed.
  auto [it, inserted] = byName_.emplace(w->name, w);
  keys_.push_back(inserted ? w->name : std::string());
  byOrdinal_.push_back(w);
}

Word* Dictionary::GetByName(std::string_view name) const noexcept {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

Word* Dictionary::GetByOrdinal(int64_t ord) const {
  if (ord < 0 || ord >= Len()) raisef("Dictionary.GetByOrdinal: out of range %d", ord);
  return byOrdinal_[size_t(ord)];
}

std::pair<int64_t, bool> Dictionary::XTOf(const Word* w) const noexcept {
  if (!w) return {0, false};
  return {MakeXT(moduleId_, w->ordIdx), true};
}

void Dictionary::RollbackTo(int64_t n) {
  if (n < 0 || n > Len()) raisef("Dictionary.RollbackTo: start %d out of range, len %d", n, Len());
  for (int64_t i = Len() - 1; i >= n; --i) {
    const std::string& key = keys_[size_t(i)];
    auto it = byName_.find(std::string_view(key));
    if (it != byName_.end() && it->second == byOrdinal_[size_t(i)]) byName_.erase(it);
  }
  byOrdinal_.resize(size_t(n));
  keys_.resize(size_t(n));
}

void Dictionary::releaseStorage() {
  byOrdinal_.shrink_to_fit();
  keys_.shrink_to_fit();
  byName_.rehash(0);
}

void Dictionary::PushBuilding(Word* w) {
  panicIfLockedOrSealed(dc_, "push building word");
  if (!w) raise("Dictionary.PushBuilding: nil word");
  if (building_.Len() > 0) raise("Dictionary.PushBuilding: nested words are not supported");
  if (HasName(w->name)) raisef("Dictionary.PushBuilding: name already exists: %s", w->name);
  building_.Push(w);
}

Word* Dictionary::PopDiscardBuilding() {
  if (building_.Len() == 0) raise("Dictionary.PopDiscardBuilding: building stack is empty");
  Word* w = building_.Pop();
  if (building_.Len() > 0) raise("Dictionary.PopDiscardBuilding: nested words are not supported");
  return w;
}

void Dictionary::PopAddBuildingWordToParent() {
  if (building_.Len() == 0) raise("Dictionary.PopAddBuildingWordToParent: building stack is empty");
  Word* w = building_.Pop();
  if (building_.Len() > 0) raise("Dictionary.PopAddBuildingWordToParent: nested words are not supported");
  if (!w) raise("Dictionary.PopAddBuildingWordToParent: nil word");
  Add(w);
}

Ref<Iterator> Dictionary::GetUserWords(uint32_t mask) const {
  return Ref<Iterator>(makeRef<UserWordsIterator>(byOrdinal_, mask));
}

Ref<Iterator> Dictionary::GetUserWords(const Task* task) const { return GetUserWords(task ? task->restrict : 0u); }

bool UserWordsIterator::GetNext() {
  int64_t n = int64_t(words_.size());
  while (pos_ + 1 < n) {
    ++pos_;
    if (IsUserVisible(words_[size_t(pos_)], mask_)) return true;
  }
  pos_ = n;
  return false;
}

Value UserWordsIterator::Current() {
  if (pos_ < 0 || pos_ >= int64_t(words_.size())) raiseIndexOutOfRange(pos_, int64_t(words_.size()));
  return Value::object(words_[size_t(pos_)]);
}

}  // namespace wexel
