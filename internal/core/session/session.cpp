/*
 * Builds sessions, each pairing one engine task with one worker thread, and runs scripts on them.
 * Run and the worker loop both lead to runOnce, which binds the streams, interprets the source and
 * turns the outcome into a RunResult; send passes a script to the worker over one channel and
 * takes the answer from a second. The REPL and the event loop drive the same task without runOnce.
 * sendMu_ keeps sends, reader runs, the event loop, type registration and closing apart, while mu_
 * guards the settings and the closed flag. NewSession starts the worker, and Close or the
 * destructor ends it.
 */
#include "internal/core/session/session.h"

#include <filesystem>
#include <unordered_map>

#include "internal/core/engine/dictionary_context.h"
#include "internal/core/compiler/doc_file.h"
#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/library_compile.h"
#include "internal/core/tokenizer/located_error.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/engine/run.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/engine/word.h"
#include "internal/core/engine/type_words.h"
#include "internal/core/langtypes/word_types.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/io/stream/process_stdout.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/session/event_loop_driver.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/string_builder.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// ---------------------------------------------------------------- statistics registry

struct SessionStats {
  uint64_t SessionID = 0;
  int64_t RunCount = 0;
};

std::mutex& statsMu() {
  static std::mutex* mu = new std::mutex;  // immortal: sessions may close during exit
  return *mu;
}
// Callers hold statsMu() for as long as they use the map or an iterator into it.
std::unordered_map<uint64_t, SessionStats>& statsMap() {
  static auto* m = new std::unordered_map<uint64_t, SessionStats>;
  return *m;
}
// Relaxed order is enough, as only uniqueness matters; the map has its own lock. The first session
// gets 0 from fetch_add and stores 1, so 0 remains the value of an id not yet given.
std::atomic<uint64_t> gNextStatsID{0};

// An id that is not in the map is ignored: Close may have erased the entry while a run was on its
// way.
void countRun(uint64_t id) {
  std::lock_guard lk(statsMu());
  auto it = statsMap().find(id);
  if (it != statsMap().end()) ++it->second.RunCount;
}

// Shared by the persistent provider of NewSession and the fresh ones of runOnce, so a script meets
// the same limits in both kinds of session.
constexpr int64_t kDataMax = 1024, kReturnMax = 1024, kAuxMax = 256;

// The error_code overload reports failure without throwing; the path then stays as given, since a
// relative name is still of use in a message.
std::string absolutePathOr(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.string();
}


}  // namespace

// Allocated once and not destroyed, so the reference stays valid for threads still running during
// exit.
const Error& ErrSessionClosed() {
  static const Error* e = new Error("session: closed");
  return *e;
}
const Error& ErrEmptyScript() {
  static const Error* e = new Error("session: empty script");
  return *e;
}
const Error& ErrLockedSenderInvalid() {
  static const Error* e = new Error("session: locked sender is invalid");
  return *e;
}

// -1 stands for an id that is unknown or already closed, which keeps it apart from an open session
// with 0 runs.
int64_t sessionRunCount(uint64_t statsID) {
  std::lock_guard lk(statsMu());
  auto it = statsMap().find(statsID);
  return it == statsMap().end() ? -1 : it->second.RunCount;
}

Session* sessionOfTask(const Task* t) noexcept { return t ? t->session : nullptr; }

Logger* sessionLoggerOfTask(Task* t) {
  Session* owner = sessionOfTask(t);
  return owner ? owner->logger() : nullptr;
}

// ---------------------------------------------------------------- results

std::optional<Error> RunResult::Unwrap() const {
  // A fault takes precedence over Err. Status is not consulted here, unlike in runResultError.
  if (Fault) return runFaultError(Fault);
  return Err;
}

