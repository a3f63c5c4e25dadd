/*
 * Converts between day counts and calendar dates, and splits an instant into the fields read in
 * its zone. The zone's offset shifts the second count first; floor division then yields whole days
 * and a non-negative remainder for the time of day, and the days are rebased from year 1 to 1970
 * before the date is computed. The only shared state is the local zone object, created on first
 * use.
 */
#include "internal/core/text/civil.h"

#include <ctime>

namespace wexel {

int64_t floorDiv(int64_t a, int64_t b) noexcept {
  int64_t q = a / b;
  // C++ division truncates toward zero, so -1 / 86400 gives 0 and is lowered to -1 here. b must
  // not be zero.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Hinnant's algorithms, widened to 64 bits so years far beyond 16 bits work.
int64_t daysFromCivil(int64_t y, int m, int d) noexcept {
  // Years run from March so that the leap day comes last: 1970-01-01 becomes day 306 of 1969.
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
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = int(doy - (153 * mp + 2) / 5 + 1);
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  return {y + (m <= 2), m, d};
}

const Zone* utcZone() noexcept { return nullptr; }

const Zone* localZone() noexcept {
  static const Zone* z = new Zone{"Local", Zone::Kind::Local, 0};
  return z;
}

int32_t zoneOffsetAt(const Zone* z, int64_t secSinceYear1) noexcept {
  if (!z) return 0;
  if (z->kind == Zone::Kind::Fixed) return z->offset;
  int64_t unixSec = secSinceYear1 - kUnixEpochSeconds;
  time_t t = time_t(unixSec);
  struct tm tmv;
  if (!localtime_r(&t, &tmv)) return 0;
  return int32_t(tmv.tm_gmtoff);
}

CivilTime civilTimeOf(const DateTimeRec& d) noexcept {
  int32_t off = zoneOffsetAt(d.zone, d.sec);
  // Saturate rather than overflow at the extremes of the range.
  int64_t s = d.sec;
  if (off > 0 && s > INT64_MAX - off) s = INT64_MAX;
  else if (off < 0 && s < INT64_MIN - off) s = INT64_MIN;
  else s += off;
  int64_t days = floorDiv(s, kSecondsPerDay);
  int64_t rem = s - days * kSecondsPerDay;
  CivilDate cd = civilFromDays(days - kUnixEpochDays);
  return {cd.year, cd.month, cd.day, int(rem / 3600), int(rem / 60 % 60), int(rem % 60), d.nsec, off};
}

}  // namespace wexel
