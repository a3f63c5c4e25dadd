// The motion-and-hit engine: steps by hand with every report caught, the
// boundary rules, contacts, hit records, border entities, acknowledgement,
// the thread, the grid search against the all-pairs search, and the
// engine thread running while a script changes the game under it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/sim/sim_engine.h"
#include "internal/core/sim/sim_game_core.h"
#include "internal/core/sim/sim_options.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

// What one motion event reported, in words: "cross C 0 (0, 20)" and
// "hit A B (111, 64) (-1, 0)", with the entities' names.
struct Caught {
  std::vector<std::vector<std::string>> events;  // one list of lines per event
  std::vector<int64_t> ticks;
};

struct World {
  Ref<SimGameCore> game = NewSimGameCore();
  std::map<const SimEntity*, std::string> names;
  Caught caught;
  bool accept = true;  // false: the poster acts as a closed queue

  World(double w, double h, int64_t rate) {
    game->storePixSize({w, h});
    game->clock()->SetMheRate(rate);
    game->mhe()->bindMotionPoster([this](const Value& source, const Value& c, const Value& hv) {
      EXPECT_EQ(source.asObject(), game.get());
      EXPECT_FALSE(c.isNull() && hv.isNull());
      std::vector<std::string> lines;
      if (auto* ce = c.objectAs<SimCrossingEvent>()) {
        caught.ticks.push_back(ce->AsOfTick);
        for (const auto& x : ce->Crossings->Items())
          lines.push_back(format("cross %s %d %s", names[x->Entity.get()], x->Boundary, x->At.String()));
      }
      if (auto* he = hv.objectAs<SimHitEvent>()) {
        for (const auto& x : he->Hits->Items())
          lines.push_back(format("hit %s %s %s %s", names[x->Entity1.get()], names[x->Entity2.get()], x->At.String(),
                                 x->Normal.String()));
      }
      caught.events.push_back(lines);
      return accept;
    });
  }

  Ref<SimEntity> add(const std::string& name, Ref<HitArea> area, double x, double y, double vx, double vy = 0) {
    Ref<SimEntity> e = NewSimEntity();
    e->SetHitArea(std::move(area));
    e->SetAt({x, y});
    e->SetVelocity(vx, vy);
    names[e.get()] = name;
    game->AddEntity(e);
    return e;
  }
  // Steps once and returns the one event's lines (none: empty).
  std::vector<std::string> step() {
    size_t before = caught.events.size();
    game->mhe()->Step();
    if (caught.events.size() == before) return {};
    EXPECT_EQ(caught.events.size(), before + 1);
    return caught.events.back();
  }
};

Ref<HitArea> circle(double r, int32_t kind) { return makeRef<CircleHitArea>(Point{0, 0}, r, kind); }

using Lines = std::vector<std::string>;

TEST(SimMHEngine, SevenStepsOfTwoCirclesAndAWallBouncer) {
  World w(256, 128, 10);
  w.game->options()->setBoundaryMode(kBoundaryLeft, 10);
  w.game->options()->AddHitMatrixEntry(1, 2, 0xA0);
  Ref<SimEntity> a = w.add("A", circle(5, 1), 100, 64, 100);
  Ref<SimEntity> b = w.add("B", circle(5, 2), 120, 64, -100);
  Ref<SimEntity> c = w.add("C", nullptr, 0.5, 20, -100);
  a->SetKind(1);
  b->SetKind(2);

  EXPECT_EQ(w.step(), (Lines{"cross C 0 (0, 20)"}));
  EXPECT_EQ(c->Vx(), 100);
  for (int i = 2; i <= 5; ++i) EXPECT_EQ(w.step(), Lines{}) << "step " << i;
  EXPECT_EQ(w.step(), (Lines{"hit A B (111, 64) (-1, 0)"}));
  EXPECT_EQ(a->At().String(), "(104.75, 64)");
  EXPECT_EQ(b->At().String(), "(115.25, 64)");
  EXPECT_EQ(a->Vx(), -100);
  EXPECT_EQ(b->Vx(), 100);
  EXPECT_EQ(w.step(), Lines{});
  EXPECT_EQ(c->At().String(), "(6, 20)");
  EXPECT_EQ(w.game->mhe()->ActualRate(), 10);
  EXPECT_EQ(w.game->mhe()->PendingAcks(), 2);
  EXPECT_EQ(w.game->mhe()->LatestCycle(), 2);
}

