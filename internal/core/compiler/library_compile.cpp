#include "internal/core/compiler/library_compile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "internal/core/compiler/compiler_state.h"
#include "internal/core/compiler/doc_file.h"
#include "internal/core/compiler/forget.h"
#include "internal/core/compiler/library_root.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/io/fs/fs.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/tokenizer/located_error.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/c_text.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_provider.h"

namespace wexel {

namespace fs = std::filesystem;

namespace {

bool gWarnedCwd = false;  // one-time warning; not guarded (start-up only)

std::string cleanPath(const std::string& p) {
  std::string s = fs::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? std::string(".") : s;
}

// A path that cleaning leaves as it is, absolute or relative: no empty,
// "." or ".." component and no trailing '/' (the root "/" alone is clean).
bool alreadyClean(std::string_view p) noexcept {
  if (p.empty()) return false;
  if (p == "/") return true;
  size_t b = p.front() == '/' ? 1 : 0;
  while (true) {
    const size_t e = std::min(p.find('/', b), p.size());
    const std::string_view c = p.substr(b, e - b);
    if (c.empty() || c == "." || c == "..") return false;
    if (e == p.size()) return true;
    b = e + 1;
  }
}

// The library's files are clean relative paths under a clean absolute root,
// dozens of them at every start: their join needs no normalising.
std::string joinClean(const std::string& dir, const std::string& p) {
  if (!dir.empty() && dir.front() == '/' && !p.empty() && p.front() != '/' && alreadyClean(dir) && alreadyClean(p))
    return dir == "/" ? "/" + p : dir + "/" + p;
  return cleanPath((fs::path(dir) / p).string());
}

Result<std::string> absoluteClean(const std::string& p) {
  std::error_code ec;
  fs::path a = fs::absolute(fs::path(p), ec);
  if (ec) return Error(ec.message());
  return cleanPath(a.string());
}

std::string_view trimSpace(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// A built-in library file's place on disk (named in the positions of
// faults) after its leading forget mark has run, as compiling its file
// would begin.
Result<std::string> beginLibraryFile(Task* task, RunProvider* rp, const EmbeddedLibraryFile& f,
                                    const std::string& root) {
  Result<std::string> resolved =
      root.empty() ? resolveCompilePath(std::string(f.path)) : Result<std::string>(joinClean(root, std::string(f.path)));
  if (!resolved) return wrapErrorf(resolved.error(), "%s: %w", f.path, resolved.error());
  if (Status st = maybeRunLeadingForgetMarkOfText(task, rp, f.text); !st) return st.error();
  return resolved;
}

// A library file built into the program, compiled as its file would be: the
// leading forget mark, then one unit in a nested parser that names the file's
// place on disk in the positions of faults. A file of comments only changes
// nothing when compiled, so it is skipped. root is where the library's
// relative paths resolve (resolveCompilePath of "."), found once per
// manifest: the search looks at the disk, and there are dozens of files.
Status compileEmbeddedLibraryFile(Task* task, RunProvider* rp, const EmbeddedLibraryFile& f,
                                  const std::string& root) {
  if (onlyLineComments(f.text)) return {};
  // The documentation files' entries wait until a doc is needed
  // (doc_file.h); the helpers a file defines before them are compiled now.
  // A test reads each file as documentation; the test build checks that
  // again here, where a file of code would have to be compiled whole.
  if (f.path.starts_with(kDeferredDocDir)) {
#ifndef NDEBUG
    if (!readDocFile(f.text)) return errorf("%s: not a documentation file", f.path);
#endif
    const std::string_view prelude = docPrelude(f.text);
    std::string lastComment;
    if (!prelude.empty()) {
      Result<std::string> resolved = beginLibraryFile(task, rp, f, root);
      if (!resolved) return resolved.error();
      if (Status st = compileLibraryUnit(task, rp, prelude, resolved.value(), &lastComment); !st) return st;
    }
    deferDocFile(task, f.path, f.text.substr(prelude.size()), std::move(lastComment));
    return {};
  }
  attachDeferredDocs();  // a file after them sees them in place, as before
  Result<std::string> resolved = beginLibraryFile(task, rp, f, root);
  if (!resolved) return resolved.error();
  return compileLibraryText(task, rp, f.text, resolved.value());
}

// A file (or manifest) whose compile is open stands on the task's chain of
// open files until its compile ends, also by a fault.
class OpenFileChain {
 public:
  OpenFileChain(Task* task, const std::string& file)
      : st_(task ? task->compilerState.get() : nullptr) {
    if (st_) st_->openFiles.push_back(file);
  }
  ~OpenFileChain() {
    if (st_) st_->openFiles.pop_back();
  }
  OpenFileChain(const OpenFileChain&) = delete;
  OpenFileChain& operator=(const OpenFileChain&) = delete;

 private:
  CompilerState* st_;
};

// A file already on the chain would load itself again and again: refused,
// naming the files of the cycle from its first compile to this one, as a
// compile error at the place in the file that asked for it.
Status refuseLoadCycle(Task* task, RunProvider* rp, const std::string& file) {
  const CompilerState* st = task ? task->compilerState.get() : nullptr;
  if (!st) return {};
  auto first = std::find(st->openFiles.begin(), st->openFiles.end(), file);
  if (first == st->openFiles.end()) return {};
  std::string cycle;
  for (auto it = first; it != st->openFiles.end(); ++it) cycle += *it + " -> ";
  cycle += file;
  return locateFault(errorf("%s loads itself: %s", file, cycle), rp ? rp->SourceParser : nullptr);
}

}  // namespace


// ---------------------------------------------------------------- library texts

Status compileLibraryUnit(Task* task, RunProvider* rp, std::string_view text, const std::string& file,
                          std::string* lastComment) {
  Ref<Parser> p = NewParserFromString(std::string(text), file);
  return nestParser(rp, p.get(), [&] {
    return compileWithTransaction(task, rp, [&] {
      Status st = interpretSession(task, rp);
      if (st && lastComment) *lastComment = p->LastComment();
      return st;
    });
  });
}

Status compileLibraryText(Task* task, RunProvider* rp, std::string_view text, const std::string& file) {
  attachDeferredDocs();
  // A documentation file gives its docs without being compiled (doc_file.h);
  // only the helpers it defines before its first entry are.
  std::optional<DocFile> docs = readDocFile(text);
  if (!docs) return compileLibraryUnit(task, rp, text, file, nullptr);
  std::string lastComment;
  if (!docs->prelude.empty())
    if (Status st = compileLibraryUnit(task, rp, docs->prelude, file, &lastComment); !st) return st;
  return applyDocLines(task, rp, docs->lines, std::move(lastComment));
}

// ---------------------------------------------------------------- built-in files

const std::string_view kDeferredDocDir = "internal/wexel/core/1000-doc/";

const EmbeddedLibraryFile* findEmbeddedLibraryFile(std::string_view path) noexcept {
  auto it = std::lower_bound(kEmbeddedLibraryFiles.begin(), kEmbeddedLibraryFiles.end(), path,
                             [](const EmbeddedLibraryFile& f, std::string_view p) { return f.path < p; });
  return it != kEmbeddedLibraryFiles.end() && it->path == path ? &*it : nullptr;
}

bool onlyLineComments(std::string_view text) noexcept {
  // Most files fail at their first code line, so look at the lines first.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = trimSpace(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (!line.empty() && line.substr(0, 2) != "//") return false;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // Plain ASCII only: any other rune is left to the tokenizer, which refuses
  // some of them even inside a comment.
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x7f || (u < 0x20 && c != '\t' && c != '\n' && c != '\r')) return false;
  }
  return true;
}

