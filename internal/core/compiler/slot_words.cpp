#include "internal/core/compiler/slot_words.h"

#include <string>

#include "internal/core/compiler/compiler.h"
#include "internal/core/compiler/compiler_state.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/tokenizer/compound_ident.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

const char* labelOf(SlotWordKind kind) noexcept {
  switch (kind) {
    case SlotWordKind::Var:
      return "var:";
    case SlotWordKind::Const:
      return "const:";
    case SlotWordKind::Defer:
      return "defer:";
  }
  return "mintSlotWord";
}

// Slot words are made at the prompt, never inside a definition (where an
// immediate `var:` would otherwise run).
void requireInterpretOnlyCreate(const Task* task, const char* label) {
  if (!task) raisef("%s: nil Task", label);
  if (compileStateFlags(task->compilerState.get()) & CompileBits::Compiling)
    raisef("%s: only valid in the interpreter (not while compiling)", label);
}

}  // namespace

Word* mintSlotWordFromStacks(Task* task, RunProvider* rp, SlotWordKind kind) {
  const char* label = labelOf(kind);
  requireInterpretOnlyCreate(task, label);
  if (!rp) raisef("%s: nil RunProvider", label);
  Stack<Value>& ds = rp->DataStack;

  if (ds.Len() == 0) raisef("%s: missing name", label);
  Value nameV = ds.Pop();
  if (!nameV.isString()) raisef("%s: name is %T, want String", label, nameV);
  std::string name(nameV.asString());
  if (Status s = ValidatePlainIdentName(name); !s) raise(s.error());

  Value init;
  uint32_t flags;
  switch (kind) {
    case SlotWordKind::Defer:
      init = Value::integer(0);
      flags = kDeferWordFlags;
      break;
    case SlotWordKind::Var:
    case SlotWordKind::Const:
      if (ds.Len() == 0) raisef("%s: missing init value", label);
      init = ds.Pop();
      flags = kind == SlotWordKind::Var ? kVarWordFlags : kConstWordFlags;
      break;
    default:
      raisef("%s: bad mint kind", label);
  }

  CompilerState* st = task->compilerState.get();
  DictionaryContext* dc = st ? st->DC : nullptr;
  if (!dc) raise("instanceHostDC: nil compile-target DC");
  dc->panicIfLockedOrSealed("mint slot word");

  const int64_t slot = dc->AllotDTIndex();
  dc->dt()->Write(slot, std::move(init));

  Word* w = NewWord(name, flags);
  CodeTable* ct = dc->ct();
  w->colonCode = ct->Len();
  switch (kind) {
    case SlotWordKind::Var:
      w->dtIdx = slot;
      ct->Append(OpDTRef);
      break;
    case SlotWordKind::Const:
      ct->Append(OpDoLit);
      ct->Append(slot);
      break;
    case SlotWordKind::Defer:
      // The word runs whatever its slot holds: under its definer's
      // refusals as a colon word does. A variable or constant word only
      // pushes, so it needs none.
      w->dtIdx = slot;
      appendKeptRightsPrologue(ct, w, task->restrict);
      ct->Append(OpDefer);
      break;
  }
  ct->Append(OpUnnest);
  dc->dict()->Add(w);
  return w;
}

void bootstrapMintVarWord(RunFrame& f) { mintSlotWordFromStacks(f.task, f.rp, SlotWordKind::Var); }
void bootstrapMintConstWord(RunFrame& f) { mintSlotWordFromStacks(f.task, f.rp, SlotWordKind::Const); }
void bootstrapMintDeferWord(RunFrame& f) { mintSlotWordFromStacks(f.task, f.rp, SlotWordKind::Defer); }

namespace {

}  // namespace

// ---- opcode bodies (listed in opcodes.def)

// 114 ( index -- ): a writable reference to that cell of the executing
// context's data table, on the selected stack. The index is checked now so
// a bad one fails here rather than at the first use of the reference.
void opDoVar(Activation& a) {
  Stack<Value>& cs = a.requireCS();
  if (!a.execDC) raise("(var): nil execDC");
  DataTable* dt = a.execDC->dt();
  int64_t idx = popIndex(a.rp->DataStack, dt->Len());
  cs.Push(Value::object(makeRef<DTSlotRef>(Ref<DataTable>(dt), idx, false)));
  a.cs = nullptr;
}

}  // namespace wexel
