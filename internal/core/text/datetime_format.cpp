/*
 * Renders date-times and intervals as text by walking a pattern from left to right. Each step
 * measures the run of equal bytes at the current position, appends the matching field and moves
 * past what it consumed; quoted text is copied, and an unquoted letter with no meaning raises an
 * error. Date-time patterns are case-sensitive and read in UTC, while interval patterns are
 * lower-cased first and split the magnitude over the units they mention. Both share the seconds,
 * quoting and padding helpers, and no state outlives a call.
 */
#include "internal/core/text/datetime_format.h"

#include <utf8proc.h>

#include <vector>

#include "internal/core/value/civil.h"
#include "internal/core/text/interval.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kWeekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
constexpr int64_t kDay = 24 * kHour;

// Negating after the cast to unsigned keeps INT64_MIN well defined; -n on the signed value would
// overflow.
uint64_t magnitude(int64_t n) noexcept { return n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n); }

std::string padUint(uint64_t v, int64_t width, char pad) {
  char digits[24];
  size_t w = sizeof digits;
  // Digits are written from the end of the buffer, and the do loop makes zero print as "0". A
  // 64-bit value needs at most 20 digits. The width is a minimum, so longer numbers are never cut.
  do {
    digits[--w] = char('0' + v % 10);
    v /= 10;
  } while (v > 0);
  size_t len = sizeof digits - w;
  std::string out;
  if (width > int64_t(len)) out.assign(size_t(width) - len, pad);
  out.append(digits + w, len);
  return out;
}

// Length of the run of byte c starting at pos.
size_t runLength(std::string_view p, size_t pos) noexcept {
  size_t n = 0;
  while (pos + n < p.size() && p[pos + n] == p[pos]) ++n;
  return n;
}

int64_t atLeastTwo(size_t n) noexcept { return n < 2 ? 2 : int64_t(n); }

// The seconds directive at pos, shared by both languages: the seconds padded
// to the run (at least 2), then "." and the fraction when ".s..." follows.
size_t appendSeconds(std::string& out, std::string_view p, size_t pos, uint64_t seconds, int64_t nsec) {
  // For "ss.sss" with 7 seconds and 45,000,000 ns, n is 2 and k is 3, which gives "07.045" and
  // moves on six bytes.
  auto [n, k] = scanSecondsAndFrac(p, pos);
  out += padUint(seconds, atLeastTwo(size_t(n)), '0');
  size_t next = pos + size_t(n);
  if (k >= 1) {
    out += '.';
    out += fracDigitsFromNsec(nsec, k);
    next += 1 + size_t(k);
  }
  return next;
}

// The pattern lower-cased rune by rune, with, for each byte of the result,
// the offset in the original pattern of the rune it came from (so a failure
// can quote the original text even where lower-casing changed a length).
struct LoweredPattern {
  std::string text;
  std::vector<size_t> origin;
};

LoweredPattern lowerPattern(std::string_view p) {
  LoweredPattern l;
  l.text.reserve(p.size());
  l.origin.reserve(p.size());
  for (size_t i = 0; i < p.size();) {
    DecodedRune d = decodeRune(p, i);
    if (d.valid) appendRune(l.text, utf8proc_tolower(d.rune));
    else l.text.append(p.substr(i, size_t(d.width)));  // not UTF-8: kept as is
    // The bytes just appended all get offset i. The three-byte Kelvin sign lowers to a one-byte k,
    // so later offsets in the two texts differ and only this table links them.
    l.origin.resize(l.text.size(), i);
    i += size_t(d.width);
  }
  return l;
}

}  // namespace

// Tests a single byte by its Latin-1 meaning. Nearly every UTF-8 lead byte therefore counts as a
// letter, and non-ASCII text in a pattern generally has to be quoted.
bool isPatternLetter(uint8_t b) noexcept {
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return true;
  if (b == 0xAA || b == 0xB5 || b == 0xBA) return true;
  return b >= 0xC0 && b != 0xD7 && b != 0xF7;
}

