#include <gtest/gtest.h>

#include <string>

#include "internal/core/engine/dictionary_context.h"
#include "internal/core/compiler/global_env.h"
#include "internal/core/engine/modules.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/run_provider.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of live heap bytes (its header is not on
// g++'s path).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace wexel {
namespace {

bool globalEnv() {
  Status st = InitGlobalExecutionEnvironment();
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message());
  return st.ok();
}

std::string errorOf(const InterpretResult& r) { return r.err.ok() ? "" : r.err.error().message(); }

// What a local task leaves behind once it ends: its module leaves the
// registry and lets go of everything the task defined, while the objects a
// value may still point at (the context here) stay readable, empty and
// sealed; an execution token of the module fails instead of running.
TEST(LocalTaskModule, IsRetiredWhenTheTaskEnds) {
  ASSERT_TRUE(globalEnv());
  Ref<StringBuilder> kept = NewStringBuilder();
  int64_t id = 0, xt = 0;
  std::string name;
  DictionaryContext* dc = nullptr;
  {
    Ref<Task> task = CreateLocalTask();
    auto rp = NewRunProviderWithLimits(1024, 1024, 256);
    rp->DataStack.Push(Value::object(kept));
    InterpretResult r = InterpretSource(task.get(), rp.get(), "const: keep : sq dup * ; 3 var: v 7 sq $ : open 1");
    EXPECT_EQ(r.output, "49");
    EXPECT_NE(errorOf(r).find("unfinished colon definition"), std::string::npos) << errorOf(r);
    id = task->compileModID;
    name = task->name;
    dc = task->dc;
    xt = dc->WordXT(dc->FindWordByName("sq")).first;
    EXPECT_GT(kept->refCount(), 1);
  }
  EXPECT_EQ(kept->refCount(), 1);  // the constant let go of it
  EXPECT_EQ(Modules::Get().moduleByID(id), nullptr);
  EXPECT_EQ(Modules::Get().moduleByName(name), nullptr);
  EXPECT_EQ(dc->dict()->Len(), 0);
  EXPECT_EQ(dc->ct()->Len(), 0);
  EXPECT_EQ(dc->dt()->Len(), 0);
  EXPECT_TRUE(dc->sealed());

  Ref<Task> other = CreateLocalTask();
  auto rp = NewRunProviderWithLimits(1024, 1024, 256);
  InterpretResult r = InterpretSource(other.get(), rp.get(), std::to_string(xt) + " exec");
  EXPECT_NE(errorOf(r).find("unknown module slot"), std::string::npos) << errorOf(r);
}

// A module another task still runs on stays whole when its own task ends.
TEST(LocalTaskModule, StaysWhileAnotherTaskRunsOnIt) {
  ASSERT_TRUE(globalEnv());
  Ref<Task> owner = CreateLocalTask();
  auto rp = NewRunProviderWithLimits(1024, 1024, 256);
  ASSERT_EQ(errorOf(InterpretSource(owner.get(), rp.get(), ": sq dup * ;")), "");
  Ref<Task> guest = newTaskForModule("guest", owner->compileModID, owner->dc);
  guest->currentSearchOrder = owner->currentSearchOrder;
  const int64_t id = owner->compileModID;
  owner = nullptr;
  EXPECT_NE(Modules::Get().moduleByID(id), nullptr);
  InterpretResult r = InterpretSource(guest.get(), rp.get(), "5 sq $");
  EXPECT_EQ(errorOf(r), "");
  EXPECT_EQ(r.output, "25");
}

#if defined(__SANITIZE_ADDRESS__)
// A host that makes many local tasks keeps only a small, fixed remainder
// of each (the emptied module, context and word objects), not what the
// tasks defined or the storage their tables took.
TEST(LocalTaskModule, ManyTasksKeepLittleOfEach) {
  ASSERT_TRUE(globalEnv());
  auto runOne = [] {
    Ref<Task> task = CreateLocalTask();
    auto rp = NewRunProviderWithLimits(1024, 1024, 256);
    InterpretResult r = InterpretSource(task.get(), rp.get(),
                                        ": sq dup * ; : cube dup sq * ; 10 var: n ( 1 2 3 ) const: items");
    EXPECT_EQ(errorOf(r), "");
  };
  for (int i = 0; i < 20; ++i) runOne();  // first-use caches settle
  constexpr int kTasks = 200;
  const size_t before = __sanitizer_get_current_allocated_bytes();
  for (int i = 0; i < kTasks; ++i) runOne();
  const size_t after = __sanitizer_get_current_allocated_bytes();
  const size_t perTask = after > before ? (after - before) / kTasks : 0;
  EXPECT_LT(perTask, size_t(3072)) << perTask << " bytes a task";
}
#endif

}  // namespace
}  // namespace wexel
