// Source text through the outer interpreter and compiler on a fresh local
// task: every input ends with its output and at most one error. The task
// is restricted in everything (files, processes, network, threads, module
// installs), reads an empty standard input, and a watchdog breaks runs past
// their time budget, a run waiting on the event loop included. Between
// inputs the task ends, which retires its module, and the loop is emptied
// (and reopened when an input closed it), so an input never runs what an
// earlier one left there.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/word.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/run_provider.h"
#include "tests/fuzz/fuzz_support.h"

using namespace wexel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::initGlobalEnvOnce();
  {
    Ref<Task> task = CreateLocalTask();
    task->name = "fuzz";
    task->restrict = SR::Mask;
    auto rp = NewRunProviderWithLimits(1024, 1024, 256);
    Ref<StringBuilder> err = NewStringBuilder();
    rp->setStderr(Value::object(err));
    fuzz::RunBudget budget(task.get(), std::chrono::milliseconds(100));
    InterpretResult r = InterpretSource(task.get(), rp.get(), text);
    if (!r.err) (void)r.err.error().message();
  }  // the task ends: its module is retired
  fuzz::settleEventLoop();
  return 0;
}
