/*
 * Moves a game's entities by their velocities, applies the field's edge rules and looks for
 * contacts between hit areas. Each step fills a Report under stepMu_; emitIfAny then prunes it and
 * passes it to the bound poster as one post, outside the engine's locks. The thread idles until
 * Ack has answered what was posted, so a slow receiver holds back motion instead of filling the
 * queue; a direct Step does not look at this. EnsureHitBoundaries builds the border entities apart
 * from the steps and swaps in a whole new list, which the next step picks up.
 */
#include "internal/core/sim/sim_engine.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "internal/core/session/event_loop.h"
#include "internal/core/session/event_sources.h"
#include "internal/core/sim/sim_game_core.h"
#include "internal/core/sim/sim_hit_pass.h"
#include "internal/core/sim/sim_options.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/thread_name.h"

namespace wexel {

// A smaller component below 0.001 snaps the normal to a unit axis, otherwise both are scaled by
// 1000: (-0.9, 0.0005) gives (-1, 0) and (0.6, 0.8) gives (600, 800). A zero normal comes out as
// (1, 0).
Point normalToPoint(double nx, double ny) noexcept {
  if (std::fabs(nx) >= std::fabs(ny)) {
    if (std::fabs(ny) < 0.001) return Point{nx < 0 ? -1.0 : 1.0, 0};
  } else if (std::fabs(nx) < 0.001) {
    return Point{0, ny < 0 ? -1.0 : 1.0};
  }
  return Point{nx * 1000, ny * 1000};
}

struct SimMHEngine::Impl {
  // Lives as long as the engine, so contacts can be counted between steps. Like cands, it is
  // touched only under stepMu_.
  HitPass pass;
  std::vector<HitCandidate> cands;  // the step's, kept for their room
};

// The thread's stop signal: raised once, watched by every wait.
struct SimMHEngine::StopSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool raised = false;

  void raise() {
    std::lock_guard lk(mu);
    raised = true;
    cv.notify_all();
  }
  bool isRaised() {
    std::lock_guard lk(mu);
    return raised;
  }
  // Waits ns nanoseconds; true when the signal was raised meanwhile.
  bool waitFor(int64_t ns) {
    ns = std::min<int64_t>(ns, int64_t(3600) * 1000000000);  // now + ns must not overflow
    std::unique_lock lk(mu);
    // The predicate also catches a signal raised before the wait began, and sees through spurious
    // wake-ups.
    return cv.wait_for(lk, std::chrono::nanoseconds(ns), [this] { return raised; });
  }
};

// borders_ starts as an empty list and is only ever replaced by another list, so a step can use it
// without a null test.
SimMHEngine::SimMHEngine(std::shared_ptr<SimGameLink> game, Ref<MovingAverage> avgStepNs)
    : Object(classIdOf<SimMHEngine>(), kCapTyped),
      game_(std::move(game)),
      avgStepNs_(avgStepNs ? std::move(avgStepNs) : NewMovingAverage(20)),
      borders_(std::make_shared<const Borders>()),
      impl_(std::make_unique<Impl>()) {}

SimMHEngine::~SimMHEngine() { Stop(); }

Ref<SimGameCore> SimMHEngine::game() const { return gameOfLink(game_.get()); }

// ---------------------------------------------------------------- the thread

void SimMHEngine::Start() {
  std::shared_ptr<StopSignal> stop;
  {
    std::lock_guard lk(mu_);
    if (stop_) return;
    // stop_ doubles as the running flag. Each Start makes a new signal, because a raised one stays
    // raised.
    stop_ = stop = std::make_shared<StopSignal>();
  }
  std::thread(loop, Ref<SimMHEngine>(this), std::move(stop)).detach();
}

void SimMHEngine::Stop() {
  std::shared_ptr<StopSignal> stop;
  {
    std::lock_guard lk(mu_);
    stop = std::move(stop_);
  }
  // Does not wait for the thread: a step under way still finishes and may post. If Start follows
  // at once, stepMu_ keeps the old thread's step and the new one's apart.
  if (stop) stop->raise();
}

