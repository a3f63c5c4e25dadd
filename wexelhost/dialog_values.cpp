/*
 * Converts between field values and the text a dialog shows and takes back. formatFieldDefault
 * gives the starting text of a field, and harvestFields turns the finished inputs into one record,
 * using the two parsers for numbers. The parsers accept a text only as a whole and return nothing
 * on failure, which harvestFields reports as an error naming the field.
 */
#include "wexelhost/dialog_values.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/utf8.h"
#include "wexelhost/dialog_protocol.h"

namespace wexel::host {

std::string formatFloatDefault(double v) {
  // The platform's text of the non-finite values has none of ".", "e", "E".
  if (std::isnan(v)) return "NaN.0";
  if (std::isinf(v)) return v > 0 ? "+Inf.0" : "-Inf.0";
  // The fewest significant digits that read back as the same float.
  char buf[64];
  // This counts digits after the point, so 16 means 17 significant digits, enough for any finite
  // double to read back exactly.
  int digits = 0;
  for (; digits < 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*e", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  std::snprintf(buf, sizeof buf, "%.*e", digits, v);
  const char* e = std::strchr(buf, 'e');
  const int exp = e ? std::atoi(e + 1) : 0;
  std::string s;
  // Exponents from -4 to 5 are written in plain notation, so 1000000 stays "1e+06".
  if (exp < -4 || exp >= 6) {
    s = buf;
  } else {
    // The places kept are the digits less the exponent. 0.1 has digits 0 and exponent -1, giving
    // one place and "0.1"; 100 has exponent 2, giving none and "100", which then gains ".0" below.
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, digits - exp), v);
    s = buf;
  }
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// A default whose type does not match the kind gives an empty text, as does a Bool field, whose
// input is not text.
std::string formatFieldDefault(int64_t kind, const Value& def) {
  switch (kind) {
    case FieldString: return def.isString() ? std::string(def.asString()) : "";
    case FieldInt: return def.isInt() ? std::to_string(def.asInt()) : "";
    case FieldFloat: return def.isFloat() ? formatFloatDefault(def.asFloat()) : "";
    default: return "";
  }
}

std::optional<int64_t> parseIntField(std::string_view text) {
  std::string_view t = stringTrim(text);
  // std::from_chars takes a minus sign but no plus, so one leading plus is dropped: "+5" reads as
  // 5, "++5" is refused.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The end test refuses "12x", and a number too large for 64 bits comes back as an error in ec.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

namespace {

// The words for the non-finite values: "inf" and "infinity" with an
// optional sign, "nan"; any case.
std::optional<double> floatWord(std::string_view t) {
  auto is = [](std::string_view a, std::string_view word) {
    return a.size() == word.size() &&
           std::equal(a.begin(), a.end(), word.begin(), [](char x, char y) { return std::tolower((unsigned char)x) == y; });
  };
  // Tested before the sign is removed, so "nan" matches but "-nan" does not.
  if (is(t, "nan")) return std::nan("");
  double sign = 1;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    sign = t[0] == '-' ? -1 : 1;
    t.remove_prefix(1);
  }
  if (is(t, "inf") || is(t, "infinity")) return sign * HUGE_VAL;
  return std::nullopt;
}

}  // namespace

std::optional<double> parseFloatField(std::string_view text, FloatWords words) {
  std::string t(stringTrim(text));
  if (t.empty()) return std::nullopt;
  if (words == FloatWords::Accepted)
    if (std::optional<double> w = floatWord(t)) return w;
  // Decimal notation only: sign, digits, fraction, exponent.
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return std::nullopt;
  // Cleared first because strtod leaves errno alone on success, and an old ERANGE would be
  // misread.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  // Only overflow is refused: "1e999" fails, while "1e-999" also may set ERANGE but is kept as the
  // tiny or zero result.
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

FieldHarvest harvestFields(const std::vector<FieldSpec>& specs, const std::vector<FieldInput>& inputs, FloatWords words) {
  FieldHarvest out;
  Ref<DynamicObject> fields = NewDynamicObject();
  static const FieldInput kNone;
  for (size_t i = 0; i < specs.size(); ++i) {
    const FieldSpec& s = specs[i];
    // A row with no input is read as an empty one, so a missing Int or Float fails its parse.
    const FieldInput& in = i < inputs.size() ? inputs[i] : kNone;
    Value v;
    switch (s.Kind) {
      case FieldBool: v = Value::boolean(in.yes); break;
      case FieldInt:
        if (std::optional<int64_t> n = parseIntField(in.text)) v = Value::integer(*n);
        else out.error = s.Name + ": not an integer";
        break;
      case FieldFloat:
        if (std::optional<double> x = parseFloatField(in.text, words)) v = Value::floating(*x);
        else out.error = s.Name + ": not a float";
        break;
      default: v = Value::string(in.text); break;
    }
    if (!out.ok()) {
      // Stops at the first bad row and gives its index; the values gathered so far are not handed
      // out.
      out.failedRow = i;
      return out;
    }
    fields->Set(s.Name, std::move(v));
  }
  out.fields = std::move(fields);
  return out;
}

}  // namespace wexel::host
