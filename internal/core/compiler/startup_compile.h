// Start-up compile of the core library: the two built-in texts, then the
// built-in manifests, each source text or file compiled as one transaction
// inside a nested parser. The same file and manifest compile serves the
// words `compileFromFile` and `compileFromManifest`.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The core library's source files as they were when the program was built,
// keyed by their library path (a generated source, sorted by path). The
// start-up compile takes a manifest's file from here when it is one of them,
// so it reads nothing from disk and skips the files that hold only comments.
struct EmbeddedLibraryFile {
  std::string_view path;
  std::string_view text;
};
extern const std::span<const EmbeddedLibraryFile> kEmbeddedLibraryFiles;
const EmbeddedLibraryFile* findEmbeddedLibraryFile(std::string_view path) noexcept;
// The library directory whose files are documentation entries only, attached
// on first need (doc_file.h) instead of at start.
extern const std::string_view kDeferredDocDir;
// Compiles a library file's text as one unit in a parser that names `file`;
// a documentation file (doc_file.h) gives its docs without being compiled,
// only the definitions before its first entry are.
Status compileLibraryText(Task* task, RunProvider* rp, std::string_view text, const std::string& file);
// Compiles text as one unit in a parser that names `file`; lastComment, when
// given, receives the parser's last comment after it.
Status compileLibraryUnit(Task* task, RunProvider* rp, std::string_view text, const std::string& file,
                          std::string* lastComment);
// True when the text holds nothing but blank lines and // comments, in ASCII.
bool onlyLineComments(std::string_view text) noexcept;

// The start-up compile the global-environment build runs: the core task,
// its run environment, then RunBootstrapInit. Returns the first failure
// (already written to standard error as a prompt error). May run script code.
Status runBootstrapCoreCompile(Task* task, RunProvider* rp);
// Raises the failure after writing it as a prompt error.
void RunBootstrapInit(Task* task, RunProvider* rp);

Status compileBootstrapSource(Task* task, RunProvider* rp, std::string_view text);
Status compileBootstrapFile(Task* task, RunProvider* rp, const std::string& path);
Status compileBootstrapFileAt(Task* task, RunProvider* rp, const std::string& path);
Status compileBootstrapManifestFile(Task* task, RunProvider* rp, const std::string& path);
// An empty directory: the paths are library paths, resolved one by one.
Status compileManifestContentRelativeTo(Task* task, RunProvider* rp, std::string_view text,
                                        const std::string& dir);
std::vector<std::string> parseBootstrapManifestLines(std::string_view text);
// Runs body as one compile unit: committed on success, rolled back on an
// error or a fault (a fault comes back as "compile panic: %v").
Status compileWithTransaction(Task* task, RunProvider* rp, const std::function<Status()>& body);
// Runs body with the task's system mode on, restoring it afterwards.
Status withSystemMode(Task* task, const std::function<Status()>& body);

// Library path search.
Result<std::string> resolveCompilePath(const std::string& path);
bool installLayoutPresent(const std::string& dir);
const std::string& cmdRoot();
const std::string& bootstrapRoot();

void enableBootstrapTranche3() noexcept;

// Whether compiling the core library at start-up is switched on
// (kCompileCoreLibraryAtStartup, or WEXEL_STARTUP_COMPILE=1/0 in the
// environment): the embedding start-up then hands runBootstrapCoreCompile
// down as the global environment's start-up compile.
bool startupCompileEnabled();

// For tests: the root resolveCompilePath joins relative paths to
// (libraryRoot(); empty: unknown, the working directory with a one-time
// warning), and that warning's flag.
struct CompilePathRoots {
  std::string libraryRoot;
};
Result<std::string> resolveCompilePathWith(const std::string& path, const CompilePathRoots& roots);
void resetCompilePathWarningForTest() noexcept;

// Two of what the engine asks of the compiler (CompilerHooks, which the
// embedding start-up fills with these, NewCompilerState and
// abandonCompileUnit): whether a state is compiling a definition (a fault
// report says so), and a retired local module's context cut back to nothing.
bool compilingDefinition(const CompilerState* st);
void forgetWholeContext(DictionaryContext* dc);

}  // namespace wexel