// ---------------------------------------------------------------- roots

Result<std::string> resolveCompilePathWith(const std::string& p, const CompilePathRoots& roots) {
  if (p.empty()) return Error("resolveCompilePath: empty path");
  if (fs::path(p).is_absolute()) return cleanPath(p);
  if (!roots.libraryRoot.empty()) return joinClean(roots.libraryRoot, p);
  if (!gWarnedCwd) {
    gWarnedCwd = true;
    std::fputs(
        "warning: compile path root unavailable (neither the build's module file nor the executable could be "
        "located); using process working directory\n",
        stderr);
  }
  return absoluteClean(p);
}

// A program that knows its place but finds no library was stopped at start
// (EmbedStartup) with the places it looked at; anything else asking later
// gets the same error.
Result<std::string> resolveCompilePath(const std::string& p) {
  const Result<std::string>& root = libraryRoot();
  if (!root && !p.empty() && !fs::path(p).is_absolute()) return root.error();
  return resolveCompilePathWith(p, CompilePathRoots{root ? root.value() : std::string()});
}

void resetCompilePathWarningForTest() noexcept { gWarnedCwd = false; }

// ---------------------------------------------------------------- compile units

Status withSystemMode(Task* task, const std::function<Status()>& body) {
  if (!task) return body();
  struct Restore {
    Task* t;
    bool was;
    ~Restore() { t->systemMode = was; }
  } restore{task, task->systemMode};
  task->systemMode = true;
  return body();
}

Status withFileOnLoadChain(Task* task, const std::string& path, const std::function<Status()>& body) {
  Result<std::string> abs = absoluteClean(cleanPath(path));
  OpenFileChain chain(task, abs ? abs.value() : path);
  return body();
}

Status compileWithTransaction(Task* task, RunProvider* rp, const std::function<Status()>& body) {
  if (!task || !rp) raise("compileWithTransaction: nil Task or RunProvider");
  CompilerState* st = task->compilerState.get();
  // A compile started while a unit is open (a file that loads a file) joins
  // it: the outermost compile commits or rolls back what all of them added,
  // and a failure is located in the innermost file.
  const bool joined = st && st->txnActive;
  if (!joined) beginTransaction(st);
  Status result;
  bool faulted = false;
  Error faultErr;
  try {
    result = body();
  } catch (const Fault& f) {
    faulted = true;
    faultErr = errorf("compile panic: %v", f.message());
  }
  if (!faulted && result.ok()) {
    if (!joined) st->endTransaction(true);
    return {};
  }
  Status rb = joined ? Status() : st->tryRollbackTransaction();
  Error err = faulted ? faultErr : result.error();
  if (Parser* p = rp->SourceParser) {
    err = locateFault(err, p);
    p->drainToStreamEOF();
  }
  if (!rb) return Error(format("%s; %v", err.message(), rb.error().message()), err);
  return err;
}

