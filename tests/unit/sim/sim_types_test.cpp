// The game model's language types: members, operand checks and messages,
// through the interpreter where a script can reach them, and through the
// member records where only a game hands the value out (clocks, engines).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "internal/core/engine/chan.h"
#include "internal/core/session/event_loop.h"
#include "internal/core/sim/sim_engine.h"
#include "internal/core/sim/sim_game_core.h"
#include "internal/core/sim/sim_options.h"
#include "internal/core/sim/sim_drawer_types.h"
#include "internal/core/sim/sim_types.h"
#include "internal/core/text/interval.h"
#include "internal/core/value/counters.h"
#include "internal/core/value/references.h"
#include "internal/core/value/type.h"
#include "internal/core/value/word_bits.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/native_call.h"
#include "tests/unit/support/script_fixture.h"

namespace wexel {
namespace {

using test::faultOf;

// The types as the desktop program registers them (in its order), once.
void ensureSimTypes() {
  // The static local's initializer runs on the first call and not again, so the fixture can call
  // this before each test without registering a type twice.
  static bool done = [] {
    test::ensureBuiltInTypes();
    for (auto fn : {registerAnimBlitDrawerType, registerBlitDrawerType, registerSimClockType,
                    registerSimDrawerCyclerType, registerSimDrawerSetType, registerEffectDrawerType,
                    registerSimEntityListType, registerSimEntityType, registerRectHitAreaType,
                    registerCircleHitAreaType, registerSimCrossingType, registerSimCrossingsType,
                    registerSimMHEngineType, registerSimHitEventType, registerSimCrossingEventType, registerSimHitType,
                    registerSimHitsType, registerRadialAnimBlitDrawerType, registerBoundaryType})
      fn();
    // ensureBuiltInTypes has already resolved the built-in types by now; the types the loop just
    // added need a pass of their own, so this has to follow the loop.
    ResolveBuiltInTypeRegistrations();
    return true;
  }();
  (void)done;
}

// Reads and writes members through their property records, the route a script's access takes, so
// that conversions, clamping and read-only checks are tested too and not just the C++ accessors.
class SimTypes : public test::NativeCallTest {
 protected:
  // The base set-up supplies the fresh run environment that ds() and call() work on, so an
  // override that left it out would break the tests that use them.
  void SetUp() override {
    ensureSimTypes();
    NativeCallTest::SetUp();
  }
  Value get(const Value& obj, const char* name) {
    return PropertyMetadata::GetValue(Type::PropertyByName(typeOfValue(obj), name), obj);
  }
  // A refused write surfaces as a Fault, which the tests catch with faultOf to compare the
  // message.
  void set(const Value& obj, const char* name, const Value& v) {
    PropertyMetadata::SetValue(Type::PropertyByName(typeOfValue(obj), name), obj, v, nullptr);
  }
};

TEST_F(SimTypes, ScriptsMakeEntitiesAndHitAreas) {
  // One script serves all the rows and keeps its constants between runs, which is why the rows use
  // different names (e, e2, e3 and so on). Give a new row an unused name.
  test::Script run;
  // Each row pairs a script with text its output must contain. The second row shows integers
  // wrapping to the width of the member: 2147483648 in 32 bits becomes -2147483648, and 40000 in
  // 16 bits becomes 40000 - 65536 = -25536.
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"SimEntity.new^ const: e  e.at $ sp e.visible $ sp e.enabled $ sp e.active $ sp e.stopped $ sp e.zorder $",
       "(0, 0) true true false false 0"},
      {"SimEntity.new^ const: e2  2147483648 e2.kind!  40000 e2.zorder!  -1 e2.subkind!  e2.kind $ sp e2.zorder $ sp "
       "e2.subkind $",
       "-2147483648 -25536 -1"},
      {"SimEntity.new^ const: e3  3 4 e3.setVelocity^  1.5 e3.vy!  e3.vx $ sp e3.vy $  1 2 Point.new^ e3.at!  sp e3.at $",
       "3.0 1.5 (1, 2)"},
      {"SimEntity.kindBorder $ sp RectHitArea.kindAll $ sp CircleHitArea.kindBorder $ sp RectHitArea.kindBorder $",
       "-1 -2 -1 -1"},
      {"0 0 4 6 Rect.new^ 3 RectHitArea.new^ const: r  r.shape $ sp r.kind $ sp r.rect $", "0 3 [(0, 0) 4x6]"},
      {"1 2 Point.new^ 2.5 -2 CircleHitArea.new^ const: c  c.shape $ sp c.kind $ sp c.center $ sp c.radius $",
       "1 -2 (1, 2) 2.5"},
      {"SimEntity.new^ const: e4  1 2 Point.new^ 3 7 CircleHitArea.new^ e4.hitArea!  e4.hitArea.kind $  null e4.hitArea! "
       " sp e4.hitArea $",
       "7 null"},
      {"Boundary.left $ sp Boundary.top $ sp Boundary.right $ sp Boundary.bottom $ sp Boundary.maskTopBottom $ sp "
       "Boundary.normals.len $",
       "0 1 2 3 1 4"},
      // Operand and value checks.
      {"SimEntity.new^ const: e5  5 e5.id!", "ERROR: PropertyMetadata.SetValue: read-only \"id\""},
      {"SimEntity.new^ const: e6  true e6.active!", "ERROR: PropertyMetadata.SetValue: read-only \"active\""},
      {"SimEntity.new^ const: e7  \"x\" e7.hitArea!", "ERROR: type mismatch: expected HitArea, got String"},
      {"SimEntity.new^ const: e8  1 2 e8.moveInBounds^", "ERROR: SimEntity.moveInBounds: entity has no SimGame"},
      {"SimEntity.new^ const: e9  \"a\" 2 e9.setVelocity^",
       "ERROR: Float.checkCoerceNumericToFloat: value String is not numeric"},
      {"0 0 4 4 Rect.new^ 3.0 RectHitArea.new^", "ERROR: type mismatch: expected Int, got Float"},
      {"\"r\" 1 RectHitArea.new^", "ERROR: type mismatch: expected Rect, got String"},
      {"1 2 Point.new^ \"x\" 1 CircleHitArea.new^", "ERROR: Float.checkCoerceNumericToFloat: value String is not numeric"},
      {"1 2 Point.new^ 3 \"k\" CircleHitArea.new^", "ERROR: type mismatch: expected Int, got String"},
      {"3 3 1 CircleHitArea.new^", "ERROR: type mismatch: expected Point, got Int"},
      {"0 0 4 4 Rect.new^ 3 RectHitArea.new^ const: r2  1 r2.kind!",
       "ERROR: PropertyMetadata.SetValue: read-only \"kind\""},
  };
  for (const auto& c : cases) {
    std::string got = run(c.text);
    // A substring search, so an error row can quote the message alone. EXPECT rather than ASSERT
    // lets the remaining rows run after a mismatch.
    EXPECT_NE(got.find(c.want), std::string::npos) << c.text << "\n got: " << got;
  }
  // Boundary has class members but no instances, so coercion refuses an Int and an empty value
  // alike; the empty one is reported as <nil>.
  EXPECT_EQ(faultOf([] { GetTypeRegistrar()->Get("Boundary")->CheckCoerceType(Value::integer(3)); }),
            "Boundary.checkCoerceType: Boundary is a class-only type (got Int)");
  EXPECT_EQ(faultOf([] { GetTypeRegistrar()->Get("Boundary")->CheckCoerceType(Value()); }),
            "Boundary.checkCoerceType: Boundary is a class-only type (got <nil>)");
}

