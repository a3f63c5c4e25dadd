/*
 * Decides the truth of scalar values and writes the text that printing shows. formatNaturalString
 * starts an empty string and lets appendNaturalString fill it by the value's kind, with floats and
 * date-times going through their own formatters. Appending keeps whatever the caller's string
 * already holds.
 */
#include "internal/core/value/natural.h"

#include <charconv>
#include <cmath>

#include "internal/core/value/civil.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/interfaces.h"

namespace wexel {

bool AnyToTruthy(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool: return v.asBool();
    case Kind::Int: return v.asInt() != 0;
    case Kind::Uint: return v.asUint() != 0;
    case Kind::Float: return v.asFloat() != 0.0;  // -0.0 false, NaN true
    case Kind::String: return !v.asString().empty();
    default: raisef("value is not Truthy: %T", v);
  }
}

std::string dateTimeToString(const DateTimeRec& d) {
  CivilTime c = civilTimeOf(d);
  // 1 January of year 1 marks a time of day without a date.
  if (c.year == 1 && c.month == 1 && c.day == 1)
    return format("%02d.%02d.%02d.%03d", c.hour, c.minute, c.second, c.nsec / 1000000);
  std::string s = dateTimeYearText(c.year);
  s += format("-%02d-%02dT%02d:%02d:%02d", c.month, c.day, c.hour, c.minute, c.second);
  if (c.nsec == 0) return s;
  if (c.nsec % 1000000 == 0) return format("%s.%03d", s, c.nsec / 1000000);
  // nsec is not zero here, so the nine digits hold a non-zero one and the trimming stops there:
  // 120500000 becomes "1205".
  std::string frac = format("%09d", c.nsec);
  while (frac.back() == '0') frac.pop_back();
  s += '.';
  s += frac;
  return s;
}

std::string formatNaturalFloat(double f) {
  std::string s = formatShortestG(f);
  // "NaN" and "+Inf" hold none of the characters looked for below, so without this early return
  // they would gain ".0".
  if (std::isnan(f) || std::isinf(f)) return s;
  if (s.find_first_of(".eE") != std::string::npos) return s;
  s += ".0";
  return s;
}

void appendNaturalString(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += v.asBool() ? "true" : "false"; return;
    case Kind::Int: {
      // The longest Int text, -9223372036854775808, takes 20 characters, so to_chars always has
      // room.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
      out.append(buf, size_t(r.ptr - buf));
      return;
    }
    case Kind::Uint: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.asUint());
      out.append(buf, size_t(r.ptr - buf));
      // The suffix keeps a Uint apart from an Int in printed text: Uint 5 shows as "5u".
      out.push_back('u');
      return;
    }
    case Kind::Float: out += formatNaturalFloat(v.asFloat()); return;
    case Kind::String: out += v.asString(); return;
    case Kind::DateTime: out += dateTimeToString(*v.asDateTime()); return;
    case Kind::Object: {
      // List, TextReader and TextWriter print their fixed names through
      // NaturalStringer too, so one test covers every named case.
      Object* o = v.asObject();
      // The bit is a cheap filter before the virtual call. An object whose accessor still returns
      // null falls through to its type name in angle brackets.
      if (o->has(kCapNaturalStringer)) {
        if (NaturalStringer* ns = o->asNaturalStringer()) {
          out += ns->NaturalString();
          return;
        }
      }
      out += "<";
      out += typeNameOf(v);
      out += ">";
      return;
    }
  }
}

std::string formatNaturalString(const Value& v) {
  std::string s;
  appendNaturalString(s, v);
  return s;
}

}  // namespace wexel
