// The simulation clock on a wall clock the test moves by hand: metronome
// fires, pending ticks and their cap, suspension, due tests, the frame
// timer's wait, cost measurements and tick timers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "internal/core/sim/sim_clock.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

constexpr int64_t kMs = 1000000;

// A clock without a metronome thread, and the instant the test fires it at.
struct ManualClock {
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1000 * kMs);
  Ref<SimClock> clock = NewSimClock(SimTimeSource{[n = now] { return n->load(); }, false});

  // Moves the wall clock by ns and fires the metronome then.
  void fireAfter(int64_t ns) {
    *now += ns;
    clock->FireMetronome(*now);
  }
  void start() {
    clock->SetState(SimClock::kStateRunning);
    clock->Start();
  }
};

TEST(SimClock, MetronomeFiresTurnScaledWallTimeIntoTicks) {
  const struct {
    double speed;
    int64_t state;
    std::vector<int64_t> fires;  // wall ns before each fire
    int64_t ticks, accum, pending;
  } cases[] = {
      {1.0, SimClock::kStateRunning, {300 * kMs}, 250, 0, 0},  // the cap: 250, not 300
      {0.5, SimClock::kStateRunning, {3 * kMs}, 1, 500000, 0},
      {2.0, SimClock::kStateRunning, {kMs, kMs}, 4, 0, 0},
      {10.0, SimClock::kStateRunning, {kMs}, 10, 0, 0},
      {1.0, SimClock::kStateRunning, {-5 * kMs, kMs}, 1, 0, 0},  // a clock going back counts as no time
      {1.0, SimClock::kStatePaused, {40 * kMs}, 0, 0, 0},        // paused: the time is dropped
      {1.0, SimClock::kStateStopped, {2 * kMs}, 2, 0, 0},        // the metronome does not read the state
      {0.05, SimClock::kStateRunning, {10 * kMs}, 1, 0, 0},      // kept at 0.1
  };
  for (const auto& c : cases) {
    ManualClock m;
    m.clock->SetEngineSpeed(c.speed);
    m.clock->SetState(c.state);
    m.clock->Start();
    for (int64_t ns : c.fires) m.fireAfter(ns);
    EXPECT_EQ(m.clock->Ticks(), c.ticks) << c.speed << " " << c.state;
    EXPECT_EQ(m.clock->AccumNs(), c.accum) << c.speed;
    EXPECT_EQ(m.clock->DeltasToDo(), c.pending) << c.speed;
  }
}

TEST(SimClock, PausedTimeAndStoppedTimeNeverReachTheTicks) {
  ManualClock m;
  m.start();
  m.fireAfter(5 * kMs);
  m.clock->SetState(SimClock::kStatePaused);
  m.fireAfter(100 * kMs);
  m.clock->SetState(SimClock::kStateRunning);
  m.fireAfter(kMs);
  EXPECT_EQ(m.clock->Ticks(), 6);

  m.clock->Stop();
  m.fireAfter(50 * kMs);  // a fire of a stopped metronome does nothing
  *m.now += 70 * kMs;
  m.clock->Start();  // takes the current instant
  m.fireAfter(2 * kMs);
  EXPECT_EQ(m.clock->Ticks(), 8);
}

TEST(SimClock, SuspensionHoldsTicksUntilTheLastResume) {
  ManualClock m;
  m.start();
  m.clock->Suspend();
  m.clock->Suspend();
  m.fireAfter(300 * kMs);
  m.clock->Resume();
  EXPECT_EQ(m.clock->Ticks(), 0);
  EXPECT_EQ(m.clock->DeltasToDo(), 250);
  EXPECT_TRUE(m.clock->IsSuspended());
  m.clock->Resume();  // applies the pending ticks at once
  EXPECT_EQ(m.clock->Ticks(), 250);
  m.clock->Resume();  // at depth 0: nothing
  EXPECT_EQ(m.clock->SuspendedDepth(), 0);
}

