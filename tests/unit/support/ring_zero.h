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

class RingZeroCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureRingZeroTypes();
    frame.rp = rp.get();
  }
  Stack<Value>& ds() { return rp->DataStack; }
  static Type* type(std::string_view name) { return GetTypeRegistrar()->Get(name); }
  // Calls a member on a receiver with the operands already on the stack.
  void call(const Value& recv, std::string_view name) {
    Type* t = typeOfValue(recv);
    Type::MethodByName(t, name)->invokeCall(&frame, TypeObjPair{recv, t});
  }

  std::unique_ptr<RunProvider> rp = std::make_unique<RunProvider>(1024, 1024, 256);
  RunFrame frame;
};

}  // namespace wexel::test
