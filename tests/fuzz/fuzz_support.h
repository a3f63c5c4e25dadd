// What the script-running fuzz targets share: the global environment made
// once, the event loop emptied between inputs, and a watchdog that breaks a run going on past its time budget
// through the task's forced-operation cell, so a runaway loop in an input
// ends the run instead of hanging the fuzzer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/core/compiler/global_env.h"
#include "internal/core/engine/task.h"
#include "internal/core/session/event_loop.h"
#include "internal/core/value/args.h"
#include "wexelembed/embed.h"

namespace wexel::fuzz {

// The most one piece of script data may take under fuzzing. The machine's
// share (gigabytes) is a fine outcome for a script but takes the sanitizers
// longer than the time-out to fill: a string repeated to a gigabyte, an SQL
// aggregate growing row by row. Inputs that reach this limit are refused
// at once, as they would be past the real one.
inline constexpr uint64_t kFuzzAllocationLimit = uint64_t(64) << 20;

inline void initGlobalEnvOnce() {
  static const bool ok = [] {
    // Before the start-up, so the SQL engine's heap limit (taken when its
    // driver is made) follows it.
    setScriptAllocationLimit(kFuzzAllocationLimit);
    Status st = EmbedStartup();
    if (st) st = InitGlobalExecutionEnvironment();
    if (!st) {
      std::fprintf(stderr, "fuzz: %s\n", st.error().message().c_str());
      std::abort();
    }
    return true;
  }();
  (void)ok;
}

class Watchdog {
 public:
  static Watchdog& get() {
    static Watchdog* w = new Watchdog;  // immortal: its thread outlives main
    return *w;
  }

  // Breaks t once budget has passed, unless disarmed first.
  void arm(Task* t, std::chrono::milliseconds budget) {
    std::lock_guard lk(mu_);
    task_ = t;
    deadline_ = std::chrono::steady_clock::now() + budget;
    cv_.notify_one();
  }
  // After disarm returns, the watchdog no longer touches the task.
  void disarm() {
    std::lock_guard lk(mu_);
    task_ = nullptr;
  }

 private:
  Watchdog() { std::thread([this] { loop(); }).detach(); }

  void loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (!task_) {
        cv_.wait(lk);
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline_) {
        task_->Break();
        task_ = nullptr;
        continue;
      }
      cv_.wait_until(lk, deadline_);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Task* task_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
};

// Arms the watchdog for a scope.
class RunBudget {
 public:
  RunBudget(Task* t, std::chrono::milliseconds budget) { Watchdog::get().arm(t, budget); }
  ~RunBudget() { Watchdog::get().disarm(); }
  RunBudget(const RunBudget&) = delete;
  RunBudget& operator=(const RunBudget&) = delete;
};

// After a script run: what the input left queued on the process's event
// loop is dropped (freeing the sources only those events held), and a loop
// the input closed is replaced, so the next input starts on an empty, open
// loop.
inline void settleEventLoop() { reopenClosedEventLoop(); }

// The input as n parts separated by NUL bytes (the last part takes the
// rest, NULs included; missing parts are empty).
inline std::vector<std::string_view> splitParts(const uint8_t* data, size_t size, size_t n) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < n) {
    size_t at = in.find('\0');
    if (at == std::string_view::npos) break;
    parts.push_back(in.substr(0, at));
    in.remove_prefix(at + 1);
  }
  parts.push_back(in);
  parts.resize(n);
  return parts;
}

}  // namespace wexel::fuzz