TEST(SimClock, SpeedsAndRatesAreClampedNeverRefused) {
  const struct {
    double in, want;
  } speeds[] = {{0, 0.1}, {25, 10}, {2.5, 2.5}, {std::nan(""), 1.0}, {-INFINITY, 0.1}};
  ManualClock m;
  for (const auto& s : speeds) {
    m.clock->SetSimSpeed(s.in);
    m.clock->SetEngineSpeed(s.in);
    EXPECT_EQ(m.clock->SimSpeed(), s.want) << s.in;
    EXPECT_EQ(m.clock->EngineSpeed(), s.want) << s.in;
  }
  m.clock->SetRenderRate(-5);
  m.clock->SetUpdateRate(-1);
  m.clock->SetMheRate(-3);
  m.clock->SetDeltaRate(0);
  EXPECT_EQ(m.clock->RenderRate(), 0);
  EXPECT_EQ(m.clock->UpdateRate(), 0);
  EXPECT_EQ(m.clock->MheRate(), 0);
  EXPECT_EQ(m.clock->DeltaRate(), 1);
  EXPECT_FALSE(m.clock->ShouldRender(1000));
}

TEST(SimClock, DueTestsCountFromTheLastMeasurement) {
  ManualClock m;
  m.start();
  m.fireAfter(100 * kMs);
  m.clock->UpdateStarted();
  m.clock->UpdateEnded();  // lastUpdate = 100
  ASSERT_EQ(m.clock->LastUpdate(), 100);
  const struct {
    int64_t rate, tick;
    bool want;
  } cases[] = {{0, 500, false}, {1, 100, true}, {1, 0, true}, {10, 109, false}, {10, 110, true}};
  for (const auto& c : cases) {
    m.clock->SetUpdateRate(c.rate);
    m.clock->SetRenderRate(c.rate);
    EXPECT_EQ(m.clock->ShouldUpdate(c.tick), c.want) << c.rate << " " << c.tick;
    // No render was measured: lastRender is 0.
    EXPECT_EQ(m.clock->ShouldRender(c.tick), c.rate > 0 && (c.rate == 1 || c.tick >= c.rate)) << c.rate;
  }
}

TEST(SimClock, ReprimeIntervalIsTheWaitForTheNextDueFrame) {
  const struct {
    int64_t updateRate, renderRate, ticks;
    double speed;
    int64_t wantMs;
  } cases[] = {
      {0, 0, 0, 1.0, 0},   // nothing due ever
      {5, 0, 0, 1.0, 5},   //
      {5, 0, 0, 0.5, 5},   // slow games are not stretched
      {5, 0, 0, 2.0, 3},   // ceil(2.5)
      {5, 0, 9, 1.0, 1},   // the due tick has passed
      {1, 0, 0, 1.0, 1},   //
      {5, 3, 0, 1.0, 3},   // the nearer of the two
      {0, 7, 2, 1.0, 5},   //
      {5, 0, 0, 100, 1},   // a fast speed never waits less than 1 ms
      {5, 0, 0, std::nan(""), 5},
  };
  for (const auto& c : cases) {
    ManualClock m;
    m.clock->SetUpdateRate(c.updateRate);
    m.clock->SetRenderRate(c.renderRate);
    m.clock->AddTicks(c.ticks);
    EXPECT_EQ(m.clock->ReprimeInterval(c.speed), c.wantMs * kMs) << c.updateRate << " " << c.speed;
  }
}

TEST(SimClock, CostMeasurementsRoundToMillisecondsAndNeedAStart) {
  const struct {
    int64_t ns, wantMs;
  } cases[] = {{1500000, 2}, {1499900, 1}, {0, 0}};
  for (const auto& c : cases) {
    ManualClock m;
    EXPECT_EQ(m.clock->AvgRenderCostMs(), 0);
    m.clock->RenderStarted();
    *m.now += c.ns;
    m.clock->RenderEnded();
    EXPECT_EQ(m.clock->LastRenderCost(), c.wantMs) << c.ns;
    EXPECT_EQ(m.clock->AvgRenderCostMs(), c.wantMs) << c.ns;
    EXPECT_TRUE(m.clock->IsWarm());
  }
  ManualClock m;
  m.clock->RenderEnded();  // no start: nothing recorded
  m.clock->UpdateEnded();
  EXPECT_EQ(m.clock->AvgRenderCost()->N(), 0);
  EXPECT_EQ(m.clock->AvgUpdateCost()->N(), 0);
  EXPECT_FALSE(m.clock->IsWarm());
  m.clock->SetSimSpeed(3);
  m.clock->PublishEngineSpeed();  // cold: unchanged
  EXPECT_EQ(m.clock->EngineSpeed(), 1.0);

  m.clock->UpdateStarted();
  *m.now += 4 * kMs;
  m.clock->UpdateEnded();
  m.clock->RenderStarted();
  *m.now += 2 * kMs;
  m.clock->RenderEnded();
  m.clock->RenderEnded();  // a second end has no start of its own
  EXPECT_EQ(m.clock->AvgRenderCost()->N(), 1);
  EXPECT_EQ(m.clock->CostBasisMs(), 6);
  m.clock->PublishEngineSpeed();
  EXPECT_EQ(m.clock->EngineSpeed(), 3.0);
  m.clock->ResetCostStats();
  EXPECT_EQ(m.clock->LastRenderCost(), 0);
  EXPECT_EQ(m.clock->CostBasisMs(), 0);
}