TEST(SimMHEngine, BoundaryRules) {
  const struct {
    const char* what;
    int32_t boundary;
    uint8_t mode;
    double x, y, vx, vy;
    double wantX, wantY, wantVx, wantVy;
    bool stopped;
    const char* report;  // "" none
  } cases[] = {
      {"stop", kBoundaryLeft, 1, 0.5, 5, -100, 0, 0, 5, -100, 0, true, ""},
      {"bounce", kBoundaryLeft, 2, 0.5, 5, -100, 0, 0, 5, 100, 0, false, ""},
      {"events only", kBoundaryLeft, 8, 0.5, 5, -100, 0, -0.5, 5, -100, 0, false, "cross E 0 (-0.5, 5)"},
      {"action 3 does nothing", kBoundaryLeft, 3, 0.5, 5, -100, 0, -0.5, 5, -100, 0, false, ""},
      {"already outside", kBoundaryLeft, 8, -1, 5, -100, 0, -2, 5, -100, 0, false, ""},
      {"on the right edge", kBoundaryRight, 10, 638, 5, 100, 0, 639, 5, 100, 0, false, ""},
      {"past the right edge", kBoundaryRight, 10, 639, 5, 100, 0, 639, 5, -100, 0, false, "cross E 2 (639, 5)"},
      {"top bounce", kBoundaryTop, 10, 5, 0.5, 0, -100, 5, 0, 0, 100, false, "cross E 1 (5, 0)"},
      {"bottom stop", kBoundaryBottom, 9, 5, 478.5, 0, 100, 5, 479, 0, 100, true, "cross E 3 (5, 479)"},
  };
  for (const auto& c : cases) {
    World w(640, 480, 10);
    w.game->options()->setBoundaryMode(c.boundary, c.mode);
    Ref<SimEntity> e = w.add("E", nullptr, c.x, c.y, c.vx, c.vy);
    Lines got = w.step();
    EXPECT_EQ(got, *c.report ? Lines{c.report} : Lines{}) << c.what;
    EXPECT_EQ(e->At().X, c.wantX) << c.what;
    EXPECT_EQ(e->At().Y, c.wantY) << c.what;
    EXPECT_EQ(e->Vx(), c.wantVx) << c.what;
    EXPECT_EQ(e->Vy(), c.wantVy) << c.what;
    EXPECT_EQ(e->Stopped(), c.stopped) << c.what;
  }
}

TEST(SimMHEngine, WhoMovesAndWhoIsTested) {
  World w(640, 480, 100);
  Ref<SimEntity> still = w.add("still", nullptr, 10, 10, 100);
  still->SetStopped(true);
  Ref<SimEntity> anchored = w.add("anchored", nullptr, 20, 10, 100);
  anchored->SetAnchored(true);
  Ref<SimEntity> off = w.add("off", nullptr, 30, 10, 100);
  off->SetEnabled(false);
  Ref<SimEntity> gone = w.add("gone", nullptr, 40, 10, 100);
  w.game->entities()->Remove(gone.get());
  Ref<SimEntity> moving = w.add("moving", nullptr, 50, 10, 100, -20);
  w.step();
  EXPECT_EQ(still->At().X, 10);
  EXPECT_EQ(anchored->At().X, 20);
  EXPECT_EQ(off->At().X, 30);
  EXPECT_EQ(gone->At().X, 40);
  EXPECT_EQ(moving->At().String(), "(60, 8)");

  // A disabled entity is not hit-tested; a stopped one is.
  World h(640, 480, 10);
  h.game->options()->AddHitMatrixEntry(1, 1, 0x80 | 0x30);
  Ref<SimEntity> p = h.add("P", circle(5, 1), 100, 100, 0);
  Ref<SimEntity> q = h.add("Q", circle(5, 1), 104, 100, 0);
  q->SetStopped(true);
  q->SetEnabled(false);
  EXPECT_EQ(h.step(), Lines{});
  q->SetEnabled(true);
  EXPECT_EQ(h.step(), (Lines{"hit P Q (105, 100) (-1, 0)"}));
  EXPECT_EQ(p->At().X, 100);  // 0x30 neither stops nor bounces
  EXPECT_FALSE(p->Stopped());
}

