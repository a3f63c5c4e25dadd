#include "internal/core/value/startup_arena.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

namespace wexel {

namespace {

constexpr std::size_t kHugeBytes = std::size_t(2) << 20;
constexpr std::size_t kAlign = 16;

// The region, mapped on the first allocation (which may come from a static
// initializer, before main): null until then, kUnmapped when mapping failed.
// gNext runs from 0 up and may pass the size; blocks past it are refused.
char* const kUnmapped = reinterpret_cast<char*>(std::uintptr_t(1));
std::atomic<char*> gBase{nullptr};
std::atomic<std::size_t> gNext{0};

// The mapping and the 2 MB-aligned start inside it.
struct Mapping {
  void* raw = nullptr;
  char* base = kUnmapped;
};

Mapping mapRegion() noexcept {
  constexpr std::size_t bytes = kStartupArenaBytes + kHugeBytes;
  void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return {};
  const auto at = (reinterpret_cast<std::uintptr_t>(m) + kHugeBytes - 1) & ~std::uintptr_t(kHugeBytes - 1);
  char* base = reinterpret_cast<char*>(at);
#if defined(MADV_HUGEPAGE)
  (void)madvise(base, kStartupArenaBytes, MADV_HUGEPAGE);  // advice only: without huge pages, plain pages
#endif
  return {m, base};
}

char* region() noexcept {
  char* base = gBase.load(std::memory_order_acquire);
  if (base) return base;
  const Mapping fresh = mapRegion();
  if (gBase.compare_exchange_strong(base, fresh.base, std::memory_order_acq_rel, std::memory_order_acquire))
    return fresh.base;
  if (fresh.raw) munmap(fresh.raw, kStartupArenaBytes + kHugeBytes);  // another thread mapped it first
  return base;
}

}  // namespace

void* startupArenaAllocate(std::size_t bytes) noexcept {
  if (bytes > kStartupArenaMaxBlock) return nullptr;
  if (gNext.load(std::memory_order_relaxed) >= kStartupArenaBytes) return nullptr;
  char* base = region();
  if (base == kUnmapped) return nullptr;
  const std::size_t size = bytes == 0 ? kAlign : (bytes + kAlign - 1) & ~(kAlign - 1);
  const std::size_t at = gNext.fetch_add(size, std::memory_order_relaxed);
  if (at + size > kStartupArenaBytes) return nullptr;
  return base + at;
}

bool startupArenaOwns(const void* p) noexcept {
  const char* base = gBase.load(std::memory_order_acquire);
  if (!base || base == kUnmapped) return false;
  const char* c = static_cast<const char*>(p);
  return c >= base && c < base + kStartupArenaBytes;
}

std::size_t startupArenaUsed() noexcept {
  const std::size_t n = gNext.load(std::memory_order_relaxed);
  return n < kStartupArenaBytes ? n : kStartupArenaBytes;
}

}  // namespace wexel
