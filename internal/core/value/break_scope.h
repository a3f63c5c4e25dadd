// Host waits that a break must end. A run makes its break known to the
// thread that runs it, once, as it starts (Task::RunScope and every
// activation of the inner interpreter open a BreakScope with the task's
// probe, engine/task.h); the host code below it, on the same thread, asks
// BreakScope::requested() wherever it waits and gives up once it is true.
// So a member that may wait needs no line of its own to be heard, and a
// call that never waits pays nothing. The host layer needs no notion of
// tasks; a thread that runs no task (a helper, a library's own thread)
// has no scope, and nothing is ever requested there.
//
// A wait on a descriptor (a socket, a pipe) goes through waitForDescriptor,
// which looks at the break before it waits and every kPoll while it does.
//
// A library call that looks only at a flag of its own between long steps
// (SQLite's sqlite3_interrupt) is woken instead: while it runs, a
// BreakScope::Wake puts its wake function into the BreakWakers of every
// scope open on the thread, and the thread that delivers a break calls it
// at once.
//
// A scope with a probe of its own (a deadline, a stop cell handed over)
// still nests inside the run's: requested() is true when any of them says
// stop.
//
// Every wait of a thread that may run a task goes through one door, a
// RunWait: on a descriptor (waitForDescriptor), on a condition variable
// (waitOnCondition: the queues between tasks, the event loop, a pool's
// wait for a connection), for a time (sleepUnlessBroken), for work on
// another thread (runUnlessBroken). There is no other way for a wait to
// hear a run's break: none reads a stop cell or keeps a poll of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace wexel {

// True once the run a host call serves is asked to stop.
using StopProbe = std::function<bool()>;

// The wake functions of the calls that a run's break must cut short; a run
// (a task) owns one and calls wakeAll after writing its stop. A wake
// function runs on the breaking thread, so it must be quick and take no
// lock; once its Wake has ended it is never called again (whatever it wakes
// may then go). Entering and leaving take no lock: a host call may be made
// a hundred thousand times a second, a break comes once in a while.
class BreakWakers {
 public:
  using Fn = void (*)(void* arg);
  void wakeAll() noexcept;

  // Calls that may wait at once on one run: a Wake beyond them is not woken
  // (its call still looks at a break where it polls).
  static constexpr int kSlots = 4;

 private:
  friend class BreakScope;
  struct Entry {
    Fn fn;
    void* arg;
  };
  // Adding an entry that is there already adds nothing: the run's scope
  // may be open several times on its thread.
  bool add(const Entry* e) noexcept;
  void remove(const Entry* e) noexcept;

  std::atomic<const Entry*> slots_[kSlots] = {};
  std::atomic<int> waking_{0};  // wakeAll calls under way
};

class BreakScope {
 public:
  // A run's own probe: true once the run behind `arg` is asked to stop. It
  // is asked on the thread that opened the scope, so it may read what only
  // that thread changes; it must be quick and take no lock.
  using ProbeFn = bool (*)(const void* arg) noexcept;

  // A run's scope: cheap to open and to ask, no allocation. A null `arg`
  // opens nothing; so does a scope of the run already innermost on the
  // thread (a nested run of the same task), whose probe is asked already.
  // wakers: where the breaking thread looks for calls to wake (may be null).
  BreakScope(ProbeFn probe, const void* arg, BreakWakers* wakers) noexcept;
  // A scope with a probe of any kind (a deadline, a test's counter).
  explicit BreakScope(StopProbe probe, BreakWakers* wakers = nullptr) noexcept;
  ~BreakScope();
  BreakScope(const BreakScope&) = delete;
  BreakScope& operator=(const BreakScope&) = delete;

  // Whether the probe of any scope open on this thread, the innermost
  // first, says its run is asked to stop; false without one. Without a
  // scope it is one thread-local load.
  static bool requested();

  // How often a wait looks at requested() at the latest (RunWait).
  static constexpr std::chrono::milliseconds kPoll{50};

  // Whether a scope is open on this thread (it runs a task).
  static bool open() noexcept;

  // For as long as it lives, a break of any scope open on this thread calls
  // fn(arg) from the breaking thread; one that came before calls it at
  // once. Outside any scope it does nothing. arg must stay valid while the
  // Wake lives.
  class Wake {
   public:
    Wake(BreakWakers::Fn fn, void* arg) noexcept;
    // Only a break of the run that owns `only` calls fn (one run's break
    // handed on to another run: the run's own wakers must not hold it).
    Wake(BreakWakers::Fn fn, void* arg, BreakWakers& only) noexcept;
    ~Wake();
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;

    // False when some open scope's wakers had no room for it: a break then
    // does not call fn, and only a wait that looks at requested() ends.
    bool registered() const noexcept { return registered_; }

   private:
    BreakWakers::Entry entry_;
    BreakWakers* only_ = nullptr;
    bool registered_ = true;
  };

