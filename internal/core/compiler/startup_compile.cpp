#include "internal/core/compiler/startup_compile.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "internal/core/compiler/compiler_state.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/compiler/doc_file.h"
#include "internal/core/compiler/forget.h"
#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/library_compile.h"
#include "internal/core/compiler/native_words.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/task.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_provider.h"

namespace wexel {

namespace {

// Whether the core library is compiled while the global environment is
// built (it stays switchable while the library grows);
// WEXEL_STARTUP_COMPILE=1 (or 0) in the environment overrides it.
constexpr bool kCompileCoreLibraryAtStartup = true;

std::atomic<bool> gTranche3{false};
constexpr bool kTranche4 = false;  // nothing in either program sets it

void flushSink(const Value& v) {
  if (v.isObject())
    if (Flushable* f = v.asObject()->asFlushable()) f->Flush();
}

}  // namespace

// ---------------------------------------------------------------- start-up

void RunBootstrapInit(Task* task, RunProvider* rp) {
  auto fail = [&](const Error& e) {
    bootstrapWriteREPLError(rp, e);
    raise(e);
  };
  // `:` and `;` exist before the texts, the control words once the first
  // one has defined them.
  DictionaryContext* global = task->dc == GlobalDC() ? GlobalDC() : nullptr;
  bindNativeWords(global);
  for (std::string_view text : {kBuiltinWordDefinitionText, kBuiltinVarsConstsText}) {
    if (Status st = compileBootstrapSource(task, rp, text); !st) fail(st.error());
    bindNativeWords(global);
  }
  if (Status st = compileManifestText(task, rp, kBuiltinManifestTranche2, "tranche 2"); !st) fail(st.error());
  // What the further tranches define or document comes after the docs.
  if (gTranche3.load(std::memory_order_acquire) || kTranche4) attachDeferredDocs();
  if (gTranche3.load(std::memory_order_acquire))
    if (Status st = compileManifestText(task, rp, kBuiltinManifestTranche3, "tranche 3"); !st) fail(st.error());
  if (kTranche4)
    if (Status st = compileManifestText(task, rp, kBuiltinManifestTranche4, "tranche 4"); !st) fail(st.error());
}

Status runBootstrapCoreCompile(Task* task, RunProvider* rp) {
  if (!task || !rp) return Error("runBootstrapCoreCompile: nil Task or RunProvider");
  if (!rp->Stderr || rp->Stderr == nullTextWrite()) rp->setStderr(Value::object(NewStderrTextWriter()));
  Status result;
  try {
    RunBootstrapInit(task, rp);
  } catch (const Fault& f) {
    result = f.toError();
  }
  flushSink(rp->StderrObj);
  return result;
}

void requestBootstrapTranche3() noexcept { gTranche3.store(true, std::memory_order_release); }

bool startupCompileEnabled() {
  if (const char* v = std::getenv("WEXEL_STARTUP_COMPILE"); v && *v) return std::strcmp(v, "0") != 0;
  return kCompileCoreLibraryAtStartup;
}

bool compilingDefinition(const CompilerState* st) { return (compileStateFlags(st) & CompileBits::Compiling) != 0; }

void forgetWholeContext(DictionaryContext* dc) { Forget(dc, 0, 0, 0, 0); }

}  // namespace wexel
