/*
 * Turns tick counts into animation phases, ties a drawer to a cycler and a bound render method,
 * and exposes both to scripts. A cycler keeps no running count: Advance works out phase, cycle and
 * done flag afresh from the tick, the start and the settings, so skipped ticks cause no drift. A
 * set invokes the render method it holds without advancing its cycler, so the caller has to
 * advance it beforehand. The bindings unwrap the receiver, convert the operands and call these
 * same methods.
 */
#include "internal/core/sim/drawer_cycler.h"

#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// Tick arithmetic wraps as the language's integers do.
int64_t wrapSub(int64_t a, int64_t b) noexcept { return int64_t(uint64_t(a) - uint64_t(b)); }

}  // namespace

// Unusable settings return before anything is written, so no start is taken and the last results
// stay. Take start 100, count 4, rate 5, offset 10 and cyclesToRun 2. Tick 137 is 27 past the
// offset, so 5 steps: cycle 1, phase 1. Tick 150 is 40 past it, so 8 steps: cycle 2 is beyond the
// run, and the result is done, holding cycle 1, phase 3.
void SimDrawerCycler::Advance(int64_t t) noexcept {
  const PhaseSettings s = settings;
  if (s.phaseCount <= 0 || s.phaseRate <= 0) return;
  if (!begun) {
    // A start of 0 counts as not set. begun keeps a later call from taking a new start when the
    // first advance came at tick 0.
    if (start == 0) start = t;
    begun = true;
  }
  int64_t elapsed = wrapSub(t, start);
  // A tick before the start, as when a script sets a start still to come, counts as the start
  // itself.
  if (elapsed < 0) elapsed = 0;
  if (elapsed < s.phaseOffset) {
    currentPhase = currentCycle = 0;
    cyclesDone = false;
    return;
  }
  // A negative offset skips ahead: with offset -10 and rate 5 the start tick is already at step 2.
  const int64_t steps = wrapSub(elapsed, s.phaseOffset) / s.phaseRate;
  const int64_t cycle = steps / s.phaseCount;
  currentPhase = int16_t(steps % s.phaseCount);
  // An endless run reports cycle 0 throughout, since the real cycle number could outgrow int16_t.
  // In the next branch it is below cyclesToRun, so the cast keeps its value.
  if (s.cyclesToRun == 0) {
    currentCycle = 0;
    cyclesDone = false;
  } else if (cycle < s.cyclesToRun) {
    currentCycle = int16_t(cycle);
    cyclesDone = false;
  } else {
    // Done: the animation holds its last phase.
    cyclesDone = true;
    currentCycle = int16_t(s.cyclesToRun - 1);
    currentPhase = int16_t(s.phaseCount - 1);
  }
}

// Clearing start matters as much as clearing begun: with both gone the next Advance takes its own
// tick as the start. A start set by a script is lost too and must be set again after the reset.
void SimDrawerCycler::Reset() noexcept {
  start = 0;
  begun = false;
  currentPhase = currentCycle = 0;
  cyclesDone = false;
}

// start and begun are not carried over, so a clone taken in mid-run begins at its own first
// Advance.
Ref<SimDrawerCycler> SimDrawerCycler::Clone() const {
  Ref<SimDrawerCycler> c = NewSimDrawerCycler(settings);
  c->tag = tag;
  return c;
}

Ref<SimDrawerCycler> NewSimDrawerCycler(PhaseSettings s) { return makeRef<SimDrawerCycler>(s); }

void SimDrawerSet::SetRender(KeptHandler r) {
  // Tested before the assignment, so a refused call leaves the old method in place.
  if (!r) raise("SimDrawerSet.render: MethodRef is required");
  render_ = std::move(r);
}

void SimDrawerSet::InvokeRender(RunFrame* f) const {
  if (!render_) raise("SimDrawerSet.invokeRender: nil render MethodRef");
  render_->Invoke(f);
}

