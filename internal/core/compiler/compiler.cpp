#include "internal/core/compiler/compiler.h"

#include <mutex>

#include "internal/core/compiler/boot_slots.h"

#include <cstring>
#include <memory>
#include <optional>

#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/compiled_path.h"
#include "internal/core/engine/shared_cell.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/compiler/compile_op_bodies.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// The quotes belong to the message.
constexpr const char* kSemicolonOpenBlocks =
    "\"; (semicolon) requires all code blocks to be closed; eg if ... then\"";
constexpr const char* kSubOpenNeedsDefinition = "\":s requires an open colon definition\"";
constexpr const char* kSubNested = "\"subword definitions cannot be nested\"";
constexpr const char* kSubAfterBody = "\":s must appear before the main body of the word\"";
constexpr const char* kSubCloseWithoutOpen = "\";s requires a preceding :s\"";

bool compiling(const CompilerState* st) noexcept { return st && (st->compileState & CompileBits::Compiling); }

CompilerState* stateOf(const Task* task) noexcept { return task ? task->compilerState.get() : nullptr; }

void orSecurityBits(CompilerState* st, const Word* w) {
  if (w->srFlags == 0) return;
  if (Word* b = st->building()) b->srFlags |= w->srFlags;
}

// A plain identifier token: the identifier bit without the compound bit.
bool isPlainIdentToken(TokenType t) noexcept { return (t & TokenIdent) && !(t & TokenCompoundIdent); }

const BlockToken* blockAt(const Stack<Value>& ts, int64_t depth) noexcept {
  return ts.At(depth).objectAs<BlockToken>();
}

// Removes the control blocks of an abandoned definition: the unbroken run of
// block tokens from the top down to and including the colon block. Nothing
// when that run holds no colon block.
void dropDefinitionBlocks(Stack<Value>& ts) {
  for (int64_t d = 0; d < ts.Len(); ++d) {
    const BlockToken* b = blockAt(ts, d);
    if (!b) return;
    if (b->kind == BlockKind::Colon) {
      for (int64_t i = 0; i <= d; ++i) ts.Drop();
      return;
    }
  }
}

Status readNameToken(Parser* p, Value& value, TokenType& type) {
  if (!p) return Error("nil Parser");
  return p->Next(value, type);
}

}  // namespace

// ---------------------------------------------------------------- definitions

Word* bootstrapCreate(CompilerState* st, std::string_view name, uint32_t keptRestrict) {
  if (!st || !st->DC) raise("bootstrapCreate: nil CompilerState or DictionaryContext");
  if (compiling(st)) raisef("bootstrapCreate(%q): already compiling", name);
  DictionaryContext* dc = st->DC;
  if (dc->dict()->HasName(name)) raisef("bootstrapCreate(%q): name already exists", name);
  Word* w = NewWord(name, WordFlags::Colon);
  w->moduleId = dc->moduleId();
  w->colonCode = dc->ct()->Len();
  // Checked before the push so a refused start leaves no building word.
  dc->panicIfLockedOrSealed("enter compile");
  dc->dict()->PushBuilding(w);
  // CompileBits::Emitting without CompileBits::Compiling can only be left over from an emit block that an
  // error cut short; carried into the new definition it would turn every
  // literal into emitting code.
  st->compileState = (st->compileState & ~CompileBits::Emitting) | CompileBits::Compiling | CompileBits::Defining;
  appendKeptRightsPrologue(dc->ct(), w, keptRestrict);
  return w;
}

void appendKeptRightsPrologue(CodeTable* ct, Word* w, uint32_t keptRestrict) {
  if (keptRestrict == 0) return;
  w->keptRestrict = keptRestrict;
  ct->Append(OpKeepRights);
  ct->Append(int64_t(keptRestrict));
  ct->Append(OpEndKeptRights);
  ct->Append(OpUnnest);
}

int64_t colonBodyStart(const Word* w) noexcept {
  return w->colonCode + (w->keptRestrict != 0 ? kKeptRightsPrologueCells : 0);
}

void abandonColonDefinition(Task* task, RunProvider* rp) {
  CompilerState* st = stateOf(task);
  if (st) {
    if (st->DC) st->DC->dict()->ClearBuilding();
    st->compileState &= ~(CompileBits::Compiling | CompileBits::Defining | CompileBits::Emitting);
  }
  if (rp) dropDefinitionBlocks(rp->TempStack);
}

