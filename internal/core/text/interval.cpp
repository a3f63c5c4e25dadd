#include "internal/core/text/interval.h"

namespace wexel {

namespace {

// Writes the `prec` low decimal digits of v into the end of buf (ending at
// w) as a fraction with trailing zeros dropped, and the point too when no
// digit is left. Returns the new write position and v without those digits.
size_t fmtFrac(char* buf, size_t w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = int(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = char('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t fmtInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = char('0' + v % 10);
    v /= 10;
  }
  return w;
}

bool lessThanHalf(int64_t x, int64_t y) noexcept { return uint64_t(x) + uint64_t(x) < uint64_t(y); }

double wholeAndFraction(int64_t d, int64_t unit) noexcept {
  int64_t whole = d / unit;
  int64_t rest = d % unit;
  return double(whole) + double(rest) / double(unit);
}

}  // namespace

std::string durationString(int64_t d) {
  // Largest text: "-2562047h47m16.854775808s".
  char buf[32];
  size_t w = sizeof buf;
  uint64_t u = uint64_t(d);
  const bool neg = d < 0;
  if (neg) u = 0 - u;
  if (u < uint64_t(kSecond)) {
    if (u == 0) return "0s";
    int prec = 0;
    buf[--w] = 's';
    --w;
    if (u < uint64_t(kMicrosecond)) {
      buf[w] = 'n';
    } else if (u < uint64_t(kMillisecond)) {
      // The micro sign U+00B5 takes two bytes.
      --w;
      buf[w] = char(0xC2);
      buf[w + 1] = char(0xB5);
      prec = 3;
    } else {
      buf[w] = 'm';
      prec = 6;
    }
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);  // whole seconds
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

double durationSeconds(int64_t d) noexcept { return wholeAndFraction(d, kSecond); }
double durationMinutes(int64_t d) noexcept { return wholeAndFraction(d, kMinute); }
double durationHours(int64_t d) noexcept { return wholeAndFraction(d, kHour); }

int64_t durationAbs(int64_t d) noexcept {
  if (d >= 0) return d;
  if (d == INT64_MIN) return INT64_MAX;
  return -d;
}

int64_t durationRound(int64_t d, int64_t m) noexcept {
  if (m <= 0) return d;
  int64_t r = d % m;
  int64_t out;
  if (d < 0) {
    r = -r;
    if (lessThanHalf(r, m)) return d + r;
    // d - m + r: the next multiple further from zero.
    if (__builtin_sub_overflow(d, m - r, &out)) return INT64_MIN;
    return out;
  }
  if (lessThanHalf(r, m)) return d - r;
  if (__builtin_add_overflow(d, m - r, &out)) return INT64_MAX;
  return out;
}

int64_t durationTruncate(int64_t d, int64_t m) noexcept {
  if (m <= 0) return d;
  return d - d % m;
}

Ref<Interval> Interval::Abs() const { return NewInterval(durationAbs(Duration)); }
Ref<Interval> Interval::Round(int64_t m) const { return NewInterval(durationRound(Duration, m)); }
Ref<Interval> Interval::Truncate(int64_t m) const { return NewInterval(durationTruncate(Duration, m)); }

Ref<Interval> NewInterval(int64_t ns) { return makeRef<Interval>(ns); }
Value IntervalValue(int64_t ns) { return Value::object(NewInterval(ns)); }

}  // namespace wexel
