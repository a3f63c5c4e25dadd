// What the game model's language types share when they register: every
// one is a reference type that reports its own type and takes null or a
// value of exactly its host class.
#pragma once

#include "internal/core/value/check_coerce.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel::sim_binding {

// The receiver of a property as host class T (a type mismatch otherwise).
template <class T>
T* recv(const Value& v) {
  return receiverAs<T>(TypeObjPair{v, nullptr});
}

template <class T>
Type* newPointerType() {
  return NewRegisteringType(T::kHostName, nullZero, MakePointerTypeCheckCoerce<T>(T::kHostName));
}

template <class T>
void closeType(Type* t) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  T::languageType = t;
}

}  // namespace wexel::sim_binding
