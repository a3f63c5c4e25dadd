// Maps: the unordered hash map of the language, with keys of any kind
// (`Map`) or String keys (`StringMap`), and their iterator.
//
// Entries live in a dense slot array with a hash index from key to slot;
// a small map (up to eight slots) has no index and is searched in order.
// A removed entry leaves a dead slot behind, so an iterator that walks the
// slots by position is never invalidated by changes to the map: every live
// entry is produced at most once, an entry removed before the walk reaches
// it is skipped, and an entry added during the walk lands at the end and
// may be produced. Dead slots are squeezed out only while no iterator is
// alive (the map counts them), so a position never shifts under a walk.
//
// A map has no lock: one task at a time. Keys follow the language's key
// equality (value_key.h): kinds never mix, objects by identity, a NaN key
// never matches, not even itself.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/core/collections/list.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/key_value.h"
#include "internal/core/value/value_key.h"

namespace wexel {

// Raises "Current() called on undefined iterator state. Call GetNext()
// successfully first." (shared by the map and set iterators).
[[noreturn]] void raiseUndefinedIteratorState();

// Key conversions from a language value: identity, or a String only.
template <class K>
using KeyCoerceFromAnyFn = K (*)(const Value&);

// The hash a table files a Value key under. Int and Uint keys use their own
// bits (the two halves folded together), so neighbouring keys take
// neighbouring buckets and a run of keys walks the index in order, as it
// walks the slots; the probe sequence brings in the upper bits of the hash,
// so keys that differ only there (strides of a power of two) still spread.
// Other kinds take their full hash.
struct SlotKeyHash {
  size_t operator()(const Value& v) const noexcept {
    if (v.isInt() || v.isUint()) return size_t(v.bits() ^ (v.bits() >> 32));
    return valueKeyHash(v);
  }
  size_t operator()(const std::string& s) const noexcept { return std::hash<std::string>{}(s); }
};

// Hash and equality of the two key kinds.
template <class K>
struct MapKeyTraits;
template <>
struct MapKeyTraits<Value> {
  using Hash = SlotKeyHash;
  using Eq = ValueKeyEq;
  static Value toAny(const Value& k) { return k; }
  static constexpr const char* kMapName = "Map";
  static constexpr const char* kMapIterName = "MapIterator";
  static constexpr const char* kSetName = "Set";
  static constexpr const char* kSetIterName = "SetIterator";
};
template <>
struct MapKeyTraits<std::string> {
  using Hash = SlotKeyHash;
  using Eq = std::equal_to<std::string>;
  static Value toAny(const std::string& k) { return Value::string(k); }
  static constexpr const char* kMapName = "StringMap";
  static constexpr const char* kMapIterName = "StringMapIterator";
  static constexpr const char* kSetName = "StringSet";
  static constexpr const char* kSetIterName = "StringSetIterator";
};

// The memory of the tables. A large block is mapped on its own, so it
// starts out zero without being written, grows by remapping (nothing is
// copied and no page is touched again) and is offered huge pages (fewer
// faults and TLB misses on a big table); a small one comes from malloc.
// Allocation raises std::bad_alloc when refused.
void* tableRealloc(void* p, size_t oldBytes, size_t newBytes);  // the added part is zero only when mapped
void tableFree(void* p, size_t bytes) noexcept;
bool tableMapped(size_t bytes) noexcept;

// A type whose objects may be moved by copying their bytes: a value cell
// holds no pointer into itself.
template <class T>
constexpr bool kMovesByBytes = std::is_trivially_copyable_v<T> || std::is_same_v<T, Value>;

// The slot array of a table whose keys and values move by their bytes: a
// growable array that moves its elements that way, in table memory.
template <class T>
class SlotArray {
 public:
  SlotArray() = default;
  SlotArray(const SlotArray&) = delete;
  SlotArray& operator=(const SlotArray&) = delete;
  ~SlotArray() {
    clear();
    tableFree(data_, cap_ * sizeof(T));
  }

