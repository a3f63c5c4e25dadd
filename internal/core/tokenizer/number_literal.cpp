#include "internal/core/tokenizer/number_literal.h"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "internal/core/value/fmt.h"
#include "internal/core/value/utf8.h"

namespace wexel {

namespace {

bool isAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool isDecimalDigitRune(int32_t r) noexcept {
  if (r < 0x80) return r >= '0' && r <= '9';
  return utf8proc_category(r) == UTF8PROC_CATEGORY_ND;
}

// Value of c as a digit, or 99 when it is none.
int digitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Reads digits in `base` into an unsigned 64-bit value; false on an empty
// text, a bad digit or overflow.
bool readUnsigned(std::string_view digits, unsigned base, uint64_t& out) noexcept {
  if (digits.empty()) return false;
  uint64_t v = 0;
  for (char c : digits) {
    unsigned d = unsigned(digitValue(c));
    if (d >= base) return false;
    if (v > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
    v = v * base + d;
  }
  out = v;
  return true;
}

bool startsWithFloatExcludedPrefix(std::string_view body) noexcept {
  if (body.size() < 2 || body[0] != '0') return false;
  char c = body[1];
  return c == 'x' || c == 'X' || c == 'b' || c == 'B' || c == 'o';
}

// Decimal float text: [sign] mantissa (digits, at most one point, at least
// one digit) [e|E [sign] digits]; single underscores only between two
// digits. Returns false when the text does not have that form or its value
// is beyond the Float range.
bool parseDecimalFloat(std::string_view s, double& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  std::string clean;
  clean.reserve(s.size());
  auto underscoreOk = [&](size_t k) {
    return k > 0 && k + 1 < s.size() && isAsciiDigit(s[k - 1]) && isAsciiDigit(s[k + 1]);
  };
  // Mantissa.
  size_t digits = 0;
  bool point = false;
  int64_t intSig = 0;       // significant digits before the point
  int64_t fracZeros = 0;    // zeros after the point before the first non-zero
  bool seenNonZero = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (isAsciiDigit(c)) {
      ++digits;
      if (c != '0') seenNonZero = true;
      if (!point && seenNonZero) ++intSig;
      if (point && !seenNonZero) ++fracZeros;
      clean.push_back(c);
    } else if (c == '_') {
      if (!underscoreOk(i)) return false;
    } else if (c == '.') {
      if (point) return false;
      point = true;
      clean.push_back(c);
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  // Exponent, read with saturation so a huge one still classifies.
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    clean.push_back('e');
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      eneg = s[i] == '-';
      clean.push_back(s[i]);
      ++i;
    }
    size_t edigits = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (isAsciiDigit(c)) {
        ++edigits;
        if (exp < 1'000'000'000'000) exp = exp * 10 + (c - '0');
        clean.push_back(c);
      } else if (c == '_') {
        if (!underscoreOk(i)) return false;
      } else {
        return false;
      }
    }
    if (edigits == 0) return false;
    if (eneg) exp = -exp;
  }
  if (i != s.size()) return false;

