#include "internal/core/compiler/outer_interpreter.h"

#include <new>

#include "internal/core/engine/colon_frame.h"
#include "internal/core/compiler/compiler.h"
#include "internal/core/compiler/compiler_state.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/compiler/boot_slots.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/throw.h"
#include "internal/core/compiler/token_dispatch.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/tokenizer/located_error.h"
#include "internal/core/tokenizer/token.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

void flushSink(const Value& sinkObj) {
  if (sinkObj.isObject())
    if (Flushable* fl = sinkObj.asObject()->asFlushable()) fl->Flush();
}

// Ends compiling after an error: clears CompileBits::Compiling and discards a definition
// left open, so the next `:` starts cleanly.
void endCompilingAfterError(Task* task, RunProvider* rp) {
  if (!task || !task->dc) return;
  if (CompilerState* st = task->compilerState.get()) st->compileState &= ~CompileBits::Compiling;
  if (!task->compilerState || !task->compilerState->txnActive) abandonColonDefinition(task, rp);
}

}  // namespace

Status nestParser(RunProvider* rp, Parser* p, const std::function<Status()>& body) {
  Parser* outer = rp->SourceParser;
  rp->setParser(p);
  Status st;
  try {
    st = body();
  } catch (...) {
    rp->SourceParser = outer;
    throw;
  }
  if (!st.ok() && p) {
    st = locateFault(st, p);
    if (outer) outer->showNestedPosition(*p);
  }
  rp->SourceParser = outer;
  if (!outer) raise("SetParser: nil Parser");
  return st;
}

namespace {

// A member that throws (Throw) while a compound path is walked here, at the
// top level, has no activation to land its throw in: it lands now, before
// the next token, as it would inside a word. No catch can take it at this
// level, so it raises: the run's fault, with the thrown text.
void landTopLevelThrow(Task* task, RunProvider* rp) {
  if (task && task->pendingForceOp == ForceOpCell::kThrow) {
    DictionaryContext* execDC = nullptr;
    int64_t ip = 0;
    runOpThrow(task, rp, execDC, ip);
  }
}

}  // namespace

Status dispatchSessionToken(Parser* p, Task* task, RunProvider* rp) {
  Stack<Value>& ds = rp->DataStack;
  if (ds.Len() <= 1) return Error("session: expected value and TokenType on stack");
  Value type = ds.Pop();
  if (!type.isInt()) return tokenTypeMismatch(type);
  Value value = ds.Pop();
  Status st = handleParsedToken(p, task, rp, value, type.asInt(), false, nullptr);
  if (st.ok()) landTopLevelThrow(task, rp);
  return st;
}

void popInterpretFloorIfAlone(ReturnStackType& rs) {
  if (rs.Len() == 1 && rs.Peek().lastIP == kInterpretFloorIP) rs.Toss();
}

namespace {

// The fault of a run stopped by a break: its text alone, never located.
Status interruptedRun(Task* task, RunProvider* rp) {
  return runFaultError(
      captureRunFault(task, rp, Error(std::string(kInterruptedMessage)), rp->LastOp, rp->LastIP, rp->LastExecDC));
}

bool isInterruptedRun(const Status& st) {
  return !st && st.error().runFault() && st.error().message() == kInterruptedMessage;
}

// Reads and dispatches the parser's tokens until the end, a failure or a
// break.
Status interpretTokens(Task* task, RunProvider* rp, Parser* p, bool ownsFloor) {
  Stack<Value>& ds = rp->DataStack;
  for (;;) {
    // A plain name or Int is dispatched straight from the parser's text:
    // no String is made for it and nothing passes over the data stack. The
    // room test keeps the overflow a full stack gives a token read the
    // general way.
    Parser::PlainWord plain;
    const bool room = ds.Len() + 2 <= ds.maxSize();
    if (room && p->TakeLineBreak()) {
      // A line break does nothing.
    } else if (room && p->TakePlainWord(plain)) {
      Status st = plain.isName
                      ? handleParsedName(task, rp, plain.name)
                      : handleParsedToken(p, task, rp, Value::integer(plain.n), TokenInt | TokenLiteral, false, nullptr);
      if (!st) return st;
      landTopLevelThrow(task, rp);
    } else {
      if (Status st = pushNextToken(*p, ds); !st) return st;
      if (PopStreamEOF(ds)) {
        if (task && task->dc && task->compilerState &&
            (task->compilerState->compileState & CompileBits::Compiling))
          return Error("unfinished colon definition");
        if (ownsFloor) popInterpretFloorIfAlone(*rp->Return);
        return {};
      }
      if (Status st = dispatchSessionToken(p, task, rp); !st) return st;
    }
    // A break is reported like a fault of the run: its text, unlocated.
    if (task && task->breakRequested()) return interruptedRun(task, rp);
  }
}

}  // namespace

