// Calling native members outside a run: the built-in types registered once
// per process, and a fixture with a fresh run environment and a frame on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "tests/unit/support/builtins.h"
#include "tests/unit/support/ring_zero.h"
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

// Every built-in type, on a run environment the interpreter can run on.
class NativeCallTest : public MemberCallTest {
 protected:
  void SetUp() override {
    ensureBuiltInTypes();
    useRunProvider(NewRunProviderWithLimits(1024, 1024, 256));
  }
};

}  // namespace wexel::test
