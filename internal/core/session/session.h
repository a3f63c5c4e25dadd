// Session: one interpreter session: a task with its attached modules, its
// restriction mask, its logger and configuration, an optional persistent
// run environment, two locks and a worker thread. Everything that runs
// language code for a host goes through a session: sends, script readers,
// the plain prompt and the event loop.
//
// Locks: `sendMu` (the run lock) is held for a whole send, host-type
// registration, script read, event loop and close; `mu` (the state lock)
// only for a check or a field update. Order: sendMu before mu, never the
// other way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/engine/run_fault.h"
#include "internal/core/session/logging.h"
#include "internal/core/engine/chan.h"
#include "internal/core/session/interpreter_thread.h"
#include "internal/core/value/error.h"
#include "internal/core/value/host_type_registry.h"
#include "internal/core/value/object.h"

namespace wexel {

class Task;
class RunProvider;
class IoReader;
class IoWriter;
class DynamicObject;
class TextWrite;

enum SessionKind : int64_t {
  SessionKindCore = 0,   // works in the core module, in system mode
  SessionKindLocal = 1,  // a fresh local module searched before core
};

struct SessionOptions {
  int64_t Kind = SessionKindLocal;
  bool Persistent = false;
  uint32_t Restrict = 0;
};

// The input of a run. A reader's `Path` names it in messages; a pipe is
// closed (through `close`) after the run.
struct RunInput {
  enum class Kind { None, String, Reader, Pipe, Invalid };
  Kind kind = Kind::None;
  std::string script;
  std::shared_ptr<IoReader> source;
  std::string path;
  std::function<void()> close;

  static RunInput none() { return {}; }
  static RunInput string(std::string s) {
    RunInput in;
    in.kind = Kind::String;
    in.script = std::move(s);
    return in;
  }
  static RunInput reader(std::shared_ptr<IoReader> r, std::string path = "") {
    RunInput in;
    in.kind = Kind::Reader;
    in.source = std::move(r);
    in.path = std::move(path);
    return in;
  }
  static RunInput pipe(std::shared_ptr<IoReader> r, std::function<void()> close) {
    RunInput in;
    in.kind = Kind::Pipe;
    in.source = std::move(r);
    in.close = std::move(close);
    return in;
  }
};

// The output of a run: a writer (unbuffered), a pipe (closed after the
// run), captured into the result, or discarded.
struct RunOutput {
  enum class Kind { None, Writer, Pipe, Capture, Invalid };
  Kind kind = Kind::None;
  std::shared_ptr<IoWriter> sink;

  static RunOutput none() { return {}; }
  static RunOutput capture() { return {Kind::Capture, nullptr}; }
  static RunOutput writer(std::shared_ptr<IoWriter> w) { return {Kind::Writer, std::move(w)}; }
  static RunOutput pipe(std::shared_ptr<IoWriter> w) { return {Kind::Pipe, std::move(w)}; }
};

enum RunStatus : int64_t {
  RunStatusOK = 0,                // the source ran to its end
  RunStatusFaulted = 1,           // Fault holds the run fault
  RunStatusInterpretError = 2,    // Err holds the error
};

struct RunResult {
  int64_t Status = RunStatusOK;
  RunFaultPtr Fault;
  std::optional<Error> Err;
  std::string Output;

  // The fault when there is one, else Err (none for a clean run).
  std::optional<Error> Unwrap() const;
};

// The error of a run that failed without a run fault.
struct InterpretError {
  std::string Message;
  std::string Error() const { return Message; }
};

// The handle of a started run: Wait blocks until it has ended. A handle
// without a queue yields the zero result.
class RunHandle {
 public:
  RunHandle() = default;
  explicit RunHandle(std::shared_ptr<Chan<RunResult>> done) : done_(std::move(done)) {}
  RunResult Wait();

 private:
  std::shared_ptr<Chan<RunResult>> done_;
  std::optional<RunResult> got_;
};

// The exported values every session operation returns for these cases.
const Error& ErrSessionClosed();
const Error& ErrEmptyScript();
const Error& ErrLockedSenderInvalid();

class Session final : public Object {
 public:
  static constexpr const char* kHostName = "Session";
  static inline Type* languageType = nullptr;  // set when the language type registers

