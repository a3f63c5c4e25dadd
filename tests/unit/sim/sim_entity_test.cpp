// Entities, their hit areas, the entity list, the bounded move and the
// game's boundary-mode options.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "internal/core/sim/sim_entity.h"
#include "internal/core/sim/sim_game_core.h"
#include "internal/core/sim/sim_options.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

// Checks how an entity's state changes as it is created, listed in a game, moved and removed, and
// how the options derive one setting from others. The size given here is the field that bounded
// moves are held to. Listing an entity makes it active and links it to the game, and removing it
// undoes both; that activity decides whether a hit area may be set. Refused calls go through
// faultOf, which hands back the message.
Ref<SimGameCore> gameOf(double w, double h) {
  Ref<SimGameCore> g = NewSimGameCore();
  g->storePixSize(Size{w, h});
  return g;
}

TEST(SimEntity, ANewEntityAndItsNarrowFields) {
  int64_t before = LastSimEntityID();
  Ref<SimEntity> e = NewSimEntity();
  EXPECT_EQ(e->ID(), before + 1);
  EXPECT_EQ(e->At().X, 0);
  EXPECT_EQ(e->At().Y, 0);
  EXPECT_TRUE(e->Visible());
  EXPECT_TRUE(e->Enabled());
  EXPECT_FALSE(e->Active() || e->Anchored() || e->Stopped());
  EXPECT_FALSE(e->Game());
  // The OR is zero only if all four fields are zero, so one stray bit fails the check.
  EXPECT_EQ(e->Kind() | e->Subkind() | e->State() | e->Zorder(), 0);
  EXPECT_EQ(e->Vx(), 0);

  // Kind keeps 32 signed bits and zorder 16: 2147483648 is 2^31 and wraps to -2^31, and 40000
  // becomes 40000 - 65536 = -25536.
  e->SetKind(2147483648LL);
  e->SetZorder(40000);
  e->SetSubkind(-1);
  EXPECT_EQ(e->Kind(), -2147483648LL);
  EXPECT_EQ(e->Zorder(), -25536);
  EXPECT_EQ(e->Subkind(), -1);

  // The script's data: one empty object until replaced.
  Value d1 = e->Data(), d2 = e->Data();
  EXPECT_EQ(d1.asObject(), d2.asObject());
  e->SetData(Value());
  EXPECT_NE(e->Data().asObject(), d1.asObject());
}

TEST(SimEntity, MoveInBoundsKeepsTheShapeInsideTheField) {
  const Ref<HitArea> none;
  // With no area the anchor itself is clamped: 250 + 20 stops at 255, one short of the width, and
  // 10 - 30 at 0. A shape tightens the limits by its reach from the anchor: 256 - 16 = 240 for the
  // rectangle, 256 - 8 = 248 for the circle, and 4 for the rectangle starting at -4. The one too
  // wide to fit ends at 255, as with no area.
  const struct {
    const char* what;
    Ref<HitArea> area;
    double x, y, dx, dy;
    double wantX, wantY;
  } cases[] = {
      {"no area", none, 250, 10, 20, -30, 255, 0},
      {"rect 16", makeRef<RectHitArea>(Rect{{0, 0}, {16, 16}}, 1), 250, 10, 20, -30, 240, 0},
      {"circle 8", makeRef<CircleHitArea>(Point{0, 0}, 8, 1), 250, 10, 20, -30, 248, 8},
      {"rect wider than the field", makeRef<RectHitArea>(Rect{{0, 0}, {300, 16}}, 1), 250, 10, 20, 0, 255, 10},
      {"offset rect", makeRef<RectHitArea>(Rect{{-4, -4}, {8, 8}}, 1), 1, 1, -10, -10, 4, 4},
      {"inside", makeRef<CircleHitArea>(Point{0, 0}, 8, 1), 100, 60, 3, 4, 103, 64},
  };
  Ref<SimGameCore> g = gameOf(256, 128);
  for (const auto& c : cases) {
    Ref<SimEntity> e = NewSimEntity();
    e->SetHitArea(c.area);
    e->SetAt({c.x, c.y});
    e->SetVelocity(5, 6);
    e->SetAnchored(true);  // does not prevent the move
    // Has to follow SetHitArea, which faults when given an area for an active entity.
    g->AddEntity(e);
    e->MoveInBounds(c.dx, c.dy);
    EXPECT_EQ(e->At().X, c.wantX) << c.what;
    EXPECT_EQ(e->At().Y, c.wantY) << c.what;
    EXPECT_EQ(e->Vx(), 5) << c.what;
  }
  Ref<SimEntity> loose = NewSimEntity();
  loose->SetAt({3, 4});
  EXPECT_EQ(faultOf([&] { loose->MoveInBounds(1, 1); }), "SimEntity.moveInBounds: entity has no SimGame");
  EXPECT_EQ(loose->At().X, 3);
}