TEST_F(SimTypes, BoundaryNormalsAreOneList) {
  Type* b = type("Boundary");
  // A class property has no receiver, hence the empty Value in the object's place.
  Value n1 = PropertyMetadata::GetValue(b->GetClassPropertyMetadata("normals"), Value());
  Value n2 = PropertyMetadata::GetValue(b->GetClassPropertyMetadata("normals"), Value());
  ASSERT_TRUE(n1.isObject());
  // Compares object identity, not contents: two reads must hand out the same list, so a getter
  // that built a new one per read would fail here.
  EXPECT_EQ(n1.asObject(), n2.asObject());
}

TEST_F(SimTypes, ClockMembers) {
  Ref<SimClock> c = NewSimClock();
  Value v = Value::object(c);
  set(v, "simSpeed", Value::integer(25));  // an Int is taken as a Float, then clamped
  // 25 lies above the upper limit and comes back as 10.0; the lower limit, 0.1, is read from the
  // class at the end of this test.
  EXPECT_EQ(get(v, "simSpeed").asFloat(), 10.0);
  set(v, "renderRate", Value::integer(-5));
  // A negative rate is stored as 0 and raises no fault.
  EXPECT_EQ(get(v, "renderRate").asInt(), 0);
  set(v, "updateRate", Value::integer(5));
  set(v, "mheRate", Value::integer(10));
  // Written through the property and read through the C++ accessor, which shows that both reach
  // the same field.
  EXPECT_EQ(c->MheRate(), 10);
  EXPECT_EQ(faultOf([&] { set(v, "updateRate", Value::floating(2.5)); }),
            "Int.checkCoerceType: value Float is not integral");
  EXPECT_EQ(faultOf([&] { set(v, "ticks", Value::integer(3)); }), "PropertyMetadata.SetValue: read-only \"ticks\"");
  EXPECT_EQ(get(v, "avgRenderCost").asInt(), 0);
  // The property hands out the clock's own counter object, not a copy of it.
  EXPECT_EQ(get(v, "avgUpdateCostNs").asObject(), c->AvgUpdateCost());
  set(v, "autoRender", Value::boolean(true));
  EXPECT_TRUE(c->AutoRender());

  // Operands go on the data stack before the call and the result is popped from it afterwards.
  ds().Push(Value::floating(2.0));
  call(v, "reprimeInterval");
  // Held in a local so that the Interval outlives the raw pointer taken from it on the next line.
  Value waitValue = ds().Pop();
  Interval* wait = waitValue.objectAs<Interval>();
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->Milliseconds(), 3);
  ds().Push(Value::integer(5));
  call(v, "shouldUpdate");
  EXPECT_TRUE(ds().Pop().asBool());
  ds().Push(Value::integer(1));
  // Method operands are checked strictly: the Int 1 is refused where a Float is expected, although
  // the simSpeed property above accepts an Int.
  EXPECT_EQ(faultOf([&] { call(v, "reprimeInterval"); }), "type mismatch: expected Float, got Int");
  ds().Push(Value::floating(1));
  EXPECT_EQ(faultOf([&] { call(v, "shouldRender"); }), "type mismatch: expected Int, got Float");
  call(v, "renderStarted");
  call(v, "renderEnded");
  // One started and ended pair adds one sample to the average.
  EXPECT_EQ(c->AvgRenderCost()->N(), 1);
  EXPECT_EQ(PropertyMetadata::GetValue(type("SimClock")->GetClassPropertyMetadata("simSpeedMin"), Value()).asFloat(),
            0.1);
}

