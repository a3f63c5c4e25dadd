/*
 * Runs delayed callbacks on one thread and uses them to turn a held key into a stream of key-down
 * events. A press enters through the callback that bindWindowKeyDownUp installs, which mints the
 * real event and then has the current KeyAutoRepeat arm a timer; each firing arms the next and
 * mints one repeat. A State's mutex may be held while the timer queue's is taken, never the
 * reverse, because callbacks run with the queue unlocked. setAutoRepeat has to precede
 * bindWindowKeyDownUp, since only the KeyAutoRepeat existing at that moment receives the down
 * mint.
 */
#include "wexelgui/lumoui/key_repeat.h"

#include <utility>

#include "internal/core/value/args.h"
#include "internal/core/value/references.h"
#include "internal/core/value/run_frame.h"
#include "wexelembed/embed.h"
#include "wexelgui/qt/app.h"

namespace wexel::gui {

// ---------------------------------------------------------------- TimerService

namespace {

class SteadyTimerClock final : public TimerClock {
 public:
  TimerInstant now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

TimerService::TimerService(std::shared_ptr<const TimerClock> clock) : clock_(std::move(clock)) {
  thread_ = std::thread([this] { run(); });
}

TimerService::~TimerService() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Set under the lock, or run() could test stop_, miss the notification and sleep on while
    // join() waits.
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

TimerService& TimerService::shared() {
  // Never deleted, so no static destructor joins the thread at exit and the Timers references kept
  // elsewhere stay valid.
  static TimerService* s = new TimerService(std::make_shared<SteadyTimerClock>());
  return *s;
}

uint64_t TimerService::after(std::chrono::nanoseconds delay, std::function<void()> fn) {
  TimerInstant at = clock_->now() + delay;
  uint64_t id;
  {
    std::lock_guard<std::mutex> lk(mu_);
    id = nextId_++;
    // Ordered by deadline, then id: timers 7 and 8 due at the same instant both fit, and 7 runs
    // first.
    timers_.emplace(std::make_pair(at, id), std::move(fn));
  }
  wake_.notify_all();
  return id;
}

void TimerService::cancel(uint64_t id) {
  std::function<void()> dropped;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The map is sorted by deadline, so an id needs a full scan. An id that has already run, or is
    // running, matches nothing.
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->first.second == id) {
        dropped = std::move(it->second);
        timers_.erase(it);
        break;
      }
    }
  }
  idle_.notify_all();
}

// The empty lock waits out a run() that has read the old clock but is not yet waiting; otherwise
// the notification could be lost.
void TimerService::wake() {
  { std::lock_guard<std::mutex> lk(mu_); }
  wake_.notify_all();
}

// Needs mu_ held. A deadline equal to now counts as due, as in run().
bool TimerService::idleLocked() const {
  return !running_ && (timers_.empty() || timers_.begin()->first.first > clock_->now());
}

void TimerService::waitIdle() {
  std::unique_lock<std::mutex> lk(mu_);
  idle_.wait(lk, [this] { return idleLocked(); });
}

std::optional<TimerInstant> TimerService::nextDeadline() const {
  std::lock_guard<std::mutex> lk(mu_);
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

void TimerService::run() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!stop_) {
    if (timers_.empty()) {
      idle_.notify_all();
      wake_.wait(lk);
      continue;
    }
    auto first = timers_.begin();
    TimerInstant now = clock_->now();
    if (first->first.first > now) {
      idle_.notify_all();
      // A clock of a test stands still: it wakes the service when it moves.
      wake_.wait_for(lk, first->first.first - now);
      continue;
    }
    // Taken out of the map before unlocking, so the callback may arm or cancel freely and a late
    // cancel cannot touch it.
    std::function<void()> fn = std::move(first->second);
    timers_.erase(first);
    running_ = true;
    lk.unlock();
    fn();
    // Captures are destroyed unlocked, as their destructors may run other code, and before
    // running_ falls, so waitIdle covers them too.
    fn = nullptr;
    lk.lock();
    running_ = false;
  }
}

