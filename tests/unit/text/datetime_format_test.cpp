// The two pattern languages of dt::fmt, at the host level: every directive
// on fixed instants (in UTC and in a named zone, before 1970 and after
// 9999), literals, the failures and their exact texts.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <climits>
#include <string>

#include "internal/core/text/datetime.h"
#include "internal/core/text/datetime_format.h"
#include "internal/core/text/interval.h"
#include "internal/core/value/natural.h"
#include "tests/unit/support/scoped_tz.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

using test::ScopedTZ;

std::string fmtDT(const Value& v, std::string_view pattern) { return formatDateTimePattern(*v.asDateTime(), pattern); }

// 2024-03-05T14:07:09.123456789Z, a Tuesday.
Value fixedUTC() { return dateTimeFromCivil(2024, 3, 5, 14, 7, 9, 123456789); }

struct Directive {
  const char* pattern;
  const char* want;
};

// Every directive of the date-time language on the fixed instant.
constexpr Directive kFixedDirectives[] = {
    {"yy", "24"},
    {"yyyy", "2024"},
    {"M", "3"},
    {"MM", "03"},
    {"MMM", "Mar"},
    {"MMMM", "March"},
    {"d", "5"},
    {"dd", "05"},
    {"EEE", "Tue"},
    {"EEEE", "Tuesday"},
    {"H", "14"},
    {"HH", "14"},
    {"HHH", "014"},
    {"h", "02"},
    {"hhh", "002"},
    {"m", "07"},
    {"mmm", "007"},
    {"s", "09"},
    {"sss", "009"},
    {"ss.s", "09.1"},
    {"ss.sss", "09.123"},
    {"s.sssssssss", "09.123456789"},
    {"ss.ssssssssssss", "09.123456789"},  // never more than nine digits
    {"ss.", "09."},                       // a point alone is an ordinary byte
    {"A", "PM"},
    {"a", "pm"},
    {"AA", "PMPM"},
    {"T", "T"},
    {"Z", "Z"},
    {"'o''clock'", "o'clock"},
    {"''", ""},
    {"'yyyy MM'", "yyyy MM"},
    {"'\xc3\xa9t\xc3\xa9'", "\xc3\xa9t\xc3\xa9"},
    {" -/:,.0", " -/:,.0"},
    {kDateTimePatternIso, "2024-03-05T14:07:09.123Z"},
    {kDateTimePatternDate, "2024-03-05"},
    {kDateTimePatternTime12, "02:07:09 PM"},
    {kDateTimePatternTime24, "14:07:09"},
    {kDateTimePatternDateTime, "2024-03-05 14:07:09"},
    {kDateTimePatternLongDate, "Tuesday, March 5, 2024"},
    {kDateTimePatternShortDate, "Mar 5, 2024"},
};

TEST(DateTimeFormatTest, EveryDirectiveInUTC) {
  Value v = fixedUTC();
  for (const Directive& c : kFixedDirectives) EXPECT_EQ(fmtDT(v, c.pattern), c.want) << c.pattern;
}

// The same instant carried in New York's zone (UTC-5 on that day) formats
// exactly as in UTC; only its natural text and calendar properties move.
TEST(DateTimeFormatTest, EveryDirectiveInNamedZoneReadsUTC) {
  ScopedTZ tz("America/New_York");
  Value u = fixedUTC();
  Value ny = NewDateTime(u.asDateTime()->sec, u.asDateTime()->nsec, localZone());
  EXPECT_EQ(dateTimeToString(*ny.asDateTime()), "2024-03-05T09:07:09.123456789");
  for (const Directive& c : kFixedDirectives) EXPECT_EQ(fmtDT(ny, c.pattern), c.want) << c.pattern;

  // Summer time: 16:07 in a zone four hours behind is 20:07 UTC.
  Value summer = dateTimeFromCivil(2024, 7, 4, 16, 7, 0, 0, localZone());
  EXPECT_EQ(dateTimeToString(*summer.asDateTime()), "2024-07-04T16:07:00");
  EXPECT_EQ(fmtDT(summer, "HH:mm"), "20:07");
}

TEST(DateTimeFormatTest, TwelveHourClock) {
  struct Case {
    int hour;
    const char* want;
  } cases[] = {{0, "12 AM am"}, {5, "05 AM am"}, {11, "11 AM am"}, {12, "12 PM pm"}, {13, "01 PM pm"}, {23, "11 PM pm"}};
  for (const Case& c : cases)
    EXPECT_EQ(fmtDT(dateTimeFromCivil(2024, 1, 1, c.hour, 30, 0, 0), "h A a"), c.want) << c.hour;
}