TEST_F(SimTypes, TheEngineDeliversThroughTheEventLoop) {
  Ref<SimGameCore> g = NewSimGameCore();
  g->storePixSize({256, 128});
  g->clock()->SetMheRate(10);
  g->options()->setBoundaryMode(kBoundaryLeft, 10);
  Ref<SimEntity> e = NewSimEntity();
  // Half a unit from the left edge and moving left, so the next step takes the entity across x = 0
  // and produces a crossing.
  e->SetAt({0.5, 20});
  e->SetVelocity(-100, 0);
  g->AddEntity(e);
  Value mhe = Value::object(g->mhe());

  // With a crossing to report and no handler bound, the step faults instead of dropping the event.
  EXPECT_EQ(faultOf([&] { call(mhe, "step"); }), "SimMHEngine: events to deliver but #onMotion not bound");
  ds().Push(Value::integer(3));
  EXPECT_EQ(faultOf([&] { call(mhe, "bindOnMotion"); }), "type mismatch: expected *MethodRef, got Int");
  ds().Push(Value::floating(3));
  EXPECT_EQ(faultOf([&] { call(mhe, "ack"); }), "type mismatch: expected Int, got Float");

  // Any method reference will do here, since the test takes the event off the queue and inspects
  // it without running the handler.
  Ref<MethodRef> handler = NewMethodRef(Value::object(e), "setVelocity");
  ds().Push(Value::object(handler));
  call(mhe, "bindOnMotion");
  // Puts the entity back at its starting point and speed, so the crossing does not depend on what
  // the faulted step did to it.
  e->SetAt({0.5, 20});
  e->SetVx(-100);
  call(mhe, "step");
  EXPECT_EQ(get(mhe, "actualRate").asInt(), 10);

  // TryRecv does not wait: if the step queued nothing, the result is empty and the assertion below
  // ends the test.
  std::optional<Value> got = GetEventLoop()->Chan().TryRecv();
  ASSERT_TRUE(got);
  Event* ev = got->objectAs<Event>();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Source.asObject(), g.get());
  EXPECT_EQ(ev->Handler.get(), handler.get());
  EXPECT_EQ(ev->Index, 0);
  ASSERT_EQ(ev->Params->Len(), 2);
  // The parameters are the crossing event and then the hit event; the second is null because the
  // lone entity has nothing to hit.
  EXPECT_TRUE(ev->Params->At(1).isNull());
  Value crossingEvent = ev->Params->At(0);
  EXPECT_EQ(get(crossingEvent, "asOfTick").asInt(), 0);
  Value crossings = get(crossingEvent, "crossings");
  EXPECT_EQ(get(crossings, "len").asInt(), 1);
  call(crossings, "getIter");
  // The Ref keeps the iterator alive after the popped Value, a temporary, is gone.
  Ref<Object> it(ds().Pop().asObject());
  ASSERT_TRUE(it->asIterator()->GetNext());
  Value crossing = it->asIterator()->Current();
  EXPECT_FALSE(it->asIterator()->GetNext());
  EXPECT_EQ(get(crossing, "entity").asObject(), e.get());
  EXPECT_EQ(get(crossing, "boundary").asInt(), 0);
  // The reported position is the point on the edge, x = 0, not the starting x of 0.5 or a place
  // beyond the edge; y stays 20.
  EXPECT_EQ(get(crossing, "at").objectAs<PointValue>()->P.String(), "(0, 20)");

  // Acknowledges with 0, the asOfTick of the event received above, which leaves no acknowledgement
  // pending.
  ds().Push(Value::integer(0));
  call(mhe, "ack");
  EXPECT_EQ(g->mhe()->PendingAcks(), 0);

  // A handler whose method was forgotten (the game's file was loaded
  // again) gets no more reports: nothing is queued, no acknowledgement is
  // awaited.
  auto forgotten = std::make_unique<MethodMetadata>("onMotion", nullptr);
  forgotten->isWexelMethod = true;
  forgotten->poison("MethodRef: type Game#onMotion forgotten");
  // The reference is built on a raw pointer to the method record, so `forgotten` has to stay alive
  // through the step below.
  ds().Push(Value::object(makeRef<MethodRef>(NewTypeObjPair(Value::object(e)), forgotten.get())));
  call(mhe, "bindOnMotion");
  // Sets up the same crossing as before, so an empty queue afterwards is due to the forgotten
  // handler and not to a lack of events.
  e->SetAt({0.5, 20});
  e->SetVx(-100);
  call(mhe, "step");
  EXPECT_FALSE(GetEventLoop()->Chan().TryRecv());
  EXPECT_EQ(g->mhe()->PendingAcks(), 0);
}

