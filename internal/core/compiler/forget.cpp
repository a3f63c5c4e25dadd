#include "internal/core/compiler/forget.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "internal/core/engine/colon_frame.h"
#include "internal/core/compiler/compiler.h"
#include "internal/core/compiler/compiler_state.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/io/fs/open_path.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/tokenizer/compound_ident.h"
#include "internal/core/tokenizer/token.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

[[noreturn]] void incomplete(const DictionaryContext* dc) {
  raisef("DictionaryContext.Forget: incomplete DC %q", dc->name());
}

void checkKeep(const char* what, int64_t keep, int64_t len) {
  if (keep < 0 || keep > len) raisef("forget: %s %d out of range (len %d)", what, keep, len);
}

}  // namespace

void panicIfDeferTargetsWiped(const DictionaryContext* dc, int64_t dictKeep, int64_t ctKeep) {
  if (!dc || !dc->dict() || !dc->dt()) return;
  const Dictionary* d = dc->dict();
  const DataTable* dt = dc->dt();
  const int64_t survivors = std::min(dictKeep, d->Len());
  for (int64_t ord = 0; ord < survivors; ++ord) {
    const Word* w = d->WordAt(ord);
    if (!w || !w->has(WordFlags::Defer) || w->dtIdx < 0 || w->dtIdx >= dt->Len()) continue;
    const Value& cell = dt->Read(w->dtIdx);
    if (!cell.isInt() || cell.asInt() == 0) continue;
    DecodedXT x = DecodeXT(cell.asInt());
    if (x.moduleId != 0 && x.moduleId != dc->moduleId()) continue;
    if (x.ordinal < 0) continue;
    if (x.ordinal >= dictKeep)
      raisef("forget: refused \xE2\x80\x94 defer %q XT points into wiped dict (ord %d \xE2\x89\xA5 keep %d)", w->name,
             x.ordinal, dictKeep);
    const Word* target = d->WordAt(x.ordinal);
    if (target && target->colonCode >= 0 && target->colonCode >= ctKeep)
      raisef("forget: refused \xE2\x80\x94 defer %q target %q body past CT keep %d", w->name, target->name, ctKeep);
  }
}

void Forget(DictionaryContext* dc, int64_t dictKeep, int64_t ctKeep, int64_t dtKeep, int64_t typeKeep) {
  if (!dc) raise("DictionaryContext.Forget: nil dc");
  dc->panicIfLockedOrSealed("forget");
  Dictionary* d = dc->dict();
  if (!d) incomplete(dc);
  if (d->IsBuilding()) raisef("DictionaryContext %q: cannot forget while compiling", dc->name());
  if (!dc->ct() || !dc->dt() || !dc->tr()) incomplete(dc);
  checkKeep("dictKeep", dictKeep, d->Len());
  checkKeep("ctKeep", ctKeep, dc->ct()->Len());
  checkKeep("dtKeep", dtKeep, dc->dt()->Len());
  checkKeep("typeKeep", typeKeep, dc->tr()->Len());
  refuseIfSurvivingWexelMethods(dc, ctKeep, typeKeep, kForgetSurvivingMethodRefusal);
  panicIfDeferTargetsWiped(dc, dictKeep, ctKeep);

  if (dc->tr()->Len() > typeKeep) dc->tr()->RollbackTo(typeKeep);
  if (d->Len() > dictKeep) d->RollbackTo(dictKeep);
  if (dc->ct()->Len() > ctKeep) dc->ct()->Truncate(ctKeep);
  if (dc->dt()->Len() > dtKeep) dc->dt()->Truncate(dtKeep);
}

// ---------------------------------------------------------------- compileForget

void emitCompileForget(CompilerState* st) {
  DictionaryContext* dc = st->DC;
  // All four lengths before the first cell: the code-table length is the
  // mark's own first cell.
  const int64_t dictLen = dc->dict()->Len();
  // A word that begins with compileForget forgets back to its own entry,
  // its prologue included.
  int64_t ctLen = dc->ct()->Len();
  if (const Word* w = st->building(); w && w->keptRestrict != 0 && ctLen == colonBodyStart(w)) ctLen = w->colonCode;
  const int64_t dtLen = dc->dt()->Len();
  const int64_t typeLen = dc->tr() ? dc->tr()->Len() : 0;
  for (int64_t v : {dictLen, ctLen, dtLen, typeLen}) {
    st->emitCT(OpDoLitI);
    st->emitCT(v);
  }
  st->emitCT(OpDoForget);
}

void runCompileForget(Task* task) {
  if (!task) raise("compileForget: nil task");
  CompilerState* st = task->compilerState.get();
  if (!st || !st->DC) raise("compileForget: nil compiler state");
  if (!(st->compileState & CompileBits::Compiling)) raise("compileForget: not compiling");
  if (!st->building()) raise("compileForget: no building word");
  st->DC->panicIfLockedOrSealed("compileForget");
  emitCompileForget(st);
}

// ---------------------------------------------------------------- doForget

void runDoForget(Task* task, RunProvider* rp, DictionaryContext*& execDC, int64_t& ip) {
  if (!task || !rp || !task->dc) raise("doForget: nil task or provider");
  Stack<Value>& ds = rp->DataStack;
  int64_t keep[4];  // dict, ct, dt, types
  for (int i = 3; i >= 0; --i) keep[i] = popInt(ds);
  // The lengths were taken from the context the mark was compiled into,
  // which is the one running its body; cutting another context back to them
  // would remove unrelated words.
  DictionaryContext* target = execDC ? execDC : task->dc;
  // The return below must not fail after the context has changed.
  if (rp->Return->Len() == 0) raisef("Stack underflow: %s", rp->Return->name());
  Forget(target, keep[0], keep[1], keep[2], keep[3]);
  if (CompilerState* st = task->compilerState.get(); st && st->DC == target) st->keepTxnMarkWithinContext();
  unnestFromColon(*rp->Return, execDC, ip);
}