  size_t size() const noexcept { return size_; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  const T& operator[](size_t i) const noexcept { return data_[i]; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }

  void push_back(T&& e) {
    if (size_ == cap_) grow();
    new (data_ + size_) T(std::move(e));
    ++size_;
  }
  // Removes element i; the ones after it move down one place.
  void erase(size_t i) noexcept {
    data_[i].~T();
    std::memmove(static_cast<void*>(data_ + i), static_cast<const void*>(data_ + i + 1), (size_ - i - 1) * sizeof(T));
    --size_;
  }
  // Drops the elements from n on (the capacity stays).
  void resize(size_t n) noexcept {
    while (size_ > n) data_[--size_].~T();
  }
  void clear() noexcept { resize(0); }

 private:
  // A small first block: most maps a program makes (a parsed JSON object,
  // a record's fields) hold a handful of entries.
  void grow() {
    const size_t cap = cap_ ? cap_ * 2 : 4;
    data_ = static_cast<T*>(tableRealloc(static_cast<void*>(data_), cap_ * sizeof(T), cap * sizeof(T)));
    cap_ = cap;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// The index of a table: a power-of-two count of 4-byte buckets, each 0
// (empty), a slot position plus one, or kTomb (the entry was removed).
// Its block only grows: a smaller index (after dead slots are squeezed
// out) reuses it, and a larger one extends it (remapped when large, so the
// old pages come along), so rebuilding touches few fresh pages.
class SlotIndex {
 public:
  static constexpr uint32_t kTomb = 0xFFFFFFFFu;

  SlotIndex() = default;
  SlotIndex(const SlotIndex&) = delete;
  SlotIndex& operator=(const SlotIndex&) = delete;
  ~SlotIndex() { tableFree(cells_, cap_ * sizeof(uint32_t)); }

  size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  uint32_t& operator[](size_t i) noexcept { return cells_[i]; }
  uint32_t operator[](size_t i) const noexcept { return cells_[i]; }
  // n empty buckets in place of the old ones.
  void reset(size_t n) {
    size_t dirty = n;  // the buckets that may hold old contents
    if (n > cap_) {
      const size_t old = cap_;
      cells_ = static_cast<uint32_t*>(tableRealloc(cells_, old * sizeof(uint32_t), n * sizeof(uint32_t)));
      cap_ = n;
      if (tableMapped(n * sizeof(uint32_t))) dirty = old;  // what a mapping adds is zero
    }
    if (dirty) std::memset(static_cast<void*>(cells_), 0, dirty * sizeof(uint32_t));
    n_ = n;
  }
  void clear() { reset(n_); }

 private:
  uint32_t* cells_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

// The slot array with its index, shared by maps and sets. Positions are
// stable while `walkers` is non-zero.
//
// A table of at most kLinearMax slots has no index: a lookup compares the
// key's hash with each slot's in order, which for so few slots is as quick
// as a probe and saves the index's block. The index is built when an entry
// is added past that count, and stays from then on.
//
// The index is open addressing over slot positions. Each slot keeps its
// key's hash, so growing the index or squeezing dead slots never hashes a
// key again, a probe compares keys only when the hashes agree, and nothing
// is allocated per entry. A probe starts at the hash's low bits and goes on
// as Python's dicts do (five times the position, plus one, plus the hash
// shifted down five more bits at each step): it reaches every bucket, and
// brings in the upper bits at once, so keys that share their low bits part
// after the first step.
template <class K, class V>
class SlotTable {
 public:
  struct Slot {
    K key;
    V val;
    bool live;
    uint32_t hash = 0;  // the low half of the key's hash: enough for any index size
  };

  int64_t Len() const noexcept { return int64_t(live_); }

  V* find(const K& k) {
    const uint32_t h = hashOf(k);
    if (index_.empty()) {
      const int64_t p = scan(k, h);
      return p < 0 ? nullptr : &slots_[size_t(p)].val;
    }
    const int64_t at = lookup(k, h);
    return at < 0 ? nullptr : &slots_[index_[size_t(at)] - 1].val;
  }
  bool has(const K& k) const {
    const uint32_t h = hashOf(k);
    return (index_.empty() ? scan(k, h) : const_cast<SlotTable*>(this)->lookup(k, h)) >= 0;
  }

  void put(K k, V v) {
    const uint32_t h = hashOf(k);
    if (index_.empty()) {
      const int64_t p = scan(k, h);
      if (p >= 0) {
        slots_[size_t(p)].val = std::move(v);
        return;
      }
      if (slots_.size() < kLinearMax) {
        slots_.push_back(Slot{std::move(k), std::move(v), true, h});
        ++live_;
        return;
      }
    }
    // One probe finds the key or, failing that, the first free or removed
    // bucket of its sequence.
    size_t freeAt = kNone;
    if (!index_.empty()) {
      typename MapKeyTraits<K>::Eq eq;
      const size_t m = mask();
      for (Probe p(h, m);; p.next(m)) {
        const uint32_t e = index_[p.i];
        if (e == 0) {
          if (freeAt == kNone) freeAt = p.i;
          break;
        }
        if (e == kTomb) {
          if (freeAt == kNone) freeAt = p.i;
          continue;
        }
        Slot& s = slots_[e - 1];
        if (s.hash == h && eq(s.key, k)) {
          s.val = std::move(v);
          return;
        }
      }
    }
    if (slots_.size() >= kMaxSlots) raise("Map: too many entries");
    if ((live_ + tombs_ + 1) * 4 > index_.size() * 3) {
      rebuild(std::max<size_t>(16, std::bit_ceil((live_ + 1) * 2)));
      freeAt = freeBucket(h);
    } else if (index_[freeAt] == kTomb) {
      --tombs_;
    }
    index_[freeAt] = uint32_t(slots_.size() + 1);
    slots_.push_back(Slot{std::move(k), std::move(v), true, h});
    ++live_;
  }

  void erase(const K& k) {
    const uint32_t h = hashOf(k);
    if (index_.empty()) {
      const int64_t p = scan(k, h);
      if (p < 0) return;
      --live_;
      // Without a walk under way the slot goes at once (the order of the
      // others is kept); a walk's positions must not shift, so then it dies.
      if (walkers_ == 0) {
        eraseSlot(size_t(p));
      } else {
        Slot& s = slots_[size_t(p)];
        s.live = false;
        s.key = K();
        s.val = V();
      }
      return;
    }
    const int64_t at = lookup(k, h);
    if (at < 0) return;
    Slot& s = slots_[index_[size_t(at)] - 1];
    s.live = false;
    s.key = K();  // release what the dead slot held
    s.val = V();
    index_[size_t(at)] = kTomb;
    ++tombs_;
    --live_;
    if (walkers_ == 0 && shouldCompact()) compact();
  }

  void clear() {
    index_.clear();
    live_ = tombs_ = 0;
    if (walkers_ == 0) {
      slots_.clear();
      return;
    }
    for (Slot& s : slots_) {
      s.live = false;
      s.key = K();
      s.val = V();
    }
  }

  // The first live slot at or after pos, or null; pos is left just past it.
  const Slot* nextFrom(size_t& pos) const noexcept {
    while (pos < slots_.size()) {
      const Slot& s = slots_[pos++];
      if (s.live) return &s;
    }
    return nullptr;
  }

  template <class F>
  void forEach(F&& f) const {
    for (const Slot& s : slots_)
      if (s.live) f(s.key, s.val);
  }

  void addWalker() noexcept { ++walkers_; }
  void dropWalker() noexcept {
    if (--walkers_ == 0 && shouldCompact()) compact();
  }
  size_t slotCount() const noexcept { return slots_.size(); }

 private:
  static constexpr uint32_t kTomb = SlotIndex::kTomb;
  static constexpr size_t kMaxSlots = kTomb - 1;  // positions plus one stay below kTomb
  static constexpr size_t kNone = ~size_t(0);
  // The most slots a table keeps without an index.
  static constexpr size_t kLinearMax = 8;

  struct Probe {
    size_t i;
    uint32_t perturb;
    Probe(uint32_t h, size_t m) noexcept : i(h & m), perturb(h) {}
    void next(size_t m) noexcept {
      perturb >>= 5;
      i = (i * 5 + perturb + 1) & m;
    }
  };

  static uint32_t hashOf(const K& k) noexcept(noexcept(typename MapKeyTraits<K>::Hash{}(k))) {
    return uint32_t(typename MapKeyTraits<K>::Hash{}(k));
  }
  size_t mask() const noexcept { return index_.size() - 1; }

  // The position of k's slot in a table without an index, or -1. Out of
  // line, so the indexed lookup stays small enough to inline.
  [[gnu::noinline]] int64_t scan(const K& k, uint32_t h) const noexcept {
    typename MapKeyTraits<K>::Eq eq;
    for (size_t p = 0; p < slots_.size(); ++p) {
      const Slot& s = slots_[p];
      if (s.hash == h && s.live && eq(s.key, k)) return int64_t(p);
    }
    return -1;
  }

  void eraseSlot(size_t p) {
    if constexpr (std::is_same_v<SlotStore, SlotArray<Slot>>) slots_.erase(p);
    else slots_.erase(slots_.begin() + std::ptrdiff_t(p));
  }

  // The bucket holding k, or -1.
  int64_t lookup(const K& k, uint32_t h) noexcept {
    if (index_.empty()) return -1;
    typename MapKeyTraits<K>::Eq eq;
    const size_t m = mask();
    for (Probe p(h, m);; p.next(m)) {
      const uint32_t e = index_[p.i];
      if (e == 0) return -1;
      if (e != kTomb) {
        const Slot& s = slots_[e - 1];
        if (s.hash == h && eq(s.key, k)) return int64_t(p.i);
      }
    }
  }

  // The first empty bucket of h's sequence (an index without removed
  // buckets: right after a rebuild).
  size_t freeBucket(uint32_t h) const noexcept {
    const size_t m = mask();
    Probe p(h, m);
    while (index_[p.i] != 0) p.next(m);
    return p.i;
  }

  // A fresh index of `buckets` (a power of two) over the live slots.
  void rebuild(size_t buckets) {
    index_.reset(buckets);
    tombs_ = 0;
    for (size_t p = 0; p < slots_.size(); ++p)
      if (slots_[p].live) index_[freeBucket(slots_[p].hash)] = uint32_t(p + 1);
  }

  bool shouldCompact() const noexcept {
    const size_t dead = slots_.size() - live_;
    return dead >= 16 && dead >= live_;
  }

  void compact() {
    size_t j = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i].live) continue;
      if (i != j) slots_[j] = std::move(slots_[i]);
      ++j;
    }
    slots_.resize(j);
    rebuild(std::max<size_t>(16, std::bit_ceil(j * 2 + 1)));
  }

  using SlotStore = std::conditional_t<kMovesByBytes<K> && kMovesByBytes<V>, SlotArray<Slot>, std::vector<Slot>>;
  SlotStore slots_;
  SlotIndex index_;
  size_t live_ = 0;
  size_t tombs_ = 0;
  int64_t walkers_ = 0;
};

template <class K>
class MapIterator;

// The map, generic over the key (Value or std::string); values are any
// language values.
template <class K>
class Map final : public Object, public Iterable {
 public:
  using V = Value;
  static constexpr const char* kHostName = MapKeyTraits<K>::kMapName;