Status bootstrapColonStart(Parser* p, Task* task, RunProvider* rp) {
  CompilerState* st = stateOf(task);
  if (!p || !st || !st->DC || !rp) return Error("bootstrapColonStart: nil argument");
  if (compiling(st)) return Error(": while already compiling");
  if (st->building()) abandonColonDefinition(task, rp);

  Value value;
  TokenType type = TokenEOF;
  if (Status s = readNameToken(p, value, type); !s) return s;
  if (!isPlainIdentToken(type)) return errorf(": expected definition name, got %v", Value::integer(type));
  if (!value.isString()) return labelledMismatchError(": expected String name, got %T", value);
  std::string name(value.asString());

  Result<WexelMethodHeader> hdr = parseWexelMethodHeader(name);
  if (!hdr) return hdr.error();
  const WexelMethodHeader& h = hdr.value();
  if (h.isMethod) {
    if (Status s = prepareWexelMethodTearOff(st, rp, name, h.typeName, h.methodName, h.isClass); !s) return s;
  }

  Word* w = bootstrapCreate(st, name, task->restrict);
  if (h.isMethod) w->flags |= WordFlags::WexelMethod;
  w->doc = p->GetClearLastComment();
  pushBlock(rp->TempStack, BlockKind::Colon, w);
  return {};
}

void bootstrapFinalizeColonWord(CompilerState* st) {
  if (!compiling(st) || !st->DC) raise("bootstrapFinalizeColonWord: not in compile state");
  st->compileState &= ~CompileBits::Defining;
  Word* w = st->building();
  const bool method = w && w->has(WordFlags::WexelMethod);
  if (method) st->emitCT(OpODrop);
  st->emitCT(OpUnnest);
  if (w) {
    w->subwords.clear();
    w->subSkipMark = -1;
    w->openSubStart = -1;
  }
  Dictionary* d = st->DC->dict();
  // From here on the definition ends whatever happens: a failure to attach
  // or add the word must not leave it building.
  struct EndCompile {
    CompilerState* st;
    ~EndCompile() { st->compileState &= ~CompileBits::Compiling; }
  } end{st};
  if (method) {
    // The method's word leaves the building stack whether or not its body
    // attaches.
    try {
      bootstrapFinalizeWexelMethodTearOff(st, w);
    } catch (...) {
      d->PopDiscardBuilding();
      throw;
    }
    d->PopDiscardBuilding();
    return;
  }
  d->PopAddBuildingWordToParent();
}

Status runCompileImmediate(Task* task, RunProvider* rp, std::string_view tokenText, CompilerState* st) {
  if (tokenText == ";") {
    if (!compiling(st)) return Error("; outside colon definition");
    if (!rp) return Error("runCompileImmediate: nil RunProvider");
    try {
      panicDropBlock(rp->TempStack, kSemicolonOpenBlocks, BlockKind::Colon);
    } catch (const Fault& f) {
      return f.toError();
    }
    if (rp->SourceParser) rp->SourceParser->lastComment.clear();
    bootstrapFinalizeColonWord(st);
    return {};
  }
  if (tokenText == ":s") return bootstrapSubwordStart(rp ? rp->SourceParser : nullptr, task, rp);
  if (tokenText == ";s") return bootstrapSubwordEnd(task, rp);
  if (compiling(st)) return errorf("unhandled compile immediate %q", tokenText);
  return errorf("%q outside colon definition", tokenText);
}

// ---------------------------------------------------------------- emitters

namespace {

// The cells of a literal that rides inline in the code (null, Bool, Int,
// Uint, Float): the loop pushes it without reading the data table or
// touching a reference count. Returns the cell count, 0 for a value that
// needs a data cell.
int inlineLiteralCells(const Value& v, int64_t cells[2]) {
  switch (v.kind()) {
    case Kind::Null:
      cells[0] = OpDoLitNull;
      return 1;
    case Kind::Bool:
      cells[0] = OpDoLitB;
      cells[1] = v.asBool() ? 1 : 0;
      return 2;
    case Kind::Int:
      if (v.asInt() == 0) {
        cells[0] = OpDoLit0;
        return 1;
      }
      cells[0] = OpDoLitI;
      cells[1] = v.asInt();
      return 2;
    case Kind::Uint:
      cells[0] = OpDoLitU;
      cells[1] = int64_t(v.asUint());
      return 2;
    case Kind::Float: {
      double f = v.asFloat();
      std::memcpy(&cells[1], &f, sizeof f);  // the IEEE-754 bits
      cells[0] = OpDoLitF;
      return 2;
    }
    default:
      return 0;
  }
}

}  // namespace

