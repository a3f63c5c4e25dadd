/*
 * Holds the parts of the list family that do not depend on an element type, and instantiates the
 * templates for the supported ones. List constructors mark their class id in a table, which
 * ListOps::from reads to turn a value into a list. A second table maps each ListTypeId to its
 * registered language type; the factories read it when they create a list, so a type must be
 * registered before lists of it are made. Size checks, error messages, the random source for
 * shuffling and the shared empty list are here too.
 */
#include "internal/core/collections/list.h"

#include <array>
#include <atomic>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>

#include "internal/core/collections/byte_list.h"
#include "internal/core/collections/list_impl.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/catchable_fault.h"

namespace wexel {

template class List<Value>;
template class List<std::string>;
template class List<int8_t>;
template class List<int16_t>;
template class List<int32_t>;
template class List<int64_t>;
template class List<uint8_t>;
template class List<uint16_t>;
template class List<uint32_t>;
template class List<uint64_t>;
template class List<float>;
template class List<double>;

// The same element types as above except Value, which has no instantiation here.
template void sortOrderedList(List<std::string>&);
template void sortOrderedList(List<int8_t>&);
template void sortOrderedList(List<int16_t>&);
template void sortOrderedList(List<int32_t>&);
template void sortOrderedList(List<int64_t>&);
template void sortOrderedList(List<uint8_t>&);
template void sortOrderedList(List<uint16_t>&);
template void sortOrderedList(List<uint32_t>&);
template void sortOrderedList(List<uint64_t>&);
template void sortOrderedList(List<float>&);
template void sortOrderedList(List<double>&);

// ---------------------------------------------------------------- ListOps

namespace {
// Which host classes are lists: a dense table by class id, so that
// ListOps::from needs no dynamic_cast. Each list constructor marks its own
// class, so the mark happens-before any use of an object of that class.
constexpr uint32_t kMaxClasses = 4096;  // the size of the class-id table
std::atomic<bool> gListClass[kMaxClasses];
}  // namespace

// An id beyond the table is not marked, so ListOps::from would answer null for objects of that
// class.
ListOps::ListOps(uint32_t classId, uint32_t caps) noexcept : Object(classId, caps) {
  if (classId < kMaxClasses) gListClass[classId].store(true, std::memory_order_relaxed);
}

bool ListOps::isListClass(uint32_t classId) noexcept {
  return classId < kMaxClasses && gListClass[classId].load(std::memory_order_relaxed);
}

ListOps* ListOps::from(const Value& v) noexcept {
  if (!v.isObject()) return nullptr;
  Object* o = v.asObject();
  // The static_cast is valid because only the ListOps constructor sets a mark, so a marked class
  // derives from ListOps.
  return isListClass(o->classId()) ? static_cast<ListOps*>(o) : nullptr;
}

void ListOps::raiseReadOnly() { raise("List: the shared empty list cannot be changed"); }

void raiseListIndex(int64_t index, int64_t len) {
  raisef("List: index %d out of range for len %d", index, len);
}
void raiseListDeleteIndex(int64_t index, int64_t len) {
  raisef("List.DeleteAt: index %d out of range for len %d", index, len);
}
void raiseListEmpty(const char* op) { raisef("List.%s: list is empty", op); }
void raiseListNoConversion() { raise("List: this list has no element conversion"); }

// ---------------------------------------------------------------- sizes

void checkListCount(int64_t n, size_t elemSize, bool withLen, std::string_view who) {
  // The sign is tested before the cast below, which would turn -1 into 2^64 - 1 and report a wrong
  // cause.
  if (n < 0) raisef(withLen ? "%s: length must be >= 0" : "%s: capacity must be >= 0", who);
  checkAllocation(who, uint64_t(n), elemSize);
}

// Checks room for twice the size plus one, so an empty list still asks for one element: size 0
// checks 1, size 4 checks 9.
void checkListGrowth(size_t size, size_t elemSize) {
  checkAllocation("List.append", uint64_t(size) * 2 + 1, elemSize);
}

void raiseListAlloc(std::string_view who, int64_t n, size_t elemSize) {
  // Multiplied as unsigned 64-bit, so the message gives bytes, not elements: n = 1000 of 8-byte
  // elements reads 8000.
  raiseCatchable(format("%s: cannot allocate %d bytes", who, uint64_t(n) * elemSize));
}

// ---------------------------------------------------------------- random

namespace {
// xoshiro256** seeded per thread from the operating system's entropy: no
// lock, no shared state, and nothing in the system ever seeds it.
struct ShuffleSource {
  uint64_t s[4];
  ShuffleSource() {
    std::random_device rd;
    for (auto& w : s) w = (uint64_t(rd()) << 32) ^ rd();
    // An all-zero state would stay zero under the shifts and xors of next and yield 0 forever, so
    // one word is forced to be nonzero.
    if ((s[0] | s[1] | s[2] | s[3]) == 0) s[0] = 0x9e3779b97f4a7c15ull;
  }
  // k must be 1 to 63, since a shift by 64 is undefined; next uses 7 and 45.
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t next() {
    uint64_t r = rotl(s[1] * 5, 7) * 9;
    // Saved before s[1] changes below; the order of the following updates is part of the
    // generator.
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return r;
  }
};
}  // namespace

// Returns a uniform number in 0..bound, both ends included. The generator is created on a thread's
// first call, so threads share no state.
uint64_t listRandomBelowOrEqual(uint64_t bound) {
  thread_local ShuffleSource src;
  // The full range needs no reduction, and bound + 1 would wrap to 0 and make the modulo below
  // divide by zero.
  if (bound == std::numeric_limits<uint64_t>::max()) return src.next();
  // Lemire's multiply-and-reject: unbiased over 0..bound.
  const uint64_t range = bound + 1;
  unsigned __int128 m = (unsigned __int128)src.next() * range;
  uint64_t low = uint64_t(m);
  if (low < range) {
    // This is 2^64 mod range, the count of low values to reject. For bound 5, range is 6 and
    // threshold 4, so low values 0 to 3 are drawn again. The division is reached only when low is
    // below range, which is rare for small ranges.
    const uint64_t threshold = (0 - range) % range;
    while (low < threshold) {
      m = (unsigned __int128)src.next() * range;
      low = uint64_t(m);
    }
  }
  // The high half of the product is the result; being below range, it is at most bound.
  return uint64_t(m >> 64);
}

// ---------------------------------------------------------------- language types

namespace {
constexpr size_t kListTypeCount = size_t(ListTypeId::Count);
// Indexed by ListTypeId, so the order must follow the enum. Too few names would leave null entries
// at the end, which listTypeNamed must not compare with.
constexpr std::array<const char*, kListTypeCount> kListTypeNames = {
    "ProtoList",  "List",       "StringList", "AtomicList",  "AtomicStringList", "Int8List",
    "Int16List",  "Int32List",  "IntList",    "ByteList",    "Uint16List",       "Uint32List",
    "UintList",   "Float32List", "FloatList", "StringKeyValueList"};
std::atomic<Type*> gListTypes[kListTypeCount];
AnyList* gEmptyList = nullptr;  // written once under the static-init guard
std::atomic<bool> gEmptyMade{false};
}  // namespace

Type* listType(ListTypeId id) noexcept {
  return size_t(id) < kListTypeCount ? gListTypes[size_t(id)].load(std::memory_order_acquire) : nullptr;
}

void setListType(ListTypeId id, Type* t) noexcept {
  if (size_t(id) >= kListTypeCount) return;
  // The release pairs with the acquire in listType, so a thread that reads the pointer also sees
  // the type as it was filled in before registration.
  gListTypes[size_t(id)].store(t, std::memory_order_release);
  // The shared empty list may have been asked for before "List" registered.
  if (id == ListTypeId::List && gEmptyMade.load(std::memory_order_acquire)) gEmptyList->setLangType(t);
  if (id == ListTypeId::ByteList) ByteList::languageType = t;
}

const char* listTypeName(ListTypeId id) noexcept {
  return size_t(id) < kListTypeCount ? kListTypeNames[size_t(id)] : "";
}

// Null means either an unknown name or a known one whose type is not registered yet.
Type* listTypeNamed(std::string_view name) noexcept {
  for (size_t i = 0; i < kListTypeCount; ++i) {
    if (name == kListTypeNames[i]) return gListTypes[i].load(std::memory_order_acquire);
  }
  return nullptr;
}

// ---------------------------------------------------------------- lists of any values

namespace {
Ref<AnyList> makeAnyList(int64_t n, bool withLen, std::string_view who) {
  // The type may still be null here if "List" is not registered; only the shared empty list is
  // given its type afterwards.
  auto l = makeRef<AnyList>(listType(ListTypeId::List), MakeDefaultValueCoerceGetFn(),
                            MakeDefaultValueCoerceSetFn());
  sizeNewListItems(l->items(), n, withLen, who);
  return l;
}
}  // namespace

Ref<AnyList> NewAnyListWithCapacity(int64_t n) { return makeAnyList(n, false, "List.NewAnyListWithCapacity"); }
Ref<AnyList> NewAnyListWithLen(int64_t n) { return makeAnyList(n, true, "List.NewAnyListWithLen"); }

// Creation runs once, even when several threads make the first call together. All callers get the
// same object, hence the refusal of additions.
AnyList* GetEmptyAnyList() {
  static AnyList* const empty = [] {
    AnyList* l = makeImmortal<AnyList>(listType(ListTypeId::List), MakeDefaultValueCoerceGetFn(),
                                       MakeDefaultValueCoerceSetFn());
    l->refuseAdditions();
    gEmptyList = l;
    // Stored after gEmptyList, so a thread that reads true in setListType also sees the pointer.
    gEmptyMade.store(true, std::memory_order_release);
    return l;
  }();
  return empty;
}

}  // namespace wexel
