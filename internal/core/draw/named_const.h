// Named class constants: how enumerations and integer constants of the
// drawing types publish their values. Each is a class property with no
// setter and no restriction, declared with the constant's type name.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "internal/core/value/value.h"

namespace wexel {

class Type;

// A constant whose getter makes its value (a text enumeration's value).
void registerNamedConst(Type* t, std::string_view typeName, std::string_view name, Value (*get)(const Value&));
// The getter of an integer constant.
template <int64_t N>
Value namedIntConst(const Value&) {
  return Value::integer(N);
}

}  // namespace wexel
