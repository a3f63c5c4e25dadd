// Maps: the memory of the tables, conversions, lookups that fail, and the
// two instantiations.
#include "internal/core/collections/map.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "internal/core/collections/typed_lists.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

// Supplies the block memory behind the hash tables, and the map code kept out of line. SlotArray
// and SlotIndex grow through tableRealloc and release through tableFree, which tell mapped blocks
// from malloc ones by byte size alone, so callers must pass the exact old size. The two type
// pointers are set at registration and copied into each map as it is made.
Type* gMapType = nullptr;
Type* gStringMapType = nullptr;

// Blocks from this size on are mapped on their own.
constexpr size_t kMappedFrom = size_t(1) << 20;

#if defined(__linux__)
void* mapZeroed(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

// Advice on the whole mapping: advice on part of it would split it in
// two, and mremap refuses to grow a split mapping.
void offerHugePages(void* p, size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
  (void)madvise(p, bytes, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}
#endif

}  // namespace

// SlotIndex skips zeroing the added part when this is true, so it must agree with tableRealloc:
// 262144 buckets of 4 bytes make exactly 1 MiB and count as mapped.
bool tableMapped(size_t bytes) noexcept {
#if defined(__linux__)
  return bytes >= kMappedFrom;
#else
  (void)bytes;
  return false;
#endif
}

void* tableRealloc(void* p, size_t oldBytes, size_t newBytes) {
#if defined(__linux__)
  if (newBytes >= kMappedFrom) {
    void* q;
    if (oldBytes >= kMappedFrom) {
      // On failure the old mapping stays intact and still belongs to the caller.
      q = mremap(p, oldBytes, newBytes, MREMAP_MAYMOVE);
      if (q == MAP_FAILED) throw std::bad_alloc();
    } else {
      q = mapZeroed(newBytes);
      if (oldBytes) std::memcpy(q, p, oldBytes);
      std::free(p);
    }
    offerHugePages(q, newBytes);
    return q;
  }
#endif
  (void)oldBytes;
  // A mapped block must never shrink below the threshold, since realloc cannot take it.
  void* q = std::realloc(p, newBytes);
  if (!q && newBytes) throw std::bad_alloc();
  return q;
}

void tableFree(void* p, size_t bytes) noexcept {
  if (!p) return;
#if defined(__linux__)
  if (bytes >= kMappedFrom) {
    munmap(p, bytes);
    return;
  }
#endif
  (void)bytes;
  std::free(p);
}

void raiseUndefinedIteratorState() {
  raise("Current() called on undefined iterator state. Call GetNext() successfully first.");
}

template <class K>
Value Map<K>::getConverted(const Value& key) {
  // The search uses the converted key, but the error names the key as given.
  if (V* v = items.find(CoerceKeyFromAnyFn(key))) return CoerceValueGetAnyFn(*v);
  raiseKeyNotFound(key);
}

template <class K>
void Map<K>::raiseKeyNotFound(const Value& key) {
  raisef("Map.Get: key %v not found", key);
}

template class Map<Value>;
template class Map<std::string>;

Type* mapLanguageType() noexcept { return gMapType; }
void setMapLanguageTypes(Type* anyMap, Type* stringMap) noexcept {
  gMapType = anyMap;
  gStringMapType = stringMap;
}

// Get and Put skip these default conversions when keepsAsGiven recognises them.
Ref<AnyMap> NewAnyMap() {
  return makeRef<AnyMap>(gMapType, MakeDefaultValueCoerceSetFn(), MakeDefaultValueCoerceGetFn(),
                         MakeDefaultValueCoerceSetFn());
}

// With std::string keys, Get goes through getConverted every time.
Ref<StringMap> NewStringMap() {
  return makeRef<StringMap>(gStringMapType, MakeStringListCoerceSetFn(), MakeDefaultValueCoerceGetFn(),
                            MakeDefaultValueCoerceSetFn());
}

}  // namespace wexel