RunResult RunHandle::Wait() {
  // The channel delivers its result once, so the first call keeps it and later calls return the
  // kept copy instead of receiving again. A handle without a channel yields a default result.
  if (got_) return *got_;
  if (!done_) return RunResult{};
  std::optional<RunResult> r = done_->Recv();
  got_ = r ? std::move(*r) : RunResult{};
  return *got_;
}

// A status other than OK gives an error even when the result carries no details: a generic text
// then stands in, so a failure cannot pass for success.
std::optional<Error> runResultError(const RunResult& r) {
  switch (r.Status) {
    case RunStatusOK:
      return std::nullopt;
    case RunStatusFaulted:
      if (r.Fault) return runFaultError(r.Fault);
      return Error("session: run faulted");
    case RunStatusInterpretError:
      if (r.Err) return r.Err;
      return Error("session: interpret error");
    default:
      return Error("session: run failed");
  }
}

// ---------------------------------------------------------------- creation

Session::Session() noexcept : Object(classIdOf<Session>(), kCapTyped) {}

// The worker uses this object's channels and task, so it has to be stopped before the members are
// destroyed.
Session::~Session() { stopWorker(); }

Result<Ref<Session>> NewSession(const SessionOptions* opts) {
  if (!opts) return Error("NewSession: nil SessionOptions");
  try {
    ResolveBuiltInTypeRegistrations();
  } catch (const Fault& f) {
    return f.toError();
  }
  // The worker waits for its first send; started before the global
  // environment is built (the core library's compile, at the program's
  // first session), its making overlaps that build on another core. A
  // failure below ends it with the session.
  Ref<Session> s(new Session());
  // The thread gets a plain pointer. A Ref held by the loop would keep the count above zero, and
  // the destructor that ends the loop would not run.
  s->worker_ = InterpreterThread([raw = s.get()] { raw->workerLoop(); });
  if (Status st = InitGlobalExecutionEnvironment(); !st) return st.error();
  if (!GlobalDC()) return Error("NewSession: runtime not initialized");

  Ref<Task> task;
  try {
    switch (opts->Kind) {
      case SessionKindLocal:
        task = CreateLocalTask();
        break;
      case SessionKindCore:
        attachDeferredDocs();  // before the global dictionary can change under the docs' names
        GlobalDC()->Unseal();
        task = CreateCoreTask();
        break;
      default:
        return errorf("NewSession: unknown SessionKind %d", opts->Kind);
    }
  } catch (const Fault& f) {
    return f.toError();
  }
  task->name = "session";

  s->statsID_ = gNextStatsID.fetch_add(1, std::memory_order_relaxed) + 1;
  {
    std::lock_guard lk(statsMu());
    statsMap()[s->statsID_] = SessionStats{s->statsID_, 0};
  }
  // The worker is already running but reads task_ only after it has received a request, and
  // requests come through the session returned below, so these fields are set in time.
  s->task_ = task;
  s->persistent_ = opts->Persistent;
  s->restrict_ = opts->Restrict;
  task->sessionModules = task->currentSearchOrder;
  s->config_ = Value::object(NewDynamicObject());
  s->logger_ = makeRef<Logger>();
  task->restrict = opts->Restrict;
  task->session = s.get();
  // A persistent session keeps one provider, and with it the data stack, from run to run.
  // Otherwise rp_ stays null and runOnce makes a provider for each run, so code that uses rp_
  // checks persistent_ or null first.
  if (s->persistent_) s->rp_ = NewRunProviderWithLimits(kDataMax, kReturnMax, kAuxMax);
  return s;
}

bool Session::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

uint32_t Session::restriction() const {
  std::lock_guard lk(mu_);
  return restrict_;
}

// ---------------------------------------------------------------- runs