// The lookup comes first, so a drawer without the method raises before a set exists.
Ref<SimDrawerSet> NewSimDrawerSet(const RunFrame* maker, const Value& drawer, Ref<SimDrawerCycler> cycler) {
  KeptHandler render = keepHandler(maker, NewMethodRef(drawer, "handleRender"));
  return makeRef<SimDrawerSet>(drawer, std::move(cycler), std::move(render));
}

// ---------------------------------------------------------------- SimDrawerCycler bindings

namespace {

SimDrawerCycler* cyclerOf(const Value& v) { return receiverAs<SimDrawerCycler>(TypeObjPair{v, nullptr}); }

Value cyclerTag(const Value& o) { return cyclerOf(o)->tag; }
void setCyclerTag(const Value& o, const Value& v) { cyclerOf(o)->tag = v; }
Value cyclerStart(const Value& o) { return Value::integer(cyclerOf(o)->start); }
void setCyclerStart(const Value& o, const Value& v) { cyclerOf(o)->start = checkInt(v); }

// The four settings: a getter and a setter per field.
template <int16_t PhaseSettings::*F>
Value cyclerSetting(const Value& o) {
  return Value::integer(cyclerOf(o)->settings.*F);
}
template <int16_t PhaseSettings::*F>
void setCyclerSetting(const Value& o, const Value& v) {
  // There is no range check, only the cut: 65537 is stored as 1, and 40000 as -25536, which leaves
  // the cycler idle if it is the count or the rate. The results follow at the next Advance, which
  // recounts from the start: 40 ticks in with no offset, going from rate 5 to 10 drops from step 8
  // to step 4.
  cyclerOf(o)->settings.*F = lowInt16(checkInt(v));
}

Value cyclerCurrentPhase(const Value& o) { return Value::integer(cyclerOf(o)->currentPhase); }
Value cyclerCurrentCycle(const Value& o) { return Value::integer(cyclerOf(o)->currentCycle); }
Value cyclerCyclesDone(const Value& o) { return Value::boolean(cyclerOf(o)->cyclesDone); }

void nativeCyclerReset(RunFrame*, const TypeObjPair& p) { receiverAs<SimDrawerCycler>(p)->Reset(); }
void nativeCyclerAdvance(RunFrame* f, const TypeObjPair& p) {  // ( ticks -- )
  SimDrawerCycler* c = receiverAs<SimDrawerCycler>(p);
  c->Advance(popInt(f->ds()));
}
void nativeCyclerClone(RunFrame* f, const TypeObjPair& p) {  // ( -- cycler )
  f->ds().Push(Value::object(receiverAs<SimDrawerCycler>(p)->Clone()));
}
void nativeCyclerNew(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(NewSimDrawerCycler())); }

constexpr NativeMember kCyclerMethods[] = {
    {"reset", nativeCyclerReset},
    {"advance", nativeCyclerAdvance},
    {"clone", nativeCyclerClone},
};

}  // namespace

void registerSimDrawerCyclerType() {
  Type* t = NewRegisteringType(SimDrawerCycler::kHostName, nullZero,
                               MakePointerTypeCheckCoerce<SimDrawerCycler>(SimDrawerCycler::kHostName));
  t->registerProperty("tag", "Any", cyclerTag, setCyclerTag);
  t->registerProperty("start", "Int", cyclerStart, setCyclerStart);
  t->registerProperty("phaseCount", "Int", cyclerSetting<&PhaseSettings::phaseCount>,
                      setCyclerSetting<&PhaseSettings::phaseCount>);
  t->registerProperty("phaseRate", "Int", cyclerSetting<&PhaseSettings::phaseRate>,
                      setCyclerSetting<&PhaseSettings::phaseRate>);
  t->registerProperty("phaseOffset", "Int", cyclerSetting<&PhaseSettings::phaseOffset>,
                      setCyclerSetting<&PhaseSettings::phaseOffset>);
  t->registerProperty("cyclesToRun", "Int", cyclerSetting<&PhaseSettings::cyclesToRun>,
                      setCyclerSetting<&PhaseSettings::cyclesToRun>);
  // The three results are registered without setters; scripts change them through advance and
  // reset.
  t->registerProperty("currentPhase", "Int", cyclerCurrentPhase);
  t->registerProperty("currentCycle", "Int", cyclerCurrentCycle);
  t->registerProperty("cyclesDone", "Bool", cyclerCyclesDone);
  t->registerNativeMethods(kCyclerMethods);
  t->registerNativeClassMethod("new", nativeCyclerNew);
  GetTypeRegistrar()->RegisterCurrentType(t);
  SimDrawerCycler::languageType = t;
}

