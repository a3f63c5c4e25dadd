// Language types of the clock, the entities, their hit areas, the entity
// list and the boundary constants.
#include "internal/core/sim/sim_types.h"

#include "internal/core/collections/list.h"
#include "internal/core/sim/sim_binding.h"
#include "internal/core/sim/sim_clock.h"
#include "internal/core/sim/sim_entity.h"
#include "internal/core/sim/sim_options.h"
#include "internal/core/text/interval.h"
#include "internal/core/value/args.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

using namespace sim_binding;

// Property values arrive coerced to the declared type.
double floatArg(const Value& v) { return checkCoerceNumericToFloat(v); }
// Nothing is converted here: a value that isn't a Bool, a number or null included, raises a type
// mismatch and the setter that asked for it doesn't run.
bool boolArg(const Value& v) {
  if (!v.isBool()) raiseTypeMismatch("Bool", v);
  return v.asBool();
}

Value intV(int64_t n) { return Value::integer(n); }
Value boolV(bool b) { return Value::boolean(b); }
Value floatV(double x) { return Value::floating(x); }

// The constant is a template argument, so each instantiation is a plain function that fits the
// getter signature with nothing to carry along. The receiver is ignored, which is why one template
// serves class properties of several types.
template <int64_t N>
Value intConst(const Value&) {
  return Value::integer(N);
}

// ---------------------------------------------------------------- SimClock

SimClock* clockOf(const Value& v) { return recv<SimClock>(v); }

// The clock getters share one shape: clockOf takes the clock out of the receiver value, one
// accessor is read, and the result is wrapped as a language value. Nothing is cached here, so each
// read asks the clock again.
Value clockState(const Value& v) { return intV(clockOf(v)->State()); }
Value clockTicks(const Value& v) { return intV(clockOf(v)->Ticks()); }
Value clockSimSpeed(const Value& v) { return floatV(clockOf(v)->SimSpeed()); }
void setClockSimSpeed(const Value& o, const Value& v) { clockOf(o)->SetSimSpeed(floatArg(v)); }
Value clockAutoRender(const Value& v) { return boolV(clockOf(v)->AutoRender()); }
void setClockAutoRender(const Value& o, const Value& v) { clockOf(o)->SetAutoRender(boolArg(v)); }
Value clockRenderRate(const Value& v) { return intV(clockOf(v)->RenderRate()); }
// The rate setters check only that the value is an Int; the number goes to the clock as it came,
// so whatever limits a rate has are the clock's own to apply.
void setClockRenderRate(const Value& o, const Value& v) { clockOf(o)->SetRenderRate(checkInt(v)); }
Value clockLastRender(const Value& v) { return intV(clockOf(v)->LastRender()); }
Value clockLastRenderCost(const Value& v) { return intV(clockOf(v)->LastRenderCost()); }
Value clockAvgRenderCost(const Value& v) { return intV(clockOf(v)->AvgRenderCostMs()); }
// Unlike avgRenderCost, which gives a plain number of milliseconds, this hands the script the
// averaging object itself, under the declared type MovingAverage.
Value clockAvgRenderCostNs(const Value& v) { return Value::object(clockOf(v)->AvgRenderCost()); }
Value clockUpdateRate(const Value& v) { return intV(clockOf(v)->UpdateRate()); }
void setClockUpdateRate(const Value& o, const Value& v) { clockOf(o)->SetUpdateRate(checkInt(v)); }
Value clockMheRate(const Value& v) { return intV(clockOf(v)->MheRate()); }
void setClockMheRate(const Value& o, const Value& v) { clockOf(o)->SetMheRate(checkInt(v)); }
Value clockLastUpdate(const Value& v) { return intV(clockOf(v)->LastUpdate()); }
Value clockLastUpdateCost(const Value& v) { return intV(clockOf(v)->LastUpdateCost()); }
Value clockAvgUpdateCost(const Value& v) { return intV(clockOf(v)->AvgUpdateCostMs()); }
Value clockAvgUpdateCostNs(const Value& v) { return Value::object(clockOf(v)->AvgUpdateCost()); }

