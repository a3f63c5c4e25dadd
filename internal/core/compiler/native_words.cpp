#include "internal/core/compiler/native_words.h"

#include <atomic>
#include <string_view>

#include "internal/core/engine/colon_frame.h"
#include "internal/core/compiler/compiler.h"
#include "internal/core/compiler/compiler_state.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/run_provider.h"

namespace wexel {

namespace {

enum class Control : uint8_t {
  If, Nif, Else, Then, Begin, While, Repeat, Until, Again, Foreach, EndForeach, I, J, K, Colon, Semicolon
};

struct Bound {
  Word* word = nullptr;
  Control kind = Control::If;
};

constexpr int kBoundMax = 16;

// Written once while the global environment is built, before any other
// task runs; read-only afterwards.
Bound gBound[kBoundMax];
int gBoundCount = 0;
Word* gBranch = nullptr;
Word* gBranchQ = nullptr;
Word* gNot = nullptr;
// The words foreach, /foreach and i/j/k emit.
Word* gForeachPrologue = nullptr;
Word* gPushIter = nullptr;
Word* gForeachTop = nullptr;
Word* gDropIter = nullptr;
Word* gIterAt[3] = {};
// `:` and `;` run the word their core data slot names; the slots' values
// when bound.
int64_t gColonSlot = -1, gColonTarget = 0, gSemicolonSlot = -1, gSemicolonTarget = 0;
std::atomic<bool> gNative{true};
thread_local uint64_t tSteps = 0;

// The most cells one step emits (a word reference with its prefixes, an
// offset cell), and the most break marks a loop end resolves here (each is
// a level of recursion in the colon body, whose return-stack room is
// checked too).
constexpr int64_t kMaxCells = 16;
constexpr int64_t kMaxBreaks = 16;
constexpr int64_t kReturnRoom = kMaxBreaks + 8;
// The most a body has on the data stack above what it found there (a
// message and a block kind for a block check, foreach's loop start and
// sentinel with a mark being made), and on the temp and X stacks.
constexpr int64_t kDataRoom = 6;

bool hasRoom(const Stack<Value>& s, int64_t n) { return s.Len() + n <= s.maxSize(); }

bool isBlock(const Value& v, int64_t kind) {
  const BlockToken* b = v.objectAs<BlockToken>();
  return b && b->kind == kind;
}

bool topBlockIs(const Stack<Value>& ts, int64_t kind) { return ts.Len() > 0 && isBlock(ts.At(0), kind); }

// A forward mark `>resolve` or `breakResolve` can patch: a cell of the table.
// The mark must lie in the body of the word being built (from `lo`): a cell
// of any other word is left to the words' own `>resolve`, which refuses a
// task refused rights.
bool patchable(const Value& v, int64_t lo, int64_t len) {
  return v.isInt() && v.asInt() >= lo && v.asInt() >= 0 && v.asInt() < len;
}

// The checks every step shares: the colon body would run (a definition is
// open in the task's context, no break is pending, every stack has room
// for what the body pushes and calls), and every cell it writes would be
// accepted.
bool canCompile(Task* task, RunProvider* rp, CompilerState* st) {
  DictionaryContext* dc = st ? st->DC : nullptr;
  if (!dc || (st->compileState & (CompileBits::Compiling | CompileBits::Emitting)) != CompileBits::Compiling)
    return false;
  if (!task->dc || !task->dc->dict()->IsBuilding()) return false;
  if (task->breakRequested()) return false;
  if (rp->Return->Len() + kReturnRoom > rp->Return->maxSize()) return false;
  if (!hasRoom(rp->DataStack, kDataRoom) || !hasRoom(rp->TempStack, 1) || !hasRoom(rp->XStack, 1)) return false;
  if (dc->ct()->Len() + kMaxCells > dc->ct()->MaxSize()) return false;
  return !dc->IsLockedOrSealed() && (task->dc == dc || !task->dc->IsLockedOrSealed());
}

// The steps of the bodies, as their words do them.
void emitWord(CompilerState* st, Word* w) {
  if (Status s = bootstrapEmitWordReference(st, w); !s) raise(s.error());
}

// >mark ( -- i ): the offset cell to patch later.
void forwardMark(RunProvider* rp, CompilerState* st) {
  rp->DataStack.Push(Value::integer(st->DC->ct()->Len()));
  st->emitCT(0);
}

// >resolve (lands on the next cell to be compiled) and breakResolve (one
// further, past the loop end's offset cell).
void resolve(CompilerState* st, int64_t at, bool pastNext) {
  CodeTable* ct = st->DC->ct();
  ct->Write(at, ct->Len() - at - (pastNext ? 0 : 1));
}

// The break marks above a loop's 0 sentinel, starting at depth `from` of
// the data stack, then the sentinel and the loop start under it. The count
// of marks, or -1 when loopEndBreakStep or <resolve would fail on them.
int64_t breakMarksFrom(const Stack<Value>& ds, int64_t from, int64_t lo, int64_t len) {
  int64_t n = 0;
  for (int64_t d = from;; ++d, ++n) {
    if (d + 1 >= ds.Len() || n > kMaxBreaks) return -1;
    const Value& v = ds.At(d);
    if (!v.isInt()) return -1;
    if (v.asInt() == 0) break;
    if (!patchable(v, lo, len)) return -1;
  }
  const Value& start = ds.At(from + n + 1);
  if (!start.isInt() || start.asInt() < 0 || start.asInt() > len) return -1;
  return n;
}

// loopEndBreakStep then <resolve: each break lands past the loop's end, the
// sentinel goes, and the offset back to the loop start is compiled.
void closeLoop(RunProvider* rp, CompilerState* st, int64_t breaks) {
  Stack<Value>& ds = rp->DataStack;
  for (int64_t i = 0; i < breaks; ++i) resolve(st, ds.Pop().asInt(), true);
  ds.Drop();
  // <resolve is `here - 1 - ,`: the offset back from the cell after it.
  const int64_t start = ds.Pop().asInt();
  st->emitCT(start - st->DC->ct()->Len() - 1);
}

// The word a defer slot of the core context still names.
bool slotHolds(int64_t slot, int64_t target) {
  DictionaryContext* core = GlobalDC();
  if (!core || slot < 0 || slot >= core->dt()->Len()) return false;
  const Value& v = core->dt()->Read(slot);
  return v.isInt() && v.asInt() == target;
}

// The definition name `:` would read next, when it lies whole in the
// parser's buffer and reads as a plain identifier.
bool peekDefinitionName(Parser* p, std::string_view& name, bool& plain) {
  if (p->PeekPlainName(name)) {
    plain = true;
    return true;
  }
  plain = false;
  std::string_view word;
  if (!p->PeekWord(word)) return false;
  TokenType type = TokenEOF;
  Value v;
  if (!classifyWord(word, type, v).ok() || type != TokenIdent || !v.isString() || v.asString() != word) return false;
  name = word;
  return true;
}

// `:` outside a definition, its name an identifier not yet defined (never
// a method header, which attaches to a type: a name with '#').
bool startDefinition(Task* task, RunProvider* rp) {
  CompilerState* st = task->compilerState.get();
  Parser* p = rp->SourceParser;
  if (!st || !st->DC || !p || (st->compileState & CompileBits::Compiling) || st->building()) return false;
  if (task->breakRequested() || !hasRoom(rp->DataStack, kDataRoom) || !hasRoom(rp->TempStack, 1)) return false;
  if (!slotHolds(gColonSlot, gColonTarget)) return false;
  DictionaryContext* dc = st->DC;
  std::string_view peeked;
  bool plain;
  if (dc->IsLockedOrSealed() || !peekDefinitionName(p, peeked, plain)) return false;
  if (peeked.find_first_of("#\\") != std::string_view::npos || dc->dict()->HasName(peeked)) return false;
  std::string name(peeked);
  if (plain) {
    Parser::PlainWord taken;
    if (!p->TakePlainWord(taken) || !taken.isName || taken.name != name) raise(": the peeked name was not read");
  } else {
    Value v;
    TokenType type = TokenEOF;
    if (!p->Next(v, type).ok() || type != TokenIdent || !v.isString() || v.asString() != name)
      raise(": the peeked name was not read");
  }
  Word* w = bootstrapCreate(st, name, task->restrict);
  w->doc = p->GetClearLastComment();
  pushBlock(rp->TempStack, BlockKind::Colon, w);
  return true;
}

// `;` closing a plain colon definition (a method body attaches to its type
// and takes the word's own path).
bool endDefinition(Task* task, RunProvider* rp) {
  CompilerState* st = task->compilerState.get();
  if (!st || !st->DC || !(st->compileState & CompileBits::Compiling)) return false;
  Word* w = st->building();
  if (!w || w->has(WordFlags::WexelMethod) || !topBlockIs(rp->TempStack, BlockKind::Colon)) return false;
  if (task->breakRequested() || !hasRoom(rp->DataStack, kDataRoom)) return false;
  if (!slotHolds(gSemicolonSlot, gSemicolonTarget)) return false;
  DictionaryContext* dc = st->DC;
  Dictionary* d = dc->dict();
  if (dc->IsLockedOrSealed() || dc->ct()->Len() + 1 > dc->ct()->MaxSize() || d->Len() >= d->maxSize() ||
      d->HasName(w->name))
    return false;
  rp->TempStack.Drop();
  if (rp->SourceParser) rp->SourceParser->lastComment.clear();
  bootstrapFinalizeColonWord(st);
  return true;
}

// panicRequireNKind's test for i, j and k: at least n foreach blocks before
// the definition's colon block (a subword's block ends the search with
// success). False too when an entry it would inspect is not a block.
bool foreachDepthAtLeast(const Stack<Value>& ts, int64_t n) {
  int64_t count = 0;
  for (int64_t d = 0; d < ts.Len(); ++d) {
    const BlockToken* b = ts.At(d).objectAs<BlockToken>();
    if (!b) return false;
    if (b->kind == BlockKind::Subword) return true;
    if (b->kind == BlockKind::Foreach) ++count;
    if (b->kind == BlockKind::Colon) break;
  }
  return count >= n;
}

bool compileStep(Control kind, RunProvider* rp, CompilerState* st) {
  Stack<Value>& ds = rp->DataStack;
  Stack<Value>& ts = rp->TempStack;
  const int64_t len = st->DC->ct()->Len();
  const Word* building = st->building();
  const int64_t lo = building ? colonBodyStart(building) : len;
  switch (kind) {
    case Control::If:
    case Control::Nif:
      // if_ [[ branch? ]] >mark  (nif: [[ not branch? ]])
      pushBlock(ts, BlockKind::If, st->building());
      if (kind == Control::Nif) emitWord(st, gNot);
      emitWord(st, gBranchQ);
      forwardMark(rp, st);
      return true;
    case Control::Else: {
      // else_ [[ branch ]] >mark swap >resolve
      if (!topBlockIs(ts, BlockKind::If) || ds.Len() == 0 || !patchable(ds.At(0), lo, len)) return false;
      const int64_t ifMark = ds.Pop().asInt();
      pushBlock(ts, BlockKind::Else, st->building());
      emitWord(st, gBranch);
      forwardMark(rp, st);
      resolve(st, ifMark, false);
      return true;
    }
    case Control::Then: {
      // then_ >resolve: an else block goes, then the if block must.
      const bool afterElse = topBlockIs(ts, BlockKind::Else);
      if (afterElse ? !(ts.Len() > 1 && isBlock(ts.At(1), BlockKind::If)) : !topBlockIs(ts, BlockKind::If))
        return false;
      if (ds.Len() == 0 || !patchable(ds.At(0), lo, len)) return false;
      if (afterElse) ts.Drop();
      ts.Drop();
      resolve(st, ds.Pop().asInt(), false);
      return true;
    }
    case Control::Begin:
      // begin_ <mark 0
      pushBlock(ts, BlockKind::Begin, st->building());
      ds.Push(Value::integer(len));
      ds.Push(Value::integer(0));
      return true;
    case Control::While:
      // while_ [[ branch? ]] >mark
      if (!topBlockIs(ts, BlockKind::Begin)) return false;
      pushBlock(ts, BlockKind::While, st->building());
      emitWord(st, gBranchQ);
      forwardMark(rp, st);
      return true;
    case Control::Repeat: {
      // repeat_ [[ branch ]] >xs loopEndBreakStep <resolve xs> >resolve
      if (!topBlockIs(ts, BlockKind::While) || !(ts.Len() > 1 && isBlock(ts.At(1), BlockKind::Begin))) return false;
      if (ds.Len() == 0 || !patchable(ds.At(0), lo, len)) return false;
      const int64_t breaks = breakMarksFrom(ds, 1, lo, len);
      if (breaks < 0) return false;
      ts.Drop();
      ts.Drop();
      emitWord(st, gBranch);
      const int64_t whileMark = ds.Pop().asInt();
      closeLoop(rp, st, breaks);
      resolve(st, whileMark, false);
      return true;
    }
    case Control::Foreach: {
      // foreach_ [[ (foreachPrologue) (pushIter) ]] <mark dup setBlockMark 0 [[ (foreachTop) branch? ]] >mark
      pushBlock(ts, BlockKind::Foreach, st->building());
      emitWord(st, gForeachPrologue);
      emitWord(st, gPushIter);
      const int64_t start = st->DC->ct()->Len();
      ts.At(0).objectAs<BlockToken>()->mark = start;
      ds.Push(Value::integer(start));
      ds.Push(Value::integer(0));
      emitWord(st, gForeachTop);
      emitWord(st, gBranchQ);
      forwardMark(rp, st);
      return true;
    }
    case Control::EndForeach: {
      // /foreach_ [[ branch ]] >xs loopEndBreakStep <resolve xs> >resolve [[ (dropIter) ]]
      if (!topBlockIs(ts, BlockKind::Foreach) || ds.Len() == 0 || !patchable(ds.At(0), lo, len)) return false;
      const int64_t breaks = breakMarksFrom(ds, 1, lo, len);
      if (breaks < 0) return false;
      ts.Drop();
      emitWord(st, gBranch);
      const int64_t topMark = ds.Pop().asInt();
      closeLoop(rp, st, breaks);
      resolve(st, topMark, false);
      emitWord(st, gDropIter);
      return true;
    }
    case Control::I:
    case Control::J:
    case Control::K: {
      // n ijk_ [[ (i) ]]
      const int64_t n = int64_t(kind) - int64_t(Control::I);
      if (!foreachDepthAtLeast(ts, n + 1)) return false;
      emitWord(st, gIterAt[n]);
      return true;
    }
    case Control::Colon:
    case Control::Semicolon:
      break;
    case Control::Until:
    case Control::Again: {
      // until_ [[ branch? ]] loopEndBreakStep <resolve  (again: branch)
      if (!topBlockIs(ts, BlockKind::Begin)) return false;
      const int64_t breaks = breakMarksFrom(ds, 0, lo, len);
      if (breaks < 0) return false;
      ts.Drop();
      emitWord(st, kind == Control::Until ? gBranchQ : gBranch);
      closeLoop(rp, st, breaks);
      return true;
    }
  }
  return false;
}

}  // namespace

void bindNativeWords(DictionaryContext* global) {
  static constexpr std::pair<std::string_view, Control> kControls[] = {
      {"if", Control::If},         {"nif", Control::Nif},     {"else", Control::Else},
      {"then", Control::Then},     {"begin", Control::Begin}, {"while", Control::While},
      {"repeat", Control::Repeat}, {"until", Control::Until}, {"again", Control::Again},
  };
  static constexpr std::pair<std::string_view, Control> kIteration[] = {
      {"foreach", Control::Foreach}, {"/foreach", Control::EndForeach}, {"i", Control::I},
      {"j", Control::J},             {"k", Control::K},
  };
  gBoundCount = 0;
  if (!global) return;
  Dictionary* d = global->dict();
  // The definition words, each a defer word whose slot names its handler.
  auto bindDefer = [&](std::string_view name, Control kind, int64_t& slot, int64_t& target) {
    Word* w = d->GetByName(name);
    if (!isAxiom(w) || w->dtIdx < 0 || w->dtIdx >= global->dt()->Len()) return;
    const Value& v = global->dt()->Read(w->dtIdx);
    if (!v.isInt()) return;
    slot = w->dtIdx;
    target = v.asInt();
    gBound[gBoundCount++] = Bound{w, kind};
  };
  bindDefer(":", Control::Colon, gColonSlot, gColonTarget);
  bindDefer(";", Control::Semicolon, gSemicolonSlot, gSemicolonTarget);
  gBranch = d->GetByName("branch");
  gBranchQ = d->GetByName("branch?");
  gNot = d->GetByName("not");
  if (!isAxiom(gBranch) || !isAxiom(gBranchQ) || !isAxiom(gNot)) return;
  for (const auto& [name, kind] : kControls) {
    Word* w = d->GetByName(name);
    if (isColon(w) && isImmediate(w)) gBound[gBoundCount++] = Bound{w, kind};
  }
  // The loop over an iterator, when every word its bodies emit is there as
  // a word a definition may call.
  auto emittable = [&](std::string_view name) -> Word* {
    Word* w = d->GetByName(name);
    if (isAxiom(w)) return w;
    if (!isColon(w) || w->colonCode < 0 || w->has(WordFlags::CompilerOnly) || w->has(WordFlags::InterpretOnly))
      return nullptr;
    return w;
  };
  gForeachPrologue = emittable("(foreachPrologue)");
  gPushIter = emittable("(pushIter)");
  gForeachTop = emittable("(foreachTop)");
  gDropIter = emittable("(dropIter)");
  gIterAt[0] = emittable("(i)");
  gIterAt[1] = emittable("(j)");
  gIterAt[2] = emittable("(k)");
  if (!gForeachPrologue || !gPushIter || !gForeachTop || !gDropIter || !gIterAt[0] || !gIterAt[1] || !gIterAt[2])
    return;
  for (const auto& [name, kind] : kIteration) {
    Word* w = d->GetByName(name);
    if (isColon(w) && isImmediate(w)) gBound[gBoundCount++] = Bound{w, kind};
  }
}

bool runWordNatively(Task* task, RunProvider* rp, Word* w) {
  for (int i = 0; i < gBoundCount; ++i) {
    if (gBound[i].word != w) continue;
    if (!gNative.load(std::memory_order_relaxed)) return false;
    const Control kind = gBound[i].kind;
    bool done;
    if (kind == Control::Colon) done = startDefinition(task, rp);
    else if (kind == Control::Semicolon) done = endDefinition(task, rp);
    else done = canCompile(task, rp, task->compilerState.get()) && compileStep(kind, rp, task->compilerState.get());
    if (done) ++tSteps;
    return done;
  }
  return false;
}

void setNativeWords(bool on) noexcept { gNative.store(on, std::memory_order_relaxed); }

uint64_t nativeWordSteps() noexcept { return tSteps; }

}  // namespace wexel
