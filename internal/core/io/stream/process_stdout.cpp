#include "internal/core/io/stream/process_stdout.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "internal/core/value/break_scope.h"

namespace wexel {

namespace {

// How long an exit's flush waits on a reader that takes nothing.
constexpr auto kStalled = std::chrono::milliseconds(200);

// This thread holds the stream's lock: a wait it makes while writing (a
// pipe with no room) asks BreakScope::requested(), whose flush before the
// wait must not take the lock again.
thread_local bool tHolding = false;
// This thread keeps the lock until the process ends (flushAndHold).
thread_local bool tHeldForExit = false;

class Holding {
 public:
  Holding() noexcept : was_(tHolding) { tHolding = true; }
  ~Holding() { tHolding = was_ || tHeldForExit; }
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;

 private:
  bool was_;
};

class ProcessStdout final : public IoWriter {
 public:
  ProcessStdout() : out_(STDOUT_FILENO, "stdout", false), gathers_(::isatty(STDOUT_FILENO) != 1) {
    buf_.reserve(kProcessStdoutBuffer);
  }

  IoResult Write(std::span<const uint8_t> src) override {
    if (tHolding) return IoResult::fail(0, heldError());
    std::unique_lock lk(mu_, std::defer_lock);
    if (!lockHearingBreak(lk)) return IoResult::fail(0, pathError("write", "stdout", EINTR));
    Holding h;
    if (failed_) return IoResult::fail(0, giveOut());
    if (!gathers_) return writeOut(src);
    if (src.size() > kProcessStdoutBuffer - buf_.size()) {
      if (Status s = flushLocked(); !s) return IoResult::fail(0, s.error());
    }
    // A write as large as the buffer goes straight, once the buffer is out.
    if (src.size() >= kProcessStdoutBuffer) return writeOut(src);
    buf_.insert(buf_.end(), src.begin(), src.end());
    pending_.store(true, std::memory_order_relaxed);
    return {src.size(), IoStatus::Ok, Error()};
  }

  Status Flush() override {
    if (tHolding) return heldError();
    std::unique_lock lk(mu_, std::defer_lock);
    if (!lockHearingBreak(lk)) return pathError("write", "stdout", EINTR);
    Holding h;
    return flushLocked();
  }

  // Never waits for the lock: a thread that holds it is writing, and writes
  // out what was gathered before it took it; what was added since goes at
  // the next wait's look.
  void flushBeforeWait() noexcept {
    if (!pending_.load(std::memory_order_relaxed) || tHolding) return;
    std::unique_lock lk(mu_, std::try_to_lock);
    if (!lk.owns_lock()) return;
    Holding h;
    try {
      (void)flushLocked();
    } catch (...) {
      // Kept as the stream's failure where it can be; never thrown into a wait.
    }
  }

  // Within `patience`: the lock, then the writes (a stalled reader is given
  // up on). `hold` keeps the lock for good, for the process's end: no thread
  // writes on past the flush. Gives the loss, when gathered bytes could not
  // be written and no writer has been told why already.
  std::optional<std::string> flushWithin(std::chrono::milliseconds patience, bool hold) noexcept {
    // Held for good by this thread already: a second exit flush waits on
    // nothing and says nothing.
    if (tHolding) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::unique_lock lk(mu_, deadline);
    if (!lk.owns_lock()) return std::nullopt;  // a writer stalled past the patience
    Holding h;
    if (hold) {
      (void)lk.release();
      tHeldForExit = true;
    }
    if (buf_.empty() || failed_) return std::nullopt;
    // Written a piece at a time: a reader that takes nothing for a moment
    // (a pager left at its prompt) is given up on at once, one that reads
    // is given the whole patience.
    auto moved = std::chrono::steady_clock::now();
    BreakScope stop([&] {
      const auto now = std::chrono::steady_clock::now();
      return now >= deadline || now - moved >= kStalled;
    });
    try {
      size_t off = 0;
      IoResult r;
      while (off < buf_.size() && r.ok()) {
        r = out_.Write({buf_.data() + off, std::min(kProcessStdoutBuffer, buf_.size() - off)});
        off += r.n;
        if (r.ok()) moved = std::chrono::steady_clock::now();
      }
      buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(off));
      if (buf_.empty()) pending_.store(false, std::memory_order_relaxed);
      // A reader that stalled loses what it would not take, unsaid (the
      // run's own end says why it ended); a refusal is said.
      if (r.ok() || interrupted()) return std::nullopt;
      failed_ = r.err;
      return "stdout: exit flush: " + r.err.message();
    } catch (...) {
      return std::nullopt;
    }
  }

