// Run environments the interpreter can run on: the value stacks and streams
// of a RunProvider plus the engine's own parts, the return stack of call
// frames and the find scope.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/core/value/run_provider.h"

namespace wexel {

// Every caller in the system passes (1024, 1024, 256). The find scope is set
// over the global context once it exists. Never fails.
std::unique_ptr<RunProvider> NewRunProviderWithLimits(int64_t dataMax, int64_t returnMax, int64_t auxMax);

// Limits (1024, 1024, 256); standard input buffered over the process's,
// standard output and error the two standard-stream writers (the interactive
// prompt's environment). Never fails.
std::unique_ptr<RunProvider> NewRunProviderWithProcessStdio();

}  // namespace wexel
