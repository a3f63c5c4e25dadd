// The effect drawer as scripts use it: 16-bit settings and the order of
// its refusals, the cyclers it makes, and where a render goes.
#include <gtest/gtest.h>

#include <string>

#include "internal/core/sim/drawer_effect.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/native_call.h"
#include "tests/unit/support/sim_drawers.h"

namespace wexel {
namespace {

TEST(EffectDrawer, ConstructorsCutToSixteenBitsAndRefuseNegativeCountsAndRates) {
  test::runDrawerScripts({
      {"8 2 0 0 EffectDrawer.new^ .newCycler^ const: c  c.phaseCount $ sp c.phaseRate $ sp c.cyclesToRun $ sp "
       "100 c.advance^ 115 c.advance^ c.currentPhase $ sp 117 c.advance^ c.currentPhase $",
       "8 2 0 7 0"},
      {"-1 2 0 0 EffectDrawer.new^", "ERROR: EffectDrawer: phaseCount must be >= 0, got -1"},
      {"40000 2 0 0 EffectDrawer.new^", "ERROR: EffectDrawer: phaseCount must be >= 0, got -25536"},
      {"70000 2 0 0 EffectDrawer.new^ .phaseCount $", "4464"},
      {"1 -3 0 0 EffectDrawer.new^", "ERROR: EffectDrawer: phaseRate must be >= 0, got -3"},
      {"1 2 3 4.0 EffectDrawer.new^", "ERROR: type mismatch: expected Int, got Float"},
      // The nil operand is found before the numbers are tested.
      {"-1 2 0 0 null EffectDrawer.newWithDelegate^", "ERROR: EffectDrawer.newWithDelegate: del is nil"},
      {"-1 2 0 0 null EffectDrawer.newWithRender^", "ERROR: EffectDrawer.newWithRender: render is nil"},
      {"1 2 0 0 5 EffectDrawer.newWithDelegate^", "ERROR: type mismatch: expected *TypedObject, got Int"},
      {"1 2 0 0 5 EffectDrawer.newWithRender^", "ERROR: type mismatch: expected *MethodRef, got Int"},
  });
}

TEST(EffectDrawer, PropertyWritesCheckTheCountAndRateAndKeepTheOldValue) {
  test::runDrawerScripts({
      {"4 2 0 0 EffectDrawer.new^ const: d  -1 d.phaseCount!", "ERROR: EffectDrawer.phaseCount: must be >= 0, got -1"},
      {"4 2 0 0 EffectDrawer.new^ const: d  65535 d.phaseRate!", "ERROR: EffectDrawer.phaseRate: must be >= 0, got -1"},
      {"4 2 0 0 EffectDrawer.new^ const: d  -3 d.phaseOffset! -1 d.cyclesToRun! d.phaseOffset $ sp d.cyclesToRun $",
       "-3 -1"},
      // A negative cycle count is done at the first usable advance.
      {"4 2 0 -1 EffectDrawer.new^ .newCycler^ const: c  50 c.advance^ c.cyclesDone $ sp c.currentPhase $", "true 3"},
      // Cyclers made earlier keep the settings they were made with.
      {"4 2 0 0 EffectDrawer.new^ const: d  d.newCycler^ const: c  9 d.phaseCount! c.phaseCount $ sp "
       "d.newCycler^ .phaseCount $",
       "4 9"},
  });
}

// A record type with a render method and a second method to bind.
constexpr const char* kFx =
    "TypedObject.newTypeDef^ >xs \"Fx\" x:.name! x:.fields Int \"n\" !{} drop xs> TypedObject.makeType^ "
    ": Fx#handleRender \"del \" $ $ ; "
    ": Fx#bound \"bound \" $ $ ; ";

std::string withFx(const char* text) { return std::string(kFx) + text; }

TEST(EffectDrawer, RenderGoesToTheBoundMethodElseToTheDelegate) {
  test::runDrawerScripts({
      {withFx("Fx.new^ >xs  1 2 0 0 x:.bound~ EffectDrawer.newWithRender^ const: d  xs> d.del! "
              "7 d.handleRender^ sp null d.render! 8 d.handleRender^"),
       "bound 7 del 8"},
      {withFx("1 2 0 0 Fx.new^ EffectDrawer.newWithDelegate^ const: d  5 d.handleRender^"), "del 5"},
      // Made without either, the drawer fails only when it renders.
      {"1 2 0 0 EffectDrawer.new^ const: d  \"made\" $ d.handleRender^",
       "madeERROR: EffectDrawer.handleRender: need render MethodRef or del TypedObject"},
      // Through a drawer set the delegate sees what the caller pushed.
      {withFx("1 2 0 0 Fx.new^ EffectDrawer.newWithDelegate^ const: d  d d.newCycler^ SimDrawerSet.new^ const: s  "
              "9 s.invokeRender^"),
       "del 9"},
      {"1 2 0 0 EffectDrawer.new^ const: d  5 d.render!", "ERROR: type mismatch: expected *MethodRef, got Int"},
  });
}

TEST(EffectDrawer, ARefusedWriteKeepsTheOldValue) {
  EXPECT_EQ(test::runDrawerLines({"4 2 0 0 EffectDrawer.new^ const: d", "-1 d.phaseCount!",
                                  "0 d.phaseRate!  -2 d.phaseRate!", "d.phaseCount $ sp d.phaseRate $"}),
            "|ERROR: EffectDrawer.phaseCount: must be >= 0, got -1|ERROR: EffectDrawer.phaseRate: must be >= 0, got "
            "-2|4 0|");
}

TEST(EffectDrawer, TheDelegatesMethodIsLookedUpAtEveryRender) {
  EXPECT_EQ(test::runDrawerLines({"TypedObject.newTypeDef^ >xs \"Late\" x:.name! x:.fields Int \"n\" !{} drop xs> "
                                  "TypedObject.makeType^",
                                  "1 2 0 0 Late.new^ EffectDrawer.newWithDelegate^ const: d", "d.handleRender^",
                                  ": Late#handleRender \"late\" $ ;", "d.handleRender^"}),
            "||ERROR: NewMethodRef: type Late has no #handleRender||late|");
}

// A MethodRef value that refers to nothing: scripts cannot make one, host
// code can. It is no render method to either constructor, and a drawer
// holding one fails when it renders.
class DrawerNativeCall : public test::NativeCallTest {
 protected:
  void SetUp() override {
    test::ensureSimDrawerTypes();
    NativeCallTest::SetUp();
  }
};

TEST_F(DrawerNativeCall, AMethodRefThatRefersToNothingIsNoRenderMethod) {
  const Value nothing = Value::object(makeRef<MethodRef>(TypeObjPair{}, nullptr));
  for (const Value& v : {Value::integer(5), Value::object(NewSimDrawerCycler()), nothing}) ds().Push(v);
  EXPECT_EQ(test::faultOf([&] { callClass("SimDrawerSet", "newWithRender"); }),
            "SimDrawerSet: render MethodRef is required");
  ds().Clear();
  for (const Value& v : {Value::integer(-1), Value::integer(2), Value::integer(0), Value::integer(0), nothing})
    ds().Push(v);
  EXPECT_EQ(test::faultOf([&] { callClass("EffectDrawer", "newWithRender"); }),
            "EffectDrawer.newWithRender: render is nil");
  EXPECT_EQ(ds().Len(), 0);  // every operand was taken
  Ref<EffectDrawer> d = NewEffectDrawer({});
  d->render = hostHandler(Ref<MethodRef>(nothing.objectAs<MethodRef>()));
  EXPECT_EQ(test::faultOf([&] { d->HandleRender(&frame); }), "MethodRef.Invoke: nil ref");
}

}  // namespace
}  // namespace wexel
