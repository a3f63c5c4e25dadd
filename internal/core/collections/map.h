// Maps: the unordered hash map of the language, with keys of any kind
// (`Map`) or String keys (`StringMap`), and their iterator.
//
// Entries live in a dense slot array with a hash index from key to slot.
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
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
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

// Hash and equality of the two key kinds.
template <class K>
struct MapKeyTraits;
template <>
struct MapKeyTraits<Value> {
  using Hash = ValueKeyHash;
  using Eq = ValueKeyEq;
  static Value toAny(const Value& k) { return k; }
  static constexpr const char* kMapName = "Map";
  static constexpr const char* kMapIterName = "MapIterator";
  static constexpr const char* kSetName = "Set";
  static constexpr const char* kSetIterName = "SetIterator";
};
template <>
struct MapKeyTraits<std::string> {
  using Hash = std::hash<std::string>;
  using Eq = std::equal_to<std::string>;
  static Value toAny(const std::string& k) { return Value::string(k); }
  static constexpr const char* kMapName = "StringMap";
  static constexpr const char* kMapIterName = "StringMapIterator";
  static constexpr const char* kSetName = "StringSet";
  static constexpr const char* kSetIterName = "StringSetIterator";
};

// The slot array with its index, shared by maps and sets. Positions are
// stable while `walkers` is non-zero.
//
// The index is open addressing with linear probing over slot positions; each
// slot keeps its key's hash, so growing the index or squeezing dead slots
// never hashes a key again, and nothing is allocated per entry.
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
    const int64_t at = lookup(k, hashOf(k));
    return at < 0 ? nullptr : &slots_[size_t(index_[size_t(at)])].val;
  }
  bool has(const K& k) const { return const_cast<SlotTable*>(this)->lookup(k, hashOf(k)) >= 0; }

  void put(K k, V v) {
    const uint32_t h = hashOf(k);
    if (const int64_t at = lookup(k, h); at >= 0) {
      slots_[size_t(index_[size_t(at)])].val = std::move(v);
      return;
    }
    if ((live_ + tombs_ + 1) * 4 > index_.size() * 3) rebuild(std::max<size_t>(16, std::bit_ceil((live_ + 1) * 2)));
    // The first free or removed bucket of the probe sequence.
    size_t i = h & mask();
    while (index_[i] < kTomb) i = (i + 1) & mask();
    if (index_[i] == kTomb) --tombs_;
    if (slots_.size() >= kTomb) raise("Map: too many entries");
    index_[i] = uint32_t(slots_.size());
    slots_.push_back(Slot{std::move(k), std::move(v), true, h});
    ++live_;
  }

  void erase(const K& k) {
    const int64_t at = lookup(k, hashOf(k));
    if (at < 0) return;
    Slot& s = slots_[size_t(index_[size_t(at)])];
    s.live = false;
    s.key = K();  // release what the dead slot held
    s.val = V();
    index_[size_t(at)] = kTomb;
    ++tombs_;
    --live_;
    maybeCompact();
  }

  void clear() {
    std::fill(index_.begin(), index_.end(), kEmpty);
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
    if (--walkers_ == 0) maybeCompact();
  }
  size_t slotCount() const noexcept { return slots_.size(); }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr uint32_t kTomb = 0xFFFFFFFEu;

  static uint32_t hashOf(const K& k) noexcept(noexcept(typename MapKeyTraits<K>::Hash{}(k))) {
    return uint32_t(typename MapKeyTraits<K>::Hash{}(k));
  }
  size_t mask() const noexcept { return index_.size() - 1; }

  // The bucket holding k, or -1.
  int64_t lookup(const K& k, uint32_t h) noexcept {
    if (index_.empty()) return -1;
    typename MapKeyTraits<K>::Eq eq;
    for (size_t i = h & mask();; i = (i + 1) & mask()) {
      const uint32_t e = index_[i];
      if (e == kEmpty) return -1;
      if (e < kTomb) {
        const Slot& s = slots_[size_t(e)];
        if (s.hash == h && eq(s.key, k)) return int64_t(i);
      }
    }
  }

  // A fresh index of `buckets` (a power of two) over the live slots.
  void rebuild(size_t buckets) {
    index_.assign(buckets, kEmpty);
    tombs_ = 0;
    for (size_t p = 0; p < slots_.size(); ++p) {
      if (!slots_[p].live) continue;
      size_t i = slots_[p].hash & mask();
      while (index_[i] != kEmpty) i = (i + 1) & mask();
      index_[i] = uint32_t(p);
    }
  }

  void maybeCompact() {
    if (walkers_ != 0) return;
    size_t dead = slots_.size() - live_;
    if (dead < 16 || dead < live_) return;
    size_t j = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i].live) continue;
      if (i != j) slots_[j] = std::move(slots_[i]);
      ++j;
    }
    slots_.resize(j);
    rebuild(std::max<size_t>(16, std::bit_ceil(j * 2 + 1)));
  }

  std::vector<Slot> slots_;
  std::vector<uint32_t> index_;  // slot positions; kEmpty, kTomb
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
  // Raises "Map.Get: key %v not found" with the key as given.
  Value Get(const Value& key);
  bool Has(const Value& key) { return items.has(CoerceKeyFromAnyFn(key)); }
  void Delete(const Value& key) { items.erase(CoerceKeyFromAnyFn(key)); }
  void Clear() { items.clear(); }
  int64_t Len() const noexcept { return items.Len(); }
  Ref<Iterator> GetIter() override;

  Type* MapType;
  KeyCoerceFromAnyFn<K> CoerceKeyFromAnyFn;
  ValueCoerceGetAnyFn<V> CoerceValueGetAnyFn;
  ValueCoerceSetFromAnyFn<V> CoerceValueSetFromAnyFn;
  SlotTable<K, V> items;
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
Type* stringMapLanguageType() noexcept;
void setMapLanguageTypes(Type* anyMap, Type* stringMap) noexcept;

// Empty maps with the conversions of their kind.
Ref<AnyMap> NewAnyMap();
Ref<StringMap> NewStringMap();

// Registers KeyValue, Map, StringMap and ProtoMap, in this order.
void registerMapTypes();

}  // namespace wexel