  Map(Type* mapType, KeyCoerceFromAnyFn<K> key, ValueCoerceGetAnyFn<V> get, ValueCoerceSetFromAnyFn<V> set)
      : Object(classIdOf<Map>(), kCapTyped | kCapIterable),
        MapType(mapType),
        CoerceKeyFromAnyFn(key),
        CoerceValueGetAnyFn(get),
        CoerceValueSetFromAnyFn(set) {}

  Type* WexelType() const override { return MapType; }
  Iterable* asIterable() noexcept override { return this; }

  // Converts the key, then the value; inserts or replaces. Raises on a
  // refused conversion (nothing is stored then).
  void Put(const Value& key, const Value& value) {
    K k = CoerceKeyFromAnyFn(key);
    V v = CoerceValueSetFromAnyFn(value);
    items.put(std::move(k), std::move(v));
  }
  // The same, taking over the caller's cells when the map keeps keys and
  // values as given (no copy, no count moves).
  void Put(Value&& key, Value&& value) {
    if constexpr (std::is_same_v<K, Value>) {
      if (keepsAsGiven()) {
        items.put(std::move(key), std::move(value));
        return;
      }
    }
    Put(std::as_const(key), std::as_const(value));
  }
  // Raises "Map.Get: key %v not found" with the key as given.
  Value Get(const Value& key) {
    if constexpr (std::is_same_v<K, Value>) {
      if (keepsAsGiven()) {
        if (const V* v = items.find(key)) return *v;
        raiseKeyNotFound(key);
      }
    }
    return getConverted(key);
  }
  // What Get answers for a key the map holds, read in place, when the map
  // keeps keys and values as given (every Map NewAnyMap makes); null
  // otherwise (then Get converts, or raises for a missing key).
  const Value* findAsGiven(const Value& key) {
    if constexpr (std::is_same_v<K, Value>)
      if (keepsAsGiven()) return items.find(key);
    return nullptr;
  }
  bool Has(const Value& key) {
    if constexpr (std::is_same_v<K, Value>)
      if (CoerceKeyFromAnyFn == &defaultValueCoerceSet) return items.has(key);
    return items.has(CoerceKeyFromAnyFn(key));
  }
  void Delete(const Value& key) {
    if constexpr (std::is_same_v<K, Value>) {
      if (CoerceKeyFromAnyFn == &defaultValueCoerceSet) {
        items.erase(key);
        return;
      }
    }
    items.erase(CoerceKeyFromAnyFn(key));
  }
  void Clear() { items.clear(); }
  int64_t Len() const noexcept { return items.Len(); }
  Ref<Iterator> GetIter() override;

