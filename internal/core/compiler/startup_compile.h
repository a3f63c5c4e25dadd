// Start-up compile of the core library: the two built-in texts, then the
// built-in manifests, each compiled by the library compile
// (library_compile.h) while the global environment is built.
#pragma once

#include <string_view>

#include "internal/core/value/error.h"

namespace wexel {

class CompilerState;
class DictionaryContext;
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

// Has the start-up compile take the built-in tranche-3 manifest (the
// desktop widget library) as well; never cleared.
void requestBootstrapTranche3() noexcept;

// Whether compiling the core library at start-up is switched on
// (kCompileCoreLibraryAtStartup, or WEXEL_STARTUP_COMPILE=1/0 in the
// environment): the embedding start-up then hands runBootstrapCoreCompile
// down as the global environment's start-up compile.
bool startupCompileEnabled();

// Two of what the engine asks of the compiler (CompilerHooks, which the
// embedding start-up fills with these, NewCompilerState and
// abandonCompileUnit): whether a state is compiling a definition (a fault
// report says so), and a retired local module's context cut back to nothing.
bool compilingDefinition(const CompilerState* st);
void forgetWholeContext(DictionaryContext* dc);

}  // namespace wexel
