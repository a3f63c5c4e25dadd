// Out-of-line members of List<T>. Included by list.cpp, which instantiates
// them for the element types of the system, and by the few files that make
// lists of an element type of their own (after specialising
// ListElemTraits). Not for general inclusion: it pulls in <algorithm>.
#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "internal/core/collections/list.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/value_key.h"

namespace wexel {

namespace list_detail {
// Ascending with every NaN first. A strict weak order also when NaNs are
// present: NaNs are equivalent to each other and below everything else,
// and 0.0 and -0.0 are equivalent.
struct NanFirstLess {
  template <class F>
  bool operator()(F a, F b) const noexcept {
    if (std::isnan(a)) return !std::isnan(b);
    if (std::isnan(b)) return false;
    return a < b;
  }
};
}  // namespace list_detail

template <class T>
void sortOrderedList(List<T>& l) {
  static_assert(ListElemTraits<T>::kOrdered, "sortOrderedList needs an element type with a natural order");
  auto& v = l.items();
  if constexpr (std::is_floating_point_v<T>) {
    std::sort(v.begin(), v.end(), list_detail::NanFirstLess{});
  } else {
    // Integers compare by value in their own signedness; std::string
    // compares bytes as unsigned chars, so "B" < "a" < "ab" < "b".
    std::sort(v.begin(), v.end());
  }
}

template <class T>
Value List<T>::AtAsAny(int64_t i) const {
  checkIndexGet(i);
  return ToAny(vec()[size_t(i)]);
}

template <class T>
void List<T>::PutFromAny(int64_t i, const Value& v) {
  checkIndexGet(i);
  T e = FromAny(v);
  vec()[size_t(i)] = std::move(e);
}

template <class T>
void List<T>::AppendFromAny(const Value& v) {
  if (readOnly_) raiseReadOnly();
  roomForOne();
  vec().push_back(FromAny(v));
}

template <class T>
void List<T>::InsertAtFromAny(int64_t i, const Value& v) {
  if (readOnly_) raiseReadOnly();
  // The index is checked before the value is converted, so a bad index is
  // what a caller hears about when both are wrong.
  if (i != Len()) checkIndexGet(i);
  T e = FromAny(v);
  roomForOne();
  vec().insert(vec().begin() + std::ptrdiff_t(i), std::move(e));
}

template <class T>
void List<T>::EnqueueFromAny(const Value& v) {
  T e = FromAny(v);
  InsertAt(0, std::move(e));
}

template <class T>
Value List<T>::DequeueAsAny() {
  if (vec().empty()) raiseListEmpty("Dequeue");
  // Convert before removing: a conversion that fails leaves the list alone.
  Value out = ToAny(vec().back());
  vec().pop_back();
  return out;
}

template <class T>
Value List<T>::PeekAsAny() const {
  return ToAny(Peek());
}

template <class T>
void List<T>::DeleteAt(int64_t i) {
  if (uint64_t(i) >= vec().size()) raiseListDeleteIndex(i, Len());
  vec().erase(vec().begin() + std::ptrdiff_t(i));
}

namespace list_detail {
// The position of the first element whose language value matches v, or -1.
template <class T>
int64_t findFromAny(const std::vector<T>& items, ValueCoerceGetAnyFn<T> get, const Value& v) {
  if constexpr (std::is_same_v<T, Value>) {
    if (get == &defaultValueCoerceGet) {  // identity: compare in place
      for (size_t i = 0; i < items.size(); ++i) {
        if (valueKeyEquals(items[i], v)) return int64_t(i);
      }
      return -1;
    }
  }
  if (!get) raiseListNoConversion();
  for (size_t i = 0; i < items.size(); ++i) {
    if (valueKeyEquals(get(items[i]), v)) return int64_t(i);
  }
  return -1;
}
}  // namespace list_detail

template <class T>
bool List<T>::HasItemFromAny(const Value& v) const {
  return list_detail::findFromAny(vec(), get_, v) >= 0;
}

template <class T>
bool List<T>::DeleteItemFromAny(const Value& v) {
  int64_t i = list_detail::findFromAny(vec(), get_, v);
  if (i < 0) return false;
  vec().erase(vec().begin() + std::ptrdiff_t(i));
  return true;
}

template <class T>
void List<T>::Shuffle() {
  // Fisher-Yates: position i swaps with a uniform draw from 0..i.
  for (size_t i = vec().size(); i > 1; --i) {
    size_t j = size_t(listRandomBelowOrEqual(uint64_t(i - 1)));
    if (j != i - 1) std::swap(vec()[i - 1], vec()[j]);
  }
}

template <class T>
void List<T>::SortOrdered() {
  if constexpr (kOrdered) {
    sortOrderedList(*this);
  } else {
    raisef("%s: elements have no natural order", kHostName);
  }
}

template <class T>
Ref<Iterator> List<T>::GetIter() {
  return Ref<Iterator>(new ListIterator<T>(std::vector<T>(vec()), get_));
}

}  // namespace wexel