int64_t bootstrapEmitLiteral(CompilerState* st, const Value& v) {
  if (!st || !st->DC) raise("bootstrapEmitLiteral: nil CompilerState or DictionaryContext");
  if (v.isNull()) return st->emitCT(OpDoLitNull);
  // Refuse before the data cell is taken, so a sealed context stays as it was.
  st->DC->panicIfLockedOrSealed("emit CT");
  // A scalar rides inline in the same two cells a data-table literal takes,
  // so code offsets (which fault reports show) stay what they were.
  int64_t cells[2];
  if (inlineLiteralCells(v, cells) > 0) {
    if (cells[0] == OpDoLit0) cells[0] = OpDoLitI, cells[1] = 0;
    int64_t at = st->emitCT(cells[0]);
    st->emitCT(cells[1]);
    return at;
  }
  int64_t d = st->DC->dt()->Append(v);
  int64_t at = st->emitCT(OpDoLit);
  st->emitCT(d);
  return at;
}

void emitBracketLiteral(CompilerState* st, const Value& v) {
  bootstrapEmitLiteral(st, v);
  st->emitCT(OpCompileLit);
}

int64_t bootstrapEmitCompoundLiteral(CompilerState* st, const Value& path) {
  if (!path.isString() || path.asString().empty())
    raiseWant("bootstrapEmitCompoundLiteral", "path String", path);
  // The data cell holds the path compiled (it reads as the String to
  // scripts), so each run finds its segments and kept member there.
  int64_t at = bootstrapEmitLiteral(st, Value::object(makeRef<CompiledPath>(path)));
  st->emitCT(OpHandleCompound);
  return at;
}

int64_t bootstrapEmitDoCSSelectPrefix(CompilerState* st, int64_t selector) {
  int64_t at = st->emitCT(OpDoCSSelect);
  st->emitCT(selector);
  return at;
}

int64_t bootstrapEmitSubCodePrefix(CompilerState* st, int64_t subCode) {
  int64_t at = st->emitCT(OpDoSubCode);
  st->emitCT(subCode);
  return at;
}

int64_t bootstrapEmitDtIdxPrefix(CompilerState* st, int64_t dtIdx) {
  int64_t at = st->emitCT(OpCtImmDs);
  st->emitCT(dtIdx);
  return at;
}

int64_t bootstrapEmitCompileModuleOperand(CompilerState* st, int64_t moduleId) {
  return st->emitCT(st->DC && moduleId == st->DC->moduleId() ? 0 : moduleId);
}

int64_t bootstrapEmitColonCall(CompilerState* st, const Word* w) {
  if (!st || !w) raise("bootstrapEmitColonCall: nil argument");
  int64_t at = st->emitCT(OpNest);
  bootstrapEmitCompileModuleOperand(st, w->moduleId);
  st->emitCT(w->colonCode);
  return at;
}

Status bootstrapEmitWordReference(CompilerState* st, Word* w, std::span<const int64_t> selectors) {
  if (!w) return Error("bootstrapEmitWordReference: nil word");
  if (!st || !st->DC) return Error("bootstrapEmitWordReference: nil CompilerState");
  orSecurityBits(st, w);
  const int64_t sel = selectors.empty() ? 0 : selectors[0];
  if (requiresStackContext(w)) {
    if (Status s = checkOStackExecAllowed(sel, w); !s) return s;
  }
  // Every refusal comes before the first cell, so a refused reference leaves
  // no stray prefix in the definition. An axiom is emitted even when it is
  // also CompilerOnly.
  if (!isAxiom(w)) {
    if (w->has(WordFlags::CompilerOnly)) return errorf("word %q is compiler-only", w->name);
    if (w->has(WordFlags::InterpretOnly)) return errorf("word %q is interpret-only", w->name);
    if (w->colonCode < 0) return errorf("word %q has no entry point", w->name);
  }
  if (requiresStackContext(w)) bootstrapEmitDoCSSelectPrefix(st, sel);
  if (w->subCode >= 0) bootstrapEmitSubCodePrefix(st, w->subCode);
  if (w->dtIdx >= 0) bootstrapEmitDtIdxPrefix(st, w->dtIdx);
  if (isAxiom(w)) st->emitCT(w->opCode);
  else bootstrapEmitColonCall(st, w);
  return {};
}

Status emitDoEmitWord(CompilerState* st, Word* w) {
  if (!st || !w) return Error("emitDoEmitWord: nil argument");
  if (!compiling(st)) return Error("emitDoEmitWord: not in compile state");
  orSecurityBits(st, w);
  st->emitCT(OpDoEmit);
  st->emitCT(w->XT());
  return {};
}

Status bootstrapEmitRecurse(CompilerState* st) {
  if (!compiling(st)) return Error("recurse: outside compile state");
  Word* w = st->building();
  if (!w) return Error("recurse: outside colon definition");
  if (w->colonCode < 0) return errorf("recurse: building word %q has no colonCode", w->name);
  bootstrapEmitColonCall(st, w);
  return {};
}