bool SimMHEngine::Running() const {
  std::lock_guard lk(mu_);
  return stop_ != nullptr;
}

bool SimMHEngine::shouldStep(const SimGameCore& g) const {
  const SimClock* c = g.clock();
  const SimGameOptions* o = g.options();
  return c && o && o->Get(SimGameOptions::kUseMotionEngine) && c->MheRate() != 0 &&
         c->State() == SimClock::kStateRunning && c->SuspendedDepth() <= 0;
}

// The thread holds the engine; it reaches the game through the link only
// while it steps, so a game nobody else holds can go (its destructor stops
// this thread).
void SimMHEngine::loop(Ref<SimMHEngine> e, std::shared_ptr<StopSignal> stop) {
  nameThisThread("wexel-simengine");
  // Serves both as the polling interval while idle and as the shortest wait between two steps.
  constexpr int64_t kIdleNs = 1000000;
  while (!stop->isRaised()) {
    int64_t rate = 0, took = 0;
    {
      // The game is held only while it is looked at and stepped, never
      // through a wait.
      Ref<SimGameCore> g = e->game();
      if (!g) return;
      // Idle while the game may not step, or an event is unacknowledged.
      if (!e->shouldStep(*g) || e->PendingAcks() > 0) {
        g = nullptr;
        if (stop->waitFor(kIdleNs)) return;
        continue;
      }
      rate = g->clock()->MheRate();
      // The rate can change between shouldStep and this read. Going round again without a wait is
      // fine, as shouldStep then sees a rate of 0 and the loop idles.
      if (rate <= 0) {
        e->actualRate_.store(0, std::memory_order_release);
        continue;
      }
      e->actualRate_.store(rate, std::memory_order_release);
      auto t0 = std::chrono::steady_clock::now();
      try {
        Report r;
        {
          // Held for the step only. The poster runs after it is released, so posting does not
          // block ContactCount or a direct Step.
          std::lock_guard lk(e->stepMu_);
          r = e->stepLocked(*g);
        }
        e->emitIfAny(*g, std::move(r), true);
      } catch (const std::exception& ex) {
        // Nothing may leave the thread: the step is lost, and said once.
        e->stepFailed(ex.what());
      } catch (...) {
        e->stepFailed("unknown failure");
      }
      took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
      e->avgStepNs_->Add(double(took));
    }
    const int64_t period = rate > INT64_MAX / 1000000 ? INT64_MAX : rate * 1000000;
    // The time spent comes off the wait: at rate 10 a step of 3 ms waits 7 ms, and one of 12 ms
    // still waits 1 ms.
    if (stop->waitFor(std::max(period - took, kIdleNs))) return;
  }
}

void SimMHEngine::stepFailed(const char* why) {
  if (!warnedStepFailed_.exchange(true))
    std::fprintf(stderr, "SimMHEngine: a step failed: %s (later failures are not reported)\n", why);
}

// ---------------------------------------------------------------- the step

void SimMHEngine::Step() {
  // Runs on the caller's thread whatever the clock's state, the suspension or the pending
  // acknowledgements. With no poster bound, a report that has something in it raises here, where
  // the thread would only print.
  Ref<SimGameCore> g = game();
  if (!g) return;
  Report r;
  {
    std::lock_guard lk(stepMu_);
    r = stepLocked(*g);
  }
  emitIfAny(*g, std::move(r), false);
}

