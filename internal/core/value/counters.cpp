#include "internal/core/value/counters.h"

namespace wexel {

Ref<AtomicInt> NewAtomicInt() { return makeRef<AtomicInt>(); }

}  // namespace wexel
