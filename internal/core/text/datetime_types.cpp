// The `Interval` and `DateTime` language types. Both are immutable values;
// every member yields a new value. Calendar properties read the value in its
// own zone; the JSON rendering reads it in UTC.
#include <initializer_list>
#include <string>

#include "internal/core/collections/list.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/text/datetime.h"
#include "internal/core/text/datetime_format.h"
#include "internal/core/text/datetime_words.h"
#include "internal/core/text/interval.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_obj_pair.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// Builds the script-facing `Interval` and `DateTime` types out of native callbacks.
// registerDateTimeTypes is the way in: for Interval, then DateTime, it creates the type, attaches
// its members, hands it to the registrar and last stores the pointer in a shared global. Property
// getters receive a bare value and unwrap it through dateTimeOf or intervalOf, while methods work
// on the frame's data stack. The list factories share one path: pop the list, check its length,
// read its items into a fixed array, compute and push one result. The length check must come
// before the read, because the array has only seven slots.
const DateTimeRec& dateTimeOf(const Value& v) {
  if (!v.isDateTime()) raiseTypeMismatch("DateTime", v);
  return *v.asDateTime();
}

// Getters have only the value and no type, so it is paired with a null type to go through the same
// receiverAs as the methods.
Interval* intervalOf(const Value& v) { return receiverAs<Interval>(TypeObjPair{v, nullptr}); }

// ---------------------------------------------------------------- factories

// The list of any values on top of the data stack (popped). Typed lists are
// refused: the factories read each item as a language value.
Value popIntList(RunFrame* f) {
  // The pop comes before the check, so a wrong operand is already off the stack when the error is
  // raised. Callers must keep the returned Value in a local for as long as they use the AnyList
  // reference taken from it.
  Value list = f->ds().Pop();
  if (!list.objectAs<AnyList>()) raisef("DateTime factory: want List, got %T", list);
  return list;
}

// Returns quietly on a match. A list of 5 items against {3, 4} raises "list len 5, want one of [3
// 4]".
void listLenOneOf(const AnyList& l, std::initializer_list<int64_t> allowed) {
  for (int64_t n : allowed)
    if (l.Len() == n) return;
  std::string want = "[";
  for (int64_t n : allowed) {
    // A size above 1 means a number already follows the bracket, so spaces fall only between
    // numbers.
    if (want.size() > 1) want += ' ';
    want += std::to_string(n);
  }
  want += ']';
  raisef("DateTime factory: list len %d, want one of %s", l.Len(), want);
}

// Item i as an Int; the optional last item counts as 0 when absent.
int64_t listIntAt(const AnyList& l, int64_t i) {
  if (i >= l.Len()) return 0;
  Value v = l.AtAsAny(i);
  if (!v.isInt()) raisef("DateTime factory: list[%d] want Int, got %T", i, v);
  return v.asInt();
}

// Up to seven Int items of the list, read in order from index 0.
struct Fields {
  // Seven slots fit the longest list accepted, that of newDateTime. The zero fill supplies the
  // milliseconds when a factory gets the shorter list, since readFields leaves the slots past
  // count untouched.
  int64_t v[7] = {};
};

// count is not checked against the seven slots; callers bound it with listLenOneOf first. The
// first item that is not an Int raises, before the factory has pushed anything.
Fields readFields(const AnyList& l, int64_t count) {
  Fields fl;
  for (int64_t i = 0; i < count; ++i) fl.v[i] = listIntAt(l, i);
  return fl;
}

