// Reading the JSON files of modules and projects (`_MODULE_`, `_REPLACES_`,
// `.wxlp`). One rule set for all: keys match without regard to letter case
// (an exact match wins), unknown keys are ignored, a JSON null leaves the
// value empty, a repeated key's later value counts, and a value of the wrong
// JSON type, or text that is not JSON, fails the read.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/value/error.h"

namespace wexel {

// "name", "version" and "wexel" come back trimmed; "description" as is.
struct ModuleManifestWire {
  std::string name, description, wexel, version;
  size_t requiresCount = 0;  // entries of "requires" (any JSON values)
  std::vector<std::string> files;
};

struct ProjectManifestWire {
  std::string name, description, wexel, version;
  std::vector<std::string> requiresList;  // "requires": each entry's raw JSON text, read separately
  std::vector<std::string> files;
};

struct ProjectRequireWire {
  std::string name, version, prefix;  // trimmed
};

Result<ModuleManifestWire> readModuleManifestJson(std::string_view text);
// The object's (key, value) pairs in file order; values must be strings.
Result<std::vector<std::pair<std::string, std::string>>> readReplacesJson(std::string_view text);
Result<ProjectManifestWire> readProjectManifestJson(std::string_view text);
Result<ProjectRequireWire> parseProjectRequire(std::string_view entryJson);

// Module helpers shared by install and projects.
std::string_view trimModuleText(std::string_view s) noexcept;
// An OS error text as messages show it ("No such file" -> "no such file").
std::string lowerFirst(std::string s);
// A failed open or read of a module's or a project's file, as their
// messages word it: "<op> <path>: <OS error text>" (lowerFirst).
Error modulePathError(std::string_view op, std::string_view path, int e);

}  // namespace wexel