TEST(SimMHEngine, ContactsReportOnceBounceEveryStepAndRenewAfterParting) {
  World w(640, 480, 10);
  w.game->options()->AddHitMatrixEntry(1, 1, 0xA0);
  Ref<SimEntity> a = w.add("A", circle(5, 1), 100, 100, 0);
  Ref<SimEntity> b = w.add("B", circle(5, 1), 109, 100, 0);
  b->SetAnchored(true);
  EXPECT_EQ(w.step(), (Lines{"hit A B (105, 100) (-1, 0)"}));
  EXPECT_EQ(a->At().X, 98.5);  // pushed by depth + 0.5
  EXPECT_EQ(w.game->mhe()->ContactCount(), 1);
  a->SetAt({100, 100});  // still touching: no report, pushed again
  EXPECT_EQ(w.step(), Lines{});
  EXPECT_EQ(a->At().X, 98.5);
  a->SetAt({50, 100});  // parted for a step
  EXPECT_EQ(w.step(), Lines{});
  EXPECT_EQ(w.game->mhe()->ContactCount(), 0);
  a->SetAt({100, 100});
  EXPECT_EQ(w.step(), (Lines{"hit A B (105, 100) (-1, 0)"}));

  // A stop rule stops both movers once; events without an action say nothing.
  World s(640, 480, 10);
  s.game->options()->AddHitMatrixEntry(1, 2, 0x90);
  s.game->options()->AddHitMatrixEntry(1, 3, 0x80);
  Ref<SimEntity> p = s.add("P", circle(5, 1), 100, 100, 10);
  Ref<SimEntity> q = s.add("Q", circle(5, 2), 108, 100, -10);
  Ref<SimEntity> r = s.add("R", circle(5, 3), 92, 100, 0);
  EXPECT_EQ(s.step(), (Lines{"hit P Q (105.1, 100) (-1, 0)"}));
  EXPECT_TRUE(p->Stopped());
  EXPECT_TRUE(q->Stopped());
  EXPECT_FALSE(r->Stopped());
}

TEST(SimMHEngine, HitRecordsOrderTheirEntitiesByKind) {
  const struct {
    int32_t kindA, subA, kindB, subB;
    const char* want;
  } cases[] = {
      {3, 0, 1, 5, "hit B A (105, 100) (1, 0)"},
      {1, 5, 3, 0, "hit A B (105, 100) (-1, 0)"},
      {2, 2, 2, 2, "hit A B (105, 100) (-1, 0)"},
      {2, 3, 2, 1, "hit B A (105, 100) (1, 0)"},
  };
  for (const auto& c : cases) {
    World w(640, 480, 10);
    w.game->options()->AddHitMatrixEntry(1, 1, 0xB0);
    Ref<SimEntity> a = w.add("A", circle(5, 1), 100, 100, 0);
    Ref<SimEntity> b = w.add("B", circle(5, 1), 108, 100, 0);
    a->SetKind(c.kindA);
    a->SetSubkind(c.subA);
    b->SetKind(c.kindB);
    b->SetSubkind(c.subB);
    EXPECT_EQ(w.step(), Lines{c.want}) << c.kindA << " " << c.kindB;
  }
}