  Type* MapType;
  KeyCoerceFromAnyFn<K> CoerceKeyFromAnyFn;
  ValueCoerceGetAnyFn<V> CoerceValueGetAnyFn;
  ValueCoerceSetFromAnyFn<V> CoerceValueSetFromAnyFn;
  SlotTable<K, V> items;

 private:
  // The conversions every Map made by NewAnyMap has: keys and values go in
  // and come out unchanged.
  bool keepsAsGiven() const noexcept {
    if constexpr (std::is_same_v<K, Value>)
      return CoerceKeyFromAnyFn == &defaultValueCoerceSet && CoerceValueSetFromAnyFn == &defaultValueCoerceSet &&
             CoerceValueGetAnyFn == &defaultValueCoerceGet;
    return false;
  }
  Value getConverted(const Value& key);
  [[noreturn]] static void raiseKeyNotFound(const Value& key);
};

// Walks the live map; each Current makes a new KeyValue pair.
template <class K>
class MapIterator final : public Iterator {
 public:
  static constexpr const char* kHostName = MapKeyTraits<K>::kMapIterName;

  explicit MapIterator(Ref<Map<K>> m) : Iterator(classIdOf<MapIterator>(), kCapIterator), map_(std::move(m)) {
    map_->items.addWalker();
  }
  ~MapIterator() override { map_->items.dropWalker(); }

