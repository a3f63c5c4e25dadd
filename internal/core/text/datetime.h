// Host side of date-times: construction with calendar normalisation, the
// clock, instant arithmetic, comparison, and the natural and RFC 3339 texts.
// A DateTime is an immutable DateTimeRec held by a Value; every operation
// makes a new one.
#pragma once

#include <cstdint>
#include <string>

#include "internal/core/value/civil.h"
#include "internal/core/value/value.h"

namespace wexel {

constexpr int64_t kNanosPerSecond = 1000000000;

// A new date-time value. nsec must be in 0..999,999,999.
Value NewDateTime(int64_t sec, int32_t nsec, const Zone* zone = nullptr, bool hasMono = false, int64_t mono = 0);

// The instant whose wall-clock fields in `zone` are the given ones. Fields
// outside their usual ranges carry into the next larger field and negative
// ones borrow (month 13 is January of the next year, day 0 the last day of
// the previous month, hour 25 01:00 of the next day). Never fails: results
// beyond the int64 range of seconds saturate.
Value dateTimeFromCivil(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                        int64_t nsec, const Zone* zone = nullptr);

// The current instant in the local zone, with a monotonic reading.
Value dateTimeNow();
int64_t monotonicNanos() noexcept;

// True only for the zero instant (whatever the zone).
inline bool dateTimeIsZero(const DateTimeRec& d) noexcept { return d.sec == 0 && d.nsec == 0; }

// The instant moved by ns nanoseconds; zone and monotonic reading (shifted)
// are kept. Saturates at the ends of the range.
Value dateTimeAdd(const DateTimeRec& d, int64_t ns);
// a - b in nanoseconds: monotonic readings decide when both carry one, else
// the instants. Saturates at the int64 range.
int64_t dateTimeSub(const DateTimeRec& a, const DateTimeRec& b) noexcept;
// -1, 0 or 1 by instant (monotonic readings when both carry one).
int dateTimeCompare(const DateTimeRec& a, const DateTimeRec& b) noexcept;
// Now minus d, saturating (negative for a future d).
int64_t dateTimeSince(const DateTimeRec& d) noexcept;
// The same instant in UTC, without a monotonic reading.
Value dateTimeUTC(const DateTimeRec& d);

// RFC 3339 in the value's own zone with whole seconds (the fraction is
// dropped): "Z" for a zero offset, else "+hh:mm" / "-hh:mm". Years outside
// 0..9999 print with more digits or a leading "-".
std::string formatRFC3339(const DateTimeRec& d);
// The JSON rendering: the instant in UTC as an RFC 3339 string in quotes.
std::string dateTimeJsonText(const DateTimeRec& d);

}  // namespace wexel
