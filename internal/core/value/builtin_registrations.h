// The one ordered list of built-in type registrations. Type ordinals are
// visible to scripts, so the order is fixed here, never left to static
// initialisers.
#pragma once

namespace wexel {

// Runs every subsystem's registration function in list order, once per
// process; later calls do nothing. Raises when a registration fails (a
// faulty built-in registration ends the start-up).
void RegisterBuiltInTypes();

}  // namespace wexel