// Milliseconds as whole seconds plus nanoseconds, so that no count of
// milliseconds can overflow on its way to nanoseconds.
Value dateTimeFromCivilMillis(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s, int64_t ms) {
  // With s = 10, ms = 1500 gives 11 seconds and 500,000,000 ns; ms = -1 gives 9 seconds and
  // 999,000,000 ns. The sum is taken in 128 bits because s may already be at the edge of int64.
  __int128 sec = __int128(s) + floorDiv(ms, 1000);
  // A sum outside int64 is pinned to the nearer end instead of wrapping to the opposite sign.
  int64_t secs = sec > INT64_MAX ? INT64_MAX : sec < INT64_MIN ? INT64_MIN : int64_t(sec);
  return dateTimeFromCivil(y, mo, d, h, mi, secs, floorMod(ms, 1000) * 1000000);
}

// ---------------------------------------------------------------- Interval

Value checkCoerceInterval(const Value& v) {
  // Despite the name nothing is converted: an Interval comes back unchanged and any other value
  // raises.
  if (!v.objectAs<Interval>()) raisef("Interval.checkCoerceType: value %T is not Interval", v);
  return v;
}

void registerIntervalClassConstants(Type* t) {
  struct Unit {
    const char* name;
    int64_t ns;
  };
  for (Unit u : {Unit{"zero", 0}, Unit{"nanosecond", kNanosecond}, Unit{"microsecond", kMicrosecond},
                 Unit{"millisecond", kMillisecond}, Unit{"second", kSecond}, Unit{"minute", kMinute},
                 Unit{"hour", kHour}}) {
    // The getter runs long after the loop has ended, so it captures its own copy of the count.
    // Each read builds a new Interval.
    int64_t ns = u.ns;
    // The property's type is given by name, as Interval itself reaches the registrar only after
    // its members are attached.
    t->registerClassProperty(u.name, "Interval", [ns](const Value&) { return IntervalValue(ns); });
  }
}

void registerIntervalUnitProperties(Type* t) {
  // The three Int counts drop the remainder toward zero, so -1500 ns reads as -1 microseconds. The
  // Float units below keep it: 1500 ms reads as 1.5 seconds.
  t->registerProperty("nanoseconds", "Int", [](const Value& v) { return Value::integer(intervalOf(v)->Nanoseconds()); });
  t->registerProperty("microseconds", "Int",
                      [](const Value& v) { return Value::integer(intervalOf(v)->Microseconds()); });
  t->registerProperty("milliseconds", "Int",
                      [](const Value& v) { return Value::integer(intervalOf(v)->Milliseconds()); });
  t->registerProperty("seconds", "Float", [](const Value& v) { return Value::floating(intervalOf(v)->Seconds()); });
  t->registerProperty("minutes", "Float", [](const Value& v) { return Value::floating(intervalOf(v)->Minutes()); });
  t->registerProperty("hours", "Float", [](const Value& v) { return Value::floating(intervalOf(v)->Hours()); });
  // Hours() is a double, so the division keeps the fraction: 36 hours read as 1.5 days.
  t->registerProperty("days", "Float", [](const Value& v) { return Value::floating(intervalOf(v)->Hours() / 24); });
}

// Only the pointer is captured, so text must outlive the type. The pattern constants passed here
// have static storage.
void registerStringClassConstant(Type* t, const char* name, const char* text) {
  t->registerClassProperty(name, "String", [text](const Value&) { return Value::string(text); });
}

void registerIntervalFormatConstants(Type* t) {
  registerStringClassConstant(t, "clock", kIntervalPatternClock);
  registerStringClassConstant(t, "clockMs", kIntervalPatternClockMs);
  registerStringClassConstant(t, "daysClock", kIntervalPatternDaysClock);
  registerStringClassConstant(t, "signedDaysClock", kIntervalPatternSignedDaysClock);
}