std::string padZeroInt(int64_t n, int64_t width) { return padUint(magnitude(n), width, '0'); }
std::string padSpaceInt(int64_t n, int64_t width) { return padUint(magnitude(n), width, ' '); }

// Drops digits instead of rounding, so 999,999,999 ns at k = 2 gives "99" and never carries into
// the seconds. Expects nsec in 0..999,999,999.
std::string fracDigitsFromNsec(int64_t nsec, int64_t k) {
  if (k <= 0) k = 1;
  if (k > 9) k = 9;
  int64_t v = nsec;
  for (int64_t i = k; i < 9; ++i) v /= 10;
  return padZeroInt(v, k);
}

std::pair<int64_t, int64_t> scanSecondsAndFrac(std::string_view p, size_t pos) {
  size_t n = runLength(p, pos);
  size_t dot = pos + n;
  int64_t k = 0;
  // The dot belongs to the seconds only when an s follows it. In "ss. " k stays 0 and the dot is
  // left for the caller to copy as plain text.
  if (dot + 1 < p.size() && p[dot] == '.' && p[dot + 1] == 's') k = int64_t(runLength(p, dot + 1));
  return {int64_t(n), k};
}

// pos must be at the opening quote; the returned index is just past the closing one. A doubled
// quote inside stands for one quote, so 'o''clock' yields o'clock. The loop relies on raise not
// returning.
std::pair<std::string, size_t> scanQuotedLiteral(std::string_view p, size_t pos) {
  std::string lit;
  size_t i = pos + 1;
  for (;;) {
    if (i >= p.size()) raise("dt::fmt: unterminated quoted literal");
    if (p[i] != '\'') {
      lit += p[i++];
      continue;
    }
    if (i + 1 < p.size() && p[i + 1] == '\'') {
      lit += '\'';
      i += 2;
      continue;
    }
    return {std::move(lit), i + 1};
  }
}

std::string formatDateTimePattern(const DateTimeRec& d, std::string_view p) {
  const CivilTime c = civilTimeAt(d.sec, d.nsec, utcZone());
  // Taken from the unshifted seconds, so the weekday matches the UTC fields above. Floor division
  // keeps instants before year 1 on the right day.
  const int weekday = weekdayFromDays(floorDiv(d.sec, kSecondsPerDay) - kUnixEpochDays);
  std::string out;
  out.reserve(p.size() + 16);
  size_t i = 0;
  while (i < p.size()) {
    const char ch = p[i];
    const size_t n = runLength(p, i);
    const std::string_view run = p.substr(i, n);
    switch (ch) {
      case 'y':
        if (n == 2) out += padZeroInt(c.year % 100, 2);
        else if (n == 4) out += padZeroInt(c.year, 4);
        else raisef("dt::fmt DateTime: unsupported year run %q (use yy or yyyy)", run);
        i += n;
        break;
      case 'M':
        if (n == 1) out += padZeroInt(c.month, 1);
        else if (n == 2) out += padZeroInt(c.month, 2);
        else if (n == 3) out.append(kMonthNames[c.month - 1], 3);
        else if (n == 4) out += kMonthNames[c.month - 1];
        else raisef("dt::fmt DateTime: unsupported month run %q (use M, MM, MMM, or MMMM)", run);
        i += n;
        break;
      case 'd':
        if (n == 1 || n == 2) out += padZeroInt(c.day, int64_t(n));
        else raisef("dt::fmt DateTime: unsupported day run %q (use d or dd)", run);
        i += n;
        break;
      case 'E':
        if (n == 3) out.append(kWeekdayNames[weekday], 3);
        else if (n == 4) out += kWeekdayNames[weekday];
        else raisef("dt::fmt DateTime: unsupported weekday run %q (use EEE or EEEE)", run);
        i += n;
        break;
      case 'H':
        out += padZeroInt(c.hour, atLeastTwo(n));
        i += n;
        break;
      case 'h': {
        // Hours 0 and 12 both show as 12, and 13 shows as 01 after padding.
        int h12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
        out += padZeroInt(h12, atLeastTwo(n));
        i += n;
        break;
      }
      case 'm':
        out += padZeroInt(c.minute, atLeastTwo(n));
        i += n;
        break;
      case 's':
        i = appendSeconds(out, p, i, uint64_t(c.second), c.nsec);
        break;
      case 'A':
        out += c.hour < 12 ? "AM" : "PM";
        // Only one letter is consumed, so a repeated A prints the marker again.
        ++i;
        break;
      case 'a':
        out += c.hour < 12 ? "am" : "pm";
        ++i;
        break;
      // Plain text without quotes, which lets yyyy-MM-ddTHH:mm:ssZ work as written. The Z is
      // accurate because the fields are in UTC.
      case 'T':
      case 'Z':
        out += ch;
        ++i;
        break;
      case '\'': {
        auto [lit, next] = scanQuotedLiteral(p, i);
        out += lit;
        i = next;
        break;
      }
      default:
        if (isPatternLetter(uint8_t(ch))) raisef("dt::fmt DateTime: unknown token starting at %q", p.substr(i));
        out += ch;
        ++i;
        break;
    }
  }
  return out;
}

