// The ordered container of the language: one growable, contiguous array of
// elements of one element type, with the two conversions between that
// element type and language values.
//
// Two layers:
//   ListOps  - the language-facing operations (conversions included) as
//              virtual calls, shared by every list and atomic list, so the
//              members, loop words and membership tests need one code path.
//   List<T>  - the container over one element type. Host code that knows
//              the element type calls At/Append/... directly; those are
//              inline here. The language-facing overrides and everything
//              heavier live in list_impl.h and are instantiated once, in
//              list.cpp, for the element types of the system.
//
// Invariants that every operation keeps:
//   - every check and every conversion happens before the first change, so
//     a failing operation leaves the list as it was;
//   - positions and lengths are int64_t; Len() == items().size();
//   - a list has no lock: one task uses it at a time (AtomicList is the
//     shared form).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/core/value/interfaces.h"
#include "internal/core/value/stack.h"
#include "internal/core/value/value.h"

namespace wexel {

// ---------------------------------------------------------------- base

class ListOps : public Object, public Iterable, public NaturalStringer {
 public:
  ListOps(uint32_t classId, uint32_t caps) noexcept;

  Iterable* asIterable() noexcept override { return this; }
  NaturalStringer* asNaturalStringer() noexcept override {
    return has(kCapNaturalStringer) ? this : nullptr;
  }
  // Only the list of any values prints a fixed name ("List").
  std::string NaturalString() const override { return "List"; }

  // All of these may raise; none runs script code.
  virtual int64_t Len() const = 0;
  virtual Value AtAsAny(int64_t i) const = 0;
  virtual void PutFromAny(int64_t i, const Value& v) = 0;
  virtual void AppendFromAny(const Value& v) = 0;
  virtual void InsertAtFromAny(int64_t i, const Value& v) = 0;
  // Converts v, then puts it at the front.
  virtual void EnqueueFromAny(const Value& v) = 0;
  // Dequeue/Peek with the element converted to a language value.
  virtual Value DequeueAsAny() = 0;
  virtual Value PeekAsAny() const = 0;
  virtual void DeleteAt(int64_t i) = 0;
  virtual void Clear() = 0;
  virtual bool HasItemFromAny(const Value& v) const = 0;
  virtual bool DeleteItemFromAny(const Value& v) = 0;
  virtual void Shuffle() = 0;
  // Lists of strings, integers and floats have a natural order; SortOrdered
  // raises on the others.
  virtual bool IsOrdered() const noexcept = 0;
  virtual void SortOrdered() = 0;

  // The list (or atomic list) a value holds, or null.
  static ListOps* from(const Value& v) noexcept;
  static bool isListClass(uint32_t classId) noexcept;

  // A list that refuses additions (the process-wide empty list, see
  // GetEmptyAnyList). Set before the list is shared.
  bool readOnly() const noexcept { return readOnly_; }
  void refuseAdditions() noexcept { readOnly_ = true; }

