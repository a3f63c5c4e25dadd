// A scratch module whose code table a test fills, a task on it and a run
// environment whose output is captured: the inner interpreter's test bench.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

#include "internal/core/engine/run_environment.h"
#include "tests/unit/support/builtins.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/type_registrar.h"

namespace wexel::testing {

struct RunMachine {
  DictionaryContext* dc;
  int64_t mid;
  Ref<Task> task;
  std::unique_ptr<RunProvider> rp = NewRunProviderWithLimits(1024, 1024, 256);
  Ref<StringBuilder> out = NewStringBuilder();

  // name names the context (faults about it quote it) and the module.
  explicit RunMachine(const std::string& name = "machine") {
    registerAllOpCodeNames();
    wexel::test::ensureBuiltIns();
    const ContextLimits& L = kLocalContextLimits;
    dc = NewDictionaryContext(name, L.dictMax, L.dictCap, L.ctMax, L.ctCap, L.dtMax, L.dtCap,
                              NewModuleTypeRegistrar());
    Module* m = NewModule(name + ":" + std::to_string(reinterpret_cast<uintptr_t>(dc)), dc, name);
    Modules::Get().AddModule(m);
    mid = m->moduleId;
    task = newTaskForModule("t", mid, dc);
    rp->setStdout(Value::object(out));
  }
  void code(std::initializer_list<int64_t> cells) {
    for (int64_t c : cells) dc->ct()->Append(c);
  }
  // Code run inside a colon frame: cell 0 nests into the body at cell 4.
  void inFrame(std::initializer_list<int64_t> body) {
    code({OpNest, 0, 4, OpStop});
    code(body);
    code({OpUnnest});
  }
  int64_t lit(const Value& v) { return dc->dt()->Append(v); }
  // Runs from cell `at` with a done queue; "" or the fault's message.
  std::string run(int64_t at = 0) {
    task->ip = EncodeIP(mid, at);
    task->doneChan = std::make_shared<DoneChan>();
    Run(task.get(), rp.get());
    auto r = task->doneChan->TryRecv();
    task->doneChan.reset();
    return r && *r ? (*r)->Message : "";
  }
  // Runs from cell `at` on another thread and breaks the task until the run
  // ends; the done queue's entry (an empty entry is a normal stop).
  auto runBreakingUntilDone(int64_t at = 0) {
    task->ip = EncodeIP(mid, at);
    task->doneChan = std::make_shared<DoneChan>();
    std::shared_ptr<DoneChan> done = task->doneChan;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      Run(task.get(), rp.get());
      finished = true;
    });
    // The forced-operation cell is published once the run starts.
    while (!finished) {
      task->Break();
      std::this_thread::yield();
    }
    worker.join();
    return done->TryRecv();
  }
  // The data stack from the bottom, in natural form, each item followed by a space.
  std::string stack() {
    std::string s;
    for (const Value& v : rp->DataStack.SnapshotItems()) s += formatNaturalString(v) + " ";
    return s;
  }
};

}  // namespace wexel::testing
