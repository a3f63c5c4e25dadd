// wexel: the terminal program. Reads the command line, picks the launch
// mode, makes the program's one session, initialises the terminal
// front-end, installs interrupt and terminate handling on a signal thread,
// runs the mode and turns its outcome into the exit status.
#include <fcntl.h>
#include <gperftools/profiler.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wexelhost/launch.h"
#include "internal/core/engine/global_env.h"
#include "internal/core/io/shared_library.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/session/interpreter_thread.h"
#include "internal/core/session/session.h"
#include "internal/core/session/sys.h"
#include "wexelembed/embed.h"
#include "wexelhost/host_mode.h"
#include "wexeltui/shell.h"
#include "wexeltui/tui_types.h"

using namespace wexel;
using namespace wexel::launcher;

namespace {

// The program's session once it exists (the signal thread starts before
// it), and the session's standard-error writer, flushed on every exit.
std::atomic<Session*> gSession{nullptr};
Ref<TextWriter> gSessionStderr;

void breakSession() {
  if (Session* s = gSession.load(std::memory_order_acquire)) s->Break();
}

// Ends the process now: what was written reaches its stream first. No
// static destructor runs beside the threads that are still alive.
[[noreturn]] void exitNow(int status) {
  if (gSessionStderr) {
    try {
      gSessionStderr->Flush();
    } catch (...) {
      // A standard error that cannot be written cannot report it either.
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

[[noreturn]] void fail(const std::string& text, int status = 1) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
  exitNow(status);
}

void writeStdout(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// A one-shot timer: runs `fn` on its own thread after the delay unless
// stopped first.
class OneShotTimer {
 public:
  OneShotTimer(std::chrono::milliseconds delay, std::function<void()> fn) {
    thread_ = std::thread([this, delay, fn = std::move(fn)] {
      std::unique_lock lk(mu_);
      if (cv_.wait_for(lk, delay, [this] { return stopped_; })) return;
      fired_ = true;
      lk.unlock();
      fn();
    });
  }
  ~OneShotTimer() {
    Stop();
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else if (thread_.joinable()) thread_.join();
  }
  // True when the timer had not fired yet.
  bool Stop() {
    std::lock_guard lk(mu_);
    bool wasPending = !stopped_ && !fired_;
    stopped_ = true;
    cv_.notify_all();
    return wasPending;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// The CPU profiler is loaded only when -cpuprofile asks for it.
constinit SharedLibrary gProfiler{"libprofiler.so.0", "the CPU profiler library libprofiler"};

constexpr auto kBreakDelay = std::chrono::milliseconds(600);

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// With the text-mode shell: terminate ends the process quietly; interrupt
// breaks the script at once and cancels a dialog that is waiting.
void textUiSignalLoop() {
  sigset_t set = handledSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGTERM) {
      tui::restoreTerminalForExit();
      exitNow(0);
    }
    breakSession();
    tui::Complete(tui::CompleteChoice(0));
  }
}

// Without the shell: an interrupt breaks the run 600 ms later, and a second
// interrupt inside those 600 ms ends the process instead.
void breakTimerSignalLoop() {
  sigset_t set = handledSignals();
  std::mutex cellMu;
  std::shared_ptr<OneShotTimer> pending;  // under cellMu
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGTERM) {
      writeStdout("\nReceived SIGTERM - exiting\n");
      exitNow(0);
    }
    std::unique_lock lk(cellMu);
    if (pending && pending->Stop()) {
      writeStdout("\nDouble Ctrl+C detected - forcing shutdown...\n");
      exitNow(0);
    }
    // The previous timer (fired or stopped) ends its thread in its destructor.
    std::shared_ptr<OneShotTimer> old = std::move(pending);
    lk.unlock();
    old.reset();
    lk.lock();
    pending = std::make_shared<OneShotTimer>(kBreakDelay, [] {
      writeStdout("\nReceived interrupt - calling session.Break()\n");
      breakSession();
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so every thread inherits the mask and only
  // the signal thread receives interrupt and terminate.
  sigset_t set = handledSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::vector<std::string> args(argv + 1, argv + argc);
  FlagParse fp = ParseFlags(args);
  if (fp.exit) {
    std::fputs(fp.stderrText.c_str(), stderr);
    exitNow(fp.status);
  }
  const Flags& flags = fp.flags;
  if (flags.version) {
    std::printf("%s\n", kWexelVersion);
    exitNow(0);
  }

  Result<LaunchPlan> planOr =
      ClassifyLaunch(StdinIsTTY(), flags.headless, flags.interactive, flags.manifest, flags.positional);
  if (!planOr) fail(planOr.error().message());
  const LaunchPlan& plan = planOr.value();

  // From here on interrupt and terminate are handled; a break before the
  // session exists has nothing to stop.
  bool textUi = plan.Mode == ModeHost && !plan.Headless && tui::ShellAvailable();
  std::thread(textUi ? textUiSignalLoop : breakTimerSignalLoop).detach();

  if (Status st = EmbedStartup(); !st) fail(st.error().message());
  Result<ApiSession> sessOr = NewPersistentSession();
  if (!sessOr) fail(sessOr.error().message());
  ApiSession session = sessOr.value();
  gSession.store(session.session(), std::memory_order_release);

  std::vector<std::string> argvAll(argv, argv + argc);
  if (Status st = SetSysLaunch(argvAll, plan.Params); !st) fail(st.error().message());

  // A script's own standard-error output ($$) reaches the process's.
  gSessionStderr = NewStderrTextWriter();
  session.SetStderr(Value::object(gSessionStderr));

  if (Status st = tui::Init(session); !st) fail(st.error().message());

  bool profiling = false;
  if (!flags.cpuprofile.empty()) {
    int fd = ::open(flags.cpuprofile.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) fail("open " + flags.cpuprofile + ": " + std::strerror(errno));
    ::close(fd);
    if (!gProfiler.load()) fail("cpuprofile: " + gProfiler.failure());
    if (!gProfiler.function<decltype(&ProfilerStart)>("ProfilerStart")(flags.cpuprofile.c_str()))
      fail("cpuprofile: cannot start the CPU profiler on " + flags.cpuprofile);
    profiling = true;
  }

  // Language code runs on a thread with a large stack; nested runs recurse
  // on it.
  Status launched;
  InterpreterThread([&] { launched = RunLaunch(session, plan); }).join();
  FlushOpenFileWriters();
  if (!launched) fail(launched.error().message());

  if (profiling) gProfiler.function<decltype(&ProfilerStop)>("ProfilerStop")();
  (void)session.Close();
  exitNow(0);
}
