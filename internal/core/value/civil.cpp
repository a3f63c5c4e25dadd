/*
 * Turns a count of seconds since year 1 into a calendar date, clock time and zone offset, and
 * converts between dates and day numbers counted from 1970-01-01. civilTimeAt looks up the zone's
 * offset, adds it, splits the sum into days and seconds of the day, and hands the days to
 * civilFromDays. A null zone means UTC; the other zones are allocated once and never freed, so
 * their pointers stay valid.
 */
#include "internal/core/value/civil.h"

#include <ctime>
#include <map>
#include <mutex>
#include <utility>

#include "internal/core/value/fmt.h"

namespace wexel {

// C++ division truncates toward zero; here -1 by 86400 gives -1, and floorMod gives 86399, so the
// second before midnight falls in the previous day.
int64_t floorDiv(int64_t a, int64_t b) noexcept {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t floorMod(int64_t a, int64_t b) noexcept {
  int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// Hinnant's algorithms, widened to 64 bits so years far beyond 16 bits work.
int64_t daysFromCivil(int64_t y, int m, int d) noexcept {
  // Years start in March here, so a leap day comes last: 1970-01-01 has y 1969, doy 306 and doe
  // 135080, and yields 0.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(int64_t z) noexcept {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // The last term keeps the era's final day, doe 146096, in year 399; without it the quotient
  // would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = int(doy - (153 * mp + 2) / 5 + 1);
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  return {y + (m <= 2), m, d};
}

int weekdayFromDays(int64_t z) noexcept { return int(floorMod(z + 4, 7)); }  // 1970-01-01 was a Thursday

const Zone* utcZone() noexcept { return nullptr; }

const Zone* localZone() noexcept {
  static const Zone* z = [] {
    tzset();
    return new Zone{"Local", Zone::Kind::Local, 0};
  }();
  return z;
}

const Zone* fixedZone(const std::string& name, int32_t offsetSec) {
  static std::mutex* mu = new std::mutex;
  static auto* zones = new std::map<std::pair<std::string, int32_t>, const Zone*>;
  std::lock_guard<std::mutex> lk(*mu);
  auto& slot = (*zones)[{name, offsetSec}];
  if (!slot) slot = new Zone{name, Zone::Kind::Fixed, offsetSec};
  return slot;
}

void refreshLocalZone() noexcept { tzset(); }

int32_t zoneOffsetAt(const Zone* z, int64_t secSinceYear1) noexcept {
  if (!z) return 0;
  if (z->kind == Zone::Kind::Fixed) return z->offset;
  // Beyond what struct tm can hold the rules of the nearest representable
  // instant apply.
  constexpr int64_t kLimit = int64_t(1) << 55;
  // Compared before subtracting, since the subtraction would overflow near INT64_MIN.
  int64_t unixSec = secSinceYear1 < INT64_MIN + kUnixEpochSeconds ? -kLimit : secSinceYear1 - kUnixEpochSeconds;
  if (unixSec > kLimit) unixSec = kLimit;
  if (unixSec < -kLimit) unixSec = -kLimit;
  time_t t = time_t(unixSec);
  struct tm tmv;
  if (!localtime_r(&t, &tmv)) return 0;
  return int32_t(tmv.tm_gmtoff);
}

CivilTime civilTimeAt(int64_t sec, int32_t nsec, const Zone* zone) noexcept {
  int32_t off = zoneOffsetAt(zone, sec);
  // Saturate rather than overflow at the extremes of the range.
  int64_t s;
  if (__builtin_add_overflow(sec, int64_t(off), &s)) s = off > 0 ? INT64_MAX : INT64_MIN;
  int64_t days = floorDiv(s, kSecondsPerDay);
  int64_t rem = floorMod(s, kSecondsPerDay);
  CivilDate cd = civilFromDays(days - kUnixEpochDays);
  return {cd.year, cd.month, cd.day, int(rem / 3600), int(rem / 60 % 60), int(rem % 60), nsec, off};
}

CivilTime civilTimeOf(const DateTimeRec& d) noexcept { return civilTimeAt(d.sec, d.nsec, d.zone); }

std::string dateTimeYearText(int64_t y) {
  // Unsigned negation gives the magnitude even for INT64_MIN; -5 becomes -0005.
  if (y < 0) return format("-%04d", uint64_t(0) - uint64_t(y));
  return format("%04d", y);
}

}  // namespace wexel
