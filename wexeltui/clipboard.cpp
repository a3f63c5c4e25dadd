/*
 * Finds a pair of desktop clipboard programs and runs one for each copy or paste. init picks the
 * command lines once from the environment and PATH; write and read then pass them to runPiped,
 * which spawns the program, feeds or collects its text through pipes and reaps it. A failure is
 * never reported to the user: a copy is dropped and a paste gives empty text.
 */
#include "wexeltui/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace wexel::tui {

namespace {

// A clipboard program that hangs (a dead display) must not freeze the
// screen thread for long.
constexpr int kClipboardWaitMs = 2000;

bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p(path);
  size_t start = 0;
  // The test is <= so that an empty entry after a trailing colon is seen too: "/bin:" yields
  // "/bin" and then "", and an empty entry means the current directory.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (dir.empty()) dir.push_back('.');
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A variable that is set but empty counts as unset.
bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Runs argv with its standard input fed from `input` (when given) and its
// standard output collected (when `output` is given). Never throws.
bool runPiped(const std::vector<std::string>& argv, const std::string* input, std::string* output) {
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  // Close-on-exec leaves the child only the copies made on 0 and 1. If it also inherited the write
  // end of its own input, it would never see end of input.
  if (pipe2(inPipe, O_CLOEXEC) != 0) return false;
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]), close(inPipe[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child inherits the caller's signal mask, and blockHandledSignals blocks interrupt and
  // terminate on the host's threads. Ignored signals also stay ignored across exec, so both are
  // reset for the child.
  sigset_t none, dfl;
  sigemptyset(&none);
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGINT);
  sigaddset(&dfl, SIGTERM);
  sigaddset(&dfl, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent must drop the child's ends: while it held the write end of the output pipe, reading
  // would never reach end of output.
  close(inPipe[0]);
  close(outPipe[1]);
  if (rc != 0) {
    close(inPipe[1]), close(outPipe[0]);
    return false;
  }
  if (input) {
    const char* p = input->data();
    size_t left = input->size();
    while (left > 0) {
      ssize_t n = ::write(inPipe[1], p, left);
      if (n <= 0) break;
      p += n, left -= size_t(n);
    }
  }
  // This is the program's end of input; it comes at once when there is no input to send.
  close(inPipe[1]);
  // Read until end of output or the deadline; the copy programs fork a
  // server that keeps no handle on our pipe, so end of output comes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClipboardWaitMs);
  char buf[4096];
  for (;;) {
    // Recomputed on each pass, so the 2000 ms bound the whole reading phase and not each read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{outPipe[0], POLLIN, 0};
    if (poll(&pfd, 1, int(left.count())) <= 0) break;
    ssize_t n = ::read(outPipe[0], buf, sizeof buf);
    if (n <= 0) break;
    if (output) output->append(buf, size_t(n));
  }
  close(outPipe[0]);
  int status = 0;
  // Allows 50 waits of 20 ms, about one second, for the exit. After that the program is killed and
  // waited for, so no zombie remains. Only exit status 0 counts as success.
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

}  // namespace

bool OsClipboard::init() {
  copyArgv_.clear();
  pasteArgv_.clear();
  // Wayland needs both programs, as each does one direction, while xclip and xsel do both. If the
  // pair is missing but DISPLAY is set, the X11 programs are still tried.
  if (envSet("WAYLAND_DISPLAY") && onPath("wl-copy") && onPath("wl-paste")) {
    copyArgv_ = {"wl-copy"};
    pasteArgv_ = {"wl-paste", "--no-newline"};
  } else if (envSet("DISPLAY") && onPath("xclip")) {
    copyArgv_ = {"xclip", "-selection", "clipboard", "-in"};
    pasteArgv_ = {"xclip", "-selection", "clipboard", "-out"};
  } else if (envSet("DISPLAY") && onPath("xsel")) {
    copyArgv_ = {"xsel", "--clipboard", "--input"};
    pasteArgv_ = {"xsel", "--clipboard", "--output"};
  }
  return available();
}

void OsClipboard::write(const std::string& text) const {
  if (available()) (void)runPiped(copyArgv_, &text, nullptr);
}

std::string OsClipboard::read() const {
  std::string out;
  // Output collected before a failure or a timeout kill is thrown away, so a paste is never a
  // fragment.
  if (available() && !runPiped(pasteArgv_, nullptr, &out)) out.clear();
  return out;
}

}  // namespace wexel::tui