void registerIntervalMembers(Type* t) {
  registerIntervalClassConstants(t);
  registerIntervalUnitProperties(t);
  registerIntervalFormatConstants(t);
  t->registerNativeMethod("_toString", [](RunFrame* f, const TypeObjPair& p) {
    f->ds().Push(Value::string(receiverAs<Interval>(p)->NaturalString()));
  });
  // Through the receiver's own `_toString` (found by name, so an override up
  // the chain is honoured). May run script code.
  t->registerNativeMethod("_renderJson", [](RunFrame* f, const TypeObjPair& p) {
    // The call leaves its result on the data stack, where the pop below collects it.
    Type::MethodByName(p.Typ, "_toString")->invokeCall(f, p);
    TextWrite* w = renderJsonTarget(f);
    Value text = f->ds().Pop();
    // An override may leave something other than a String, so the result is checked before it is
    // written.
    if (!text.isString()) raiseTypeMismatch("String", text);
    w->WriteString(stringJsonWire(text.asString()));
  });
  // Components may be negative; the sum wraps like all interval counts.
  t->registerNativeClassMethod("newInterval", [](RunFrame* f, const TypeObjPair&) {
    Value list = popIntList(f);
    const AnyList& l = *list.objectAs<AnyList>();
    listLenOneOf(l, {3, 4});
    Fields fl = readFields(l, l.Len());
    // Unsigned arithmetic makes overflow wrap, where signed overflow would be undefined. [1, 30,
    // 0, 250] gives 5,400,250,000,000 ns, and [0, -1, 30] gives minus 30 seconds.
    uint64_t ns = uint64_t(fl.v[0]) * uint64_t(kHour) + uint64_t(fl.v[1]) * uint64_t(kMinute) +
                  uint64_t(fl.v[2]) * uint64_t(kSecond) + uint64_t(fl.v[3]) * uint64_t(kMillisecond);
    f->ds().Push(IntervalValue(int64_t(ns)));
  });
}

// ---------------------------------------------------------------- DateTime

Value checkCoerceDateTime(const Value& v) {
  if (!v.isDateTime()) raisef("DateTime.checkCoerceType: value %T is not DateTime", v);
  return v;
}

// field is a plain function pointer, so only lambdas without captures can be passed. The civil
// time is worked out again on each read.
void registerCivilProperty(Type* t, const char* name, int64_t (*field)(const CivilTime&)) {
  t->registerProperty(name, "Int", [field](const Value& v) {
    return Value::integer(field(civilTimeOf(dateTimeOf(v))));
  });
}

void registerDateTimeFormatConstants(Type* t) {
  registerStringClassConstant(t, "iso", kDateTimePatternIso);
  registerStringClassConstant(t, "date", kDateTimePatternDate);
  registerStringClassConstant(t, "time12", kDateTimePatternTime12);
  registerStringClassConstant(t, "time24", kDateTimePatternTime24);
  registerStringClassConstant(t, "dateTime", kDateTimePatternDateTime);
  registerStringClassConstant(t, "longDate", kDateTimePatternLongDate);
  registerStringClassConstant(t, "shortDate", kDateTimePatternShortDate);
}

// Unlike Interval, this does not go through `_toString`, so overriding that method leaves the JSON
// text unchanged.
void nativeRenderJsonDateTime(RunFrame* f, const TypeObjPair& p) {
  const DateTimeRec& d = dateTimeOf(p.Obj);
  renderJsonTarget(f)->WriteString(dateTimeJsonText(d));
}

