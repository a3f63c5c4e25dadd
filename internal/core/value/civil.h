// Proleptic Gregorian calendar over 64-bit day counts, and the offset of a
// zone at an instant. Instants count seconds from 0001-01-01T00:00:00Z, so
// the year range is that of int64 seconds (hundreds of billions of years).
#pragma once

#include <cstdint>
#include <string>

#include "internal/core/value/value.h"

namespace wexel {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 719162;
constexpr int64_t kUnixEpochSeconds = kUnixEpochDays * kSecondsPerDay;

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Callers keep |y| below about 2.5e13 so the day count fits in int64.
int64_t daysFromCivil(int64_t y, int m, int d) noexcept;  // days since 1970-01-01
CivilDate civilFromDays(int64_t z) noexcept;              // z: days since 1970-01-01
int64_t floorDiv(int64_t a, int64_t b) noexcept;
int64_t floorMod(int64_t a, int64_t b) noexcept;  // sign of b

// A time zone: UTC (the null zone), a fixed offset, or the machine's local
// zone read through the C library (localtime_r under TZ). Zones are immortal.
struct Zone {
  std::string name;
  enum class Kind { Fixed, Local } kind = Kind::Fixed;
  int32_t offset = 0;  // seconds east of UTC, for Fixed
};

const Zone* utcZone() noexcept;    // nullptr: UTC
const Zone* localZone() noexcept;  // immortal
// An immortal fixed zone; equal (name, offset) pairs give the same zone.
const Zone* fixedZone(const std::string& name, int32_t offsetSec);
// Rereads TZ; the C library reads it only once otherwise.
void refreshLocalZone() noexcept;
// Offset of the zone (seconds east of UTC) at the instant.
int32_t zoneOffsetAt(const Zone* z, int64_t secSinceYear1) noexcept;

// Calendar fields of an instant read in its zone.
struct CivilTime {
  int64_t year;
  int month, day, hour, minute, second;
  int32_t nsec;
  int32_t offset;
};
CivilTime civilTimeOf(const DateTimeRec& d) noexcept;
CivilTime civilTimeAt(int64_t secSinceYear1, int32_t nsec, const Zone* zone) noexcept;

// A year as date texts print it: at least four digits, "-" before a
// negative one ("0042", "-0001", "12345").
std::string dateTimeYearText(int64_t y);

// Weekday of a day count (days since 1970-01-01): 0 Sunday .. 6 Saturday.
int weekdayFromDays(int64_t z) noexcept;

}  // namespace wexel
