// `.wxlp` projects: install and import the required modules, then compile
// the project's files into the calling task's module, one compile unit each.
// Nothing is undone on failure: earlier modules and files stay.
#include <filesystem>
#include <string>

#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/engine/word.h"
#include "internal/core/io/fs/fs.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/session/module_install.h"
#include "internal/core/session/module_json.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/object_dynamic.h"

namespace fs = std::filesystem;

namespace wexel {

namespace {

// The text from the last "." after the last "/" or "\" (empty without one).
std::string_view extensionOf(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
  return path.substr(dot);
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

bool isExaminableFile(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// The lexical directory part of the path as passed ("" for a bare name).
std::string projectDirOf(std::string_view path) {
  size_t sep = path.rfind('/');
  if (sep == std::string_view::npos) return "";
  if (sep == 0) return "/";
  return std::string(path.substr(0, sep));
}

std::string resolveProjectFilePath(const std::string& projectDir, std::string_view entry) {
  if (!entry.empty() && entry.front() == '/') return cleanModulePath(entry);
  if (projectDir.empty()) return cleanModulePath(entry);
  return cleanModulePath(projectDir + "/" + std::string(entry));
}

void writeOut(RunProvider* rp, const std::string& text) {
  if (rp && rp->Stdout) rp->Stdout->WriteString(text);
}

}  // namespace

void loadProject(Task* task, RunProvider* rp, std::string_view pathOperand) {
  // It reads the project file and the files it lists.
  if (!task || (task->restrict & SR::FileRead)) raise("operation not allowed");
  std::string path(trimModuleText(pathOperand));
  if (path.empty()) raise("loadProject: empty project path");
  if (!equalFoldAscii(extensionOf(path), ".wxlp")) raisef("loadProject: path must end in %s, got %q", ".wxlp", path);
  if (!isExaminableFile(path)) raisef("loadProject: %q is not a project file", path);
  Result<std::string> text = readWholeFile(path, "loadProject", modulePathError);
  if (!text) raise(text.error().isRefusal() ? text.error() : wrapErrorf(text.error(), "read %s: %w", path, text.error()));
  Result<ProjectManifestWire> wire = readProjectManifestJson(text.value());
  if (!wire) raise(wrapErrorf(wire.error(), "parse %s: %w", path, wire.error()));
  ProjectManifestWire& p = wire.value();

  if (p.name.empty()) raise("loadProject: project missing name");
  if (p.version.empty()) raise("loadProject: project missing version");
  for (size_t i = 0; i < p.files.size(); ++i) {
    p.files[i] = std::string(trimModuleText(p.files[i]));
    if (p.files[i].empty()) raisef("loadProject: empty path in files[%d]", int64_t(i));
  }

  for (const std::string& raw : p.requiresList) {
    Result<ProjectRequireWire> req = parseProjectRequire(raw);
    if (!req) raise(wrapErrorf(req.error(), "loadProject: requires entry: %w", req.error()));
    if (req.value().name.empty()) raise("loadProject: requires entry missing name");
    Ref<DynamicObject> noOptions = NewDynamicObject();
    installLeafModule(task, req.value().name, noOptions.get());
    importModule(task, req.value().prefix, ParseModuleRef(req.value().name).first);
  }

  DictionaryContext* global = GlobalDC();
  Word* compile = global ? global->FindWordByName("compileFromFile") : nullptr;
  if (!compile) raise("loadProject: missing compileFromFile");

  const std::string dir = projectDirOf(path);
  for (const std::string& entry : p.files) {
    std::string file = resolveProjectFilePath(dir, entry);
    if (!isExaminableFile(file)) raisef("loadProject: project file %q not found", file);
    // compileFromFile resolves relative paths against the library
    // locations; a project's relative paths are relative to the working
    // directory, so the file goes in whole.
    std::error_code ec;
    fs::path abs = fs::absolute(file, ec);
    rp->DataStack.Push(Value::string(ec ? file : cleanModulePath(abs.string())));
    Status st = runExecWord(task, rp, compile);
    // A break stops the compile wherever it is: the file is not compiled,
    // and neither are the ones after it.
    if (task->breakRequested()) raise(std::string(kInterruptedMessage));
    if (!st) raise(wrapErrorf(st.error(), "loadProject: compileFromFile %s: %w", file, st.error()));
    writeOut(rp, "Compiled " + file + ".\n");
  }
  writeOut(rp, "zzPROJ_DONE_zz\n");
}

}  // namespace wexel
