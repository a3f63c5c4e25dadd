/*
 * Environments are built in layers: the limits variant makes the provider and attaches a return
 * stack plus, when a global context exists, a find scope, and the stdio variant calls it and then
 * sets the three process streams.
 */
#include "internal/core/engine/run_environment.h"

#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/find_scope.h"
#include "internal/core/io/stream/providers.h"

namespace wexel {

std::unique_ptr<RunProvider> NewRunProviderWithLimits(int64_t dataMax, int64_t returnMax, int64_t auxMax) {
  auto rp = std::make_unique<RunProvider>(dataMax, returnMax, auxMax);
  rp->Return = OwnedPart<ReturnStackType>(new ReturnStackType("returnStack", returnMax, 32),
                                          {[](ReturnStackType* p) { delete p; }});
  // Before the global context exists, Scope stays as the constructor left it.
  if (DictionaryContext* g = GlobalDC()) rp->Scope = NewFindScope(g);
  return rp;
}

std::unique_ptr<RunProvider> NewRunProviderWithProcessStdio() {
  auto rp = NewRunProviderWithLimits(1024, 1024, 256);
  rp->setStdin(Value::object(NewStdinTextReader()));
  rp->setStdout(Value::object(NewStdoutTextWriter()));
  rp->setStderr(Value::object(NewStderrTextWriter()));
  return rp;
}

}  // namespace wexel
