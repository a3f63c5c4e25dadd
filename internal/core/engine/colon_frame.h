// The return stack of colon frames, the per-call state each frame carries,
// and the compile-time control-block tokens that the structure words check.
//
// A frame records where the caller resumes and which context it returns to;
// its extras (foreach iterators, switch targets, context marks, catch marks,
// locals, subword return addresses) are made on first use. Slots above the
// depth keep their cleared frames, and a frame slot keeps its extras block
// across calls, so a hot loop of calls allocates nothing after warm-up. A
// stack that was not used in the current call still reads as absent ("nil"
// in the messages), whatever storage the slot kept from earlier calls.
//
// Everything here belongs to one run environment and is touched only by the
// thread running it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/collections/range.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/stack.h"

namespace wexel {

class RunProvider;

// What `try` saves on the current frame.
struct CatchMark {
  std::array<std::vector<Value>, 6> snaps;  // data, temp, X, Y, Z, O (bottom to top)
  int64_t catchIP = 0;
  int64_t itersLen = 0;
  int64_t switchLen = 0;
  int64_t ctxMarksLen = 0;
};

// Makes the empty DynamicObject of a frame's locals (room for `capacity`
// fields): coreHooks().localsMaker, the language types'. Without it `l`
// faults.
using LocalsMaker = Value (*)(int64_t capacity);
LocalsMaker localsMaker() noexcept;

class ColonFrameMark {
 public:
  static constexpr int64_t kItersMax = 8;
  static constexpr int64_t kCtxMarksMax = 64;
  static constexpr int64_t kCatchMax = 8;
  static constexpr int64_t kSwitchMax = 3;

  int64_t lastIP = 0;
  DictionaryContext* lastDC = nullptr;

  // Where a frame's caller resumes.
  struct Resume {
    int64_t ip;
    DictionaryContext* dc;
  };

  // Iterators of the running foreach loops ("colonIters").
  void pushIterator(Ref<Iterator> it);
  void popIterator();                 // "ColonFrameMark.PopIterator: iters is nil"
  // Advances the top iterator; "...PeekIterator: iters is nil". A wait in
  // it hears the run's break (Iterator::GetNext).
  bool peekIterator();
  Value iteratorAt(int64_t depth);    // current value; "...IteratorAt: iters is nil"
  int64_t itersLen() const noexcept { return has(kIters) ? x_->iters->Len() : 0; }
  // The innermost loop's iterator, or null when the frame runs none.
  Iterator* topIterator() const noexcept {
    return has(kIters) && x_->iters->Len() > 0 ? x_->iters->Peek().get() : nullptr;
  }
  // The innermost loop's iterator when it walks a Range, else null: kept
  // beside the iterators so the loop's inline forms of (foreachTop) and (i)
  // find it with one load.
  RangeIterator* topRange() const noexcept { return topRange_; }

  // Switch targets ("colonSwitchTargets").
  void pushSwitchTarget(Value v);
  void popSwitchTarget();                      // "...PopSwitchTarget: switchTargets is nil"
  Value switchTargetAt(int64_t depth) const;   // "...SwitchTargetAt: switchTargets is nil"
  std::optional<Value> getSwitchTarget() const noexcept;  // top, or none
  int64_t switchLen() const noexcept { return has(kSwitch) ? x_->switches->Len() : 0; }

  // Context marks ("colonCtxMarks").
  void addContextMark(Ref<ContextMark> m);
  Ref<ContextMark> getContextMark() const noexcept;  // newest, or null
  // Pops the newest; null when empty. "ColonFrameMark.TakeContextMark:
  // ctxMarks is nil" when the frame never had one.
  Ref<ContextMark> takeContextMark();
  int64_t ctxMarksLen() const noexcept { return has(kCtx) ? x_->ctxMarks->Len() : 0; }

  // Catch marks ("colonCatch").
  void addCatchMark(CatchMark m);
  const CatchMark* getCatchMark() const noexcept;  // newest, or null
  CatchMark popCatchMark();                        // "ColonFrameMark.PopCatchMark: catchMarks is nil"
  void dropCatchMark() noexcept;                   // removes the newest when there is one
  int64_t catchLen() const noexcept { return has(kCatch) ? x_->catches->Len() : 0; }