int64_t compileAppend(Task* task, CompilerState* st, int64_t cell) {
  if (!st) raise("compileAppend: nil CompilerState");
  if (task) panicIfLockedOrSealed(task->dc, "emit CT");
  return st->emitCT(cell);
}

void compileEmitLiteralCells(Task* task, CompilerState* st, DictionaryContext* dc, const Value& v) {
  if (!dc) raise("literal,: nil DictionaryContext");
  dc->panicIfLockedOrSealed("emit literal");
  int64_t cells[2];
  int n = inlineLiteralCells(v, cells);
  if (n == 0) {
    if (!v.isString()) raisef("Invalid literal, type: %T", v);
    cells[n++] = OpDoLit;
    cells[n++] = dc->dt()->Append(v);
  }
  const bool viaCompiler = compiling(st) && task && task->dc;
  for (int i = 0; i < n; ++i) {
    if (viaCompiler) compileAppend(task, st, cells[i]);
    else dc->ct()->Append(cells[i]);
  }
}

// ---------------------------------------------------------------- subwords

Status bootstrapSubwordStart(Parser* p, Task* task, RunProvider* rp) {
  CompilerState* st = stateOf(task);
  Word* w = st ? st->building() : nullptr;
  if (!compiling(st) || !w || !rp) return Error(kSubOpenNeedsDefinition);
  if (w->openSubStart >= 0) return Error(kSubNested);
  const bool fresh = st->DC->ct()->Len() == colonBodyStart(w);
  if (!fresh && w->subSkipMark < 0) return Error(kSubAfterBody);

  Value value;
  TokenType type = TokenEOF;
  if (Status s = readNameToken(p, value, type); !s) return s;
  if (!isPlainIdentToken(type)) return errorf(":s expected subword name, got %v", Value::integer(type));
  if (!value.isString()) return labelledMismatchError(":s expected String name, got %T", value);
  std::string name(value.asString());
  if (name == w->name) return errorf("subword name %q collides with the word being defined", name);
  for (const Subword& s : w->subwords)
    if (s.name == name) return errorf("duplicate subword name %q", name);

  if (fresh) {
    st->emitCT(OpBranch);
    w->subSkipMark = st->emitCT(0);
  }
  w->subwords.push_back(Subword{std::move(name), -1});
  w->openSubStart = st->DC->ct()->Len();
  pushBlock(rp->TempStack, BlockKind::Subword, w);
  return {};
}

Status bootstrapSubwordEnd(Task* task, RunProvider* rp) {
  CompilerState* st = stateOf(task);
  Word* w = st ? st->building() : nullptr;
  if (!compiling(st) || !w || !rp || w->openSubStart < 0 || w->subwords.empty() ||
      w->subwords.back().entry != -1 || rp->TempStack.Len() == 0)
    return Error(kSubCloseWithoutOpen);
  const BlockToken* top = blockAt(rp->TempStack, 0);
  if (!top || top->kind != BlockKind::Subword) return Error(kSubCloseWithoutOpen);
  // Emitted while the subword is still open, so the skip stays pending.
  st->emitCT(OpRetSub);
  w->subwords.back().entry = w->openSubStart;
  w->openSubStart = -1;
  rp->TempStack.Drop();
  return {};
}

int64_t bootstrapEmitBrSub(CompilerState* st, int64_t entry) {
  int64_t at = st->emitCT(OpBrSub);
  st->emitCT(entry - (at + 1) - 1);
  return at;
}

