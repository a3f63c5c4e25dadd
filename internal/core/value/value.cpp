/*
 * Builds the value cells that point at heap blocks and keeps the blocks' reference counts. A
 * factory that marks its cell counted also takes a count, and the header's copies and destructor
 * call retainPtr and releasePtr only for marked cells, so mark and count must change together.
 * Texts of up to 14 bytes stay inside the cell and own no block.
 */
#include "internal/core/value/value.h"

#include <cstdlib>
#include <new>

namespace wexel {

const char* kindName(Kind k) noexcept {
  switch (k) {
    case Kind::Null: return "Null";
    case Kind::Bool: return "Bool";
    case Kind::Int: return "Int";
    case Kind::Uint: return "Uint";
    case Kind::Float: return "Float";
    case Kind::String: return "String";
    case Kind::DateTime: return "DateTime";
    case Kind::Object: return "Object";
  }
  return "?";
}

StrRep* StrRep::allocate(size_t n) {
  void* mem = std::malloc(offsetof(StrRep, data) + n + 1);
  if (!mem) throw std::bad_alloc();
  StrRep* r = static_cast<StrRep*>(mem);
  // The count starts at 0; adoptString's retain makes it 1 when a cell takes the block.
  new (&r->rc) std::atomic<int64_t>(0);
  r->len = n;
  r->data[n] = '\0';
  return r;
}

StrRep* StrRep::make(std::string_view s) {
  StrRep* r = allocate(s.size());
  if (!s.empty()) std::memcpy(r->data, s.data(), s.size());
  return r;
}

void StrRep::release() noexcept {
  if (rc.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The block came from malloc and the counter from placement new, so the counter is destroyed
    // by hand and the block freed, not deleted.
    rc.~atomic();
    std::free(this);
  }
}

Value Value::string(std::string_view s) {
  Value v;
  if (s.size() <= kInlineMax) {
    v.raw_[15] = uint8_t(Kind::String);
    // A length of at most 14 leaves the aux byte's top bit clear, so the cell reads as uncounted.
    v.raw_[14] = uint8_t(s.size());
    if (!s.empty()) std::memcpy(v.raw_, s.data(), s.size());
    return v;
  }
  return adoptString(StrRep::make(s));
}

Value Value::adoptString(StrRep* r) noexcept {
  Value v;
  r->retain();
  v.setPtr(Kind::String, r, true);
  return v;
}

Value Value::dateTime(DateTimeRec* d) noexcept {
  Value v;
  if (!d) return v;
  d->retain();
  v.setPtr(Kind::DateTime, d, true);
  return v;
}

Value Value::object(Object* o) noexcept {
  Value v;
  if (!o) return v;
  bool counted = !o->immortal();
  if (counted) o->retain();
  v.setPtr(Kind::Object, o, counted);
  return v;
}

void Value::ownAlias() noexcept {
  if (kind() != Kind::Object || counted()) return;
  Object* o = asObject();
  // An uncounted cell of an immortal object is no alias and stays uncounted.
  if (!o || o->immortal()) return;
  o->retain();
  raw_[14] = kCounted;
}

void Value::retainPtr() const noexcept {
  switch (kind()) {
    case Kind::String: ptr<StrRep>()->retain(); break;
    case Kind::DateTime: ptr<DateTimeRec>()->retain(); break;
    case Kind::Object: ptr<Object>()->retain(); break;
    default: break;
  }
}

void Value::releasePtr() noexcept {
  switch (kind()) {
    case Kind::String: ptr<StrRep>()->release(); break;
    case Kind::DateTime: ptr<DateTimeRec>()->release(); break;
    case Kind::Object: ptr<Object>()->release(); break;
    default: break;
  }
}

}  // namespace wexel