// ---------------------------------------------------------------- (forget:)

Status bootstrapForgetStart(Parser* p, Task* task, RunProvider* rp) {
  if (!p || !task || !rp) return Error("forget:: nil parser, task, or provider");
  CompilerState* st = task->compilerState.get();
  if (compileStateFlags(st) & CompileBits::Compiling) return Error("forget: while already compiling");

  Value value;
  TokenType type = TokenEOF;
  if (Status s = p->Next(value, type); !s) return s;
  if (!(type & TokenIdent) || (type & TokenCompoundIdent))
    return errorf("forget: expected mark name, got %v", Value::integer(type));
  if (!value.isString()) return labelledMismatchError("forget: expected String name, got %T", value);
  std::string name(value.asString());
  if (Status s = ValidatePlainIdentName(name); !s) return s;

  // A mark's body is its four lengths and doForget, and nothing is ever
  // added to it: it calls nothing that rights could matter to, so it needs
  // no prologue, and its first cell stays the length it forgets back to.
  Word* w = bootstrapCreate(st, name, 0);
  w->flags |= WordFlags::InterpretOnly;
  w->doc = p->GetClearLastComment();
  Dictionary* d = st->DC->dict();
  try {
    runCompileForget(task);
    st->compileState &= ~CompileBits::Defining;
    d->PopAddBuildingWordToParent();
  } catch (...) {
    // A mark that could not be finished must not stay open as a definition.
    if (d->PeekBuilding() == w) d->PopDiscardBuilding();
    st->compileState &= ~(CompileBits::Compiling | CompileBits::Defining);
    throw;
  }
  st->compileState &= ~CompileBits::Compiling;
  return {};
}

void bootstrapDispatchForgetMark(RunFrame& f) {
  Status s = bootstrapForgetStart(f.rp ? f.rp->SourceParser : nullptr, f.task, f.rp);
  if (!s) bootstrapHandleReplError(f, s.error());
}

// ---------------------------------------------------------------- leading mark line

namespace {

// Unicode white space (the White_Space property).
bool isUnicodeSpace(Rune r) noexcept {
  switch (r) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool hasWhiteSpace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = decodeRune(s, i);
    if (isUnicodeSpace(d.rune)) return true;
    i += size_t(d.width > 0 ? d.width : 1);
  }
  return false;
}

// A mark line is short; a longer first line is read no further.
constexpr size_t kMaxMarkLine = 64 * 1024;

}  // namespace

std::optional<std::string> parseLeadingForgetMarkLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  constexpr std::string_view kPrefix = "forget: ";
  if (line.size() <= 7 || line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view name = line.substr(kPrefix.size());
  if (name.empty() || hasWhiteSpace(name)) return std::nullopt;
  if (!ValidatePlainIdentName(name)) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> peekLeadingForgetMarkName(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;  // the compile refuses it
  const std::string cleaned = std::filesystem::path(std::string(path)).lexically_normal().string();
  // Only a regular file is peeked at: the line read from a pipe or a
  // terminal would be gone for the compile, and opening a pipe would wait
  // for its writer.
  Result<OpenedPath> opened = openPath(cleaned, PathAccess::Read, OtherFiles::Refuse);
  if (!opened) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{opened.value().fd};
  std::string line;
  char buf[4096];
  for (;;) {
    const ssize_t k = readSome(closer.fd, false, buf, sizeof buf);
    if (k <= 0) break;
    const std::string_view got(buf, size_t(k));
    const size_t nl = got.find('\n');
    line.append(nl == std::string_view::npos ? got : got.substr(0, nl + 1));
    if (nl != std::string_view::npos || line.size() > kMaxMarkLine) break;
  }
  if (line.size() > kMaxMarkLine) return std::nullopt;
  if (line.empty()) return std::nullopt;
  return parseLeadingForgetMarkLine(line);
}

namespace {

bool mayRunLeadingForgetMark(Task* task, RunProvider* rp) {
  if (!task || !rp || !task->dc || !task->dc->dict()) return false;
  if (const CompilerState* st = task->compilerState.get())
    if (st->compileState & CompileBits::Compiling) return false;
  return true;
}

Status runLeadingForgetMark(Task* task, RunProvider* rp, const std::optional<std::string>& name) {
  if (!name) return {};
  Word* w = task->dc->dict()->GetByName(*name);
  if (!w || !w->has(WordFlags::InterpretOnly)) return {};
  return runExecWord(task, rp, w);
}

}  // namespace

Status maybeRunLeadingForgetMark(Task* task, RunProvider* rp, std::string_view path) {
  if (!mayRunLeadingForgetMark(task, rp)) return {};
  return runLeadingForgetMark(task, rp, peekLeadingForgetMarkName(path));
}

Status maybeRunLeadingForgetMarkOfText(Task* task, RunProvider* rp, std::string_view text) {
  if (!mayRunLeadingForgetMark(task, rp)) return {};
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.empty() || line.size() > kMaxMarkLine) return {};
  return runLeadingForgetMark(task, rp, parseLeadingForgetMarkLine(line));
}

// ---------------------------------------------------------------- opcode bodies

namespace {

}  // namespace

// ---- opcode bodies (listed in opcodes.def)

void opCompileForget(Activation& a) { runCompileForget(a.task); }

void opDoForget(Activation& a) { runDoForget(a.task, a.rp, a.execDC, a.ip); }

}  // namespace wexel
