// The one ordered list of built-in type registrations. Type ordinals are
// visible to scripts, so the order is fixed here, never left to static
// initialisers. Declared here because the type registrar runs it on the
// first resolve; defined by the wiring (wexelembed/builtin_registrations.cpp),
// the one place that sees every subsystem.
#pragma once

namespace wexel {

// Runs every subsystem's registration function in list order, once per
// process; later calls do nothing. Raises when a registration fails (a
// faulty built-in registration ends the start-up).
void RegisterBuiltInTypes();

}  // namespace wexel