  // The call's locals, made on first use through the installed maker.
  Value getLocals();
  // The call's locals when they have been made, else null.
  Value* localsIfMade() noexcept { return has(kLocals) ? &x_->locals : nullptr; }
  // The serial of the call's locals record, 0 before it is made: a number
  // no other record of the process ever has, not even one made later at
  // the same address. A member-path site keeps a field's position under
  // it (CompiledPath::localField).
  uint64_t localsSerial() const noexcept { return localsSerial_; }

  // Subword return addresses.
  void pushSubRet(int64_t ip);
  int64_t popSubRet();  // bounds fault when none
  int64_t subRetsLen() const noexcept { return x_ ? int64_t(x_->subRets.size()) : 0; }
  void clearSubRets() noexcept {
    if (x_) x_->subRets.clear();
  }

  // Cuts iterators, switch targets and context marks back to a try-entry
  // depth (messages name "iters", "switchTargets", "ctxMarks").
  void truncateStackTo(int64_t itersLen, int64_t switchLen, int64_t ctxMarksLen);

  // Drops everything the call held; keeps the storage for the next call.
  // A call that used none of the extras costs two stores.
  void clear() noexcept {
    lastIP = 0;
    lastDC = nullptr;
    if (x_ && (used_ != 0 || !x_->subRets.empty())) clearExtras();
    used_ = 0;
  }

 private:
  enum : uint8_t { kIters = 1, kSwitch = 2, kCtx = 4, kCatch = 8, kLocals = 16 };
  struct Extras {
    std::optional<Stack<Ref<Iterator>>> iters;
    std::optional<Stack<Value>> switches;
    std::optional<Stack<Ref<ContextMark>>> ctxMarks;
    std::optional<Stack<CatchMark>> catches;
    Value locals;
    std::vector<int64_t> subRets;
  };
  bool has(uint8_t bit) const noexcept { return (used_ & bit) != 0; }
  void clearExtras() noexcept;
  // Sets topRange_ from the iterators after they changed.
  void noteTopIterator() noexcept;
  Extras& extras();
  Stack<Ref<Iterator>>& iters();
  Stack<Value>& switches();
  Stack<Ref<ContextMark>>& ctxMarks();
  Stack<CatchMark>& catches();

  uint8_t used_ = 0;
  RangeIterator* topRange_ = nullptr;
  // Set with the locals, cleared with them (clearExtras: a frame that made
  // its locals used its extras).
  uint64_t localsSerial_ = 0;
  std::unique_ptr<Extras> x_;
};

// The return stack ("returnStack"). Frames live by value in slots that are
// reused; a frame reference stays valid until the next PushNew.
class ReturnStackType {
 public:
  ReturnStackType(std::string name, int64_t maxSize, size_t reserve);

  const std::string& name() const noexcept { return name_; }
  int64_t maxSize() const noexcept { return maxSize_; }
  int64_t Len() const noexcept { return nextIndex_; }

  // The new top frame, cleared, with lastIP set. "Stack overflow: %s" at the limit.
  [[gnu::always_inline]] ColonFrameMark& PushNew(int64_t lastIP) {
    if (nextIndex_ >= slots_) [[unlikely]] grow();
    ColonFrameMark& f = items_[size_t(nextIndex_++)];
    f.lastIP = lastIP;
    return f;
  }
  // Whether PushNew has a slot ready: it then neither grows nor fails.
  bool hasFreeSlot() const noexcept { return nextIndex_ < slots_; }
  // The top frame, or null when the stack is empty.
  ColonFrameMark* top() noexcept { return nextIndex_ > 0 ? &items_[size_t(nextIndex_ - 1)] : nullptr; }
  // The serial of the top frame's locals (ColonFrameMark::localsSerial),
  // 0 when it has none or the stack is empty.
  uint64_t topLocalsSerial() const noexcept {
    return nextIndex_ > 0 ? items_[size_t(nextIndex_ - 1)].localsSerial() : 0;
  }
  // "Stack underflow: %s" when empty.
  ColonFrameMark& Peek() {
    if (nextIndex_ <= 0) [[unlikely]] underflow();
    return items_[size_t(nextIndex_ - 1)];
  }
  // The frame i places below the top; "Stack underflow: %s" out of range.
  ColonFrameMark& At(int64_t i);
  // Clears and removes the top ("Stack underflow: %s" when empty).
  void Toss() {
    Peek().clear();
    --nextIndex_;
  }
  // Toss, giving where the removed frame's caller resumes.
  ColonFrameMark::Resume popResume() {
    if (nextIndex_ <= 0) [[unlikely]] underflow();
    ColonFrameMark& f = items_[size_t(--nextIndex_)];
    const ColonFrameMark::Resume r{f.lastIP, f.lastDC};
    f.clear();
    return r;
  }
  void Clear() noexcept;
  // Tosses frames until the depth is n (no-op when already at or below).
  void TruncateTo(int64_t n) noexcept;

