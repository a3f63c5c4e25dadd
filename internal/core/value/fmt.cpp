/*
 * Formats messages in the printf manner and raises failures. formatMessageArgs walks the format
 * text, readDirective parses each directive into a Spec and a verb, and formatOne renders one
 * argument through intText, floatText or quote and then pads it. Mistakes in a format never raise
 * here: they leave a visible mark such as "%!d(MISSING)" in the text. formatValuesWanted and
 * formatUnknownVerb run the same parser without arguments, so they agree with the formatter on
 * what a directive is.
 */
#include "internal/core/value/fmt.h"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "internal/core/value/catchable_fault.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/utf8.h"

namespace wexel {

void raise(std::string msg) { throw Fault(std::move(msg)); }
void raise(const Error& e) {
  if (e.isRefusal()) throw CatchableFault(e);
  throw Fault(e);
}
// Throws the same type that raise uses for a refusal, but from plain text.
void raiseCatchable(std::string msg) { throw CatchableFault(std::move(msg)); }

namespace {

const char kHex[] = "0123456789abcdef";
const char kHexUp[] = "0123456789ABCDEF";

// Appends one character as it appears inside quotes. The quote character and backslash are tested
// first because both are printable and would otherwise go out unescaped.
void appendEscapedRune(std::string& out, int32_t r, char quoteCh) {
  if (r == quoteCh || r == '\\') {
    out.push_back('\\');
    out.push_back(char(r));
    return;
  }
  if (isPrintRune(r)) {
    appendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out.push_back(kHex[(r >> 4) & 0xF]);
    out.push_back(kHex[r & 0xF]);
  } else if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out.push_back(kHex[(r >> s) & 0xF]);
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out.push_back(kHex[(r >> s) & 0xF]);
  }
}

// The parsed flags and numbers of one directive. A width or precision of -1 means it was not
// given, which differs from an explicit 0.
struct Spec {
  bool minus = false, plus = false, sharp = false, zero = false, space = false;
  int width = -1, prec = -1;
};

size_t runeWidth(std::string_view s) { return runeCount(s); }

// Width counts characters, not bytes, so "é" at width 3 gets two spaces. A body that is already
// wide enough is never cut. The minus flag wins over zero padding.
void pad(std::string& out, std::string_view body, const Spec& sp, bool numeric = false) {
  size_t w = runeWidth(body);
  if (sp.width < 0 || w >= size_t(sp.width)) {
    out += body;
    return;
  }
  size_t n = size_t(sp.width) - w;
  if (sp.minus) {
    out += body;
    out.append(n, ' ');
  } else if (sp.zero && numeric) {
    // Zero padding goes after the sign.
    size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    // The sign is written before the zeros: -7 under %05d has a width of 2, so three zeros go in
    // and the result is "-0007".
    out += body.substr(0, signLen);
    out.append(n, '0');
    out += body.substr(signLen);
  } else {
    out.append(n, ' ');
    out += body;
  }
}

// Takes sign and magnitude apart, so the digit loop works on unsigned values only.
std::string intText(bool neg, uint64_t mag, int base, bool upper, const Spec& sp) {
  std::string digits;
  if (mag == 0) digits = "0";
  const char* tab = upper ? kHexUp : kHex;
  while (mag) {
    // Remainders come out lowest digit first, so each is inserted at the front.
    digits.insert(digits.begin(), tab[mag % uint64_t(base)]);
    mag /= uint64_t(base);
  }
  // Precision is a minimum digit count: 7 with precision 3 gives "007".
  if (sp.prec >= 0 && digits.size() < size_t(sp.prec)) digits.insert(0, size_t(sp.prec) - digits.size(), '0');
  std::string s;
  if (neg) s = "-";
  else if (sp.plus) s = "+";
  else if (sp.space) s = " ";
  if (sp.sharp && base == 16) s += upper ? "0X" : "0x";
  // The octal prefix is skipped when a leading zero is already there, so zero prints "0" and 8
  // prints "010".
  if (sp.sharp && base == 8 && digits[0] != '0') s += "0";
  return s + digits;
}

std::string floatText(double f, char verb, const Spec& sp) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? (sp.space && !sp.plus ? " Inf" : "+Inf") : "-Inf";
  std::string s;
  // With no precision, g and v print the shortest text that reads back as the same number;
  // everything else goes through snprintf.
  if ((verb == 'g' || verb == 'v') && sp.prec < 0) {
    s = formatShortestG(f);
  } else {
    // Builds a format such as "%.*f"; v is no printf conversion, so g stands in for it.
    char fmtStr[8] = {'%', '.', '*', verb == 'v' ? 'g' : verb, 0};
    int prec = sp.prec >= 0 ? sp.prec : 6;
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, fmtStr, prec, f);
    if (n < 0) n = 0;
    // snprintf returns the length it needed without the terminator, so a result equal to the
    // buffer size was already cut. The second call gets room for one extra byte, which resize then
    // drops.
    if (size_t(n) >= sizeof buf) {
      std::string big(size_t(n) + 1, '\0');
      std::snprintf(big.data(), big.size(), fmtStr, prec, f);
      big.resize(size_t(n));
      s = big;
    } else {
      s.assign(buf, size_t(n));
    }
  }
  // A minus sign, including that of negative zero, is already in the text and rules out the plus
  // and space flags.
  if (s[0] != '-') {
    if (sp.plus) s.insert(0, "+");
    else if (sp.space) s.insert(0, " ");
  }
  return s;
}

