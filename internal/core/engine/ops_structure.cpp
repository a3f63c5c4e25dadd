// Out-of-line opcode bodies: loops, switches, code-table building, word
// flags, control blocks, context marks, ranges, errors, delays and the
// environment opcodes. Each body works on the registers the loop spilled
// into the Activation; a body that uses the innermost colon frame fails with
// the return stack's underflow message when there is none.
//
// Operands are popped top first. Where a body checks something that does
// not depend on its operands (a missing frame, an empty switch stack), it
// checks before popping, so a refused operation leaves the stack as it was.
#include "internal/core/engine/ops_structure.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "internal/core/collections/list.h"
#include "internal/core/collections/range.h"
#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/op_families.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/value/args.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

Stack<Value>& ds(Activation& a) { return a.rp->DataStack; }
ColonFrameMark& innermost(Activation& a) { return a.rp->Return->Peek(); }

// ---------------------------------------------------------------- loops

// ---------------------------------------------------------------- switch targets

// ---------------------------------------------------------------- code-table building

// ---------------------------------------------------------------- control blocks

// ---------------------------------------------------------------- context marks

// ---------------------------------------------------------------- ranges, errors

// ---------------------------------------------------------------- delays

// ---------------------------------------------------------------- environment

}  // namespace

// ---- opcode bodies (listed in opcodes.def)

// (tryGetIter): ( it -- it true ), ( iterable -- it true ), ( x -- x false ).
void opTryGetIter(Activation& a) {
  Stack<Value>& s = ds(a);
  const Value& top = s.Peek();
  Object* o = top.isObject() ? top.asObject() : nullptr;
  if (o && o->asIterator()) {
    s.Push(Value::boolean(true));
    return;
  }
  if (Iterable* able = o ? o->asIterable() : nullptr) {
    // The iterator is made before the operand leaves the stack, so a
    // failing GetIter leaves the stack as it was.
    Ref<Iterator> it = able->GetIter();
    if (!it) raisef("(tryGetIter): %T gave no iterator", top);
    s.Pop();
    s.Push(Value::object(it));
    s.Push(Value::boolean(true));
    return;
  }
  s.Push(Value::boolean(false));
}

void opForeachTop(Activation& a) {
  bool more = innermost(a).peekIterator();
  ds(a).Push(Value::boolean(more));
}

void opIterAt(Activation& a) {
  int64_t depth = a.op - OpI;  // (i) 0, (j) 1, (k) 2
  ds(a).Push(innermost(a).iteratorAt(depth));
}

void opPushIter(Activation& a) {
  innermost(a);  // the frame's absence is reported before the operand is taken
  pushIterFromDataStack(*a.rp);
}

void opDropIter(Activation& a) { innermost(a).popIterator(); }

void opPushSwitch(Activation& a) {
  ColonFrameMark& f = innermost(a);
  f.pushSwitchTarget(ds(a).Peek());  // an overflow leaves the operand in place
  ds(a).Drop();
}

void opDropSwitch(Activation& a) { innermost(a).popSwitchTarget(); }

void opSwitchAt(Activation& a) {
  int64_t depth = a.op - OpSwitchA;  // (a) 0, (b) 1, (c) 2
  ds(a).Push(innermost(a).switchTargetAt(depth));
}

void opAssertSwitchNest(Activation& a) { panicIfSwitchNotInArm(a.rp->TempStack); }

// setWordFlags ( flags -- ): the colon word being built in the executing
// context, else that context's newest colon word.
void opSetWordFlags(Activation& a) {
  Value v = ds(a).Pop();
  uint32_t bits;
  if (v.isInt()) bits = uint32_t(uint64_t(v.asInt()));
  else if (v.isUint()) bits = uint32_t(v.asUint());
  else raise("setWordFlags: expected Int or Uint");
  Dictionary* d = a.execDC ? a.execDC->dict() : nullptr;
  Word* target = nullptr;
  if (d) {
    Word* b = d->PeekBuilding();
    if (b && b->has(WordFlags::Colon)) {
      target = b;
    } else {
      const std::vector<Word*>& ws = d->words();
      auto it = std::find_if(ws.rbegin(), ws.rend(), [](const Word* w) { return isColon(w); });
      if (it != ws.rend()) target = *it;
    }
  }
  if (!target) raise("immediate: no compiled word to flag");
  // A task refused rights flags only a word that keeps those refusals (its
  // own): another's word would change for every task that runs it.
  if (a.task && (a.task->restrict & ~target->keptRestrict) != 0) raise("operation not allowed");
  target->flags |= bits;
}

