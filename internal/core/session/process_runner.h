// The one runner of external commands, shared by `exec?` of Sys (which
// blocks its task) and by the background-command events (which run it on a
// thread of their own).
//
// A command runs without a shell (PATH search for a bare name), with the
// program's environment and working directory, standard input from
// /dev/null, and standard output and standard error joined in one pipe, so
// the text keeps the order in which the bytes were written. The child gets
// an empty signal mask and default dispositions for SIGINT, SIGTERM and
// SIGPIPE: the program blocks the first two in main before any thread
// starts, and a blocked mask survives exec.
//
// The wait ends when the child ends, when the deadline passes, when
// another thread releases the deadline handle or when the waiting run is
// broken; in the last three cases the child is killed (SIGKILL). The child is always reaped. Bytes a grandchild
// writes after the child has ended are not waited for: a background process
// that keeps the pipe open cannot hold the caller.
//
// Nothing here throws: failures are part of the result.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/value/error.h"

namespace wexel {

// The deadline of one command, which another thread may cancel. Made by
// sysExecContext; shared by the waiting thread and whoever may cancel it.
class SysExecContext {
 public:
  // seconds > 0: expires that many seconds from now; 0 or less: never
  // (cancellation only).
  explicit SysExecContext(int64_t timeoutSeconds) noexcept;
  ~SysExecContext();
  SysExecContext(const SysExecContext&) = delete;
  SysExecContext& operator=(const SysExecContext&) = delete;

  // The release operation: ends the time limit; a command still running
  // under this handle is killed. Any thread, any number of times.
  void Release() noexcept;

  bool HasDeadline() const noexcept { return hasDeadline_; }
  std::chrono::steady_clock::time_point Deadline() const noexcept { return deadline_; }
  // True once the deadline has passed (never without one).
  bool Expired() const noexcept;
  bool Released() const noexcept { return released_.load(std::memory_order_acquire); }
  // Tells whether the run that waits for the command has been broken: once
  // it says so the wait ends as on a release. Asked every 50 ms; set before
  // the command starts.
  void setStopProbe(std::function<bool()> probe) { stop_ = std::move(probe); }
  bool stopRequested() const { return stop_ && stop_(); }
  bool hasStopProbe() const noexcept { return bool(stop_); }
  // Readable once released; -1 when no descriptor could be made (the runner
  // then looks at Released() at short intervals).
  int WakeFd() const noexcept { return wakeFd_; }

 private:
  bool hasDeadline_ = false;
  std::chrono::steady_clock::time_point deadline_{};
  std::atomic<bool> released_{false};
  int wakeFd_ = -1;
  std::function<bool()> stop_;
};

std::shared_ptr<SysExecContext> sysExecContext(int64_t timeoutSeconds);

// The outcome of one command, classified in this order:
//   exit status 0                 output, code 0, no error
//   the deadline has passed       output so far, code 0, error "timeout"
//   it ran and ended otherwise    output, the exit code (-1 without one,
//                                 e.g. killed by a signal), no error
//   it could not be started       output (empty), code 0, the start failure
struct SysExecResult {
  std::string output;
  int64_t code = 0;
  Status error;  // ok() when there is no error
};

// Runs `command` with `args` (each one argument, argv[0] is the command
// itself) and waits as described above. Blocks the calling thread.
SysExecResult runSysExecCombined(SysExecContext& ctx, const std::string& command,
                                 const std::vector<std::string>& args) noexcept;

}  // namespace wexel