Status interpretSession(Task* task, RunProvider* rp) {
  if (!rp || !rp->SourceParser) raise("interpretSession: nil RunProvider or Parser");
  Parser* p = rp->SourceParser;
  WithTaskFindScope(rp, task);
  // The words this interpreter runs share one activation.
  SessionRun session(task, rp);
  bool ownsFloor = false;
  if (rp->Return->Len() == 0) {
    rp->Return->PushNew(kInterpretFloorIP);
    ownsFloor = true;
  }
  // Whatever fails while a break is pending is the break's doing: a word
  // the compiler ran for the line (a compound name's root, an immediate
  // word, a file's compile) stops where the break found it and leaves the
  // compiler short of what it expected, or a read is cut short. So the
  // failure is reported as the break, never as a mistake in the line.
  // Nor does a run the break reached ever end as a success, also when it
  // came as the last word ended: what the break cut short on the way may
  // have gone on unnoticed (a handler of the script's own event loop
  // stopped while the loop went on, a write whose failure a `?` member
  // handed to the script, which carried on), and what was not done must
  // not be reported as done. One look at the end of the run; nothing is
  // paid per word or per write.
  Status st;
  try {
    st = interpretTokens(task, rp, p, ownsFloor);
  } catch (const Fault&) {
    if (task && task->breakRequested()) return interruptedRun(task, rp);
    throw;
  }
  if (task && task->breakRequested() && !isInterruptedRun(st)) return interruptedRun(task, rp);
  return st;
}

InterpretResult InterpretSource(Task* task, RunProvider* rp, std::string_view text) {
  InterpretResult r;
  if (!task || !rp) {
    r.err = Error("InterpretSource: nil Task or RunProvider");
    return r;
  }
  Ref<Parser> p = NewParserFromString(std::string(text));
  Ref<StringBuilder> sb = NewStringBuilder();
  TextWrite* savedOut = rp->Stdout;
  Value savedOutObj = rp->StdoutObj;
  rp->setStdout(Value::object(sb));
  struct RestoreOut {
    RunProvider* rp;
    TextWrite* w;
    Value& obj;
    ~RestoreOut() {
      rp->Stdout = w;
      rp->StdoutObj = obj;
    }
  } restore{rp, savedOut, savedOutObj};
  try {
    Task::RunScope scope(task);
    r.err = nestParser(rp, p.get(), [&] { return interpretSession(task, rp); });
  } catch (const Fault&) {
    // Raised outside any activation of the inner interpreter (a compound
    // path walked at the top level): a run fault, reported by its message.
    r.err = runFaultError(captureFault(task, rp));
  } catch (const std::bad_alloc&) {
    r.err = runFaultError(captureFault(task, rp));
  }
  r.output = std::string(sb->View());
  return r;
}

Status runWordInlineExec(Task* task, RunProvider* rp, Word* w) {
  if (!w) raise("runWordInlineExec: nil word");
  return runExecWord(task, rp, w);
}

void runGetNextToken(Task* /*task*/, RunProvider* rp) {
  if (!rp->SourceParser) raise("getNextToken: nil Parser");
  if (Status st = pushNextToken(*rp->SourceParser, rp->DataStack); !st)
    raise(wrapErrorf(st.error(), "getNextToken: %w", st.error()));
}

void bootstrapWriteREPLError(RunProvider* rp, const Error& err) {
  if (!rp || !rp->Stderr) return;
  std::string text;
  if (Parser* p = rp->SourceParser) {
    text = formatFault(err, p);
    p->restoreOwnPosition();
  } else {
    text = err.message();
  }
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  rp->Stderr->WriteString(text);
  flushSink(rp->StderrObj);
}

