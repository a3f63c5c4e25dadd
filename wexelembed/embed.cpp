/*
 * Lets a host program drive the language core: handles forward to a session, and free functions
 * reach the event loop, open file writers, pictures, tables and output logs. EmbedStartup comes
 * first, installing hooks and opcode handlers before it registers and resolves types;
 * NewApiSession runs it before making a session. Handles, senders and loop threads share one
 * ApiSessionBase, which keeps the session referenced while one of them remains. Work on
 * interpreter threads keeps its state on the heap, where the thread reaches it by plain pointer.
 * Event posters bind a handler once, then queue events on the process's loop.
 */
#include "wexelembed/embed.h"

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "internal/core/draw/color.h"
#include "internal/core/draw/geometry.h"
#include "internal/core/draw/image.h"
#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/compiler/startup_compile.h"
#include "internal/core/compiler/library_root.h"
#include "internal/core/engine/core_hooks.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/run_fault.h"
#include "internal/core/engine/throw.h"
#include "internal/core/io/stream/line_buffer_writer.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/lib/collections/table.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/session/esc_latch.h"
#include "internal/core/session/event_loop.h"
#include "internal/core/session/event_loop_driver.h"
#include "internal/core/session/event_sources.h"
#include "internal/core/session/interpreter_thread.h"
#include "internal/core/session/session.h"
#include "internal/core/session/sys.h"
#include "internal/core/tokenizer/located_error.h"
#include "internal/core/value/references.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "wexelembed/builtins.h"
#include "wexelembed/output_log.h"
#include "wexelembed/pictures.h"
#include "wexelembed/script_files.h"
#include "wexelembed/table_reader.h"

