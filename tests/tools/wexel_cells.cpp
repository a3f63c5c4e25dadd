// wexel-cells CELL...: appends the integer arguments as code cells to a
// scratch module, runs them from cell 0 on a task with a done queue, and
// prints the captured output, or "FAULT: <message>" when the run faults.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "internal/core/engine/run_environment.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/value/type_registrar.h"
#include "wexelembed/embed.h"

using namespace wexel;

// Executes raw cells without going through the source compiler. Main builds a module over its own
// dictionary context, fills its code table from the arguments and starts a task there. Output
// comes back through a string builder and a fault through the task's done queue. The exit status
// is 0 without a fault, 1 for a fault from the queue, and 2 for a refused argument or a Fault
// caught here.
int main(int argc, char** argv) {
  try {
    registerAllOpCodeNames();
    if (Status st = EmbedStartup(); !st) raise(st.error());
    const ContextLimits& L = kLocalContextLimits;
    DictionaryContext* dc =
        NewDictionaryContext("scratch", L.dictMax, L.dictCap, L.ctMax, L.ctCap, L.dtMax, L.dtCap, NewModuleTypeRegistrar());
    Module* m = NewModule("scratch", dc, "scratch");
    Modules::Get().AddModule(m);
    for (int i = 1; i < argc; ++i) {
      // strtoll sets errno on overflow but does not reset it, so a stale value would reject a good
      // argument.
      errno = 0;
      char* end = nullptr;
      // Base 0 reads 0x as hex and a leading 0 as octal, so 010 appends 8.
      long long c = std::strtoll(argv[i], &end, 0);
      if (errno != 0 || !end || *end != '\0') {
        std::fprintf(stderr, "wexel-cells: not an integer cell: %s\n", argv[i]);
        return 2;
      }
      dc->ct()->Append(int64_t(c));
    }
    Ref<Task> task = newTaskForModule("cells", m->moduleId, dc);
    task->ip = EncodeIP(m->moduleId, 0);
    auto rp = NewRunProviderWithLimits(1024, 1024, 256);
    Ref<StringBuilder> out = NewStringBuilder();
    rp->setStdout(Value::object(out));
    task->doneChan = std::make_shared<DoneChan>();
    Run(task.get(), rp.get());
    RunFaultPtr fault;
    // An empty queue leaves the fault null, which counts as success.
    if (auto r = task->doneChan->TryRecv()) fault = *r;
    std::cout << out->View();
    if (fault) std::cout << "FAULT: " << fault->Message;
    std::cout << "\n";
    return fault ? 1 : 0;
  } catch (const Fault& f) {
    std::fprintf(stderr, "wexel-cells: %s\n", f.what());
    return 2;
  }
}
