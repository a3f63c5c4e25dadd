/*
 * Lets scripts supply the drawing: an effect drawer holds phase settings for its cyclers and
 * passes each render on to a bound method or to a delegate object. The constructors pop their
 * operands, cut the settings to 16 bits and go through NewEffectDrawer, which refuses a negative
 * count or rate; the property setters keep the same rule for later changes. The delegate or method
 * is attached only after those checks.
 */
#include "internal/core/sim/drawer_effect.h"

#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

// render wins when both are set, and del is then not consulted. Nothing is popped here, so the
// method called finds the operands on the data stack just as the caller left them.
void EffectDrawer::HandleRender(RunFrame* f) const {
  if (render) {
    render->Invoke(f);
    return;
  }
  if (!del) raise("EffectDrawer.handleRender: need render MethodRef or del TypedObject");
  // Looked up at every call: a method the record type gains later is found.
  del.method("handleRender")->Invoke(f);
}

// Zero is accepted for both and makes an idle cycler. The offset and cyclesToRun go unchecked
// because negative values have a meaning there: an offset below 0 starts ahead, a run count below
// 0 is done at once. With count and rate both negative, the count is the one reported.
Ref<EffectDrawer> NewEffectDrawer(PhaseSettings s) {
  if (s.phaseCount < 0) raisef("EffectDrawer: phaseCount must be >= 0, got %d", s.phaseCount);
  if (s.phaseRate < 0) raisef("EffectDrawer: phaseRate must be >= 0, got %d", s.phaseRate);
  return makeRef<EffectDrawer>(s);
}

// ---------------------------------------------------------------- bindings

namespace {

EffectDrawer* drawerOf(const Value& v) { return receiverAs<EffectDrawer>(TypeObjPair{v, nullptr}); }

template <int16_t PhaseSettings::*F>
Value effectSetting(const Value& o) {
  return Value::integer(drawerOf(o)->settings.*F);
}
// Cut to 16 bits first; `nonNegative` names a setting that may not go
// below 0 (the count and the rate), null one that takes any value.
void storeEffectSetting(const Value& o, const Value& v, int16_t PhaseSettings::*f, const char* nonNegative) {
  EffectDrawer* d = drawerOf(o);
  int16_t n = lowInt16(checkInt(v));
  // The test sees the number after the cut: 70000 becomes 4464 and is stored, while 40000 becomes
  // -25536 and is refused, with -25536 in the message. A refusal leaves the old setting in place.
  if (nonNegative && n < 0) raisef("EffectDrawer.%s: must be >= 0, got %d", nonNegative, n);
  d->settings.*f = n;
}
void setEffectPhaseCount(const Value& o, const Value& v) {
  storeEffectSetting(o, v, &PhaseSettings::phaseCount, "phaseCount");
}
void setEffectPhaseRate(const Value& o, const Value& v) {
  storeEffectSetting(o, v, &PhaseSettings::phaseRate, "phaseRate");
}
void setEffectPhaseOffset(const Value& o, const Value& v) {
  storeEffectSetting(o, v, &PhaseSettings::phaseOffset, nullptr);
}
void setEffectCyclesToRun(const Value& o, const Value& v) {
  storeEffectSetting(o, v, &PhaseSettings::cyclesToRun, nullptr);
}
Value effectDel(const Value& o) { return drawerOf(o)->del.object(); }
void setEffectDel(const Value& o, KeptDelegate del) { drawerOf(o)->del = std::move(del); }
Value effectRender(const Value& o) { return Value::object(drawerOf(o)->render.ref()); }
void setEffectRender(const Value& o, KeptHandler render) { drawerOf(o)->render = std::move(render); }

void nativeNewCycler(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::object(receiverAs<EffectDrawer>(p)->NewCycler()));
}
void nativeHandleRender(RunFrame* f, const TypeObjPair& p) { receiverAs<EffectDrawer>(p)->HandleRender(f); }

// ( phaseCount phaseRate phaseOffset cyclesToRun -- ), each cut to 16 bits.
PhaseSettings popSettings(Stack<Value>& ds) {
  // Popped in reverse of the order they were pushed: for 4 5 10 2 the 2 is cyclesToRun and the 4,
  // taken last, is phaseCount. Changing the order of these lines would swap settings without an
  // error, as all four are Ints.
  PhaseSettings s;
  s.cyclesToRun = lowInt16(popInt(ds));
  s.phaseOffset = lowInt16(popInt(ds));
  s.phaseRate = lowInt16(popInt(ds));
  s.phaseCount = lowInt16(popInt(ds));
  return s;
}

void nativeNew(RunFrame* f, const TypeObjPair&) {
  PhaseSettings s = popSettings(f->ds());
  f->ds().Push(Value::object(NewEffectDrawer(s)));
}

void nativeNewWithDelegate(RunFrame* f, const TypeObjPair&) {
  Ref<TypedObject> del = popObjectOrNone<TypedObject>(f->ds());
  PhaseSettings s = popSettings(f->ds());
  // Refused only once all five operands are taken, and before the settings are checked, so a nil
  // delegate is reported ahead of a negative count.
  if (!del) raise("EffectDrawer.newWithDelegate: del is nil");
  Ref<EffectDrawer> d = NewEffectDrawer(s);
  d->del = keepDelegate(f, Value::object(del));
  f->ds().Push(Value::object(d));
}

void nativeNewWithRender(RunFrame* f, const TypeObjPair&) {
  Ref<MethodRef> render = popObjectOrNone<MethodRef>(f->ds());
  PhaseSettings s = popSettings(f->ds());
  // This also refuses a MethodRef that lacks its receiver or its method, not just null, so such a
  // reference fails here and not at the first render.
  if (!refersToMethod(render.get())) raise("EffectDrawer.newWithRender: render is nil");
  Ref<EffectDrawer> d = NewEffectDrawer(s);
  // Kept with the rights of the task running f, so a later render runs under those whoever
  // triggers it.
  d->render = keepHandler(f, render);
  f->ds().Push(Value::object(d));
}

constexpr NativeMember kMethods[] = {
    {"newCycler", nativeNewCycler},
    {"handleRender", nativeHandleRender},
};

constexpr NativeMember kClassMethods[] = {
    {"new", nativeNew},
    {"newWithDelegate", nativeNewWithDelegate},
    {"newWithRender", nativeNewWithRender},
};

}  // namespace

void registerEffectDrawerType() {
  Type* t = NewRegisteringType(EffectDrawer::kHostName, nullZero,
                               MakePointerTypeCheckCoerce<EffectDrawer>(EffectDrawer::kHostName));
  t->registerProperty("phaseCount", "Int", effectSetting<&PhaseSettings::phaseCount>, setEffectPhaseCount);
  t->registerProperty("phaseRate", "Int", effectSetting<&PhaseSettings::phaseRate>, setEffectPhaseRate);
  t->registerProperty("phaseOffset", "Int", effectSetting<&PhaseSettings::phaseOffset>, setEffectPhaseOffset);
  t->registerProperty("cyclesToRun", "Int", effectSetting<&PhaseSettings::cyclesToRun>, setEffectCyclesToRun);
  // These two registrations hand their setters a KeptDelegate or KeptHandler in place of a plain
  // Value, which is why those setters can simply move it into the field.
  registerDelegateProperty(t, "del", effectDel, setEffectDel);
  registerHandlerProperty(t, "render", effectRender, setEffectRender);
  t->registerNativeMethods(kMethods);
  t->registerNativeClassMethods(kClassMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
  // WexelType returns this pointer, so it is null for an effect drawer until registration has run.
  EffectDrawer::languageType = t;
}

}  // namespace wexel
