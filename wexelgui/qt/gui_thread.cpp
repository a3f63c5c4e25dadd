#include "wexelgui/qt/gui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace wexel::lumo {

namespace {

// What a waiting callOnGuiThread shares with the GUI thread.
struct PendingCall {
  std::function<void()> fn;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool cancelled = false;
};

// Process-wide state; immortal, so no destructor runs beside live threads.
struct QueueState {
  std::atomic<QThread*> guiThread{nullptr};  // set once, when the queue opens
  std::mutex mu;
  QObject* waker = nullptr;                         // under mu; lives on the GUI thread
  bool loopEnded = false;                           // under mu
  std::deque<std::function<void()>> posted;         // under mu
  bool drainQueued = false;                         // under mu
  std::vector<std::shared_ptr<PendingCall>> calls;  // under mu: waiting callers
};

QueueState& state() {
  static QueueState* s = new QueueState;
  return *s;
}

// GUI thread: runs what other threads posted, in order.
void drainPosted() {
  QueueState& s = state();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lk(s.mu);
    batch.swap(s.posted);
    s.drainQueued = false;
  }
  for (auto& fn : batch) fn();
}

// Receives the wake-ups of the GUI thread's queue. Any event it gets means
// "drain": it never reads the event, which another thread made and handed
// over through Qt's own locks, out of sight of ThreadSanitizer.
class Waker final : public QObject {
 public:
  bool event(QEvent*) override {
    drainPosted();
    return true;
  }
};

// Under s.mu: makes the loop drain the queue once more.
void wakeLocked(QueueState& s) {
  if (!s.waker || s.drainQueued) return;
  s.drainQueued = true;
  QCoreApplication::postEvent(s.waker, new QEvent(QEvent::User));
}

}  // namespace

void openGuiThreadQueue() {
  QueueState& s = state();
  auto* waker = new Waker;
  std::lock_guard lk(s.mu);
  s.guiThread.store(QThread::currentThread());
  s.waker = waker;
  s.loopEnded = false;
  if (!s.posted.empty()) wakeLocked(s);
}

void closeGuiThreadQueue() {
  QueueState& s = state();
  std::vector<std::shared_ptr<PendingCall>> calls;
  {
    std::lock_guard lk(s.mu);
    s.loopEnded = true;
    calls.swap(s.calls);
  }
  for (auto& c : calls) {
    std::lock_guard lk(c->mu);
    if (!c->done) c->cancelled = true;
    c->cv.notify_all();
  }
}

bool onGuiThread() {
  QThread* gui = state().guiThread.load();
  return gui && QThread::currentThread() == gui;
}

void postToGuiThread(std::function<void()> fn) {
  if (onGuiThread()) {
    fn();
    return;
  }
  QueueState& s = state();
  std::lock_guard lk(s.mu);
  if (s.loopEnded) return;
  s.posted.push_back(std::move(fn));
  wakeLocked(s);
}

std::optional<std::string> callOnGuiThread(std::function<void()> fn) {
  if (onGuiThread()) {
    fn();
    return std::nullopt;
  }
  static const std::string kNotRunning = "lumo: GUI loop not running";
  QueueState& s = state();
  auto call = std::make_shared<PendingCall>();
  call->fn = std::move(fn);
  {
    std::lock_guard lk(s.mu);
    if (!s.guiThread.load() || s.loopEnded) return kNotRunning;
    s.calls.push_back(call);
    s.posted.push_back([call] {
      {
        std::lock_guard lk(call->mu);
        if (call->cancelled) return;
      }
      call->fn();
      std::lock_guard lk(call->mu);
      call->done = true;
      call->cv.notify_all();
    });
    wakeLocked(s);
  }
  std::unique_lock lk(call->mu);
  call->cv.wait(lk, [&] { return call->done || call->cancelled; });
  bool ran = call->done;
  lk.unlock();
  {
    std::lock_guard slk(s.mu);
    std::erase(s.calls, call);
  }
  if (!ran) return kNotRunning;
  return std::nullopt;
}

}  // namespace wexel::lumo