bool tryCompileSubwordRef(CompilerState* st, std::string_view name, Status& result) {
  Word* w = st ? st->building() : nullptr;
  if (!w) return false;
  for (const Subword& s : w->subwords) {
    if (s.name != name) continue;
    if (s.entry < 0) {
      result = errorf("subword %q is not yet closed", name);
    } else {
      bootstrapEmitBrSub(st, s.entry);
      result = Status{};
    }
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- data-table slots

// The bye request slot of the core table is written by the task that runs
// `bye` and read by prompt threads, so it goes through the bye lock.
static bool isByeSlot(const DataTable* dt, int64_t idx) {
  DictionaryContext* g = GlobalDC();
  return g && idx == kByeReqSlot && dt == g->dt();
}

void DTSlotRef::checkNotForgotten() {
  const uint64_t now = dt->truncations();
  if (now == seenTruncations_.load(std::memory_order_relaxed)) [[likely]]
    return;
  if (dt->removalsOf(dtIdx) != removals_) raisef("DTRef: data slot %d was forgotten", dtIdx);
  seenTruncations_.store(now, std::memory_order_relaxed);
}

Value DTSlotRef::Fetch() {
  checkNotForgotten();
  if (isByeSlot(dt.get(), dtIdx)) {
    std::lock_guard<std::mutex> lk(byeSlotMutex());
    return dt->Read(dtIdx);
  }
  // Other tasks of the module may store into the slot meanwhile
  // (engine/shared_cell.h).
  if (dtIdx < 0 || dtIdx >= dt->Len()) raiseIndexOutOfRange(dtIdx, dt->Len());
  Value v = loadSharedCell(dt->cells()[dtIdx]);
  if (const CompiledPath* cp = compiledPathOf(v)) return cp->text();
  return v;
}

namespace {

// The context whose data table `dt` is, among the modules' contexts and the
// task's own, and the word that owns slot `idx` there (null: a literal, a
// compiled path or a slot of no word).
struct SlotOwner {
  DictionaryContext* dc = nullptr;
  const Word* word = nullptr;
};
SlotOwner slotOwnerOf(const DataTable* dt, int64_t idx, const Task* task) {
  auto in = [&](DictionaryContext* dc) -> std::optional<SlotOwner> {
    if (!dc || dc->dt() != dt || !dc->dict()) return std::nullopt;
    const std::vector<Word*>& ws = dc->dict()->words();
    for (auto it = ws.rbegin(); it != ws.rend(); ++it)
      if (*it && (*it)->dtIdx == idx) return SlotOwner{dc, *it};
    return SlotOwner{dc, nullptr};
  };
  if (auto o = in(task->dc)) return *o;
  const Modules& mods = Modules::Get();
  for (int64_t id = 1, n = mods.SlotCount(); id <= n; ++id)
    if (Module* m = mods.moduleByID(id))
      if (auto o = in(m->dc)) return *o;
  return {};
}

// What the word whose execution token `v` is keeps of refusals, or nullopt
// when `v` names no word.
std::optional<uint32_t> keptRestrictOfXT(const Task* task, const Value& v, DictionaryContext* plain) {
  if (!v.isInt()) return std::nullopt;
  try {
    XTPlace at = placeOfXT(task, v.asInt(), plain);
    const Word* w = at.dc && at.dc->dict() ? at.dc->dict()->GetByOrdinal(at.ordinal) : nullptr;
    if (w) return w->keptRestrict;
  } catch (...) {  // a number that names no module: no word
  }
  return std::nullopt;
}

// A task refused rights writes by reference only what is data to the tasks
// that share the slot: a `var:` word's slot, and a `defer:` word's slot when
// what the defer word then runs keeps those refusals (the defer word itself
// does, or its new target does, or it is unset again with 0). A literal, a
// compiled path, a constant and the engine's own slots are code that other
// tasks run with their rights, and are refused.
void checkRestrictedSlotStore(const DataTable* dt, int64_t idx, const Value& v, const Task* task) {
  const uint32_t refused = task->restrict;
  SlotOwner o = slotOwnerOf(dt, idx, task);
  const Word* w = o.word;
  if (!w || w->has(WordFlags::Axiom) || !w->has(WordFlags::Defined)) raise("operation not allowed");
  if (!w->has(WordFlags::Defer)) return;
  if ((refused & ~w->keptRestrict) == 0) return;
  if (v.isInt() && v.asInt() == 0) return;
  std::optional<uint32_t> kept = keptRestrictOfXT(task, v, o.dc);
  if (!kept || (refused & ~*kept) != 0) raise("operation not allowed");
}

}  // namespace

void DTSlotRef::Store(const Value& v, const RunFrame* setter) {
  if (readonly) raise("DTRef: store not allowed");
  checkNotForgotten();
  const Task* task = setter ? setter->task : nullptr;
  if (task && task->restrict != 0 && !isByeSlot(dt.get(), dtIdx)) checkRestrictedSlotStore(dt.get(), dtIdx, v, task);
  if (isByeSlot(dt.get(), dtIdx)) {
    std::lock_guard<std::mutex> lk(byeSlotMutex());
    dt->Write(dtIdx, v);
    return;
  }
  if (dtIdx < 0 || dtIdx >= dt->Len())
    raisef("CodeDataTable: write out of range: idx %d, len %d", dtIdx, dt->Len());
  storeSharedCell(dt->cells()[dtIdx], v);
}

void registerDTSlotRefType() {
  Type* t = NewRegisteringType(
      "DTSlotRef", [] { return Value::null(); }, [](const Value& v) { return v; });
  GetTypeRegistrar()->RegisterCurrentType(t);
  DTSlotRef::languageType = t;
}

void runAllotDtSlotToWord(Task* task, RunProvider* rp) {
  if (!task || !rp) raise("allotDtSlotToWord: nil Task or RunProvider");
  Value v = rp->DataStack.Pop();
  CompilerState* st = stateOf(task);
  Word* w = st ? st->building() : nullptr;
  if (!w) raise("allotDtSlotToWord: outside colon definition");
  int64_t idx = st->DC->AllotDTIndex();
  st->DC->dt()->Write(idx, std::move(v));
  w->dtIdx = idx;
}

namespace {

int64_t popDTIndex(RunProvider* rp, const DataTable* dt) {
  return popIndex(rp->DataStack, dt->Len());
}

}  // namespace

void runDTRef(DictionaryContext* execDC, RunProvider* rp) {
  if (!execDC) raise("dtRef: nil execDC");
  int64_t i = popDTIndex(rp, execDC->dt());
  rp->DataStack.Push(Value::object(makeRef<DTSlotRef>(Ref<DataTable>(execDC->dt()), i, false)));
}

void runDTConst(DictionaryContext* execDC, RunProvider* rp) {
  if (!execDC) raise("dtConst: nil execDC");
  int64_t i = popDTIndex(rp, execDC->dt());
  Value v = scriptViewOfCell(execDC->dt()->Read(i));
  rp->DataStack.Push(std::move(v));
}

// ---------------------------------------------------------------- methods

namespace {

std::vector<std::string_view> splitAll(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    if (at == std::string_view::npos) {
      parts.push_back(s);
      return parts;
    }
    parts.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
}

}  // namespace

Result<WexelMethodHeader> parseWexelMethodHeader(std::string_view name) {
  WexelMethodHeader h;
  if (name.find('#') == std::string_view::npos) return h;
  if (name.find("##") == std::string_view::npos) {
    auto parts = splitAll(name, "#");
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty())
      return errorf("invalid Wexel method name %q: want Type#method", name);
    h.typeName = parts[0];
    h.methodName = parts[1];
  } else {
    auto parts = splitAll(name, "##");
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty())
      return errorf("invalid Wexel method name %q: want Type##method", name);
    if (parts[0].find('#') != std::string_view::npos || parts[1].find('#') != std::string_view::npos)
      return errorf("invalid Wexel method name %q: extra #", name);
    h.typeName = parts[0];
    h.methodName = parts[1];
    h.isClass = true;
  }
  h.isMethod = true;
  return h;
}

