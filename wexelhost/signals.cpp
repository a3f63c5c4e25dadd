#include "wexelhost/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "internal/core/io/stream/process_stdout.h"
#include "internal/core/session/session.h"
#include "wexelhost/process.h"

namespace wexel::host {

namespace {

// The program's session once it exists (the signal thread starts before it).
std::atomic<Session*> gSession{nullptr};

void breakSession() {
  if (Session* s = gSession.load(std::memory_order_acquire)) s->Break();
}

// What the script printed and standard output still gathers goes first,
// but a reader that has stalled holds a notice up no longer than a moment.
constexpr auto kNoticePatience = std::chrono::milliseconds(200);

// The program's own notices (a break, a terminate, a double Ctrl+C) go to
// standard error, never among the script's output on standard output, and
// whole: one write of the whole text (another only for what a short write
// left), so no other thread's text lands inside the notice.
void noticeOnStderr(std::string_view s) {
  (void)flushProcessStdoutWithin(kNoticePatience);
  std::fflush(stdout);
  std::fflush(stderr);
  while (!s.empty()) {
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

bool endsTheProcess(int sig) { return sig == SIGTERM || sig == SIGHUP; }
int exitStatusOf(int sig) { return sig == SIGHUP ? kHungUpStatus : kTerminatedStatus; }

}  // namespace

OneShotTimer::OneShotTimer(std::chrono::milliseconds delay, std::function<void()> fn) {
  thread_ = std::thread([this, delay, fn = std::move(fn)] {
    std::unique_lock lk(mu_);
    if (cv_.wait_for(lk, delay, [this] { return stopped_; })) return;
    fired_ = true;
    lk.unlock();
    fn();
  });
}

OneShotTimer::~OneShotTimer() {
  Stop();
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else if (thread_.joinable()) thread_.join();
}

bool OneShotTimer::Stop() {
  std::lock_guard lk(mu_);
  bool wasPending = !stopped_ && !fired_;
  stopped_ = true;
  cv_.notify_all();
  return wasPending;
}

BreakTimer::BreakTimer(std::chrono::milliseconds delay, std::function<void()> onBreak)
    : delay_(delay), onBreak_(std::move(onBreak)) {}

bool BreakTimer::interrupt() {
  std::unique_lock lk(mu_);
  if (pending_ && pending_->Stop()) return true;
  // The previous timer (fired or stopped) ends its thread in its destructor.
  std::shared_ptr<OneShotTimer> old = std::move(pending_);
  lk.unlock();
  old.reset();
  lk.lock();
  pending_ = std::make_shared<OneShotTimer>(delay_, onBreak_);
  return false;
}

void blockHandledSignals() {
  sigset_t set = handledSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void setBreakTarget(const ApiSession& session) { gSession.store(session.session(), std::memory_order_release); }

void startUiSignalThread(std::function<void()> beforeExit, std::function<void()> afterBreak) {
  std::thread([beforeExit = std::move(beforeExit), afterBreak = std::move(afterBreak)] {
    sigset_t set = handledSignals();
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (endsTheProcess(sig)) {
        if (beforeExit) beforeExit();
        exitNow(exitStatusOf(sig));
      }
      breakSession();
      if (afterBreak) afterBreak();
    }
  }).detach();
}

void startBreakTimerSignalThread() {
  std::thread([] {
    sigset_t set = handledSignals();
    BreakTimer timer(kBreakDelay, [] {
      noticeOnStderr("\nReceived interrupt - calling session.Break()\n");
      breakSession();
    });
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      // A killed run is not a success: its status and its notice go where
      // a caller checking the run looks.
      if (endsTheProcess(sig)) {
        noticeOnStderr(sig == SIGHUP ? "\nReceived SIGHUP - exiting\n" : "\nReceived SIGTERM - exiting\n");
        exitNow(exitStatusOf(sig));
      }
      if (timer.interrupt()) {
        noticeOnStderr("\nDouble Ctrl+C detected - forcing shutdown...\n");
        exitNow(kInterruptedStatus);
      }
    }
  }).detach();
}

}  // namespace wexel::host
