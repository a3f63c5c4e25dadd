// The opcode bodies that live above the engine, installed by the embedding
// start-up. Each family of opcodes that lives elsewhere installs its own
// bodies with setOpHandler.
#include "wexelembed/builtins.h"

#include "internal/core/compiler/bootstrap_words.h"
#include "internal/core/compiler/compiler.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/ops_structure.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/throw.h"
#include "internal/core/engine/type_dispatch.h"
#include "internal/core/session/child_tasks.h"
#include "internal/core/session/logging.h"
#include "internal/core/session/module_install.h"
#include "internal/core/session/session_types.h"
#include "internal/core/session/sys.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/natural.h"

namespace wexel {

namespace {

// After each print, the text is made visible as the sink has it: at once,
// or (the process's standard output, when it is not a terminal) gathered
// and written out together.
void flushIfFlushable(const Value& sinkObj) {
  if (sinkObj.isObject())
    if (Flushable* f = sinkObj.asObject()->asFlushable()) f->flushAfterPrint();
}

// $ ( x -- ) and $$ ( x -- ): natural text to standard output or error.
void opPrint(Activation& a) {
  bool toErr = a.op == OpSS;
  TextWrite* w = toErr ? a.rp->Stderr : a.rp->Stdout;
  if (!w) raise("runS: nil TextWrite");
  if (a.rp->DataStack.Len() == 0) raise("runS: ds is empty");
  Value x = a.rp->DataStack.Pop();
  w->WriteString(formatNaturalString(x));
  flushIfFlushable(toErr ? a.rp->StderrObj : a.rp->StdoutObj);
}

// ds$: every data-stack item, deepest first, each followed by a blank.
void opPrintDataStack(Activation& a) {
  TextWrite* w = a.rp->Stdout;
  if (!w) raise("runDsS: nil stdout");
  std::string out;
  Stack<Value>& ds = a.rp->DataStack;
  for (int64_t i = 0; i < ds.Len(); ++i) {
    appendNaturalString(out, ds.Get(i));
    out.push_back(' ');
  }
  w->WriteString(out);
  flushIfFlushable(a.rp->StdoutObj);
}

// *$: the seven-stack report of the run in progress.
void opPrintStackReport(Activation& a) {
  TextWrite* w = a.rp->Stdout;
  if (!w) raise("runStarS: nil stdout");
  w->WriteString(FormatStackSnapshotReport(a.rp, a.execDC, a.ip, OpStarS));
  flushIfFlushable(a.rp->StdoutObj);
}

}  // namespace

void installCoreOpHandlers() {
  setOpHandler(OpS, opPrint);
  setOpHandler(OpSS, opPrint);
  setOpHandler(OpDsS, opPrintDataStack);
  setOpHandler(OpStarS, opPrintStackReport);
  installCompilerOpHandlers();
  installLoggingOpHandlers();
  installSysOpHandlers();
  installSessionOpHandlers();
  installChildTaskOpHandlers();
  installModuleOpHandlers();
}

}  // namespace wexel