std::string formatIntervalPattern(int64_t ns, std::string_view pattern) {
  // After lowering, M and m both mean minutes, unlike in date-time patterns.
  const LoweredPattern lowered = lowerPattern(pattern);
  const std::string_view p = lowered.text;
  const bool hasDays = p.find('d') != std::string_view::npos;
  const bool hasHours = p.find('h') != std::string_view::npos;
  const bool hasMinutes = p.find('m') != std::string_view::npos;
  const bool hasSeconds = p.find('s') != std::string_view::npos;
  if (!hasDays && !hasHours && !hasMinutes && !hasSeconds)
    raisef("dt::fmt Interval: pattern %q has no duration fields", pattern);

  // The largest present unit takes everything above it; parts below the
  // smallest present unit are dropped.
  uint64_t rest = magnitude(ns);
  uint64_t days = 0, hours = 0, minutes = 0, seconds = 0, frac = 0;
  // The units must be taken from largest to smallest, each leaving its remainder to the next.
  // Ninety minutes give 1 and 30 for "h:mm", but 90 for "mm" alone.
  if (hasDays) days = rest / uint64_t(kDay), rest %= uint64_t(kDay);
  if (hasHours) hours = rest / uint64_t(kHour), rest %= uint64_t(kHour);
  if (hasMinutes) minutes = rest / uint64_t(kMinute), rest %= uint64_t(kMinute);
  if (hasSeconds) seconds = rest / uint64_t(kSecond), frac = rest % uint64_t(kSecond);

  const bool negative = ns < 0;
  std::string out;
  out.reserve(p.size() + 16);
  // A '+' in the pattern chooses where the sign goes; without one, a minus leads the text.
  if (negative && p.find('+') == std::string_view::npos) out += '-';
  size_t i = 0;
  while (i < p.size()) {
    const char ch = p[i];
    const size_t n = runLength(p, i);
    switch (ch) {
      case '\'': {
        auto [lit, next] = scanQuotedLiteral(p, i);
        out += lit;
        i = next;
        break;
      }
      case '+':
        // A non-negative interval gets a space here, so both signs take the same width.
        out += negative ? '-' : ' ';
        ++i;
        break;
      case 'd':
        // Days are padded with spaces and have no two-digit minimum: 3 days print as "3" for d and
        // " 3" for dd.
        out += padUint(days, int64_t(n), ' ');
        i += n;
        break;
      case 'h':
        out += padUint(hours, atLeastTwo(n), '0');
        i += n;
        break;
      case 'm':
        out += padUint(minutes, atLeastTwo(n), '0');
        i += n;
        break;
      case 's':
        i = appendSeconds(out, p, i, seconds, int64_t(frac));
        break;
      default:
        // The scan index refers to the lowered text, so it is mapped back to quote the pattern as
        // the caller wrote it.
        if (isPatternLetter(uint8_t(ch)))
          raisef("dt::fmt Interval: unknown token starting at %q", pattern.substr(lowered.origin[i]));
        out += ch;
        ++i;
        break;
    }
  }
  return out;
}

}  // namespace wexel
