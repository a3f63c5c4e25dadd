/*
 * Implements the per-call frames of the interpreter's return stack and the checks on compile-time
 * block tokens. nestIntoColon pushes a frame holding the caller's position and unnestFromColon
 * restores it; in between, the running call hangs its iterators, switch targets, marks and locals
 * on the top frame. Each frame has a used_ bit per kind of extra, which tells what this call made
 * from storage an earlier call left in the slot. The block functions are separate from frames:
 * they walk the temp stack from its top to match tokens pushed by pushBlock.
 */
#include "internal/core/engine/colon_frame.h"

#include <atomic>

#include "internal/core/engine/core_hooks.h"
#include "internal/core/engine/find_scope.h"
#include "internal/core/engine/modules.h"
#include "internal/core/value/run_provider.h"

namespace wexel {

LocalsMaker localsMaker() noexcept { return coreHooks().localsMaker; }

namespace {

// The next locals serial: each thread takes a block of serials at a time
// from the process's counter, so a call's record costs no atomic operation
// and no two records ever get the same serial (0 means "none").
uint64_t nextLocalsSerial() noexcept {
  // The counter starts at 1 so that 0 stays free for "none". The first thread to ask gets 1 to
  // 65536, the next block starts at 65537; a thread's next and end both start at 0, so its first
  // call takes a block. Relaxed order is enough because only the uniqueness of the number matters.
  constexpr uint64_t kBlock = uint64_t(1) << 16;
  static std::atomic<uint64_t> blocks{1};
  thread_local uint64_t next = 0, end = 0;
  if (next == end) {
    next = blocks.fetch_add(kBlock, std::memory_order_relaxed);
    end = next + kBlock;
  }
  return next++;
}

}  // namespace

// ---------------------------------------------------------------- frame

ColonFrameMark::Extras& ColonFrameMark::extras() {
  if (!x_) x_ = std::make_unique<Extras>();
  return *x_;
}

// The stack object may survive from an earlier call, so its presence proves nothing; setting the
// bit here is what makes has(kIters) true for this call. The other three accessors below follow
// the same pattern.
Stack<Ref<Iterator>>& ColonFrameMark::iters() {
  Extras& x = extras();
  if (!x.iters) x.iters.emplace("colonIters", kItersMax, 32);
  used_ |= kIters;
  return *x.iters;
}

Stack<Value>& ColonFrameMark::switches() {
  Extras& x = extras();
  if (!x.switches) x.switches.emplace("colonSwitchTargets", kSwitchMax, 32);
  used_ |= kSwitch;
  return *x.switches;
}

Stack<Ref<ContextMark>>& ColonFrameMark::ctxMarks() {
  Extras& x = extras();
  if (!x.ctxMarks) x.ctxMarks.emplace("colonCtxMarks", kCtxMarksMax, 32);
  used_ |= kCtx;
  return *x.ctxMarks;
}

Stack<CatchMark>& ColonFrameMark::catches() {
  Extras& x = extras();
  if (!x.catches) x.catches.emplace("colonCatch", kCatchMax, 32);
  used_ |= kCatch;
  return *x.catches;
}

// topRange_ is a plain pointer to an object the iterator stack holds, so this must run after every
// push, pop or cut of that stack, or it would name an iterator that is no longer on top. The exact
// class id test is what makes the static_cast valid.
void ColonFrameMark::noteTopIterator() noexcept {
  Iterator* it = topIterator();
  topRange_ = it && it->classId() == classIdOf<RangeIterator>() ? static_cast<RangeIterator*>(it) : nullptr;
}

void ColonFrameMark::pushIterator(Ref<Iterator> it) {
  iters().Push(std::move(it));
  noteTopIterator();
}

// The bit stays set after the last pop: an emptied stack reads as length 0, not as nil.
void ColonFrameMark::popIterator() {
  if (!has(kIters)) raise("ColonFrameMark.PopIterator: iters is nil");
  x_->iters->Pop();
  noteTopIterator();
}

bool ColonFrameMark::peekIterator() {
  if (!has(kIters)) raise("ColonFrameMark.PeekIterator: iters is nil");
  Iterator* it = x_->iters->Peek().get();
  return it->GetNext();
}

Value ColonFrameMark::iteratorAt(int64_t depth) {
  if (!has(kIters)) raise("ColonFrameMark.IteratorAt: iters is nil");
  Iterator* it = x_->iters->At(depth).get();
  return it->Current();
}

void ColonFrameMark::pushSwitchTarget(Value v) { switches().Push(std::move(v)); }

void ColonFrameMark::popSwitchTarget() {
  if (!has(kSwitch)) raise("ColonFrameMark.PopSwitchTarget: switchTargets is nil");
  x_->switches->Pop();
}

Value ColonFrameMark::switchTargetAt(int64_t depth) const {
  if (!has(kSwitch)) raise("ColonFrameMark.SwitchTargetAt: switchTargets is nil");
  return x_->switches->At(depth);
}

// Length is tested before At because a raise inside a noexcept function would end the process;
// getContextMark and getCatchMark do the same.
std::optional<Value> ColonFrameMark::getSwitchTarget() const noexcept {
  if (!has(kSwitch) || x_->switches->Len() == 0) return std::nullopt;
  return x_->switches->At(0);
}

void ColonFrameMark::addContextMark(Ref<ContextMark> m) { ctxMarks().Push(std::move(m)); }

Ref<ContextMark> ColonFrameMark::getContextMark() const noexcept {
  if (!has(kCtx) || x_->ctxMarks->Len() == 0) return nullptr;
  return x_->ctxMarks->At(0);
}

Ref<ContextMark> ColonFrameMark::takeContextMark() {
  if (!has(kCtx)) raise("ColonFrameMark.TakeContextMark: ctxMarks is nil");
  if (x_->ctxMarks->Len() == 0) return nullptr;
  return x_->ctxMarks->Pop();
}

void ColonFrameMark::addCatchMark(CatchMark m) { catches().Push(std::move(m)); }

// The pointer leads into the catch stack itself, so it must not be used after that mark is popped.
const CatchMark* ColonFrameMark::getCatchMark() const noexcept {
  if (!has(kCatch) || x_->catches->Len() == 0) return nullptr;
  return &x_->catches->At(0);
}

CatchMark ColonFrameMark::popCatchMark() {
  if (!has(kCatch)) raise("ColonFrameMark.PopCatchMark: catchMarks is nil");
  return x_->catches->Pop();
}

void ColonFrameMark::dropCatchMark() noexcept {
  if (has(kCatch) && x_->catches->Len() > 0) x_->catches->Pop();
}

Value ColonFrameMark::getLocals() {
  Extras& x = extras();
  // The bit is set last: if the maker is absent or raises, the frame still counts as having no
  // locals and the next call tries again.
  if (!has(kLocals)) {
    LocalsMaker make = localsMaker();
    if (!make) raise("ColonFrameMark.Locals: no DynamicObject maker installed");
    x.locals = make(4);
    localsSerial_ = nextLocalsSerial();
    used_ |= kLocals;
  }
  return x.locals;
}

// Subword returns have no used_ bit, which is why clear() tests this vector separately.
void ColonFrameMark::pushSubRet(int64_t ip) { extras().subRets.push_back(ip); }

int64_t ColonFrameMark::popSubRet() {
  if (!x_ || x_->subRets.empty()) raiseIndexOutOfRange(-1, 0);
  int64_t ip = x_->subRets.back();
  x_->subRets.pop_back();
  return ip;
}

namespace {
// `s` is null when the frame has not used that stack in this call.
template <class T>
void checkTruncate(const Stack<T>* s, int64_t depth, const char* name) {
  if (depth < 0) raise(std::string("ColonFrameMark.Truncate: negative depth for ") + name);
  if (!s) {
    // An unused stack matches a try-entry depth of 0 only. A stack may be cut but not refilled:
    // length 3 with depth 1 passes and loses two entries, length 1 with depth 2 is refused.
    if (depth > 0) raise(std::string("ColonFrameMark.Truncate: nil ") + name + " below try-entry depth");
    return;
  }
  if (s->Len() < depth) raise(std::string("ColonFrameMark.Truncate: ") + name + " shallower than try-entry depth");
}
template <class T>
void popTo(Stack<T>* s, int64_t depth) {
  if (!s) return;
  while (s->Len() > depth) s->Pop();
}
}  // namespace

// Catch marks and locals are left alone; only what CatchMark records a depth for is cut back.
void ColonFrameMark::truncateStackTo(int64_t itersLen, int64_t switchLen, int64_t ctxMarksLen) {
  Stack<Ref<Iterator>>* it = has(kIters) ? &*x_->iters : nullptr;
  Stack<Value>* sw = has(kSwitch) ? &*x_->switches : nullptr;
  Stack<Ref<ContextMark>>* cm = has(kCtx) ? &*x_->ctxMarks : nullptr;
  // Every check before any change, so a refused truncation leaves the frame as it was.
  checkTruncate(it, itersLen, "iters");
  checkTruncate(sw, switchLen, "switchTargets");
  checkTruncate(cm, ctxMarksLen, "ctxMarks");
  popTo(it, itersLen);
  popTo(sw, switchLen);
  popTo(cm, ctxMarksLen);
  noteTopIterator();
  // CatchMark keeps no depth for subword returns, so all of them go. This fits pushBlock, which
  // refuses a try while a subword is open.
  clearSubRets();
}

// Needs x_ to be set, which clear() checks. The stacks are emptied but not destroyed, so the
// slot's next call reuses them.
void ColonFrameMark::clearExtras() noexcept {
  // A frame that walked a Range used its iterators, so it gets here.
  topRange_ = nullptr;
  localsSerial_ = 0;
  if (x_->iters) x_->iters->Clear();
  if (x_->switches) x_->switches->Clear();
  if (x_->ctxMarks) x_->ctxMarks->Clear();
  if (x_->catches) x_->catches->Clear();
  x_->locals = Value();
  x_->subRets.clear();
}

// ---------------------------------------------------------------- return stack

ReturnStackType::ReturnStackType(std::string name, int64_t maxSize, size_t reserve)
    : name_(std::move(name)), maxSize_(maxSize) {
  // Reserving makes no slots: slots_ stays 0 and the first PushNew goes through grow.
  items_.reserve(reserve);
}

// Reached only when every slot is in use, and adds one. With maxSize_ 2, the third nested push
// finds nextIndex_ at 2 and raises. The vector may move its frames here, which is why a frame
// reference ends at the next PushNew.
void ReturnStackType::grow() {
  if (nextIndex_ >= maxSize_) raisef("Stack overflow: %s", name_);
  items_.emplace_back();
  slots_ = int64_t(items_.size());
}

void ReturnStackType::underflow() const { raisef("Stack underflow: %s", name_); }

ColonFrameMark& ReturnStackType::At(int64_t i) {
  if (i < 0 || i >= nextIndex_) raisef("Stack underflow: %s", name_);
  // With three frames, i = 0 gives items_[2] and i = 2 gives items_[0].
  return items_[size_t(nextIndex_ - 1 - i)];
}

void ReturnStackType::Clear() noexcept {
  for (int64_t i = 0; i < nextIndex_; ++i) items_[size_t(i)].clear();
  nextIndex_ = 0;
}

// Each frame is cleared as it leaves, since PushNew sets only lastIP and relies on the slot being
// clean otherwise. From depth 5 to 3, slots 4 and 3 are cleared.
void ReturnStackType::TruncateTo(int64_t n) noexcept {
  if (n < 0) n = 0;
  while (nextIndex_ > n) items_[size_t(--nextIndex_)].clear();
}

ColonFrameMark& ensureInnermostColonFrameMark(ReturnStackType& rs) {
  if (rs.Len() == 0) return rs.PushNew(kInterpretFloorIP);
  return rs.Peek();
}

void nestIntoColon(ReturnStackType& rs, DictionaryContext*& execDC, int64_t& ip, int64_t moduleId, int64_t entry) {
  if (!execDC) raise("nestIntoColon: nil execDC");
  DictionaryContext* target = nullptr;
  if (moduleId != 0) target = Modules::Get().DCForModule(nullptr, moduleId);  // raises before any change
  // PushNew may raise on overflow, so ip and execDC are changed only after it. With ip 40 and
  // entry 100, the frame keeps 40 and ip becomes 100. lastDC stays null for a call within the same
  // module, which tells unnestFromColon to leave execDC alone.
  ColonFrameMark& f = rs.PushNew(ip);
  if (target) {
    f.lastDC = execDC;
    execDC = target;
  }
  ip = entry;
}

void unnestFromColon(ReturnStackType& rs, DictionaryContext*& execDC, int64_t& ip) {
  ColonFrameMark& f = rs.Peek();
  // Both fields are read before Toss, which resets them.
  ip = f.lastIP;
  if (f.lastDC) execDC = f.lastDC;
  rs.Toss();
}

// ---------------------------------------------------------------- context marks

Ref<ContextMark> captureContextMark(const RunProvider& rp, const DictionaryContext* execDC) {
  Ref<ContextMark> m = makeRef<ContextMark>();
  // The order is that of CatchMark::snaps: data, temp, X, Y, Z, O.
  m->stacks[0] = rp.DataStack.Len();
  m->stacks[1] = rp.TempStack.Len();
  m->stacks[2] = rp.XStack.Len();
  m->stacks[3] = rp.YStack.Len();
  m->stacks[4] = rp.ZStack.Len();
  m->stacks[5] = rp.OStack.Len();
  if (execDC) {
    m->dict = execDC->dict()->Len();
    m->ct = execDC->ct()->Len();
    m->dt = execDC->dt()->Len();
  }
  return m;
}

void pushContextMark(RunProvider& rp, const DictionaryContext* execDC) {
  Ref<ContextMark> m = captureContextMark(rp, execDC);
  ensureInnermostColonFrameMark(*rp.Return).addContextMark(std::move(m));
}

Ref<ContextMark> takeContextMarkFromRS(ReturnStackType& rs) {
  for (int64_t i = 0; i < rs.Len(); ++i) {
    ColonFrameMark& f = rs.At(i);
    // The length test skips frames without marks, for which takeContextMark would raise or give
    // null.
    if (f.ctxMarksLen() > 0) return f.takeContextMark();
  }
  return nullptr;
}

void pushIterFromDataStack(RunProvider& rp) {
  const Value& top = rp.DataStack.Peek();
  Iterator* it = top.isObject() ? top.asObject()->asIterator() : nullptr;
  if (!it) raiseTypeMismatch("Iterator", top);
  Ref<Iterator> ref(it);
  ColonFrameMark& f = rp.Return->Peek();
  f.pushIterator(std::move(ref));
  // The pop comes last: if there is no frame to receive the iterator, Peek raises and the value is
  // still on the data stack.
  rp.DataStack.Pop();
}

// ---------------------------------------------------------------- control blocks

namespace {

// Depth 0 is the top. The pointer is borrowed from the stack's value and holds while the token
// stays there.
BlockToken* tokenAt(Stack<Value>& ts, int64_t depth) {
  const Value& v = ts.At(depth);
  BlockToken* b = v.objectAs<BlockToken>();
  if (!b) raiseTypeMismatch("*BlockToken", v);
  return b;
}

// The top token's kind when the stack is not empty.
bool topIsKind(Stack<Value>& ts, int64_t kind) { return ts.Len() > 0 && tokenAt(ts, 0)->kind == kind; }

}  // namespace

void pushBlock(Stack<Value>& ts, int64_t kind, const Word* building) {
  if (kind == BlockKind::Try && building && building->openSubStart >= 0)
    raise("try is not allowed inside a subword");
  // A mark of -1 means not set yet; continueMark refuses it.
  ts.Push(Value::object(makeRef<BlockToken>(kind, -1)));
}

// An empty stack or a token of another kind is left as it is, but a top that is not a BlockToken
// still raises a type fault.
void acceptDropBlock(Stack<Value>& ts, int64_t kind) {
  if (topIsKind(ts, kind)) ts.Pop();
}

void panicDropBlock(Stack<Value>& ts, std::string_view message, int64_t kind) {
  if (!topIsKind(ts, kind)) raise(std::string(message));
  ts.Pop();
}

void panicRequireBlock(Stack<Value>& ts, std::string_view message, int64_t kind) {
  if (!topIsKind(ts, kind)) raise(std::string(message));
}

// Counts tokens of the kind down to and including the nearest Colon. From the top, If, Foreach,
// Foreach, Colon satisfies n = 2 for Foreach and fails n = 3. Meeting a Subword first ends the
// check without a raise, whatever the count.
void panicRequireNKind(Stack<Value>& ts, int64_t n, std::string_view message, int64_t kind) {
  int64_t count = 0;
  for (int64_t d = 0; d < ts.Len(); ++d) {
    BlockToken* b = tokenAt(ts, d);
    if (b->kind == BlockKind::Subword) return;
    if (b->kind == kind) ++count;
    if (b->kind == BlockKind::Colon) break;
  }
  if (count < n) raise(std::string(message));
}

void panicRequireOneOfKind(Stack<Value>& ts, const std::function<bool(int64_t)>& inKinds, std::string_view message) {
  for (int64_t d = 0; d < ts.Len(); ++d) {
    BlockToken* b = tokenAt(ts, d);
    // The Colon test comes before inKinds, so a Colon never satisfies the list here, unlike in
    // panicRequireNKind.
    if (b->kind == BlockKind::Colon) break;
    if (inKinds(b->kind)) return;
  }
  raise(std::string(message));
}

void setBlockMark(Stack<Value>& ts, int64_t mark) { tokenAt(ts, 0)->mark = mark; }

int64_t continueMark(Stack<Value>& ts) {
  for (int64_t d = 0; d < ts.Len(); ++d) {
    BlockToken* b = tokenAt(ts, d);
    if (b->kind == BlockKind::Colon) break;
    if (b->kind == BlockKind::Foreach || b->kind == BlockKind::Forever) {
      // The nearest loop decides: if its mark is unset this raises and does not try an outer loop.
      // From the top, If, Foreach with mark 12, Colon gives 12.
      if (b->mark == -1) raise("continueMark: loop block has no continue mark");
      return b->mark;
    }
  }
  raise("'continue' requires 'foreach' or 'forever'");
}

// The first of the four kinds met decides. Case above Switch passes; If above Switch raises,
// because the If is skipped. A stack with none of them passes.
void panicIfSwitchNotInArm(Stack<Value>& ts) {
  for (int64_t d = 0; d < ts.Len(); ++d) {
    int64_t k = tokenAt(ts, d)->kind;
    if (k == BlockKind::Colon || k == BlockKind::Case || k == BlockKind::Default) return;
    if (k == BlockKind::Switch) raise("'switch' cannot nest directly inside 'switch' (only inside case/default)");
  }
}

}  // namespace wexel
