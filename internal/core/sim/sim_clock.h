// SimClock: the time base of one game. Simulated time is counted in ticks,
// one simulated millisecond each. A metronome turns elapsed wall time,
// scaled by the engine speed, into pending ticks (at most 250), applies
// them while the game runs unsuspended, and fires the game's tick timers
// as events. The frame loop asks it when an update or a render is due,
// how long to wait for the next one, and has it measure their costs.
//
// Threads: the interpreter thread calls every operation; the metronome
// thread fires, drains and runs the timer pass; the motion-and-hit engine
// reads the state, suspend depth, ticks and motion rate. Every field that
// crosses threads is an atomic word; the timer list has its own lock,
// held only to copy or edit it, never while an event is posted.
//
// The wall clock is injectable (SimTimeSource): a clock made without a
// metronome thread is driven by its caller through FireMetronome, which is
// how tests fire the metronome at chosen instants.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/core/session/event_loop.h"
#include "internal/core/value/counters.h"
#include "internal/core/value/object.h"
#include "internal/core/value/value.h"

namespace wexel {

class Type;

// Where a clock reads wall time (monotonic nanoseconds) and whether it runs
// its own metronome thread. Without one, FireMetronome is the metronome and
// a wake-up (the Resume that ends a suspension) drains on the caller's
// thread at once.
struct SimTimeSource {
  std::function<int64_t()> now;
  bool threaded = true;
};

// steady_clock, with a metronome thread: what games use.
SimTimeSource SteadyTimeSource();

// One tick timer. index and period never change; nextDue changes only on
// the metronome's side.
struct SimTimerReg {
  HandlerMintEventFn emit;
  Value source;
  int64_t index = 0;
  std::atomic<int64_t> nextDue{0};
  int64_t period = 0;  // 0: one-shot
};

class SimClock final : public Object {
 public:
  static constexpr const char* kHostName = "SimClock";
  static inline Type* languageType = nullptr;  // set when "SimClock" registers

  static constexpr int64_t kStateStopped = 0;
  static constexpr int64_t kStateRunning = 1;
  static constexpr int64_t kStatePaused = 2;
  static constexpr double kSpeedMin = 0.1;
  static constexpr double kSpeedMax = 10.0;
  static constexpr double kSpeedDefault = 1.0;
  static constexpr int64_t kMaxPendingTicks = 250;
  static constexpr int64_t kCostSpan = 20;

  explicit SimClock(SimTimeSource time);
  ~SimClock() override;
  Type* WexelType() const override { return languageType; }

  // ---- the metronome's lifecycle
  void Start();
  void Stop();
  void Close();
  bool Running() const noexcept { return running_.load(std::memory_order_acquire); }

  // ---- suspension
  void Suspend() noexcept;
  void Resume();
  bool IsSuspended() const noexcept { return SuspendedDepth() > 0; }
  int64_t SuspendedDepth() const noexcept { return suspended_.load(std::memory_order_acquire); }

  // ---- plain fields
  void SetState(int64_t s) noexcept { state_.store(s, std::memory_order_release); }
  int64_t State() const noexcept { return state_.load(std::memory_order_acquire); }
  int64_t Ticks() const noexcept { return ticks_.load(std::memory_order_acquire); }
  void AddTicks(int64_t n) noexcept;
  // Clamped to [0.1, 10]; NaN becomes 1.0.
  void SetSimSpeed(double s) noexcept { simSpeed_.store(clampSpeed(s), std::memory_order_release); }
  void SetEngineSpeed(double s) noexcept { engineSpeed_.store(clampSpeed(s), std::memory_order_release); }
  double SimSpeed() const noexcept { return simSpeed_.load(std::memory_order_acquire); }
  double EngineSpeed() const noexcept { return engineSpeed_.load(std::memory_order_acquire); }
  // A negative rate is stored as 0; a delta rate of 0 or less as 1.
  void SetUpdateRate(int64_t r) noexcept { updateRate_.store(r < 0 ? 0 : r, std::memory_order_release); }
  void SetRenderRate(int64_t r) noexcept { renderRate_.store(r < 0 ? 0 : r, std::memory_order_release); }
  void SetMheRate(int64_t r) noexcept { mheRate_.store(r < 0 ? 0 : r, std::memory_order_release); }
  void SetDeltaRate(int64_t r) noexcept { deltaRate_.store(r <= 0 ? 1 : r, std::memory_order_release); }
  void SetAutoRender(bool on) noexcept { autoRender_.store(on, std::memory_order_release); }
  void SetAutoRenderOn() noexcept { SetAutoRender(true); }
  int64_t DeltasToDo() const noexcept { return deltasToDo_.load(std::memory_order_acquire); }
  int64_t DeltaRate() const noexcept { return deltaRate_.load(std::memory_order_acquire); }
  int64_t UpdateRate() const noexcept { return updateRate_.load(std::memory_order_acquire); }
  int64_t RenderRate() const noexcept { return renderRate_.load(std::memory_order_acquire); }
  int64_t MheRate() const noexcept { return mheRate_.load(std::memory_order_acquire); }
  int64_t LastUpdate() const noexcept { return lastUpdate_.load(std::memory_order_acquire); }
  int64_t LastRender() const noexcept { return lastRender_.load(std::memory_order_acquire); }
  int64_t LastUpdateCost() const noexcept { return lastUpdateCost_.load(std::memory_order_acquire); }
  int64_t LastRenderCost() const noexcept { return lastRenderCost_.load(std::memory_order_acquire); }
  bool AutoRender() const noexcept { return autoRender_.load(std::memory_order_acquire); }
  // Scaled wall nanoseconds not yet turned into ticks.
  int64_t AccumNs() const;

