/*
 * Runs real commands through runSysExecCombined and checks the merged output, exit code, error
 * text and elapsed time that come back. Most tests go through run(), which makes one context, runs
 * one command and releases the context; the release test handles its context itself because a
 * second thread has to release it. expectNoChildLeft() asks about the whole process, so a child
 * left behind by one test can also fail a later one. The commands need a POSIX shell, and the
 * signal test needs a Linux /proc.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/session/process_runner.h"

namespace wexel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// The time-out is in seconds. With the default 0 there is no deadline, so a command that never
// ends would hang the test.
SysExecResult run(const std::string& cmd, const std::vector<std::string>& args, int64_t timeout = 0) {
  auto ctx = sysExecContext(timeout);
  SysExecResult r = runSysExecCombined(*ctx, cmd, args);
  ctx->Release();
  return r;
}

std::string errorOf(const SysExecResult& r) { return r.error.ok() ? "" : r.error.error().message(); }

// Every child the runner started has been reaped.
void expectNoChildLeft() {
  // waitpid sets errno only when it fails, so clearing it keeps an old ECHILD from passing the
  // check.
  errno = 0;
  // With WNOHANG a running child gives 0 and an unreaped one its pid; -1 with ECHILD means there
  // are no children.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessRunner, OutcomesOfCommandsThatRun) {
  struct Case {
    const char* what;
    std::string cmd;
    std::vector<std::string> args;
    int64_t timeout;
    std::string output;
    int64_t code;
  } cases[] = {
      {"stderr between stdout lines, non-zero exit", "sh", {"-c", "echo a; echo b >&2; echo c; exit 3"}, 0,
       "a\nb\nc\n", 3},
      {"each argument is one argument, no shell", "printf", {"[%s]", "x y", "", "$HOME;*"}, 5, "[x y][][$HOME;*]", 0},
      {"standard input is empty", "sh", {"-c", "cat; echo end"}, 5, "end\n", 0},
      {"no exit status after a signal", "sh", {"-c", "echo x; kill -9 $$"}, 0, "x\n", -1},
      {"time-out 0 waits for the command", "sh", {"-c", "sleep 0.3; echo late"}, 0, "late\n", 0},
      {"negative time-out waits for the command", "sh", {"-c", "sleep 0.3; echo late"}, -5, "late\n", 0},
      {"a command with a path runs as named", "/bin/sh", {"-c", "exit 200"}, 0, "", 200},
  };
  for (const Case& c : cases) {
    SysExecResult r = run(c.cmd, c.args, c.timeout);
    EXPECT_EQ(r.output, c.output) << c.what;
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(errorOf(r), "") << c.what;
  }
  expectNoChildLeft();
}

TEST(ProcessRunner, LargeOutputIsReadWhileTheChildRuns) {
  // Far beyond a pipe's buffer: the child blocks unless the runner reads.
  SysExecResult r = run("sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' x"}, 20);
  EXPECT_EQ(errorOf(r), "");
  EXPECT_EQ(r.output, std::string(1000000, 'x'));
}

TEST(ProcessRunner, StartFailuresAreErrorsWithEmptyOutput) {
  for (const char* cmd : {"wexel-no-such-command", "/nonexistent/dir/cmd", "/dev/null", ""}) {
    SysExecResult r = run(cmd, {"arg"});
    EXPECT_EQ(r.output, "") << cmd;
    // The code stays 0 when nothing started, so a caller has to look at the error first.
    EXPECT_EQ(r.code, 0) << cmd;
    EXPECT_FALSE(r.error.ok()) << cmd;
    EXPECT_NE(errorOf(r).find(cmd), std::string::npos) << errorOf(r);
  }
  EXPECT_NE(errorOf(run("wexel-no-such-command", {})).find("No such file or directory"), std::string::npos);
  expectNoChildLeft();
}

TEST(ProcessRunner, DeadlineKillsAndKeepsPartialOutput) {
  auto start = Clock::now();
  // exec turns the shell itself into sleep, so killing the direct child leaves no grandchild.
  SysExecResult r = run("sh", {"-c", "echo early; echo err >&2; exec sleep 10"}, 1);
  auto took = Clock::now() - start;
  EXPECT_EQ(r.output, "early\nerr\n");
  EXPECT_EQ(errorOf(r), "timeout");
  EXPECT_EQ(r.code, 0);
  EXPECT_GE(took, seconds(1));
  EXPECT_LT(took, seconds(5));
  expectNoChildLeft();
}

// Reads the pid a command printed, and ends that process.
void killPrinted(const std::string& output) {
  pid_t pid = pid_t(std::atoi(output.c_str()));
  // kill treats 0 and negative pids as groups of processes, and atoi gives 0 for text without a
  // number, so such values must not get through.
  ASSERT_GT(pid, 1) << output;
  kill(pid, SIGKILL);
}

TEST(ProcessRunner, GrandchildHoldingThePipeDoesNotHoldTheCall) {
  auto start = Clock::now();
  // The background sleep inherits the write end of the pipe, so end-of-file would come only after
  // 30 seconds; the call has to end with the shell.
  SysExecResult done = run("sh", {"-c", "sleep 30 & echo $!"});
  SysExecResult killed = run("sh", {"-c", "sleep 30 & echo $!; exec sleep 30"}, 1);
  auto took = Clock::now() - start;
  EXPECT_EQ(errorOf(done), "");
  EXPECT_EQ(done.code, 0);
  EXPECT_EQ(errorOf(killed), "timeout");
  EXPECT_LT(took, seconds(5));
  // The background sleeps are not children of this process, so expectNoChildLeft() cannot see
  // them.
  killPrinted(done.output);
  killPrinted(killed.output);
  expectNoChildLeft();
}

TEST(ProcessRunner, ReleaseFromAnotherThreadKillsTheCommand) {
  auto ctx = sysExecContext(0);
  std::thread releaser([ctx] {
    // Gives the shell time to print before the kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx->Release();
  });
  auto start = Clock::now();
  SysExecResult r = runSysExecCombined(*ctx, "sh", {"-c", "echo started; exec sleep 30"});
  auto took = Clock::now() - start;
  releaser.join();
  EXPECT_EQ(r.output, "started\n");
  EXPECT_EQ(r.code, -1);  // killed: no exit status
  EXPECT_EQ(errorOf(r), "");
  EXPECT_LT(took, seconds(5));
  ctx->Release();  // again: nothing happens
  r = runSysExecCombined(*ctx, "true", {});
  EXPECT_FALSE(r.error.ok());  // a released handle starts nothing
  expectNoChildLeft();
}

// The signal bits of one "SigXxx:" line of a /proc status text.
unsigned long long sigBits(const std::string& status, const std::string& field) {
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  ADD_FAILURE() << field << " missing in " << status;
  // All bits set, so the caller's comparison with 0 fails too.
  return ~0ull;
}

TEST(ProcessRunner, ChildDoesNotInheritBlockedOrIgnoredSignals) {
  // As in the programs: SIGINT and SIGTERM blocked, and SIGPIPE ignored.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  struct sigaction ign {}, oldPipe {};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ign, &oldPipe), 0);

  // Blocked and ignored signals survive exec, so cat's own status shows what the runner handed on.
  SysExecResult r = run("cat", {"/proc/self/status"});

  // Restored before the first ASSERT, which would return and leave the changed signals to later
  // tests.
  sigaction(SIGPIPE, &oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(errorOf(r), "");
  // Signal n is bit n - 1: SIGINT (2) gives 0x2, SIGPIPE (13) 0x1000 and SIGTERM (15) 0x4000.
  auto bit = [](int sig) { return 1ull << (sig - 1); };
  const unsigned long long ours = bit(SIGINT) | bit(SIGTERM) | bit(SIGPIPE);
  EXPECT_EQ(sigBits(r.output, "SigBlk") & ours, 0u);
  EXPECT_EQ(sigBits(r.output, "SigIgn") & ours, 0u);
}

}  // namespace
}  // namespace wexel
