// A member path as the compiler leaves it in the data table: the frozen
// literal (what scripts see in that cell), its segments split once, the
// shape of the common forms (.name^, .name, .name!, one collection affix on
// the root, word.name and word.name^, l.name and l.name!, pls.name and
// pls.name!), and the member found for the receiver type seen last. An
// l.name site also keeps where its field lies in the running call's locals
// (localField).
//
// The member is kept with the receiver type and the member epoch it was
// found under; a use with another type, or after any member, parent, mixin
// or type has registered since, looks again. Member records are immortal,
// so a kept record never dangles; the epoch says whether it is still the
// one the lookup would give.
//
// A data table is shared by every task that runs its module's code, so the
// lookup is kept in atomics under a sequence count: a reader takes it only
// when the count is even and unchanged across the read, a writer that finds
// another writer at work leaves it to that one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/core/value/invariant.h"
#include "internal/core/value/object.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/value.h"

namespace wexel {

class Type;
class PropertyMetadata;
class MethodMetadata;

// The forms that run without the general walk.
enum class PathShape : uint8_t {
  Walk,    // the general walk
  Invoke,  // .name^
  Get,     // .name
  Store,   // .name! (under a stack prefix other than d:)
  Affix,   // one collection affix on the root (@() !() @{} !{} ?{})
  RootGet,     // word.name, with a constant root word
  RootInvoke,  // word.name^, with a constant root word and a native method
  LocalGet,    // l.name or pls.name
  LocalStore,  // l.name! or pls.name!
};

// What a lookup found for one receiver type. `field` is the position of a
// record field behind `pm` (else -1); keepProp and keepField are the kinds
// of value that the property's and the field's check-coerce return as they
// are (kKeepsAny, kKeepsNone or a Kind), so a store of such a value needs
// neither.
struct PathMember {
  static constexpr int16_t kKeepsAny = 0x100;
  static constexpr int16_t kKeepsNone = -1;

  const Type* typ = nullptr;
  const PropertyMetadata* pm = nullptr;
  const MethodMetadata* mm = nullptr;
  int32_t field = -1;
  int16_t keepProp = kKeepsNone;
  int16_t keepField = kKeepsNone;
  // Bit k: a value of Kind k is kept by both (see keeps).
  uint16_t keptKinds = 0;
  // `mm` is a language-defined method without restriction bits: the
  // interpreter nests into its body itself.
  bool nestable = false;
  // The owner thread's note on that body (its code table's cellChanges()
  // when the body was read, 0 before): whether the receiver may be lent to
  // the O stack for it (see run.cpp).
  bool lends = false;
  // `pm` is a plain field of an open record (isPlainDynamicField): the
  // interpreter reads and replaces the field by name itself. The owner
  // thread's note only; the shared copy leaves it false.
  bool dynField = false;
  uint64_t bodyRead = 0;

  // Whether a store of v may skip both check-coerces.
  bool keeps(const Value& v) const noexcept { return (keptKinds >> unsigned(v.kind())) & 1u; }
  // keptKinds from keepProp and keepField.
  static uint16_t kindsKept(int16_t keepProp, int16_t keepField) noexcept {
    auto mask = [](int16_t keep) -> uint16_t {
      return keep == kKeepsAny ? uint16_t(0xFFFF) : keep >= 0 && keep < 16 ? uint16_t(1u << keep) : uint16_t(0);
    };
    return mask(keepProp) & mask(keepField);
  }
};

// This thread's tag for the paths it owns (0 until it first keeps a
// lookup; tags are never reused).
inline thread_local uint64_t tPathOwnerTag = 0;

class CompiledPath final : public Object {
 public:
  static constexpr const char* kHostName = "CompiledPath";

  // Splits and classifies a frozen path literal (a non-empty String).
  explicit CompiledPath(Value text);

