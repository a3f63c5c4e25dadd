#include "internal/core/engine/code_data_table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define WEXEL_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WEXEL_LEAK_CHECKED 1
#endif
#endif
#ifdef WEXEL_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace wexel {

// Mapped rather than allocated: the heap (and a sanitizer's shadow of it)
// would account for the whole block at once, where a mapping takes memory
// only for the pages that are written. The leak checker does not look into
// mappings, so cells that hold references are shown to it.
void* reserveCells(size_t bytes, bool holdsReferences, size_t expectedBytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  populateCells(p, expectedBytes < bytes ? expectedBytes : bytes);
#ifdef WEXEL_LEAK_CHECKED
  if (holdsReferences) __lsan_register_root_region(p, bytes);
#else
  (void)holdsReferences;
#endif
  return p;
}

void populateCells(void* p, size_t bytes) noexcept {
  // MADV_POPULATE_WRITE (Linux 5.14): the pages in one call, at about half
  // the cost of faulting them one by one. Older kernels refuse the advice.
  constexpr int kPopulateWrite = 23;
  if (bytes > 0) (void)madvise(p, bytes, kPopulateWrite);
}

void unreserveCells(void* p, size_t bytes, bool holdsReferences) noexcept {
  if (!p) return;
#ifdef WEXEL_LEAK_CHECKED
  if (holdsReferences) __lsan_unregister_root_region(p, bytes);
#else
  (void)holdsReferences;
#endif
  munmap(p, bytes);
}

void releaseCellsPast(void* p, size_t usedBytes, size_t bytes) noexcept {
  if (!p) return;
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t from = (usedBytes + page - 1) / page * page;
  if (from < bytes) madvise(static_cast<char*>(p) + from, bytes - from, MADV_DONTNEED);
}

Ref<CodeTable> NewCodeTable(int64_t maxSize, int64_t capacity) { return makeRef<CodeTable>(maxSize, capacity); }

Ref<DataTable> NewDataTable(int64_t maxSize, int64_t capacity) { return makeRef<DataTable>(maxSize, capacity); }

}  // namespace wexel

namespace wexel {

void DataTable::Truncate(int64_t n) {
  const int64_t len = Len();
  CodeDataTable<Value>::Truncate(n);  // checks n first
  if (n >= len) return;
  {
    std::lock_guard lk(removalsMu_);
    if (removals_.size() < size_t(len)) removals_.resize(size_t(len), 0);
    for (int64_t i = n; i < len; ++i) ++removals_[size_t(i)];
  }
  truncations_.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t DataTable::removalsOf(int64_t idx) const {
  std::lock_guard lk(removalsMu_);
  return idx >= 0 && size_t(idx) < removals_.size() ? removals_[size_t(idx)] : 0;
}

}  // namespace wexel
