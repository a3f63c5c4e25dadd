// Proleptic Gregorian calendar over 64-bit day counts, and the offset of a
// zone at an instant. Instants count seconds from 0001-01-01T00:00:00Z.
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

int64_t daysFromCivil(int64_t y, int m, int d) noexcept;  // days since 1970-01-01
CivilDate civilFromDays(int64_t z) noexcept;              // z: days since 1970-01-01
int64_t floorDiv(int64_t a, int64_t b) noexcept;

// A time zone: UTC (the null zone), a fixed offset, or the machine's local
// zone read through the C library.
struct Zone {
  std::string name;
  enum class Kind { Fixed, Local } kind = Kind::Fixed;
  int32_t offset = 0;  // seconds east of UTC, for Fixed
};

const Zone* utcZone() noexcept;    // nullptr: UTC
const Zone* localZone() noexcept;  // immortal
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

}  // namespace wexel
