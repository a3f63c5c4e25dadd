// The embedding interface: how a host program drives the language core. A
// front-end makes one handle on a session, registers its host types, sends
// scripts through senders, sets the persistent environment's streams, runs
// the event loop or the plain prompt, breaks runs and finally closes it.
// Beside the handle: what a front-end's handlers and shell need of the core
// (interpreting a line in the handler's task, fault reports, event posting,
// the bye request and the restart signal, the Esc/function-key latch,
// output logs for its panes, Sys's launch lists).
//
// Only value/ headers are included here: the session, the engine and the
// streams stay behind this interface, so a front-end sees none of them.
//
// Every operation on a null handle (or a handle without a session) returns
// the error named in its comment or does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/value/error.h"
#include "internal/core/value/host_type_registry.h"
#include "internal/core/value/object.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"

namespace wexel {

class IoReader;
class IoWriter;
class LogProvider;
class RasterImage;
class Session;
struct SessionOptions;
struct ApiSessionBase;  // the session a handle shares (embed.cpp)

class ApiSessionSender;
class EventLoopThread;

class ApiSession {
 public:
  ApiSession() = default;
  explicit ApiSession(std::shared_ptr<ApiSessionBase> base) : base_(std::move(base)) {}

  // The session itself, for the core's own layers and tests.
  Session* session() const noexcept;
  explicit operator bool() const noexcept { return session() != nullptr; }

  // A sender with mask 0 on this handle; a null sender on a null handle.
  ApiSessionSender GetSender() const;

  Status RegisterTypes(const std::vector<TypeReg>& regs) const;  // "RegisterTypes: nil Session"
  void Break() const;
  Status Close() const;  // always none
  void SetSecurityRestrictions(uint32_t mask) const;
  Status InitConfig(const std::string& configJson) const;  // "InitConfig: nil Session"
  void InitLogProvider(std::string service, std::string instanceId, int64_t level, Ref<LogProvider> provider) const;
  void SetStdout(const Value& sink) const;
  void SetStderr(const Value& sink) const;
  Status RunREPL() const;                                 // "RunREPL: nil Session"
  Status RunEventLoop(const std::string& rootWord) const;  // "RunEventLoop: nil Session"
  // RunEventLoop on an interpreter thread of its own; the thread's Wait
  // returns the loop's result.
  EventLoopThread StartEventLoop(const std::string& rootWord) const;
  Status InterpretReader(std::shared_ptr<IoReader> r) const;  // "InterpretReader: nil Session"
  Status InterpretReaderPath(std::shared_ptr<IoReader> r, const std::string& path) const;  // "InterpretReaderPath: nil Session"

 protected:
  std::shared_ptr<ApiSessionBase> base_;
};

// A sender with its own restriction mask, combined with the session's on
// each send. Cheap to copy; all sends of one session are serialised.
class ApiSessionSender : public ApiSession {
 public:
  ApiSessionSender() = default;
  ApiSessionSender(std::shared_ptr<ApiSessionBase> base, uint32_t mask) : ApiSession(std::move(base)), restrict_(mask) {}

  // Sets the sender's own mask (not the session's).
  void SetSecurityRestrictions(uint32_t mask) noexcept { restrict_ = mask; }
  uint32_t restriction() const noexcept { return restrict_; }

  // Runs the script on the session's worker and returns its captured
  // output and its error (also the output written before a failure).
  // "Send: nil Session" on a null sender. The limit (whole seconds) is
  // advisory: it becomes the default time-out of HTTP requests in the run.
  std::pair<std::string, std::optional<Error>> Send(const std::string& script, int64_t timeoutS) const;

 private:
  uint32_t restrict_ = 0;
};

// Runs `fn` on an interpreter thread (a thread with a large stack: nested
// runs recurse on it) and waits for it. `fn` must not throw.
void RunOnInterpreterThread(std::function<void()> fn);

// An interpreter thread started before its work is known, so that making it
// (its stack's reservation, the clone, its first pages) overlaps the rest of
// the start-up on another core. Run hands it `fn` (which must not throw) and
// waits for it; Run is called at most once. Destroying it unused ends the
// thread.
class InterpreterThreadAhead {
 public:
  InterpreterThreadAhead();
  ~InterpreterThreadAhead();
  InterpreterThreadAhead(const InterpreterThreadAhead&) = delete;
  InterpreterThreadAhead& operator=(const InterpreterThreadAhead&) = delete;
  void Run(std::function<void()> fn);