TEST(SimEntity, HitAreasAreSetOnlyWhileInactive) {
  Ref<SimGameCore> g = gameOf(256, 128);
  Ref<SimEntity> e = NewSimEntity();
  Ref<HitArea> first = makeRef<CircleHitArea>(Point{1, 2}, 3, 4);
  e->SetHitArea(first);
  g->AddEntity(e);
  EXPECT_EQ(faultOf([&] { e->SetHitArea(makeRef<RectHitArea>(Rect{}, 1)); }), "SimEntity.setHitArea: entity is active");
  EXPECT_EQ(e->GetHitArea().get(), first.get());
  // Clearing is accepted while active but putting an area back is not: the check goes by activity,
  // not by whether an area is present.
  e->SetHitArea(nullptr);
  EXPECT_FALSE(e->GetHitArea());
  EXPECT_NE(faultOf([&] { e->SetHitArea(first); }), "<no fault>");
  g->entities()->Remove(e.get());
  e->SetHitArea(first);
  EXPECT_EQ(e->GetHitArea()->Kind(), 4);
  EXPECT_EQ(e->GetHitArea()->Shape(), kHitShapeCircle);
}

TEST(SimEntityList, MembershipActivityAndTheGameLink) {
  Ref<SimGameCore> g = gameOf(256, 128);
  SimEntityList* list = g->entities();
  Ref<SimEntity> a = NewSimEntity(), b = NewSimEntity(), stranger = NewSimEntity();

  Ref<Iterator> it = list->GetIter();
  EXPECT_FALSE(it->GetNext());

  g->AddEntity(a);
  g->AddEntity(b);
  g->AddEntity(a);  // listed twice
  EXPECT_EQ(list->Len(), 3);
  EXPECT_TRUE(a->Active());
  EXPECT_EQ(a->Game().get(), g.get());
  EXPECT_EQ(a->GameValue().asObject(), g.get());

  list->Remove(a.get());  // the first occurrence; a is inactive though still listed
  std::vector<Ref<SimEntity>> snap = list->Snapshot();
  // [a, b, a] has lost its front entry, leaving [b, a]. The assertion is fatal because the
  // indexing below relies on the size.
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[0].get(), b.get());
  EXPECT_EQ(snap[1].get(), a.get());
  EXPECT_FALSE(a->Active());
  EXPECT_FALSE(a->Game());

  // Activity and link are set by hand, without listing, so that Remove has something to undo.
  stranger->SetActive(true);
  stranger->SetGameLink(g->link());
  list->Remove(stranger.get());  // not listed: still made inactive and gameless
  EXPECT_FALSE(stranger->Active());
  EXPECT_FALSE(stranger->Game());

  it = list->GetIter();
  list->Clear();  // the iterator walks its snapshot
  int n = 0;
  while (it->GetNext()) {
    EXPECT_TRUE(it->Current().objectAs<SimEntity>());
    ++n;
  }
  EXPECT_EQ(n, 2);
  EXPECT_EQ(list->Len(), 0);
  EXPECT_FALSE(b->Active());
  EXPECT_FALSE(b->Game());

  // The link does not keep a game alive, and is cut when the game goes.
  g->AddEntity(b);
  // Clear had cut b's link, hence the second AddEntity. g is the test's only owning reference, so
  // list must not be used past this point.
  g = nullptr;
  EXPECT_FALSE(b->Game());
}

TEST(SimGameOptions, BoundaryModesKeepTheirLowByteAndDeriveUseCrossings) {
  Ref<SimGameOptions> o = NewSimGameOptions();
  EXPECT_TRUE(o->Get(SimGameOptions::kHasBottomBar));
  EXPECT_FALSE(o->Get(SimGameOptions::kUseCrossings));
  // 264 is 256 + 8, so the low byte is 8, a mode that turns crossings on.
  o->setBoundaryMode(kBoundaryLeft, 264);
  EXPECT_EQ(o->BoundaryModeAt(kBoundaryLeft), 8);
  EXPECT_TRUE(o->Get(SimGameOptions::kUseCrossings));
  o->setBoundaryMode(kBoundaryBottom, 8);
  o->setBoundaryMode(kBoundaryLeft, 0);
  EXPECT_TRUE(o->Get(SimGameOptions::kUseCrossings));  // the bottom still reports
  o->SetAllBoundaryModes(0x22);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(o->BoundaryModeAt(i), 34);
  EXPECT_FALSE(o->Get(SimGameOptions::kUseCrossings));
  o->Set(SimGameOptions::kUseCrossings, true);  // derived only
  EXPECT_FALSE(o->Get(SimGameOptions::kUseCrossings));
  EXPECT_EQ(faultOf([&] { o->setBoundaryMode(4, 1); }), "setBoundaryMode: invalid index 4");

  // The order of the kinds does not matter: both calls reach the same key, so the second mode
  // overwrites the first.
  o->AddHitMatrixEntry(3, 1, 0x20);
  o->AddHitMatrixEntry(1, 3, 0x10);
  auto m = o->HitMatrixSnapshot();
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ(m->at(hitMatrixKey(1, 3)), 0x10);
  o->AddHitMatrixEntry(0x100000005LL, 2, 0x1ff);  // kinds keep 32 bits, modes 8
  EXPECT_EQ(o->HitMatrixSnapshot()->at(hitMatrixKey(5, 2)), 0xff);
  EXPECT_EQ(m->size(), 1u);  // a published copy never changes
}

}  // namespace
}  // namespace wexel
