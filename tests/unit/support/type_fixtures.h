// Shared helpers of the type-system tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/fault_of.h"

namespace wexel::testing {

using test::faultOf;

// A frame over a fresh run environment, without a task.
struct FrameFixture {
  std::unique_ptr<RunProvider> rp = std::make_unique<RunProvider>(1024, 1024, 256);
  RunFrame frame;
  FrameFixture() { frame.rp = rp.get(); }
  Stack<Value>& ds() { return rp->DataStack; }
};

// A type whose by-name references go to `r` (never to the global registrar,
// which the built-in types own).
// Test types and registrars are immortal like real ones; they are listed here
// so that they stay reachable (uncatalogued ones would otherwise look leaked).
inline std::vector<void*>& keepAlive() {
  static auto* v = new std::vector<void*>();
  return *v;
}

inline Type* newType(TypeRegistrar* r, const std::string& name) {
  Type* t = NewRegisteringType(name, nullZero, [](const Value& v) { return v; });
  t->registrar = r;
  keepAlive().push_back(t);
  return t;
}

// A standalone registrar for one test: no parent, never freed.
inline TypeRegistrar* freshRegistrar() {
  auto* r = new TypeRegistrar(nullptr);
  keepAlive().push_back(r);
  return r;
}

}  // namespace wexel::testing
