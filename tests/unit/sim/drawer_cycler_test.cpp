// Drawer cyclers and drawer sets: the phase arithmetic on the host, the
// 16-bit settings and the render binding as scripts see them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/core/sim/drawer_cycler.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/sim_drawers.h"

namespace wexel {
namespace {

// One call of Advance and the values expected straight after it. The entries of a case run in
// order on one cycler, so a later entry can depend on an earlier one.
struct Tick {
  // An absolute tick, not a step: at rate 10 with start 1000, tick 1035 has elapsed 35 and so
  // falls in phase 3.
  int64_t t;
  // With 4 phases at rate 10 and 2 cycles, elapsed 79 is the 7th phase step: 7 % 4 gives phase 3
  // and 7 / 4 gives cycle 1. When the cycle count to run is 0, the cycle is expected to stay 0
  // however many rounds have passed.
  int16_t phase, cycle;
  // Turns true once the whole run has elapsed: 4 phases * 10 ticks * 2 cycles = 80, hence false at
  // 1079 and true at 1080.
  bool done;
};

struct CyclerCase {
  const char* name;
  // Filled by position: phase count, phase rate, phase offset, cycles to run. An offset is taken
  // off the elapsed time, so with offset 25 tick 1035 gives (35 - 25) / 10 = phase 1.
  PhaseSettings s;
  // 0 leaves the start to the first usable Advance. A value such as 500 is kept: tick 1000 is then
  // elapsed 500, phase step 50, and 50 % 4 = 2.
  int64_t presetStart;
  std::vector<Tick> ticks;
};

TEST(SimDrawerCycler, AdvanceTurnsTicksIntoPhasesAndCycles) {
  const CyclerCase cases[] = {
      {"new cycler stays idle", {}, 0, {{1000, 0, 0, false}, {5000, 0, 0, false}}},
      {"no rate stays idle", {4, 0, 0, 0}, 0, {{1000, 0, 0, false}, {1035, 0, 0, false}}},
      {"loops for ever",
       {4, 10, 0, 0},
       0,
       {{1000, 0, 0, false}, {1009, 0, 0, false}, {1010, 1, 0, false}, {1035, 3, 0, false}, {1040, 0, 0, false}}},
      {"two cycles then holds the last phase",
       {4, 10, 0, 2},
       0,
       {{1000, 0, 0, false}, {1079, 3, 1, false}, {1080, 3, 1, true}, {9000, 3, 1, true}}},
      {"offset delays phase 0",
       {4, 10, 25, 0},
       0,
       {{1000, 0, 0, false}, {1024, 0, 0, false}, {1025, 0, 0, false}, {1035, 1, 0, false}}},
      {"a preset start stays", {4, 10, 0, 0}, 500, {{1000, 2, 0, false}}},
      {"a tick before the start counts as elapsed 0", {4, 10, 0, 0}, 500, {{1035, 1, 0, false}, {20, 0, 0, false}}},
      {"a negative cycle count is done at once", {4, 10, 0, -1}, 0, {{1000, 3, -2, true}}},
  };
  for (const CyclerCase& c : cases) {
    Ref<SimDrawerCycler> cy = NewSimDrawerCycler(c.s);
    // Must come before the first Advance, which otherwise takes its own tick as the start.
    cy->start = c.presetStart;
    for (const Tick& k : c.ticks) {
      cy->Advance(k.t);
      EXPECT_EQ(cy->currentPhase, k.phase) << c.name << " at " << k.t;
      EXPECT_EQ(cy->currentCycle, k.cycle) << c.name << " at " << k.t;
      EXPECT_EQ(cy->cyclesDone, k.done) << c.name << " at " << k.t;
    }
  }
}

// A start of 0 is a valid tick, so `begun` and not the value of `start` tells whether counting has
// started.
TEST(SimDrawerCycler, FirstAdvanceSetsTheStartAndResetRestartsFromTheNextTick) {
  // Default settings have no phases and no rate, so Advance must not take a start from the tick it
  // is given.
  Ref<SimDrawerCycler> idle = NewSimDrawerCycler();
  idle->Advance(1000);
  EXPECT_EQ(idle->start, 0);
  EXPECT_FALSE(idle->begun);

  Ref<SimDrawerCycler> c = NewSimDrawerCycler({4, 10, 0, 0});
  c->Advance(0);
  EXPECT_EQ(c->start, 0);
  EXPECT_TRUE(c->begun);
  // Phase step 103, and 103 % 4 = 3. Had the 0 start been taken for "not started", this tick would
  // have become the start and the phase would be 0.
  c->Advance(1035);
  EXPECT_EQ(c->currentPhase, 3);  // counted from 0, not restarted at 1035
  // Clears the results and `begun` but not the settings, so the next Advance takes 2000 as its
  // start and 2015 lands in phase 1.
  c->Reset();
  EXPECT_EQ(c->currentPhase, 0);
  EXPECT_FALSE(c->begun);
  c->Advance(2000);
  EXPECT_EQ(c->start, 2000);
  c->Advance(2015);
  EXPECT_EQ(c->currentPhase, 1);
  EXPECT_EQ(c->settings.phaseRate, 10);  // settings survive the reset
}

TEST(SimDrawerCycler, ExtremeTicksWrapInsteadOfOverflowing) {
  // The offset of -5 puts the cycler 5 ticks ahead. With elapsed 0 the phase is 5 / 1 % 4 = 1,
  // which an idle cycler stuck at phase 0 could not show.
  Ref<SimDrawerCycler> c = NewSimDrawerCycler({4, 1, -5, 0});
  c->start = INT64_MIN;
  c->Advance(INT64_MAX);  // the difference wraps negative: elapsed 0
  EXPECT_EQ(c->currentPhase, 1);
}

TEST(SimDrawerSet, InvokeRenderWithoutARenderMethodFails) {
  // The host constructor accepts an empty handler, so the fault appears only at InvokeRender.
  // SetRender refuses the same empty handler at once, with its own message.
  SimDrawerSet set(Value(), NewSimDrawerCycler(), KeptHandler());
  EXPECT_EQ(test::faultOf([&] { set.InvokeRender(nullptr); }), "SimDrawerSet.invokeRender: nil render MethodRef");
  EXPECT_EQ(test::faultOf([&] { set.SetRender(KeptHandler()); }), "SimDrawerSet.render: MethodRef is required");
}

// Script integers are cut, not refused: 70000 - 65536 = 4464, 40000 becomes -25536 and 65535
// becomes -1. A wrong type such as Float is still an error.
TEST(SimDrawerCyclerMembers, SettingsKeepTheirLow16BitsAndResultsAreReadOnly) {
  test::runDrawerScripts({
      {"SimDrawerCycler.new^ const: c  c.start $ c.phaseCount $ c.currentPhase $ c.cyclesDone $ c.tag $",
       "000falsenull"},
      {"SimDrawerCycler.new^ const: c  70000 c.phaseCount! c.phaseCount $", "4464"},
      // -25536 leaves the cycler idle.
      {"SimDrawerCycler.new^ const: c  40000 c.phaseCount! 10 c.phaseRate! 1000 c.advance^ 1035 c.advance^ "
       "c.phaseCount $ sp c.currentPhase $ sp c.start $",
       "-25536 0 0"},
      {"SimDrawerCycler.new^ const: c  -1 c.phaseOffset! 65535 c.cyclesToRun! c.phaseOffset $ sp c.cyclesToRun $",
       "-1 -1"},
      {"SimDrawerCycler.new^ const: c  4 c.phaseCount! 10 c.phaseRate! 1000 c.advance^ 1035 c.advance^ "
       "c.currentPhase $ sp c.currentCycle $ sp c.start $",
       "3 0 1000"},
      {"SimDrawerCycler.new^ const: c  1 c.currentPhase!",
       R"(ERROR: PropertyMetadata.SetValue: read-only "currentPhase")"},
      {"SimDrawerCycler.new^ const: c  true c.cyclesDone!",
       R"(ERROR: PropertyMetadata.SetValue: read-only "cyclesDone")"},
      {"SimDrawerCycler.new^ const: c  1.5 c.advance^", "ERROR: type mismatch: expected Int, got Float"},
  });
}

// A clone begins unstarted with the same settings and tag, so its own first advance, at 3000,
// becomes its start. Reset gives the same fresh state in place.
TEST(SimDrawerCyclerMembers, CloneCopiesSettingsAndTagButNotResults) {
  test::runDrawerScripts({
      {"SimDrawerCycler.new^ const: c  \"boom\" c.tag! 4 c.phaseCount! 10 c.phaseRate! 1 c.cyclesToRun! "
       "1000 c.advance^ 2000 c.advance^ c.cyclesDone $ sp "
       "c.clone^ const: d  d.tag $ sp d.phaseCount $ sp d.phaseRate $ sp d.cyclesToRun $ sp "
       "d.start $ sp d.currentPhase $ sp d.cyclesDone $ sp "
       "3000 d.advance^ d.start $",
       "true boom 4 10 1 0 0 false 3000"},
      {"SimDrawerCycler.new^ const: c  \"t\" c.tag! 4 c.phaseCount! 10 c.phaseRate! 1000 c.advance^ 1035 c.advance^ "
       "c.reset^ c.start $ sp c.currentPhase $ sp c.tag $ sp c.phaseRate $",
       "0 0 t 10"},
  });
}

// A record type that draws: its handleRender prints what it finds on the
// data stack, so a test sees the caller's operands arrive.
constexpr const char* kPainterType =
    "TypedObject.newTypeDef^ >xs \"Painter2\" x:.name! x:.fields Int \"n\" !{} drop xs> TypedObject.makeType^ "
    ": Painter2#handleRender \"drew \" $ $ sp $ ; "
    ": Painter2#other \"other \" $ $ sp $ ; ";

// Puts the type definition ahead of the script so that a row can use Painter2. Its methods print
// the top of the stack first, which is why operands 1 2 come out as "2 1".
std::string withPainter(const char* text) { return std::string(kPainterType) + text; }

// The method is looked up during construction, so a drawer without #handleRender fails there and
// not at the first render. A null cycler is refused by the constructor, yet the property may be
// set to null later.
TEST(SimDrawerSetMembers, NewBindsTheDrawersHandleRenderAtOnce) {
  test::runDrawerScripts({
      {withPainter("Painter2.new^ SimDrawerCycler.new^ SimDrawerSet.new^ const: s  1 2 s.invokeRender^"), "drew 2 1"},
      {"5 SimDrawerCycler.new^ SimDrawerSet.new^", "ERROR: NewMethodRef: type Int has no #handleRender"},
      {"null SimDrawerCycler.new^ SimDrawerSet.new^", "ERROR: NewMethodRef: obj is nil"},
      {withPainter("Painter2.new^ null SimDrawerSet.new^"),
       "ERROR: type mismatch: expected *SimDrawerCycler, got <nil>"},
      {withPainter("Painter2.new^ SimDrawerCycler.new^ SimDrawerSet.new^ const: s  "
                   "s.render $ sp s.cycler.phaseCount $ sp null s.cycler! s.cycler $"),
       "<*MethodRef> 0 null"},
  });
}

// Writing `drawer` leaves the bound method alone, while writing `render` replaces it. A null
// render and one of the wrong type fail with different messages, and newWithRender uses the method
// it is given instead of the drawer's #handleRender.
TEST(SimDrawerSetMembers, RenderIsRequiredAndOnlyWritingItRebinds) {
  test::runDrawerScripts({
      // A new drawer keeps drawing through the first one's method.
      {withPainter("Painter2.new^ SimDrawerCycler.new^ SimDrawerSet.new^ const: s  7 s.drawer! "
                   "s.drawer $ sp 1 2 s.invokeRender^"),
       "7 drew 2 1"},
      {withPainter("Painter2.new^ >xs  x:.other~ const: r  xs> SimDrawerCycler.new^ SimDrawerSet.new^ const: s  "
                   "r s.render! 1 2 s.invokeRender^"),
       "other 2 1"},
      {withPainter("Painter2.new^ SimDrawerCycler.new^ SimDrawerSet.new^ const: s  null s.render!"),
       "ERROR: SimDrawerSet.render: MethodRef is required"},
      {withPainter("Painter2.new^ SimDrawerCycler.new^ SimDrawerSet.new^ const: s  5 s.render!"),
       "ERROR: type mismatch: expected *MethodRef, got Int"},
      {withPainter("Painter2.new^ >xs  x:.other~ const: r  xs> SimDrawerCycler.new^ r SimDrawerSet.newWithRender^ "
                   "const: s  1 2 s.invokeRender^"),
       "other 2 1"},
      {"5 SimDrawerCycler.new^ null SimDrawerSet.newWithRender^", "ERROR: SimDrawerSet: render MethodRef is required"},
      {"5 SimDrawerCycler.new^ 6 SimDrawerSet.newWithRender^", "ERROR: type mismatch: expected *MethodRef, got Int"},
      {withPainter("Painter2.new^ >xs  x:.other~ const: r  5 null r SimDrawerSet.newWithRender^"),
       "ERROR: type mismatch: expected *SimDrawerCycler, got <nil>"},
  });
}

}  // namespace
}  // namespace wexel
