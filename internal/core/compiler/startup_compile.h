// Start-up compile of the core library: the two built-in texts, then the
// built-in manifests, each compiled by the library compile
// (library_compile.h) while the global environment is built.
#pragma once

#include <string_view>

#include "internal/core/value/error.h"

namespace wexel {

class Task;
class RunProvider;

// The built-in texts (builtin_texts.cpp).
extern const std::string_view kBuiltinWordDefinitionText;
extern const std::string_view kBuiltinVarsConstsText;
extern const std::string_view kBuiltinManifestTranche2;
extern const std::string_view kBuiltinManifestTranche3;
extern const std::string_view kBuiltinManifestTranche4;

// The start-up compile the global-environment build runs: the core task,
// its run environment, then RunBootstrapInit. Returns the first failure
// (already written to standard error as a prompt error). May run script code.
Status runBootstrapCoreCompile(Task* task, RunProvider* rp);
// Raises the failure after writing it as a prompt error.
void RunBootstrapInit(Task* task, RunProvider* rp);

void enableBootstrapTranche3() noexcept;

// Installs runBootstrapCoreCompile as the global environment's start-up
// compile when compiling the core library at start-up is switched on
// (kCompileCoreLibraryAtStartup, or WEXEL_STARTUP_COMPILE=1/0 in the
// environment). Runs from the built-in registration list, before the build.
void registerStartupCompileHook();
bool startupCompileEnabled();

// Hands the engine what it asks of the compiler (compiler_hooks.h): new
// states for new tasks, the compiling flag of fault reports, a failed run's
// rollback and the retirement of a local module's context.
void installCompilerHooks();

}  // namespace wexel
