#include "internal/core/session/module_install.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "internal/core/collections/list.h"
#include "internal/core/collections/typed_lists.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/dictionary.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/engine/word.h"
#include "internal/core/io/fs/fs.h"
#include "internal/core/session/module_json.h"
#include "internal/core/engine/modules.h"
#include "internal/core/session/session.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/c_text.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace fs = std::filesystem;

namespace wexel {

// ---------------------------------------------------------------- text helpers

std::string_view trimModuleText(std::string_view s) noexcept {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

std::pair<std::string, std::string> ParseModuleRef(std::string_view ref) {
  ref = trimModuleText(ref);
  size_t at = ref.find('@');
  if (at == std::string_view::npos) return {std::string(ref), ""};
  return {std::string(trimModuleText(ref.substr(0, at))), std::string(trimModuleText(ref.substr(at + 1)))};
}

std::string moduleDefaultPrefix(std::string_view name) {
  name = trimModuleText(name);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string cleanModulePath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    if (el.empty() || el == ".") {
      // dropped
    } else if (el == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(el);  // ".." above the root stays the root
    } else {
      parts.push_back(el);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

Status vetModuleSourcePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return errorf("install: files entry must be relative to module root, got absolute %q", path);
  std::string c = cleanModulePath(path);
  if (c == ".." || c.starts_with("../")) return errorf("install: files entry %q escapes module root", path);
  // Not local: the empty path (a rooted path is refused above; this
  // platform has no volume names or reserved device names).
  if (path.empty()) return errorf("install: files entry %q is not local to module root", path);
  return {};
}

namespace {

std::string joinClean(const std::string& dir, std::string_view rel) {
  if (dir.empty()) return cleanModulePath(rel);
  return cleanModulePath(dir + "/" + std::string(rel));
}

// The whole file, or "open PATH: reason" / "read PATH: reason", or the
// allocation check's refusal ("install: cannot allocate N bytes").
Result<std::string> readFileText(const std::string& path) { return readWholeFile(path, "install", modulePathError); }

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec)) && !ec;
}

// Can the path be examined, and is it something other than a directory?
bool isNonDirectory(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

}  // namespace

// ---------------------------------------------------------------- replacements

std::string findReplacesFile() {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec || dir.empty()) return "";
  for (;;) {
    fs::path cand = dir / "_REPLACES_";
    if (isNonDirectory(cand.string())) return cand.string();
    fs::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) return "";
    dir = parent;
  }
}

std::map<std::string, std::string> loadReplacesMap(std::string* pathOut) {
  std::map<std::string, std::string> out;
  std::string path = findReplacesFile();
  if (pathOut) *pathOut = path;
  if (path.empty()) return out;
  Result<std::string> text = readFileText(path);
  if (!text) raise(text.error().isRefusal() ? text.error() : wrapErrorf(text.error(), "load _REPLACES_: %w", text.error()));
  Result<std::vector<std::pair<std::string, std::string>>> pairs = readReplacesJson(text.value());
  if (!pairs) raise(wrapErrorf(pairs.error(), "parse _REPLACES_ %s: %w", path, pairs.error()));
  std::string dir = fs::path(path).parent_path().string();
  for (auto& [k, v] : pairs.value()) {
    std::string key(trimModuleText(k));
    std::string val(trimModuleText(v));
    if (key.empty() || val.empty()) continue;
    out[key] = val.front() == '/' ? cleanModulePath(val) : joinClean(dir, val);
  }
  return out;
}

std::pair<std::string, bool> resolveModuleRoot(std::string_view identity, const DynamicObject* options) {
  identity = trimModuleText(identity);
  if (identity.empty()) raise("resolve module root: empty identity");
  if (options && options->HasField("path")) {
    const Value& p = options->Get("path");
    std::string_view root = p.isString() ? trimModuleText(p.asString()) : std::string_view();
    if (root.empty()) raise("resolve module root: options.path is empty");
    return {std::string(root), false};
  }
  std::map<std::string, std::string> repl = loadReplacesMap();
  auto it = repl.find(std::string(identity));
  if (it != repl.end()) return {it->second, true};
  return {std::string(identity), false};
}

// ---------------------------------------------------------------- open-context check

void assertCallerDCOpen(Task* task, std::string_view word) {
  if (!task || !task->dc) raisef("%s: nil Task or DictionaryContext", word);
  if (task->dc->sealed()) raisef("%s: local DictionaryContext is %s", word, "sealed");
  if (task->dc->hasLockFn() && task->dc->IsLockedOrSealed()) raisef("%s: local DictionaryContext is %s", word, "locked");
}

// ---------------------------------------------------------------- install