 protected:
  [[noreturn, gnu::cold]] static void raiseReadOnly();
  bool readOnly_ = false;
};

// Failures shared by every list. Out of line and cold so the inline hot
// paths stay small.
[[noreturn, gnu::cold]] void raiseListIndex(int64_t index, int64_t len);   // "List: index %d out of range for len %d"
[[noreturn, gnu::cold]] void raiseListDeleteIndex(int64_t index, int64_t len);
[[noreturn, gnu::cold]] void raiseListEmpty(const char* op);  // "List.<op>: list is empty"
[[noreturn, gnu::cold]] void raiseListNoConversion();

// Checks a constructor's count before any allocation: n < 0 raises "<who>:
// length must be >= 0" (withLen) or "<who>: capacity must be >= 0"; n
// elements of `elemSize` bytes beyond the shared limit (checkAllocation)
// raise "<who>: cannot allocate N bytes", so a script asking for 2^62
// elements gets a clear fault instead of an out-of-memory abort.
void checkListCount(int64_t n, size_t elemSize, bool withLen, std::string_view who);
// A full array of `size` elements is about to double: the new size goes
// through the shared allocation check first ("List.append: cannot allocate
// N bytes"), so a list grown one element at a time stops with a fault at the
// size a constructor would refuse.
[[gnu::cold]] void checkListGrowth(size_t size, size_t elemSize);
// The allocator refused a checked count: "<who>: cannot allocate N bytes".
[[noreturn, gnu::cold]] void raiseListAlloc(std::string_view who, int64_t n, size_t elemSize);

// The array of a list a constructor is making: the count checked as above,
// then n zero elements (withLen) or room for n.
template <class T>
void sizeNewListItems(std::vector<T>& items, int64_t n, bool withLen, std::string_view who) {
  checkListCount(n, sizeof(T), withLen, who);
  try {
    if (withLen) items.resize(size_t(n));
    else items.reserve(size_t(n));
  } catch (const std::bad_alloc&) {
    raiseListAlloc(who, n, sizeof(T));
  }
}

// A uniform draw from 0..bound inclusive, from a source seeded
// unpredictably in each process; safe from several threads at once.
uint64_t listRandomBelowOrEqual(uint64_t bound);

// ---------------------------------------------------------------- element traits

// Host class name (what %T prints) and natural order of each element type.
// Element types of other subsystems may specialise this before they
// instantiate List<T> through list_impl.h.
template <class T>
struct ListElemTraits {
  static constexpr const char* kHostName = "HostList";
  static constexpr bool kOrdered = false;
};
#define WEXEL_LIST_ELEM(T, NAME, ORDERED)                   \
  template <>                                               \
  struct ListElemTraits<T> {                                \
    static constexpr const char* kHostName = NAME;          \
    static constexpr bool kOrdered = ORDERED;               \
  }
WEXEL_LIST_ELEM(Value, "List", false);
WEXEL_LIST_ELEM(std::string, "StringList", true);
WEXEL_LIST_ELEM(int8_t, "Int8List", true);
WEXEL_LIST_ELEM(int16_t, "Int16List", true);
WEXEL_LIST_ELEM(int32_t, "Int32List", true);
WEXEL_LIST_ELEM(int64_t, "IntList", true);
WEXEL_LIST_ELEM(uint16_t, "Uint16List", true);
WEXEL_LIST_ELEM(uint32_t, "Uint32List", true);
WEXEL_LIST_ELEM(uint64_t, "UintList", true);
WEXEL_LIST_ELEM(float, "Float32List", true);
WEXEL_LIST_ELEM(double, "FloatList", true);
#undef WEXEL_LIST_ELEM
// Bytes live in a shared buffer: streams and HTTP bodies keep a reference
// to the buffer of the ByteList they read or fill (see byte_list.h).
template <>
struct ListElemTraits<uint8_t> {
  static constexpr const char* kHostName = "ByteList";
  static constexpr bool kOrdered = true;
  static constexpr bool kSharedStorage = true;
};

template <class T>
constexpr bool listSharedStorage() {
  if constexpr (requires { ListElemTraits<T>::kSharedStorage; }) return ListElemTraits<T>::kSharedStorage;
  return false;
}

// The array of a list: held in place, or behind a shared pointer for the
// element types whose buffer other objects share.
template <class T, bool Shared = listSharedStorage<T>()>
struct ListStorage {
  std::vector<T> v;
  std::vector<T>& get() noexcept { return v; }
  const std::vector<T>& get() const noexcept { return v; }
};
template <class T>
struct ListStorage<T, true> {
  std::shared_ptr<std::vector<T>> p = std::make_shared<std::vector<T>>();
  std::vector<T>& get() noexcept { return *p; }
  const std::vector<T>& get() const noexcept { return *p; }
};

// The two conversions a list carries. Plain function pointers: chosen once
// when the list is made, called without indirection through a closure.
template <class T>
using ValueCoerceGetAnyFn = Value (*)(const T&);
template <class T>
using ValueCoerceSetFromAnyFn = T (*)(const Value&);

// Identity conversions of the containers of any values.
inline Value defaultValueCoerceGet(const Value& v) { return v; }
inline Value defaultValueCoerceSet(const Value& v) { return v; }
inline ValueCoerceGetAnyFn<Value> MakeDefaultValueCoerceGetFn() { return &defaultValueCoerceGet; }
inline ValueCoerceSetFromAnyFn<Value> MakeDefaultValueCoerceSetFn() { return &defaultValueCoerceSet; }

// ---------------------------------------------------------------- List<T>

template <class T>
class List : public ListOps {
 public:
  using Elem = T;
  using GetFn = ValueCoerceGetAnyFn<T>;
  using SetFn = ValueCoerceSetFromAnyFn<T>;
  static constexpr const char* kHostName = ListElemTraits<T>::kHostName;
  static constexpr bool kOrdered = ListElemTraits<T>::kOrdered;