Status prepareWexelMethodTearOff(CompilerState* st, RunProvider* rp, std::string_view defName,
                                 std::string_view typeName, std::string_view methodName, bool /*isClass*/) {
  if (!st || !st->DC || !st->DC->tr()) return errorf("%s: no type registrar on compile DC", defName);
  Type* t = st->DC->tr()->GetLocal(typeName);
  if (!t)
    return errorf("%s: type %q not owned by this dictionary context (local types only)", defName, typeName);
  if (t->ownMemberNameTaken(methodName))
    return errorf("%s: member %q already exists on %s", defName, methodName, t->name);
  Type* parent = t->GetParent();
  if (parent && (parent->GetPropertyMetadata(methodName) || parent->GetMethodMetadata(methodName) ||
                 parent->GetClassPropertyMetadata(methodName) || parent->GetClassMethodMetadata(methodName))) {
    if (rp && rp->Stderr) {
      rp->Stderr->WriteLine(format("WARNING: Wexel method %s hides inherited member %q", defName, methodName));
      if (rp->StderrObj.isObject())
        if (Flushable* f = rp->StderrObj.asObject()->asFlushable()) f->Flush();
    }
  }
  return {};
}

void bootstrapFinalizeWexelMethodTearOff(CompilerState* st, Word* w) {
  if (!st || !st->DC || !w) raise("Wexel method tear-off: nil argument");
  Result<WexelMethodHeader> hdr = parseWexelMethodHeader(w->name);
  if (!hdr) raise(hdr.error());
  const WexelMethodHeader& h = hdr.value();
  if (!h.isMethod) raisef("Wexel method tear-off: %q missing #", w->name);
  Type* t = st->DC->tr() ? st->DC->tr()->GetLocal(h.typeName) : nullptr;
  if (!t) raisef("%s: type %q not owned by this dictionary context", w->name, h.typeName);
  if (w->colonCode < 0) raisef("%s: no colonCode", w->name);
  registerWexelMethodMeta(t, h.methodName, w->moduleId, w->colonCode, w->doc, w->srFlags, h.isClass);
}