// These five methods take no operands and leave no result: the frame goes unused and the clock
// comes from the receiver pair, so the data stack is the same before and after.
void nativeSetAutoRenderOn(RunFrame*, const TypeObjPair& p) { receiverAs<SimClock>(p)->SetAutoRenderOn(); }
void nativeRenderStarted(RunFrame*, const TypeObjPair& p) { receiverAs<SimClock>(p)->RenderStarted(); }
void nativeRenderEnded(RunFrame*, const TypeObjPair& p) { receiverAs<SimClock>(p)->RenderEnded(); }
void nativeUpdateStarted(RunFrame*, const TypeObjPair& p) { receiverAs<SimClock>(p)->UpdateStarted(); }
void nativeUpdateEnded(RunFrame*, const TypeObjPair& p) { receiverAs<SimClock>(p)->UpdateEnded(); }

void nativeShouldUpdate(RunFrame* f, const TypeObjPair& p) {  // ( tick -- flag )
  SimClock* c = receiverAs<SimClock>(p);
  // The argument is worked out before Push runs, so the tick is off the stack by the time the flag
  // goes on, and the stack depth ends as it began.
  f->ds().Push(boolV(c->ShouldUpdate(popInt(f->ds()))));
}

void nativeShouldRender(RunFrame* f, const TypeObjPair& p) {  // ( tick -- flag )
  SimClock* c = receiverAs<SimClock>(p);
  f->ds().Push(boolV(c->ShouldRender(popInt(f->ds()))));
}

void nativeReprimeInterval(RunFrame* f, const TypeObjPair& p) {  // ( speed -- interval )
  SimClock* c = receiverAs<SimClock>(p);
  // The speed is popped first and the interval takes its place. IntervalValue wraps the clock's
  // native result as a language value.
  f->ds().Push(IntervalValue(c->ReprimeInterval(popFloat(f->ds()))));
}

// The text is the name scripts call and the function is what runs, so renaming an entry changes
// the language interface even when the C++ name stays. registerSimClockType hands over the whole
// table; a new method needs only a line here.
constexpr NativeMember kClockMethods[] = {
    {"setAutoRenderOn", nativeSetAutoRenderOn}, {"renderStarted", nativeRenderStarted},
    {"renderEnded", nativeRenderEnded},         {"updateStarted", nativeUpdateStarted},
    {"updateEnded", nativeUpdateEnded},         {"shouldUpdate", nativeShouldUpdate},
    {"shouldRender", nativeShouldRender},       {"reprimeInterval", nativeReprimeInterval},
};

// ---------------------------------------------------------------- SimEntityList

void nativeListClear(RunFrame*, const TypeObjPair& p) { receiverAs<SimEntityList>(p)->Clear(); }

void nativeListRemove(RunFrame* f, const TypeObjPair& p) {  // ( entity -- )
  SimEntityList* l = receiverAs<SimEntityList>(p);
  // The popped reference is a temporary that lasts to the end of the full statement, so the raw
  // pointer from get() stays good throughout the Remove call. Storing that pointer for a later
  // statement would lose this hold.
  l->Remove(popObject<SimEntity>(f->ds()).get());
}

void nativeListGetIter(RunFrame* f, const TypeObjPair& p) {  // ( -- iterator )
  f->ds().Push(Value::object(receiverAs<SimEntityList>(p)->GetIter()));
}

// The list gets no properties and no "new" class method from its registration: these three entries
// are all that it adds for scripts.
constexpr NativeMember kEntityListMethods[] = {
    {"clear", nativeListClear},
    {"remove", nativeListRemove},
    {"getIter", nativeListGetIter},
};

// ---------------------------------------------------------------- SimEntity

SimEntity* entityOf(const Value& v) { return recv<SimEntity>(v); }

