/*
 * Time becomes ticks in two steps under metronomeMu_: fireLocked banks scaled wall time as pending
 * ticks, and drainLocked moves those to the tick count unless the clock is stopped, suspended or
 * paused. The timer pass then runs outside that lock, because it posts events. The thread that
 * Start makes and FireMetronome both take this whole path, while a wake-up skips the fire and so
 * adds no time. On the frame loop's side, each Started and Ended pair records a cost and the tick
 * it ended at, and the due tests and ReprimeInterval count from that tick.
 */
#include "internal/core/sim/sim_clock.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <thread>

#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

// Marks that no measurement is open. Zero would not do, since an injected time source may well
// read 0.
constexpr int64_t kUnset = std::numeric_limits<int64_t>::min();
constexpr int64_t kNsPerTick = 1000000;

int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// n milliseconds as nanoseconds, saturating.
int64_t msToNs(int64_t n) {
  // Only the upper end is guarded: both callers pass at least 1.
  if (n > std::numeric_limits<int64_t>::max() / kNsPerTick) return std::numeric_limits<int64_t>::max();
  return n * kNsPerTick;
}

}  // namespace

SimTimeSource SteadyTimeSource() { return SimTimeSource{steadyNowNs, true}; }

// The wake-ups of one metronome thread: a pending trigger (the one-slot
// queue: a second trigger before the first is taken is the same wake-up)
// and the end signal.
struct SimClock::Signals {
  std::mutex mu;
  std::condition_variable cv;
  bool trigger = false;
  bool done = false;
};

// A source without a `now` function is replaced whole, so its `threaded` flag is lost too and the
// clock gets a metronome thread.
SimClock::SimClock(SimTimeSource time)
    : Object(classIdOf<SimClock>(), kCapTyped),
      time_(time.now ? std::move(time) : SteadyTimeSource()),
      avgUpdateCost_(NewMovingAverage(kCostSpan)),
      updateStart_(kUnset),
      avgRenderCost_(NewMovingAverage(kCostSpan)),
      renderStart_(kUnset) {}

SimClock::~SimClock() { Stop(); }

double SimClock::clampSpeed(double s) noexcept {
  // NaN has to be caught first: it fails both comparisons below and would come out unclamped.
  if (std::isnan(s)) return kSpeedDefault;
  if (s < kSpeedMin) return kSpeedMin;
  if (s > kSpeedMax) return kSpeedMax;
  return s;
}

// ---------------------------------------------------------------- lifecycle

void SimClock::Start() {
  std::shared_ptr<Signals> sig;
  uint64_t gen;
  int64_t period;
  {
    std::lock_guard lk(metronomeMu_);
    if (running_.load(std::memory_order_acquire)) return;
    sig = std::make_shared<Signals>();
    // The first fire counts only the time since this Start, and the leftovers of an earlier run
    // are dropped. The tick count is kept, so a restarted clock goes on from where it was.
    lastTime_ = time_.now();
    accumNs_ = 0;
    deltasToDo_.store(0, std::memory_order_release);
    gen = ++gen_;
    signals_ = sig;
    // The delta rate is read once here, so a change of it reaches the thread only at the next
    // Start. A rate of 5 gives a period of 5,000,000 ns.
    period = std::max(msToNs(DeltaRate()), kNsPerTick);
    running_.store(true, std::memory_order_release);
  }
  if (time_.threaded) std::thread(metronomeLoop, Ref<SimClock>(this), std::move(sig), period, gen).detach();
}

// Does not wait for the thread, which may still be inside a pass; with running_ false its fire and
// drain do nothing. Pending ticks stay until the next Start or Close.
void SimClock::Stop() {
  std::shared_ptr<Signals> sig;
  {
    std::lock_guard lk(metronomeMu_);
    if (!running_.load(std::memory_order_acquire)) return;
    running_.store(false, std::memory_order_release);
    sig = std::move(signals_);
  }
  // The signal's lock is taken only after metronomeMu_ is released. No path holds both, so the
  // loop, Stop and signal() cannot deadlock on them.
  if (sig) {
    std::lock_guard lk(sig->mu);
    sig->done = true;
    sig->cv.notify_all();
  }
}