  double v = 0;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v, std::chars_format::general);
  if (r.ptr != clean.data() + clean.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small. The decimal exponent of the leading
    // significant digit tells which: an underflow rounds to zero.
    int64_t lead = intSig > 0 ? exp + intSig : exp - fracZeros;
    if (lead > 0) return false;
    v = 0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  if (std::isinf(v)) return false;
  out = neg ? -v : v;
  return true;
}

// Signed reading with base detection after the sign: 0x/0X 16, 0b/0B 2,
// 0o/0O 8, a leading 0 with more digits 8, else 10. Underscores only
// between digits or right after a base prefix.
bool parseSignedInt(std::string_view s, int64_t& out) noexcept {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  std::string_view body = s.substr(i);
  unsigned base = 10;
  size_t start = 0;
  bool prefixed = false;
  if (body.size() >= 2 && body[0] == '0') {
    switch (body[1]) {
      case 'x': case 'X': base = 16; start = 2; prefixed = true; break;
      case 'b': case 'B': base = 2; start = 2; prefixed = true; break;
      case 'o': case 'O': base = 8; start = 2; prefixed = true; break;
      default: base = 8; start = 1; break;
    }
  }
  // Underscore placement: 'd' a digit or prefix was last, '_' an
  // underscore, '^' nothing yet.
  char saw = prefixed ? 'd' : '^';
  std::string digits;
  digits.reserve(body.size());
  if (base == 8 && !prefixed) saw = 'd';  // the leading 0 is a digit
  for (size_t k = start; k < body.size(); ++k) {
    char c = body[k];
    if (c == '_') {
      if (saw != 'd') return false;
      saw = '_';
      continue;
    }
    saw = 'd';
    digits.push_back(c);
  }
  if (saw == '_') return false;
  uint64_t mag = 0;
  if (!readUnsigned(digits, base, mag)) return false;
  if (neg) {
    if (mag > uint64_t(1) << 63) return false;
    out = int64_t(0 - mag);
  } else {
    if (mag > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    out = int64_t(mag);
  }
  return true;
}

}  // namespace

bool looksLikeNumberStart(std::string_view word) noexcept {
  if (word.empty()) return false;
  unsigned char b0 = static_cast<unsigned char>(word[0]);
  if (b0 < 0x80 && b0 != '-' && b0 != '.') return b0 >= '0' && b0 <= '9';
  DecodedRune r0 = decodeRune(word, 0);
  if (isDecimalDigitRune(r0.rune) && r0.valid) return true;
  auto digitAt = [&](size_t off) {
    if (off >= word.size()) return false;
    DecodedRune d = decodeRune(word, off);
    return d.valid && isDecimalDigitRune(d.rune);
  };
  if (word[0] == '-') {
    if (digitAt(1)) return true;
    return word.size() > 2 && word[1] == '.' && digitAt(2);
  }
  if (word[0] == '.') return digitAt(1);
  return false;
}

Result<uint64_t> parseIntegralLiteral(std::string_view text) {
  std::string t;
  t.reserve(text.size());
  for (char c : text)
    if (c != '_') t.push_back(c);
  std::string_view d = t;
  unsigned base = 10;
  if (d.size() >= 2 && d[0] == '0') {
    if (d[1] == 'x' || d[1] == 'X') base = 16;
    else if (d[1] == 'b' || d[1] == 'B') base = 2;
    else if (d[1] == 'o') base = 8;
    if (base != 10) d.remove_prefix(2);
  }
  uint64_t v = 0;
  if (!readUnsigned(d, base, v)) return errorf("invalid int %q", t);
  return v;
}

Result<NumberLiteral> parseNumberLiteral(std::string_view text) {
  if (text.empty() || text == "-") return errorf("invalid number %q", text);
  bool neg = text[0] == '-';
  std::string_view body = neg ? text.substr(1) : text;

  if (!startsWithFloatExcludedPrefix(body) && text.find_first_of(".eE") != std::string_view::npos) {
    double f = 0;
    if (!parseDecimalFloat(text, f)) return errorf("invalid float %q", text);
    return NumberLiteral{TokenFloat | TokenLiteral, Value::floating(f)};
  }
  char last = text.back();
  if (last == 'u' || last == 'U') {
    if (neg) return errorf("Uint cannot be negative: %q", text);
    Result<uint64_t> u = parseIntegralLiteral(text.substr(0, text.size() - 1));
    if (!u) return u.error();
    return NumberLiteral{TokenUint | TokenLiteral, Value::uinteger(u.value())};
  }
  if (!neg) {
    Result<uint64_t> u = parseIntegralLiteral(text);
    if (!u) return u.error();
    // Taken bit for bit: the upper half of the unsigned range reads as
    // negative Ints, as 64-bit masks are commonly written.
    return NumberLiteral{TokenInt | TokenLiteral, Value::integer(int64_t(u.value()))};
  }
  int64_t i = 0;
  if (!parseSignedInt(text, i)) return errorf("invalid int %q", text);
  return NumberLiteral{TokenInt | TokenLiteral, Value::integer(i)};
}

}  // namespace wexel
