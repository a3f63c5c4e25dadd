// What the embedding start-up opens, in order, the way an embedder opens the
// libraries of its interpreter: nothing below this folder calls these, so
// each ring links and runs without the rings above it.
#pragma once

#include <span>

#include "wexelembed/embed.h"

namespace wexel {

// The one ordered list of built-in type registrations. Type ordinals are
// visible to scripts, so the order is fixed here, never left to static
// initialisers. Runs every subsystem's registration function in list order,
// once per process; later calls do nothing. Raises when a registration
// fails (a faulty built-in registration ends the start-up).
void RegisterBuiltInTypes();

// A program's own families after the core's (embed.h), once per process:
// the first call with a list runs it, later calls do nothing. Raises as
// RegisterBuiltInTypes does.
void RegisterProgramTypes(std::span<const ProgramTypeFamily> families);

// Every hook of the core (CoreHooks, engine/core_hooks.h), filled in one
// place, ring by ring: what ring 0 asks, then the engine, the compiler and
// the session layer. EmbedStartup installs it once.
struct CoreHooks;
CoreHooks coreHooksOfTheRings();

// Installs the opcode bodies that live in the rings above the engine (the
// Layer rows of engine/opcodes.def). Idempotent.
void installCoreOpHandlers();

}  // namespace wexel
