/*
 * Allocates a run environment that its caller solely owns.
 */
#include "internal/core/engine/run_provider.h"

namespace wexel {

// returnMax also limits OStack; Return, Scope and parser start null.
std::unique_ptr<RunProvider> NewRunProviderWithLimits(int64_t dataMax, int64_t returnMax, int64_t auxMax) {
  return std::make_unique<RunProvider>(dataMax, returnMax, auxMax);
}

}  // namespace wexel
