// Language types of the motion-and-hit engine and of what it reports.
#include "internal/core/sim/sim_engine.h"
#include "internal/core/sim/sim_binding.h"
#include "internal/core/sim/sim_types.h"
#include "internal/core/value/args.h"
#include "internal/core/value/references.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

using namespace sim_binding;

// ---------------------------------------------------------------- the engine

Value engineActualRate(const Value& v) { return Value::integer(recv<SimMHEngine>(v)->ActualRate()); }
// Scripts get the engine's own MovingAverage object rather than a number read from it, so what
// they hold is the same counter the engine was built with.
Value engineAvgStepNs(const Value& v) { return Value::object(recv<SimMHEngine>(v)->AvgStepNs()); }

// Pops the method reference off the script's data stack and pushes nothing. keepHandler joins it
// with the calling frame into the KeptHandler that the engine stores, because events are posted
// through it long after this call has returned.
void nativeBindOnMotion(RunFrame* f, const TypeObjPair& p) {  // ( handler -- )
  SimMHEngine* e = receiverAs<SimMHEngine>(p);
  e->BindOnMotion(keepHandler(f, popObject<MethodRef>(f->ds())));
}

// A motion handler has to reach this call, since the engine's thread holds back its next step
// while posted events are unacknowledged; a script that stops calling it brings the motion to a
// halt.
void nativeAck(RunFrame* f, const TypeObjPair& p) {  // ( tick -- )
  SimMHEngine* e = receiverAs<SimMHEngine>(p);
  e->Ack(popInt(f->ds()));
}

// Runs the step on the script's own thread, so an unbound handler raises here in the script, where
// the engine's thread would drop the report. The frame goes unused because nothing is popped or
// pushed.
void nativeStep(RunFrame*, const TypeObjPair& p) { receiverAs<SimMHEngine>(p)->Step(); }

// Start and Stop have no entry, so this table gives scripts no control over the engine's thread.
constexpr NativeMember kEngineMethods[] = {
    {"bindOnMotion", nativeBindOnMotion},
    {"ack", nativeAck},
    {"step", nativeStep},
};

// ---------------------------------------------------------------- records

Value crossingEntity(const Value& v) { return Value::object(recv<SimCrossing>(v)->Entity); }
Value crossingBoundary(const Value& v) { return Value::integer(recv<SimCrossing>(v)->Boundary); }
Value crossingAt(const Value& v) { return pointValue(recv<SimCrossing>(v)->At); }

Value hitEntity1(const Value& v) { return Value::object(recv<SimHit>(v)->Entity1); }
Value hitEntity2(const Value& v) { return Value::object(recv<SimHit>(v)->Entity2); }
Value hitAt(const Value& v) { return pointValue(recv<SimHit>(v)->At); }
// The scale depends on the direction: an axis-aligned normal reads as a unit point such as (0, 1),
// a slanted one of (0.6, 0.8) as (600, 800).
Value hitNormal(const Value& v) { return pointValue(recv<SimHit>(v)->Normal); }

template <class R>
Value recordsLen(const Value& v) {
  return Value::integer(recv<R>(v)->Len());
}

// GetIter copies the records into a new iterator placed before the first one, so nested loops over
// one list don't disturb each other.
template <class R>
void nativeRecordsGetIter(RunFrame* f, const TypeObjPair& p) {  // ( -- iterator )
  f->ds().Push(Value::object(receiverAs<R>(p)->GetIter()));
}

// R needs Len and GetIter, which both record lists inherit from SimRecords. A member added here
// reaches SimCrossings and SimHits alike.
template <class R>
void registerRecordsType() {
  Type* t = newPointerType<R>();
  t->registerProperty("len", "Int", recordsLen<R>);
  t->registerNativeMethod("getIter", nativeRecordsGetIter<R>);
  closeType<R>(t);
}

Value hitEventTick(const Value& v) { return Value::integer(recv<SimHitEvent>(v)->AsOfTick); }
Value hitEventHits(const Value& v) { return Value::object(recv<SimHitEvent>(v)->Hits); }
Value crossingEventTick(const Value& v) { return Value::integer(recv<SimCrossingEvent>(v)->AsOfTick); }
Value crossingEventCrossings(const Value& v) { return Value::object(recv<SimCrossingEvent>(v)->Crossings); }

}  // namespace

void registerSimCrossingType() {
  Type* t = newPointerType<SimCrossing>();
  // The language type is given as text, which the C++ compiler can't match against what the getter
  // returns; change the two together.
  t->registerProperty("entity", "SimEntity", crossingEntity);
  t->registerProperty("boundary", "Int", crossingBoundary);
  t->registerProperty("at", "Point", crossingAt);
  closeType<SimCrossing>(t);
}

void registerSimCrossingsType() { registerRecordsType<SimCrossings>(); }

void registerSimMHEngineType() {
  Type* t = newPointerType<SimMHEngine>();
  t->registerProperty("actualRate", "Int", engineActualRate);
  t->registerProperty("avgStepNs", "MovingAverage", engineAvgStepNs);
  t->registerNativeMethods(kEngineMethods);
  closeType<SimMHEngine>(t);
}

void registerSimHitEventType() {
  Type* t = newPointerType<SimHitEvent>();
  t->registerProperty("asOfTick", "Int", hitEventTick);
  t->registerProperty("hits", "SimHits", hitEventHits);
  closeType<SimHitEvent>(t);
}

void registerSimCrossingEventType() {
  Type* t = newPointerType<SimCrossingEvent>();
  t->registerProperty("asOfTick", "Int", crossingEventTick);
  t->registerProperty("crossings", "SimCrossings", crossingEventCrossings);
  closeType<SimCrossingEvent>(t);
}

void registerSimHitType() {
  Type* t = newPointerType<SimHit>();
  t->registerProperty("entity1", "SimEntity", hitEntity1);
  t->registerProperty("entity2", "SimEntity", hitEntity2);
  t->registerProperty("at", "Point", hitAt);
  t->registerProperty("normal", "Point", hitNormal);
  closeType<SimHit>(t);
}

void registerSimHitsType() { registerRecordsType<SimHits>(); }

}  // namespace wexel