  // The literal, as the cell read before paths were compiled.
  const Value& text() const noexcept { return text_; }
  // The segments after a leading stack prefix, and the prefix's selector
  // (0 when there is none).
  std::span<const std::string> segments() const noexcept {
    return std::span<const std::string>(segs_).subspan(skip_);
  }
  int64_t selector() const noexcept { return selector_; }  // 0 .. 5
  PathShape shape() const noexcept { return shape_; }
  // The dispatch kind of an Affix shape; the member name of the .name forms.
  int64_t affixKind() const noexcept { return kind_; }
  const std::string& name() const noexcept { return name_; }
  // The root word's name of the Root shapes.
  const std::string& root() const noexcept { return root_; }
  // Whether a Local shape names the task's record (pls) rather than the
  // call's locals (l).
  bool viaPls() const noexcept { return viaPls_; }

  // The lookup kept by and for the thread that first kept one, if it is
  // this thread's and for receiver type t under the epoch: plain fields
  // only that thread ever touches (a path mostly runs on one thread), read
  // without atomics or a sequence count.
  const PathMember* ownCached(const Type* t, uint64_t epoch) const noexcept {
    return owner_.load(std::memory_order_relaxed) == tPathOwnerTag && own_.typ == t && ownEpoch_ == epoch ? &own_
                                                                                                        : nullptr;
  }
  // The member kept for receiver type t under the epoch, if that is what
  // is kept (and no write is under way).
  bool cached(const Type* t, uint64_t epoch, PathMember& out) const noexcept {
    if (const PathMember* own = ownCached(t, epoch)) {
      out = *own;
      return true;
    }
    const uint32_t s = seq_.load(std::memory_order_acquire);
    if (typ_.load(std::memory_order_acquire) != t || epoch_.load(std::memory_order_acquire) != epoch) return false;
    out.typ = t;
    out.pm = pm_.load(std::memory_order_acquire);
    out.mm = mm_.load(std::memory_order_acquire);
    const uint64_t f = field_.load(std::memory_order_acquire);
    out.field = int32_t(uint32_t(f));
    out.keepProp = int16_t(uint16_t(f >> 32));
    out.keepField = int16_t(uint16_t(f >> 48));
    out.keptKinds = PathMember::kindsKept(out.keepProp, out.keepField);
    out.nestable = nestable(out.mm);
    out.dynField = false;
    return (s & 1) == 0 && seq_.load(std::memory_order_relaxed) == s;
  }
  // Keeps m (m.typ is the receiver type) for the epoch: for this thread
  // when it owns the path (or is the first to keep a lookup), and for all
  // threads unless another thread is writing.
  void remember(const PathMember& m, uint64_t epoch) noexcept;
  // Whether the interpreter may nest into mm's body itself.
  static bool nestable(const MethodMetadata* mm) noexcept;

