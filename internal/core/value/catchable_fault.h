// A refusal a script may catch. Inside a run it becomes a throw of its
// message, as `throw` makes one, so `try … catch` sees it, when a catch
// mark above the run's nest floor can take it; with none it ends the run as
// any other fault does, with the same report. Elsewhere it is a Fault like
// any other. The allocation check refuses this way: a request too big for
// the machine is the script's to handle (one request of a server, say), not
// the end of the whole run.
#pragma once

#include <string>

#include "internal/core/value/error.h"

namespace wexel {

class CatchableFault : public Fault {
 public:
  using Fault::Fault;
};

[[noreturn, gnu::cold]] void raiseCatchable(std::string msg);

}  // namespace wexel