void runWexelMethod(const MethodMetadata& mm, RunFrame* f, const TypeObjPair& pair) {
  if (!f->task) return;
  f->rp->OStack.Push(pair.Obj);
  if (f->forceOp) f->SetInterrupt(mm.wexelModuleID, mm.wexelColonCode);
  else runInterruptNest(f->task, f->rp, mm.wexelModuleID, mm.wexelColonCode);
}

MethodMetadata* registerWexelMethodMeta(Type* t, std::string_view methodName, int64_t moduleId, int64_t colonCode,
                                        std::string doc, uint32_t restrict, bool isClass) {
  if (!t) raise("registerWexelMethodMeta: nil type");
  auto mm = std::make_unique<MethodMetadata>(std::string(methodName), nullptr, restrict);
  mm->makeImmortal();
  mm->isWexelMethod = true;
  mm->wexelModuleID = moduleId;
  mm->wexelColonCode = colonCode;
  mm->SetDoc(std::move(doc));
  if (isClass) t->AddClassMethod(methodName, mm.get());
  else t->AddMethod(methodName, mm.get());
  return mm.release();
}

std::string exposedMethodNameFromWord(const Word* w) {
  if (!w) return {};
  size_t at = w->name.rfind('#');
  return at == std::string::npos ? w->name : w->name.substr(at + 1);
}

MethodMetadata* RegisterWexelMethodFromWord(Type* t, Word* w) {
  if (!t) raise("Type.RegisterWexelMethodFromWord: nil type");
  if (!w) raisef("%s.RegisterWexelMethodFromWord: nil word", t->name);
  if (!isColon(w)) raisef("%s.RegisterWexelMethodFromWord: %q is not a colon word", t->name, w->name);
  if (w->colonCode < 0) raisef("%s.RegisterWexelMethodFromWord: %q has no colonCode", t->name, w->name);
  std::string m = exposedMethodNameFromWord(w);
  if (m.empty()) raisef("exposedMethodNameFromWord: empty method name from %q", w->name);
  return registerWexelMethodMeta(t, m, w->moduleId, w->colonCode, w->doc, w->srFlags, false);
}

// ---------------------------------------------------------------- opcode bodies

namespace {

// The word an XT names, as exec decodes it; null when none.
Word* wordNamedByXT(int64_t xt, DictionaryContext* execDC) noexcept {
  if (xt == 0) return nullptr;
  DictionaryContext* dc;
  int64_t ord;
  if (uint64_t(xt) > 0xFFFFFFFFull) {
    int64_t mid = int64_t(uint64_t(xt) >> 32);
    Module* m = Modules::Get().moduleByID(mid);
    dc = m ? m->dc : nullptr;
    ord = int64_t(uint64_t(xt) & 0xFFFFFFFFull) - mid;
  } else {
    dc = execDC ? execDC : GlobalDC();
    ord = xt;
  }
  return dc ? dc->dict()->WordAt(ord) : nullptr;
}

Status emitWordReferenceForFrame(Word* w, RunFrame* frame) {
  CompilerState* st = stateOf(frame->task);
  if (!compiling(st)) return Error("CompileWord: not in compile state");
  return bootstrapEmitWordReference(st, w);
}

}  // namespace

// ---- opcode bodies (Layer rows of opcodes.def, installed below)

void opCompileLit(Activation& a) {
  Value x = a.rp->DataStack.Pop();
  compileEmitLiteralCells(a.task, stateOf(a.task), a.task->dc, x);
}

void opAllotDtSlotToWord(Activation& a) { runAllotDtSlotToWord(a.task, a.rp); }

void opDTRef(Activation& a) { runDTRef(a.execDC, a.rp); }

void opDTConst(Activation& a) { runDTConst(a.execDC, a.rp); }

void opGetCompileStateFlags(Activation& a) {
  a.rp->DataStack.Push(Value::integer(compileStateFlags(stateOf(a.task))));
}

void opSetCompileStateFlags(Activation& a) {
  int64_t flags = popInt(a.rp->DataStack);
  CompilerState* st = stateOf(a.task);
  if (!st) raise("setCompileStateFlags: nil CompilerState");
  if (flags & CompileBits::Compiling) panicIfLockedOrSealed(st->DC, "set compile state");
  st->compileState = flags;
}

void opRecurse(Activation& a) {
  if (Status s = bootstrapEmitRecurse(stateOf(a.task)); !s) raise(s.error());
}

void opDoEmit(Activation& a) {
  int64_t xt = a.operand();
  Word* w = wordNamedByXT(xt, a.execDC);
  if (!w) raisef("doEmit: invalid virtual word xt %x", xt);
  if (Status s = CompileWord(w, &a.frame); !s) raise(s.error());
}