namespace wexel {

struct ApiSessionBase {
  Ref<Session> sess;
};

// Null both for a default-made handle and for a base that holds no session, so callers need this
// one test only.
Session* ApiSession::session() const noexcept { return base_ ? base_->sess.get() : nullptr; }

ApiSessionSender ApiSession::GetSender() const {
  if (!session()) return ApiSessionSender();
  return ApiSessionSender(base_, 0);
}

Status ApiSession::RegisterTypes(const std::vector<TypeReg>& regs) const {
  if (!session()) return Error("RegisterTypes: nil Session");
  return session()->RegisterTypes(regs);
}

void ApiSession::Break() const {
  if (Session* s = session()) s->Break();
}

// The session's own close result is dropped. The handle keeps its reference, so session() stays
// non-null afterwards.
Status ApiSession::Close() const {
  if (Session* s = session()) (void)s->Close();
  return {};
}

void ApiSession::SetSecurityRestrictions(uint32_t mask) const {
  if (Session* s = session()) s->SetSecurityRestrictions(mask);
}

// The text is stored before the script is sent, so it is in place when the word runs. The script
// goes out with time limit 0 and mask 0; its output is discarded and only its error comes back.
Status ApiSession::InitConfig(const std::string& configJson) const {
  Session* s = session();
  if (!s) return Error("InitConfig: nil Session");
  s->setConfigJson(configJson);
  auto [out, err] = s->send("sess.initConfig^", 0, 0);
  if (err) return *err;
  return {};
}

void ApiSession::InitLogProvider(std::string service, std::string instanceId, int64_t level,
                                 Ref<LogProvider> provider) const {
  if (Session* s = session()) s->InitLogProvider(std::move(service), std::move(instanceId), level, std::move(provider));
}

void ApiSession::SetStdout(const Value& sink) const {
  if (Session* s = session()) s->SetStdout(sink);
}

void ApiSession::SetStderr(const Value& sink) const {
  if (Session* s = session()) s->SetStderr(sink);
}

Status ApiSession::RunREPL() const {
  if (!session()) return Error("RunREPL: nil Session");
  return session()->RunREPL();
}

Status ApiSession::RunEventLoop(const std::string& rootWord) const {
  if (!session()) return Error("RunEventLoop: nil Session");
  return session()->RunEventLoop(rootWord);
}

Status ApiSession::InterpretReader(std::shared_ptr<IoReader> r) const {
  if (!session()) return Error("InterpretReader: nil Session");
  return session()->InterpretReaderPath(std::move(r), "");
}

Status ApiSession::InterpretReaderPath(std::shared_ptr<IoReader> r, const std::string& path) const {
  if (!session()) return Error("InterpretReaderPath: nil Session");
  return session()->InterpretReaderPath(std::move(r), path);
}

// The sender's mask is read at each call, so changing it affects later sends of this sender but
// not copies made earlier, which carry their own mask.
std::pair<std::string, std::optional<Error>> ApiSessionSender::Send(const std::string& script,
                                                                    int64_t timeoutS) const {
  if (!session()) return {"", Error("Send: nil Session")};
  return session()->send(script, timeoutS, restrict_);
}

EventLoopThread ApiSession::StartEventLoop(const std::string& rootWord) const { return EventLoopThread(*this, rootWord); }

// ---------------------------------------------------------------- interpreter threads

struct InterpreterThreadAhead::State {
  // Guards handed and fn, which the owner writes and the waiting thread reads.
  std::mutex mu;
  std::condition_variable cv;
  bool handed = false;  // fn set, or empty when the thread is to end unused
  std::function<void()> fn;
  InterpreterThread thread;  // started last: it reads the fields above
};

// The thread captures the State pointer, not this. State must therefore outlive the thread, which
// holds because the destructor joins before st_ is released.
InterpreterThreadAhead::InterpreterThreadAhead() : st_(std::make_unique<State>()) {
  State* st = st_.get();
  st->thread = InterpreterThread([st] {
    std::function<void()> fn;
    {
      std::unique_lock lk(st->mu);
      // Testing handed covers a Run that comes before the thread gets here: the wait then returns
      // at once, and the early notify is not lost. It also ignores spurious wake-ups.
      st->cv.wait(lk, [st] { return st->handed; });
      // Moved out under the lock and called after the lock is released, so the work never runs
      // with mu held.
      fn = std::move(st->fn);
    }
    if (fn) fn();
  });
}

InterpreterThreadAhead::~InterpreterThreadAhead() {
  {
    std::lock_guard lk(st_->mu);
    st_->handed = true;  // unused: the thread wakes to an empty fn and ends
  }
  st_->cv.notify_one();
  st_->thread.join();
}

// Blocks until fn has returned, so fn may refer to the caller's locals. An empty fn just ends the
// thread, as destroying the object unused does.
void InterpreterThreadAhead::Run(std::function<void()> fn) {
  {
    std::lock_guard lk(st_->mu);
    // Tested under the lock and before fn is stored, so a second call raises without touching the
    // first call's work.
    if (st_->handed) raise("InterpreterThreadAhead: Run called twice");
    st_->fn = std::move(fn);
    st_->handed = true;
  }
  st_->cv.notify_one();
  st_->thread.join();
}

// The loop's thread writes result, and the owner reads it only after joining. The thread is
// declared last so that it is destroyed first, while result still exists for it to write to.
struct EventLoopThread::State {
  Status result;
  bool waited = false;
  InterpreterThread thread;  // joined by its destructor when not waited
};

EventLoopThread::EventLoopThread(const ApiSession& session, const std::string& rootWord)
    : st_(std::make_unique<State>()) {
  State* st = st_.get();
  // The handle and the word are captured by copy, so the session stays referenced even if the
  // caller drops its handle while the loop runs. The State pointer stays valid when the
  // EventLoopThread is moved, since a move passes on the pointer and leaves State where it is.
  st->thread = InterpreterThread([session, rootWord, st] { st->result = session.RunEventLoop(rootWord); });
}

// These are defaulted here because State is incomplete in the header. A moved-from object has no
// State, so Wait must not be called on it.
EventLoopThread::EventLoopThread(EventLoopThread&&) noexcept = default;
EventLoopThread& EventLoopThread::operator=(EventLoopThread&&) noexcept = default;
EventLoopThread::~EventLoopThread() = default;

// The join makes the thread's write to result visible here. The waited flag has no lock, so calls
// to Wait must not overlap.
Status EventLoopThread::Wait() {
  if (!st_->waited) {
    st_->thread.join();
    st_->waited = true;
  }
  return st_->result;
}

// ---------------------------------------------------------------- the program

Status SetSysParams(const std::vector<std::string>& argv, const std::vector<std::string>& params) {
  return SetSysLaunch(argv, params);
}

// Joins the lost lines with newlines between them and none at the end: two lines A and B give
// "A\nB". No lost lines means success.
Status FlushFileWriters() noexcept {
  std::vector<std::string> lost = FlushOpenFileWriters();
  if (lost.empty()) return {};
  std::string text;
  for (const std::string& line : lost) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return Error(std::move(text));
}

void EnableBootstrapTranche3() noexcept { requestBootstrapTranche3(); }

// ---------------------------------------------------------------- handlers and the event loop

void ThrowInFrame(RunFrame* f, std::string_view message) { Throw(message, f); }

// Output and error come back together, so what was printed before a failure is kept.
TextOutcome InterpretInFrame(RunFrame* f, std::string_view text) {
  InterpretResult r = InterpretSource(f->task, f->rp, text);
  return {std::move(r.output), std::move(r.err)};
}

// An empty hook has to be caught here: once wrapped in the lambda below it would look set, and the
// first fault would call an empty function.
void SetFaultReportHook(std::function<void(const std::string& report)> hook) {
  if (!hook) {
    setRunFaultHook(nullptr);
    return;
  }
  // A located fault (a definition refused while a file compiles) reads as
  // a compile error: where it happened, without the stacks.
  setRunFaultHook([hook = std::move(hook)](const RunFaultPtr& f) {
    if (!f) return;
    if (IsLocatedFaultMessage(f->Message)) hook(f->Message + "\n");
    else hook(FormatRunFaultReport(f.get()));
  });
}

EventPoster NewEventPoster(const Value& receiver, std::string_view method, int64_t index) {
  return GetEventLoop()->CreateEventFn(hostHandler(receiver, method), index);
}

namespace {

// The returned function holds its own reference to the queue and its own handler, so it can be
// called long after this returns.
EventTryPoster tryPosterOf(KeptHandler handler, int64_t index) {
  Ref<Pipe> queue(GetEventLoop()->pipe());
  return [queue = std::move(queue), handler = std::move(handler), index](const Value& source,
                                                                           std::vector<Value> params) {
    // A handler whose method was forgotten (the file that defined it was
    // loaded again) gets no more events, as the event sources skip theirs:
    // its widget outlives it, and calling it would only fail.
    if (!handler.usable()) return true;
    // The event is built anew for each attempt and takes over params. A caller that wants to retry
    // after a full queue must have kept its own copy of them.
    Ref<Event> ev = makeRef<Event>(source, handler, index, ParamsToList(std::move(params)));
    // Only Full counts as not done. A closed queue gives true as well, so the caller does not keep
    // retrying an event that can no longer be taken.
    return queue->chan().TrySend(Value::object(ev)) != ChanStatus::Full;
  };
}

}  // namespace

EventTryPoster NewEventTryPoster(const Value& receiver, std::string_view method, int64_t index) {
  return tryPosterOf(hostHandler(receiver, method), index);
}

// Takes a handler that is already bound, so no method lookup happens here, unlike the form above.
EventTryPoster NewHandlerEventTryPoster(KeptHandler handler, int64_t index) {
  return tryPosterOf(std::move(handler), index);
}

// An event without params gives a null value rather than an empty list, so callers must allow for
// both.
Value EventParamsOf(const Value& event) {
  Event* ev = event.objectAs<Event>();
  if (!ev) raiseTypeMismatch("*Event", event);
  return ev->Params ? Value::object(ev->Params) : Value();
}

bool EventLoopClosed() { return GetEventLoop()->closed(); }

void CloseEventLoop() { GetEventLoop()->Close(); }

bool TakeByeRequest() { return CheckResetCoreByeReq(); }

void RaiseEventLoopRestart() { raise(errEventLoopRestart()); }

void FeedEscLatch(int64_t code) { LatchEscFn(code); }

Value NewPointValue(double x, double y) { return pointValue({x, y}); }

Value NewColorValue(int64_t r, int64_t g, int64_t b, int64_t a) { return colorValue(NewColor(r, g, b, a)); }

std::optional<PictureRows> PictureRows::Of(const Value& v) {
  std::shared_ptr<const RasterImage> pic = pictureOfValue(v);
  if (!pic) return std::nullopt;
  ImageRect b = pic->Bounds();
  PictureRows r;
  r.minY_ = b.MinY;
  r.width_ = std::max<int64_t>(0, b.MaxX - b.MinX);
  r.height_ = std::max<int64_t>(0, b.MaxY - b.MinY);
  r.pic_ = std::move(pic);
  return r;
}

// Nothing is checked here: y must lie in 0 to height - 1, and out must have room for a whole row.
void PictureRows::readRow(int64_t y, uint8_t* out) const { pic_->ReadRowRGBA(minY_ + y, out); }

// ---------------------------------------------------------------- files handed to scripts

Result<std::shared_ptr<IoWriter>> OpenFileForWriting(const std::string& path) {
  // The opener is a dialog, on a thread no break reaches: a named pipe
  // would hold it until a reader came, so only a file is taken.
  Result<std::shared_ptr<OsFile>> f = OsFile::open(path, PathAccess::Truncate, OtherFiles::Refuse);
  if (!f) return f.error();
  return std::shared_ptr<IoWriter>(std::move(f).value());
}

Result<Value> NewTextWriterValue(std::shared_ptr<IoWriter> w) {
  Result<Ref<TextWriter>> r = NewTextWriterFromWriter(std::move(w));
  if (!r) return r.error();
  return Value::object(r.value());
}

Result<Value> NewByteWriterValue(std::shared_ptr<IoWriter> w) {
  Result<Ref<ByteWriter>> r = NewByteWriterFromWriter(std::move(w));
  if (!r) return r.error();
  return Value::object(r.value());
}

// ---------------------------------------------------------------- tables

namespace {

// The cast is unchecked and relies on Of, which wraps an object only after objectAs has found it
// to be a Table.
const Table& tableOf(const Ref<Object>& o) { return static_cast<const Table&>(*o); }

}  // namespace

// Holds a reference to the table itself, not a copy of its cells, so reads show the table as it is
// at that moment.
std::optional<TableReader> TableReader::Of(const Value& v) {
  Table* t = v.objectAs<Table>();
  if (!t) return std::nullopt;
  return TableReader(Ref<Object>(t));
}

int64_t TableReader::rows() const noexcept { return tableOf(table_).Len(); }
int64_t TableReader::cols() const noexcept { return tableOf(table_).ColCount(); }
const std::string& TableReader::columnName(int64_t c) const { return tableOf(table_).ColumnNames()->At(c); }
std::string TableReader::cellText(int64_t r, int64_t c) const { return tableOf(table_).CellAsString(r, c); }

// ---------------------------------------------------------------- output logs

namespace {

// Null when the sink is not a line buffer writer. The methods below then write nothing, or return
// an empty string or tick 0.
LineBufferTextWriter* logWriter(const Value& sink) { return sink.objectAs<LineBufferTextWriter>(); }

}  // namespace

OutputLog OutputLog::New(int64_t maxLines) { return OutputLog(Value::object(NewLineBufferTextWriter(maxLines))); }

OutputLog OutputLog::NewSync(int64_t maxLines) {
  return OutputLog(Value::object(NewLineBufferTextWriterSync(maxLines)));
}

void OutputLog::WriteString(std::string_view s) const {
  if (LineBufferTextWriter* w = logWriter(sink_)) w->WriteString(s);
}

void OutputLog::WriteLine(std::string_view s) const {
  if (LineBufferTextWriter* w = logWriter(sink_)) w->WriteLine(s);
}

std::string OutputLog::ToString() const {
  LineBufferTextWriter* w = logWriter(sink_);
  return w ? w->ToString() : "";
}

int64_t OutputLog::Tick() const {
  LineBufferTextWriter* w = logWriter(sink_);
  return w ? w->GetStringLineBuffer()->GetTick() : 0;
}

// ---------------------------------------------------------------- sessions

Result<ApiSession> NewApiSession(const SessionOptions* opts) {
  // Must precede NewSession, so that the hooks and types are in place by then. A failed start-up
  // is returned as this call's error.
  if (Status st = EmbedStartup(); !st) return st.error();
  Result<Ref<Session>> s = NewSession(opts);
  if (!s) return s.error();
  auto base = std::make_shared<ApiSessionBase>();
  base->sess = s.value();
  return ApiSession(base);
}

Result<ApiSession> NewPersistentSession() {
  SessionOptions opts{SessionKindLocal, true, 0};
  return NewApiSession(&opts);
}

// Runs the whole start-up with no program families, resolution included. A program with its own
// families must therefore call the other form before it makes its first session.
Status EmbedStartup() { return EmbedStartup({}); }

// A missing library root returns before anything is installed or registered. Hooks go in once per
// process, while the registration steps are called each time and rely on their own once-only rule.
Status EmbedStartup(std::span<const ProgramTypeFamily> programTypes) {
  // The library's files are read at start (the front-ends' packages): a
  // program that cannot find them says where it looked before anything runs.
  if (const Result<std::string>& root = libraryRoot(); !root) return root.error();
  (void)ErrSessionClosed();
  (void)ErrEmptyScript();
  (void)ErrLockedSenderInvalid();
  // The rings below know nothing of the rings above them: what they call
  // upward is handed to them here, once, before anything registers or runs:
  // the core's hooks first (ring 0 asks them while types register), then
  // the opcode bodies of the rings above the engine.
  static std::once_flag hooksOnce;
  // Concurrent first callers wait here until the hooks are in, so none goes on to register types
  // without them. If the body throws, the flag stays unset and the next call tries again.
  std::call_once(hooksOnce, [] {
    installCoreHooks(coreHooksOfTheRings());
    installCoreOpHandlers();
    // A write to a pipe or socket whose reader has gone must fail with
    // EPIPE, so the run reports it; the signal would end the whole process
    // unreported, every other session of a host with it. A disposition the
    // host set itself is kept.
    struct sigaction now {};
    // The first call only reads the current disposition. A host's own handler, or a signal already
    // ignored, differs from SIG_DFL and is left alone, as it is when the query fails.
    if (sigaction(SIGPIPE, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
  // Program families come after the built-in ones so that their ordinals follow, and resolution
  // comes last because it needs both lists registered. A Fault becomes a returned error; the hooks
  // installed above stay in place.
  try {
    RegisterBuiltInTypes();
    RegisterProgramTypes(programTypes);
    ResolveBuiltInTypeRegistrations();
  } catch (const Fault& f) {
    return f.toError();
  }
  return {};
}

}  // namespace wexel