Result<RunHandle> Session::Run(RunInput in, RunOutput out) {
  // The parameters are checked before a thread starts or a run is counted, so a refusal comes back
  // as the error of Run, not as a RunResult.
  if (closed()) return ErrSessionClosed();
  switch (in.kind) {
    case RunInput::Kind::None:
      break;
    case RunInput::Kind::String:
      if (in.script.empty()) return ErrEmptyScript();
      break;
    case RunInput::Kind::Reader:
      if (!in.source) return Error("session: nil reader");
      break;
    case RunInput::Kind::Pipe:
      if (!in.source) return Error("session: invalid input pipe");
      break;
    default:
      return Error("session: invalid run parameter");
  }
  switch (out.kind) {
    case RunOutput::Kind::None:
    case RunOutput::Kind::Capture:
      break;
    case RunOutput::Kind::Writer:
      if (!out.sink) return Error("session: nil writer");
      break;
    case RunOutput::Kind::Pipe:
      if (!out.sink) return Error("session: invalid output pipe");
      break;
    default:
      return Error("session: invalid run parameter");
  }
  // Room for one result lets the run send without a receiver waiting. The branch without pipes
  // needs this: it sends on the thread that will receive later.
  auto done = std::make_shared<Chan<RunResult>>(1);
  // With a pipe on either side the caller may have to feed or drain it while the script runs, so
  // the run gets its own thread. Without one, the run is over when Run returns and Wait does not
  // block.
  if (in.kind == RunInput::Kind::Pipe || out.kind == RunOutput::Kind::Pipe) {
    // The thread keeps the session alive until its run has ended.
    Ref<Session> self(this);
    InterpreterThread([self, done, in = std::move(in), out = std::move(out)]() mutable {
      done->Send(self->runOnce(in, out));
    }).detach();
  } else {
    done->Send(runOnce(in, out));
  }
  return RunHandle(done);
}

namespace {

// A refused run as a result: status 2 with the refusal's text.
RunResult waitOrInterpretError(Result<RunHandle> h) {
  if (h) return h.value().Wait();
  RunResult r;
  r.Status = RunStatusInterpretError;
  r.Err = Error(h.error().message());
  return r;
}

}  // namespace

RunResult Session::RunScript(std::string script) {
  return waitOrInterpretError(Run(RunInput::string(std::move(script)), RunOutput::none()));
}

RunResult Session::RunScriptWithOutput(std::string script) {
  return waitOrInterpretError(Run(RunInput::string(std::move(script)), RunOutput::capture()));
}

