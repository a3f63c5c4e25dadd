// Games in the desktop program: the SimGame and SimGameOptions types, their
// defaults, refusals and run-state rules, from the prompt.
#include <gtest/gtest.h>

#include <QWidget>
#include <memory>
#include <string>

#include "tests/gui/shell_harness.h"
#include "wexelgui/qt/widget.h"

using namespace wexel;
using namespace wexel::gui::testing;

namespace {

// A game whose delegate is a plain record, held by the constant `name`.
std::string newGame(const std::string& name) {
  return "TypedObject.new^ SimGame._newWithDelegate^ const: " + name;
}

TEST_F(ShellOffscreen, SimGameRefusals) {
  respondTo(newGame("gf"));
  expectFaults({
      {"255 200 Size.new^ gf.pixSize!", "pixSize must be at least 256x128 for the UI to be visible"},
      {"256 127 Size.new^ gf.pixSize!", "pixSize must be at least 256x128 for the UI to be visible"},
      {"300.5 200 Size.new^ gf.pixSize!", "SimGame.pixSize width: must be integral, got 300.5"},
      {"300 200.5 Size.new^ gf.pixSize!", "SimGame.pixSize height: must be integral, got 200.5"},
      {"gf.painter $", "SimGame.painter: pixmap is nil (init the SimGame first)"},
      {"gf.refreshView^", "view is not set"},
      {"\"x\" Label.new^ gf._setContentFixedSize^", "win is not set"},
      {"null gf._pixmap!", "Pixmap"},
      {"3 gf._timer!", "EventTimer"},
      {"null SimGame._newWithDelegate^", "TypedObject"},
      {"TypedObject.new^ SimGame.newWithDelegate^", "sg"},
      {"3 gf.backgroundColor!", "Color"},
      {"1 0 gf.timerEventAfter^", "SimClock.timerEventAfter: after must be > 0, got 0"},
      {"1 -1 gf.timerEventEvery^", "SimClock.timerEventEvery: period must be > 0, got -1"},
      {"3 gf.options.useCrossings!", "read-only"},
  });
}

TEST_F(ShellOffscreen, SimGameDefaultsAndOptions) {
  respondTo(newGame("gd"));
  struct Case {
    const char* line;
    const char* want;
  };
  const Case cases[] = {
      {"gd.pixSize $", "768x576\n"},
      {"SimGame.PixSize768x576 $ SimGame.PixSize1920x1080 $", "768x5761920x1080\n"},
      {"\"[\" gd.title str::cat \"]\" str::cat $", "[]\n"},
      {"gd.ticks $", "0\n"},
      {"gd.pixmap $ gd.view $ gd.win $ gd._timer $", "nullnullnullnull\n"},
      {"gd.options const: o  o.hasBottomBar $ o.hasMenuBar $ o.useHits $ o.useMotionEngine $",
       "truefalsefalsefalse\n"},
      {"256 128 Size.new^ gd.pixSize! gd.pixSize $", "256x128\n"},
      // A mode keeps its low byte; the events bit turns crossings on.
      {"264 o.leftBoundaryMode! o.leftBoundaryMode $ o.useCrossings $", "8true\n"},
      {"0 o.leftBoundaryMode! o.useCrossings $", "false\n"},
      {"8 o.bottomBoundaryMode! 0 o.leftBoundaryMode! o.useCrossings $", "true\n"},
      {"0x22 o.setAllBoundaryModes^ o.topBoundaryMode $ o.rightBoundaryMode $ o.useCrossings $", "3434false\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(respondTo(c.line), c.want) << c.line;
}

TEST_F(ShellOffscreen, SimGameDrawsInZorderAndKeepsTheRasterSize) {
  respondTo(newGame("gz"));
  // ent ( zorder data -- entity ): an entity with a drawer set.
  EXPECT_EQ(respondTo(": ent SimEntity.new^ >xs x:.data! x:.zorder! "
            "1 1 0 0 EffectDrawer.new^ SimDrawerCycler.new^ SimDrawerSet.new^ x:.drawerSet! xs> ;"), "(ok)\n");
  EXPECT_EQ(respondTo("3 \"A\" ent const: ea  ea gz.addEntity^  1 \"B\" ent gz.addEntity^  SimEntity.new^ gz.addEntity^  "
            "1 \"C\" ent gz.addEntity^"), "(ok)\n");
  EXPECT_EQ(respondTo("gz.entitiesWithDrawerSets^ const: dl  dl.len $ 0 dl@() .data $ 1 dl@() .data $ 2 dl@() .data $"),
            "3BCA\n");
  // The entity knows its game (and the game's raster, once there is one).
  EXPECT_EQ(respondTo("ea.sg .pixSize $"), "768x576\n");
  // Once the raster is set, the size is fixed and the painter follows it.
  respondTo("256 128 Size.new^ gz.pixSize!  256 128 Pixmap.new^ gz._pixmap!");
  // The painter is cached: what one read saves, the next restores.
  EXPECT_EQ(respondTo("gz.painter .push^ gz.painter .pop^"), "(ok)\n");
  // Same size or not, the raster size is fixed now; a new raster gets a new painter.
  expectFaults({{"256 128 Size.new^ gz.pixSize!", "pixSize may only be set before init"},
                {"gz.painter .push^  300 200 Pixmap.new^ gz._pixmap!  gz.painter .pop^", "Painter.pop: no saved state"}});
}

// Blit drawers draw an entity at its anchor into its game's raster; an
// entity whose game has no raster yet, or that is in no game, has none.
TEST_F(ShellOffscreen, SimGameEntitiesDrawIntoTheirGamesRaster) {
  EXPECT_EQ(respondTo("SimEntity >ts \"sg\" t:.getProperty^ drop .type $"), "Type: SimGame\n");
  EXPECT_EQ(respondTo(newGame("gb") + "  2 1 Mat2c.new^ const: red  Color.red 0 0 red![]  Color.lime 1 0 red![] "
                      "red BlitDrawer.new^ dup .newCycler^ SimDrawerSet.new^ const: s "
                      "SimEntity.new^ const: e  3 4 Point.new^ e.at!  SimEntity.new^ const: stray"),
            "(ok)\n");
  expectFaults({{"stray s.cycler s.invokeRender^", "BlitDrawer.handleRender: entity.sg.pixmap required"},
                {"e gb.addEntity^  e s.cycler s.invokeRender^", "BlitDrawer.handleRender: entity.sg.pixmap required"}});
  EXPECT_EQ(respondTo("10 10 Pixmap.new^ const: p  p gb._pixmap!  e s.cycler s.invokeRender^ "
                      "p.toMat2C^ const: m  4 3 m@[] const: c  c.r $ \",\" $ c.g $ \" \" $ 0 0 m@[] .r $"),
            "255,0 0\n");
}

// init builds the raster at pixSize, the window and the view, and fixes
// the window's size; the game then paints and refreshes.
TEST_F(ShellOffscreen, SimGameInitShowsTheRasterInAFixedWindow) {
  EXPECT_EQ(respondTo(newGame("gi") + "  \"Game\" gi.title!  320 200 Size.new^ gi.pixSize!  gi.init^"), "(ok)\n");
  EXPECT_EQ(respondTo("gi.pixmap.toMat2C^ .cols $ drop gi.pixmap.toMat2C^ .rows $ drop"), "320200\n");
  EXPECT_EQ(respondTo("gi.painter drop gi.refreshView^"), "(ok)\n");
  std::shared_ptr<lumo::Window> shown;
  ASSERT_TRUE(waitFor([&] {
    for (auto& w : lumo::openWindows())
      if (w->qwidget()->windowTitle() == "Game") shown = w;
    return shown != nullptr;
  }));
  QWidget* qw = shown->qwidget();
  EXPECT_GE(qw->width(), 320);
  EXPECT_GE(qw->height(), 200);
  EXPECT_EQ(qw->minimumSize(), qw->maximumSize());
  expectFaults({{"300 300 Size.new^ gi.pixSize!", "pixSize may only be set before init"}});
  EXPECT_EQ(respondTo("gi.close^ gi._timer $"), "null\n");
}

}  // namespace