  // ---- The field an l.name or l.name! site found last.
  //
  // Concurrency: these fields are written only by the thread that owns the
  // path (see ownCached), after ownCached answered for it. The key says
  // whose they are: it is the serial of a call's locals record
  // (ColonFrameMark), which no other record ever gets, not even one made
  // later at the same address, and a call runs from its first local to its
  // return on the thread that made its record. Only the owner's own calls
  // can match the key, so a thread reads the other fields only after the
  // key (an atomic, read relaxed) matched its running call's serial: never
  // while another thread writes them. Another thread running the same site
  // takes the out-of-line path, which answers alike.
  //
  // While the running call's serial is the one kept here, the kept record
  // is that call's, alive. A record's fields never change place or go, so
  // the position found in it names the same field for as long as the
  // record lives. The epoch says that the name was still a plain field of
  // the open record (not a method, no hook in between) when it was kept.
  //
  // A site keeps its field under a key: the record's serial, with
  // kStoreKey set for an l.name! site. A site of the other shape, a path
  // that is no local site, and a call without locals (serial 0) never
  // match, so the run loop's cases need not read the shape.
  static constexpr uint64_t kStoreKey = uint64_t(1) << 63;
  static constexpr uint64_t storeKey(uint64_t serial) noexcept { return serial | kStoreKey; }
  //
  // The field kept under `key` (a serial, or storeKey of one) for the
  // running call, under the epoch.
  [[gnu::always_inline]] Value* localField(uint64_t key, uint64_t epoch) const noexcept {
    if (localKey_.load(std::memory_order_relaxed) != key || localEpoch_ != epoch) return nullptr;
    WEXEL_INVARIANT(owner_.load(std::memory_order_relaxed) == tPathOwnerTag && localIndex_ >= 0 &&
                        localIndex_ < localObj_->Len(),
                    "a kept local position is the owner's and lies in the record it was kept for");
    // The record's items may move as it grows; the position does not.
    const char* items = reinterpret_cast<const char*>(localObj_->fields().items().data());
    Value* field = const_cast<Value*>(reinterpret_cast<const Value*>(items + localOffset_));
    if (!field) __builtin_unreachable();
    return field;
  }
  // The position kept last (-1 before any), for the owner thread to try
  // first in another record.
  int64_t keptLocalPosition() const noexcept { return localIndex_; }
  // Keeps the position of the field in `rec`, the record numbered
  // `serial`. Only the owner thread calls it, after ownCached answered.
  void keepLocalField(uint64_t serial, DynamicObject* rec, int64_t index, uint64_t epoch) noexcept {
    WEXEL_INVARIANT(owner_.load(std::memory_order_relaxed) == tPathOwnerTag && serial != 0 &&
                        serial < kStoreKey && index >= 0,
                    "a local site's field is kept by the thread that owns the path");
    // The key last: a reader that sees it reads the fields only on this
    // thread (see above), so plain stores are enough.
    localObj_ = rec;
    localIndex_ = index;
    localOffset_ = reinterpret_cast<const char*>(&rec->fields().valueAt(index)) -
                   reinterpret_cast<const char*>(rec->fields().items().data());
    localEpoch_ = epoch;
    localKey_.store(shape_ == PathShape::LocalStore ? storeKey(serial) : serial, std::memory_order_relaxed);
  }

 private:
  static constexpr uint64_t kUnowned = ~uint64_t(0);

  Value text_;
  std::vector<std::string> segs_;
  size_t skip_ = 0;
  int64_t selector_ = 0;
  PathShape shape_ = PathShape::Walk;
  int64_t kind_ = 0;
  std::string name_;
  std::string root_;
  bool viaPls_ = false;

  std::atomic<uint64_t> owner_{kUnowned};
  PathMember own_;  // the owner's; written and read by the owner thread only
  uint64_t ownEpoch_ = 0;

  // The owner's (see localField). No key is ~0 (and a serial of 0, a
  // call's without locals, is never kept). localObj_ is only followed
  // while localKey_ is the running call's key.
  std::atomic<uint64_t> localKey_{~uint64_t(0)};
  DynamicObject* localObj_ = nullptr;
  int64_t localIndex_ = -1;
  ptrdiff_t localOffset_ = 0;  // of the field's value from the record's first item
  uint64_t localEpoch_ = 0;

  std::atomic<uint32_t> seq_{0};
  std::atomic<const Type*> typ_{nullptr};
  std::atomic<uint64_t> epoch_{0};
  std::atomic<const PropertyMetadata*> pm_{nullptr};
  std::atomic<const MethodMetadata*> mm_{nullptr};
  std::atomic<uint64_t> field_{0};
};

// The compiled path a data cell holds, or null.
inline CompiledPath* compiledPathOf(const Value& v) noexcept { return v.objectAs<CompiledPath>(); }

// A data cell as scripts see it: a compiled path reads as its literal.
inline const Value& scriptViewOfCell(const Value& v) noexcept {
  if (const CompiledPath* cp = compiledPathOf(v)) return cp->text();
  return v;
}

}  // namespace wexel
