// Calling native members outside a run: the built-in types registered once
// per process, and a fixture with a fresh run environment and a frame on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "tests/unit/support/builtins.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_obj_pair.h"
#include "internal/core/value/type_registrar.h"

namespace wexel::test {

// Registers and resolves the built-in types, once per process.
inline void ensureBuiltInTypes() {
  static bool done = [] {
    wexel::test::ensureBuiltIns();
    GetTypeRegistrar()->ResolveRegistrations();
    return true;
  }();
  (void)done;
}

class NativeCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureBuiltInTypes();
    rp = NewRunProviderWithLimits(1024, 1024, 256);
    frame.rp = rp.get();
  }
  Stack<Value>& ds() { return rp->DataStack; }
  static Type* type(std::string_view name) { return GetTypeRegistrar()->Get(name); }
  // Calls a member on a receiver with the operands already on the stack.
  void call(const Value& recv, std::string_view name) {
    Type* t = typeOfValue(recv);
    Type::MethodByName(t, name)->invokeCall(&frame, TypeObjPair{recv, t});
  }
  // Calls a class method and pops what it left.
  Value callClass(std::string_view typeName, std::string_view name) {
    Type* t = type(typeName);
    Type::ClassMethodByName(t, name)->invokeCall(&frame, TypeObjPair{Value(), t});
    return ds().Pop();
  }

  std::unique_ptr<RunProvider> rp;
  RunFrame frame;
};

}  // namespace wexel::test
