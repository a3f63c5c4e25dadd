#include "internal/core/value/object.h"

#include <mutex>

namespace wexel {

namespace {
// Append-only table of host classes. Slots are written once under the lock
// and published by the release store of the count, so readers need no lock.
constexpr uint32_t kMaxClasses = 4096;
ClassInfo gClasses[kMaxClasses];
std::atomic<uint32_t> gClassCount{1};  // id 0 is "no class"
std::mutex gClassMu;
const ClassInfo kNoClass{"<unknown>", false};
}  // namespace

uint32_t allocClassId(const char* name, bool valueBox) {
  std::lock_guard<std::mutex> lk(gClassMu);
  uint32_t id = gClassCount.load(std::memory_order_relaxed);
  if (id >= kMaxClasses) std::abort();  // a fixed, compile-time-known set of classes
  gClasses[id] = ClassInfo{name, valueBox};
  gClassCount.store(id + 1, std::memory_order_release);
  return id;
}

const ClassInfo& classInfo(uint32_t id) noexcept {
  if (id == 0 || id >= gClassCount.load(std::memory_order_acquire)) return kNoClass;
  return gClasses[id];
}

uint32_t classCount() noexcept { return gClassCount.load(std::memory_order_acquire); }

}  // namespace wexel
