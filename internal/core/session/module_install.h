// Modules on disk: module references, the `_MODULE_` and `_REPLACES_`
// files, the words `install` and `import`, the `ModuleFile` type, and
// `.wxlp` projects (`loadProject`).
//
// Paths read from a module description are outside input: a "files" entry
// must stay inside the module root (no absolute path, no ".." escape).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/value/error.h"
#include "internal/core/value/object.h"
#include "internal/core/value/value.h"

namespace wexel {

class Task;
class RunProvider;
class DynamicObject;

// (identity, version) of "identity@version"; both trimmed, version empty
// without "@".
std::pair<std::string, std::string> ParseModuleRef(std::string_view ref);
// The segment after the last "/" of the trimmed name, trailing slashes
// removed first ("shared/tools/strutil" -> "strutil").
std::string moduleDefaultPrefix(std::string_view name);
// Lexical cleaning: "." elements dropped, "name/.." folded, doubled
// separators merged; "" becomes ".".
std::string cleanModulePath(std::string_view path);
// The path rules of one (trimmed) "files" entry of `_MODULE_`.
Status vetModuleSourcePath(std::string_view path);

// The nearest `_REPLACES_` file from the working directory upwards (empty
// when there is none), and its map with relative targets made absolute
// against the file's directory. Raises "load _REPLACES_: %w" and
// "parse _REPLACES_ %s: %w".
std::string findReplacesFile();
std::map<std::string, std::string> loadReplacesMap(std::string* pathOut = nullptr);

// (root, fromReplacements). Raises "resolve module root: ..." and the
// replacement-file failures.
std::pair<std::string, bool> resolveModuleRoot(std::string_view identity, const DynamicObject* options);

// Raises "%s: nil Task or DictionaryContext" and "%s: local
// DictionaryContext is %s" (sealed / locked).
void assertCallerDCOpen(Task* task, std::string_view word);

// The source files a module description lists, as compileModule compiles
// them: the description read by the one reader of module files, its entries
// vetted as install vets them, each then resolved (links followed) and
// required to stay under the resolved root. Raises install's messages, or
// "compileModule: %w" for a description that cannot be read.
std::vector<std::string> moduleSourcePaths(const std::string& root, std::string_view manifestText);

// May run script code (compileModule in a temporary install session).
void installLeafModule(Task* task, std::string_view moduleRef, const DynamicObject* options);
void importModule(Task* task, std::string_view prefix, std::string_view moduleRef);
// May run script code (compileFromFile in the calling task).
void loadProject(Task* task, RunProvider* rp, std::string_view path);

// The bodies of OpInstall, OpImport and OpLoadProject.
void runInstall(Task* task, RunProvider* rp);
void runImport(Task* task, RunProvider* rp);
void runLoadProject(Task* task, RunProvider* rp);

class ModuleFile final : public Object {
 public:
  static constexpr const char* kHostName = "ModuleFile";
  static inline Type* languageType = nullptr;

  explicit ModuleFile(Value data) noexcept : Object(classIdOf<ModuleFile>(), kCapTyped), data(std::move(data)) {}
  Type* WexelType() const override { return languageType; }

  std::string GetName() const;
  std::string GetDescription() const;
  std::string GetWexel() const;
  std::string GetVersion() const;
  Value GetRequires() const;  // a List, else null
  Value GetFiles() const;

  Value data;  // a DynamicObject holding the description
};

void registerModuleFileType();
void installModuleOpHandlers();

}  // namespace wexel
