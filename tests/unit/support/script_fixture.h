// Shared by the unit suites that run language text: a local task on the
// global execution environment (built on first use) and its own run
// environment.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/run_provider.h"

namespace wexel::test {

// Builds the global execution environment once; false (and a test failure)
// when it cannot be built.
inline bool initGlobalEnv() {
  Status st = InitGlobalExecutionEnvironment();
  EXPECT_TRUE(st.ok()) << st.error().message();
  return st.ok();
}

struct Script {
  bool ready = initGlobalEnv();  // first: the task needs the environment
  Ref<Task> task = CreateLocalTask();
  std::unique_ptr<RunProvider> rp = NewRunProviderWithLimits(1024, 1024, 256);

  explicit Script(uint32_t restrict = 0) { task->restrict = restrict; }
  // The captured output, then "ERROR: <text>" when the text failed.
  std::string operator()(const std::string& text) {
    InterpretResult r = InterpretSource(task.get(), rp.get(), text);
    return r.output + (r.err.ok() ? "" : "ERROR: " + r.err.error().message());
  }
};

}  // namespace wexel::test