  bool hasGathered() const noexcept { return pending_.load(std::memory_order_relaxed); }

 private:
  bool lockHearingBreak(std::unique_lock<std::timed_mutex>& lk) {
    while (!lk.try_lock_for(BreakScope::kPoll))
      if (BreakScope::requested()) return false;
    return true;
  }

  IoResult writeOut(std::span<const uint8_t> src) {
    IoResult r = out_.Write(src);
    if (!r.ok() && !interrupted()) {
      failed_ = r.err;
      givenOut_ = true;
    }
    return r;
  }

  // Under mu_. What could not be written stays gathered; a refusal is kept,
  // a break is not (the next flush tries again).
  Status flushLocked() {
    if (failed_) return giveOut();
    if (buf_.empty()) return {};
    IoResult r = out_.Write(buf_);
    buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(std::min(r.n, buf_.size())));
    if (buf_.empty()) pending_.store(false, std::memory_order_relaxed);
    if (r.ok()) return {};
    if (!interrupted()) failed_ = r.err;
    givenOut_ = true;
    return r.err;
  }

  // A write on the thread that holds the stream for the process's end.
  static Error heldError() { return Error("write stdout: the program is ending"); }

  Error giveOut() {
    givenOut_ = true;
    return *failed_;
  }

  // A write cut short by the run's break (the waiting writer gives up with
  // EINTR once it is asked for).
  static bool interrupted() { return BreakScope::requested(); }

  std::timed_mutex mu_;
  OsFile out_;                    // under mu_
  const bool gathers_;            // not a terminal
  std::vector<uint8_t> buf_;      // under mu_
  std::optional<Error> failed_;   // under mu_: the refusal every later write gets
  bool givenOut_ = false;         // under mu_: a writer was told of the failure
  std::atomic<bool> pending_{false};
};

std::atomic<ProcessStdout*> gStdout{nullptr};

ProcessStdout& processStdout() {
  // Immortal: threads may write until the process ends. A program that
  // returns from main has what is still gathered written out at exit; the
  // exits that end the process at once flush it themselves.
  static ProcessStdout* s = [] {
    auto* p = new ProcessStdout;
    gStdout.store(p, std::memory_order_release);
    std::atexit([] {
      if (std::optional<std::string> lost = flushAndHoldProcessStdout()) {
        std::fputs(lost->c_str(), stderr);
        std::fputc('\n', stderr);
      }
    });
    return p;
  }();
  return *s;
}

// Shares the one stream; the shared pointer never deletes it.
class ProcessStdoutHandle final : public IoWriter {
 public:
  IoResult Write(std::span<const uint8_t> src) override { return processStdout().Write(src); }
  Status Flush() override { return processStdout().Flush(); }
};

class ProcessStderr final : public IoWriter {
 public:
  ProcessStderr() : err_(STDERR_FILENO, "stderr", false) {}
  IoResult Write(std::span<const uint8_t> src) override {
    if (ProcessStdout* o = gStdout.load(std::memory_order_acquire); o && o->hasGathered() && !tHolding)
      (void)o->Flush();
    return err_.Write(src);
  }

 private:
  OsFile err_;
};

}  // namespace

std::shared_ptr<IoWriter> processStdoutWriter() {
  static auto* w = new std::shared_ptr<IoWriter>(std::make_shared<ProcessStdoutHandle>());
  return *w;
}

std::shared_ptr<IoWriter> processStderrWriter() { return std::make_shared<ProcessStderr>(); }

Status flushProcessStdout() {
  ProcessStdout* o = gStdout.load(std::memory_order_acquire);
  return o ? o->Flush() : Status();
}

void flushProcessStdoutBeforeWait() noexcept {
  if (ProcessStdout* o = gStdout.load(std::memory_order_acquire)) o->flushBeforeWait();
}

std::optional<std::string> flushProcessStdoutWithin(std::chrono::milliseconds patience) noexcept {
  ProcessStdout* o = gStdout.load(std::memory_order_acquire);
  return o ? o->flushWithin(patience, false) : std::nullopt;
}

std::optional<std::string> flushAndHoldProcessStdout(std::chrono::milliseconds patience) noexcept {
  ProcessStdout* o = gStdout.load(std::memory_order_acquire);
  return o ? o->flushWithin(patience, true) : std::nullopt;
}

}  // namespace wexel
