#include "internal/core/value/builtin_registrations.h"

#include <atomic>
#include <mutex>

#include "internal/core/collections/collection_types.h"
#include "internal/core/engine/word_types.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/type_system_types.h"

namespace wexel {

namespace {

struct BuiltInRegistration {
  const char* family;
  void (*fn)();
};

// In order. Each subsystem appends its own registration function here.
constexpr BuiltInRegistration kBuiltIns[] = {
    {"type system", registerTypeSystemTypes},
    {"primitive types", registerPrimitiveTypes},
    {"proto type", registerProtoType},
    {"lists", registerListTypes},
    {"ranges", registerRangeTypes},
    {"word types", registerWordTypes},
    {"code and data tables", registerCodeDataTableTypes},
    {"security restrictions", registerSRType},
};

std::recursive_mutex gRegisterMu;
std::atomic<bool> gRegistered{false};
bool gRunning = false;  // guarded by gRegisterMu

}  // namespace

void RegisterBuiltInTypes() {
  if (gRegistered.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> lk(gRegisterMu);
  // Other threads wait on the lock until the list has run; a registration
  // that itself asks for the built-ins (on this thread) returns at once.
  if (gRegistered.load(std::memory_order_relaxed) || gRunning) return;
  gRunning = true;
  for (const BuiltInRegistration& r : kBuiltIns) r.fn();
  gRegistered.store(true, std::memory_order_release);
}

}  // namespace wexel
