// Ring 0 tested on its own library: the built-in types ring 0 registers
// itself, in the order of the embedding's list, and a fixture for calling
// their native members on a run environment made here (no interpreter).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "internal/core/value/counters.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/references.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_obj_pair.h"
#include "internal/core/value/type_registrar.h"

namespace wexel::test {

// Once per process. The types of the higher rings are absent: a value test
// that needs one belongs with that ring's tests.
inline void ensureRingZeroTypes() {
  static bool done = [] {
    registerPrimitiveTypes();
    registerProtoType();
    registerReferenceTypes();
    registerCounterTypes();
    ResolveBuiltInTypeRegistrations();
    return true;
  }();
  (void)done;
}

// Calling native members outside a run, on a frame over `rp`: what the
// call fixtures of every ring share.
class MemberCallTest : public ::testing::Test {
 protected:
  void useRunProvider(std::unique_ptr<RunProvider> p) {
    rp = std::move(p);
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

// Ring 0's types on a run environment without the interpreter's parts.
class RingZeroCallTest : public MemberCallTest {
 protected:
  void SetUp() override {
    ensureRingZeroTypes();
    useRunProvider(std::make_unique<RunProvider>(1024, 1024, 256));
  }
};

}  // namespace wexel::test