void appendHexBytes(std::string& out, std::string_view s, bool upper, const Spec& sp) {
  const char* tab = upper ? kHexUp : kHex;
  std::string body;
  if (sp.sharp) body += upper ? "0X" : "0x";
  // Reading bytes as unsigned keeps the table index within 0..15 for bytes of 0x80 and above.
  for (unsigned char c : s) {
    body.push_back(tab[c >> 4]);
    body.push_back(tab[c & 0xF]);
  }
  pad(out, body, sp);
}

std::string valueDefault(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "<nil>";
    case Kind::Uint: return std::to_string(v.asUint());
    case Kind::Float: return formatShortestG(v.asFloat());
    default: return formatNaturalString(v);
  }
}

// Renders one argument. A Value holding a scalar is first unpacked into the matching plain tag, so
// %d acts alike on a raw integer and on a Value holding one.
void formatOne(std::string& out, char verb, const Spec& sp, const FmtArg& a) {
  using T = FmtArg::Tag;
  // Unwrap Values holding scalars so numeric verbs work on them.
  T tag = a.tag();
  int64_t iv = 0;
  uint64_t uv = 0;
  double fv = 0;
  std::string_view sv;
  std::string tmp;
  if (tag == T::Val) {
    const Value& v = a.v();
    if (verb == 'T') {
      pad(out, typeNameOf(v), sp);
      return;
    }
    switch (v.kind()) {
      case Kind::Int: tag = T::Int; iv = v.asInt(); break;
      case Kind::Uint: tag = T::Uint; uv = v.asUint(); break;
      case Kind::Float: tag = T::Float; fv = v.asFloat(); break;
      case Kind::Bool: tag = T::Bool; iv = v.asBool(); break;
      case Kind::String: tag = T::Str; sv = v.asString(); break;
      // Nulls and objects have only a text form, so apart from q every verb that gets here prints
      // that same text: %d of a null gives "<nil>".
      default:
        tmp = valueDefault(v);
        if (verb == 'q') {
          pad(out, quote(tmp), sp);
        } else {
          pad(out, tmp, sp);
        }
        return;
    }
  } else {
    iv = a.i();
    uv = a.u();
    fv = a.f();
    sv = a.s();
  }
  if (verb == 'T') {
    const char* n = "";
    switch (tag) {
      case T::Int: n = "Int"; break;
      case T::Uint: n = "Uint"; break;
      case T::Float: n = "Float"; break;
      case T::Str: n = "String"; break;
      case T::Bool: n = "Bool"; break;
      case T::Err: n = "*Error"; break;
      case T::Val: break;
    }
    pad(out, n, sp);
    return;
  }
  switch (tag) {
    case T::Err:
      pad(out, a.e().message(), sp);
      return;
    case T::Bool:
      pad(out, iv ? "true" : "false", sp);
      return;
    case T::Str:
      if (verb == 'q') {
        pad(out, quote(sv), sp);
      } else if (verb == 'x' || verb == 'X') {
        appendHexBytes(out, sv, verb == 'X', sp);
      } else {
        std::string_view body = sv;
        if (sp.prec >= 0) {
          size_t i = 0;
          // Precision counts whole characters: %.2s of "héllo" keeps "hé", which is three bytes,
          // and never splits a sequence.
          for (int k = 0; k < sp.prec && i < body.size(); ++k) i += size_t(decodeRune(body, i).width);
          body = body.substr(0, i);
        }
        pad(out, body, sp);
      }
      return;
    case T::Float:
      if (verb == 'd' || verb == 's' || verb == 'v' || verb == 'g' || verb == 'f' || verb == 'e' ||
          verb == 'E' || verb == 'G') {
        // Floats accept d and s as if they were v, so 2.5 under %d prints "2.5".
        char fv2 = (verb == 'd' || verb == 's') ? 'v' : verb;
        pad(out, floatText(fv, fv2, sp), sp, true);
      } else {
        pad(out, floatText(fv, 'v', sp), sp, true);
      }
      return;
    case T::Int:
    case T::Uint: {
      bool neg = tag == T::Int && iv < 0;
      // Negating in unsigned arithmetic also works for the lowest int64, whose magnitude of 2^63
      // does not fit in a signed value.
      uint64_t mag = tag == T::Int ? (neg ? 0 - uint64_t(iv) : uint64_t(iv)) : uv;
      switch (verb) {
        case 'x': pad(out, intText(neg, mag, 16, false, sp), sp, true); return;
        case 'X': pad(out, intText(neg, mag, 16, true, sp), sp, true); return;
        case 'o': pad(out, intText(neg, mag, 8, false, sp), sp, true); return;
        case 'b': pad(out, intText(neg, mag, 2, false, sp), sp, true); return;
        case 'c': {
          std::string s;
          appendRune(s, int32_t(tag == T::Int ? iv : int64_t(uv)));
          pad(out, s, sp);
          return;
        }
        case 'q': {
          std::string s = "'";
          appendEscapedRune(s, int32_t(tag == T::Int ? iv : int64_t(uv)), '\'');
          s += "'";
          pad(out, s, sp);
          return;
        }
        case 'U': {
          std::string s = "U+";
          // A fresh Spec keeps the directive's own flags and precision out of the hex digits; 0x41
          // gives "41", which is filled to "U+0041".
          std::string h = intText(false, mag, 16, true, Spec{});
          if (h.size() < 4) s.append(4 - h.size(), '0');
          s += h;
          pad(out, s, sp);
          return;
        }
        case 'e': case 'f': case 'g': case 'E': case 'G':
          pad(out, floatText(tag == T::Int ? double(iv) : double(uv), verb, sp), sp, true);
          return;
        default: pad(out, intText(neg, mag, 10, false, sp), sp, true); return;
      }
    }
    // A Value has been retagged or fully printed by now, so this case just completes the switch.
    case T::Val:
      return;
  }
}

}  // namespace