Status compileBootstrapSource(Task* task, RunProvider* rp, std::string_view text) {
  text = trimSpace(text);
  if (text.empty()) return {};
  if (!task || !rp) raise("compileBootstrapSource: nil Task or RunProvider");
  Ref<Parser> p = NewParserFromString(std::string(text));
  return withSystemMode(task, [&] {
    return nestParser(rp, p.get(), [&] { return compileWithTransaction(task, rp, [&] { return interpretSession(task, rp); }); });
  });
}

Status compileBootstrapFileAt(Task* task, RunProvider* rp, const std::string& path) {
  std::string cleaned = cleanPath(path);
  Result<std::string> abs = absoluteClean(cleaned);
  if (!abs) return wrapErrorf(abs.error(), "%s: %w", cleaned, abs.error());
  const std::string& file = abs.value();
  if (Status st = refuseLoadCycle(task, rp, file); !st) return st;
  if (Status st = checkLibraryFile(file); !st) return st;
  if (Status st = maybeRunLeadingForgetMark(task, rp, file); !st) return st;
  Result<Ref<TextReader>> reader = NewFileTextReader(file);
  if (!reader) return reader.error();
  Ref<TextReader> r = reader.value();
  struct CloseReader {
    TextReader* r;
    bool closed = false;
    void close() noexcept {
      if (std::exchange(closed, true)) return;
      try {
        r->Close();
      } catch (const Fault&) {
      }
    }
    ~CloseReader() { close(); }
  } closer{r.get()};
  Ref<Parser> p = NewParserFromTextRead(r.get(), Value::object(r));
  p->file = file;
  OpenFileChain chain(task, file);
  // A failed unit reads no more of its file: the reader is closed before
  // the unit's drain, which then ends at once instead of reading the rest
  // only to drop it (a device such as /dev/zero has no end to reach).
  return nestParser(rp, p.get(), [&] {
    return compileWithTransaction(task, rp, [&] {
      Status st;
      try {
        st = interpretSession(task, rp);
      } catch (const Fault&) {
        closer.close();
        throw;
      }
      if (!st) closer.close();
      return st;
    });
  });
}

Status compileBootstrapFile(Task* task, RunProvider* rp, const std::string& path) {
  if (Status ok = checkCText("open", path); !ok) return ok;
  Result<std::string> resolved = resolveCompilePath(path);
  if (!resolved) return wrapErrorf(resolved.error(), "%s: %w", path, resolved.error());
  return compileBootstrapFileAt(task, rp, resolved.value());
}

Status compileBootstrapManifestFile(Task* task, RunProvider* rp, const std::string& path) {
  if (Status ok = checkCText("open", path); !ok) return ok;
  Result<std::string> resolved = resolveCompilePath(path);
  if (!resolved) return wrapErrorf(resolved.error(), "%s: %w", path, resolved.error());
  if (Status st = refuseLoadCycle(task, rp, resolved.value()); !st) return st;
  if (Status st = checkLibraryFile(resolved.value()); !st) return st;
  Result<std::string> text = readWholeFile(resolved.value(), "compileFromManifest", pathError);
  if (!text) return text.error();
  OpenFileChain chain(task, resolved.value());
  return compileManifestContentRelativeTo(task, rp, text.value(), fs::path(resolved.value()).parent_path().string());
}

std::vector<std::string> parseBootstrapManifestLines(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    line = trimSpace(line);
    if (!line.empty() && line.substr(0, 2) != "//") out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

Status compileManifestContentRelativeTo(Task* task, RunProvider* rp, std::string_view text, const std::string& dir) {
  for (const std::string& line : parseBootstrapManifestLines(text)) {
    std::string shown = line;
    Status st;
    if (!dir.empty()) {
      shown = fs::path(line).is_absolute() ? cleanPath(line) : joinClean(dir, line);
      st = compileBootstrapFileAt(task, rp, shown);
    } else {
      st = compileBootstrapFile(task, rp, line);
    }
    if (!st) return wrapErrorf(st.error(), "%s: %w", shown, st.error());
  }
  return {};
}

Status compileManifestText(Task* task, RunProvider* rp, std::string_view text, const char* label) {
  Result<std::string> root = resolveCompilePath(".");
  const std::string rootDir = root ? root.value() : std::string();
  for (const std::string& line : parseBootstrapManifestLines(text)) {
    const EmbeddedLibraryFile* f = findEmbeddedLibraryFile(line);
    Status st = f ? compileEmbeddedLibraryFile(task, rp, *f, rootDir) : compileBootstrapFile(task, rp, line);
    if (!st) {
      Error e = wrapErrorf(st.error(), "%s: %w", line, st.error());
      return wrapErrorf(e, "%s: %w", label, e);
    }
  }
  return {};
}

}  // namespace wexel
