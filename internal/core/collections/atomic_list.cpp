/*
 * Makes a list usable from several threads by putting one mutex in front of an ordinary inner
 * list. A call locks, forwards to the inner list, and unlocks on return, so single calls are
 * atomic but a sequence of calls is not: another thread may run between Len and At. Index and
 * emptiness checks happen inside the same locked call as the access they guard. The factory
 * functions at the end build a list, size it and only then hand it out.
 */
#include "internal/core/collections/atomic_list.h"

#include "internal/core/collections/typed_lists.h"
#include "internal/core/value/fmt.h"

namespace wexel {

// The class id passed to ListOps is what lets ListOps::from recognise this class, which wraps a
// List instead of deriving from one. The inner list gets the same language type and converters.
template <class T>
AtomicList<T>::AtomicList(Type* listType, GetFn get, SetFn set)
    : ListOps(classIdOf<AtomicList>(), kCapTyped | kCapIterable), list_(listType, get, set) {
  setLangType(listType);  // read without the lock: it never changes
}

namespace {
using Lock = std::lock_guard<std::mutex>;
}

template <class T>
T AtomicList<T>::At(int64_t i) const {
  // The element is returned by value, and the copy is made before the guard is destroyed; a
  // reference would outlive the lock.
  Lock lk(mu_);
  return list_.At(i);
}
template <class T>
void AtomicList<T>::Put(int64_t i, T e) {
  Lock lk(mu_);
  list_.Put(i, std::move(e));
}
template <class T>
void AtomicList<T>::Append(T e) {
  Lock lk(mu_);
  list_.Append(std::move(e));
}
template <class T>
void AtomicList<T>::InsertAt(int64_t i, T e) {
  Lock lk(mu_);
  list_.InsertAt(i, std::move(e));
}
template <class T>
void AtomicList<T>::Enqueue(T e) {
  Lock lk(mu_);
  list_.Enqueue(std::move(e));
}
// The emptiness check and the removal share one lock, so two threads cannot take the same element.
// Checking Len first guarantees nothing, as another thread may empty the list in between.
template <class T>
T AtomicList<T>::Dequeue() {
  Lock lk(mu_);
  return list_.Dequeue();
}
template <class T>
T AtomicList<T>::Peek() const {
  Lock lk(mu_);
  return list_.Peek();
}
template <class T>
void AtomicList<T>::sizeNew(int64_t n, bool withLen, std::string_view who) {
  Lock lk(mu_);
  sizeNewListItems(list_.items(), n, withLen, who);
}

template <class T>
int64_t AtomicList<T>::Len() const {
  Lock lk(mu_);
  return list_.Len();
}
template <class T>
Value AtomicList<T>::AtAsAny(int64_t i) const {
  Lock lk(mu_);
  return list_.AtAsAny(i);
}
template <class T>
void AtomicList<T>::PutFromAny(int64_t i, const Value& v) {
  Lock lk(mu_);
  list_.PutFromAny(i, v);  // index check first, then the conversion
}
template <class T>
void AtomicList<T>::AppendFromAny(const Value& v) {
  // The conversion is pure host code; doing it before the lock shortens
  // the time the lock is held without changing what anyone can observe.
  T e = list_.FromAny(v);
  Lock lk(mu_);
  list_.Append(std::move(e));
}
template <class T>
void AtomicList<T>::InsertAtFromAny(int64_t i, const Value& v) {
  Lock lk(mu_);
  list_.InsertAtFromAny(i, v);
}
template <class T>
void AtomicList<T>::EnqueueFromAny(const Value& v) {
  // Conversion comes first, as in AppendFromAny; there is no index whose check would have to
  // precede it.
  T e = list_.FromAny(v);
  Lock lk(mu_);
  list_.Enqueue(std::move(e));
}
template <class T>
Value AtomicList<T>::DequeueAsAny() {
  // Dequeue takes the lock itself, so this method must not hold it: locking the mutex twice on one
  // thread would deadlock.
  T e = Dequeue();
  return list_.ToAny(e);  // after the lock is released
}
template <class T>
Value AtomicList<T>::PeekAsAny() const {
  T e = Peek();
  return list_.ToAny(e);
}
template <class T>
void AtomicList<T>::DeleteAt(int64_t i) {
  Lock lk(mu_);
  list_.DeleteAt(i);
}
template <class T>
void AtomicList<T>::Clear() {
  Lock lk(mu_);
  list_.Clear();
}
template <class T>
bool AtomicList<T>::HasItemFromAny(const Value& v) const {
  Lock lk(mu_);
  return list_.HasItemFromAny(v);
}
// Search and removal are one locked step, so the position found cannot shift before the element is
// deleted.
template <class T>
bool AtomicList<T>::DeleteItemFromAny(const Value& v) {
  Lock lk(mu_);
  return list_.DeleteItemFromAny(v);
}
template <class T>
void AtomicList<T>::Shuffle() {
  // Held for the whole shuffle, so no other thread sees a half-permuted list.
  Lock lk(mu_);
  list_.Shuffle();
}
template <class T>
void AtomicList<T>::SortOrdered() {
  Lock lk(mu_);
  list_.SortOrdered();
}
// Iteration is over a snapshot: with three elements at the call, a later append still leaves the
// iterator with three. The price is a full copy for each iterator.
template <class T>
Ref<Iterator> AtomicList<T>::GetIter() {
  std::vector<T> snapshot;
  {
    // The inner block ends the lock before the iterator is allocated.
    Lock lk(mu_);
    snapshot = list_.items();
  }
  return Ref<Iterator>(new ListIterator<T>(std::move(snapshot), list_.CoerceGetAnyFn()));
}

// These match the extern template declarations in the header; a further element type needs both
// lines and an AtomicListTraits entry.
template class AtomicList<Value>;
template class AtomicList<std::string>;

// ---------------------------------------------------------------- constructors

namespace {
template <class T>
Ref<AtomicList<T>> makeAtomic(int64_t n, bool withLen, const char* who, ListTypeId id,
                              ValueCoerceGetAnyFn<T> get, ValueCoerceSetFromAnyFn<T> set) {
  auto l = makeRef<AtomicList<T>>(listType(id), get, set);
  // Sized before the reference leaves this function, so no other thread can see the list without
  // its final length.
  l->sizeNew(n, withLen, who);
  return l;
}
}  // namespace

Ref<AtomicAnyList> NewAtomicAnyListWithCapacity(int64_t n) {
  return makeAtomic<Value>(n, false, "AtomicList.NewAtomicAnyListWithCapacity", ListTypeId::AtomicList,
                           MakeDefaultValueCoerceGetFn(), MakeDefaultValueCoerceSetFn());
}
Ref<AtomicAnyList> NewAtomicAnyListWithLen(int64_t n) {
  return makeAtomic<Value>(n, true, "AtomicList.NewAtomicAnyListWithLen", ListTypeId::AtomicList,
                           MakeDefaultValueCoerceGetFn(), MakeDefaultValueCoerceSetFn());
}
Ref<AtomicStringList> NewAtomicStringListWithCapacity(int64_t n) {
  return makeAtomic<std::string>(n, false, "AtomicStringList.NewAtomicStringListWithCapacity",
                                 ListTypeId::AtomicStringList, MakeStringListCoerceGetFn(),
                                 MakeStringListCoerceSetFn());
}
Ref<AtomicStringList> NewAtomicStringListWithLen(int64_t n) {
  return makeAtomic<std::string>(n, true, "AtomicStringList.NewAtomicStringListWithLen",
                                 ListTypeId::AtomicStringList, MakeStringListCoerceGetFn(),
                                 MakeStringListCoerceSetFn());
}

}  // namespace wexel