TEST(SimMHEngine, BorderEntities) {
  World w(640, 480, 10);
  SimMHEngine* mhe = w.game->mhe();
  mhe->EnsureHitBoundaries();
  EXPECT_TRUE(mhe->BorderEntities().empty());  // no boundary has a hit action
  w.game->options()->setBoundaryMode(kBoundaryLeft, 0x30);
  int64_t before = LastSimEntityID();
  mhe->EnsureHitBoundaries();
  std::vector<Ref<SimEntity>> b = mhe->BorderEntities();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]->ID(), before + 1);
  EXPECT_EQ(b[0]->At().String(), "(-320, -240)");
  ASSERT_TRUE(b[0]->GetHitArea());
  EXPECT_EQ(static_cast<RectHitArea&>(*b[0]->GetHitArea()).GetRect().String(), "[(0, 0) 320x960]");
  EXPECT_EQ(b[0]->GetHitArea()->Kind(), kKindBorder);
  EXPECT_EQ(b[0]->Kind(), kKindBorder);
  EXPECT_EQ(b[0]->Subkind(), kBoundaryLeft);
  EXPECT_TRUE(b[0]->Anchored() && b[0]->Active() && b[0]->Enabled());
  EXPECT_FALSE(b[0]->Visible());
  EXPECT_EQ(b[0]->Game().get(), w.game.get());

  // The same hit actions and size: nothing is remade.
  w.game->options()->setBoundaryMode(kBoundaryLeft, 0x10);
  mhe->EnsureHitBoundaries();
  EXPECT_EQ(mhe->BorderEntities()[0].get(), b[0].get());
  // Another set: the old ones retire.
  w.game->options()->SetAllBoundaryModes(0x90);
  mhe->EnsureHitBoundaries();
  std::vector<Ref<SimEntity>> all = mhe->BorderEntities();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_FALSE(b[0]->Active());
  EXPECT_FALSE(b[0]->Game());
  const char* where[] = {"(-320, -240) [(0, 0) 320x960]", "(-320, -240) [(0, 0) 1280x240]",
                         "(640, -240) [(0, 0) 320x960]", "(-320, 480) [(0, 0) 1280x240]"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(all[i]->At().String() + " " + static_cast<RectHitArea&>(*all[i]->GetHitArea()).GetRect().String(),
              where[i]);

  // Hits against the borders follow the boundary modes; borders never hit
  // each other, nor an entity whose own kind is a border's.
  Ref<SimEntity> e = w.add("E", circle(5, 1), 2, 100, -100);
  Ref<SimEntity> pretender = w.add("P", circle(5, 1), 300, 2, 0);
  pretender->SetKind(kKindBorder);
  Lines got = w.step();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "hit  E (0, 100) (-1, 0)");  // the border (no name here) has the smaller kind
  EXPECT_EQ(e->At().X, 1);                        // 0x90 stops E where it is
  EXPECT_TRUE(e->Stopped());

  w.game->storePixSize({640.5, 480});
  EXPECT_EQ(faultOf([&] { mhe->EnsureHitBoundaries(); }), "SimMHEngine.pixSize width: must be integral, got 640.5");
  EXPECT_EQ(mhe->BorderEntities().size(), 4u);
}

TEST(SimMHEngine, AcknowledgementAndDelivery) {
  World w(256, 128, 10);
  SimMHEngine* mhe = w.game->mhe();
  w.game->options()->setBoundaryMode(kBoundaryLeft, 8);
  Ref<SimEntity> e = w.add("E", nullptr, 0.5, 5, -100);
  w.game->clock()->AddTicks(42);
  w.step();
  EXPECT_EQ(w.caught.ticks, std::vector<int64_t>{42});
  EXPECT_EQ(mhe->LatestAsOfTick(), 42);
  e->SetAt({0.5, 5});
  w.step();
  EXPECT_EQ(mhe->PendingAcks(), 2);
  EXPECT_TRUE(mhe->Backlog());
  mhe->Ack(7);
  EXPECT_EQ(mhe->PendingAcks(), 1);
  EXPECT_EQ(mhe->AckedCycle(), 0);
  mhe->Ack(9);
  EXPECT_EQ(mhe->AckedAsOfTick(), 9);
  EXPECT_EQ(mhe->AckedCycle(), 2);
  EXPECT_FALSE(mhe->Backlog());
  mhe->Ack(11);  // nothing pending: stays 0, records the tick
  EXPECT_EQ(mhe->PendingAcks(), 0);
  EXPECT_EQ(mhe->AckedAsOfTick(), 11);

  // A closed queue drops the event: nothing becomes pending.
  w.accept = false;
  e->SetAt({0.5, 5});
  w.step();
  EXPECT_EQ(mhe->PendingAcks(), 0);
  EXPECT_EQ(mhe->LatestCycle(), 2);

  // Unbound: a script's step fails, having moved and counted nothing.
  mhe->bindMotionPoster(nullptr);
  e->SetAt({0.5, 5});
  EXPECT_EQ(faultOf([&] { mhe->Step(); }), "SimMHEngine: events to deliver but #onMotion not bound");
  EXPECT_EQ(e->At().X, -0.5);
  EXPECT_EQ(mhe->LatestCycle(), 2);
  // Nothing to report: no handler is needed.
  mhe->Step();
}