// Tick timers post through their emit function; the test records the index
// and the tick of each post.
struct Fired {
  std::vector<std::pair<int64_t, int64_t>> events;
  HandlerMintEventFn emitFor(SimClock* clock, int64_t index) {
    return [this, clock, index](const Value&, std::vector<Value> params) {
      EXPECT_EQ(params.size(), 1u);
      EXPECT_TRUE(params[0].isNull());
      events.emplace_back(index, clock->Ticks());
    };
  }
};

TEST(SimClock, PeriodicTimersSkipMissedPeriodsAndOneShotsFireOnce) {
  ManualClock m;
  Fired f;
  SimClock* c = m.clock.get();
  m.start();
  c->TimerEventEvery(f.emitFor(c, 1), Value(), 1, 10);
  c->TimerEventAt(f.emitFor(c, 2), Value(), 2, -5);  // already passed: the next pass
  c->TimerEventAfter(f.emitFor(c, 3), Value(), 3, 25);
  m.fireAfter(0);
  m.fireAfter(10 * kMs);
  m.fireAfter(10 * kMs);
  m.fireAfter(15 * kMs);  // tick 35: the periodic one fires once, next due 40
  m.fireAfter(5 * kMs);
  EXPECT_EQ(f.events, (std::vector<std::pair<int64_t, int64_t>>{{2, 0}, {1, 10}, {1, 20}, {1, 35}, {3, 35}, {1, 40}}));
  EXPECT_EQ(c->TimerCount(), 1);
}

TEST(SimClock, TimersWaitWhilePausedOrStoppedAndCancelByIndex) {
  ManualClock m;
  Fired f;
  SimClock* c = m.clock.get();
  c->Start();  // state stopped
  for (int i = 0; i < 3; ++i) c->TimerEventAt(f.emitFor(c, 7), Value(), 7, 0);
  c->TimerEventAt(f.emitFor(c, 8), Value(), 8, 0);
  m.fireAfter(kMs);
  c->SetState(SimClock::kStatePaused);
  m.fireAfter(kMs);
  EXPECT_TRUE(f.events.empty());
  c->CancelTimerEvent(7);
  c->CancelTimerEvent(99);
  EXPECT_EQ(c->TimerCount(), 1);
  c->SetState(SimClock::kStateRunning);
  m.fireAfter(0);
  EXPECT_EQ(f.events, (std::vector<std::pair<int64_t, int64_t>>{{8, 1}}));

  EXPECT_EQ(faultOf([&] { c->TimerEventAfter(nullptr, Value(), 1, 0); }),
            "SimClock.timerEventAfter: after must be > 0, got 0");
  EXPECT_EQ(faultOf([&] { c->TimerEventEvery(nullptr, Value(), 1, -3); }),
            "SimClock.timerEventEvery: period must be > 0, got -3");
  EXPECT_EQ(c->TimerCount(), 0);

  c->TimerEventEvery(f.emitFor(c, 9), Value(), 9, 5);
  c->SetEngineSpeed(4);
  c->Suspend();
  c->Close();  // timers gone, speed and suspension reset, ticks kept
  EXPECT_EQ(c->TimerCount(), 0);
  EXPECT_EQ(c->EngineSpeed(), 1.0);
  EXPECT_EQ(c->SuspendedDepth(), 0);
  EXPECT_EQ(c->Ticks(), 1);
  EXPECT_FALSE(c->Running());
}

TEST(SimClock, TheMetronomeThreadTicksUntilStopped) {
  Ref<SimClock> c = NewSimClock();
  c->SetState(SimClock::kStateRunning);
  c->Start();
  c->Start();  // one metronome
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (c->Ticks() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(c->Ticks(), 3);
  // A resume that ends a suspension wakes the thread at once.
  c->Suspend();
  c->Resume();
  c->Stop();
  EXPECT_FALSE(c->Running());
  c->Stop();
}

}  // namespace
}  // namespace wexel