// Also forgets what Stop keeps: pending ticks, the part tick, the suspend depth, the engine speed
// and the timers. The tick count, the state, the rates and the script's speed stay.
void SimClock::Close() {
  Stop();
  {
    std::lock_guard lk(metronomeMu_);
    deltasToDo_.store(0, std::memory_order_release);
    accumNs_ = 0;
    suspended_.store(0, std::memory_order_release);
    engineSpeed_.store(kSpeedDefault, std::memory_order_release);
  }
  std::vector<std::shared_ptr<SimTimerReg>> dropped;  // released outside the lock: a source may be the last hold
  {
    std::lock_guard lk(timersMu_);
    dropped.swap(timers_);
  }
}

// The thread holds the clock while it runs; it ends on its own end signal,
// which Stop raises, so a later Start's thread never sees this one's.
void SimClock::metronomeLoop(Ref<SimClock> c, std::shared_ptr<Signals> sig, int64_t periodNs, uint64_t gen) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::nanoseconds(periodNs);
  auto deadline = Clock::now() + period;
  std::unique_lock lk(sig->mu);
  for (;;) {
    // False means that the deadline passed with neither flag set, which is the only case that
    // fires. A trigger just drains and leaves the deadline alone, so frequent wake-ups cannot put
    // off the next fire.
    bool woken = sig->cv.wait_until(lk, deadline, [&] { return sig->trigger || sig->done; });
    if (sig->done) return;
    sig->trigger = false;  // taken: a trigger raised from here on is a new wake-up
    lk.unlock();
    bool fired = false;
    {
      std::lock_guard m(c->metronomeMu_);
      if (c->gen_ != gen) return;
      if (!woken) {
        c->fireLocked(c->time_.now());
        fired = true;
      }
      c->drainLocked();
    }
    c->fireDueTimers();
    lk.lock();
    // Counted from the end of the pass, so late fires do not pile up. No time is lost by it, as
    // fireLocked measures from the previous fire and not by the period.
    if (fired) deadline = Clock::now() + period;
  }
}

void SimClock::FireMetronome(int64_t instantNs) {
  {
    std::lock_guard lk(metronomeMu_);
    fireLocked(instantNs);
    drainLocked();
  }
  fireDueTimers();
}

void SimClock::fireLocked(int64_t instantNs) {
  if (!running_.load(std::memory_order_acquire)) return;
  int64_t elapsed = instantNs - lastTime_;
  // Moved on before any early return, so paused time is not counted later. An instant earlier than
  // the last counts as zero but still becomes the new reference.
  lastTime_ = instantNs;
  if (elapsed < 0) elapsed = 0;
  // A paused game drops the time, so it does not jump when it runs again.
  if (State() == kStatePaused) return;
  double speed = EngineSpeed();
  if (!(speed >= kSpeedMin)) speed = kSpeedMin;
  // Far beyond the cap of pending ticks, so the saturation changes nothing.
  double scaled = std::min(double(elapsed) * speed, 1e15);
  // The part tick is carried over: 5,000,000 ns at speed 1.5 adds 7,500,000, which is 7 ticks with
  // 500,000 left; the same again makes 8,000,000, which is 8 ticks with nothing left.
  accumNs_ += int64_t(scaled);
  if (accumNs_ < kNsPerTick) return;
  int64_t whole = accumNs_ / kNsPerTick;
  accumNs_ -= whole * kNsPerTick;
  int64_t d = DeltasToDo();
  // With 200 pending and 100 new ticks the result is 250. The other 50 are lost for good, since
  // their time has already left accumNs_.
  deltasToDo_.store(std::min(kMaxPendingTicks, d + std::min(whole, kMaxPendingTicks)), std::memory_order_release);
}

void SimClock::drainLocked() {
  if (!running_.load(std::memory_order_acquire) || SuspendedDepth() > 0 || State() == kStatePaused) return;
  // Taking and zeroing in one exchange applies each pending tick once. While suspended the ticks
  // wait here, so the end of a suspension adds at most 250 at once.
  int64_t d = deltasToDo_.exchange(0, std::memory_order_acq_rel);
  if (d > 0) ticks_.fetch_add(d, std::memory_order_acq_rel);
}

void SimClock::wake() {
  {
    std::lock_guard lk(metronomeMu_);
    drainLocked();
  }
  fireDueTimers();
}

void SimClock::signal() {
  if (!time_.threaded) {
    if (Running()) wake();
    return;
  }
  std::shared_ptr<Signals> sig;
  {
    std::lock_guard lk(metronomeMu_);
    sig = signals_;
  }
  if (!sig) return;
  std::lock_guard lk(sig->mu);
  sig->trigger = true;
  sig->cv.notify_all();
}

