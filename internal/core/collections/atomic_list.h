// Atomic lists: a List behind one mutex, the only list that several threads
// may use at once. Two element kinds exist: any values (AtomicList) and
// strings (AtomicStringList).
//
// Locking rules:
//   - every operation holds the mutex for exactly its own work and calls no
//     other locked operation, so the (non-recursive) mutex is never taken
//     twice by one thread;
//   - nothing that runs script code, touches a data stack or takes another
//     lock is called while the mutex is held: the language members pop
//     before and push after, EnqueueFromAny converts before locking, and
//     DequeueAsAny/PeekAsAny convert after unlocking;
//   - GetIter copies the elements under the lock and iterates the copy
//     without it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "internal/core/collections/list.h"

namespace wexel {

template <class T>
struct AtomicListTraits;
template <>
struct AtomicListTraits<Value> {
  static constexpr const char* kHostName = "AtomicList";
};
template <>
struct AtomicListTraits<std::string> {
  static constexpr const char* kHostName = "AtomicStringList";
};

template <class T>
class AtomicList final : public ListOps {
 public:
  static constexpr const char* kHostName = AtomicListTraits<T>::kHostName;
  using GetFn = ValueCoerceGetAnyFn<T>;
  using SetFn = ValueCoerceSetFromAnyFn<T>;

  AtomicList(Type* listType, GetFn get, SetFn set);

  // Host operations on elements as stored.
  T At(int64_t i) const;
  void Put(int64_t i, T e);
  void Append(T e);
  void InsertAt(int64_t i, T e);
  void Enqueue(T e);
  T Dequeue();
  T Peek() const;
  // Sizes the inner array as sizeNewListItems does (constructors only,
  // before the list is shared). Raises.
  void sizeNew(int64_t n, bool withLen, std::string_view who);

  int64_t Len() const override;
  Value AtAsAny(int64_t i) const override;
  void PutFromAny(int64_t i, const Value& v) override;
  void AppendFromAny(const Value& v) override;
  void InsertAtFromAny(int64_t i, const Value& v) override;
  void EnqueueFromAny(const Value& v) override;
  Value DequeueAsAny() override;
  Value PeekAsAny() const override;
  void DeleteAt(int64_t i) override;
  void Clear() override;
  bool HasItemFromAny(const Value& v) const override;
  bool DeleteItemFromAny(const Value& v) override;
  void Shuffle() override;
  bool IsOrdered() const noexcept override { return ListElemTraits<T>::kOrdered; }
  void SortOrdered() override;
  Ref<Iterator> GetIter() override;

 private:
  mutable std::mutex mu_;
  List<T> list_;  // never handed out
};

using AtomicAnyList = AtomicList<Value>;
using AtomicStringList = AtomicList<std::string>;

// n < 0 raises "AtomicList.NewAtomicAnyListWithCapacity: capacity must be >= 0"
// (and the like for the other three).
Ref<AtomicAnyList> NewAtomicAnyListWithCapacity(int64_t n);
Ref<AtomicAnyList> NewAtomicAnyListWithLen(int64_t n);  // n nulls
Ref<AtomicStringList> NewAtomicStringListWithCapacity(int64_t n);
Ref<AtomicStringList> NewAtomicStringListWithLen(int64_t n);  // n empty strings

extern template class AtomicList<Value>;
extern template class AtomicList<std::string>;

}  // namespace wexel