// The data value passes through both ways with no type check, which matches its declared type Any.
Value entityData(const Value& v) { return entityOf(v)->Data(); }
void setEntityData(const Value& o, const Value& v) { entityOf(o)->SetData(v); }
Value entityID(const Value& v) { return intV(entityOf(v)->ID()); }
// The game can be read but not assigned: the property is registered with this getter alone, and
// its declared type is chosen by the caller of registerSimEntityTypeWithGame.
Value entityGame(const Value& v) { return entityOf(v)->GameValue(); }
Value entityKind(const Value& v) { return intV(entityOf(v)->Kind()); }
void setEntityKind(const Value& o, const Value& v) { entityOf(o)->SetKind(checkInt(v)); }
Value entitySubkind(const Value& v) { return intV(entityOf(v)->Subkind()); }
void setEntitySubkind(const Value& o, const Value& v) { entityOf(o)->SetSubkind(checkInt(v)); }
Value entityState(const Value& v) { return intV(entityOf(v)->State()); }
void setEntityState(const Value& o, const Value& v) { entityOf(o)->SetState(checkInt(v)); }
Value entityAt(const Value& v) { return pointValue(entityOf(v)->At()); }
void setEntityAt(const Value& o, const Value& v) {
  SimEntity* e = entityOf(o);
  // The type is tested before SetAt, so a value that holds no PointValue raises and leaves the
  // position as it was.
  const PointValue* p = v.objectAs<PointValue>();
  if (!p) raiseTypeMismatch("Point", v);
  e->SetAt(p->P);
}
Value entityHitArea(const Value& v) {
  Ref<HitArea> a = entityOf(v)->GetHitArea();
  // An entity with no hit area reads as a default Value, so a null reference isn't wrapped as an
  // object.
  return a ? Value::object(a) : Value();
}
void setEntityHitArea(const Value& o, const Value& v) {
  SimEntity* e = entityOf(o);
  // A null pointer from asHitArea has two possible causes, a null value or an object of another
  // type. The isNull test tells them apart: null goes on and takes the area off the entity, while
  // a string, say, raises a type mismatch.
  HitArea* a = asHitArea(v);
  if (!a && !v.isNull()) raiseTypeMismatch("HitArea", v);
  e->SetHitArea(Ref<HitArea>(a));
}
// This pair is compiled in every program but reaches scripts only where the type SimDrawerSet was
// registered before SimEntity. The setter itself tests no type.
Value entityDrawerSet(const Value& v) { return entityOf(v)->DrawerSet(); }
void setEntityDrawerSet(const Value& o, const Value& v) { entityOf(o)->SetDrawerSet(v); }
Value entityVx(const Value& v) { return floatV(entityOf(v)->Vx()); }
void setEntityVx(const Value& o, const Value& v) { entityOf(o)->SetVx(floatArg(v)); }
Value entityVy(const Value& v) { return floatV(entityOf(v)->Vy()); }
void setEntityVy(const Value& o, const Value& v) { entityOf(o)->SetVy(floatArg(v)); }
Value entityZorder(const Value& v) { return intV(entityOf(v)->Zorder()); }
void setEntityZorder(const Value& o, const Value& v) { entityOf(o)->SetZorder(checkInt(v)); }
Value entityAnchored(const Value& v) { return boolV(entityOf(v)->Anchored()); }
void setEntityAnchored(const Value& o, const Value& v) { entityOf(o)->SetAnchored(boolArg(v)); }
Value entityVisible(const Value& v) { return boolV(entityOf(v)->Visible()); }
void setEntityVisible(const Value& o, const Value& v) { entityOf(o)->SetVisible(boolArg(v)); }
Value entityEnabled(const Value& v) { return boolV(entityOf(v)->Enabled()); }
void setEntityEnabled(const Value& o, const Value& v) { entityOf(o)->SetEnabled(boolArg(v)); }
// There is no setter to match: active is registered read-only, while visible, enabled, anchored
// and stopped can each be assigned.
Value entityActive(const Value& v) { return boolV(entityOf(v)->Active()); }
Value entityStopped(const Value& v) { return boolV(entityOf(v)->Stopped()); }
void setEntityStopped(const Value& o, const Value& v) { entityOf(o)->SetStopped(boolArg(v)); }

// This is a class method, so there is no receiver to use and the type pair goes unnamed. Each call
// makes a new entity and leaves it on the stack.
void nativeEntityNew(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(NewSimEntity())); }

void nativeMoveInBounds(RunFrame* f, const TypeObjPair& p) {  // ( dx dy -- )
  SimEntity* e = receiverAs<SimEntity>(p);
  // Operands come off in reverse, the last one pushed first: after a script pushes 3 and then 4,
  // dy is 4 and dx is 3. Each pop is its own statement because C++ leaves the evaluation order of
  // call arguments open, and popping inside the call could swap the two.
  double dy = popNumeric(f->ds());
  double dx = popNumeric(f->ds());
  e->MoveInBounds(dx, dy);
}

void nativeSetVelocity(RunFrame* f, const TypeObjPair& p) {  // ( vx vy -- )
  SimEntity* e = receiverAs<SimEntity>(p);
  // The top of the stack is vy, so it has to be popped before vx. Both go to the entity in one
  // SetVelocity call, unlike the vx and vy properties, which set one component each.
  double vy = popNumeric(f->ds());
  double vx = popNumeric(f->ds());
  e->SetVelocity(vx, vy);
}

