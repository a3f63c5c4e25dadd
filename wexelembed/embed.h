// The embedding interface: how a host program drives the language core. A
// front-end makes one handle on a session, registers its host types, sends
// scripts through senders, sets the persistent environment's streams, runs
// the event loop or the plain prompt, breaks runs and finally closes it.
// Beside the handle: what a front-end's handlers and shell need of the core
// (interpreting a line in the handler's task, fault reports, event posting,
// the bye request and the restart signal, the Esc/function-key latch, Sys's
// launch lists). Beside this header, the same interface in parts a
// front-end takes as it needs them: pictures.h (drawing values), script_files.h
// (files handed to scripts), table_reader.h (tables), output_log.h (the
// panes' output logs).
//
// Only value/ headers are included here and there: the session, the engine
// and the streams stay behind this interface, so a front-end sees none of
// them.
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
#include "internal/core/value/references.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"

namespace wexel {

class IoReader;
class LogProvider;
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
// before the program ends. The error, one line per writer, names each file
// whose buffered bytes could not be written ("<path>: exit flush: <why>"):
// they are lost, and the program says so.
Status FlushFileWriters() noexcept;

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

// Makes the running native member's task throw the message once the member
// returns, as the language's throw does: a `try` around the call catches it.
void ThrowInFrame(RunFrame* f, std::string_view message);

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
// and tries again later). A post to a closed queue, or for a handler whose
// method has been forgotten, is dropped and counts as done.
using EventTryPoster = std::function<bool(const Value& source, std::vector<Value> params)>;
EventTryPoster NewEventTryPoster(const Value& receiver, std::string_view method, int64_t index);
// The same for a script's handler (a widget's), kept with the rights of the
// task that handed it over (references.h: keepHandler and its kin).
EventTryPoster NewHandlerEventTryPoster(KeptHandler handler, int64_t index);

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

}  // namespace wexel