TEST(DateTimeFormatTest, YearsBefore1970AndBeyondFourDigits) {
  const char* full = "EEEE, MMMM d, yyyy (yy) HH:mm:ss.sss";
  EXPECT_EQ(fmtDT(dateTimeFromCivil(1969, 7, 20, 20, 17, 40, 0), full), "Sunday, July 20, 1969 (69) 20:17:40.000");
  EXPECT_EQ(fmtDT(dateTimeFromCivil(12345, 6, 7, 1, 2, 3, 4000000), full),
            "Thursday, June 7, 12345 (45) 01:02:03.004");
  EXPECT_EQ(fmtDT(dateTimeFromCivil(1, 1, 1, 0, 0, 0, 0), "yyyy-MM-dd EEE"), "0001-01-01 Mon");
  // Year directives print the magnitude: the sign of a year before 1 is lost.
  EXPECT_EQ(fmtDT(dateTimeFromCivil(-44, 3, 15, 0, 0, 0, 0), "yyyy yy MMM d"), "0044 44 Mar 15");
  // The last second of the range prints its calendar fields, never a wrapped date.
  EXPECT_EQ(fmtDT(NewDateTime(INT64_MAX, 999999999), "yyyy-MM-dd HH:mm:ss.sssssssss"),
            "292277024627-12-06 15:30:07.999999999");
}

TEST(DateTimeFormatTest, DateTimeFailures) {
  Value v = fixedUTC();
  struct Case {
    const char* pattern;
    const char* message;
  } cases[] = {
      {"y", "dt::fmt DateTime: unsupported year run \"y\" (use yy or yyyy)"},
      {"yyy-MM", "dt::fmt DateTime: unsupported year run \"yyy\" (use yy or yyyy)"},
      {"yyyyy", "dt::fmt DateTime: unsupported year run \"yyyyy\" (use yy or yyyy)"},
      {"MMMMM", "dt::fmt DateTime: unsupported month run \"MMMMM\" (use M, MM, MMM, or MMMM)"},
      {"ddd", "dt::fmt DateTime: unsupported day run \"ddd\" (use d or dd)"},
      {"E", "dt::fmt DateTime: unsupported weekday run \"E\" (use EEE or EEEE)"},
      {"EEEEE", "dt::fmt DateTime: unsupported weekday run \"EEEEE\" (use EEE or EEEE)"},
      {"HH D", "dt::fmt DateTime: unknown token starting at \"D\""},
      {"HH:mm t", "dt::fmt DateTime: unknown token starting at \"t\""},
      {"z", "dt::fmt DateTime: unknown token starting at \"z\""},
      {"ss.x", "dt::fmt DateTime: unknown token starting at \"x\""},
      {"caf\xc3\xa9", "dt::fmt DateTime: unknown token starting at \"caf\xc3\xa9\""},
      {"HH \xc3\xa9t\xc3\xa9", "dt::fmt DateTime: unknown token starting at \"\xc3\xa9t\xc3\xa9\""},
      {"HH \xaa", "dt::fmt DateTime: unknown token starting at \"\\xaa\""},
      {"'abc", "dt::fmt: unterminated quoted literal"},
      {"HH 'o''", "dt::fmt: unterminated quoted literal"},  // the doubled apostrophe is no end
      {"'", "dt::fmt: unterminated quoted literal"},
      {"'''", "dt::fmt: unterminated quoted literal"},
  };
  for (const Case& c : cases) EXPECT_EQ(faultOf([&] { fmtDT(v, c.pattern); }), c.message) << c.pattern;
}

// 1 day 2 hours 3 minutes 4.5 seconds.
constexpr int64_t kSpan = 26 * kHour + 3 * kMinute + 4 * kSecond + 500 * kMillisecond;