// The plain space is the one separator that counts as printable. Others, such as U+00A0, fall to
// the default along with controls, format characters and unassigned code points, and so get
// escaped in quoted text.
bool isPrintRune(int32_t r) noexcept {
  if (r == ' ') return true;
  if (r < 0x20 || r == 0x7F) return false;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO: case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS: case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF: case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// Takes the shortest round-trip digits from to_chars and lays them out again: exponents from -4 to
// 5 print in plain decimal, others in scientific form. 100000 stays "100000", while 1234567
// becomes "1.234567e+06".
std::string formatShortestG(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, size_t(r.ptr - buf));  // e.g. -1.2345e+06
  bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  size_t ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  // from_chars rejects a leading plus sign, so it is stepped over; a minus is left for it to
  // parse.
  std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    int ax = exp < 0 ? -exp : exp;
    // The exponent has at least two digits.
    if (ax < 10) out.push_back('0');
    out += std::to_string(ax);
  } else if (exp < 0) {
    out += "0.";
    // For 0.00012 the digits are "12" and the exponent is -4, so three zeros follow the point.
    out.append(size_t(-exp - 1), '0');
    out += digits;
  } else {
    // The exponent fixes how many digits stand before the point: 1500 has digits "15" and length
    // 4, so two zeros are added, while 12.5 has "125" and length 2.
    size_t intLen = size_t(exp) + 1;
    if (digits.size() <= intLen) {
      out += digits;
      out.append(intLen - digits.size(), '0');
    } else {
      out.append(digits, 0, intLen);
      out.push_back('.');
      out.append(digits, intLen, std::string::npos);
    }
  }
  return out;
}

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      appendEscapedRune(out, c, '"');
      ++i;
      continue;
    }
    DecodedRune d = decodeRune(s, i);
    // A byte that does not decode is written as \x with its own value and skipped alone, so the
    // original bytes can still be told from the quoted text.
    if (!d.valid) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      ++i;
      continue;
    }
    appendEscapedRune(out, d.rune, '"');
    i += size_t(d.width);
  }
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return out;
}

std::string typeNameOf(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "<nil>";
    case Kind::Object: {
      const ClassInfo& ci = classInfo(v.asObject()->classId());
      // Classes marked as value boxes show their bare name; other objects get a leading "*".
      return ci.valueBox ? std::string(ci.name) : "*" + std::string(ci.name);
    }
    default: return kindName(v.kind());
  }
}

