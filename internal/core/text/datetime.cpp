#include "internal/core/text/datetime.h"

#include <time.h>

#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

// Years beyond this cannot be represented in int64 seconds anyway; clamping
// first keeps the day arithmetic free of overflow.
constexpr __int128 kYearClamp = 300000000000;  // 3e11

int64_t saturate(__int128 v) noexcept {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return int64_t(v);
}

__int128 floorDiv128(__int128 a, __int128 b) noexcept {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t subSat(int64_t a, int64_t b) noexcept {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Whole-instant difference in nanoseconds, saturating.
int64_t instantDiff(const DateTimeRec& a, const DateTimeRec& b) noexcept {
  __int128 ns = (__int128(a.sec) - b.sec) * kNanosPerSecond + (a.nsec - b.nsec);
  return saturate(ns);
}

}  // namespace

Value NewDateTime(int64_t sec, int32_t nsec, const Zone* zone, bool hasMono, int64_t mono) {
  auto* r = new DateTimeRec;
  r->sec = sec;
  r->nsec = nsec;
  r->zone = zone;
  r->hasMono = hasMono;
  r->mono = hasMono ? mono : 0;
  return Value::dateTime(r);
}

Value dateTimeFromCivil(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                        int64_t nsec, const Zone* zone) {
  // Month into year, then everything below the day into seconds.
  __int128 m0 = __int128(month) - 1;
  __int128 y = __int128(year) + floorDiv128(m0, 12);
  int m = int(m0 - floorDiv128(m0, 12) * 12) + 1;
  if (y > kYearClamp) y = kYearClamp;
  if (y < -kYearClamp) y = -kYearClamp;
  __int128 ns0 = nsec;
  __int128 secCarry = floorDiv128(ns0, kNanosPerSecond);
  int32_t ns = int32_t(ns0 - secCarry * kNanosPerSecond);
  __int128 tod = __int128(hour) * 3600 + __int128(minute) * 60 + second + secCarry;
  __int128 days = __int128(daysFromCivil(int64_t(y), m, 1)) + kUnixEpochDays + (__int128(day) - 1);
  __int128 wall = days * kSecondsPerDay + tod;  // wall-clock seconds in the zone
  int64_t w = saturate(wall);
  if (!zone) return NewDateTime(w, ns);
  // The offset depends on the instant we are looking for: guess with the
  // offset at the wall time read as UTC, then correct once for a change of
  // offset between the guess and the answer.
  int32_t off = zoneOffsetAt(zone, w);
  int64_t u = subSat(w, off);
  int32_t off2 = zoneOffsetAt(zone, u);
  if (off2 != off) {
    int64_t u2 = subSat(w, off2);
    if (zoneOffsetAt(zone, u2) == off2) u = u2;
  }
  return NewDateTime(u, ns, zone);
}

int64_t monotonicNanos() noexcept {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

Value dateTimeNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t mono = monotonicNanos();
  return NewDateTime(int64_t(ts.tv_sec) + kUnixEpochSeconds, int32_t(ts.tv_nsec), localZone(), true, mono);
}

Value dateTimeAdd(const DateTimeRec& d, int64_t ns) {
  int64_t sec = ns / kNanosPerSecond;
  int64_t frac = d.nsec + ns % kNanosPerSecond;  // -1e9 < frac < 2e9
  if (frac < 0) {
    frac += kNanosPerSecond;
    --sec;
  } else if (frac >= kNanosPerSecond) {
    frac -= kNanosPerSecond;
    ++sec;
  }
  int64_t s;
  if (__builtin_add_overflow(d.sec, sec, &s)) {
    s = sec > 0 ? INT64_MAX : INT64_MIN;
    frac = sec > 0 ? kNanosPerSecond - 1 : 0;
  }
  // The monotonic reading wraps like the clock it comes from.
  int64_t mono = d.hasMono ? int64_t(uint64_t(d.mono) + uint64_t(ns)) : 0;
  return NewDateTime(s, int32_t(frac), d.zone, d.hasMono, mono);
}

int64_t dateTimeSub(const DateTimeRec& a, const DateTimeRec& b) noexcept {
  if (a.hasMono && b.hasMono) return subSat(a.mono, b.mono);
  return instantDiff(a, b);
}

int dateTimeCompare(const DateTimeRec& a, const DateTimeRec& b) noexcept {
  if (a.hasMono && b.hasMono) return a.mono < b.mono ? -1 : a.mono > b.mono ? 1 : 0;
  if (a.sec != b.sec) return a.sec < b.sec ? -1 : 1;
  if (a.nsec != b.nsec) return a.nsec < b.nsec ? -1 : 1;
  return 0;
}

int64_t dateTimeSince(const DateTimeRec& d) noexcept {
  if (d.hasMono) return subSat(monotonicNanos(), d.mono);
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  DateTimeRec now;
  now.sec = int64_t(ts.tv_sec) + kUnixEpochSeconds;
  now.nsec = int32_t(ts.tv_nsec);
  return instantDiff(now, d);
}

Value dateTimeUTC(const DateTimeRec& d) { return NewDateTime(d.sec, d.nsec); }

std::string formatRFC3339(const DateTimeRec& d) {
  CivilTime c = civilTimeOf(d);
  std::string s = dateTimeYearText(c.year);
  s += format("-%02d-%02dT%02d:%02d:%02d", c.month, c.day, c.hour, c.minute, c.second);
  if (c.offset == 0) {
    s += 'Z';
  } else {
    int32_t off = c.offset < 0 ? -c.offset : c.offset;
    s += format("%s%02d:%02d", c.offset < 0 ? "-" : "+", off / 3600, off / 60 % 60);
  }
  return s;
}

std::string dateTimeJsonText(const DateTimeRec& d) {
  DateTimeRec utc;
  utc.sec = d.sec;
  utc.nsec = d.nsec;
  return "\"" + formatRFC3339(utc) + "\"";
}

}  // namespace wexel