// ---------------------------------------------------------------- KeyAutoRepeat

struct KeyAutoRepeat::State {
  explicit State(Value win, Timers& timers) : timers(timers), win(std::move(win)) {}

  Timers& timers;
  std::mutex mu;  // guards everything below
  Value win;      // the repeats' source
  KeyMint mintDown;
  std::string remembered;  // the repeated key; "" when none
  std::string lastUpName;
  std::optional<TimerInstant> lastUpAt;
  uint64_t timer = 0;  // the pending repeat's id, 0 when none
  // Grows with every arm and stop: a timer whose callback had already
  // started when it was stopped or replaced finds another number and does
  // nothing.
  uint64_t generation = 0;

  void stopTimerLocked() {
    generation++;
    // The cancelled callback drops its State reference here; the caller's st_ holds another, so
    // the locked mutex survives.
    if (timer) timers.cancel(timer);
    timer = 0;
  }

  std::chrono::milliseconds initialDelayLocked(const std::string& name, TimerInstant now) const {
    // With A released at 1000 ms, a press of A at 1399 ms waits 200 ms; at 1400 ms, or for another
    // key, 400 ms.
    if (name == lastUpName && lastUpAt && now - *lastUpAt < kQuickWindow) return kQuickDelay;
    return kInitialDelay;
  }

  void armLocked(const std::shared_ptr<State>& self, std::chrono::milliseconds delay) {
    // If a timer carries 5, a new press stops (6) and arms (7), so the old callback sees 7 and
    // returns.
    uint64_t gen = ++generation;
    timer = timers.after(delay, [self, gen] { self->fire(self, gen); });
  }

  void fire(const std::shared_ptr<State>& self, uint64_t gen) {
    std::unique_lock<std::mutex> lk(mu);
    if (gen != generation) return;  // stopped or re-armed meanwhile
    if (remembered.empty() || !mintDown) {
      timer = 0;
      return;
    }
    // Armed before minting, so a stop that arrives during the mint finds a timer to cancel.
    armLocked(self, kInterval);
    // Copies, because close() or setMintDown() may replace the originals once the lock is
    // released.
    KeyMint mint = mintDown;
    Value source = win;
    std::vector<Value> params{Value::string(remembered), Value::boolean(true)};
    lk.unlock();
    mint(source, std::move(params));
  }
};

KeyAutoRepeat::KeyAutoRepeat(Value windowSource, Timers& timers)
    : st_(std::make_shared<State>(std::move(windowSource), timers)) {}

// A pending timer shares the State, so dropping st_ alone would let the repeats go on.
KeyAutoRepeat::~KeyAutoRepeat() { close(); }

void KeyAutoRepeat::onDown(const std::string& name) {
  std::lock_guard<std::mutex> lk(st_->mu);
  st_->stopTimerLocked();
  st_->remembered = name;
  st_->armLocked(st_, st_->initialDelayLocked(name, st_->timers.now()));
}

void KeyAutoRepeat::onUp(const std::string& name) {
  std::lock_guard<std::mutex> lk(st_->mu);
  // Recorded for any key. If A is held and B pressed, releasing A leaves B repeating; releasing B
  // stops it without resuming A.
  st_->lastUpName = name;
  st_->lastUpAt = st_->timers.now();
  if (name == st_->remembered) {
    st_->stopTimerLocked();
    st_->remembered.clear();
  }
}

void KeyAutoRepeat::setMintDown(KeyMint mint) {
  KeyMint old;  // let go outside the lock
  std::lock_guard<std::mutex> lk(st_->mu);
  st_->stopTimerLocked();
  st_->remembered.clear();
  old = std::exchange(st_->mintDown, std::move(mint));
}