// Waits (bounded) for a condition the engine's thread brings about.
template <class F>
bool eventually(F f) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!f()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A running game whose one entity e, at x = 0.5 and moving left, is turned
// round by the left wall (reported) on a 1 ms motion rate; `posted`, when
// given, counts the reports (shared with the poster: the thread may still
// be posting after Stop). The motion engine is left off.
struct WallGame {
  Ref<SimGameCore> g = NewSimGameCore();
  Ref<SimEntity> e = NewSimEntity();
  WallGame(double vx, std::shared_ptr<std::atomic<int>> posted) {
    g->storePixSize({256, 128});
    if (posted)
      g->mhe()->bindMotionPoster([posted](const Value&, const Value&, const Value&) {
        ++*posted;
        return true;
      });
    g->options()->setBoundaryMode(kBoundaryLeft, 10);
    e->SetAt({0.5, 5});
    e->SetVelocity(vx, 0);
    g->AddEntity(e);
    g->clock()->SetMheRate(1);
    g->clock()->SetState(SimClock::kStateRunning);
  }
};

TEST(SimMHEngine, TheThreadStepsOnlyWhenAllowedAndAcknowledged) {
  auto posted = std::make_shared<std::atomic<int>>(0);
  WallGame w(-100, posted);
  SimMHEngine* mhe = w.g->mhe();
  mhe->Start();
  mhe->Start();  // one thread
  // The motion engine is off: the thread idles.
  EXPECT_TRUE(mhe->Running());
  EXPECT_EQ(w.e->At().X, 0.5);
  w.g->options()->Set(SimGameOptions::kUseMotionEngine, true);
  ASSERT_TRUE(eventually([&] { return posted->load() == 1; }));
  // Until the event is acknowledged nothing moves and nothing is posted.
  w.e->SetAt({0.5, 5});
  w.e->SetVelocity(-100, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(posted->load(), 1);
  EXPECT_EQ(w.e->At().X, 0.5);
  mhe->Ack(0);
  ASSERT_TRUE(eventually([&] { return posted->load() == 2; }));
  EXPECT_GT(mhe->AvgStepNs()->N(), 0);
  mhe->Stop();
  EXPECT_FALSE(mhe->Running());
}

TEST(SimMHEngine, TheThreadDoesNotKeepAGameAlive) {
  auto posted = std::make_shared<std::atomic<int>>(0);
  WallGame w(-1000, posted);  // its report is never acknowledged
  w.g->options()->Set(SimGameOptions::kUseMotionEngine, true);
  w.g->mhe()->Start();
  ASSERT_TRUE(eventually([&] { return posted->load() == 1; }));
  w.g = nullptr;  // the thread waits for an acknowledgement: it must let go
  EXPECT_TRUE(eventually([&] { return !w.e->Game(); }));
}

TEST(SimMHEngine, AnUnboundReportOnTheThreadIsDroppedAndSaidOnce) {
  WallGame w(-1000, nullptr);
  w.g->options()->Set(SimGameOptions::kUseMotionEngine, true);
  testing::internal::CaptureStderr();
  w.g->mhe()->Start();
  // Bounces off the wall, back into it (turned round by hand), and so on.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(eventually([&] { return w.e->Vx() > 0; }));
    w.e->SetAt({0.5, 5});
    w.e->SetVx(-1000);
  }
  w.g->mhe()->Stop();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "SimMHEngine: events to deliver but #onMotion not bound (reports are dropped until it is)\n");
  EXPECT_EQ(w.g->mhe()->PendingAcks(), 0);
}

