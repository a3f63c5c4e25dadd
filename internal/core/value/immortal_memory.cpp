#include "internal/core/value/immortal_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "internal/core/value/startup_arena.h"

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

// A region hands out records by bumping `used` (thousands are made at
// start-up, so no lock on that path); the one that runs out is replaced
// under gMu. Regions are never unmapped: their records live for the process.
struct Region {
  char* base = nullptr;
  std::atomic<std::size_t> used{0};
};

std::mutex gMu;
std::atomic<Region*> gRegion{nullptr};

Region* newRegion() {
  void* m = mmap(nullptr, kRegionBytes + kHugeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  const auto at = (reinterpret_cast<std::uintptr_t>(m) + kHugeBytes - 1) & ~std::uintptr_t(kHugeBytes - 1);
  char* base = reinterpret_cast<char*>(at);
#if defined(MADV_HUGEPAGE)
  (void)madvise(base, kRegionBytes, MADV_HUGEPAGE);  // advice only: without huge pages, plain pages
#endif
  // The region's own record sits at its start.
  Region* r = new (base) Region();
  r->base = base;
  r->used.store((sizeof(Region) + 15) & ~std::size_t(15), std::memory_order_relaxed);
  return r;
}

}  // namespace

void* immortalAllocate(std::size_t bytes) {
  bytes = (bytes + 15) & ~std::size_t(15);
  // The start-up's records (about 400 KB) share the start-up arena's first
  // huge page with its other blocks (about 1.2 MB): one 2 MB fault fewer
  // than a region of their own. Arena blocks are never reused either.
  if (void* p = startupArenaAllocate(bytes)) return p;
  if (bytes > kRegionBytes / 64) return ::operator new(bytes);  // not a record; never freed either
  for (;;) {
    Region* r = gRegion.load(std::memory_order_acquire);
    if (r) {
      const std::size_t at = r->used.fetch_add(bytes, std::memory_order_relaxed);
      if (at + bytes <= kRegionBytes) return r->base + at;
    }
    std::lock_guard lk(gMu);
    if (gRegion.load(std::memory_order_acquire) == r) gRegion.store(newRegion(), std::memory_order_release);
  }
}

void immortalRelease(void*) noexcept {}

#endif

}  // namespace wexel
