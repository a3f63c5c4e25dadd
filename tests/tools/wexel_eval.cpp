// wexel-eval [--restrict MASK] 'TEXT' | - | --repl
//   TEXT or - (standard input): interprets the text on a fresh local task,
//   prints the captured output, then "ERROR: <text>" when it failed.
//   --repl: the plain prompt over standard input and output.
//   --restrict MASK: the task's restriction mask (decimal or 0x hex).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/fmt.h"
#include "wexelembed/embed.h"

using namespace wexel;

// Interprets source text or runs a prompt, after stripping an optional restriction mask from the
// arguments. Embedding start-up and the global execution environment must both succeed before a
// task is created. Either path sets the mask on its task before any input is interpreted. Text
// mode prints the captured result itself, while the prompt works directly on the run provider's
// streams.
int main(int argc, char** argv) {
  uint32_t restrict = 0;
  if (argc == 4 && std::string(argv[1]) == "--restrict") {
    char* end = nullptr;
    unsigned long m = std::strtoul(argv[2], &end, 0);
    // The range check comes before the narrowing: with a 64-bit unsigned long, 0x100000000 would
    // otherwise become mask 0.
    if (!end || *end != '\0' || m > 0xFFFFFFFFul) {
      std::fprintf(stderr, "wexel-eval: bad restriction mask %s\n", argv[2]);
      return 2;
    }
    restrict = uint32_t(m);
    // Moves the text into argv[1] and drops argc from 4 to 2, so the code below sees the same
    // layout with or without a mask.
    argv += 2;
    argc -= 2;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: wexel-eval [--restrict MASK] 'TEXT' | - | --repl\n");
    return 2;
  }
  std::string arg = argv[1];
  try {
    Status st = EmbedStartup();
    // Runs only after a successful start-up, so st keeps the first failure.
    if (st) st = InitGlobalExecutionEnvironment();
    if (!st) {
      std::fprintf(stderr, "wexel-eval: %s\n", st.error().message().c_str());
      return 1;
    }
    auto rp = NewRunProviderWithProcessStdio();
    if (arg == "--repl") {
      Ref<Task> task = CreateLocalTask();
      task->name = "repl";
      task->restrict = restrict;
      bootstrapWriteREPLBanner(rp.get());
      Status st = BootstrapREPL(task.get(), rp.get());
      if (rp->StdoutObj.isObject())
        if (Flushable* f = rp->StdoutObj.asObject()->asFlushable()) f->Flush();
      if (!st) {
        std::fprintf(stderr, "ERROR: %s\n", st.error().message().c_str());
        return 1;
      }
      return 0;
    }
    std::string text = arg;
    if (arg == "-") text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    Ref<Task> task = CreateLocalTask();
    task->name = "eval";
    task->restrict = restrict;
    InterpretResult r = InterpretSource(task.get(), rp.get(), text);
    if (rp->StderrObj.isObject())
      if (Flushable* f = rp->StderrObj.asObject()->asFlushable()) f->Flush();
    std::cout << r.output;
    // The err status is false on failure. Output gathered before the error is still printed, and
    // "a" gets a newline so that ERROR starts its own line.
    if (!r.err) {
      std::cout << (r.output.empty() || r.output.back() == '\n' ? "" : "\n") << "ERROR: " << r.err.error().message()
                << "\n";
      return 1;
    }
    if (!r.output.empty() && r.output.back() != '\n') std::cout << "\n";
    return 0;
  } catch (const Fault& f) {
    std::fprintf(stderr, "wexel-eval: %s\n", f.what());
    return 1;
  }
}
