#include "internal/core/collections/range.h"

#include <cmath>

#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_provider.h"

namespace wexel {

Ref<Iterator> Range::GetIter() { return Ref<Iterator>(new RangeIterator(beg, end)); }
Ref<Iterator> RangeBy::GetIter() { return Ref<Iterator>(new RangeByIterator(*this)); }

void assertRangeValid(int64_t beg, int64_t end) {
  if (beg <= end || beg == int64_t(uint64_t(end) + 1)) return;
  raise("range is invalid: requires beg <= end (or empty beg == end+1)");
}

namespace {
bool numeric(const Value& v) noexcept { return v.isInt() || v.isUint() || v.isFloat(); }
[[noreturn]] void raisePositive() {
  raise("range is invalid: positive by requires beg <= end (or empty beg == end+by)");
}
[[noreturn]] void raiseNegative() {
  raise("range is invalid: negative by requires beg >= end (or empty beg == end+by)");
}
}  // namespace

void assertRangeByValid(const Value& beg, const Value& end, const Value& by) {
  if (!numeric(beg) || !numeric(end) || !numeric(by)) {
    raiseLabelledMismatch("rangeby requires numeric beg/end/by, got %T %T %T", beg, end, by);
  }
  const char* kn = kindName(by.kind());
  if (beg.kind() != by.kind()) raisef("rangeby requires same numeric type, got beg %T by %s", beg, kn);
  if (end.kind() != by.kind()) raisef("rangeby requires same numeric type, got end %T by %s", end, kn);
  // The order rules are written as "invalid when out of order and not the
  // empty form", so that a NaN beg or end (every comparison false) passes.
  switch (by.kind()) {
    case Kind::Int: {
      int64_t b = beg.asInt(), e = end.asInt(), s = by.asInt();
      if (s == 0) raise("range by must not be 0");
      int64_t empty = int64_t(uint64_t(e) + uint64_t(s));
      if (s > 0 && b > e && b != empty) raisePositive();
      if (s < 0 && b < e && b != empty) raiseNegative();
      return;
    }
    case Kind::Uint: {
      uint64_t b = beg.asUint(), e = end.asUint(), s = by.asUint();
      if (s == 0) raise("range by must not be 0");
      if (b > e && b != e + s) raisePositive();
      return;
    }
    default: {
      double b = beg.asFloat(), e = end.asFloat(), s = by.asFloat();
      if (s == 0.0) raise("range by must not be 0");
      if (s > 0) {
        if (b > e && b != e + s) raisePositive();
      } else if (b < e && b != e + s) {  // negative, or NaN
        raiseNegative();
      }
      return;
    }
  }
}

RangeByIterator::RangeByIterator(const RangeBy& r) : Iterator(classIdOf<RangeByIterator>(), kCapIterator) {
  kind_ = r.by.kind();
  switch (kind_) {
    case Kind::Int:
    case Kind::Uint:
      end_.u = r.end.asUint();
      by_.u = r.by.asUint();
      curr_.u = r.beg.asUint() - by_.u;  // beg - by, wrapping
      break;
    default:
      end_.f = r.end.asFloat();
      by_.f = r.by.asFloat();
      curr_.f = r.beg.asFloat() - by_.f;
      break;
  }
}

bool RangeByIterator::GetNext() {
  if (done_) return false;
  bool stop = false;
  Num c;
  switch (kind_) {
    case Kind::Int: {
      // The first step lands on beg exactly (beg - by + by, wrapping);
      // later steps stop instead of wrapping past the Int limits.
      if (!started_) c.u = curr_.u + by_.u;
      else if (__builtin_add_overflow(curr_.i, by_.i, &c.i)) stop = true;
      if (!stop) stop = by_.i < 0 ? c.i < end_.i : c.i > end_.i;
      break;
    }
    case Kind::Uint: {
      c.u = curr_.u + by_.u;
      if (started_ && c.u < curr_.u) stop = true;  // wrapped past the greatest Uint
      if (!stop) stop = c.u > end_.u;
      break;
    }
    default: {
      c.f = curr_.f + by_.f;
      if (by_.f > 0) stop = c.f > end_.f;
      else stop = c.f < end_.f;
      // NaN compares false everywhere, and a step too small to change the
      // running value never reaches end: both end the walk.
      if (std::isnan(c.f) || std::isnan(end_.f) || (started_ && c.f == curr_.f)) stop = true;
      break;
    }
  }
  started_ = true;
  if (stop) {
    done_ = true;  // curr stays where it was
    return false;
  }
  curr_ = c;
  return true;
}

Value RangeByIterator::Current() {
  switch (kind_) {
    case Kind::Int: return Value::integer(curr_.i);
    case Kind::Uint: return Value::uinteger(curr_.u);
    default: return Value::floating(curr_.f);
  }
}

Ref<Range> NewRange(Stack<Value>& ds) {
  // Both checked before either leaves the stack; the start is named first.
  int64_t beg = checkInt(ds.At(1));
  int64_t end = checkInt(ds.At(0));
  ds.Drop();
  ds.Drop();
  assertRangeValid(beg, end);
  return makeRef<Range>(beg, end);
}

Ref<Range> NewRange(RunProvider& rp) { return NewRange(rp.DataStack); }

Ref<RangeBy> NewRangeBy(Stack<Value>& ds) {
  Value by = ds.Pop();
  Value end = ds.Pop();
  Value beg = ds.Pop();
  assertRangeByValid(beg, end, by);
  return makeRef<RangeBy>(std::move(beg), std::move(end), std::move(by));
}

Ref<RangeBy> NewRangeBy(RunProvider& rp) { return NewRangeBy(rp.DataStack); }

}  // namespace wexel