constexpr NativeMember kEntityMethods[] = {
    {"moveInBounds", nativeMoveInBounds},
    {"setVelocity", nativeSetVelocity},
};

// ---------------------------------------------------------------- hit areas

template <class A>
Value areaShape(const Value& v) {
  // The template is instantiated with each concrete area class, so the receiver is unpacked as
  // that class and not through a common base.
  return intV(recv<A>(v)->Shape());
}
template <class A>
Value areaKind(const Value& v) {
  return intV(recv<A>(v)->Kind());
}
// The area properties have getters only. To give an entity another shape, size or kind, a script
// makes a new area and assigns it to hitArea.
Value rectAreaRect(const Value& v) { return rectValue(recv<RectHitArea>(v)->GetRect()); }
Value circleAreaCenter(const Value& v) { return pointValue(recv<CircleHitArea>(v)->Center()); }
Value circleAreaRadius(const Value& v) { return floatV(recv<CircleHitArea>(v)->Radius()); }

// A kind is cut to its low 32 bits: 4294967298 (2^32 + 2) becomes 2, and negative kinds keep their
// value when they fit. AddHitMatrixEntry cuts its kinds in the same way, so an area and a matrix
// entry given the same number still match.
int32_t kindOperand(Stack<Value>& ds) { return int32_t(uint32_t(uint64_t(popInt(ds)))); }

void nativeRectAreaNew(RunFrame* f, const TypeObjPair&) {  // ( rect kind -- area )
  // The kind was pushed last, so it is popped before the rectangle.
  int32_t kind = kindOperand(f->ds());
  // The reference keeps the rectangle object alive after it has left the stack, until the new area
  // has been built from its R.
  Ref<RectValue> r = popObject<RectValue>(f->ds());
  f->ds().Push(Value::object(makeRef<RectHitArea>(r->R, kind)));
}

void nativeCircleAreaNew(RunFrame* f, const TypeObjPair&) {  // ( center radius kind -- area )
  int32_t kind = kindOperand(f->ds());
  // The operands were pushed as center, radius, kind, so the radius is second from the top: it has
  // to come off after the kind and before the center.
  double radius = popNumeric(f->ds());
  Ref<PointValue> c = popObject<PointValue>(f->ds());
  f->ds().Push(Value::object(makeRef<CircleHitArea>(c->P, radius, kind)));
}

// Both area types carry the same two constants, so a script can name the border or wildcard kind
// through either one. Registering them in one place keeps the two types alike.
void registerAreaKinds(Type* t) {
  t->registerClassProperty("kindBorder", "Int", intConst<kKindBorder>);
  t->registerClassProperty("kindAll", "Int", intConst<kKindAll>);
}

// ---------------------------------------------------------------- Boundary

Value boundaryNormals(const Value&) {
  // C++ runs the initializer of a local static once, even when several threads get here together.
  // The list follows the order of BoundaryIndex, so a boundary's index also finds its normal: top
  // is 1, and entry 1 is (0, -1). The Value is allocated and not deleted, so no destructor runs
  // for it at exit.
  static Value* normals = [] {
    Ref<AnyList> l = NewAnyListWithCapacity(4);
    for (const BoundaryNormal& n : kBoundaryNormals) l->Append(pointValue(Point{n.x, n.y}));
    return new Value(Value::object(l));  // the same list for every read, for the whole process
  }();
  return *normals;
}

// Boundary exists for its class properties only; this function is handed to NewRegisteringType to
// refuse use as an instance. It needs no return statement because the call raises.
Value boundaryRefusal(const Value& v) { raiseClassOnlyRefusal("Boundary", v); }

// ---------------------------------------------------------------- SimGameOptions

SimGameOptions* optionsOf(const Value& v) { return recv<SimGameOptions>(v); }

