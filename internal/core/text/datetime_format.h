// The two pattern languages of `dt::fmt`: date-time patterns print the
// calendar fields of an instant read in UTC; interval patterns print days,
// hours, minutes, seconds and fractions of a span. Both walk the pattern byte
// by byte, take runs of one directive letter, copy quoted literals and other
// bytes, and refuse unknown letters. Every function here raises its failure
// (a Fault with the exact message) and never reads past the pattern's end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "internal/core/value/value.h"

namespace wexel {

// The named patterns (class properties of DateTime and Interval).
inline constexpr const char* kDateTimePatternIso = "yyyy-MM-ddTHH:mm:ss.sssZ";
inline constexpr const char* kDateTimePatternDate = "yyyy-MM-dd";
inline constexpr const char* kDateTimePatternTime12 = "hh:mm:ss A";
inline constexpr const char* kDateTimePatternTime24 = "HH:mm:ss";
inline constexpr const char* kDateTimePatternDateTime = "yyyy-MM-dd HH:mm:ss";
inline constexpr const char* kDateTimePatternLongDate = "EEEE, MMMM d, yyyy";
inline constexpr const char* kDateTimePatternShortDate = "MMM d, yyyy";
inline constexpr const char* kIntervalPatternClock = "hh:mm:ss";
inline constexpr const char* kIntervalPatternClockMs = "hh:mm:ss.sss";
inline constexpr const char* kIntervalPatternDaysClock = "d hh:mm:ss";
inline constexpr const char* kIntervalPatternSignedDaysClock = "+d hh:mm:ss";

// The date-time at the instant of d, read in UTC whatever d's zone.
std::string formatDateTimePattern(const DateTimeRec& d, std::string_view pattern);
// The span of ns nanoseconds.
std::string formatIntervalPattern(int64_t ns, std::string_view pattern);

// Decimal digits of |n|, left-padded to width with '0' / ' ' (never cut,
// never signed).
std::string padZeroInt(int64_t n, int64_t width);
std::string padSpaceInt(int64_t n, int64_t width);
// k fraction digits (k <= 0 counts as 1, at most 9) of nsec (0..999,999,999),
// truncated.
std::string fracDigitsFromNsec(int64_t nsec, int64_t k);

// At an "s" at pos: n, the length of the "s" run, and k, the length of the
// "s" run after a following ".", or 0 when no ".s" follows.
std::pair<int64_t, int64_t> scanSecondsAndFrac(std::string_view pattern, size_t pos);
// At an apostrophe at pos: the literal's text ("''" inside stands for one
// apostrophe) and the position after its closing apostrophe. Raises
// "dt::fmt: unterminated quoted literal" when the pattern ends inside it.
std::pair<std::string, size_t> scanQuotedLiteral(std::string_view pattern, size_t pos);

// The directive-letter test: the byte read as a Latin-1 character is a
// letter.
bool isPatternLetter(uint8_t b) noexcept;

}  // namespace wexel