  // A list without a language type or conversions (host-only lists).
  List() : List(nullptr, nullptr, nullptr) {}
  List(Type* listType, GetFn get, SetFn set) : List(classIdOf<List>(), listType, get, set) {}

  // --- element access as stored (no conversion)
  int64_t Len() const noexcept final { return int64_t(vec().size()); }
  int64_t Cap() const noexcept { return int64_t(vec().capacity()); }
  void checkIndexGet(int64_t i) const {
    if (uint64_t(i) >= vec().size()) raiseListIndex(i, Len());
  }
  const T& At(int64_t i) const {
    checkIndexGet(i);
    return vec()[size_t(i)];
  }
  void Put(int64_t i, T e) {
    checkIndexGet(i);
    vec()[size_t(i)] = std::move(e);
  }
  void Append(T e) {
    if (readOnly_) raiseReadOnly();
    roomForOne();
    vec().push_back(std::move(e));
  }
  void InsertAt(int64_t i, T e);
  void Enqueue(T e) { InsertAt(0, std::move(e)); }
  T Dequeue() {
    if (vec().empty()) raiseListEmpty("Dequeue");
    T e = std::move(vec().back());
    vec().pop_back();
    return e;
  }
  const T& Peek() const {
    if (vec().empty()) raiseListEmpty("Peek");
    return vec().back();
  }

  // The array itself, for host code that fills or reads it in bulk. The
  // caller keeps the list's rules (one task at a time).
  std::vector<T>& items() noexcept { return store_.get(); }
  const std::vector<T>& items() const noexcept { return store_.get(); }
  // Takes over an array without copying it.
  void setItems(std::vector<T>&& v) noexcept { store_.get() = std::move(v); }

  GetFn CoerceGetAnyFn() const noexcept { return get_; }
  SetFn CoerceSetFromAnyFn() const noexcept { return set_; }
  // Converts a language value to an element (raises the conversion's own
  // failure), and an element to a language value.
  T FromAny(const Value& v) const {
    if (!set_) raiseListNoConversion();
    return set_(v);
  }
  Value ToAny(const T& e) const {
    if (!get_) raiseListNoConversion();
    return get_(e);
  }
  // Gives a list made by host code its language type and conversions
  // (InitNewStringList and the like).
  void setLanguageFace(Type* listType, GetFn get, SetFn set) noexcept {
    setLangType(listType);
    get_ = get;
    set_ = set;
  }

  // --- language-facing operations (list_impl.h)
  Value AtAsAny(int64_t i) const final;
  void PutFromAny(int64_t i, const Value& v) final;
  void AppendFromAny(const Value& v) final;
  void InsertAtFromAny(int64_t i, const Value& v) final;
  void EnqueueFromAny(const Value& v) final;
  Value DequeueAsAny() final;
  Value PeekAsAny() const final;
  void DeleteAt(int64_t i) final;
  void Clear() final { vec().clear(); }  // the capacity stays
  bool HasItemFromAny(const Value& v) const final;
  bool DeleteItemFromAny(const Value& v) final;
  void Shuffle() final;
  bool IsOrdered() const noexcept final { return kOrdered; }
  void SortOrdered() final;
  Ref<Iterator> GetIter() final;