 private:
  // Adds a slot at the limit's side of the storage, or raises overflow.
  void grow();
  [[noreturn, gnu::cold, gnu::noinline]] void underflow() const;

  std::string name_;
  std::vector<ColonFrameMark> items_;
  int64_t slots_ = 0;  // items_.size(), kept so a call's test needs no division
  int64_t nextIndex_ = 0;
  int64_t maxSize_;
};

// The code-table cell of the core context that holds Stop; an interpret
// floor frame resumes there, which ends the run.
constexpr int64_t kInterpretFloorIP = 6;

// Pushes an interpret floor frame when the return stack is empty; returns
// the innermost frame.
ColonFrameMark& ensureInnermostColonFrameMark(ReturnStackType& rs);

// Nesting: pushes a frame resuming at `ip`; a non-zero module id switches
// the executing context to that module's (saving the caller's in lastDC).
// Raises "nestIntoColon: nil execDC" and the registry's lookup failures.
void nestIntoColon(ReturnStackType& rs, DictionaryContext*& execDC, int64_t& ip, int64_t moduleId, int64_t entry);
// Leaves the top frame: ip := lastIP, execDC := lastDC when set.
void unnestFromColon(ReturnStackType& rs, DictionaryContext*& execDC, int64_t& ip);

// Context marks: capture the environment's stack depths and the executing
// context's table lengths (zeros for a null context).
Ref<ContextMark> captureContextMark(const RunProvider& rp, const DictionaryContext* execDC);
// markContext and the opening builders: capture and push on the innermost
// frame (an interpret floor is pushed first when the stack is empty).
void pushContextMark(RunProvider& rp, const DictionaryContext* execDC);
// Searches frames from the innermost outwards and pops the newest mark of
// the first frame that has one; null when none.
Ref<ContextMark> takeContextMarkFromRS(ReturnStackType& rs);

// Pops the data-stack top, which must be an Iterator, onto the innermost
// frame's iterators.
void pushIterFromDataStack(RunProvider& rp);

// ---- compile-time control blocks

namespace BlockKind {
constexpr int64_t Colon = 1, If = 2, Else = 3, Begin = 5, While = 10, Foreach = 12, Switch = 14, Case = 15,
                  CaseEnd = 16, Default = 18, DefaultEnd = 19, Interpret = 24, Emit = 26, Forever = 31, Try = 32,
                  Catch = 33, Finally = 34, Subword = 36;
}

class BlockToken final : public Object {
 public:
  static constexpr const char* kHostName = "BlockToken";
  static inline Type* languageType = nullptr;

  BlockToken(int64_t kind, int64_t mark) : Object(classIdOf<BlockToken>(), kCapTyped), kind(kind), mark(mark) {}
  Type* WexelType() const override { return languageType; }

  int64_t kind;
  int64_t mark;
};

// Each entry inspected on the temp stack must be a BlockToken (a type fault
// otherwise). `building` is the word being compiled, or null.
void pushBlock(Stack<Value>& ts, int64_t kind, const Word* building);
void acceptDropBlock(Stack<Value>& ts, int64_t kind);
void panicDropBlock(Stack<Value>& ts, std::string_view message, int64_t kind);
void panicRequireBlock(Stack<Value>& ts, std::string_view message, int64_t kind);
void panicRequireNKind(Stack<Value>& ts, int64_t n, std::string_view message, int64_t kind);
// `inKinds` answers the membership test of the kinds list (the opcode checks
// that its operand is a list).
void panicRequireOneOfKind(Stack<Value>& ts, const std::function<bool(int64_t kind)>& inKinds,
                           std::string_view message);
void setBlockMark(Stack<Value>& ts, int64_t mark);
int64_t continueMark(Stack<Value>& ts);
void panicIfSwitchNotInArm(Stack<Value>& ts);

}  // namespace wexel
