#include "wexelhost/dialog_values.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "internal/core/value/utf8.h"
#include "wexelhost/dialog_protocol.h"

namespace wexel::host {

std::string formatFloatDefault(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The fewest significant digits that read back as the same float.
  char buf[64];
  int digits = 0;
  for (; digits < 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*e", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  std::snprintf(buf, sizeof buf, "%.*e", digits, v);
  const char* e = std::strchr(buf, 'e');
  const int exp = e ? std::atoi(e + 1) : 0;
  std::string s;
  if (exp < -4 || exp >= 6) {
    s = buf;
  } else {
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, digits - exp), v);
    s = buf;
  }
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string formatDefault(const std::string&, int64_t kind, const Value& def) {
  switch (kind) {
    case FieldString: return def.isString() ? std::string(def.asString()) : "";
    case FieldInt: return def.isInt() ? std::to_string(def.asInt()) : "";
    case FieldFloat: return def.isFloat() ? formatFloatDefault(def.asFloat()) : "";
    default: return "";
  }
}

std::optional<int64_t> parseIntField(std::string_view text) {
  std::string_view t = stringTrim(text);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> parseFloatField(std::string_view text) {
  std::string t(stringTrim(text));
  if (t.empty()) return std::nullopt;
  // Decimal notation only: sign, digits, fraction, exponent.
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

}  // namespace wexel::host
