// The dt:: words: arithmetic, comparison, rounding and formatting of
// date-times and intervals. Each handler pops the right operand (the top)
// first, then the left, and only then looks at them (dt::round excepted).
// "Int" means the signed integer only: Uint and Float are never accepted.
//
// Overflow: interval counts wrap like every 64-bit count of the language,
// but nothing that yields a date-time, and no difference of date-times,
// wraps: those saturate at the ends of their range, so an overflow never
// turns into a plainly wrong date.
#include "internal/core/lib/text/datetime_words.h"

#include <cstdint>

#include "internal/core/engine/op_families.h"
#include "internal/core/text/datetime.h"
#include "internal/core/text/datetime_format.h"
#include "internal/core/text/interval.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

struct Operands {
  Value left, right;
};

Operands popTwo(Stack<Value>& ds) {
  Value right = ds.Pop();
  Value left = ds.Pop();
  return {std::move(left), std::move(right)};
}

const Interval* asInterval(const Value& v) noexcept { return v.objectAs<Interval>(); }

[[noreturn, gnu::cold]] void panicDtDyadic(const char* suffix, const Value& left, const Value& right) {
  raisef("dt::%s: invalid operands %T, %T", suffix, left, right);
}

int64_t wrapAdd(int64_t a, int64_t b) noexcept { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t wrapSub(int64_t a, int64_t b) noexcept { return int64_t(uint64_t(a) - uint64_t(b)); }
int64_t wrapMul(int64_t a, int64_t b) noexcept { return int64_t(uint64_t(a) * uint64_t(b)); }

// The instant moved back by ns. Moving back by the most negative count is
// moving forward by 2^63 ns, done in two steps so nothing overflows.
Value dateTimeMinus(const DateTimeRec& d, int64_t ns) {
  if (ns != INT64_MIN) return dateTimeAdd(d, -ns);
  Value step = dateTimeAdd(d, INT64_MAX);
  return dateTimeAdd(*step.asDateTime(), 1);
}

void runDtDyadicAdd(Stack<Value>& ds, Task*) {
  auto [l, r] = popTwo(ds);
  const Interval* li = asInterval(l);
  const Interval* ri = asInterval(r);
  if (l.isDateTime() && ri) return ds.Push(dateTimeAdd(*l.asDateTime(), ri->Duration));
  if (li && r.isDateTime()) return ds.Push(dateTimeAdd(*r.asDateTime(), li->Duration));
  if (li && ri) return ds.Push(IntervalValue(wrapAdd(li->Duration, ri->Duration)));
  panicDtDyadic("+", l, r);
}

void runDtDyadicSub(Stack<Value>& ds, Task*) {
  auto [l, r] = popTwo(ds);
  const Interval* li = asInterval(l);
  const Interval* ri = asInterval(r);
  if (l.isDateTime() && r.isDateTime())
    return ds.Push(IntervalValue(dateTimeSub(*l.asDateTime(), *r.asDateTime())));
  if (l.isDateTime() && ri) return ds.Push(dateTimeMinus(*l.asDateTime(), ri->Duration));
  if (li && ri) return ds.Push(IntervalValue(wrapSub(li->Duration, ri->Duration)));
  panicDtDyadic("-", l, r);
}

void runDtDyadicMul(Stack<Value>& ds, Task*) {
  auto [l, r] = popTwo(ds);
  const Interval* li = asInterval(l);
  const Interval* ri = asInterval(r);
  if (l.isInt() && ri) return ds.Push(IntervalValue(wrapMul(l.asInt(), ri->Duration)));
  if (li && r.isInt()) return ds.Push(IntervalValue(wrapMul(li->Duration, r.asInt())));
  panicDtDyadic("*", l, r);
}

void runDtDyadicDiv(Stack<Value>& ds, Task*) {
  auto [l, r] = popTwo(ds);
  const Interval* li = asInterval(l);
  if (!li || !r.isInt()) panicDtDyadic("/", l, r);
  int64_t n = r.asInt();
  if (n <= 0) raisef("dt::/: divisor must be > 0, got %d", n);
  ds.Push(IntervalValue(li->Duration / n));  // n > 0: no INT64_MIN / -1
}

int dtDyadicCompareInt(const Value& l, const Value& r) {
  if (l.isDateTime() && r.isDateTime()) return dateTimeCompare(*l.asDateTime(), *r.asDateTime());
  const Interval* li = asInterval(l);
  const Interval* ri = asInterval(r);
  if (li && ri) return li->Duration < ri->Duration ? -1 : li->Duration > ri->Duration ? 1 : 0;
  panicDtDyadic("compare", l, r);
}

void runDtDyadicCompare(Stack<Value>& ds, Task*) {
  auto [l, r] = popTwo(ds);
  ds.Push(Value::integer(dtDyadicCompareInt(l, r)));
}

template <bool (*Test)(int)>
void runDtDyadicFlag(Stack<Value>& ds, Task*) {
  auto [l, r] = popTwo(ds);
  ds.Push(Value::boolean(Test(dtDyadicCompareInt(l, r))));
}

constexpr bool isLT(int c) { return c < 0; }
constexpr bool isLTE(int c) { return c <= 0; }
constexpr bool isGT(int c) { return c > 0; }
constexpr bool isGTE(int c) { return c >= 0; }
constexpr bool isEQ(int c) { return c == 0; }
constexpr bool isNE(int c) { return c != 0; }

// The unit is checked before the value leaves the stack.
void runDtDyadicRound(Stack<Value>& ds, Task*) {
  Value unit = ds.Pop();
  const Interval* ui = asInterval(unit);
  if (!ui) raiseTypeMismatch(Interval::kHostName, unit);
  Value v = ds.Pop();
  const Interval* vi = asInterval(v);
  if (!vi) raiseTypeMismatch(Interval::kHostName, v);
  ds.Push(IntervalValue(durationRound(vi->Duration, ui->Duration)));
}

void runDtDyadicFmt(Stack<Value>& ds, Task*) {
  auto [v, pattern] = popTwo(ds);
  if (!pattern.isString()) raiseLabelledMismatch("dt::fmt: format must be String, got %T", pattern);
  if (v.isDateTime()) return ds.Push(Value::string(formatDateTimePattern(*v.asDateTime(), pattern.asString())));
  if (const Interval* iv = asInterval(v))
    return ds.Push(Value::string(formatIntervalPattern(iv->Duration, pattern.asString())));
  raiseLabelledMismatch("dt::fmt: value must be DateTime or Interval, got %T", v);
}

// Indexed by sub-code (fixed data: dt::/ is 11 although it is registered
// fourth).
constexpr OpFamilyFn kDtDyadicFns[kDtDyadicFnCount] = {
    runDtDyadicAdd,           runDtDyadicSub,           runDtDyadicMul,          runDtDyadicCompare,
    runDtDyadicFlag<isLT>,    runDtDyadicFlag<isLTE>,   runDtDyadicFlag<isGT>,   runDtDyadicFlag<isGTE>,
    runDtDyadicFlag<isEQ>,    runDtDyadicFlag<isNE>,    runDtDyadicRound,        runDtDyadicDiv,
    runDtDyadicFmt,
};

}  // namespace

void fillDtDyadicOps(OpFamilyTables& t) {
  for (int64_t sub = 0; sub < kDtDyadicFnCount; ++sub) t.dtDyadic[sub] = kDtDyadicFns[sub];
}

}  // namespace wexel