void registerDateTimeMembers(Type* t) {
  registerCivilProperty(t, "year", [](const CivilTime& c) { return c.year; });
  // The function pointer requires a return type of exactly int64_t, hence the casts; year already
  // has that type.
  registerCivilProperty(t, "month", [](const CivilTime& c) { return int64_t(c.month); });
  registerCivilProperty(t, "day", [](const CivilTime& c) { return int64_t(c.day); });
  registerCivilProperty(t, "hour", [](const CivilTime& c) { return int64_t(c.hour); });
  registerCivilProperty(t, "minute", [](const CivilTime& c) { return int64_t(c.minute); });
  registerCivilProperty(t, "second", [](const CivilTime& c) { return int64_t(c.second); });
  t->registerProperty("nanosecond", "Int", [](const Value& v) { return Value::integer(dateTimeOf(v).nsec); });
  t->registerProperty("isZero", "Bool", [](const Value& v) { return Value::boolean(dateTimeIsZero(dateTimeOf(v))); });
  // The instant measured from is the popped operand, not the receiver: when
  // the receiver itself is on top of the stack, `since` consumes it.
  t->registerNativeMethod("since", [](RunFrame* f, const TypeObjPair&) {
    // Peeking first leaves an operand of the wrong type on the stack when the error is raised.
    const Value& top = f->ds().Peek();
    if (!top.isDateTime()) raiseTypeMismatch("DateTime", top);
    Value from = f->ds().Pop();
    f->ds().Push(IntervalValue(dateTimeSince(*from.asDateTime())));
  });
  t->registerNativeMethod("_toString", [](RunFrame* f, const TypeObjPair& p) {
    f->ds().Push(Value::string(dateTimeToString(dateTimeOf(p.Obj))));
  });
  t->registerNativeMethod("_renderJson", nativeRenderJsonDateTime);
  t->registerNativeClassMethod("now", [](RunFrame* f, const TypeObjPair&) { f->ds().Push(dateTimeNow()); });
  t->registerNativeClassMethod("newDate", [](RunFrame* f, const TypeObjPair&) {
    Value list = popIntList(f);
    const AnyList& l = *list.objectAs<AnyList>();
    listLenOneOf(l, {3});
    Fields fl = readFields(l, 3);
    f->ds().Push(dateTimeFromCivil(fl.v[0], fl.v[1], fl.v[2], 0, 0, 0, 0));
  });
  // A time of day on 1 January of year 1, so that it prints in the time-only
  // form.
  t->registerNativeClassMethod("newTime", [](RunFrame* f, const TypeObjPair&) {
    Value list = popIntList(f);
    const AnyList& l = *list.objectAs<AnyList>();
    listLenOneOf(l, {3, 4});
    Fields fl = readFields(l, l.Len());
    // [9, 30, 15, 250] becomes 09:30:15 with 250,000,000 ns. The date 1, 1, 1 must stay in step
    // with the sentinel that dateTimeToString tests for.
    f->ds().Push(dateTimeFromCivilMillis(1, 1, 1, fl.v[0], fl.v[1], fl.v[2], fl.v[3]));
  });
  t->registerNativeClassMethod("newDateTime", [](RunFrame* f, const TypeObjPair&) {
    Value list = popIntList(f);
    const AnyList& l = *list.objectAs<AnyList>();
    listLenOneOf(l, {6, 7});
    Fields fl = readFields(l, l.Len());
    // Milliseconds may exceed 999: a list ending in 59, 1500 passes on 60 seconds and 500,000,000
    // ns.
    f->ds().Push(dateTimeFromCivilMillis(fl.v[0], fl.v[1], fl.v[2], fl.v[3], fl.v[4], fl.v[5], fl.v[6]));
  });
  registerDateTimeFormatConstants(t);
}

}  // namespace

// languageType is set last, and until then WexelType() of any Interval returns null.
void CreateRegisterIntervalType() {
  Type* t = NewRegisteringType(Interval::kHostName, [] { return IntervalValue(0); }, checkCoerceInterval);
  registerIntervalMembers(t);
  GetTypeRegistrar()->RegisterCurrentType(t);
  Interval::languageType = t;
}

void CreateRegisterDateTimeType() {
  Type* t = NewRegisteringType("DateTime", [] { return NewDateTime(0, 0); }, checkCoerceDateTime);
  registerDateTimeMembers(t);
  GetTypeRegistrar()->RegisterCurrentType(t);
  gScalarTypes.DateTime = t;
}

// Both types must be registered before script code runs, since `since` on a DateTime yields an
// Interval.
void registerDateTimeTypes() {
  CreateRegisterIntervalType();
  CreateRegisterDateTimeType();
}

}  // namespace wexel
