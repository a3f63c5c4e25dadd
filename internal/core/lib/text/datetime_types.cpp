// The `Interval` and `DateTime` language types. Both are immutable values;
// every member yields a new value. Calendar properties read the value in its
// own zone; the JSON rendering reads it in UTC.
#include <initializer_list>
#include <string>

#include "internal/core/collections/list.h"
#include "internal/core/text/datetime.h"
#include "internal/core/text/datetime_format.h"
#include "internal/core/lib/text/datetime_words.h"
#include "internal/core/text/interval.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/primitive_types.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_obj_pair.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

const DateTimeRec& dateTimeOf(const Value& v) {
  if (!v.isDateTime()) raiseTypeMismatch("DateTime", v);
  return *v.asDateTime();
}

Interval* intervalOf(const Value& v) { return receiverAs<Interval>(TypeObjPair{v, nullptr}); }

// ---------------------------------------------------------------- factories

// The list of any values on top of the data stack (popped). Typed lists are
// refused: the factories read each item as a language value.
Value popIntList(RunFrame* f) {
  return Value::object(popObjectLabelled<AnyList>(f->ds(), "%s: want %s, got %T", "DateTime factory", "List"));
}

void listLenOneOf(const AnyList& l, std::initializer_list<int64_t> allowed) {
  for (int64_t n : allowed)
    if (l.Len() == n) return;
  std::string want = "[";
  for (int64_t n : allowed) {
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
  if (!v.isInt()) raiseLabelledMismatch("DateTime factory: list[%d] want Int, got %T", i, v);
  return v.asInt();
}

// Up to seven Int items of the list, read in order from index 0.
struct Fields {
  int64_t v[7] = {};
};

Fields readFields(const AnyList& l, int64_t count) {
  Fields fl;
  for (int64_t i = 0; i < count; ++i) fl.v[i] = listIntAt(l, i);
  return fl;
}

// Milliseconds as whole seconds plus nanoseconds, so that no count of
// milliseconds can overflow on its way to nanoseconds.
Value dateTimeFromCivilMillis(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s, int64_t ms) {
  __int128 sec = __int128(s) + floorDiv(ms, 1000);
  int64_t secs = sec > INT64_MAX ? INT64_MAX : sec < INT64_MIN ? INT64_MIN : int64_t(sec);
  return dateTimeFromCivil(y, mo, d, h, mi, secs, floorMod(ms, 1000) * 1000000);
}

// ---------------------------------------------------------------- Interval

Value checkCoerceInterval(const Value& v) {
  if (!v.objectAs<Interval>()) raisef("Interval.checkCoerceType: value %T is not Interval", v);
  return v;
}

template <int64_t kNs>
Value intervalUnit(const Value&) {
  return IntervalValue(kNs);
}

// A class property that names a pattern text.
template <const char* const* kText>
Value patternText(const Value&) {
  return Value::string(*kText);
}

void registerIntervalClassConstants(Type* t) {
  t->registerClassProperty("zero", "Interval", intervalUnit<0>);
  t->registerClassProperty("nanosecond", "Interval", intervalUnit<kNanosecond>);
  t->registerClassProperty("microsecond", "Interval", intervalUnit<kMicrosecond>);
  t->registerClassProperty("millisecond", "Interval", intervalUnit<kMillisecond>);
  t->registerClassProperty("second", "Interval", intervalUnit<kSecond>);
  t->registerClassProperty("minute", "Interval", intervalUnit<kMinute>);
  t->registerClassProperty("hour", "Interval", intervalUnit<kHour>);
}

Value intervalNanoseconds(const Value& v) { return Value::integer(intervalOf(v)->Nanoseconds()); }
Value intervalMicroseconds(const Value& v) { return Value::integer(intervalOf(v)->Microseconds()); }
Value intervalMilliseconds(const Value& v) { return Value::integer(intervalOf(v)->Milliseconds()); }
Value intervalSeconds(const Value& v) { return Value::floating(intervalOf(v)->Seconds()); }
Value intervalMinutes(const Value& v) { return Value::floating(intervalOf(v)->Minutes()); }
Value intervalHours(const Value& v) { return Value::floating(intervalOf(v)->Hours()); }
Value intervalDays(const Value& v) { return Value::floating(intervalOf(v)->Hours() / 24); }

void registerIntervalUnitProperties(Type* t) {
  t->registerProperty("nanoseconds", "Int", intervalNanoseconds);
  t->registerProperty("microseconds", "Int", intervalMicroseconds);
  t->registerProperty("milliseconds", "Int", intervalMilliseconds);
  t->registerProperty("seconds", "Float", intervalSeconds);
  t->registerProperty("minutes", "Float", intervalMinutes);
  t->registerProperty("hours", "Float", intervalHours);
  t->registerProperty("days", "Float", intervalDays);
}

void registerIntervalFormatConstants(Type* t) {
  t->registerClassProperty("clock", "String", patternText<&kIntervalPatternClock>);
  t->registerClassProperty("clockMs", "String", patternText<&kIntervalPatternClockMs>);
  t->registerClassProperty("daysClock", "String", patternText<&kIntervalPatternDaysClock>);
  t->registerClassProperty("signedDaysClock", "String", patternText<&kIntervalPatternSignedDaysClock>);
}

void nativeIntervalToString(RunFrame* f, const TypeObjPair& p) {  // ( -- s )
  f->ds().Push(Value::string(receiverAs<Interval>(p)->NaturalString()));
}

// Through the receiver's own `_toString` (found by name, so an override up
// the chain is honoured). May run script code.
void nativeIntervalRenderJson(RunFrame* f, const TypeObjPair& p) {
  Type::MethodByName(p.Typ, "_toString")->invokeCall(f, p);
  TextWrite* w = renderJsonTarget(f);
  Value text = popString(f->ds());
  w->WriteString(stringJsonWire(text.asString()));
}

// ( [h m s ms?] -- interval ): components may be negative; the sum wraps
// like all interval counts.
void nativeNewInterval(RunFrame* f, const TypeObjPair&) {
  Value list = popIntList(f);
  const AnyList& l = *list.objectAs<AnyList>();
  listLenOneOf(l, {3, 4});
  Fields fl = readFields(l, l.Len());
  uint64_t ns = uint64_t(fl.v[0]) * uint64_t(kHour) + uint64_t(fl.v[1]) * uint64_t(kMinute) +
                uint64_t(fl.v[2]) * uint64_t(kSecond) + uint64_t(fl.v[3]) * uint64_t(kMillisecond);
  f->ds().Push(IntervalValue(int64_t(ns)));
}

constexpr NativeMember kIntervalMethods[] = {
    {"_toString", nativeIntervalToString},
    {"_renderJson", nativeIntervalRenderJson},
};

constexpr NativeMember kIntervalClassMethods[] = {{"newInterval", nativeNewInterval}};

void registerIntervalMembers(Type* t) {
  registerIntervalClassConstants(t);
  registerIntervalUnitProperties(t);
  registerIntervalFormatConstants(t);
  t->registerNativeMethods(kIntervalMethods);
  t->registerNativeClassMethods(kIntervalClassMethods);
}

// ---------------------------------------------------------------- DateTime

Value checkCoerceDateTime(const Value& v) {
  if (!v.isDateTime()) raisef("DateTime.checkCoerceType: value %T is not DateTime", v);
  return v;
}

// A calendar field of the value in its own zone, as an Int.
template <auto kField>
Value civilField(const Value& v) {
  return Value::integer(int64_t(civilTimeOf(dateTimeOf(v)).*kField));
}

Value dateTimeNanosecond(const Value& v) { return Value::integer(dateTimeOf(v).nsec); }
Value dateTimeIsZeroProperty(const Value& v) { return Value::boolean(dateTimeIsZero(dateTimeOf(v))); }

void registerDateTimeFormatConstants(Type* t) {
  t->registerClassProperty("iso", "String", patternText<&kDateTimePatternIso>);
  t->registerClassProperty("date", "String", patternText<&kDateTimePatternDate>);
  t->registerClassProperty("time12", "String", patternText<&kDateTimePatternTime12>);
  t->registerClassProperty("time24", "String", patternText<&kDateTimePatternTime24>);
  t->registerClassProperty("dateTime", "String", patternText<&kDateTimePatternDateTime>);
  t->registerClassProperty("longDate", "String", patternText<&kDateTimePatternLongDate>);
  t->registerClassProperty("shortDate", "String", patternText<&kDateTimePatternShortDate>);
}

// ( from -- interval ): the instant measured from is the popped operand, not
// the receiver: when the receiver itself is on top of the stack, `since`
// consumes it.
void nativeDateTimeSince(RunFrame* f, const TypeObjPair&) {
  const Value& top = f->ds().Peek();
  if (!top.isDateTime()) raiseTypeMismatch("DateTime", top);
  Value from = f->ds().Pop();
  f->ds().Push(IntervalValue(dateTimeSince(*from.asDateTime())));
}

void nativeDateTimeToString(RunFrame* f, const TypeObjPair& p) {  // ( -- s )
  f->ds().Push(Value::string(dateTimeToString(dateTimeOf(p.Obj))));
}

void nativeRenderJsonDateTime(RunFrame* f, const TypeObjPair& p) {
  const DateTimeRec& d = dateTimeOf(p.Obj);
  renderJsonTarget(f)->WriteString(dateTimeJsonText(d));
}

void nativeDateTimeNow(RunFrame* f, const TypeObjPair&) { f->ds().Push(dateTimeNow()); }  // ( -- now )

void nativeNewDate(RunFrame* f, const TypeObjPair&) {  // ( [y m d] -- date )
  Value list = popIntList(f);
  const AnyList& l = *list.objectAs<AnyList>();
  listLenOneOf(l, {3});
  Fields fl = readFields(l, 3);
  f->ds().Push(dateTimeFromCivil(fl.v[0], fl.v[1], fl.v[2], 0, 0, 0, 0));
}

// ( [h m s ms?] -- time ): a time of day on 1 January of year 1, so that it
// prints in the time-only form.
void nativeNewTime(RunFrame* f, const TypeObjPair&) {
  Value list = popIntList(f);
  const AnyList& l = *list.objectAs<AnyList>();
  listLenOneOf(l, {3, 4});
  Fields fl = readFields(l, l.Len());
  f->ds().Push(dateTimeFromCivilMillis(1, 1, 1, fl.v[0], fl.v[1], fl.v[2], fl.v[3]));
}

void nativeNewDateTime(RunFrame* f, const TypeObjPair&) {  // ( [y m d h mi s ms?] -- dateTime )
  Value list = popIntList(f);
  const AnyList& l = *list.objectAs<AnyList>();
  listLenOneOf(l, {6, 7});
  Fields fl = readFields(l, l.Len());
  f->ds().Push(dateTimeFromCivilMillis(fl.v[0], fl.v[1], fl.v[2], fl.v[3], fl.v[4], fl.v[5], fl.v[6]));
}

constexpr NativeMember kDateTimeMethods[] = {
    {"since", nativeDateTimeSince},
    {"_toString", nativeDateTimeToString},
    {"_renderJson", nativeRenderJsonDateTime},
};

constexpr NativeMember kDateTimeClassMethods[] = {
    {"now", nativeDateTimeNow},
    {"newDate", nativeNewDate},
    {"newTime", nativeNewTime},
    {"newDateTime", nativeNewDateTime},
};

void registerDateTimeMembers(Type* t) {
  t->registerProperty("year", "Int", civilField<&CivilTime::year>);
  t->registerProperty("month", "Int", civilField<&CivilTime::month>);
  t->registerProperty("day", "Int", civilField<&CivilTime::day>);
  t->registerProperty("hour", "Int", civilField<&CivilTime::hour>);
  t->registerProperty("minute", "Int", civilField<&CivilTime::minute>);
  t->registerProperty("second", "Int", civilField<&CivilTime::second>);
  t->registerProperty("nanosecond", "Int", dateTimeNanosecond);
  t->registerProperty("isZero", "Bool", dateTimeIsZeroProperty);
  t->registerNativeMethods(kDateTimeMethods);
  t->registerNativeClassMethods(kDateTimeClassMethods);
  registerDateTimeFormatConstants(t);
}

}  // namespace

void createRegisterIntervalType() {
  Type* t = NewRegisteringType(Interval::kHostName, [] { return IntervalValue(0); }, checkCoerceInterval);
  registerIntervalMembers(t);
  GetTypeRegistrar()->RegisterCurrentType(t);
  Interval::languageType = t;
}

void createRegisterDateTimeType() {
  Type* t = NewRegisteringType("DateTime", [] { return NewDateTime(0, 0); }, checkCoerceDateTime);
  registerDateTimeMembers(t);
  GetTypeRegistrar()->RegisterCurrentType(t);
  gScalarTypes.DateTime = t;
}

void registerDateTimeTypes() {
  createRegisterIntervalType();
  createRegisterDateTimeType();
}

}  // namespace wexel
