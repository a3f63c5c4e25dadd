#include "internal/core/io/stream/process_stdio.h"

#include "internal/core/io/stream/providers.h"

namespace wexel {

std::unique_ptr<RunProvider> NewRunProviderWithProcessStdio() {
  auto rp = NewRunProviderWithLimits(1024, 1024, 256);
  rp->SetStdin(Value::object(NewStdinTextReader()));
  rp->SetStdout(Value::object(NewStdoutTextWriter()));
  rp->SetStderr(Value::object(NewStderrTextWriter()));
  return rp;
}

}  // namespace wexel