 protected:
  // For host classes that extend a list (ByteList, StringKeyValueList):
  // they keep every list operation under a class id of their own.
  List(uint32_t classId, Type* listType, GetFn get, SetFn set)
      : ListOps(classId, kCapTyped | kCapIterable |
                             (std::is_same_v<T, Value> ? kCapNaturalStringer : 0u)),
        get_(get),
        set_(set) {
    setLangType(listType);
  }

 private:
  GetFn get_;
  SetFn set_;
  ListStorage<T> store_;

 protected:
  // Before an element is added: a full array's growth is checked first.
  void roomForOne() {
    const std::vector<T>& v = vec();
    if (v.size() == v.capacity()) [[unlikely]] checkListGrowth(v.size(), sizeof(T));
  }
  std::vector<T>& vec() noexcept { return store_.get(); }
  const std::vector<T>& vec() const noexcept { return store_.get(); }
  ListStorage<T>& listStorage() noexcept { return store_; }
  const ListStorage<T>& listStorage() const noexcept { return store_; }
};

// The iterator over a snapshot taken when the walk starts.
template <class T>
class ListIterator final : public Iterator {
 public:
  static constexpr const char* kHostName = "ListIterator";
  ListIterator(std::vector<T> snapshot, ValueCoerceGetAnyFn<T> coerce)
      : Iterator(classIdOf<ListIterator>(), kCapIterator), items_(std::move(snapshot)), coerce_(coerce) {}

  bool GetNext() override {
    if (index_ < int64_t(items_.size()) - 1) {
      ++index_;
      return true;
    }
    return false;
  }
  // Before the first GetNext the position -1 is out of range.
  Value Current() override {
    if (uint64_t(index_) >= items_.size()) raiseListIndex(index_, int64_t(items_.size()));
    if (!coerce_) raiseListNoConversion();
    return coerce_(items_[size_t(index_)]);
  }
  int64_t index() const noexcept { return index_; }

 private:
  std::vector<T> items_;
  ValueCoerceGetAnyFn<T> coerce_;
  int64_t index_ = -1;
};

template <class T>
void List<T>::InsertAt(int64_t i, T e) {
  if (readOnly_) raiseReadOnly();
  if (i != Len()) checkIndexGet(i);
  roomForOne();
  vec().insert(vec().begin() + std::ptrdiff_t(i), std::move(e));
}

// Sorts a list of an ordered element type in place, ascending: integers by
// value (unsigned as unsigned), floats by value with every NaN first,
// strings byte by byte.
template <class T>
void sortOrderedList(List<T>& l);

// ---------------------------------------------------------------- lists of any values

using AnyList = List<Value>;

// An empty list of any values with room for n (n < 0: "List.NewAnyListWithCapacity:
// capacity must be >= 0"); typed as the registered "List".
Ref<AnyList> NewAnyListWithCapacity(int64_t n);
// n nulls ("List.NewAnyListWithLen: length must be >= 0").
Ref<AnyList> NewAnyListWithLen(int64_t n);
// The one process-wide empty List, made on first use (also from several
// threads at once). It refuses additions, so every reader keeps receiving
// an empty list.
AnyList* GetEmptyAnyList();

// ---------------------------------------------------------------- language types

// The language types of the list family, filled when they register. A list
// made before registration has no language type.
enum class ListTypeId : uint8_t {
  ProtoList, List, StringList, AtomicList, AtomicStringList,
  Int8List, Int16List, Int32List, IntList, ByteList, Uint16List, Uint32List, UintList,
  Float32List, FloatList, StringKeyValueList, Count
};
Type* listType(ListTypeId id) noexcept;
void setListType(ListTypeId id, Type* t) noexcept;
// The list type registered under that name (one of the sixteen), else null.
Type* listTypeNamed(std::string_view name) noexcept;
const char* listTypeName(ListTypeId id) noexcept;

// Instantiated once in list.cpp.
extern template class List<Value>;
extern template class List<std::string>;
extern template class List<int8_t>;
extern template class List<int16_t>;
extern template class List<int32_t>;
extern template class List<int64_t>;
extern template class List<uint8_t>;
extern template class List<uint16_t>;
extern template class List<uint32_t>;
extern template class List<uint64_t>;
extern template class List<float>;
extern template class List<double>;

}  // namespace wexel