void opAcceptDropBlock(Activation& a) { acceptDropBlock(a.rp->TempStack, popInt(ds(a))); }

// ( message kind -- )
void opPanicDropOrRequire(Activation& a) {
  int64_t kind = popInt(ds(a));
  // The message is used only on failure: it is not copied out of its value.
  Value msg = popString(ds(a));
  if (a.op == OpPanicDropBlock) panicDropBlock(a.rp->TempStack, msg.asString(), kind);
  else panicRequireBlock(a.rp->TempStack, msg.asString(), kind);
}

// ( n message kind -- )
void opPanicRequireNKind(Activation& a) {
  int64_t kind = popInt(ds(a));
  std::string msg = popText(ds(a));
  int64_t n = popInt(ds(a));
  panicRequireNKind(a.rp->TempStack, n, msg, kind);
}

// ( kinds message -- )
void opPanicRequireOneOfKind(Activation& a) {
  std::string msg = popText(ds(a));
  Value kinds = ds(a).Pop();
  ListOps* list = ListOps::from(kinds);
  if (!list) raiseLabelledMismatch("panicRequireOneOfKind: expected List, got %T", kinds);
  panicRequireOneOfKind(
      a.rp->TempStack, [list](int64_t kind) { return list->HasItemFromAny(Value::integer(kind)); }, msg);
}

void opSetBlockMark(Activation& a) { setBlockMark(a.rp->TempStack, popInt(ds(a))); }

void opContinueMark(Activation& a) { ds(a).Push(Value::integer(continueMark(a.rp->TempStack))); }

void opMarkContext(Activation& a) { pushContextMark(*a.rp, a.execDC); }

// ( [ and { record the same mark; the loop continues with MarkContext.
void opOpenBuilder(Activation& a) { a.next = OpMarkContext; }

void opGetContextMark(Activation& a) {
  Stack<Value>& cs = a.requireCS();
  Ref<ContextMark> m = takeContextMarkFromRS(*a.rp->Return);
  if (!m) raise("getContextMark: no ContextMark found");
  cs.Push(Value::object(m));
  a.cs = nullptr;
}

void opRange(Activation& a) { ds(a).Push(Value::object(NewRange(*a.rp))); }

void opRangeBy(Activation& a) { ds(a).Push(Value::object(NewRangeBy(*a.rp))); }

void opError(Activation& a) { raise(popText(ds(a))); }

// r>s ( n -- s ): the low 32 bits as a signed code point; anything that is
// not a Unicode scalar value gives U+FFFD.
void opRuneToString(Activation& a) {
  if (ds(a).Len() == 0) raise("runRtoS: ds is empty");
  int64_t n = popInt(ds(a));
  std::string out;
  appendRune(out, int32_t(uint32_t(uint64_t(n))));
  ds(a).Push(Value::string(out));
}

// Sleeps until the time has come or the run's break (sleepUnlessBroken), so
// a long delay never holds up a Stop; the break then takes effect at the
// next poll.
void opDelay(Activation& a) {
  int64_t n = popInt(ds(a));
  if (n <= 0) return;
  using namespace std::chrono;
  // Clamp before converting: a count near the Int limit must not overflow
  // the clock's nanoseconds (a century is as good as forever here).
  const int64_t unitNs = a.op == OpDelayMs ? 1'000'000 : 1'000;
  constexpr int64_t kMaxNs = int64_t(100) * 365 * 24 * 3600 * 1'000'000'000;
  const int64_t ns = n > kMaxNs / unitNs ? kMaxNs : n * unitNs;
  (void)sleepUnlessBroken(steady_clock::now() + nanoseconds(ns));
}

void opDc(Activation& a) {
  if (!a.task->dc) raise("dc: nil Task.dc");
  ds(a).Push(Value::object(a.task->dc));
}

// l ( -- rec ): the innermost frame's locals, made on first use.
void opLocals(Activation& a) { a.rp->DataStack.Push(a.rp->Return->Peek().getLocals()); }

// pls ( -- rec ): the task's local storage, made on first use.
void opPls(Activation& a) { a.rp->DataStack.Push(GetPls(a.task)); }

void opUsing(Activation& a) { runUsing(a.task, a.rp); }

void opUsingDefault(Activation& a) { runUsingDefault(a.task); }

}  // namespace wexel