// ---------------------------------------------------------------- SimDrawerSet bindings

namespace {

SimDrawerSet* setOf(const Value& v) { return receiverAs<SimDrawerSet>(TypeObjPair{v, nullptr}); }

Value setDrawer(const Value& o) { return setOf(o)->Drawer(); }
// The render method stays bound to the earlier drawer, so a script that swaps drawers has to set
// render as well.
void setSetDrawer(const Value& o, const Value& v) { setOf(o)->SetDrawer(v); }
Value setCycler(const Value& o) {
  SimDrawerCycler* c = setOf(o)->Cycler();
  return c ? Value::object(c) : Value();
}
// The property's check has let through null or a cycler.
void setSetCycler(const Value& o, const Value& v) {
  setOf(o)->SetCycler(Ref<SimDrawerCycler>(v.objectAs<SimDrawerCycler>()));
}
Value setRender(const Value& o) {
  MethodRef* r = setOf(o)->Render();
  return r ? Value::object(r) : Value();
}
void setSetRender(const Value& o, KeptHandler render) { setOf(o)->SetRender(std::move(render)); }

void nativeSetInvokeRender(RunFrame* f, const TypeObjPair& p) { receiverAs<SimDrawerSet>(p)->InvokeRender(f); }

// ( drawer cycler -- set )
void nativeSetNew(RunFrame* f, const TypeObjPair&) {
  Ref<SimDrawerCycler> cycler = popObject<SimDrawerCycler>(f->ds());
  Value drawer = f->ds().Pop();
  f->ds().Push(Value::object(NewSimDrawerSet(f, drawer, std::move(cycler))));
}

// ( drawer cycler render -- set )
void nativeSetNewWithRender(RunFrame* f, const TypeObjPair&) {
  // A null render is let through here so that all three operands are off the stack before it is
  // refused below.
  Ref<MethodRef> render = popObjectOrNone<MethodRef>(f->ds());
  Ref<SimDrawerCycler> cycler = popObject<SimDrawerCycler>(f->ds());
  Value drawer = f->ds().Pop();
  if (!refersToMethod(render.get())) raise("SimDrawerSet: render MethodRef is required");
  // The given method is used as it is; the drawer is not searched for "handleRender" and need not
  // have one.
  f->ds().Push(Value::object(makeRef<SimDrawerSet>(drawer, std::move(cycler), keepHandler(f, render))));
}

constexpr NativeMember kSetClassMethods[] = {
    {"new", nativeSetNew},
    {"newWithRender", nativeSetNewWithRender},
};

}  // namespace

void registerSimDrawerSetType() {
  Type* t = NewRegisteringType(SimDrawerSet::kHostName, nullZero,
                               MakePointerTypeCheckCoerce<SimDrawerSet>(SimDrawerSet::kHostName));
  t->registerProperty("drawer", "Any", setDrawer, setSetDrawer);
  t->registerProperty("cycler", "SimDrawerCycler", setCycler, setSetCycler);
  registerHandlerProperty(t, "render", setRender, setSetRender);
  t->registerNativeMethod("invokeRender", nativeSetInvokeRender);
  t->registerNativeClassMethods(kSetClassMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
  SimDrawerSet::languageType = t;
}

}  // namespace wexel