SimMHEngine::Report SimMHEngine::stepLocked(SimGameCore& g) {
  Report out;
  SimGameOptions* opts = g.options();
  SimEntityList* list = g.entities();
  if (!opts || !list) return out;
  int64_t rate = ActualRate();
  // Without a thread nothing has set the actual rate yet, so it is taken from the clock and
  // stored. With no rate there, the step does nothing.
  if (rate <= 0) {
    rate = g.clock() ? g.clock()->MheRate() : 0;
    actualRate_.store(rate > 0 ? rate : 0, std::memory_order_release);
  }
  if (rate <= 0) return out;
  // Motion goes by the nominal rate, not by measured time: at rate 20 a Vx of 100 moves an entity
  // by 2. A late step therefore slows the motion and causes no jump.
  const double dt = double(rate) / 1000;
  const SimHitRules rules = opts->Rules();
  const Size field = g.PixSize();
  // The last position inside: a field 640 wide allows x from 0 to 639.
  const double maxX = field.W < 1 ? 0 : field.W - 1, maxY = field.H < 1 ? 0 : field.H - 1;
  auto outside = [&](int j, double x, double y) {
    switch (j) {
      case kBoundaryLeft: return x < 0;
      case kBoundaryTop: return y < 0;
      case kBoundaryRight: return x > maxX;
      default: return y > maxY;
    }
  };

  std::vector<Ref<SimEntity>> snap = list->Snapshot();
  for (const Ref<SimEntity>& ref : snap) {
    SimEntity* e = ref.get();
    if (!e || !e->Active() || !e->Enabled() || e->Anchored() || e->Stopped()) continue;
    const Point p0 = e->At();
    const double x1 = p0.X + e->Vx() * dt, y1 = p0.Y + e->Vy() * dt;
    double x = x1, y = y1;
    bool crossed[4];
    for (int j = 0; j < 4; ++j) {
      // Tested on the unclamped target, and only true when the step leads from inside to outside,
      // so an entity that stays outside is not reported at every step.
      crossed[j] = !outside(j, p0.X, p0.Y) && outside(j, x1, y1);
      // The reaction, in contrast, also applies to an entity that began outside. With x 2, Vx -200
      // and dt 0.02 the target is -2: a bounce turns Vx to 200 and puts x at 0.
      if (!outside(j, x, y)) continue;
      switch (BoundaryMode::CrossAction(rules.boundary[j])) {
        case BoundaryMode::kCrossStop: e->SetStopped(true); break;
        case BoundaryMode::kCrossBounce:
          if (j == kBoundaryLeft || j == kBoundaryRight) {
            e->SetVx(-e->Vx());
          } else {
            e->SetVy(-e->Vy());
          }
          break;
        // Goes on with the next edge of the loop, past the clamping below, so in the other modes
        // the entity moves on out of the field.
        default: continue;
      }
      if (j == kBoundaryLeft) x = 0;
      if (j == kBoundaryTop) y = 0;
      if (j == kBoundaryRight) x = maxX;
      if (j == kBoundaryBottom) y = maxY;
    }
    e->SetAt(Point{x, y});
    for (int j = 0; j < 4; ++j) {
      if (!crossed[j] || !BoundaryMode::CrossEvents(rules.boundary[j])) continue;
      if (!out.crossings) out.crossings = makeRef<SimCrossings>();
      // Carries the position after clamping, the same one the entity was just given.
      out.crossings->Add(makeRef<SimCrossing>(ref, j, Point{x, y}));
    }
  }

  // The candidates: the listed entities, then the border entities.
  std::shared_ptr<const Borders> borders;
  {
    std::lock_guard lk(bordersMu_);
    borders = borders_;
  }
  // The snapshot and the borders' copy hold the candidates' entities.
  std::vector<HitCandidate>& cands = impl_->cands;
  cands.clear();
  cands.reserve(snap.size() + borders->size());
  auto addCandidate = [&](SimEntity* e) {
    HitCandidate c;
    Point at;
    e->ReadShape(at, c.area);
    // An entity without a hit area moves but cannot touch anything.
    if (!c.area) return;
    c.kind = e->Kind();
    c.subkind = e->Subkind();
    // The body points at the area without owning it; c.area holds it and moves into the list along
    // with the body.
    c.body = HitBody{e, c.area.get(), at.X, at.Y};
    cands.push_back(std::move(c));
  };
  // Anchored and stopped entities were skipped by the motion above but do take part here, so
  // moving ones can hit them.
  for (const Ref<SimEntity>& e : snap)
    if (e && e->Active() && e->Enabled()) addCandidate(e.get());
  for (const Ref<SimEntity>& e : *borders)
    if (e->Active()) addCandidate(e.get());
  out.hits = impl_->pass.run(cands, rules, search_.load(std::memory_order_relaxed) == PairSearch::Grid);
  cands.clear();  // the hit areas are let go before the snapshot
  return out;
}