  ~Session() override;
  Type* WexelType() const override { return languageType; }

  Task* task() const noexcept { return task_.get(); }
  uint64_t StatsID() const noexcept { return statsID_; }
  bool persistent() const noexcept { return persistent_; }
  RunProvider* persistentEnv() const noexcept { return rp_.get(); }
  bool closed() const;
  uint32_t restriction() const;
  Logger* logger() const noexcept { return logger_.get(); }

  // Starts a run (see RunInput/RunOutput). With a pipe on either side the
  // run goes on a new thread; otherwise it has ended when Run returns.
  Result<RunHandle> Run(RunInput in, RunOutput out);
  RunResult RunScript(std::string script);
  RunResult RunScriptWithOutput(std::string script);

  // Runs a byte reader holding sendMu, output to the process's standard
  // output; the result mapped to an error (none after a clean run).
  Status InterpretReaderPath(std::shared_ptr<IoReader> reader, const std::string& path);
  Status InterpretReader(std::shared_ptr<IoReader> reader) { return InterpretReaderPath(std::move(reader), ""); }

  // The plain prompt on the process's standard streams, with a fresh run
  // environment and the session task. Takes no lock.
  Status RunREPL();
  // The event-loop driver on the persistent environment, holding sendMu
  // for the whole loop. A missing root word raises.
  Status RunEventLoop(const std::string& rootWord);

  // Persistent sessions only: a null sink selects the null writer.
  void SetStdout(const Value& sink);
  void SetStderr(const Value& sink);
  void SetSecurityRestrictions(uint32_t mask);
  // Under the state lock: the logger's provider alone, or all four settings.
  void SetLogProvider(Ref<LogProvider> provider);
  void InitLogProvider(std::string service, std::string instanceId, int64_t level, Ref<LogProvider> provider);
  void Break();
  Status Close();

  // One send (script, limit in whole seconds, sender's mask): returns the
  // captured output and the run's error, also when it failed.
  std::pair<std::string, std::optional<Error>> send(std::string script, int64_t timeoutS, uint32_t mask);
  Status RegisterTypes(const std::vector<TypeReg>& regs);

  // Configuration given by a host or a script.
  std::string configJson() const;
  void setConfigJson(std::string text);
  Value config() const;
  // Replaces the configuration object (objects read earlier keep the old one).
  void setConfig(Value obj);

 private:
  friend Result<Ref<Session>> NewSession(const SessionOptions* opts);
  Session() noexcept;

  struct BatchReq {
    std::string script;
    int64_t timeoutS = 0;
    uint32_t restrict = 0;
  };
  struct BatchRes {
    std::string response;
    std::optional<Error> err;
  };

  RunResult runOnce(RunInput& in, RunOutput& out);
  void workerLoop();
  void stopWorker();

  Ref<Task> task_;
  uint64_t statsID_ = 0;
  mutable std::mutex mu_;
  bool closed_ = false;
  bool persistent_ = false;
  std::unique_ptr<RunProvider> rp_;
  uint32_t restrict_ = 0;
  std::mutex sendMu_;
  Chan<BatchReq> workerReq_{1};
  Chan<BatchRes> workerRes_{1};
  InterpreterThread worker_;
  std::string configJson_;
  Value config_;
  Ref<Logger> logger_;
};

// Creates a session (see the steps in session.cpp). Errors:
// "NewSession: nil SessionOptions", "NewSession: runtime not initialized",
// "NewSession: unknown SessionKind %d".
Result<Ref<Session>> NewSession(const SessionOptions* opts);

// A run's result as one error: none for status 0, the fault for 1, the
// error for 2.
std::optional<Error> runResultError(const RunResult& r);

// The session of a task (null for tasks outside any session).
Session* sessionOfTask(const Task* t) noexcept;
// The logger of a task's session, null outside any session (the core's hook
// CoreHooks::taskLogger).
Logger* sessionLoggerOfTask(Task* t);

// Number of runs through a session (the statistics registry); -1 when the
// session has no open record.
int64_t sessionRunCount(uint64_t statsID);

}  // namespace wexel
