// Hit tests between circles and rectangles, the degenerate normals, the
// bounce response, the hit-matrix lookup and the pair mode.
#include <gtest/gtest.h>

#include <cmath>

#include "internal/core/sim/sim_engine.h"
#include "internal/core/sim/sim_hit.h"
#include "internal/core/sim/sim_options.h"

namespace wexel {
namespace {

// An active entity at (x, y) with a hit area, and its body.
struct Thing {
  Ref<SimEntity> e = NewSimEntity();
  Ref<HitArea> area;
  HitBody body;
  // The body holds plain pointers taken from e and area, so it is valid only while this Thing
  // lives. They come from the member area, since the parameter has been moved from by then.
  // Activity is set directly, without a game, because applyBounce does not treat an inactive
  // entity as a mover.
  Thing(Ref<HitArea> a, double x, double y, double vx = 0, double vy = 0, bool anchored = false) : area(std::move(a)) {
    e->SetAt({x, y});
    e->SetVelocity(vx, vy);
    e->SetAnchored(anchored);
    e->SetActive(true);
    body = HitBody{e.get(), area.get(), x, y};
  }
};

Ref<HitArea> circle(double r, double cx = 0, double cy = 0) { return makeRef<CircleHitArea>(Point{cx, cy}, r, 1); }
Ref<HitArea> rect(double x, double y, double w, double h) { return makeRef<RectHitArea>(Rect{{x, y}, {w, h}}, 1); }

// The fatal assertion returns from this helper only, so a missed hit skips its own numbers and the
// caller's table carries on.
void expectHit(const HitResult& r, double nx, double ny, double px, double py, double depth, const char* what) {
  ASSERT_TRUE(r.hit) << what;
  EXPECT_NEAR(r.nx, nx, 1e-12) << what;
  EXPECT_NEAR(r.ny, ny, 1e-12) << what;
  EXPECT_NEAR(r.px, px, 1e-12) << what;
  EXPECT_NEAR(r.py, py, 1e-12) << what;
  EXPECT_NEAR(r.depth, depth, 1e-12) << what;
}

TEST(SimHitTests, ShapesAgainstShapes) {
  // Normals point from A to B. Circles of radius 5 that are 9 apart overlap by 5 + 5 - 9 = 1,
  // while exactly 10 apart is no hit. For a circle centred inside a rectangle, the depth is the
  // distance to the nearest edge plus the radius: 3 + 2 = 5 on the left. Rectangles separate along
  // the axis of smaller overlap: 10 - 8 = 2 in x beats 10 - 3 = 7 in y, with the contact halfway
  // along the y overlap, (3 + 10) / 2 = 6.5. Equal overlaps choose y.
  const struct {
    const char* what;
    Ref<HitArea> a;
    double ax, ay, avx;
    Ref<HitArea> b;
    double bx, by;
    bool hit;
    double nx = 0, ny = 0, px = 0, py = 0, depth = 0;
  } cases[] = {
      {"circles touching", circle(5), 0, 0, 0, circle(5), 10, 0, false},
      {"circles overlapping", circle(5), 0, 0, 0, circle(5), 9, 0, true, 1, 0, 5, 0, 1},
      {"circles diagonal", circle(5), 0, 0, 0, circle(5), 3, 4, true, 0.6, 0.8, 3, 4, 5},
      // One centre: the normal goes against A's motion relative to B, else
      // from B's anchor toward A's, else (1, 0); the depth is both radii.
      {"same centre, moving", circle(5), 0, 0, 10, circle(3), 0, 0, true, -1, 0, -5, 0, 8},
      {"same centre, anchors apart", circle(5, 5, 0), 0, 0, 0, circle(3, -5, 0), 10, 0, true, -1, 0, 0, 0, 8},
      {"same centre, still", circle(5), 0, 0, 0, circle(3), 0, 0, true, 1, 0, 5, 0, 8},
      // A circle inside a rectangle, nearest the left edge: out to the left.
      {"circle inside, left", circle(2), 3, 5, 0, rect(0, 0, 20, 10), 0, 0, true, 1, 0, 0, 5, 5},
      {"circle inside, tie", circle(2), 10, 15, 0, rect(0, 0, 20, 30), 0, 0, true, 1, 0, 0, 15, 12},
      {"circle inside, top", circle(2), 10, 1, 0, rect(0, 0, 20, 10), 0, 0, true, 0, 1, 10, 0, 3},
      {"circle inside, bottom", circle(2), 10, 9, 0, rect(0, 0, 20, 10), 0, 0, true, 0, -1, 10, 10, 3},
      {"circle beside", circle(3), -2, 5, 0, rect(0, 0, 20, 10), 0, 0, true, 1, 0, 0, 5, 1},
      {"circle off the corner", circle(3), -2, -2, 0, rect(0, 0, 20, 10), 0, 0, true, M_SQRT1_2, M_SQRT1_2, 0, 0,
       3 - std::sqrt(8.0)},
      {"circle clear", circle(3), -3, 5, 0, rect(0, 0, 20, 10), 0, 0, false},
      {"rect then circle", rect(0, 0, 20, 10), 0, 0, 0, circle(3), 22, 5, true, 1, 0, 20, 5, 1},
      {"rects, x overlap", rect(0, 0, 10, 10), 0, 0, 0, rect(8, 3, 10, 10), 0, 0, true, 1, 0, 10, 6.5, 2},
      {"rects, B to the left", rect(0, 0, 10, 10), 8, 3, 0, rect(0, 0, 10, 10), 0, 0, true, -1, 0, 8, 6.5, 2},
      {"rects, equal overlaps", rect(0, 0, 10, 10), 0, 0, 0, rect(8, 8, 10, 10), 0, 0, true, 0, 1, 9, 10, 2},
      {"rects, B above", rect(0, 0, 10, 10), 0, 5, 0, rect(0, 0, 10, 10), 1, 0, true, 0, -1, 5.5, 5, 5},
      {"rects sharing an edge", rect(0, 0, 10, 10), 0, 0, 0, rect(10, 0, 10, 10), 0, 0, false},
      {"inverted rect", rect(0, 0, -10, 10), 0, 0, 0, rect(-5, 0, 10, 10), 0, 0, false},
  };
  for (const auto& c : cases) {
    Thing a(c.a, c.ax, c.ay, c.avx), b(c.b, c.bx, c.by);
    HitResult r = hitTestPair(a.body, b.body);
    if (!c.hit) {
      EXPECT_FALSE(r.hit) << c.what;
      EXPECT_EQ(r.depth, 0) << c.what;
      continue;
    }
    expectHit(r, c.nx, c.ny, c.px, c.py, c.depth, c.what);
  }
  // The rectangle test itself points from the rectangle toward the circle.
  Thing c(circle(2), 3, 5), r(rect(0, 0, 20, 10), 0, 0);
  // Same geometry as the "circle inside, left" row, where hitTestPair gives (1, 0): with the
  // circle first, the pair test has to flip this normal.
  expectHit(hitCircleRect(c.body, r.body), -1, 0, 0, 5, 5, "circle-rect");
}

TEST(SimHitTests, NaNPositionsNeverHit) {
  // Comparisons with NaN are false, so a test that looked only for proof of separation would
  // report a hit here. The three calls cover circle-circle, circle-rectangle and
  // rectangle-rectangle.
  Thing a(circle(5), std::nan(""), 0), b(circle(5), 0, 0), r(rect(0, 0, 4, 4), std::nan(""), 0);
  EXPECT_FALSE(hitTestPair(a.body, b.body).hit);
  EXPECT_FALSE(hitTestPair(b.body, r.body).hit);
  EXPECT_FALSE(hitTestPair(r.body, r.body).hit);
}

TEST(SimHitResponse, BounceExchangesOrReflectsAndSeparates) {
  // A lone mover has its velocity along n reflected, 100 to -100, keeps its 20 across n, and takes
  // the whole 2.5 of separation. Two movers exchange their components along n and take 1.25 each,
  // so B goes from 10 to 11.25. Entities already parting keep their velocities but are still
  // separated.
  const struct {
    const char* what;
    double avx, avy;
    bool aAnchored;
    double bvx, bvy;
    bool bAnchored;
    bool aStopped;
    double wantAvx, wantAvy, wantBvx, wantAx, wantBx;
  } cases[] = {
      // Along n = (1, 0) with depth 2: c = 2.5.
      {"mover against anchored", 100, 20, false, 0, 0, true, false, -100, 20, 0, -2.5, 10},
      {"mover moving away", -100, 20, false, 0, 0, true, false, -100, 20, 0, -2.5, 10},
      {"two movers", 100, 0, false, -50, 0, false, false, -50, 0, 100, -1.25, 11.25},
      {"two movers parting", -10, 0, false, 10, 0, false, false, -10, 0, 10, -1.25, 11.25},
      {"stopped is still a mover", 100, 0, false, 0, 0, true, true, -100, 0, 0, -2.5, 10},
      {"anchored B moving into A", 0, 0, true, -30, 5, false, false, 0, 0, 30, 0, 12.5},
      {"neither moves", 5, 0, true, -5, 0, true, false, 5, 0, -5, 0, 10},
  };
  for (const auto& c : cases) {
    // The circles do not really overlap: radius 1, centres 10 apart. applyBounce works from the
    // normal and depth it is handed.
    Thing a(circle(1), 0, 0, c.avx, c.avy, c.aAnchored), b(circle(1), 10, 0, c.bvx, c.bvy, c.bAnchored);
    a.e->SetStopped(c.aStopped);
    applyBounce(a.body, b.body, 1, 0, 2);
    EXPECT_EQ(a.e->Vx(), c.wantAvx) << c.what;
    EXPECT_EQ(a.e->Vy(), c.wantAvy) << c.what;
    EXPECT_EQ(b.e->Vx(), c.wantBvx) << c.what;
    EXPECT_EQ(a.e->At().X, c.wantAx) << c.what;
    // The body carries its own copy of the position, which has to move together with the entity's.
    EXPECT_EQ(a.body.x, c.wantAx) << c.what;
    EXPECT_EQ(b.e->At().X, c.wantBx) << c.what;
  }
  // An inactive entity is not a mover; a depth of 0 separates nothing.
  Thing a(circle(1), 0, 0, 10, 0), b(circle(1), 10, 0, -10, 0);
  a.e->SetActive(false);
  // B still bounces off the inactive A, from -10 to 10, yet the result is kMovedNone: it reports
  // changes of position, not of velocity.
  EXPECT_EQ(applyBounce(a.body, b.body, 1, 0, 0), kMovedNone);
  EXPECT_EQ(a.e->Vx(), 10);
  EXPECT_EQ(b.e->Vx(), 10);
}

TEST(SimHitRecords, NormalsForScripts) {
  // Slanted normals are scaled by 1000, so (0.6, -0.8) gives (600, -800). When one component is
  // below about 0.001 the result is a unit axis vector instead, and a zero normal gives (1, 0).
  const struct {
    double nx, ny, wantX, wantY;
  } cases[] = {
      {0.7071, 0.7071, 707.1, 707.1}, {0.9999995, 0.0009999, 1, 0}, {-0.0005, -1, 0, -1},
      {-1, 0, -1, 0},                 {0, 0, 1, 0},                  {0.6, -0.8, 600, -800},
  };
  for (const auto& c : cases) {
    Point p = normalToPoint(c.nx, c.ny);
    EXPECT_NEAR(p.X, c.wantX, 1e-9) << c.nx << " " << c.ny;
    EXPECT_NEAR(p.Y, c.wantY, 1e-9) << c.nx << " " << c.ny;
  }
}

TEST(SimHitMatrix, LookupWildcardsAndBorders) {
  Ref<SimGameOptions> o = NewSimGameOptions();
  EXPECT_EQ(o->LookupHitMatrix(1, 2), 0x20);  // no matrix
  o->AddHitMatrixEntry(7, 8, 0x90);
  EXPECT_EQ(o->LookupHitMatrix(1, 2), 0x20);  // a matrix without a matching entry
  o->AddHitMatrixEntry(1, kKindAll, 0x10);
  o->AddHitMatrixEntry(2, kKindAll, 0x30);
  // Kinds 1 and 2 each have a wildcard entry, so the pair {1, 2} matches two that disagree and
  // gets the default 0x20, while {1, 3} matches one and gets 0x10. A wildcard does not cover
  // borders, so {1, kKindBorder} also stays at the default.
  const struct {
    int32_t k1, k2;
    uint8_t want;
  } cases[] = {{1, 2, 0x20}, {2, 1, 0x20}, {1, 3, 0x10}, {3, 1, 0x10},          {1, 1, 0x10},
               {2, 2, 0x30}, {8, 7, 0x90}, {1, kKindBorder, 0x20}, {4, 5, 0x20}};
  for (const auto& c : cases) EXPECT_EQ(o->LookupHitMatrix(c.k1, c.k2), c.want) << c.k1 << " " << c.k2;
  o->AddHitMatrixEntry(kKindAll, kKindAll, 0xA0);
  EXPECT_EQ(o->LookupHitMatrix(1, 2), 0xA0);  // two wildcards: the {-2, -2} entry
  EXPECT_EQ(o->LookupHitMatrix(4, 5), 0xA0);

  // Pair modes from the hit areas' kinds and the borders' subkinds.
  o->SetAllBoundaryModes(0x18);
  o->setBoundaryMode(kBoundaryRight, 0xB0);
  SimHitRules rules = o->Rules();
  // For a border the subkind is the edge index that selects the boundary mode, whichever side of
  // the pair it is on. Subkind 7 names no edge, and two borders have no single edge to ask, so
  // both give 0x20.
  EXPECT_EQ(rules.ResolveHitPairMode(kKindBorder, kBoundaryRight, 5, 0), 0xB0);
  EXPECT_EQ(rules.ResolveHitPairMode(5, 0, kKindBorder, kBoundaryTop), 0x18);
  EXPECT_EQ(rules.ResolveHitPairMode(5, 0, kKindBorder, 7), 0x20);
  EXPECT_EQ(rules.ResolveHitPairMode(kKindBorder, 0, kKindBorder, 2), 0x20);
  o->AddHitMatrixEntry(1, kKindBorder, 0x10);  // decides kind 1 against every border
  // Without the new entry this would be the right edge's 0xB0; an explicit matrix entry comes
  // before the boundary mode.
  EXPECT_EQ(o->Rules().ResolveHitPairMode(kKindBorder, kBoundaryRight, 1, 0), 0x10);
  EXPECT_EQ(o->Rules().ResolveHitPairMode(1, 3, 2, 9), 0xA0);

  Ref<SimEntity> a = NewSimEntity(), b = NewSimEntity();
  a->SetHitArea(makeRef<RectHitArea>(Rect{}, kKindBorder));
  a->SetSubkind(kBoundaryRight);
  b->SetHitArea(makeRef<CircleHitArea>(Point{}, 1, 5));
  // If this kind were used, the pair would be border against border and give 0x20 rather than the
  // right edge's 0xB0.
  b->SetKind(kKindBorder);  // the entity's own kind plays no part here
  EXPECT_EQ(o->ResolveHitPairMode(*a, *b), 0xB0);
}

}  // namespace
}  // namespace wexel