void SimMHEngine::emitIfAny(SimGameCore& g, Report r, bool onEngineThread) {
  // Entities may have been deactivated since the step released its lock, so their entries are
  // dropped before the report is posted.
  if (r.crossings) r.crossings->retainLive([](const SimCrossing& c) { return c.Entity->Active(); });
  if (r.hits) r.hits->retainLive([](const SimHit& h) { return h.Entity1->Active() && h.Entity2->Active(); });
  const int64_t tick = g.clock() ? g.clock()->Ticks() : 0;
  Value crossings, hits;
  if (r.crossings && r.crossings->Len() > 0) crossings = Value::object(makeRef<SimCrossingEvent>(tick, r.crossings));
  if (r.hits && r.hits->Len() > 0) hits = Value::object(makeRef<SimHitEvent>(tick, r.hits));
  // Nothing is posted for an empty report, so no acknowledgement is awaited and the thread goes on
  // at its rate.
  if (crossings.isNull() && hits.isNull()) return;
  std::shared_ptr<const MotionPoster> poster;
  {
    std::lock_guard lk(mu_);
    poster = poster_;
    // Counted before the post, because the Ack may arrive before the poster returns. The copied
    // pointer keeps the poster alive if another is bound meanwhile.
    if (poster) {
      latestAsOfTick_ = tick;
      ++latestCycle_;
      ++pendingAcks_;
    }
  }
  if (!poster) {
    if (!onEngineThread) raise(kUnboundMessage);
    // No script would see the fault; say it once and drop the report.
    if (!warnedUnbound_.exchange(true))
      std::fprintf(stderr, "%s (reports are dropped until it is)\n", kUnboundMessage);
    return;
  }
  if (!(*poster)(Value::object(&g), crossings, hits)) {
    // Refused by a closed queue: as if it had never been posted.
    std::lock_guard lk(mu_);
    if (pendingAcks_ > 0) --pendingAcks_;
    --latestCycle_;
  }
}

// ---------------------------------------------------------------- acknowledgement and handler

void SimMHEngine::Ack(int64_t tick) {
  std::lock_guard lk(mu_);
  if (pendingAcks_ > 0) --pendingAcks_;
  // Only the Ack that clears the last pending post moves the acknowledged marks: with two pending,
  // the first just lowers the count and the second records its tick and the latest cycle.
  if (pendingAcks_ == 0) {
    ackedAsOfTick_ = tick;
    ackedCycle_ = latestCycle_;
  }
}

bool SimMHEngine::Backlog() const {
  std::lock_guard lk(mu_);
  // One cycle under way is normal: latest 5 with acknowledged 4 is no backlog, with acknowledged 3
  // it is.
  return latestCycle_ - ackedCycle_ > 1;
}

int64_t SimMHEngine::PendingAcks() const {
  std::lock_guard lk(mu_);
  return pendingAcks_;
}
int64_t SimMHEngine::LatestCycle() const {
  std::lock_guard lk(mu_);
  return latestCycle_;
}
int64_t SimMHEngine::AckedCycle() const {
  std::lock_guard lk(mu_);
  return ackedCycle_;
}
int64_t SimMHEngine::LatestAsOfTick() const {
  std::lock_guard lk(mu_);
  return latestAsOfTick_;
}
int64_t SimMHEngine::AckedAsOfTick() const {
  std::lock_guard lk(mu_);
  return ackedAsOfTick_;
}

void SimMHEngine::bindMotionPoster(MotionPoster poster) {
  auto p = poster ? std::make_shared<const MotionPoster>(std::move(poster)) : nullptr;
  std::lock_guard lk(mu_);
  poster_ = std::move(p);
}

