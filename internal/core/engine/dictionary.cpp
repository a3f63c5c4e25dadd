/*
 * Keeps words in ordinal order with their names in a parallel vector, and finds them by name
 * through an open-addressing index whose slots hold ordinals into both. Add and RollbackTo change
 * vectors and index together, and each name indexed or dropped bumps a generation counter for its
 * hash bucket. A word under construction waits on the building stack until it is added or
 * discarded.
 */
#include "internal/core/engine/dictionary.h"

#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/task.h"

namespace wexel {

namespace name_generations {
std::atomic<uint64_t> global{1};
std::atomic<uint32_t> bucket[kBuckets];
}  // namespace name_generations

namespace {

// The low hash bits pick the counter, so names that share those bits share a counter and a bump
// for one shows up for the others.
void bumpBucket(uint64_t hash) noexcept {
  name_generations::bucket[hash & (name_generations::kBuckets - 1)].fetch_add(1, std::memory_order_acq_rel);
}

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
  // With no capacity the index stays empty until the first Add, which is why lookups test for
  // that. A capacity of 100 gives 256 slots, since 128 is below 200.
  if (capacity > 0) {
    byOrdinal_.reserve(size_t(capacity));
    keys_.reserve(size_t(capacity));
    // The name index at its size for `capacity` names (at most half full),
    // so filling it rehashes nothing.
    size_t slots = 16;
    while (slots < size_t(capacity) * 2) slots *= 2;
    byName_.resize(slots);
  }
}

// Returns the slot holding the name, or the empty slot where it would go. The index must be
// non-empty, a power of two in size for the mask to work, and have a free slot to end the probe.
size_t Dictionary::slotOf(std::string_view name, uint64_t hash) const noexcept {
  const size_t mask = byName_.size() - 1;
  const uint32_t hi = uint32_t(hash >> 32);
  for (size_t at = size_t(hash) & mask;; at = (at + 1) & mask) {
    const NameSlot& s = byName_[at];
    if (s.ord < 0 || (s.hashHi == hi && keys_[size_t(s.ord)] == name)) return at;
  }
}

// Rehashes from keys_, so those must still hold every indexed name. named_ and the generations
// stay as they are, because no name comes or goes.
void Dictionary::resizeIndex(size_t slots) {
  std::vector<NameSlot> old(slots);
  old.swap(byName_);
  for (const NameSlot& s : old)
    if (s.ord >= 0) {
      const uint64_t h = WordNameHash{}(keys_[size_t(s.ord)]);
      byName_[slotOf(keys_[size_t(s.ord)], h)] = s;
    }
}

// The key must already be in keys_ and its name not yet indexed. The ninth name doubles 16 slots
// to 32, as 18 exceeds 16.
void Dictionary::indexName(int64_t ord, uint64_t hash) {
  // At most half full, so a probe always meets an empty slot.
  if (size_t(named_ + 1) * 2 > byName_.size()) resizeIndex(byName_.empty() ? 16 : byName_.size() * 2);
  byName_[slotOf(keys_[size_t(ord)], hash)] = NameSlot{uint32_t(hash >> 32), int32_t(ord)};
  ++named_;
  bumpBucket(hash);
}

void Dictionary::unindexSlot(size_t at) noexcept {
  // Linear probing deletes by moving later entries of the run back over the
  // hole, so every remaining key stays reachable from its home slot.
  const size_t mask = byName_.size() - 1;
  // The hash comes from the key behind the slot, so this must run before the slot is cleared.
  bumpBucket(WordNameHash{}(keys_[size_t(byName_[at].ord)]));
  byName_[at] = NameSlot{};
  --named_;
  for (size_t next = (at + 1) & mask; byName_[next].ord >= 0; next = (next + 1) & mask) {
    const size_t home = size_t(WordNameHash{}(keys_[size_t(byName_[next].ord)])) & mask;
    // The entry may move into the hole unless its home lies cyclically in
    // (at, next].
    const bool stays = at <= next ? (home > at && home <= next) : (home > at || home <= next);
    if (stays) continue;
    byName_[at] = byName_[next];
    byName_[next] = NameSlot{};
    at = next;
  }
}

// Every refusal is raised before anything changes. The generation is bumped inside indexName,
// before the word itself is appended.
void Dictionary::Add(Word* w) {
  panicIfLockedOrSealed(dc_, "add word");
  if (!w) raisef("Dictionary: Attempt to add nil word to %s", name_);
  if (Len() >= maxSize_) raisef("Dictionary: overflow trying to add to %s", name_);
  const uint64_t h = WordNameHash{}(w->name);
  if (GetByName(w->name, h)) raisef("Dictionary item already exists for name: %s", w->name);
  // Room before the first change so a failed allocation leaves the
  // dictionary as it was.
  roomForOne(byOrdinal_);
  roomForOne(keys_);
  if (size_t(named_ + 1) * 2 > byName_.size()) resizeIndex(byName_.empty() ? 16 : byName_.size() * 2);
  keys_.push_back(w->name);
  indexName(int64_t(keys_.size()) - 1, h);
  w->moduleId = moduleId_;
  // Read before the push, so it equals the index the word is about to get.
  w->ordIdx = Len();
  byOrdinal_.push_back(w);
}

Word* Dictionary::GetByName(std::string_view name, uint64_t hash) const noexcept {
  if (byName_.empty()) return nullptr;
  const NameSlot& s = byName_[slotOf(name, hash)];
  return s.ord < 0 ? nullptr : byOrdinal_[size_t(s.ord)];
}

Word* Dictionary::GetByOrdinal(int64_t ord) const {
  if (ord < 0 || ord >= Len()) raisef("Dictionary.GetByOrdinal: out of range %d", ord);
  return byOrdinal_[size_t(ord)];
}

// Drops ordinals n and above, newest first; with five words, n = 3 removes 4 and then 3. The
// vectors shrink last because unindexing still reads the keys.
void Dictionary::RollbackTo(int64_t n) {
  if (n < 0 || n > Len()) raisef("Dictionary.RollbackTo: start %d out of range, len %d", n, Len());
  for (int64_t i = Len() - 1; i >= n; --i) {
    const std::string& key = keys_[size_t(i)];
    if (byName_.empty()) break;
    const size_t at = slotOf(key, WordNameHash{}(key));
    // The slot is cleared only if it belongs to this ordinal, which spares an entry of another
    // word.
    if (byName_[at].ord == i) unindexSlot(at);
  }
  byOrdinal_.resize(size_t(n));
  keys_.resize(size_t(n));
}

void Dictionary::releaseStorage() {
  byOrdinal_.shrink_to_fit();
  keys_.shrink_to_fit();
  // Finds the smallest power of two, at least 16, that stays at most half full: 20 names need 64
  // slots.
  size_t slots = 16;
  while (size_t(named_) * 2 > slots) slots *= 2;
  if (slots < byName_.size()) resizeIndex(slots);
}

// One word at most is under construction. The name is checked here already, and Add checks it
// again when the word is finished.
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
  // The word leaves the building stack before Add runs, so if Add raises it is in neither place.
  Word* w = building_.Pop();
  if (building_.Len() > 0) raise("Dictionary.PopAddBuildingWordToParent: nested words are not supported");
  if (!w) raise("Dictionary.PopAddBuildingWordToParent: nil word");
  Add(w);
}

Ref<Iterator> Dictionary::GetUserWords(uint32_t mask) const {
  return Ref<Iterator>(makeRef<UserWordsIterator>(byOrdinal_, mask));
}

// No task means mask 0.
Ref<Iterator> Dictionary::GetUserWords(const Task* task) const { return GetUserWords(task ? task->restrict : 0u); }

bool UserWordsIterator::GetNext() {
  int64_t n = int64_t(words_.size());
  while (pos_ + 1 < n) {
    ++pos_;
    if (IsUserVisible(words_[size_t(pos_)], mask_)) return true;
  }
  // Parking past the end makes Current raise and further calls keep returning false.
  pos_ = n;
  return false;
}

Value UserWordsIterator::Current() {
  if (pos_ < 0 || pos_ >= int64_t(words_.size())) raiseIndexOutOfRange(pos_, int64_t(words_.size()));
  return Value::object(words_[size_t(pos_)]);
}

}  // namespace wexel