void KeyAutoRepeat::close() {
  // Declared before the guard and so destroyed after it unlocks: letting go of the mint or window
  // may run destructors. An onDown after closing still arms a timer, but fire() finds no mint and
  // ends there.
  KeyMint oldMint;
  Value oldWin;
  std::lock_guard<std::mutex> lk(st_->mu);
  st_->stopTimerLocked();
  st_->remembered.clear();
  oldMint = std::exchange(st_->mintDown, nullptr);
  oldWin = std::exchange(st_->win, Value());
}

std::string KeyAutoRepeat::repeating() const {
  std::lock_guard<std::mutex> lk(st_->mu);
  return st_->remembered;
}

// ---------------------------------------------------------------- WindowKeyRepeat

void WindowKeyRepeat::setAutoRepeat(bool on, const Value& windowSource) {
  std::lock_guard<std::mutex> lk(switchMu_);
  if (on == on_.load()) return;
  if (on) {
    // Exchanged out before closing, so later keys see null, while a callback that already loaded
    // the old one keeps it alive.
    keyAR_.store(std::make_shared<KeyAutoRepeat>(windowSource, timers_));
  } else if (std::shared_ptr<KeyAutoRepeat> old = keyAR_.exchange(nullptr)) {
    old->close();
  }
  on_.store(on);
}

// ---------------------------------------------------------------- binding

KeyBinding popKeyBinding(RunFrame* f) {
  Stack<Value>& ds = f->ds();
  KeyBinding b;
  // Operands come off in reverse, autoRepeat being on top. Each handler is peeked and dropped only
  // once its kept form exists.
  b.autoRepeat = popBool(ds);
  b.indexUp = popInt(ds);
  b.handlerUp = keepHandlerOrNone(f, ds.Peek());
  ds.Drop();
  b.indexDown = popInt(ds);
  b.handlerDown = keepHandlerOrNone(f, ds.Peek());
  ds.Drop();
  return b;
}

KeyMint guiKeyMint(const KeptHandler& handler, int64_t index) {
  EventTryPoster post = NewHandlerEventTryPoster(handler, index);
  return [post = std::move(post)](const Value& source, std::vector<Value> params) {
    // Source and params are captured by value, since the post runs later on the GUI thread.
    lumo::postFromGui([post, source, params = std::move(params)] { return post(source, params); });
  };
}

void bindWindowKeyDownUp(const Value& window, const KeyBinding& b, const std::shared_ptr<WindowKeyRepeat>& keys,
                         const KeyCallbackSetter& setKeyDown, const KeyCallbackSetter& setKeyUp,
                         const KeyMintFactory& mint) {
  const bool hasDown = bool(b.handlerDown), hasUp = bool(b.handlerUp);
  if (b.autoRepeat && !(hasDown && hasUp))
    raise("Keys.bindWindowKeyDownUp: autoRepeat is true, but handlerDown or handlerUp is nil");
  KeyMint down, up;
  if (hasDown) down = mint(b.handlerDown, b.indexDown);
  if (hasUp) up = mint(b.handlerUp, b.indexUp);
  if (down) {
    setKeyDown([down, keys, window](const std::string& name) {
      down(window, {Value::string(name), Value::boolean(true)});
      // Looked up at each key, not captured, so switching auto-repeat takes effect without
      // rebinding.
      if (std::shared_ptr<KeyAutoRepeat> ar = keys->current()) ar->onDown(name);
    });
  }
  if (up) {
    setKeyUp([up, keys, window](const std::string& name) {
      up(window, {Value::string(name), Value::boolean(false)});
      if (std::shared_ptr<KeyAutoRepeat> ar = keys->current()) ar->onUp(name);
    });
  }
  // Repeats share the mint of real presses. Rebinding while a key is held ends its repeat until
  // the next press.
  if (std::shared_ptr<KeyAutoRepeat> ar = keys->current(); ar && down) ar->setMintDown(down);
}

}  // namespace wexel::gui
