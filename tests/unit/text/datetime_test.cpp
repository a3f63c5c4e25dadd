/*
 * Checks date-time and interval arithmetic directly through the C++ API, without an interpreter.
 * Civil fields or raw second counts become boxed values, and the assertions unwrap them again to
 * compare text, seconds, zone or monotonic reading. The date-time half moves from field carrying
 * and range ends to zones, JSON and comparison; the interval half covers text, unit conversion,
 * rounding and equality. Process-wide state comes into play where a test swaps the TZ variable,
 * and there a scoped guard limits the change.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cmath>

#include "internal/core/text/datetime.h"
#include "internal/core/text/interval.h"
#include "internal/core/value/natural.h"
#include "tests/unit/support/scoped_tz.h"

namespace wexel {
namespace {

// Dereferences the result of asDateTime, so it is meant only for values that hold a date-time.
std::string text(const Value& v) { return dateTimeToString(*v.asDateTime()); }

// Passes no zone argument, and the result renders with a trailing Z in RFC 3339 form. The time
// fields default to zero, so three arguments give midnight.
Value utc(int64_t y, int64_t mo, int64_t d, int64_t h = 0, int64_t mi = 0, int64_t s = 0, int64_t ns = 0) {
  return dateTimeFromCivil(y, mo, d, h, mi, s, ns);
}

using test::ScopedTZ;

TEST(DateTimeTest, CalendarNormalisation) {
  // Fields outside their range carry into the next larger one before anything is stored. Month 13
  // of 2024 becomes January 2025, month 0 is the December before, and day 0 of March is the last
  // of February, the 29th in a leap year. A time on day one of year 1 prints as a clock reading
  // with dots; hour 25 leaves that day, so it prints in full.
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {utc(1, 1, 1, 25), "0001-01-02T01:00:00"},
      {utc(1, 1, 1), "00.00.00.000"},
      {utc(1, 1, 1, 9, 30, 5, 250000000), "09.30.05.250"},
      {utc(2024, 3, 5, 14, 7, 9), "2024-03-05T14:07:09"},
      {utc(2024, 3, 5, 14, 7, 9, 5000000), "2024-03-05T14:07:09.005"},
      {utc(2024, 13, 1), "2025-01-01T00:00:00"},
      {utc(2024, 3, 0), "2024-02-29T00:00:00"},
      {utc(2024, 2, 30), "2024-03-01T00:00:00"},
      {utc(2023, 1, 1, 0, 0, 1, 1500000000), "2023-01-01T00:00:02.500"},
      {utc(2024, 1, 1, -1), "2023-12-31T23:00:00"},
      {utc(2024, 0, 1), "2023-12-01T00:00:00"},
      {utc(2024, -11, 1), "2023-01-01T00:00:00"},
      {utc(2024, 1, 1, 0, 0, 0, -1), "2023-12-31T23:59:59.999999999"},
      {utc(2024, 3, 5, 14, 7, 9, 1500), "2024-03-05T14:07:09.0000015"},
      {utc(2024, 3, 5, 14, 7, 9, 500000000), "2024-03-05T14:07:09.500"},
      {utc(70000, 12, 31), "70000-12-31T00:00:00"},
      {utc(-44, 3, 15), "-0044-03-15T00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.v), c.want);
  // Natural text of values goes through the same function.
  EXPECT_EQ(formatNaturalString(utc(2024, 3, 5, 14, 7, 9)), "2024-03-05T14:07:09");
}

TEST(DateTimeTest, ZeroAndExtremesNeverOverflow) {
  // Zero seconds and zero nanoseconds denote midnight on 1 January of year 1, the same instant
  // that utc(1, 1, 1) builds. A single nanosecond more already makes it non-zero.
  Value zero = NewDateTime(0, 0);
  EXPECT_TRUE(dateTimeIsZero(*zero.asDateTime()));
  EXPECT_EQ(text(zero), "00.00.00.000");
  EXPECT_TRUE(dateTimeIsZero(*utc(1, 1, 1).asDateTime()));
  EXPECT_FALSE(dateTimeIsZero(*utc(1, 1, 1, 0, 0, 0, 1).asDateTime()));
  // Far outside any calendar: saturates instead of wrapping.
  Value big = utc(INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX);
  EXPECT_EQ(big.asDateTime()->sec, INT64_MAX);
  Value small = utc(INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN);
  EXPECT_EQ(small.asDateTime()->sec, INT64_MIN);
  // Both formatters must still produce text at the saturated ends, where the year has twelve
  // digits; the exact text is left open here.
  EXPECT_FALSE(text(big).empty());
  EXPECT_FALSE(formatRFC3339(*small.asDateTime()).empty());
  // Adding past the end saturates too.
  Value end = dateTimeAdd(*big.asDateTime(), INT64_MAX);
  EXPECT_EQ(end.asDateTime()->sec, INT64_MAX);
}

TEST(DateTimeTest, RFC3339AndJson) {
  const Zone* east2 = fixedZone("E2", 2 * 3600);
  const Zone* west = fixedZone("W", -(5 * 3600 + 30 * 60));
  // Asking again for the same name and offset must give the same pointer, which lets zones be
  // compared by address.
  EXPECT_EQ(fixedZone("E2", 2 * 3600), east2);
  Value t = dateTimeFromCivil(2024, 3, 5, 14, 7, 9, 900000000, east2);
  EXPECT_EQ(text(t), "2024-03-05T14:07:09.900");  // own zone
  EXPECT_EQ(formatRFC3339(*t.asDateTime()), "2024-03-05T14:07:09+02:00");
  // JSON text converts to UTC and drops the fraction: 14:07:09.900 at two hours east becomes
  // 12:07:09Z. The RFC 3339 form above also drops the fraction but keeps the offset.
  EXPECT_EQ(dateTimeJsonText(*t.asDateTime()), "\"2024-03-05T12:07:09Z\"");
  Value w = dateTimeFromCivil(2024, 3, 5, 0, 0, 0, 0, west);
  EXPECT_EQ(formatRFC3339(*w.asDateTime()), "2024-03-05T00:00:00-05:30");
  EXPECT_EQ(formatRFC3339(*utc(2024, 3, 5).asDateTime()), "2024-03-05T00:00:00Z");
  // Moving to UTC keeps the instant and changes the reading: midnight at -05:30 is 05:30 in UTC.
  EXPECT_EQ(formatRFC3339(*dateTimeUTC(*w.asDateTime()).asDateTime()), "2024-03-05T05:30:00Z");
}

TEST(DateTimeTest, LocalZoneFollowsTZ) {
  // A POSIX rule needs no zone files.
  {
    // POSIX writes offsets with the sign reversed, so -5:30 means five and a half hours east of
    // UTC, which prints as +05:30.
    ScopedTZ tz("<+0530>-5:30");
    Value t = dateTimeFromCivil(2024, 3, 5, 14, 7, 9, 0, localZone());
    EXPECT_EQ(formatRFC3339(*t.asDateTime()), "2024-03-05T14:07:09+05:30");
  }
  // The skip returns from the test, so the part above has already been checked when the zone file
  // is absent.
  if (access("/usr/share/zoneinfo/Etc/GMT-2", R_OK) != 0) GTEST_SKIP() << "no zone files";
  ScopedTZ tz("Etc/GMT-2");
  Value t = dateTimeAdd(*utc(2024, 3, 5, 12, 7, 9).asDateTime(), 0);
  // Reuses the second count of a UTC value and attaches the local zone. The instant stays at
  // 12:07:09Z while the clock text reads 14:07:09, because Etc/GMT-2 also has the reversed sign.
  Value local = NewDateTime(t.asDateTime()->sec, 0, localZone());
  EXPECT_EQ(formatRFC3339(*local.asDateTime()), "2024-03-05T14:07:09+02:00");
  EXPECT_EQ(text(local), "2024-03-05T14:07:09");
  EXPECT_EQ(dateTimeJsonText(*local.asDateTime()), "\"2024-03-05T12:07:09Z\"");
}

TEST(DateTimeTest, DifferencesAndComparisons) {
  Value a = dateTimeFromCivil(2024, 3, 5, 14, 0, 0, 0, fixedZone("E2", 7200));
  Value b = utc(2024, 3, 5, 12);  // the same instant
  EXPECT_EQ(dateTimeSub(*a.asDateTime(), *b.asDateTime()), 0);
  EXPECT_EQ(dateTimeCompare(*a.asDateTime(), *b.asDateTime()), 0);
  Value c = dateTimeAdd(*b.asDateTime(), -1500);
  EXPECT_EQ(dateTimeSub(*b.asDateTime(), *c.asDateTime()), 1500);
  EXPECT_EQ(dateTimeCompare(*c.asDateTime(), *b.asDateTime()), -1);
  // The true difference needs more than 64 bits, so it stops at the largest span.
  EXPECT_EQ(dateTimeSub(*NewDateTime(INT64_MAX, 0).asDateTime(), *NewDateTime(INT64_MIN, 0).asDateTime()),
            INT64_MAX);

  // Monotonic readings decide when both carry one.
  Value n1 = NewDateTime(100, 0, localZone(), true, 1000);
  // The wall clock runs back from second 100 to second 50 while the monotonic reading rises from
  // 1000 to 3000. The difference must be 2000 ns, and the earlier wall time must compare as later.
  Value n2 = NewDateTime(50, 0, localZone(), true, 3000);
  EXPECT_EQ(dateTimeSub(*n2.asDateTime(), *n1.asDateTime()), 2000);
  EXPECT_EQ(dateTimeCompare(*n1.asDateTime(), *n2.asDateTime()), -1);
  // Adding a span moves the monotonic reading along with the wall time, 1000 + 500 = 1500, and
  // keeps the zone. Converting to UTC drops the reading.
  Value shifted = dateTimeAdd(*n1.asDateTime(), 500);
  EXPECT_TRUE(shifted.asDateTime()->hasMono);
  EXPECT_EQ(shifted.asDateTime()->mono, 1500);
  EXPECT_EQ(shifted.asDateTime()->zone, localZone());
  EXPECT_FALSE(dateTimeUTC(*n1.asDateTime()).asDateTime()->hasMono);

  Value now = dateTimeNow();
  EXPECT_TRUE(now.asDateTime()->hasMono);
  EXPECT_GE(dateTimeSince(*now.asDateTime()), 0);
  Value future = dateTimeAdd(*now.asDateTime(), kHour);
  EXPECT_LT(dateTimeSince(*future.asDateTime()), 0);
  // This value carries no monotonic reading, so the sign has to come from wall time.
  EXPECT_LT(dateTimeSince(*utc(9999, 1, 1).asDateTime()), 0);
}

TEST(IntervalTest, NaturalText) {
  // Below one second the largest fitting unit is used with a decimal fraction; from one second up,
  // hours, minutes and seconds are joined. 93784 s is 26 h (93600 s) plus 184 s, or 3m4s, and the
  // extra 500 ms gives 4.5s. Days are not split off.
  struct Case {
    int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1500, "1.5\xC2\xB5s"},
      {2 * kMillisecond, "2ms"},
      {999999999, "999.999999ms"},
      {90 * kSecond, "1m30s"},
      {kHour, "1h0m0s"},
      {-250 * kMillisecond, "-250ms"},
      {93784 * kSecond + 500 * kMillisecond, "26h3m4.5s"},
      {-90 * kSecond, "-1m30s"},
      {kSecond + 1, "1.000000001s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(durationString(c.ns), c.want) << c.ns;
    EXPECT_EQ(formatNaturalString(IntervalValue(c.ns)), c.want) << c.ns;
  }
}

TEST(IntervalTest, SpanOperations) {
  // Whole-unit counts cut toward zero: -1500 ns is -1 microsecond, not -2, and 0 milliseconds.
  auto iv = NewInterval(-1500);
  EXPECT_EQ(iv->Microseconds(), -1);
  EXPECT_EQ(iv->Milliseconds(), 0);
  EXPECT_DOUBLE_EQ(NewInterval(1500 * kMillisecond)->Seconds(), 1.5);
  EXPECT_DOUBLE_EQ(NewInterval(36 * kHour)->Hours() / 24, 1.5);
  EXPECT_DOUBLE_EQ(NewInterval(90 * kSecond)->Minutes(), 1.5);
  // The most negative count has no positive counterpart in 64 bits, so its absolute value is the
  // maximum.
  EXPECT_EQ(NewInterval(INT64_MIN)->Abs()->Duration, INT64_MAX);
  EXPECT_EQ(NewInterval(-5)->Abs()->Duration, 5);

  // Halves round away from zero, so 1h30m gives 2h and -1h30m gives -2h, while truncation gives 1h
  // and -1h. A zero or negative unit returns the input unchanged. INT64_MAX lies 47m16s past a
  // whole hour; rounding up would leave the range, so the result stays at the limit.
  struct RoundCase {
    int64_t d, m, round, trunc;
  } cases[] = {
      {kHour + 29 * kMinute + 59 * kSecond, kHour, kHour, kHour},
      {kHour + 30 * kMinute, kHour, 2 * kHour, kHour},
      {-(kHour + 30 * kMinute), kHour, -2 * kHour, -kHour},
      {-(kHour + 29 * kMinute), kHour, -kHour, -kHour},
      {1234, 0, 1234, 1234},
      {1234, -10, 1234, 1234},
      {15, 10, 20, 10},
      {INT64_MAX, kHour, INT64_MAX, INT64_MAX - INT64_MAX % kHour},
      {INT64_MIN, kHour, INT64_MIN, INT64_MIN - INT64_MIN % kHour},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(durationRound(c.d, c.m), c.round) << c.d << " " << c.m;
    EXPECT_EQ(durationTruncate(c.d, c.m), c.trunc) << c.d << " " << c.m;
  }
  EXPECT_EQ(NewInterval(15)->Round(10)->Duration, 20);
}

TEST(IntervalTest, ValueBoxEquality) {
  // Separate boxes with the same count are equal and must hash alike, as keyed lookup requires.
  auto a = NewInterval(5), b = NewInterval(5), c = NewInterval(6);
  EXPECT_TRUE(a->boxEquals(*b));
  EXPECT_FALSE(a->boxEquals(*c));
  EXPECT_EQ(a->boxHash(), b->boxHash());
  EXPECT_TRUE(a->has(kCapValueBox));
}

}  // namespace
}  // namespace wexel
