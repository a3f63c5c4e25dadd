/*
 * Wraps the process's three streams as values and installs them in a fresh run provider.
 */
#include "internal/core/io/stream/process_stdio.h"

#include "internal/core/io/stream/providers.h"

namespace wexel {

std::unique_ptr<RunProvider> NewRunProviderWithProcessStdio() {
  auto rp = NewRunProviderWithLimits(1024, 1024, 256);
  // Each call makes its own input buffer, so bytes read ahead here never reach another provider's
  // reader.
  rp->setStdin(Value::object(NewStdinTextReader()));
  rp->setStdout(Value::object(NewStdoutTextWriter()));
  rp->setStderr(Value::object(NewStderrTextWriter()));
  return rp;
}

}  // namespace wexel
