// Zero values and check-coerce functions of types whose values are host
// objects. A check accepts null and values of exactly one host class (by class
// id: the language type hierarchy plays no part), and refuses everything else
// with "%s.checkCoerceType: expected %s or nil, got %T".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/value/type.h"

namespace wexel {

// The shared zero function of every type whose zero value is null.
Value nullZero();
// True when fn is nullZero itself.
bool isNullZero(const ZeroFn& fn) noexcept;

// Check of a type whose values are references to host class `classId`;
// `name` is printed in the refusal. Pair it with nullZero.
CheckCoerceFn MakePointerTypeCheckCoerce(std::string_view name, uint32_t classId);
// Check of a type registered by its host class (a value box or a reference).
CheckCoerceFn MakeHostTypeCheckCoerce(std::string_view name, uint32_t classId);

template <class T>
CheckCoerceFn MakePointerTypeCheckCoerce(std::string_view name) {
  return MakePointerTypeCheckCoerce(name, classIdOf<T>());
}
template <class T>
CheckCoerceFn MakeHostTypeCheckCoerce(std::string_view name) {
  return MakeHostTypeCheckCoerce(name, classIdOf<T>());
}

template <class T>
constexpr bool isValueBoxClass() {
  if constexpr (requires { T::kValueBox; }) return T::kValueBox;
  return false;
}

// The zero function of host class T: nullZero for reference classes; for a
// value box, a function that makes a fresh default-constructed (all-zero) box
// at each call.
template <class T>
ZeroFn MakeHostTypeZero() {
  if constexpr (isValueBoxClass<T>()) {
    return [] { return Value::object(makeRef<T>()); };
  } else {
    return ZeroFn(nullZero);
  }
}

}  // namespace wexel