void SimMHEngine::BindOnMotion(KeptHandler handler) {
  // The queue is fixed at binding time; events keep going to this pipe until another poster is
  // bound.
  Ref<Pipe> queue(GetEventLoop()->pipe());
  bindMotionPoster([queue, handler](const Value& source, const Value& crossings, const Value& hits) {
    // The game's script was loaded again: its handler gets no more events
    // (the game's next frame ends it).
    if (!handler.usable()) return false;
    Ref<Event> ev = makeRef<Event>(source, handler, 0, ParamsToList({crossings, hits}));
    // A false result reaches emitIfAny, which takes back the pending acknowledgement. Otherwise
    // the thread would idle for an Ack that nobody sends.
    return queue->Post(Value::object(ev));
  });
}

int64_t SimMHEngine::ContactCount() const {
  std::lock_guard lk(stepMu_);
  return impl_->pass.contactCount();
}

// ---------------------------------------------------------------- border entities

void SimMHEngine::clearBorderEntities(Borders& b) {
  for (const Ref<SimEntity>& e : b) {
    // A step may still hold the old list. It shares these entities, so clearing the flag makes it
    // pass over those it has not yet added.
    e->SetActive(false);
    e->SetGameLink(nullptr);
  }
  b.clear();
}

void SimMHEngine::EnsureHitBoundaries() {
  Ref<SimGameCore> g = game();
  if (!g || !g->options()) return;
  const Size field = g->PixSize();
  const int64_t W = RequireIntegralDim("SimMHEngine.pixSize width", field.W);
  const int64_t H = RequireIntegralDim("SimMHEngine.pixSize height", field.H);
  // One bit for each edge with a hit action: edges 0 and 2 give 5.
  uint8_t mask = 0;
  for (int i = 0; i < 4; ++i)
    if (BoundaryMode::HitAction(g->options()->BoundaryModeAt(i)) != 0) mask |= uint8_t(1u << i);

  std::lock_guard lk(bordersMu_);
  if (bordersBuilt_ && W == borderW_ && H == borderH_ && mask == borderHitMask_) return;
  // Copies the references, not the entities: clearing the copy retires the entities themselves but
  // leaves the list a running step may be reading intact.
  Borders old = *borders_;
  clearBorderEntities(old);
  borderW_ = W;
  borderH_ = H;
  borderHitMask_ = mask;
  bordersBuilt_ = true;
  auto next = std::make_shared<Borders>();
  if (mask != 0 && W > 0 && H > 0) {
    // The slabs lie outside the field, half its size thick, and overlap at the corners. For 640 by
    // 480 the left one spans x -320 to 0 and y -240 to 720, so an entity that is well past the
    // edge still touches it.
    const int64_t tx = std::max<int64_t>(W / 2, 1), ty = std::max<int64_t>(H / 2, 1);
    const struct {
      int64_t x, y, w, h;
    } slabs[4] = {
        {-tx, -ty, tx, H + 2 * ty},
        {-tx, -ty, W + 2 * tx, ty},
        {W, -ty, tx, H + 2 * ty},
        {-tx, H, W + 2 * tx, ty},
    };
    for (int i = 0; i < 4; ++i) {
      if (!(mask & (1u << i))) continue;
      Ref<SimEntity> e = NewSimEntity();
      e->SetKind(kKindBorder);
      // The same index picks the mask bit, the slab and the subkind, so the order of the slabs
      // must match that of the boundary modes.
      e->SetSubkind(i);
      e->SetAnchored(true);
      e->SetEnabled(true);
      e->SetVisible(false);
      e->SetGameLink(g->link());
      e->SetAt(Point{double(slabs[i].x), double(slabs[i].y)});
      e->SetHitArea(makeRef<RectHitArea>(Rect{{0, 0}, {double(slabs[i].w), double(slabs[i].h)}}, kKindBorder));
      e->SetActive(true);
      next->push_back(std::move(e));
    }
  }
  // Published only once complete; a step sees either the old list or the new one, never a mixture.
  borders_ = std::move(next);
}

std::vector<Ref<SimEntity>> SimMHEngine::BorderEntities() const {
  std::lock_guard lk(bordersMu_);
  return *borders_;
}

}  // namespace wexel