TEST_F(SimTypes, HitRecordsAndTheEntityList) {
  Ref<SimGameCore> g = NewSimGameCore();
  g->clock()->SetMheRate(10);
  g->options()->AddHitMatrixEntry(1, 1, 0xB0);
  Ref<SimEntity> a = NewSimEntity(), b = NewSimEntity();
  a->SetHitArea(makeRef<CircleHitArea>(Point{0, 0}, 5, 1));
  b->SetHitArea(makeRef<CircleHitArea>(Point{0, 0}, 5, 1));
  // The centres are 8 apart and the radii add up to 10, so the circles already overlap and a hit
  // is found without any velocity.
  a->SetAt({100, 100});
  b->SetAt({108, 100});
  g->AddEntity(a);
  g->AddEntity(b);
  Value hitEvent;
  // The poster takes the place of a bound handler: the step passes its events straight to this
  // lambda, and the third argument is the hit event.
  g->mhe()->bindMotionPoster([&](const Value&, const Value&, const Value& h) {
    hitEvent = h;
    return true;
  });
  g->mhe()->Step();
  ASSERT_TRUE(hitEvent.isObject());
  Value hits = get(hitEvent, "hits");
  EXPECT_EQ(get(hits, "len").asInt(), 1);
  Value hit = Value::object(hits.objectAs<SimHits>()->Items()[0]);
  EXPECT_EQ(get(hit, "entity1").asObject(), a.get());
  EXPECT_EQ(get(hit, "entity2").asObject(), b.get());
  // The normal points from entity2 towards entity1: (100 - 108) / 8 = -1 along x.
  EXPECT_EQ(get(hit, "normal").objectAs<PointValue>()->P.String(), "(-1, 0)");
  EXPECT_EQ(get(Value::object(a), "sg").asObject(), g.get());

  Value list = Value::object(g->entities());
  ds().Push(Value::integer(1));
  EXPECT_EQ(faultOf([&] { call(list, "remove"); }), "type mismatch: expected *SimEntity, got Int");
  ds().Push(Value::object(a));
  call(list, "remove");
  // Removal both deactivates the entity and clears its link to the game.
  EXPECT_FALSE(a->Active());
  EXPECT_TRUE(get(Value::object(a), "sg").isNull());
  call(list, "clear");
  EXPECT_EQ(g->entities()->Len(), 0);
}

