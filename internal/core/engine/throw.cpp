#include "internal/core/engine/throw.h"

#include <algorithm>
#include <string>
#include <utility>

#include "internal/core/engine/colon_frame.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

std::array<Stack<Value>*, 6> valueStacks(RunProvider& rp) {
  return {&rp.DataStack, &rp.TempStack, &rp.XStack, &rp.YStack, &rp.ZStack, &rp.OStack};
}

}  // namespace

std::array<std::vector<Value>, 6> snapshotValueStacks(const RunProvider& rp) {
  auto stacks = valueStacks(const_cast<RunProvider&>(rp));
  std::array<std::vector<Value>, 6> out;
  for (size_t i = 0; i < stacks.size(); ++i) out[i] = stacks[i]->SnapshotItems();
  return out;
}

void restoreValueStacks(RunProvider& rp, const std::array<std::vector<Value>, 6>& snaps) {
  auto stacks = valueStacks(rp);
  // All checks first: a refused restore must not leave some stacks restored
  // and others not.
  for (size_t i = 0; i < stacks.size(); ++i)
    if (int64_t(snaps[i].size()) > stacks[i]->maxSize()) raisef("Stack restore overflow: %s", stacks[i]->name());
  for (size_t i = 0; i < stacks.size(); ++i) stacks[i]->RestoreItems(snaps[i]);
}

void pushCatchMark(RunProvider& rp, int64_t catchIP) {
  ColonFrameMark& f = ensureInnermostColonFrameMark(*rp.Return);
  CatchMark m;
  m.catchIP = catchIP;
  m.itersLen = f.itersLen();
  m.switchLen = f.switchLen();
  m.ctxMarksLen = f.ctxMarksLen();
  m.snaps = snapshotValueStacks(rp);
  f.addCatchMark(std::move(m));
}

void dropCatchMark(ReturnStackType& rs) noexcept {
  if (rs.Len() == 0) return;
  rs.Peek().dropCatchMark();
}

void clearPendingThrow(Task* task, ForceOpCell* cell) noexcept {
  if (cell) cell->clearIf(ForceOpCell::kThrow);
  if (!task) return;
  task->pendingThrow = false;
  if (task->pendingForceOp == ForceOpCell::kThrow) task->pendingForceOp = 0;
  if (ForceOpCell* c = task->forceOpCell()) c->clearIf(ForceOpCell::kThrow);
}

bool throwWouldBeCaught(const Task* task, ReturnStackType& rs) {
  const int64_t nestFloor = task ? std::max<int64_t>(task->rsNestFloor, 0) : 0;
  for (int64_t depth = rs.Len(); depth > nestFloor; --depth)
    if (rs.At(rs.Len() - depth).catchLen() > 0) return true;
  return false;
}

void runOpThrow(Task* task, RunProvider* rp, DictionaryContext*& execDC, int64_t& ip) {
  if (!rp) raise("throw: nil RunProvider");
  Stack<Value>& ds = rp->DataStack;
  if (ds.Len() == 0) raise("throw: empty data stack");
  Value top = ds.Pop();
  if (!top.isString()) raisef("throw: TOS is %T, want String", top);
  std::string message(top.asString());

  // Frames at or below the nest floor belong to whoever started this run:
  // they are never popped. The innermost frame of a top-level run (floor 0)
  // is this run's own and is still searched; in a nested run the frame at
  // the floor is the caller's, and landing in its catch code would run the
  // caller's code inside this activation and return to the caller with its
  // frames gone, so it is not searched.
  const int64_t nestFloor = task ? std::max<int64_t>(task->rsNestFloor, 0) : 0;
  const int64_t floor = std::max<int64_t>(nestFloor, 1);
  ReturnStackType& rs = *rp->Return;
  ForceOpCell* cell = task ? task->forceOpCell() : nullptr;
  while (rs.Len() > 0) {
    ColonFrameMark& f = rs.Peek();
    if (rs.Len() > nestFloor && f.catchLen() > 0) {
      CatchMark m = f.popCatchMark();
      restoreValueStacks(*rp, m.snaps);
      // The calls the throw left ran under rights they kept; the frame it
      // lands in runs under its own again.
      if (task) endKeptRightsFrom(task, rs.Len());
      f.truncateStackTo(m.itersLen, m.switchLen, m.ctxMarksLen);
      f.clearSubRets();
      clearPendingThrow(task, cell);
      ip = m.catchIP;
      ds.Push(Value::string(message));
      return;
    }
    if (rs.Len() <= floor) break;
    unnestFromColon(rs, execDC, ip);
  }
  clearPendingThrow(task, cell);
  raise(std::move(message));
}

void Throw(std::string_view message, RunFrame* frame) {
  if (!frame || !frame->rp) raise("Throw: nil RunFrame");
  Task* task = frame->task;
  ForceOpCell* frameCell = frame->forceOp;
  ForceOpCell* taskCell = task ? task->forceOpCell() : nullptr;
  const bool pending = (task && (task->pendingThrow || task->pendingForceOp == ForceOpCell::kThrow)) ||
                       (frameCell && frameCell->peek() == ForceOpCell::kThrow) ||
                       (taskCell && taskCell->peek() == ForceOpCell::kThrow);
  Stack<Value>& ds = frame->rp->DataStack;
  if (!pending) {
    // Checked before the push so a refused throw leaves the stack alone.
    if (!frameCell && !task) raise("Throw: no ForceOp or Task to arm OpThrow");
    ds.Push(Value::string(message));
    if (frameCell) frameCell->set(ForceOpCell::kThrow);
    else task->pendingForceOp = ForceOpCell::kThrow;
    if (task) task->pendingThrow = true;
    return;
  }
  Value prev = ds.Pop();
  if (!prev.isString()) raisef("Throw: pending throw but DS TOS is %T, want String", prev);
  std::string joined(message);
  joined += "\n  caused by: ";
  joined += prev.asString();
  ds.Push(Value::string(joined));
}

namespace {

// ( -- ) throws "native boom" from native code.
void nativeBoom(RunFrame* f, const TypeObjPair&) { Throw("native boom", f); }

// ( -- ) throws twice before the first lands: the second joins the first.
void nativeBoomJoin(RunFrame* f, const TypeObjPair&) {
  Throw("inner detail", f);
  Throw("outer failure", f);
}

constexpr NativeMember kThrowProbeClassMethods[] = {
    {"boom", nativeBoom},
    {"boomJoin", nativeBoomJoin},
};

}  // namespace

void registerThrowTypes() {
  Type* t = NewRegisteringType(
      "ThrowProbe", []() -> Value { raise("ThrowProbe: no instances"); },
      [](const Value& v) -> Value {
        if (v.isNull()) return v;
        raiseTypeMismatch("ThrowProbe", v);
      });
  // The method wrapper skips a call without a frame or run environment.
  t->registerNativeClassMethods(kThrowProbeClassMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
}

// ---- opcode bodies (listed in opcodes.def)

// 187: the operand o places the catch code at (operand index) + o + 1.
void opPushCatchMark(Activation& a) {
  const int64_t at = a.ip;
  const int64_t o = a.operand();
  pushCatchMark(*a.rp, int64_t(uint64_t(at) + uint64_t(o) + 1));
}

void opDropCatchMark(Activation& a) { dropCatchMark(*a.rp->Return); }

void opThrow(Activation& a) {
  runOpThrow(a.task, a.rp, a.execDC, a.ip);
  // A stack selection made before the throw does not carry into the catch.
  a.cs = nullptr;
}

}  // namespace wexel