  bool GetNext() override {
    if (const auto* s = map_->items.nextFrom(pos_)) {
      currentK = s->key;
      currentV = s->val;
      hasValue = true;
      return true;
    }
    hasValue = false;
    currentK = K();
    currentV = Value();
    return false;
  }
  Value Current() override {
    if (!hasValue) raiseUndefinedIteratorState();
    return Value::object(makeRef<KeyValue>(MapKeyTraits<K>::toAny(currentK), currentV));
  }

  K currentK{};
  Value currentV;
  bool hasValue = false;

 private:
  Ref<Map<K>> map_;
  size_t pos_ = 0;
};

template <class K>
Ref<Iterator> Map<K>::GetIter() {
  return makeRef<MapIterator<K>>(Ref<Map<K>>(this));
}

using AnyMap = Map<Value>;
using StringMap = Map<std::string>;

extern template class Map<Value>;
extern template class Map<std::string>;

// The language types, set when "Map" and "StringMap" register.
Type* mapLanguageType() noexcept;
void setMapLanguageTypes(Type* anyMap, Type* stringMap) noexcept;

// Empty maps with the conversions of their kind.
Ref<AnyMap> NewAnyMap();
Ref<StringMap> NewStringMap();

// Registers KeyValue, Map, StringMap and ProtoMap, in this order.
void registerMapTypes();

}  // namespace wexel
