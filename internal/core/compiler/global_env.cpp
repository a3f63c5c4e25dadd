#include "internal/core/engine/run_environment.h"
#include "internal/core/compiler/global_env.h"

#include <atomic>
#include <mutex>

#include "internal/core/engine/axioms.h"
#include "internal/core/engine/core_hooks.h"
#include "internal/core/compiler/bootstrap_words.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/engine/type_words.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/version.h"

namespace wexel {

void setBootCodeEnd(int64_t end) noexcept;  // run_fault.cpp

namespace {

std::mutex gEnvMu;
std::atomic<GlobalEnvState> gState{GlobalEnvState::NotBuilt};
Error* gEnvError = nullptr;  // the failure of the one build, kept for later callers

void writeBootCode(DictionaryContext* dc) {
  if (!dc || !dc->ct()) raise("InitializeBootstrapCT: nil DictionaryContext or CT");
  if (dc->ct()->Len() != 0) raisef("InitializeBootstrapCT: CT len %d, want 0 before init", dc->ct()->Len());
  for (int64_t c : {int64_t(OpCtImmDs), kColdBootSlot, int64_t(OpBootstrapDefer), int64_t(OpCtImmDs),
                    kWarmBootSlot, int64_t(OpBootstrapDefer), int64_t(OpStop)})
    dc->ct()->Append(c);
}

// The warm-boot prompt body: bye check, next token, dispatch, run the
// queued word, loop; ends on a bye request or at the end of input. Nothing
// in the system runs it; it documents the prompt as code.
int64_t buildWarmBootReplBody(CodeTable* ct) {
  const int64_t start = ct->Len();
  auto step = [&](int64_t id) {
    ct->Append(OpDoSubCode);
    ct->Append(id);
    ct->Append(OpTransition);
  };
  step(5);                    // start:  ( -- bye? )
  ct->Append(OpBranchQ);      //         no bye: skip the exit
  ct->Append(2);
  ct->Append(OpBranch);       //         bye: to the end
  const int64_t exitOperand = ct->Append(0);
  step(1);                    //         ( -- value type | 0 )
  ct->Append(OpDDup);         //         keep the type for the dispatch
  ct->Append(OpBranchQ);      //         end of input (0): to the end
  const int64_t eofOperand = ct->Append(0);
  step(2);                    //         ( value type -- [word true] )
  ct->Append(OpExecWord);     //         run the queued word
  ct->Append(OpBranch);       //         loop
  ct->Append(start - (ct->Len() + 1));
  const int64_t end = ct->Append(OpUnnest);
  ct->Write(exitOperand, end - (exitOperand + 1));
  ct->Write(eofOperand, end - (eofOperand + 1));
  return start;
}

void wireBootstrapBootTargets(Task* task, DictionaryContext* dc) {
  Word* nop = dc->dict()->GetByName("nop");
  if (!nop) raise("wireBootstrapBootTargets: missing nop axiom");
  int64_t entry = buildWarmBootReplBody(dc->ct());
  setBootCodeEnd(dc->ct()->Len());
  Word* warm = NewWord("_bootWarmRepl", WordFlags::Colon | WordFlags::Hidden);
  warm->colonCode = entry;
  dc->dict()->Add(warm);
  SetColdBootTarget(task, MakeXT(dc->moduleId(), nop->ordIdx));
  SetWarmBootTarget(task, MakeXT(dc->moduleId(), warm->ordIdx));
}

void buildGlobalEnvironment() {
  DictionaryContext* dc = NewGlobalDictionaryContext(GetTypeRegistrar());
  if (!SetGlobalDC(dc)) raise("initGlobalExecutionEnvironment: a global context already exists");
  InitializeCoreReservedDTSlots(dc);
  RegisterCoreModule(dc);
  if (dc->moduleId() != 1) raisef("initGlobalExecutionEnvironment: core module got id %d, want 1", dc->moduleId());
  // installGlobalCoreVocabulary
  for (Word* w : registerAxioms()) dc->dict()->Add(w);
  registerTypeWords(dc);
  registerBootstrapWords(dc);
  writeBootCode(dc);
  Ref<Task> scratch = newTaskForModule("core", 1, dc);
  wireBootstrapBootTargets(scratch.get(), dc);
  if (StartupCompileFn compile = coreHooks().startupCompile) {
    Ref<Task> boot = CreateCoreTask();
    auto rp = NewRunProviderWithLimits(1024, 1024, 256);
    if (Status st = compile(boot.get(), rp.get()); !st) raise(st.error());
  }
  dc->Seal();
}

}  // namespace


Status InitGlobalExecutionEnvironment() {
  std::lock_guard<std::mutex> lk(gEnvMu);
  switch (gState.load(std::memory_order_acquire)) {
    case GlobalEnvState::Built: return {};
    case GlobalEnvState::Failed: return *gEnvError;
    case GlobalEnvState::Building: return Error("InitGlobalExecutionEnvironment: called while building");
    case GlobalEnvState::NotBuilt: break;
  }
  gState.store(GlobalEnvState::Building, std::memory_order_release);
  try {
    // The shared parser over the default standard input: every new run
    // environment starts with it.
    if (!SharedDefaultParser()) {
      Ref<TextReader> in = NewStdinTextReader();
      // Kept for the whole process (run environments on any thread use it).
      SetSharedDefaultParser(NewParserFromTextRead(in.get(), Value::object(in)).detach());
    }
    ResolveBuiltInTypeRegistrations();
    buildGlobalEnvironment();
  } catch (const Fault& f) {
    gEnvError = new Error(f.toError());
    gState.store(GlobalEnvState::Failed, std::memory_order_release);
    return *gEnvError;
  }
  gState.store(GlobalEnvState::Built, std::memory_order_release);
  return {};
}

void bootstrapWriteREPLBanner(RunProvider* rp) {
  if (!rp || !rp->Stdout) return;
  rp->Stdout->WriteString(std::string("Wexel v") + kWexelVersion + "\n");
  rp->Stdout->WriteString("Type 'bye' to exit; 1-Ctrl+C to break program, 2-quick to terminate;\n");
  if (rp->StdoutObj.isObject())
    if (Flushable* f = rp->StdoutObj.asObject()->asFlushable()) f->Flush();
}

Status BootstrapREPL(Task* task, RunProvider* rp) {
  if (!task || !rp) return Error("BootstrapREPL: nil Task or RunProvider");
  if (!rp->Stdin) return Error("BootstrapREPL: nil Stdin");
  try {
    runInterpretLoop(task, rp);
  } catch (const Fault& f) {
    return f.toError();
  }
  return {};
}

}  // namespace wexel