TEST(IntervalFormatTest, EveryDirective) {
  struct Case {
    int64_t ns;
    const char* pattern;
    const char* want;
  } cases[] = {
      {kSpan, kIntervalPatternClock, "26:03:04"},
      {kSpan, kIntervalPatternClockMs, "26:03:04.500"},
      {kSpan, kIntervalPatternDaysClock, "1 02:03:04"},
      {kSpan, kIntervalPatternSignedDaysClock, " 1 02:03:04"},
      {-kSpan, kIntervalPatternSignedDaysClock, "-1 02:03:04"},
      {-kSpan, kIntervalPatternClock, "-26:03:04"},
      {kSpan, "HH:MM:SS", "26:03:04"},  // case-insensitive
      {kSpan, "hhh:mmm:sss.s", "026:003:004.5"},
      {kSpan, "s.sssssssssss", "93784.500000000"},
      {kSpan, "ss.", "93784."},
      {3 * 24 * kHour, "d", "3"},
      {3 * 24 * kHour, "ddd", "  3"},
      {2 * kHour, "mm:ss", "120:00"},
      {kHour + 30 * kMinute + 59 * kSecond, "hh:mm", "01:30"},
      {-90 * kSecond, kIntervalPatternClock, "-00:01:30"},
      {-90 * kSecond, kIntervalPatternSignedDaysClock, "-0 00:01:30"},
      {90 * kSecond, kIntervalPatternSignedDaysClock, " 0 00:01:30"},
      {3 * kHour, kIntervalPatternClock, "03:00:00"},
      {0, kIntervalPatternClockMs, "00:00:00.000"},
      // The literal holds a "d", so days count: 25 hours show 1 hour.
      {25 * kHour, "hh' and 'mm", "01 and 00"},
      // A quoted "+" also suppresses the leading minus.
      {-kHour, "'+'hh", "+01"},
      {kHour, "'has'", "has"},
      {kHour, "'ABC' hh", "abc 01"},  // literals are lower-cased too
      {kHour, "hh'o''clock'", "01o'clock"},
      {kHour, "hh -/:,", "01 -/:,"},
      {INT64_MIN, kIntervalPatternClockMs, "-2562047:47:16.854"},
      {INT64_MAX, "d hh:mm:ss.sssssssss", "106751 23:47:16.854775807"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatIntervalPattern(c.ns, c.pattern), c.want) << c.pattern;
}

TEST(IntervalFormatTest, Failures) {
  struct Case {
    const char* pattern;
    const char* message;
  } cases[] = {
      {"'abc'", "dt::fmt Interval: pattern \"'abc'\" has no duration fields"},
      {"", "dt::fmt Interval: pattern \"\" has no duration fields"},
      {"HH:MM x", "dt::fmt Interval: unknown token starting at \"x\""},
      {"HH:MM:Q", "dt::fmt Interval: unknown token starting at \"Q\""},  // quoted before lower-casing
      {"hh \xc3\xa9", "dt::fmt Interval: unknown token starting at \"\xc3\xa9\""},
      // Lower-casing U+0130 shortens it to one byte; the quote still starts
      // at the offending byte of the pattern as written.
      {"'\xc4\xb0' hh Q", "dt::fmt Interval: unknown token starting at \"Q\""},
      {"hh 'abc", "dt::fmt: unterminated quoted literal"},
      {"hh 'a''", "dt::fmt: unterminated quoted literal"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(faultOf([&] { formatIntervalPattern(kHour, c.pattern); }), c.message) << c.pattern;
}

TEST(DateTimeFormatTest, Helpers) {
  EXPECT_EQ(padZeroInt(-7, 3), "007");
  EXPECT_EQ(padZeroInt(12345, 2), "12345");  // never cut
  EXPECT_EQ(padZeroInt(INT64_MIN, 1), "9223372036854775808");
  EXPECT_EQ(padSpaceInt(3, 3), "  3");
  EXPECT_EQ(fracDigitsFromNsec(123456789, 0), "1");
  EXPECT_EQ(fracDigitsFromNsec(5000000, 3), "005");
  EXPECT_EQ(fracDigitsFromNsec(5, 12), "000000005");
  EXPECT_EQ(scanSecondsAndFrac("ss.sss", 0), (std::pair<int64_t, int64_t>{2, 3}));
  EXPECT_EQ(scanSecondsAndFrac("ss.", 0), (std::pair<int64_t, int64_t>{2, 0}));
  EXPECT_EQ(scanSecondsAndFrac("s.x", 0), (std::pair<int64_t, int64_t>{1, 0}));
  EXPECT_EQ(scanQuotedLiteral("x'a''b'y", 1), (std::pair<std::string, size_t>{"a'b", 7}));
  for (int b = 0; b < 256; ++b) {
    bool want = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == 0xAA || b == 0xB5 || b == 0xBA ||
                (b >= 0xC0 && b != 0xD7 && b != 0xF7);
    EXPECT_EQ(isPatternLetter(uint8_t(b)), want) << b;
  }
}

}  // namespace
}  // namespace wexel
