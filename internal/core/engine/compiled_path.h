// A member path as the compiler leaves it in the data table: the frozen
// literal (what scripts see in that cell), its segments split once, the
// shape of the common forms (.name^, .name, .name!, one collection affix on
// the root, word.name and word.name^), and the member found for the
// receiver type seen last.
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
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/core/value/object.h"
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

  // Whether a store of v may skip both check-coerces.
  bool keeps(const Value& v) const noexcept {
    return (keepProp == kKeepsAny || keepProp == int16_t(v.kind())) &&
           (keepField == kKeepsAny || keepField == int16_t(v.kind()));
  }
};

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
  int64_t selector() const noexcept { return selector_; }
  PathShape shape() const noexcept { return shape_; }
  // The dispatch kind of an Affix shape; the member name of the .name forms.
  int64_t affixKind() const noexcept { return kind_; }
  const std::string& name() const noexcept { return name_; }
  // The root word's name of the Root shapes.
  const std::string& root() const noexcept { return root_; }

  // The member kept for receiver type t under the epoch, if that is what
  // is kept (and no write is under way).
  bool cached(const Type* t, uint64_t epoch, PathMember& out) const noexcept {
    const uint32_t s = seq_.load(std::memory_order_acquire);
    if (typ_.load(std::memory_order_acquire) != t || epoch_.load(std::memory_order_acquire) != epoch) return false;
    out.typ = t;
    out.pm = pm_.load(std::memory_order_acquire);
    out.mm = mm_.load(std::memory_order_acquire);
    const uint64_t f = field_.load(std::memory_order_acquire);
    out.field = int32_t(uint32_t(f));
    out.keepProp = int16_t(uint16_t(f >> 32));
    out.keepField = int16_t(uint16_t(f >> 48));
    return (s & 1) == 0 && seq_.load(std::memory_order_relaxed) == s;
  }
  // Keeps m (m.typ is the receiver type) for the epoch; skipped while
  // another thread writes.
  void remember(const PathMember& m, uint64_t epoch) noexcept;

 private:
  Value text_;
  std::vector<std::string> segs_;
  size_t skip_ = 0;
  int64_t selector_ = 0;
  PathShape shape_ = PathShape::Walk;
  int64_t kind_ = 0;
  std::string name_;
  std::string root_;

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