 private:
  struct State;
  std::unique_ptr<State> st_;
};

// The session's event loop running on an interpreter thread of its own
// (StartEventLoop). Destroying it waits for the loop.
class EventLoopThread {
 public:
  EventLoopThread(const ApiSession& session, const std::string& rootWord);
  EventLoopThread(EventLoopThread&&) noexcept;
  EventLoopThread& operator=(EventLoopThread&&) noexcept;
  ~EventLoopThread();
  // Waits for the loop to end and returns its result; later calls return
  // the same result at once.
  Status Wait();

 private:
  struct State;
  std::unique_ptr<State> st_;
};

Result<ApiSession> NewApiSession(const SessionOptions* opts);
// A local, persistent session with mask 0: the one both front-ends make.
Result<ApiSession> NewPersistentSession();

// The embedding start-up: publishes the exported errors, installs the opcode
// bodies and hooks of the rings above the engine, runs the built-in type
// registration list and resolves it. Every program calls it before it makes
// a session (NewApiSession also does); safe to call more than once.
Status EmbedStartup();

// A program's own built-in types (the desktop program's widget bindings):
// one registration function per family, run in order once per process
// after the core's list and before its resolution, so their ordinals follow
// the core's. The first call of this form decides the list.
struct ProgramTypeFamily {
  const char* family;
  void (*fn)();
};
Status EmbedStartup(std::span<const ProgramTypeFamily> programTypes);

// Makes the first session also compile the desktop widget library (the
// built-in tranche-3 manifest) after the core library; never cleared. Only
// the desktop program sets it, from its registration list.
void EnableBootstrapTranche3() noexcept;

// ---------------------------------------------------------------- the program

// Hands the whole command line and the launch parameters to Sys (its argv
// and params lists); Sys keeps them once set. Fails before the first session.
Status SetSysParams(const std::vector<std::string>& argv, const std::vector<std::string>& params);

// Flushes every file writer still open: what scripts wrote reaches the disk
// before the program ends.
void FlushFileWriters() noexcept;

// ---------------------------------------------------------------- handlers and the event loop

// What interpreting one text printed, and its error: a run fault comes back
// as it is (Error::runFault), other errors located.
struct TextOutcome {
  std::string output;
  Status err;
};

// Interprets the text in the handler's own task and run environment with
// its output captured, the way a prompt line runs. May run script code.
TextOutcome InterpretInFrame(RunFrame* f, std::string_view text);

// The fault report of the run fault an error carries ("" when it carries
// none): what the prompts print for a failed line.
std::string FaultReport(const Error& e);

// Receives the report of every run fault that the event loop reports
// outside a handler's own lines (also a child task's escalated fault, on
// its thread). An empty function removes the hook.
void SetFaultReportHook(std::function<void(const std::string& report)> hook);

// Posts one event (source, parameters) to the process's event loop; waits
// while its queue is full.
using EventPoster = std::function<void(const Value& source, std::vector<Value> params)>;

// A poster whose events call `method` of `receiver` with the handler index
// `index`; the method is resolved once, here. Makes the event loop when
// there is none. Raises NewMethodRef's failures (no such method).
EventPoster NewEventPoster(const Value& receiver, std::string_view method, int64_t index);

// Posting for a thread that must never wait, such as a GUI thread: false
// when the queue is full (nothing was queued; the caller keeps the event
// and tries again later). A post to a closed queue is dropped and counts as
// done.
using EventTryPoster = std::function<bool(const Value& source, std::vector<Value> params)>;
EventTryPoster NewEventTryPoster(const Value& receiver, std::string_view method, int64_t index);
// The same for a handler given as a MethodRef value (a widget's handler);
// raises a type mismatch for any other value.
EventTryPoster NewHandlerEventTryPoster(const Value& handler, int64_t index);

// The params of an Event value (its List, or null when it has none).
// Raises a type mismatch for any other value, null included.
Value EventParamsOf(const Value& event);

// The process's event loop (made when there is none): whether it has been
// closed, and closing it (the loop's root word returns once the queued
// events are handled; a second close does nothing).
bool EventLoopClosed();
void CloseEventLoop();

// True when a `bye` was requested since the last call; clears the request.
bool TakeByeRequest();

// Ends the running handler with the event loop's restart signal: the loop
// resets the task's stacks and runs its root word again.
[[noreturn]] void RaiseEventLoopRestart();

// Stores a key in the Esc/function-key latch (0 Esc, 1..12 F1..F12) and
// notifies its subscribers.
void FeedEscLatch(int64_t code);

// ---------------------------------------------------------------- drawing values

// A language Point (x, y), for the records a front-end hands to scripts.
Value NewPointValue(double x, double y);
// A language Color from straight channels; raises NewColor's range message
// for a channel outside 0..255.
Value NewColorValue(int64_t r, int64_t g, int64_t b, int64_t a);

// A picture value's pixels (a Pixmap, a Mat2c or an Image), read a row at
// a time: premultiplied RGBA, four bytes a pixel, rows from the top. Read on
// the thread that draws into the picture, a row is never torn by a drawing
// on its way.
class PictureRows {
 public:
  // None for a value that is not a picture.
  static std::optional<PictureRows> Of(const Value& v);
  int64_t width() const noexcept { return width_; }
  int64_t height() const noexcept { return height_; }
  // Row y (0 <= y < height) into out, width * 4 bytes.
  void readRow(int64_t y, uint8_t* out) const;