void bootstrapHandleReplError(RunFrame& f, const Error& err) {
  if (err.message().empty() && !err.cause()) return;
  bootstrapWriteREPLError(f.rp, err);
  if (f.rp && f.rp->SourceParser) f.rp->SourceParser->drainToEndOfLine();
  if (f.task && f.task->dc) {
    if (CompilerState* st = f.task->compilerState.get()) st->compileState &= ~CompileBits::Compiling;
    // A definition left open by the error ends with it, so the next `:`
    // starts cleanly (a compile unit's rollback handles words inside one).
    if (!f.task->compilerState || !f.task->compilerState->txnActive) abandonColonDefinition(f.task, f.rp);
  }
}

void warmBootReset(Task* task, RunProvider* rp) {
  if (task) {
    task->pendingThrow = false;
    if (task->pendingForceOp == ForceOpCell::kThrow) task->pendingForceOp = 0;
    if (ForceOpCell* c = task->forceOpCell()) c->clearIf(ForceOpCell::kThrow);
  }
  if (rp) {
    for (int64_t s = 0; s < kNumValueStacks; ++s) rp->stackBySelector(s)->Clear();
    rp->Return->Clear();
  }
  if (task) {
    if (CompilerState* st = task->compilerState.get()) (void)st->tryRollbackTransaction();
    endCompilingAfterError(task, rp);
  }
  SetByeReq(GlobalDC(), false);
}

void runInterpretLoop(Task* task, RunProvider* rp) {
  if (!rp || !rp->Stdin) raise("runInterpretLoop: nil RunProvider or Stdin");
  Ref<Parser> p = NewParserFromTextRead(rp->Stdin, rp->StdinObj);
  rp->setParser(p.get());
  WithTaskFindScope(rp, task);
  for (;;) {
    if (CheckResetByeReq(GlobalDC())) {
      popInterpretFloorIfAlone(*rp->Return);
      return;
    }
    if (Status st = pushNextToken(*p, rp->DataStack); !st) {
      bootstrapWriteREPLError(rp, st.error());
      p->drainToEndOfLine();
      continue;
    }
    if (PopStreamEOF(rp->DataStack)) {
      popInterpretFloorIfAlone(*rp->Return);
      return;
    }
    // Each word runs in a nested run, which drops every frame it pushed on
    // its way out; a mark made at the outermost level (`(`, `{`, `[`) and
    // top-level locals need a frame that outlives the word. So the prompt
    // keeps the interpret floor under its words, as interpretSession does
    // for a whole script; a warm reset clears it and the next token puts it
    // back.
    ensureInnermostColonFrameMark(*rp->Return);
    Status st;
    bool broken = false;
    {
      // One prompt line is one unit of work for a break: it stops the rest
      // of the line, not the prompt. The break is read before the scope
      // ends, which forgets it.
      Task::RunScope scope(task);
      try {
        st = dispatchSessionToken(p.get(), task, rp);
      } catch (const Fault&) {
        st = runFaultError(captureFault(task, rp));
      } catch (const std::bad_alloc&) {
        st = runFaultError(captureFault(task, rp));
      }
      broken = task && task->breakRequested();
    }
    if (broken) {
      // The rest of the line is skipped, silently as after any break: a
      // failure that came with it is the break's doing (a word the compiler
      // ran stopped short), not a mistake in the line, but the definition
      // it cut short ends with it.
      if (!st.ok()) endCompilingAfterError(task, rp);
      p->drainToEndOfLine();
      continue;
    }
    if (st.ok()) continue;
    if (const RunFaultPtr& fault = st.error().runFault()) {
      warmBootReset(task, rp);
      if (fault->Message.rfind("Error compiling", 0) == 0) bootstrapWriteREPLError(rp, Error(fault->Message));
      else WriteRunFaultReport(rp, fault);
    } else {
      bootstrapWriteREPLError(rp, st.error());
    }
    endCompilingAfterError(task, rp);
    p->drainToEndOfLine();
  }
}

}  // namespace wexel
