// Host types: the process-wide map from a host class to its language type
// (for values that do not report their own type), and the record in which a
// front-end hands one of its host types to a session.
//
// A host class is identified by its dense class id (classIdOf<T>()); 0 means
// "no class".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/value/check_coerce.h"
#include "internal/core/value/type.h"

namespace wexel {

class TypeRegistrar;

// Maps classId to t. Nothing happens when either is missing; a class already
// mapped raises "registerHostNativeType: %s already registered as %q". The
// map is read without locks, so enter a class before its values reach other
// threads.
void registerHostNativeType(uint32_t classId, Type* t);

template <class T>
void RegisterHostType(Type* t) {
  registerHostNativeType(classIdOf<T>(), t);
}

struct TypeReg {
  std::string name;
  uint32_t nativeType = 0;
  ZeroFn zero;
  CheckCoerceFn checkCoerce;
  TypeRegisterFn reg;
};

// A TypeReg for host class T: its zero function and its exact-class check
// under `name`.
template <class T>
TypeReg NewTypeReg(std::string_view name, TypeRegisterFn reg) {
  return TypeReg{std::string(name), classIdOf<T>(), MakeHostTypeZero<T>(), MakeHostTypeCheckCoerce<T>(name),
                 std::move(reg)};
}

// Registers one TypeReg on a registrar, in the order a session does: make the
// type (registrar set), run `reg`, close the registration, resolve the
// registrar's queue, run `afterResolve` (the session adds the type word
// there; may be empty), then map the host class. Raises; returns the type.
Type* registerTypeReg(TypeRegistrar* registrar, const TypeReg& tr, const TypeRegisterFn& afterResolve = nullptr);

}  // namespace wexel