// One run on the session task: binds the streams, interprets the source to
// its end, converts the outcome, and puts the output streams back. May run
// script code; never raises.
RunResult Session::runOnce(RunInput& in, RunOutput& out) {
  RunResult res;
  // Checked again although Run did so: a pipe run starts later on its own thread, and the session
  // may have been closed in between. Below, Status is set on failure only, so its default has to
  // mean OK.
  if (closed()) {
    res.Status = RunStatusInterpretError;
    res.Err = ErrSessionClosed();
    return res;
  }
  countRun(statsID_);
  Task::RunScope scope(task_.get());

  std::unique_ptr<RunProvider> fresh;
  RunProvider* rp = rp_.get();
  if (!rp) {
    fresh = NewRunProviderWithLimits(kDataMax, kReturnMax, kAuxMax);
    rp = fresh.get();
  }
  Value savedOut = rp->StdoutObj, savedErr = rp->StderrObj;
  Ref<StringBuilder> captured;
  Ref<Parser> parser;
  Parser* savedParser = rp->SourceParser;

  // Both exits after this point call it. A persistent provider outlives the run, so it must not
  // keep this run's output or a pointer to its parser. Standard input is not put back because each
  // run binds its own. Closing the pipe ends tells the other side that the run is over.
  auto finish = [&] {
    if (captured) res.Output = std::string(captured->View());
    rp->setStdout(savedOut);
    rp->setStderr(savedErr);
    rp->SourceParser = savedParser;
    if (in.kind == RunInput::Kind::Pipe && in.close) in.close();
    if (out.kind == RunOutput::Kind::Pipe && out.sink) (void)out.sink->Close();
  };

  try {
    switch (in.kind) {
      case RunInput::Kind::String:
        rp->setStdin(Value::object(NewTextReaderFromString(in.script)));
        break;
      case RunInput::Kind::Reader:
      case RunInput::Kind::Pipe: {
        Result<Ref<TextReader>> r = NewTextReaderFromReader(in.source);
        if (!r) throw Fault(r.error());
        rp->setStdin(Value::object(r.value()));
        break;
      }
      default:
        rp->setStdin(Value());
        break;
    }
    switch (out.kind) {
      case RunOutput::Kind::Writer:
      case RunOutput::Kind::Pipe: {
        Result<Ref<TextWriter>> w = NewTextWriterFromWriter(out.sink);
        if (!w) throw Fault(w.error());
        rp->setStdout(Value::object(w.value()));
        break;
      }
      case RunOutput::Kind::Capture:
        captured = NewStringBuilder();
        rp->setStdout(Value::object(captured));
        break;
      default:
        rp->setStdout(Value());
        break;
    }
  } catch (const Fault& f) {
    res.Status = RunStatusInterpretError;
    res.Err = Error(f.message());
    finish();
    return res;
  }

  parser = NewParserFromTextRead(rp->Stdin, rp->StdinObj);
  if (in.kind == RunInput::Kind::Reader && !in.path.empty()) parser->file = absolutePathOr(in.path);
  rp->setParser(parser.get());

  Task* task = task_.get();
  try {
    Status st = in.kind == RunInput::Kind::Reader && !in.path.empty()
                    ? withFileOnLoadChain(task, in.path, [&] { return interpretSession(task, rp); })
                    : interpretSession(task, rp);
    // Only an error that carries a run fault becomes Faulted, with the fault kept whole; others,
    // such as a source that cannot be interpreted, are reduced to their message.
    if (!st) {
      Error err = locateFault(st.error(), parser.get());
      if (const RunFaultPtr& f = err.runFault()) {
        res.Status = RunStatusFaulted;
        res.Fault = f;
      } else {
        res.Status = RunStatusInterpretError;
        res.Err = Error(err.message());
      }
    }
  } catch (const std::exception&) {
    // A failure raised outside any inner-interpreter activation (a compound
    // path walked at the top level) is a run fault: its message, unlocated.
    // Out of memory, or any other failure, too: nothing a script does may
    // take its thread down with it.
    res.Status = RunStatusFaulted;
    // captureFault is not handed the exception, so the call has to stay inside the handler, where
    // the exception is still current.
    res.Fault = captureFault(task, rp);
  }
  // What the run wrote and its writer still gathers goes out while the
  // run's break is still heard (a reader that has stalled). A run that
  // went well fails when the write is refused, and ends as a break when
  // the break cut it short (what is left goes out at the program's end).
  if (out.kind == RunOutput::Kind::Writer || out.kind == RunOutput::Kind::Pipe) {
    if (Status fl = out.sink->Flush(); !fl && res.Status == RunStatusOK) {
      res.Status = RunStatusInterpretError;
      res.Err = BreakScope::requested() ? Error(std::string(kInterruptedMessage))
                                        : wrapErrorf(fl.error(), "io writer: flush: %w", fl.error());
    }
  }
  // Comes after the flush, because a refused flush turns an OK run into a failed one, which needs
  // the reset too.
  if (res.Status != RunStatusOK) warmBootReset(task, rp);
  finish();
  return res;
}

Status Session::InterpretReaderPath(std::shared_ptr<IoReader> reader, const std::string& path) {
  if (!reader) return Error("session: nil reader");
  // Run does not take sendMu_ itself, so it can be called with the lock held. Reader input with
  // writer output runs on this thread, so the lock covers the whole run.
  std::lock_guard send(sendMu_);
  Result<RunHandle> h = Run(RunInput::reader(std::move(reader), path), RunOutput::writer(processStdoutWriter()));
  if (!h) return h.error();
  if (std::optional<Error> e = runResultError(h.value().Wait())) return *e;
  return {};
}

