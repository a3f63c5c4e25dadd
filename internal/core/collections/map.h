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
template <class K, class V>
class SlotTable {
 public:
  struct Slot {
    K key;
    V val;
    bool live;
  };

  int64_t Len() const noexcept { return int64_t(index_.size()); }

  V* find(const K& k) {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &slots_[it->second].val;
  }
  bool has(const K& k) const { return index_.find(k) != index_.end(); }

  void put(K k, V v) {
    auto it = index_.find(k);
    if (it != index_.end()) {
      slots_[it->second].val = std::move(v);
      return;
    }
    index_.emplace(k, slots_.size());
    slots_.push_back(Slot{std::move(k), std::move(v), true});
  }

  void erase(const K& k) {
    auto it = index_.find(k);
    if (it == index_.end()) return;
    Slot& s = slots_[it->second];
    s.live = false;
    s.key = K();  // release what the dead slot held
    s.val = V();
    index_.erase(it);
    maybeCompact();
  }

  void clear() {
    index_.clear();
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
  void maybeCompact() {
    if (walkers_ != 0) return;
    size_t dead = slots_.size() - index_.size();
    if (dead < 16 || dead < index_.size()) return;
    size_t j = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i].live) continue;
      if (i != j) slots_[j] = std::move(slots_[i]);
      index_[slots_[j].key] = j;
      ++j;
    }
    slots_.resize(j);
  }

  std::vector<Slot> slots_;
  std::unordered_map<K, size_t, typename MapKeyTraits<K>::Hash, typename MapKeyTraits<K>::Eq> index_;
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