 private:
  std::shared_ptr<const RasterImage> pic_;
  int64_t minY_ = 0, width_ = 0, height_ = 0;
};

// ---------------------------------------------------------------- files handed to scripts

// Opens a file for writing, created (permission bits 0666) or emptied; the
// error is the platform's. Needs no run: any thread may open it.
Result<std::shared_ptr<IoWriter>> OpenFileForWriting(const std::string& path);
// A TextWriter or a ByteWriter over a platform writer, unbuffered; its close
// closes the writer when that can be closed. Errors: "NewTextWriterFromWriter:
// nil writer", "NewByteWriterFromWriter: nil writer".
Result<Value> NewTextWriterValue(std::shared_ptr<IoWriter> w);
Result<Value> NewByteWriterValue(std::shared_ptr<IoWriter> w);

// ---------------------------------------------------------------- tables

// A Table value read by a front-end, on the thread that uses the table: its
// size, its column names and the text of its cells as the table renders
// them (null "", integers in decimal, floats in their shortest form, RFC
// 3339 date-times).
class TableReader {
 public:
  // None for a value that is not a Table.
  static std::optional<TableReader> Of(const Value& v);
  int64_t rows() const noexcept;
  int64_t cols() const noexcept;
  // Column c's name (0 <= c < cols()).
  const std::string& columnName(int64_t c) const;
  // Raises the table's failures: a row or column out of range, a row the
  // table cannot read. May run host code of the row's type.
  std::string cellText(int64_t r, int64_t c) const;

 private:
  explicit TableReader(Ref<Object> table) : table_(std::move(table)) {}
  Ref<Object> table_;  // a Table
};

// ---------------------------------------------------------------- output logs

// A text sink that keeps only its last lines, behind a front-end's output
// panes; its sink() can be a session's standard output or error. Writes
// after close still append.
class OutputLog {
 public:
  OutputLog() = default;
  // Raise "maxLines must be at least 1". NewSync's log may be written by any
  // thread while another reads it.
  static OutputLog New(int64_t maxLines);
  static OutputLog NewSync(int64_t maxLines);

  explicit operator bool() const noexcept { return !sink_.isNull(); }
  void WriteString(std::string_view s) const;
  void WriteLine(std::string_view s) const;  // s and a line feed
  std::string ToString() const;
  // Grows with every non-empty append: a pane compares it with the count
  // it last showed.
  int64_t Tick() const;
  const Value& sink() const noexcept { return sink_; }

 private:
  explicit OutputLog(Value sink) : sink_(std::move(sink)) {}
  Value sink_;
};

}  // namespace wexel
