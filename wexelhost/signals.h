// Interrupt, terminate and hang-up, received by one signal thread for the
// whole run. A hang-up (the terminal or the supervisor gone) is handled as a
// terminate, with the shell's status for it. Every exit hands over what the
// scripts' open files and logs still buffer (exitNow). Two ways to handle
// them:
//   - with a user interface (the text-mode shell, the desktop window): an
//     interrupt breaks the session's run at once, a terminate ends the
//     process quietly with status 143 (129 for a hang-up);
//   - without one (a script, the plain prompt): an interrupt breaks the run
//     600 ms later, and a second interrupt within those 600 ms ends the
//     process with status 130; a terminate ends it with status 143 (129).
//     The break, and these exits, write their notice whole on standard
//     error, never into the script's standard output.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "wexelembed/embed.h"

namespace wexel::host {

// Blocks interrupt, terminate and hang-up on the calling thread. Call it first in
// main, before any thread starts: every thread inherits the mask, so only
// the signal thread receives them.
void blockHandledSignals();

// The session that interrupts break; none before it exists (a break then
// has nothing to stop).
void setBreakTarget(const ApiSession& session);

// With a user interface: `beforeExit` runs before a terminate ends the
// process (the terminal restored), `afterBreak` after an interrupt broke
// the run (an open dialog cancelled). Either may be empty.
void startUiSignalThread(std::function<void()> beforeExit, std::function<void()> afterBreak);
// Without one: the 600 ms break rule.
void startBreakTimerSignalThread();

// The shell's statuses for a process ended by SIGTERM, SIGHUP and SIGINT.
constexpr int kTerminatedStatus = 128 + 15;
constexpr int kHungUpStatus = 128 + 1;
constexpr int kInterruptedStatus = 128 + 2;

// How long an interrupt waits before it breaks the run.
constexpr auto kBreakDelay = std::chrono::milliseconds(600);

// A one-shot timer: runs `fn` on its own thread after the delay unless
// stopped first.
class OneShotTimer {
 public:
  OneShotTimer(std::chrono::milliseconds delay, std::function<void()> fn);
  ~OneShotTimer();
  // True when the timer had not fired yet.
  bool Stop();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// The break-timer rule without the signals: each interrupt either arms the
// delayed break or, while one is pending, cancels it and asks for the exit.
class BreakTimer {
 public:
  BreakTimer(std::chrono::milliseconds delay, std::function<void()> onBreak);
  // True when a break was pending: the caller ends the process instead.
  bool interrupt();

 private:
  const std::chrono::milliseconds delay_;
  const std::function<void()> onBreak_;
  std::mutex mu_;
  std::shared_ptr<OneShotTimer> pending_;  // under mu_
};

}  // namespace wexel::host
