/*
 * Decides when two values are the same key and hashes them to match. Both functions branch on the
 * kind and must change together: values that valueKeyEquals calls equal have to hash alike, or a
 * hash table would miss the entry. The reverse is not needed, so the hash may skip a field that
 * equality compares, as it does with a DateTime's zone.
 */
#include "internal/core/value/value_key.h"

#include <functional>
#include <string_view>

namespace wexel {

namespace {
inline size_t mix(uint64_t x) noexcept {
  // splitmix64 finaliser: cheap and spreads small integers.
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return size_t(x ^ (x >> 31));
}
}  // namespace

bool valueKeyEquals(const Value& a, const Value& b) noexcept {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.asBool() == b.asBool();
    case Kind::Int:
    case Kind::Uint: return a.bits() == b.bits();
    // NaN is unequal even to itself, so looking up a NaN key finds no match.
    case Kind::Float: return a.asFloat() == b.asFloat();
    case Kind::String: return a.asString() == b.asString();
    case Kind::DateTime: {
      const DateTimeRec* x = a.asDateTime();
      const DateTimeRec* y = b.asDateTime();
      // Zones compare by pointer, so one instant under two zone records makes two keys; the
      // monotonic reading plays no part.
      return x == y || (x->sec == y->sec && x->nsec == y->nsec && x->zone == y->zone);
    }
    case Kind::Object: {
      Object* x = a.asObject();
      Object* y = b.asObject();
      if (x == y) return true;
      if (x->has(kCapValueBox) && x->classId() == y->classId()) return x->boxEquals(*y);
      return false;
    }
  }
  return false;
}

size_t valueKeyHash(const Value& v) noexcept {
  // The kind fills the top byte, so equal payloads of different kinds enter mix apart: Int 3 as
  // 0x0200000000000003, Uint 3 as 0x0300000000000003.
  const uint64_t k = uint64_t(v.kind()) << 56;
  switch (v.kind()) {
    case Kind::Null: return mix(k);
    case Kind::Bool:
    case Kind::Int:
    case Kind::Uint: return mix(k ^ v.bits());
    case Kind::Float: {
      double f = v.asFloat();
      if (f == 0.0) f = 0.0;  // -0.0 equals 0.0, so it must hash alike
      return mix(k ^ Value::floating(f).bits());
    }
    case Kind::String: return std::hash<std::string_view>{}(v.asString()) ^ mix(k);
    case Kind::DateTime: {
      const DateTimeRec* d = v.asDateTime();
      return mix(k ^ uint64_t(d->sec) ^ (uint64_t(uint32_t(d->nsec)) << 20));
    }
    case Kind::Object: {
      Object* o = v.asObject();
      // Boxes that boxEquals calls equal must return the same boxHash.
      if (o->has(kCapValueBox)) return mix(k ^ o->boxHash() ^ o->classId());
      return mix(k ^ uint64_t(reinterpret_cast<uintptr_t>(o)));
    }
  }
  return 0;
}

}  // namespace wexel