namespace {

void vetLeafModuleManifest(const ModuleManifestWire& m) {
  if (m.name.empty()) raise("install: _MODULE_ missing name");
  if (m.version.empty()) raise("install: _MODULE_ missing version");
  if (m.wexel.empty()) raise("install: _MODULE_ missing wexel");
  if (m.requiresCount > 0) raisef("install: module %q has requires; Phase 2 supports leaf modules only", m.name);
  if (m.files.empty()) raise("install: _MODULE_ files list is empty");
  for (const std::string& f : m.files) {
    std::string_view p = trimModuleText(f);
    if (p.empty()) raise("install: empty path in files");
    if (Status st = vetModuleSourcePath(p); !st) raise(st.error());
  }
}

}  // namespace

// The lexical rules see names only: a files entry that is a symbolic link,
// or that passes through a linked folder, can still lead outside the module.
// Each entry is resolved (links followed as far as the path exists) and must
// stay under the resolved root; the resolved paths are what gets compiled.
std::vector<std::string> resolveModuleSourcePaths(const std::string& root, const std::vector<std::string>& files) {
  std::error_code ec;
  fs::path realRoot = fs::canonical(root, ec);
  if (ec || !fs::is_directory(realRoot, ec)) raisef("install: module root %q is not a directory", root);
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const std::string& f : files) {
    std::string_view p = trimModuleText(f);
    fs::path real = fs::weakly_canonical(realRoot / fs::path(std::string(p)), ec);
    auto [rootEnd, at] = std::mismatch(realRoot.begin(), realRoot.end(), real.begin(), real.end());
    if (ec || rootEnd != realRoot.end() || at == real.end()) raisef("install: files entry %q escapes module root", p);
    out.push_back(real.string());
  }
  return out;
}

std::vector<std::string> moduleSourcePaths(const std::string& root, std::string_view manifestText) {
  Result<ModuleManifestWire> wire = readModuleManifestJson(manifestText);
  if (!wire) raise(wrapErrorf(wire.error(), "compileModule: %w", wire.error()));
  vetLeafModuleManifest(wire.value());
  return resolveModuleSourcePaths(root, wire.value().files);
}

namespace {

// While it lives, a break of `caller` breaks `it` too: a module compiles on a
// task of its own, whose runs look only at their own cells. (The compile's
// host waits hear the caller's break already: its run's scope is open on
// this thread.) Open it inside a RunScope of `it`, so a break that came
// before is recorded on `it` at once. The wake takes `it`'s cell lock from
// the breaking thread; the thread that compiles never holds that lock
// while it waits for anything. It goes into the caller's wakers alone: in
// `it`'s own it would break `it` again from `it`'s break.
class ForwardBreak {
 public:
  ForwardBreak(Task* caller, Task* it) : wake_(&breakTask, it, caller->breakWakers()) {}

 private:
  static void breakTask(void* t) { static_cast<Task*>(t)->Break(); }

  BreakScope::Wake wake_;
};

// Runs compileModule in a fresh local session and turns its module into the
// installed one. Any failure removes that module and closes the session, and
// so does a break, which stops compileModule wherever it is: a module cut
// short is never installed.
void compileIntoNewModule(Task* caller, const std::string& root, const std::string& rawText,
                          const ModuleManifestWire& m) {
  SessionOptions opts;
  opts.Kind = SessionKindLocal;
  opts.Persistent = true;
  opts.Restrict = caller->restrict;
  Result<Ref<Session>> made = NewSession(&opts);
  if (!made) raise(wrapErrorf(made.error(), "install: NewSession: %w", made.error()));
  Ref<Session> sess = made.value();
  Task* it = sess->task();
  Module* local = it && it->dc ? Modules::Get().moduleByID(it->dc->moduleId()) : nullptr;
  try {
    RunProvider* rp = sess->persistentEnv();
    WithTaskFindScope(rp, it);
    DictionaryContext* global = GlobalDC();
    Word* w = global ? global->FindWordByName("compileModule") : nullptr;
    if (!w) raise("install: missing compileModule");
    // compileFromFile resolves relative paths against the library
    // locations, so a root relative to the working directory goes in whole.
    std::error_code ec;
    fs::path abs = fs::absolute(root, ec);
    rp->DataStack.Push(Value::string(ec ? root : cleanModulePath(abs.string())));
    rp->DataStack.Push(Value::string(rawText));
    Status st;
    bool broken = false;
    {
      Task::RunScope scope(it);
      ForwardBreak forward(caller, it);
      st = runExecWord(it, rp, w);
      broken = it->breakRequested();
    }
    if (broken) raise(std::string(kInterruptedMessage));
    if (!st) raise(wrapErrorf(st.error(), "install: compileModule: %w", st.error()));
    Module* compiled = Modules::Get().moduleByID(it->compileModID);
    if (!compiled || !compiled->dc) raisef("install: compile Session module id %d missing", it->compileModID);
    compiled->dc->Seal();
    try {
      Modules::Get().finishInstall(compiled, m.name, m.version, moduleDefaultPrefix(m.name));
    } catch (...) {
      if (compiled != local) Modules::Get().abandonModule(compiled);
      throw;
    }
  } catch (...) {
    Modules::Get().abandonModule(local);
    (void)sess->Close();
    throw;
  }
  (void)sess->Close();
}

}  // namespace

