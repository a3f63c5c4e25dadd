#include "internal/core/value/natural.h"

#include <charconv>
#include <cmath>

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

std::string formatNaturalFloat(double f) {
  std::string s = formatShortestG(f);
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
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
      out.append(buf, size_t(r.ptr - buf));
      return;
    }
    case Kind::Uint: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.asUint());
      out.append(buf, size_t(r.ptr - buf));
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
