#include "internal/core/value/immortal_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

namespace wexel {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

void* immortalAllocate(std::size_t bytes) { return ::operator new(bytes); }

void immortalRelease(void* p) noexcept { ::operator delete(p); }

#else

namespace {

// Address space per region (taken page by page as it is used) and the huge
// page size the regions are aligned to.
constexpr std::size_t kRegionBytes = std::size_t(64) << 20;
constexpr std::size_t kHugeBytes = std::size_t(2) << 20;

std::mutex gMu;
char* gNext = nullptr;  // under gMu
char* gEnd = nullptr;   // under gMu

void newRegion() {
  void* m = mmap(nullptr, kRegionBytes + kHugeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  const auto at = (reinterpret_cast<std::uintptr_t>(m) + kHugeBytes - 1) & ~std::uintptr_t(kHugeBytes - 1);
  gNext = reinterpret_cast<char*>(at);
  gEnd = gNext + kRegionBytes;
#if defined(MADV_HUGEPAGE)
  (void)madvise(gNext, kRegionBytes, MADV_HUGEPAGE);  // advice only: without huge pages, plain pages
#endif
}

}  // namespace

void* immortalAllocate(std::size_t bytes) {
  bytes = (bytes + 15) & ~std::size_t(15);
  if (bytes > kRegionBytes / 64) return ::operator new(bytes);  // not a record; never freed either
  std::lock_guard lk(gMu);
  if (std::size_t(gEnd - gNext) < bytes) newRegion();
  void* p = gNext;
  gNext += bytes;
  return p;
}

void immortalRelease(void*) noexcept {}

#endif

}  // namespace wexel