void installLeafModule(Task* task, std::string_view moduleRef, const DynamicObject* options) {
  // It reads the module's description and compiles its files (compileModule
  // runs compileFromFile): refused before anything is read without FileRead.
  if (!task || (task->restrict & (SR::ModuleInstall | SR::FileRead))) raise("operation not allowed");
  std::string identity = ParseModuleRef(moduleRef).first;
  if (identity.empty()) raise("install: empty module name");
  auto [root, fromReplacements] = resolveModuleRoot(identity, options);
  if (!isDirectory(root)) raisef("install: module root %q is not a directory", root);
  std::string file = joinClean(root, "_MODULE_");
  Result<std::string> text = readFileText(file);
  if (!text) raise(text.error().isRefusal() ? text.error() : wrapErrorf(text.error(), "read %s: %w", file, text.error()));
  Result<ModuleManifestWire> wire = readModuleManifestJson(text.value());
  if (!wire) raise(wrapErrorf(wire.error(), "parse %s: %w", file, wire.error()));
  const ModuleManifestWire& m = wire.value();
  vetLeafModuleManifest(m);
  (void)resolveModuleSourcePaths(root, m.files);
  if (fromReplacements && m.name != identity)
    raisef("install: _MODULE_ name %q does not match replace identity %q", m.name, identity);
  if (Modules::Get().moduleByName(m.name)) return;
  compileIntoNewModule(task, root, text.value(), m);
}

// ---------------------------------------------------------------- import

namespace {

ModuleReference* findAttachedModule(const ModuleRefList* list, const Module* m) noexcept {
  if (!list) return nullptr;
  for (const auto& r : *list) {
    if (r && r->module == m) return r.get();
  }
  return nullptr;
}

}  // namespace

void importModule(Task* task, std::string_view prefixOperand, std::string_view moduleRef) {
  if (!task || (task->restrict & SR::ModuleImport)) raise("operation not allowed");
  std::string identity = ParseModuleRef(moduleRef).first;
  if (identity.empty()) raise("import: empty module name");
  Module* m = Modules::Get().moduleByName(identity);
  if (!m) raisef("import: module %q is not installed", identity);
  std::string prefix(trimModuleText(prefixOperand));
  if (prefix.empty()) prefix = m->prefix;
  if (prefix.empty()) raisef("import: module %q has empty prefix", m->name);
  if (prefix == "local" || prefix == "core") raisef("import: prefix %q is reserved", prefix);
  const ModuleRefListPtr& attached = task->sessionModules;
  if (!attached) raise("import: Task has no Session.modules");
  if (ModuleReference* had = findAttachedModule(attached.get(), m)) {
    if (had->prefix != prefix)
      raisef("import: module %q already attached as %q; cannot re-attach as %q", m->name, had->prefix, prefix);
    return;
  }
  if (findModuleRefByPrefix(attached.get(), prefix)) raisef("import: prefix %q already in use", prefix);
  Ref<ModuleReference> ref = NewModuleReference(m, prefix);
  attached->push_back(ref);
  if (task->currentSearchOrder && task->currentSearchOrder != attached) task->currentSearchOrder->push_back(ref);
  bumpNameLookupGeneration();  // the search order found names through grew
}

// ---------------------------------------------------------------- words

namespace {

bool hasSessionModules(const Task* task) noexcept { return task && task->session && task->sessionModules; }

}  // namespace

void runInstall(Task* task, RunProvider* rp) {
  assertCallerDCOpen(task, "install");
  if (!rp) raise("install: nil RunProvider");
  Value options = rp->DataStack.Pop();
  Value ref = rp->DataStack.Pop();
  const DynamicObject* opts = options.objectAs<DynamicObject>();
  if (!opts) raiseTypeMismatch("*DynamicObject", options);
  if (!ref.isString()) raiseTypeMismatch("String", ref);
  installLeafModule(task, ref.asString(), opts);
}

