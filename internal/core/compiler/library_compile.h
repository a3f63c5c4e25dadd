// Compiling the language library's files: a source text, a file or a
// manifest, each compiled as one transaction inside a nested parser; the
// core library's files built into the program; the library path search.
// The words `compileFromFile` and `compileFromManifest` and the start-up
// compile (startup_compile.h) all compile through here.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/value/error.h"

namespace wexel {

class Task;
class RunProvider;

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

Status compileBootstrapSource(Task* task, RunProvider* rp, std::string_view text);
Status compileBootstrapFile(Task* task, RunProvider* rp, const std::string& path);
Status compileBootstrapFileAt(Task* task, RunProvider* rp, const std::string& path);
Status compileBootstrapManifestFile(Task* task, RunProvider* rp, const std::string& path);
// An empty directory: the paths are library paths, resolved one by one.
Status compileManifestContentRelativeTo(Task* task, RunProvider* rp, std::string_view text,
                                        const std::string& dir);
// A built-in manifest: each line's file from the built-in files when it is
// one of them, else from disk; a failure names the line and `label`.
Status compileManifestText(Task* task, RunProvider* rp, std::string_view text, const char* label);
std::vector<std::string> parseBootstrapManifestLines(std::string_view text);
// Runs body as one compile unit: committed on success, rolled back on an
// error or a fault (a fault comes back as "compile panic: %v"). Started
// while a unit is open (a file that loads a file), body joins that unit,
// which the outermost compile commits or rolls back.
Status compileWithTransaction(Task* task, RunProvider* rp, const std::function<Status()>& body);
// Runs body with the task's system mode on, restoring it afterwards.
Status withSystemMode(Task* task, const std::function<Status()>& body);
// Runs `body` with the file at `path` (made absolute and clean, as a file's
// compile names it) on the task's chain of open files, as a script run from
// its file is: a file it loads that loads it again is refused.
Status withFileOnLoadChain(Task* task, const std::string& path, const std::function<Status()>& body);

// Library path search.
Result<std::string> resolveCompilePath(const std::string& path);

// For tests: the root resolveCompilePath joins relative paths to
// (libraryRoot(); empty: unknown, the working directory with a one-time
// warning), and that warning's flag.
struct CompilePathRoots {
  std::string libraryRoot;
};
Result<std::string> resolveCompilePathWith(const std::string& path, const CompilePathRoots& roots);
void resetCompilePathWarningForTest() noexcept;

}  // namespace wexel