namespace {

// The verbs formatOne knows; any other character after a directive's
// flags, width and precision is an unknown verb.
bool knownVerb(int32_t verb) noexcept {
  // The range test comes before the narrowing to char. Without it U+0164 would shrink to 0x64 and
  // pass for "d".
  return verb < 0x80 && verb > 0 && std::string_view("sdvqTwxXobcUeEfgGt").find(char(verb)) != std::string_view::npos;
}

// Reads one directive after its '%': flags, width, precision and the verb,
// a whole character (one byte of a text that is not UTF-8 there, read as
// U+FFFD), leaving i after the verb and `bytes` its bytes in f. False when
// the format ends first (the verb is missing).
bool readDirective(std::string_view f, size_t& i, Spec& sp, int32_t& verb, std::string_view* bytes = nullptr) {
  // Flags may come in any order and repeat. A 0 is a flag only before the first width digit, so
  // %010d means zero padding with width 10.
  for (; i < f.size(); ++i) {
    char fl = f[i];
    if (fl == '-') sp.minus = true;
    else if (fl == '+') sp.plus = true;
    else if (fl == '#') sp.sharp = true;
    else if (fl == '0') sp.zero = true;
    else if (fl == ' ') sp.space = true;
    else break;
  }
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (f[i] - '0');
    // Capping after each digit bounds the padding and keeps a long run of digits from overflowing
    // the int.
    if (sp.width > 4096) sp.width = 4096;
    ++i;
  }
  if (i < f.size() && f[i] == '.') {
    ++i;
    // A point with no digits after it means precision 0, not an absent precision.
    sp.prec = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      sp.prec = sp.prec * 10 + (f[i] - '0');
      if (sp.prec > 4096) sp.prec = 4096;
      ++i;
    }
  }
  if (i >= f.size()) return false;
  const DecodedRune d = decodeRune(f, i);
  verb = d.rune;
  if (bytes) *bytes = f.substr(i, size_t(d.width));
  i += size_t(d.width);
  return true;
}

// "%!<verb>(<detail>": the start of a mark the formatter leaves in the text.
void appendMark(std::string& out, int32_t verb) {
  out += "%!";
  appendRune(out, verb);
  out += "(";
}

}  // namespace

// Arguments are used strictly in order, and argi moves on only when a directive consumes one.
std::string formatMessageArgs(std::string_view f, const FmtArg* args, size_t n) {
  std::string out;
  out.reserve(f.size() + 16);
  size_t argi = 0;
  size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c != '%') {
      size_t j = f.find('%', i);
      if (j == std::string_view::npos) j = f.size();
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
    Spec sp;
    int32_t verb = 0;
    if (!readDirective(f, i, sp, verb)) {
      out += "%!(NOVERB)";
      // Ends the loop only; arguments still unused are reported below.
      break;
    }
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (argi >= n) {
      appendMark(out, verb);
      out += "MISSING)";
      continue;
    }
    if (!knownVerb(verb)) {
      // The value with its type, as %T=%v: the verb says nothing of how.
      appendMark(out, verb);
      // Both calls print the same argument, and only the second advances: 5 under the unknown verb
      // z gives "%!z(Int=5)".
      formatOne(out, 'T', Spec{}, args[argi]);
      out += "=";
      formatOne(out, 'v', Spec{}, args[argi++]);
      out += ")";
      continue;
    }
    formatOne(out, char(verb), sp, args[argi++]);
  }
  if (argi < n) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < n; ++k) {
      if (k > argi) out += ", ";
      formatOne(out, 'v', Spec{}, args[k]);
    }
    out += ")";
  }
  return out;
}

// Counts the arguments a format consumes: "%d of %s, 5%%" wants 2. A format that ends inside a
// directive, such as "100%", gives no count.
std::optional<size_t> formatValuesWanted(std::string_view f) {
  size_t wanted = 0;
  for (size_t i = f.find('%'); i != std::string_view::npos; i = f.find('%', i)) {
    ++i;
    Spec sp;
    int32_t verb = 0;
    if (!readDirective(f, i, sp, verb)) return std::nullopt;
    if (verb != '%') ++wanted;
  }
  return wanted;
}

// Returns the first unknown verb as a view into f, so it lives only as long as that text. The
// result is empty when every verb is known or the scan meets a directive with no verb.
std::string_view formatUnknownVerb(std::string_view f) {
  for (size_t i = f.find('%'); i != std::string_view::npos; i = f.find('%', i)) {
    ++i;
    Spec sp;
    int32_t verb = 0;
    std::string_view bytes;
    if (!readDirective(f, i, sp, verb, &bytes)) return {};
    if (verb != '%' && !knownVerb(verb)) return bytes;
  }
  return {};
}

void raiseTypeMismatch(std::string_view expected, const Value& got) {
  // %T names the type of the value received, so a null shows up as "<nil>".
  raise(format("type mismatch: expected %s, got %T", expected, got));
}

void raiseIndexOutOfRange(int64_t index, int64_t length) {
  raise(format("index %d out of range for length %d", index, length));
}

}  // namespace wexel