// A property getter receives only the object, so the boundary index is bound at compile time and
// each of the four boundaries gets its own function.
template <int I>
Value optionsBoundaryMode(const Value& v) {
  return intV(optionsOf(v)->BoundaryModeAt(I));
}
template <int I>
void setOptionsBoundaryMode(const Value& o, const Value& v) {
  // The index is one of the BoundaryIndex constants, 0 to 3, so the invalid-index error can't
  // arise from these properties. Storing the mode also brings useCrossings up to date.
  optionsOf(o)->setBoundaryMode(I, checkInt(v));
}
// As with the boundary modes, the flag is a template argument, which gives each property its own
// getter over the one flags_ array.
template <SimGameOptions::Flag F>
Value optionsFlag(const Value& v) {
  return boolV(optionsOf(v)->Get(F));
}
template <SimGameOptions::Flag F>
void setOptionsFlag(const Value& o, const Value& v) {
  // Set ignores a write to the derived flag without raising, so useCrossings is registered with no
  // setter at all.
  optionsOf(o)->Set(F, boolArg(v));
}

void nativeSetAllBoundaryModes(RunFrame* f, const TypeObjPair& p) {  // ( mode -- )
  // One operand is applied to all four boundaries, and useCrossings is worked out once after the
  // last of them is stored.
  receiverAs<SimGameOptions>(p)->SetAllBoundaryModes(popInt(f->ds()));
}

void nativeAddHitMatrixEntry(RunFrame* f, const TypeObjPair& p) {  // ( kindA kindB mode -- )
  Stack<Value>& ds = f->ds();
  // The mode is on top, then kindB, then kindA. Swapping the two kinds would do no harm, since
  // hitMatrixKey puts the smaller first and (2, 7) and (7, 2) name one entry; taking the mode out
  // of turn would store a kind as the rule.
  int64_t mode = popInt(ds);
  int64_t kindB = popInt(ds);
  int64_t kindA = popInt(ds);
  receiverAs<SimGameOptions>(p)->AddHitMatrixEntry(kindA, kindB, mode);
}

constexpr NativeMember kOptionsMethods[] = {
    {"setAllBoundaryModes", nativeSetAllBoundaryModes},
    {"addHitMatrixEntry", nativeAddHitMatrixEntry},
};

}  // namespace

// The registration functions for types with instances follow one order: newPointerType makes the
// type, the members are added to it, and closeType comes last. A new member belongs between those
// two calls.
void registerSimClockType() {
  Type* t = newPointerType<SimClock>();
  t->registerClassProperty("stateStopped", "Int", intConst<SimClock::kStateStopped>);
  t->registerClassProperty("stateRunning", "Int", intConst<SimClock::kStateRunning>);
  t->registerClassProperty("statePaused", "Int", intConst<SimClock::kStatePaused>);
  // The speed limits are Float, and intConst carries integers only, so small lambdas that capture
  // nothing stand in for it.
  t->registerClassProperty("simSpeedMin", "Float", [](const Value&) { return floatV(SimClock::kSpeedMin); });
  t->registerClassProperty("simSpeedMax", "Float", [](const Value&) { return floatV(SimClock::kSpeedMax); });
  t->registerClassProperty("simSpeedDefault", "Float", [](const Value&) { return floatV(SimClock::kSpeedDefault); });
  // The declared type name has to agree with what the getter returns and the setter accepts:
  // clockState wraps an integer, hence "Int". A property given no setter here can only be read.
  t->registerProperty("state", "Int", clockState);
  t->registerProperty("ticks", "Int", clockTicks);
  t->registerProperty("simSpeed", "Float", clockSimSpeed, setClockSimSpeed);
  t->registerProperty("autoRender", "Bool", clockAutoRender, setClockAutoRender);
  t->registerProperty("renderRate", "Int", clockRenderRate, setClockRenderRate);
  t->registerProperty("lastRender", "Int", clockLastRender);
  t->registerProperty("lastRenderCost", "Int", clockLastRenderCost);
  t->registerProperty("avgRenderCost", "Int", clockAvgRenderCost);
  t->registerProperty("avgRenderCostNs", "MovingAverage", clockAvgRenderCostNs);
  t->registerProperty("updateRate", "Int", clockUpdateRate, setClockUpdateRate);
  t->registerProperty("mheRate", "Int", clockMheRate, setClockMheRate);
  t->registerProperty("lastUpdate", "Int", clockLastUpdate);
  t->registerProperty("lastUpdateCost", "Int", clockLastUpdateCost);
  t->registerProperty("avgUpdateCost", "Int", clockAvgUpdateCost);
  t->registerProperty("avgUpdateCostNs", "MovingAverage", clockAvgUpdateCostNs);
  t->registerNativeMethods(kClockMethods);
  closeType<SimClock>(t);
}

void registerSimEntityListType() {
  Type* t = newPointerType<SimEntityList>();
  t->registerNativeMethods(kEntityListMethods);
  closeType<SimEntityList>(t);
}

