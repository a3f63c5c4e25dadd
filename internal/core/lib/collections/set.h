// Sets: the unordered hash set of the language, with elements of any kind
// (`Set`) or Strings (`StringSet`), their iterator, and the four set words
// (union, intersect, difference, symmetric difference), which always build
// a new set of the left operand's kind.
//
// Storage and walk rules are those of the map (map.h): a walk over a set
// that changes is never invalidated. A set has no lock: one task at a time.
#pragma once

#include <cstdint>
#include <string>

#include "internal/core/collections/map.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/stack.h"

namespace wexel {

template <class T>
class Set final : public Object, public Iterable {
 public:
  static constexpr const char* kHostName = MapKeyTraits<T>::kSetName;

  Set(Type* t, ValueCoerceSetFromAnyFn<T> coerce)
      : Object(classIdOf<Set>(), kCapTyped | kCapIterable), setType(t), coerceSetFromAnyFn(coerce) {}

  Type* WexelType() const override { return setType; }
  Iterable* asIterable() noexcept override { return this; }

  // Converts v (raises on refusal), then makes it a member.
  void Put(const Value& v) { items.put(coerceSetFromAnyFn(v), true); }
  // Membership of an element already in stored form.
  bool Has(const T& e) const { return items.has(e); }
  // Converts v (raises on refusal), then tests membership.
  bool HasFromAny(const Value& v) const { return items.has(coerceSetFromAnyFn(v)); }
  void PutElem(T e) { items.put(std::move(e), true); }
  int64_t Len() const noexcept { return items.Len(); }
  Ref<Iterator> GetIter() override;

  // An empty set with this set's type and conversion.
  Ref<Set> emptyLike() const { return makeRef<Set>(setType, coerceSetFromAnyFn); }

  Type* setType;
  ValueCoerceSetFromAnyFn<T> coerceSetFromAnyFn;
  SlotTable<T, bool> items;
};

template <class T>
class SetIterator final : public Iterator {
 public:
  static constexpr const char* kHostName = MapKeyTraits<T>::kSetIterName;

  explicit SetIterator(Ref<Set<T>> s) : Iterator(classIdOf<SetIterator>(), kCapIterator), set_(std::move(s)) {
    set_->items.addWalker();
  }
  ~SetIterator() override { set_->items.dropWalker(); }

  bool GetNext() override {
    if (const auto* s = set_->items.nextFrom(pos_)) {
      currentK = s->key;
      hasValue = true;
      return true;
    }
    hasValue = false;
    currentK = T();
    return false;
  }
  Value Current() override {
    if (!hasValue) raiseUndefinedIteratorState();
    return MapKeyTraits<T>::toAny(currentK);
  }

  T currentK{};
  bool hasValue = false;

 private:
  Ref<Set<T>> set_;
  size_t pos_ = 0;
};

template <class T>
Ref<Iterator> Set<T>::GetIter() {
  return makeRef<SetIterator<T>>(Ref<Set<T>>(this));
}

using AnySet = Set<Value>;
using StringSet = Set<std::string>;

extern template class Set<Value>;
extern template class Set<std::string>;

// The language types, set when "Set" and "StringSet" register.
void setSetLanguageTypes(Type* anySet, Type* stringSet) noexcept;

// Empty sets with the conversions of their kind.
Ref<AnySet> NewAnySet();
Ref<StringSet> NewStringSet();

// The set operations: a new set of a's kind; a and b are unchanged.
template <class T>
Ref<Set<T>> SetUnion(const Set<T>& a, const Set<T>& b);
template <class T>
Ref<Set<T>> SetIntersect(const Set<T>& a, const Set<T>& b);
template <class T>
Ref<Set<T>> SetDifference(const Set<T>& a, const Set<T>& b);
template <class T>
Ref<Set<T>> SetSymmetricDifference(const Set<T>& a, const Set<T>& b);

// The set words' handlers ( a b -- c ), in sub-code order.
void runSetUnion(Stack<Value>& ds, Task* task);
void runSetIntersect(Stack<Value>& ds, Task* task);
void runSetDifference(Stack<Value>& ds, Task* task);
void runSetSymmetricDifference(Stack<Value>& ds, Task* task);

// Registers ProtoSet, Set and StringSet, in this order.
void registerSetTypes();

// Fills the set words' handler table of the core's hooks.
struct OpFamilyTables;
void fillSetOps(OpFamilyTables& t);

}  // namespace wexel