namespace {

CompilerState* compilerStateOf(Activation& a) {
  CompilerState* st = a.task->compilerState.get();
  if (!st || !st->DC) raisef("%s: task has no compiling context", kOpCodeRows[a.op].word);
  return st;
}

// Patching a cell changes code as much as appending one does, so a sealed
// or locked context refuses it too (other tasks may be running that code).
// A task refused rights patches only the body of the word it is building
// itself (past its prologue): any other cell is code that other tasks run
// with their own rights.
void writeCell(const Task* task, CompilerState* st, int64_t idx, int64_t value) {
  panicIfLockedOrSealed(st->DC, "write CT");
  if (task && task->restrict != 0) {
    const Word* b = st->building();
    if (!b || (task->restrict & ~b->keptRestrict) != 0 || idx < colonBodyStart(b)) raise("operation not allowed");
  }
  st->DC->ct()->Write(idx, value);
}

}  // namespace

void opHere(Activation& a) {
  CompilerState* st = compilerStateOf(a);
  a.rp->DataStack.Push(Value::integer(st->DC->ct()->Len()));
}

void opComma(Activation& a) {
  CompilerState* st = compilerStateOf(a);
  int64_t cell = popInt(a.rp->DataStack);
  compileAppend(a.task, st, cell);
}

// ct! ( v i -- )
void opCtStore(Activation& a) {
  CompilerState* st = compilerStateOf(a);
  int64_t i = popInt(a.rp->DataStack);
  int64_t v = popInt(a.rp->DataStack);
  writeCell(a.task, st, i, v);
}

// >resolve ( i -- ): cell i := length - i - 1, a branch offset landing on
// the next cell to be compiled; breakResolve lands one cell further.
void opResolve(Activation& a) {
  CompilerState* st = compilerStateOf(a);
  int64_t i = popInt(a.rp->DataStack);
  uint64_t len = uint64_t(st->DC->ct()->Len());
  uint64_t off = len - uint64_t(i) - (a.op == OpCTPatchForward ? 1 : 0);
  writeCell(a.task, st, i, int64_t(off));
}

void opPushBlock(Activation& a) {
  int64_t kind = popInt(a.rp->DataStack);
  CompilerState* st = a.task->compilerState.get();
  pushBlock(a.rp->TempStack, kind, st ? st->building() : nullptr);
}

// `cs,` ( sel -- ) and `subCode,` ( sub -- ): while compiling, the prefix
// cell (OpDoCSSelect or OpDoSubCode) and its operand; otherwise nothing, and
// the operand stays where it is.
void opCompilePrefix(Activation& a) {
  CompilerState* st = a.task->compilerState.get();
  if (a.task->dc && st && (st->compileState & CompileBits::Compiling)) {
    int64_t v = popInt(a.rp->DataStack);
    panicIfLockedOrSealed(a.task->dc, "emit CT");
    st->emitCT(a.op == OpCompileCSSelect ? OpDoCSSelect : OpDoSubCode);
    st->emitCT(v);
  }
}

// CompileWord's emission: a reference to the word, no stack selector.
Status CompileWord(Word* w, RunFrame* frame) {
  if (!w || !frame || !frame->task) return Error("CompileWord: nil argument");
  return emitWordReferenceForFrame(w, frame);
}

void installCompilerOpHandlers() {
  setOpHandler(OpCompileLit, opCompileLit);
  setOpHandler(OpCTHere, opHere);
  setOpHandler(OpCTComma, opComma);
  setOpHandler(OpCTStore, opCtStore);
  setOpHandler(OpCTPatchForward, opResolve);
  setOpHandler(OpCTPatchForwardNext, opResolve);
  setOpHandler(OpTransition, opTransition);
  setOpHandler(OpDoVar, opDoVar);
  setOpHandler(OpBootstrapDoVar, opBootstrapDoVar);
  setOpHandler(OpCompileCSSelect, opCompilePrefix);
  setOpHandler(OpCompileSubCode, opCompilePrefix);
  setOpHandler(OpAllotDtSlotToWord, opAllotDtSlotToWord);
  setOpHandler(OpDTRef, opDTRef);
  setOpHandler(OpDTConst, opDTConst);
  setOpHandler(OpPushBlock, opPushBlock);
  setOpHandler(OpGetCompileStateFlags, opGetCompileStateFlags);
  setOpHandler(OpSetCompileStateFlags, opSetCompileStateFlags);
  setOpHandler(OpRecurse, opRecurse);
  setOpHandler(OpDoEmit, opDoEmit);
  setOpHandler(OpCompileForget, opCompileForget);
  setOpHandler(OpDoForget, opDoForget);
}

}  // namespace wexel