// With "Any" as the game's type, the sg property accepts whatever GameValue returns, and no game
// type has to be registered first.
void registerSimEntityType() { registerSimEntityTypeWithGame("Any"); }

// Only the declared type of sg depends on gameType; the rest of the entity's members are the same
// whichever name is passed.
void registerSimEntityTypeWithGame(const char* gameType) {
  Type* t = newPointerType<SimEntity>();
  t->registerClassProperty("kindBorder", "Int", intConst<kKindBorder>);
  t->registerNativeClassMethod("new", nativeEntityNew);
  t->registerProperty("data", "Any", entityData, setEntityData);
  t->registerProperty("id", "Int", entityID);
  // A program whose games have a language type declares it; elsewhere
  // (the headless game core of tests) the game is any value.
  t->registerProperty("sg", gameType, entityGame);
  t->registerProperty("kind", "Int", entityKind, setEntityKind);
  t->registerProperty("subkind", "Int", entitySubkind, setEntitySubkind);
  t->registerProperty("state", "Int", entityState, setEntityState);
  t->registerProperty("at", "Point", entityAt, setEntityAt);
  // Declared Any because an area may be a RectHitArea or a CircleHitArea, and null is allowed too.
  // The check that a declared type would give is made in setEntityHitArea instead.
  t->registerProperty("hitArea", "Any", entityHitArea, setEntityHitArea);
  // The drawer set is held as a plain reference; its type is declared when
  // the drawer-set type was registered first (it is, in the desktop list).
  if (GetTypeRegistrar()->Get("SimDrawerSet"))
    t->registerProperty("drawerSet", "SimDrawerSet", entityDrawerSet, setEntityDrawerSet);
  t->registerProperty("vx", "Float", entityVx, setEntityVx);
  t->registerProperty("vy", "Float", entityVy, setEntityVy);
  t->registerProperty("zorder", "Int", entityZorder, setEntityZorder);
  t->registerProperty("anchored", "Bool", entityAnchored, setEntityAnchored);
  t->registerProperty("visible", "Bool", entityVisible, setEntityVisible);
  t->registerProperty("enabled", "Bool", entityEnabled, setEntityEnabled);
  t->registerProperty("active", "Bool", entityActive);
  t->registerProperty("stopped", "Bool", entityStopped, setEntityStopped);
  t->registerNativeMethods(kEntityMethods);
  closeType<SimEntity>(t);
}

// Shape and kind use the shared templates, while rect is this type's own. A script can read shape
// first to tell which of the two area types an entity's hitArea holds.
void registerRectHitAreaType() {
  Type* t = newPointerType<RectHitArea>();
  registerAreaKinds(t);
  t->registerNativeClassMethod("new", nativeRectAreaNew);
  t->registerProperty("shape", "Int", areaShape<RectHitArea>);
  t->registerProperty("kind", "Int", areaKind<RectHitArea>);
  t->registerProperty("rect", "Rect", rectAreaRect);
  closeType<RectHitArea>(t);
}

void registerCircleHitAreaType() {
  Type* t = newPointerType<CircleHitArea>();
  registerAreaKinds(t);
  t->registerNativeClassMethod("new", nativeCircleAreaNew);
  t->registerProperty("shape", "Int", areaShape<CircleHitArea>);
  t->registerProperty("kind", "Int", areaKind<CircleHitArea>);
  t->registerProperty("center", "Point", circleAreaCenter);
  t->registerProperty("radius", "Float", circleAreaRadius);
  closeType<CircleHitArea>(t);
}

// Boundary has no native class behind it, so it is built with NewRegisteringType and finished with
// RegisterCurrentType in place of newPointerType and closeType.
void registerBoundaryType() {
  Type* t = NewRegisteringType("Boundary", nullZero, boundaryRefusal);
  t->registerClassProperty("left", "Int", intConst<kBoundaryLeft>);
  t->registerClassProperty("top", "Int", intConst<kBoundaryTop>);
  t->registerClassProperty("right", "Int", intConst<kBoundaryRight>);
  t->registerClassProperty("bottom", "Int", intConst<kBoundaryBottom>);
  t->registerClassProperty("maskTopBottom", "Int", intConst<kBoundaryMaskTopBottom>);
  (void)boundaryNormals(Value());  // made now, when the type registers
  t->registerClassProperty("normals", "List", boundaryNormals);
  GetTypeRegistrar()->RegisterCurrentType(t);
}