 private:
  static bool askStored(const void* self) noexcept;

  ProbeFn probe_;
  const void* arg_;
  StopProbe stored_;  // the probe of the second constructor
  BreakWakers* wakers_;
  BreakScope* outer_ = nullptr;
  bool linked_ = false;
};

// How a wait ended.
enum class WaitEnd {
  Ready,     // what it waited for came
  TimedOut,  // the deadline passed first
  Broken,    // the run was asked to stop first
};

// The one door of every wait on a thread that may run a task: a wait opens
// one for as long as it may block, and hears the run's break through it
// alone. Its opening is the moment the thread is about to wait, the one
// place for what a run does before it waits for anything. On a thread with
// no scope open (one that runs no task) it changes nothing and the wait
// blocks as long as it must.
class RunWait {
 public:
  using Clock = std::chrono::steady_clock;

  // `wake(arg)`, when given, is called from the breaking thread when a
  // break of a run open on this thread comes while the wait lasts (or at
  // once, for one that came before): it makes the wait look again (a
  // condition variable's notify). It must be quick and take no lock.
  explicit RunWait(BreakWakers::Fn wake = nullptr, void* arg = nullptr) noexcept;
  RunWait(const RunWait&) = delete;
  RunWait& operator=(const RunWait&) = delete;

  // Whether a run open on this thread is asked to stop.
  static bool broken() { return BreakScope::requested(); }

  // How long the next block of a wait that ends by `deadline` may last:
  // to the deadline on a thread with no run, else to the next kPoll, since
  // a wake can land between the wait's look at the break and its block.
  Clock::time_point nextLook(Clock::time_point deadline) const noexcept;

  // A wake for a wait on a condition variable (`arg`).
  static void notifyAll(void* cv) noexcept;

 private:
  std::optional<BreakScope::Wake> wake_;
  bool inRun_;
};

// Waits on `cv` (with `lk` held, as cv.wait does) until `ready()` holds,
// `deadline` passes or, when hearBreak, the run on this thread is asked to
// stop. `ready` is asked first, so what came with the break is not lost;
// a condition that holds at once costs no wake registration (a take from a
// queue that has an item, a post to one with room).
template <class Pred>
WaitEnd waitOnCondition(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Pred ready,
                        RunWait::Clock::time_point deadline = RunWait::Clock::time_point::max(),
                        bool hearBreak = true) {
  if (ready()) return WaitEnd::Ready;
  RunWait wait(hearBreak ? &RunWait::notifyAll : nullptr, &cv);
  for (;;) {
    if (ready()) return WaitEnd::Ready;
    if (hearBreak && RunWait::broken()) return WaitEnd::Broken;
    const RunWait::Clock::time_point now = RunWait::Clock::now();
    if (now >= deadline) return WaitEnd::TimedOut;
    const RunWait::Clock::time_point until = hearBreak ? wait.nextLook(deadline) : deadline;
    if (until == RunWait::Clock::time_point::max()) cv.wait(lk);
    else cv.wait_until(lk, until);
  }
}

// Sleeps until `deadline` or the run's break: TimedOut when the time has
// come, Broken when the break came first.
WaitEnd sleepUnlessBroken(RunWait::Clock::time_point deadline);

// How a wait on a descriptor ended.
enum class FdWait {
  Ready,     // the descriptor reported one of the events, a hang-up or an error
  TimedOut,  // the deadline passed first
  Broken,    // the run was asked to stop first
  Failed,    // poll itself failed (errno says why)
};

// Waits until `fd` reports one of `events` (poll's POLLIN, POLLOUT,
// POLLPRI), `deadline` passes or the run is asked to stop, whichever comes
// first. The break is looked at before anything else and then every kPoll;
// a wait that must go on past a break (the grace a cancel is given) passes
// hearBreak = false. `revents`, when given, gets what the descriptor
// reported, a hang-up or an error included. A negative fd waits only for
// the deadline or the break. Every host wait on a descriptor goes through
// here, so each one ends on a break within kPoll.
FdWait waitForDescriptor(int fd, short events,
                         std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
                         short* revents = nullptr, bool hearBreak = true);

// For work that cannot look at a break itself (a library call that runs to
// its end): runs `work` on a thread of its own while the calling thread
// waits (waitOnCondition). Gives its result,
// or nullopt when a break came first; the work then runs to its end
// unobserved and its result is dropped, so it must own all it touches.
template <class T, class F>
std::optional<T> runUnlessBroken(F work) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)]() mutable {
    T r = work();
    std::lock_guard lk(shared->mu);
    shared->result.emplace(std::move(r));
    shared->cv.notify_one();
  }).detach();
  std::unique_lock lk(shared->mu);
  if (waitOnCondition(lk, shared->cv, [&] { return shared->result.has_value(); }) != WaitEnd::Ready)
    return std::nullopt;
  return std::move(shared->result);
}

}  // namespace wexel