// Entities at the far ends of the number line, or at no number at all,
// neither stop the others' hits nor fail the step, with either search.
TEST(SimMHEngine, FarAwayEntitiesLeaveTheOthersHitsAlone) {
  for (auto search : {SimMHEngine::PairSearch::Grid, SimMHEngine::PairSearch::AllPairs}) {
    World w(640, 480, 10);
    w.game->mhe()->setPairSearch(search);
    w.game->options()->AddHitMatrixEntry(1, 1, 0x80 | 0x30);
    w.add("P", circle(5, 1), 100, 100, 0);
    w.add("Q", circle(5, 1), 104, 100, 0);
    w.add("west", circle(5, 1), -1e308, 100, 0);
    w.add("east", makeRef<RectHitArea>(Rect{{0, 0}, {10, 10}}, 1), 1e308, 100, 0);
    w.add("huge", makeRef<RectHitArea>(Rect{{0, 0}, {1e308, 1e308}}, 1), 1e308, 1e308, 0);
    w.add("inf", circle(5, 1), INFINITY, -INFINITY, 0);
    w.add("nan", circle(5, 1), NAN, 100, 0);
    EXPECT_EQ(w.step(), (Lines{"hit P Q (105, 100) (-1, 0)"}));
  }
}

// A step that fails on the thread (here its report cannot be delivered) is
// said once on standard error, however often it fails.
TEST(SimMHEngine, AFailedStepOnTheThreadIsSaidOnce) {
  WallGame w(-1000, nullptr);
  auto calls = std::make_shared<std::atomic<int>>(0);
  w.g->mhe()->bindMotionPoster([calls](const Value&, const Value&, const Value&) -> bool {
    ++*calls;
    throw std::runtime_error("the queue broke");
  });
  w.g->options()->Set(SimGameOptions::kUseMotionEngine, true);
  testing::internal::CaptureStderr();
  w.g->mhe()->Start();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(eventually([&] { return calls->load() == i; }));
    w.e->SetAt({0.5, 5});
    w.e->SetVx(-1000);
    w.g->mhe()->Ack(0);
  }
  w.g->mhe()->Stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SimMHEngine: a step failed: the queue broke (later failures are not reported)\n");
}

// ---------------------------------------------------------------- grid against all pairs

// A crowded field of circles and squares of random sizes, kinds, speeds and
// flags, a few shared hit areas, a huge rectangle, and borders: built twice
// from one seed, stepped with each search, compared after every step.
struct Crowd {
  World w{400, 300, 16};
  std::vector<Ref<SimEntity>> all;

  explicit Crowd(uint32_t seed, SimMHEngine::PairSearch search) {
    std::mt19937 rng(seed);
    auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    SimGameOptions* o = w.game->options();
    for (int i = 0; i < 4; ++i) o->setBoundaryMode(i, std::array<int, 4>{0xA2, 0x99, 0xB8, 0x31}[pick(4)]);
    for (int k = 0; k < 6; ++k) o->AddHitMatrixEntry(pick(4), pick(5) - 2, std::array<int, 5>{0xA0, 0x90, 0xB0, 0x80, 0x20}[pick(5)]);
    Ref<HitArea> shared = makeRef<CircleHitArea>(Point{1, 1}, 3, 1);
    for (int i = 0; i < 260; ++i) {
      Ref<HitArea> area;
      switch (pick(7)) {
        case 0: area = shared; break;
        case 1: area = makeRef<RectHitArea>(Rect{{uni(-4, 0), uni(-4, 0)}, {uni(1, 9), uni(1, 9)}}, pick(4)); break;
        case 2: area = nullptr; break;
        default: area = makeRef<CircleHitArea>(Point{uni(-2, 2), uni(-2, 2)}, uni(1, 7), pick(4)); break;
      }
      // Clusters make chains of responses.
      double cx = pick(2) ? uni(0, 400) : 200 + uni(-25, 25), cy = pick(2) ? uni(0, 300) : 150 + uni(-25, 25);
      Ref<SimEntity> e = w.add(std::to_string(i), area, cx, cy, uni(-400, 400), uni(-400, 400));
      e->SetKind(pick(4));
      e->SetSubkind(pick(3));
      e->SetAnchored(pick(9) == 0);
      e->SetStopped(pick(11) == 0);
      e->SetEnabled(pick(13) != 0);
      all.push_back(e);
    }
    all.push_back(w.add("wide", makeRef<RectHitArea>(Rect{{0, 0}, {380, 6}}, 2), 10, 200, 0, -50));
    all.push_back(w.add("far", makeRef<CircleHitArea>(Point{0, 0}, 4, 1), 1e6, 5, 0, 0));
    w.game->mhe()->EnsureHitBoundaries();
    w.game->mhe()->setPairSearch(search);
  }
  // Every number exactly (hexadecimal floats).
  std::string state() const {
    std::string s;
    char line[160];
    for (const auto& e : all) {
      Point p = e->At();
      std::snprintf(line, sizeof line, "%a %a %a %a %d\n", p.X, p.Y, e->Vx(), e->Vy(), int(e->Stopped()));
      s += line;
    }
    return s;
  }
};

