// Equality and hashing of values used as map and set keys. Kinds never mix
// (Int 3, Uint 3 and Float 3.0 are three keys); floats follow IEEE equality
// with -0.0 hashing like 0.0; strings compare bytes; value host types
// compare by content; other objects by identity.
#pragma once

#include <cstddef>

#include "internal/core/value/value.h"

namespace wexel {

bool valueKeyEquals(const Value& a, const Value& b) noexcept;
size_t valueKeyHash(const Value& v) noexcept;

struct ValueKeyHash {
  size_t operator()(const Value& v) const noexcept { return valueKeyHash(v); }
};
// Int and Uint keys (the common ones) compare in line, as valueKeyEquals does.
struct ValueKeyEq {
  bool operator()(const Value& a, const Value& b) const noexcept {
    if (a.kind() != b.kind()) return false;
    if (a.isInt() || a.isUint()) return a.bits() == b.bits();
    return valueKeyEquals(a, b);
  }
};

}  // namespace wexel