void runImport(Task* task, RunProvider* rp) {
  assertCallerDCOpen(task, "import");
  if (!hasSessionModules(task)) raise("import: Task has no Session.modules");
  if (!rp) raise("import: nil RunProvider");
  Value ref = rp->DataStack.Pop();
  Value prefix = rp->DataStack.Pop();
  if (!ref.isString()) raiseTypeMismatch("String", ref);
  if (!prefix.isString()) raiseTypeMismatch("String", prefix);
  importModule(task, prefix.asString(), ref.asString());
}

void runLoadProject(Task* task, RunProvider* rp) {
  assertCallerDCOpen(task, "loadProject");
  if (!hasSessionModules(task)) raise("loadProject: Task has no Session.modules");
  if (!rp) raise("loadProject: nil RunProvider");
  Value path = rp->DataStack.Pop();
  if (!path.isString()) raiseTypeMismatch("String", path);
  loadProject(task, rp, path.asString());
}

// ---------------------------------------------------------------- ModuleFile

namespace {

std::string textField(const Value& data, std::string_view key) {
  const DynamicObject* o = data.objectAs<DynamicObject>();
  if (!o || !o->HasField(key)) return "";
  const Value& v = o->Get(key);
  return v.isString() ? std::string(v.asString()) : std::string();
}

Value listField(const Value& data, std::string_view key) {
  const DynamicObject* o = data.objectAs<DynamicObject>();
  if (!o || !o->HasField(key)) return Value();
  const Value& v = o->Get(key);
  return v.objectAs<AnyList>() ? v : Value();
}

ModuleFile* recvModuleFile(const Value& v) { return receiverAs<ModuleFile>(TypeObjPair{v, nullptr}); }

// The description, a project file and the files they name may be pipes
// waiting for their writers, or devices that never end: the run's break
// ends those waits.
void opInstall(Activation& a) { runInstall(a.task, a.rp); }
void opImport(Activation& a) { runImport(a.task, a.rp); }
void opLoadProject(Activation& a) { runLoadProject(a.task, a.rp); }

}  // namespace

std::string ModuleFile::GetName() const { return textField(data, "name"); }
std::string ModuleFile::GetDescription() const { return textField(data, "description"); }
std::string ModuleFile::GetWexel() const { return textField(data, "wexel"); }
std::string ModuleFile::GetVersion() const { return textField(data, "version"); }
Value ModuleFile::GetRequires() const { return listField(data, "requires"); }
Value ModuleFile::GetFiles() const { return listField(data, "files"); }

namespace {

Value moduleFileName(const Value& v) { return Value::string(recvModuleFile(v)->GetName()); }
Value moduleFileDescription(const Value& v) { return Value::string(recvModuleFile(v)->GetDescription()); }
Value moduleFileWexel(const Value& v) { return Value::string(recvModuleFile(v)->GetWexel()); }
Value moduleFileVersion(const Value& v) { return Value::string(recvModuleFile(v)->GetVersion()); }
Value moduleFileRequires(const Value& v) { return recvModuleFile(v)->GetRequires(); }
Value moduleFileFiles(const Value& v) { return recvModuleFile(v)->GetFiles(); }

// _sourcePaths ( rootPath manifestText -- paths ): compileModule's list of
// files, read from the description exactly as install read and vetted it.
void nativeModuleSourcePaths(RunFrame* f, const TypeObjPair&) {
  std::string text(popText(f->ds()));
  std::string root(popText(f->ds()));
  f->ds().Push(Value::object(NewStringListFromSlice(moduleSourcePaths(root, text))));
}

constexpr NativeMember kModuleFileClassMethods[] = {
    {"_sourcePaths", nativeModuleSourcePaths, SR::FileRead},
};

}  // namespace

void registerModuleFileType() {
  TypeRegistrar* reg = GetTypeRegistrar();
  Type* t = NewRegisteringType(ModuleFile::kHostName, nullZero,
                               MakePointerTypeCheckCoerce<ModuleFile>(ModuleFile::kHostName));
  t->registerProperty("name", "String", moduleFileName);
  t->registerProperty("description", "String", moduleFileDescription);
  t->registerProperty("wexel", "String", moduleFileWexel);
  t->registerProperty("version", "String", moduleFileVersion);
  t->registerProperty("requires", "List", moduleFileRequires);
  t->registerProperty("files", "List", moduleFileFiles);
  t->registerNativeClassMethods(kModuleFileClassMethods);
  reg->RegisterCurrentType(t);
  ModuleFile::languageType = t;
}

void installModuleOpHandlers() {
  setOpHandler(OpInstall, opInstall);
  setOpHandler(OpImport, opImport);
  setOpHandler(OpLoadProject, opLoadProject);
}

}  // namespace wexel