Status Session::RunREPL() {
  if (closed()) return ErrSessionClosed();
  task_->name = "repl";
  // The REPL has a provider of its own on the process streams; the one of a persistent session is
  // left untouched. Both outputs are flushed whether or not the REPL ended with an error.
  std::unique_ptr<RunProvider> rp = NewRunProviderWithProcessStdio();
  bootstrapWriteREPLBanner(rp.get());
  Status st = BootstrapREPL(task_.get(), rp.get());
  flushTextWrite(rp->StdoutObj);
  flushTextWrite(rp->StderrObj);
  return st;
}

Status Session::RunEventLoop(const std::string& rootWord) {
  std::lock_guard send(sendMu_);
  if (closed()) return ErrSessionClosed();
  if (!persistent_) return Error("RunEventLoop: persistent Session required");
  task_->name = "eventLoop";
  {
    std::lock_guard lk(mu_);
    // A sink set earlier through SetStderr is kept; only a missing or null one is replaced by the
    // process's standard error. If no writer can be made, the loop runs with what was there.
    if (!rp_->Stderr || rp_->Stderr == nullTextWrite()) {
      Result<Ref<TextWriter>> w = NewTextWriterFromWriter(processStderrWriter());
      if (w) rp_->setStderr(Value::object(w.value()));
    }
  }
  // mu_ is released by now, so settings can still be read and changed while the loop runs. sendMu_
  // stays held, so sends and Close wait until it ends.
  RunEventLoopSession(task_.get(), rp_.get(), rootWord);
  return {};
}

// ---------------------------------------------------------------- settings

namespace {

// A host setter never raises: a value that is not a text sink is ignored.
bool isTextSink(const Value& sink) {
  // Null passes as a sink: it unbinds the stream.
  return sink.isNull() || (sink.isObject() && sink.asObject()->asTextWrite() != nullptr);
}

}  // namespace

// The sink stays bound between runs: runOnce replaces it with the run's own output and puts it
// back at the end.
void Session::SetStdout(const Value& sink) {
  if (!persistent_ || !isTextSink(sink)) return;
  std::lock_guard lk(mu_);
  rp_->setStdout(sink);
}

void Session::SetStderr(const Value& sink) {
  if (!persistent_ || !isTextSink(sink)) return;
  std::lock_guard lk(mu_);
  rp_->setStderr(sink);
}

void Session::SetSecurityRestrictions(uint32_t mask) {
  std::lock_guard lk(mu_);
  // The worker picks the mask up at its next request; a script it is already running keeps the old
  // one.
  restrict_ = mask;
}

void Session::SetLogProvider(Ref<LogProvider> provider) {
  std::lock_guard lk(mu_);
  logger_->SetLogProvider(std::move(provider));
}

void Session::InitLogProvider(std::string service, std::string instanceId, int64_t level,
                              Ref<LogProvider> provider) {
  std::lock_guard lk(mu_);
  logger_->Init(std::move(service), std::move(instanceId), level, std::move(provider));
}

void Session::Break() {
  // Takes no lock, since send and RunEventLoop hold sendMu_ for the whole time there is something
  // to break.
  if (task_) task_->Break();
}

std::string Session::configJson() const {
  std::lock_guard lk(mu_);
  return configJson_;
}

// The JSON text and the object of setConfig are stored separately; setting one does not change the
// other.
void Session::setConfigJson(std::string text) {
  std::lock_guard lk(mu_);
  configJson_ = std::move(text);
}

Value Session::config() const {
  std::lock_guard lk(mu_);
  return config_;
}

void Session::setConfig(Value obj) {
  std::lock_guard lk(mu_);
  config_ = std::move(obj);
}

// ---------------------------------------------------------------- closing

