// The software key auto-repeat of script windows, and the binding of a
// window's key-down and key-up handlers. Nothing here knows the toolkit:
// the window hands in the functions that set its widget's key callbacks,
// and the repeats run on one timer thread shared by every window.
//
// While a key is held, the window's key-down handler gets the real press,
// then a repeat 400 ms later (200 ms when the same key was released less
// than 400 ms before the press), then one every 50 ms, until that key is
// released or another key is pressed: only the last pressed key repeats.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/value/references.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/stack.h"
#include "internal/core/value/value.h"

namespace wexel::gui {

// ---------------------------------------------------------------- timers

using TimerInstant = std::chrono::steady_clock::time_point;

// Where the timers read the time; tests put a clock of their own in.
class TimerClock {
 public:
  virtual ~TimerClock() = default;
  virtual TimerInstant now() const = 0;
};

// One-shot timers. A callback runs without any lock of the timers held, so
// it may arm or cancel timers. Callbacks must not throw.
class Timers {
 public:
  virtual ~Timers() = default;
  virtual TimerInstant now() const = 0;
  // Runs fn once `delay` after now; the id cancels it (ids are never 0).
  virtual uint64_t after(std::chrono::nanoseconds delay, std::function<void()> fn) = 0;
  // Drops a pending timer; one whose callback has started runs on.
  virtual void cancel(uint64_t id) = 0;
};

// Timers on one thread of their own: a slow callback delays the ones
// behind it.
class TimerService final : public Timers {
 public:
  explicit TimerService(std::shared_ptr<const TimerClock> clock);
  // Stops the thread; timers still pending never run.
  ~TimerService() override;
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // The process's service on the steady clock, made on first use and
  // never ended.
  static TimerService& shared();

  TimerInstant now() const override { return clock_->now(); }
  uint64_t after(std::chrono::nanoseconds delay, std::function<void()> fn) override;
  void cancel(uint64_t id) override;

  // For a clock that jumps: look at the deadlines again now.
  void wake();
  // Waits until no timer is due at the clock's now and no callback runs.
  void waitIdle();
  // The earliest pending deadline.
  std::optional<TimerInstant> nextDeadline() const;

 private:
  void run();
  bool idleLocked() const;

  const std::shared_ptr<const TimerClock> clock_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<std::pair<TimerInstant, uint64_t>, std::function<void()>> timers_;
  uint64_t nextId_ = 1;
  bool running_ = false;  // a callback runs
  bool stop_ = false;
  std::thread thread_;
};

// ---------------------------------------------------------------- auto-repeat

// Posts one event (source, params) for a handler: an event-minting
// function. It must not wait long: the repeats of every window share one
// thread.
using KeyMint = std::function<void(const Value& source, std::vector<Value> params)>;

// One window's auto-repeat. The window's key callbacks call onDown and
// onUp on the GUI thread after posting the real key event; the repeats are
// posted through the key-down handler's mint, with the window as source and
// [name, true] as params, on the timer thread and outside any lock. Every
// operation may be called from any thread.
class KeyAutoRepeat {
 public:
  static constexpr std::chrono::milliseconds kInitialDelay{400};
  // The first repeat after a quick re-press of the same key.
  static constexpr std::chrono::milliseconds kQuickDelay{200};
  // A release less than this before the press makes it quick.
  static constexpr std::chrono::milliseconds kQuickWindow{400};
  static constexpr std::chrono::milliseconds kInterval{50};

  explicit KeyAutoRepeat(Value windowSource, Timers& timers = TimerService::shared());
  // close()
  ~KeyAutoRepeat();
  KeyAutoRepeat(const KeyAutoRepeat&) = delete;
  KeyAutoRepeat& operator=(const KeyAutoRepeat&) = delete;

  // A key went down: it becomes the repeated key, its first repeat armed.
  void onDown(const std::string& name);
  // A key went up: remembered for a quick re-press; the repeat stops when
  // it is the repeated key.
  void onUp(const std::string& name);
  // Stops any repeat and posts later repeats through mint.
  void setMintDown(KeyMint mint);
  // Stops any repeat and forgets the mint and the window (which holds this
  // record: closing breaks that cycle).
  void close();

  // The key being repeated, "" when none.
  std::string repeating() const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

// A window's auto-repeat switch and its current KeyAutoRepeat, shared by the
// window record and its key callbacks. The window switches it on its
// interpreter thread; the callbacks on the GUI thread and the timer thread
// read it on every key.
class WindowKeyRepeat {
 public:
  explicit WindowKeyRepeat(Timers& timers = TimerService::shared()) : timers_(timers) {}

  bool autoRepeat() const { return on_.load(); }
  // Nothing when `on` is the current setting. Switching on makes a fresh
  // KeyAutoRepeat for the window (without a mint until a binding gives
  // one); switching off closes it and drops it.
  void setAutoRepeat(bool on, const Value& windowSource);
  // The KeyAutoRepeat while auto-repeat is on, else null.
  std::shared_ptr<KeyAutoRepeat> current() const { return keyAR_.load(); }

 private:
  Timers& timers_;
  std::mutex switchMu_;  // serialises setAutoRepeat
  std::atomic<bool> on_{false};
  std::atomic<std::shared_ptr<KeyAutoRepeat>> keyAR_;
};

// ---------------------------------------------------------------- binding

// The operands of `Window.setOnKeyDownUp`; a handler that is not a
// MethodRef is none.
struct KeyBinding {
  KeptHandler handlerDown;
  int64_t indexDown = 0;
  KeptHandler handlerUp;
  int64_t indexUp = 0;
  bool autoRepeat = false;
};

// Pops ( handlerDown indexDown handlerUp indexUp autoRepeat -- ) from the
// frame's data stack: autoRepeat a Bool, the indices Ints, the handlers any
// value; a handler keeps the rights of the frame's task, so its events run
// under them. Raises a type mismatch.
KeyBinding popKeyBinding(RunFrame* f);

// A key callback of the window's widget, called on the GUI thread with the
// key's toolkit name; and what installs one (queued to the GUI thread).
using KeyCallback = std::function<void(const std::string& name)>;
using KeyCallbackSetter = std::function<void(KeyCallback)>;
using KeyMintFactory = std::function<KeyMint(const KeptHandler& handler, int64_t index)>;

// The mint of a window's key handler: its events go to the process's event
// queue by way of the GUI thread, in order with the window's other events,
// and never wait for room.
KeyMint guiKeyMint(const KeptHandler& handler, int64_t index);

// Binds the window's key handlers (after the window's auto-repeat was set
// to b.autoRepeat). With autoRepeat and a handler missing, raises
// "Keys.bindWindowKeyDownUp: autoRepeat is true, but handlerDown or
// handlerUp is nil" and binds nothing. A missing handler leaves its
// callback as an earlier binding set it. The callbacks post [name, down]
// with the window as source, then tell the window's KeyAutoRepeat of that
// moment, if any.
void bindWindowKeyDownUp(const Value& window, const KeyBinding& b, const std::shared_ptr<WindowKeyRepeat>& keys,
                         const KeyCallbackSetter& setKeyDown, const KeyCallbackSetter& setKeyUp,
                         const KeyMintFactory& mint = guiKeyMint);

}  // namespace wexel::gui