// Every binding of the game model that keeps a handler for later runs it
// under the rights of the task that handed it over, whoever calls it: a
// task refused file reading sets up the binding (with a handler an
// unrestricted run made), an unrestricted run fires it, and the handler
// cannot read the file. The drawer set's own render reference (the
// drawer's handleRender, made by the host) is kept the same way.
TEST_F(SimTypes, AKeptHandlerRunsUnderTheRightsOfWhoHandedItOver) {
  const std::string secret = ::testing::TempDir() + "sim-handler-rights.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // script tries to read it.
  std::ofstream(secret) << "zq secret\n";
  struct Row {
    const char* name;
    const char* make;  // run by the maker; `mhe` is the game's engine
    const char* fire;  // run unrestricted afterwards (null: the engine steps, then the loop runs)
  };
  const Row rows[] = {
      {"drawer set's own render", "probe SimDrawerCycler.new^ SimDrawerSet.new^ const: made", "made.invokeRender^"},
      {"drawer set with a render", "probe SimDrawerCycler.new^ hRead SimDrawerSet.newWithRender^ const: made",
       "made.invokeRender^"},
      {"effect drawer's render", "1 2 0 0 hRead EffectDrawer.newWithRender^ const: made", "made.handleRender^"},
      {"effect drawer's delegate", "1 2 0 0 probe EffectDrawer.newWithDelegate^ const: made", "made.handleRender^"},
      {"effect drawer's delegate set again", "1 2 0 0 probe EffectDrawer.newWithDelegate^ const: made  probe made.del!",
       "made.handleRender^"},
      {"motion", "hMotion mhe.bindOnMotion^", nullptr},
  };
  struct Rights {
    uint32_t maker;
    bool reads;
  };
  // The second entry is the control: with an unrestricted maker the same handler does read the
  // file, so a refusal in the first case comes from the maker's rights.
  const Rights rights[] = {{SR::FileRead, false}, {0, true}};
  int n = 0;
  for (const Row& row : rows) {
    for (const Rights& r : rights) {
      SCOPED_TRACE(::testing::Message() << row.name << ", maker " << std::hex << r.maker);
      // The event loop is shared across rounds and tests, and a motion round may leave it closed,
      // so each round starts by reopening it.
      reopenClosedEventLoop();
      Ref<SimGameCore> g = NewSimGameCore();
      g->storePixSize({256, 128});
      g->clock()->SetMheRate(10);
      g->options()->setBoundaryMode(kBoundaryLeft, 10);
      Ref<SimEntity> e = NewSimEntity();
      g->AddEntity(e);
      test::Script run;
      // A fresh type name per round, SimProbe1 to SimProbe12, keeps the methods of one round apart
      // from those of another.
      const std::string type = "SimProbe" + std::to_string(++n);
      // `read` prints "ran " before it touches the file, so the output shows that the handler
      // started even when the read is refused. handleRender and onMotion both end in `read`, and
      // onMotion first drops its two event parameters.
      const std::string prelude = "TypedObject.newTypeDef^ >xs \"" + type + "\" x:.name! xs> TypedObject.makeType^ " +
                                  type + ".new^ const: probe\n: " + type + "#read \"ran \" $ `" + secret +
                                  "` File.readText^ $ ;\n: " + type + "#handleRender o:.read^ ;\n: " + type +
                                  "#onMotion drop drop null EventLoop.inst.pipe >pipe o:.read^ ;\n"
                                  "probe .read~ const: hRead  probe .onMotion~ const: hMotion";
      ASSERT_EQ(run(prelude), "");
      // The engine comes from the C++ side: it is pushed on the script's stack and then named, so
      // that the rows can refer to it as mhe.
      run.rp->DataStack.Push(Value::object(g->mhe()));
      ASSERT_EQ(run("const: mhe"), "");
      // The restriction covers the set-up alone and is lifted before firing. If a binding used its
      // caller's rights instead of its maker's, the restricted rounds would print the secret.
      run.task->restrict = r.maker;
      ASSERT_EQ(run(row.make), "");
      run.task->restrict = 0;
      std::string out;
      if (row.fire) {
        out = run(row.fire);
      } else {
        e->SetAt({0.5, 20});
        e->SetVelocity(-100, 0);
        // The step merely queues the motion event; the handler runs when the script enters the
        // event loop on the next line.
        g->mhe()->Step();
        out = run("eventLoopRun");
      }
      // Checked first because, without proof that the handler ran, a missing secret would say
      // nothing about rights.
      EXPECT_NE(out.find("ran "), std::string::npos) << out;
      EXPECT_EQ(out.find("zq secret") != std::string::npos, r.reads) << out;
      EXPECT_EQ(out.find("operation not allowed") != std::string::npos, !r.reads) << out;
    }
  }
  // Leaves the shared loop open for whichever test runs next.
  reopenClosedEventLoop();
}

}  // namespace
}  // namespace wexel