Status Session::Close() {
  // Waits for a send in progress. Lock order is sendMu_, then mu_; mu_ is released before
  // statsMu() is taken. A second Close returns ok without doing anything.
  std::lock_guard send(sendMu_);
  {
    std::lock_guard lk(mu_);
    if (closed_) return {};
    closed_ = true;
  }
  {
    std::lock_guard lk(statsMu());
    statsMap().erase(statsID_);
  }
  stopWorker();
  return {};
}

void Session::stopWorker() {
  // Closing the channel makes the worker's Recv return empty, which ends its loop. A closed
  // session comes through here again from its destructor, so the steps have to bear repetition.
  workerReq_.Close();
  // On the worker itself a join would wait for its own end, so the thread is let go instead.
  if (worker_.isCurrent()) worker_.detach();
  else worker_.join();
}

// ---------------------------------------------------------------- sends and the worker

std::pair<std::string, std::optional<Error>> Session::send(std::string script, int64_t timeoutS, uint32_t mask) {
  // One request is under way at a time, so the next answer on workerRes_ belongs to it and needs
  // no id. closed() is asked after the lock, as a Close may have finished during the wait.
  std::lock_guard send(sendMu_);
  if (closed()) return {"", ErrSessionClosed()};
  if (script.empty()) return {"", ErrEmptyScript()};
  if (workerReq_.Send(BatchReq{std::move(script), timeoutS, mask}) != ChanStatus::Ok) return {"", ErrSessionClosed()};
  std::optional<BatchRes> res = workerRes_.Recv();
  if (!res) return {"", ErrSessionClosed()};
  return {std::move(res->response), std::move(res->err)};
}

void Session::workerLoop() {
  for (;;) {
    std::optional<BatchReq> req = workerReq_.Recv();
    if (!req) return;
    // The loop only places the timeout on the task and does not enforce it; it is cleared after
    // the run so that it does not carry over to other runs.
    task_->advisoryTimeoutS = req->timeoutS;
    // Set bits forbid operations, so a request can add restrictions to the session's but not lift
    // them: session 0x1 with request 0x4 gives 0x5, and request 0 still gives 0x1.
    task_->restrict = req->restrict | restriction();
    RunInput in = RunInput::string(std::move(req->script));
    RunOutput out = RunOutput::capture();
    RunResult r = runOnce(in, out);
    task_->advisoryTimeoutS = 0;
    // Output written before a failure is sent along with the error. Moving Output out first does
    // no harm, since runResultError reads only Status, Fault and Err.
    workerRes_.Send(BatchRes{std::move(r.Output), runResultError(r)});
  }
}

// ---------------------------------------------------------------- host types

Status Session::RegisterTypes(const std::vector<TypeReg>& regs) {
  // Keeps sends out while the task's dictionary changes.
  std::lock_guard send(sendMu_);
  if (closed()) return ErrSessionClosed();
  DictionaryContext* dc = task_->dc;
  if (!dc || !dc->tr() || !dc->dict()) return Error("RegisterTypes: session task has no module context");
  TypeRegistrar* tr = dc->tr();
  // Registration stops at the first bad entry and earlier ones stay. Repeats within the list are
  // caught as well: for A, B, A the first two are registered and the third is refused as already
  // registered.
  for (const TypeReg& r : regs) {
    if (r.name.empty()) return Error("RegisterTypes: empty type name (use NewTypeReg)");
    if (!r.reg) return errorf("RegisterTypes: nil reg for type %q (use NewTypeReg)", r.name);
    if (tr->Get(r.name)) return errorf("RegisterTypes: type name %q already registered", r.name);
    try {
      // The callback adds the type's word to the same context whose registrar receives the type,
      // so the two stay in step.
      registerTypeReg(tr, r, [dc](Type* t) { addTypeDictionaryWord(dc, t); });
    } catch (const Fault& f) {
      return f.toError();
    }
  }
  return {};
}

}  // namespace wexel