int64_t SimClock::AccumNs() const {
  std::lock_guard lk(metronomeMu_);
  return accumNs_;
}

// ---------------------------------------------------------------- suspension and ticks

void SimClock::Suspend() noexcept { suspended_.fetch_add(1, std::memory_order_acq_rel); }

void SimClock::Resume() {
  int64_t d = suspended_.load(std::memory_order_acquire);
  // A failed exchange reloads d, and a depth of 0 ends the loop, so a Resume without a Suspend
  // changes nothing. Afterwards d is the depth before this call: 1 means that this call ended the
  // suspension, 2 that another hold remains.
  while (d > 0 && !suspended_.compare_exchange_weak(d, d - 1, std::memory_order_acq_rel)) {
  }
  if (d == 1 && Running()) signal();
}

void SimClock::AddTicks(int64_t n) noexcept {
  if (n > 0) ticks_.fetch_add(n, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------- costs

void SimClock::UpdateStarted() noexcept { updateStart_.store(time_.now(), std::memory_order_release); }
void SimClock::RenderStarted() noexcept { renderStart_.store(time_.now(), std::memory_order_release); }

void SimClock::endMeasurement(std::atomic<int64_t>& start, MovingAverage& avg, std::atomic<int64_t>& lastCost,
                              std::atomic<int64_t>& lastAt, int64_t ticks, int64_t now) {
  // The exchange closes the measurement, so a second end in a row finds kUnset and records
  // nothing.
  int64_t s = start.exchange(kUnset, std::memory_order_acq_rel);
  if (s == kUnset) return;
  int64_t elapsed = now - s;
  if (elapsed < 0) elapsed = 0;
  avg.Add(double(elapsed));
  // Rounded to the nearest millisecond: 2,500,000 ns is stored as 3 and 2,499,999 as 2. The
  // average keeps the nanoseconds.
  lastCost.store((elapsed + 500000) / kNsPerTick, std::memory_order_release);
  lastAt.store(ticks, std::memory_order_release);
}

void SimClock::UpdateEnded() {
  endMeasurement(updateStart_, *avgUpdateCost_, lastUpdateCost_, lastUpdate_, Ticks(), time_.now());
}

void SimClock::RenderEnded() {
  endMeasurement(renderStart_, *avgRenderCost_, lastRenderCost_, lastRender_, Ticks(), time_.now());
}

int64_t SimClock::avgNsToRoundedMs(const MovingAverage* avg) {
  if (!avg) return 0;
  auto [mean, n] = avg->GetMeanAndN();
  if (n == 0) return 0;
  // Converting a double outside the int64_t range is undefined; 9e18 leaves room for the rounding
  // term.
  double capped = std::clamp(mean, -9e18, 9e18);
  return (int64_t(capped) + 500000) / kNsPerTick;
}

int64_t SimClock::CostBasisMs() const { return AvgUpdateCostMs() + AvgRenderCostMs(); }

void SimClock::ResetCostStats() {
  avgUpdateCost_->Reset();
  avgRenderCost_->Reset();
  lastUpdateCost_.store(0, std::memory_order_release);
  lastRenderCost_.store(0, std::memory_order_release);
}

void SimClock::PublishEngineSpeed() {
  if (IsWarm()) SetEngineSpeed(SimSpeed());
}

// ---------------------------------------------------------------- due tests

bool SimClock::ShouldUpdate(int64_t tick) const noexcept {
  int64_t rate = UpdateRate();
  // Rate 0 is never due and rate 1 is due at every test, even twice in one tick. Rate 16 after an
  // update at tick 100 is due from tick 116.
  return rate != 0 && (rate == 1 || tick - LastUpdate() >= rate);
}

bool SimClock::ShouldRender(int64_t tick) const noexcept {
  int64_t rate = RenderRate();
  return rate > 0 && (rate == 1 || tick - LastRender() >= rate);
}

// Takes the nearer of the two due ticks. At tick 110, with both last done at 100, an update rate
// of 16 gives 6 and a render rate of 33 gives 23, so n is 6; speed 4 makes that 1.5, rounded up to
// 2 ms. With both rates 0 the result is 0, meaning nothing to wait for.
int64_t SimClock::ReprimeInterval(double speed) const noexcept {
  const int64_t t = Ticks();
  bool have = false;
  int64_t n = 0;
  auto consider = [&](int64_t rate, int64_t last) {
    if (rate <= 0) return;
    int64_t due = rate == 1 ? 1 : std::max<int64_t>(1, rate + last - t);
    n = have ? std::min(n, due) : due;
    have = true;
  };
  consider(UpdateRate(), LastUpdate());
  consider(RenderRate(), LastRender());
  if (!have) return 0;
  if (std::isnan(speed)) speed = kSpeedDefault;
  // Waits are shortened for fast games, never stretched for slow ones.
  if (speed > 1.0) n = int64_t(std::ceil(double(n) / speed));
  if (n <= 0) n = 1;
  return msToNs(n);
}

// ---------------------------------------------------------------- tick timers

void SimClock::addTimer(HandlerMintEventFn emit, Value source, int64_t index, int64_t due, int64_t period) {
  // Filled in before it is listed, so the metronome thread never sees a half-made timer. The index
  // need not be unique.
  auto reg = std::make_shared<SimTimerReg>();
  reg->emit = std::move(emit);
  reg->source = std::move(source);
  reg->index = index;
  reg->nextDue.store(due, std::memory_order_release);
  reg->period = period;
  std::lock_guard lk(timersMu_);
  timers_.push_back(std::move(reg));
}

void SimClock::TimerEventAfter(HandlerMintEventFn emit, Value source, int64_t index, int64_t after) {
  if (after <= 0) raisef("SimClock.timerEventAfter: after must be > 0, got %d", after);
  addTimer(std::move(emit), std::move(source), index, Ticks() + after, 0);
}

void SimClock::TimerEventAt(HandlerMintEventFn emit, Value source, int64_t index, int64_t tick) {
  // No check on the tick: one already past fires at the next timer pass.
  addTimer(std::move(emit), std::move(source), index, tick, 0);
}

void SimClock::TimerEventEvery(HandlerMintEventFn emit, Value source, int64_t index, int64_t period) {
  if (period <= 0) raisef("SimClock.timerEventEvery: period must be > 0, got %d", period);
  addTimer(std::move(emit), std::move(source), index, Ticks() + period, period);
}

void SimClock::CancelTimerEvent(int64_t index) {
  // Declared before the lock so that it is destroyed after it: letting go of a source may run its
  // destructor, which must not happen under timersMu_. All timers with this index go.
  std::vector<std::shared_ptr<SimTimerReg>> dropped;
  std::lock_guard lk(timersMu_);
  std::erase_if(timers_, [&](const std::shared_ptr<SimTimerReg>& r) {
    if (r->index != index) return false;
    dropped.push_back(r);
    return true;
  });
}

int64_t SimClock::TimerCount() const {
  std::lock_guard lk(timersMu_);
  return int64_t(timers_.size());
}

void SimClock::fireDueTimers() {
  if (State() != kStateRunning) return;
  std::vector<std::shared_ptr<SimTimerReg>> snap;
  {
    std::lock_guard lk(timersMu_);
    if (timers_.empty()) return;
    snap = timers_;
  }
  // Read once, so the whole pass judges its timers against the same tick.
  const int64_t t = Ticks();
  for (const std::shared_ptr<SimTimerReg>& reg : snap) {
    int64_t due = reg->nextDue.load(std::memory_order_acquire);
    if (t < due) continue;
    if (reg->period > 0) {
      // Missed periods are skipped: the timer fires once.
      int64_t missed = (t - due) / reg->period + 1;
      // Keeps the timer on its original beat: due at 100 with period 50 and seen at tick 230,
      // missed is 3 and the next due tick is 250.
      reg->nextDue.store(due + missed * reg->period, std::memory_order_release);
    } else {
      // A one-shot leaves the list before it is posted. If two passes hold it in their snapshots,
      // only the one that erases it posts it.
      std::lock_guard lk(timersMu_);
      auto it = std::find(timers_.begin(), timers_.end(), reg);
      if (it == timers_.end()) continue;  // cancelled since the snapshot
      timers_.erase(it);
    }
    if (!reg->emit) continue;
    try {
      reg->emit(reg->source, {Value()});
    } catch (...) {
      // Nothing may leave the metronome's thread; a lost tick event is all
      // that a failed post (out of memory) costs.
    }
  }
}

// ---------------------------------------------------------------- construction

Ref<SimClock> NewSimClock() { return NewSimClock(SteadyTimeSource()); }
Ref<SimClock> NewSimClock(SimTimeSource time) { return makeRef<SimClock>(std::move(time)); }

}  // namespace wexel
