// A run environment bound to the process's standard streams (the
// interactive prompt's).
#pragma once

#include <memory>

#include "internal/core/value/run_provider.h"

namespace wexel {

// Limits (1024, 1024, 256); standard input buffered over the process's,
// standard output and error the two standard-stream writers. Never fails.
std::unique_ptr<RunProvider> NewRunProviderWithProcessStdio();

}  // namespace wexel