TEST(SimMHEngine, GridSearchMatchesEveryPairSearch) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    Crowd grid(seed, SimMHEngine::PairSearch::Grid), every(seed, SimMHEngine::PairSearch::AllPairs);
    for (int step = 0; step < 12; ++step) {
      Lines g = grid.w.step(), a = every.w.step();
      ASSERT_EQ(g, a) << "seed " << seed << " step " << step;
      ASSERT_EQ(grid.state(), every.state()) << "seed " << seed << " step " << step;
      ASSERT_EQ(grid.w.game->mhe()->ContactCount(), every.w.game->mhe()->ContactCount());
      if (step == 0) {
        EXPECT_FALSE(g.empty()) << "seed " << seed;  // the crowd does collide
      }
    }
  }
}

// The engine's thread steps while this thread changes everything a script
// can: under ThreadSanitizer this shows any access that is not guarded.
TEST(SimMHEngine, ScriptsChangeTheGameWhileTheThreadSteps) {
  Ref<SimGameCore> g = NewSimGameCore();
  g->storePixSize({320, 240});
  SimMHEngine* mhe = g->mhe();
  auto posted = std::make_shared<std::atomic<int>>(0);  // the thread may post after Stop
  mhe->bindMotionPoster([posted](const Value&, const Value&, const Value&) {
    ++*posted;
    return true;
  });
  SimGameOptions* o = g->options();
  o->SetAllBoundaryModes(0xAA);
  o->Set(SimGameOptions::kUseMotionEngine, true);
  std::vector<Ref<SimEntity>> es;
  for (int i = 0; i < 40; ++i) {
    Ref<SimEntity> e = NewSimEntity();
    e->SetHitArea(makeRef<CircleHitArea>(Point{0, 0}, 6, i % 3));
    e->SetAt({double(8 * i % 320), double(6 * i % 240)});
    e->SetVelocity(300 - 15 * i, 7 * i - 140);
    g->AddEntity(e);
    es.push_back(e);
  }
  mhe->EnsureHitBoundaries();
  g->clock()->SetMheRate(1);
  g->clock()->SetState(SimClock::kStateRunning);
  mhe->Start();
  for (int round = 0; round < 300; ++round) {
    SimEntity* e = es[size_t(round) % es.size()].get();
    o->AddHitMatrixEntry(round % 3, (round + 1) % 3, 0x80 | (round % 4) << 4);
    o->setBoundaryMode(round % 4, round % 2 ? 0xAA : 0x99);
    e->SetAt({double(round % 300), 100});
    e->SetVelocity(round % 2 ? 200 : -200, 50);
    e->SetStopped(false);
    if (round % 50 == 0) {
      e->SetHitArea(nullptr);
      g->entities()->Remove(e);
      e->SetHitArea(makeRef<RectHitArea>(Rect{{0, 0}, {5, 5}}, 1));
      g->AddEntity(Ref<SimEntity>(e));
      g->storePixSize({round % 100 ? 320.0 : 300.0, 240});
      mhe->EnsureHitBoundaries();
    }
    if (round % 7 == 0) mhe->Step();
    (void)e->At();
    mhe->Ack(round);
    if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  mhe->Stop();
  EXPECT_GT(posted->load(), 0);
}

}  // namespace
}  // namespace wexel
