#include "internal/core/session/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>

#include "internal/core/io/stream/process_stdout.h"
#include "internal/core/value/c_text.h"
#include "internal/core/value/fmt.h"

extern char** environ;

namespace wexel {

namespace {

// Beyond any real run; keeps the nanosecond clock from overflowing.
constexpr int64_t kMaxTimeoutSeconds = 1'000'000'000;
// How often the wait looks again when it cannot sleep on a descriptor (no
// pidfd, or no wake descriptor for the release).
constexpr int kSliceMs = 20;
// How often a wait with a stop probe looks at it.
constexpr int kStopPollMs = 50;
constexpr size_t kReadChunk = 64 * 1024;

std::string errnoText(int e) {
  char buf[256];
  return strerror_r(e, buf, sizeof buf);  // the GNU form returns the text
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Keeps a descriptor clear of 0, 1 and 2, which the child's file actions
// overwrite (only possible when the program runs with a standard stream
// closed). The result stays close-on-exec.
int aboveStdio(int fd) noexcept {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// The started child until it is reaped; the destructor kills and reaps it
// when the wait was cut short, so no path leaves a zombie.
class Child {
 public:
  explicit Child(pid_t pid) noexcept : pid_(pid) {}
  ~Child() {
    if (!reaped_) {
      Kill();
      Reap(nullptr);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const noexcept { return pid_; }
  bool reaped() const noexcept { return reaped_; }
  void Kill() noexcept {
    if (!reaped_) ::kill(pid_, SIGKILL);
  }
  // Blocks until the child has ended.
  void Reap(int* status) noexcept {
    if (reaped_) return;
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    done(st, status);
  }
  // True when the child has ended and is now reaped.
  bool reapIfExited(int* status) noexcept {
    if (reaped_) return true;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return false;
    done(st, status);  // r < 0 otherwise: nothing left to wait for
    return true;
  }

 private:
  void done(int st, int* status) noexcept {
    reaped_ = true;
    if (status) *status = st;
  }
  pid_t pid_;
  bool reaped_ = false;
};

// Appends what one read gives; false at the end of the pipe or on an error.
bool readInto(int fd, std::string& out, size_t max) {
  size_t old = out.size();
  out.resize(old + max);
  ssize_t n;
  do {
    n = ::read(fd, out.data() + old, max);
  } while (n < 0 && errno == EINTR);
  out.resize(old + size_t(std::max<ssize_t>(n, 0)));
  return n > 0 || (n < 0 && errno == EAGAIN);
}

// After the child has ended: takes the bytes already in the pipe and no
// more, so a grandchild still writing cannot hold the caller.
void drainBuffered(int fd, std::string& out) {
  int pending = 0;
  if (::ioctl(fd, FIONREAD, &pending) < 0) return;
  size_t left = size_t(std::max(pending, 0));
  while (left > 0) {
    size_t before = out.size();
    if (!readInto(fd, out, std::min(left, kReadChunk))) return;
    size_t got = out.size() - before;
    if (got == 0) return;
    left -= std::min(left, got);
  }
}

int msUntil(std::chrono::steady_clock::time_point t) noexcept {
  auto d = t - std::chrono::steady_clock::now();
  if (d <= std::chrono::steady_clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return int(std::min<int64_t>(ms, INT_MAX));
}

struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  int err = 0;

  explicit SpawnSetup(int outFd) noexcept {
    err = posix_spawnattr_init(&attr);
    if (err) return;
    err = posix_spawn_file_actions_init(&actions);
    if (err) {
      posix_spawnattr_destroy(&attr);
      return;
    }
    inited_ = true;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    if (!err) err = posix_spawnattr_setsigmask(&attr, &none);
    if (!err) err = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (!err) err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (!err) err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!err) err = posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (!err) err = posix_spawn_file_actions_adddup2(&actions, outFd, 2);
  }
  ~SpawnSetup() {
    if (!inited_) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

 private:
  bool inited_ = false;
};

Error startFailure(const std::string& command, int err) {
  return Error(format("exec: %q: %s", command, errnoText(err)));
}

void runInto(SysExecResult& res, SysExecContext& ctx, const std::string& command,
             const std::vector<std::string>& args) {
  if (ctx.Released()) {
    res.error = Error("exec: canceled");
    return;
  }
  // The command line goes to the C library, which would cut an argument at
  // a NUL byte and run something else than asked.
  Status ok = checkCText("exec:", command);
  for (size_t i = 0; ok && i < args.size(); ++i) ok = checkCText("exec: argument", args[i]);
  if (!ok) {
    res.error = ok.error();
    return;
  }
  int p[2];
  if (::pipe2(p, O_CLOEXEC) < 0) {
    res.error = startFailure(command, errno);
    return;
  }
  Fd readEnd(aboveStdio(p[0]));
  Fd writeEnd(aboveStdio(p[1]));
  if (readEnd.get() < 0 || writeEnd.get() < 0) {
    res.error = startFailure(command, EMFILE);
    return;
  }
  // Only our end: the child's standard streams must stay blocking.
  ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(command.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // What the program has printed and still gathers goes out before the
  // child runs (and before the run waits for it).
  flushProcessStdoutBeforeWait();
  pid_t pid = 0;
  {
    SpawnSetup setup(writeEnd.get());
    int err = setup.err;
    if (!err) err = posix_spawnp(&pid, command.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (err) {
      res.error = startFailure(command, err);
      return;
    }
  }
  writeEnd.reset();  // the child holds the only writing end now

  Child child(pid);
  // Readable when the child ends, even while a grandchild keeps the pipe
  // open. Kernels without it (or sandboxes refusing it) get the sliced wait.
  Fd pidFd(int(::syscall(SYS_pidfd_open, pid, 0)));
  const int wakeFd = ctx.WakeFd();
  const bool sliced = pidFd.get() < 0 || wakeFd < 0;
  bool pipeOpen = true;
  int status = 0;

  while (!child.reaped()) {
    if (ctx.Released() || ctx.Expired() || ctx.stopRequested()) {
      child.Kill();
      child.Reap(&status);
      break;
    }
    if (sliced && child.reapIfExited(&status)) break;
    int timeout = ctx.HasDeadline() ? msUntil(ctx.Deadline()) : -1;
    if (sliced) timeout = timeout < 0 ? kSliceMs : std::min(timeout, kSliceMs);
    if (ctx.hasStopProbe()) timeout = timeout < 0 ? kStopPollMs : std::min(timeout, kStopPollMs);
    pollfd fds[3];
    nfds_t n = 0;
    int pipeIx = -1, pidIx = -1;
    if (pipeOpen) {
      pipeIx = int(n);
      fds[n++] = {readEnd.get(), POLLIN, 0};
    }
    if (wakeFd >= 0) fds[n++] = {wakeFd, POLLIN, 0};
    if (pidFd.get() >= 0) {
      pidIx = int(n);
      fds[n++] = {pidFd.get(), POLLIN, 0};
    }
    int rc = ::poll(fds, n, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      child.Kill();  // cannot wait any more: do not leave it running
      child.Reap(&status);
      break;
    }
    if (pipeIx >= 0 && fds[pipeIx].revents != 0) {
      if (!readInto(readEnd.get(), res.output, kReadChunk)) {
        pipeOpen = false;
        readEnd.reset();
      }
    }
    if (pidIx >= 0 && (fds[pidIx].revents & POLLIN)) child.Reap(&status);
  }
  if (pipeOpen) drainBuffered(readEnd.get(), res.output);

  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (ctx.Expired()) {
    res.error = Error("timeout");
    return;
  }
  res.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

SysExecContext::SysExecContext(int64_t timeoutSeconds) noexcept
    : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (timeoutSeconds > 0) {
    hasDeadline_ = true;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(std::min(timeoutSeconds, kMaxTimeoutSeconds));
  }
}

SysExecContext::~SysExecContext() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SysExecContext::Release() noexcept {
  if (released_.exchange(true, std::memory_order_acq_rel)) return;
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    ssize_t r = ::write(wakeFd_, &one, sizeof one);
    (void)r;  // a full counter is still readable, which is all that matters
  }
}

bool SysExecContext::Expired() const noexcept {
  return hasDeadline_ && std::chrono::steady_clock::now() >= deadline_;
}

std::shared_ptr<SysExecContext> sysExecContext(int64_t timeoutSeconds) {
  return std::make_shared<SysExecContext>(timeoutSeconds);
}

SysExecResult runSysExecCombined(SysExecContext& ctx, const std::string& command,
                                 const std::vector<std::string>& args) noexcept {
  SysExecResult res;
  try {
    runInto(res, ctx, command, args);
  } catch (const std::exception& e) {  // out of memory while collecting output
    res.code = 0;
    res.error = Error(format("exec: %q: %s", command, e.what()));
  }
  return res;
}

}  // namespace wexel