  // ---- cost measurements. An end without a start records nothing.
  void UpdateStarted() noexcept;
  void UpdateEnded();
  void RenderStarted() noexcept;
  void RenderEnded();
  MovingAverage* AvgUpdateCost() const noexcept { return avgUpdateCost_.get(); }
  MovingAverage* AvgRenderCost() const noexcept { return avgRenderCost_.get(); }
  int64_t AvgUpdateCostMs() const { return avgNsToRoundedMs(avgUpdateCost_.get()); }
  int64_t AvgRenderCostMs() const { return avgNsToRoundedMs(avgRenderCost_.get()); }
  bool IsWarm() const { return avgRenderCost_->N() > 0; }
  int64_t CostBasisMs() const;
  void ResetCostStats();
  // The engine speed becomes the script's speed once a render was measured.
  void PublishEngineSpeed();

  // ---- due tests and the frame timer's wait (nanoseconds)
  bool ShouldUpdate(int64_t tick) const noexcept;
  bool ShouldRender(int64_t tick) const noexcept;
  int64_t ReprimeInterval(double speed) const noexcept;

  // ---- tick timers. The After and Every forms raise for a count of 0 or
  // less before anything is registered.
  void TimerEventAfter(HandlerMintEventFn emit, Value source, int64_t index, int64_t after);
  void TimerEventAt(HandlerMintEventFn emit, Value source, int64_t index, int64_t tick);
  void TimerEventEvery(HandlerMintEventFn emit, Value source, int64_t index, int64_t period);
  void CancelTimerEvent(int64_t index);
  int64_t TimerCount() const;

  // ---- the metronome's work: one fire at `instantNs` (the time source's
  // scale), then the drain and the timer pass. The thread calls it at each
  // period; a clock without a thread is driven through it. May post events.
  void FireMetronome(int64_t instantNs);

  static int64_t avgNsToRoundedMs(const MovingAverage* avg);
  static double clampSpeed(double s) noexcept;

 private:
  struct Signals;
  static void metronomeLoop(Ref<SimClock> clock, std::shared_ptr<Signals> sig, int64_t periodNs, uint64_t gen);

  // Both under metronomeMu_.
  void fireLocked(int64_t instantNs);
  void drainLocked();
  // The wake-up path: drain, then the timer pass.
  void wake();
  void fireDueTimers();
  void signal();
  void addTimer(HandlerMintEventFn emit, Value source, int64_t index, int64_t due, int64_t period);
  static void endMeasurement(std::atomic<int64_t>& start, MovingAverage& avg, std::atomic<int64_t>& lastCost,
                             std::atomic<int64_t>& lastAt, int64_t ticks, int64_t now);

  const SimTimeSource time_;

  std::atomic<int64_t> state_{0};
  std::atomic<int64_t> ticks_{0};
  std::atomic<double> simSpeed_{kSpeedDefault};
  std::atomic<int64_t> updateRate_{0};
  std::atomic<int64_t> mheRate_{0};
  std::atomic<int64_t> lastUpdate_{0};
  std::atomic<int64_t> lastUpdateCost_{0};
  const Ref<MovingAverage> avgUpdateCost_;
  std::atomic<int64_t> updateStart_;  // kUnset until UpdateStarted
  std::atomic<int64_t> renderRate_{0};
  std::atomic<bool> autoRender_{false};
  std::atomic<int64_t> lastRender_{0};
  std::atomic<int64_t> lastRenderCost_{0};
  const Ref<MovingAverage> avgRenderCost_;
  std::atomic<int64_t> renderStart_;
  std::atomic<int64_t> deltaRate_{1};
  std::atomic<double> engineSpeed_{kSpeedDefault};
  std::atomic<int64_t> suspended_{0};
  std::atomic<int64_t> deltasToDo_{0};
  std::atomic<bool> running_{false};

  // The metronome's own fields: the fire and the drain run under this lock,
  // so a thread still ending after Stop and the one a later Start makes
  // never interleave (gen_ tells the old one it is no longer the metronome).
  mutable std::mutex metronomeMu_;
  int64_t lastTime_ = 0;
  int64_t accumNs_ = 0;
  uint64_t gen_ = 0;
  std::shared_ptr<Signals> signals_;  // the running thread's; null when stopped

  mutable std::mutex timersMu_;
  std::vector<std::shared_ptr<SimTimerReg>> timers_;
};

// A clock with the defaults: steady time and its own metronome thread.
Ref<SimClock> NewSimClock();
Ref<SimClock> NewSimClock(SimTimeSource time);

}  // namespace wexel