void registerSimGameOptionsType() {
  using O = SimGameOptions;
  Type* t = newPointerType<O>();
  // These constants are parts of one rule byte, to be added together. A boundary that bounces and
  // reports both crossings and hits is 2 + 8 + 32 + 128 = 170; from 170, CrossAction takes 170 & 3
  // = 2 and HitAction takes 170 & 0x30 = 0x20.
  t->registerClassProperty("crossActionNone", "Int", intConst<BoundaryMode::kCrossNone>);
  t->registerClassProperty("crossActionStop", "Int", intConst<BoundaryMode::kCrossStop>);
  t->registerClassProperty("crossActionBounce", "Int", intConst<BoundaryMode::kCrossBounce>);
  t->registerClassProperty("crossEvents", "Int", intConst<BoundaryMode::kCrossEvents>);
  t->registerClassProperty("hitActionNone", "Int", intConst<BoundaryMode::kHitNone>);
  t->registerClassProperty("hitActionStop", "Int", intConst<BoundaryMode::kHitStop>);
  t->registerClassProperty("hitActionBounce", "Int", intConst<BoundaryMode::kHitBounce>);
  t->registerClassProperty("hitEvents", "Int", intConst<BoundaryMode::kHitEvents>);
  // Getter and setter must name the same boundary constant; a mismatch would still compile, and
  // the property would read one side of the field and write another.
  t->registerProperty("leftBoundaryMode", "Int", optionsBoundaryMode<kBoundaryLeft>,
                      setOptionsBoundaryMode<kBoundaryLeft>);
  t->registerProperty("topBoundaryMode", "Int", optionsBoundaryMode<kBoundaryTop>,
                      setOptionsBoundaryMode<kBoundaryTop>);
  t->registerProperty("rightBoundaryMode", "Int", optionsBoundaryMode<kBoundaryRight>,
                      setOptionsBoundaryMode<kBoundaryRight>);
  t->registerProperty("bottomBoundaryMode", "Int", optionsBoundaryMode<kBoundaryBottom>,
                      setOptionsBoundaryMode<kBoundaryBottom>);
  t->registerProperty("hasMenuBar", "Bool", optionsFlag<O::kHasMenuBar>, setOptionsFlag<O::kHasMenuBar>);
  t->registerProperty("hasBottomBar", "Bool", optionsFlag<O::kHasBottomBar>, setOptionsFlag<O::kHasBottomBar>);
  // Scripts turn this on by giving a boundary mode its crossEvents bit: setting leftBoundaryMode
  // to 8 makes it true, and clearing that bit on the last boundary that has it makes it false.
  t->registerProperty("useCrossings", "Bool", optionsFlag<O::kUseCrossings>);
  t->registerProperty("useHits", "Bool", optionsFlag<O::kUseHits>, setOptionsFlag<O::kUseHits>);
  t->registerProperty("useMotionEngine", "Bool", optionsFlag<O::kUseMotionEngine>,
                      setOptionsFlag<O::kUseMotionEngine>);
  t->registerProperty("hasKeyHandler", "Bool", optionsFlag<O::kHasKeyHandler>, setOptionsFlag<O::kHasKeyHandler>);
  t->registerProperty("useKeyAutoRepeat", "Bool", optionsFlag<O::kUseKeyAutoRepeat>,
                      setOptionsFlag<O::kUseKeyAutoRepeat>);
  t->registerProperty("hasWindowCloseHandler", "Bool", optionsFlag<O::kHasWindowCloseHandler>,
                      setOptionsFlag<O::kHasWindowCloseHandler>);
  t->registerProperty("hasMouseDownUpHandler", "Bool", optionsFlag<O::kHasMouseDownUpHandler>,
                      setOptionsFlag<O::kHasMouseDownUpHandler>);
  t->registerProperty("hasMouseInMovedOutHandler", "Bool", optionsFlag<O::kHasMouseInMovedOutHandler>,
                      setOptionsFlag<O::kHasMouseInMovedOutHandler>);
  t->registerProperty("hasMouseScrolledHandler", "Bool", optionsFlag<O::kHasMouseScrolledHandler>,
                      setOptionsFlag<O::kHasMouseScrolledHandler>);
  t->registerNativeMethods(kOptionsMethods);
  closeType<O>(t);
}

}  // namespace wexel
