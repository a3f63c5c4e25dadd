/*
 * Registers the scalar types, Any and the root ProtoType, and supplies their coercion checks, JSON
 * text and number parsing. Each registration opens a type with a zero-value maker and a coercion
 * function, adds its members and only then closes it with the registrar. Native members exchange
 * arguments and results over the frame's data stack, while JSON rendering writes to the
 * StringBuilder on top of ZStack. Scalars other than String render from the text their `_toString`
 * leaves on the data stack.
 */
#include "internal/core/value/primitive_types.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "internal/core/value/string_builder.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/dangerous_runes.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/utf8.h"

namespace wexel {

// ---------------------------------------------------------------- check-coerce

Value checkCoerceAny(const Value& v) { return v; }

// Converts by truthiness instead of demanding a Bool: Int 0 and the empty string become false, and
// null raises from AnyToTruthy.
Value checkCoerceBool(const Value& v) { return Value::boolean(AnyToTruthy(v)); }

Value checkCoerceString(const Value& v) {
  if (v.isString()) return v;
  raisef("String.checkCoerceType: value %T is not String", v);
}

Value checkCoerceInt(const Value& v) {
  if (v.isInt()) return v;
  // Keeps the 64 bits and makes no range test: Uint 18446744073709551615 becomes Int -1.
  if (v.isUint()) return Value::integer(int64_t(v.asUint()));
  raisef("Int.checkCoerceType: value %T is not integral", v);
}

Value checkCoerceUint(const Value& v) {
  if (v.isUint()) return v;
  // The reverse reinterpretation: Int -1 becomes Uint 18446744073709551615.
  if (v.isInt()) return Value::uinteger(uint64_t(v.asInt()));
  raisef("Uint.checkCoerceType: value %T is not integral", v);
}

Value checkCoerceFloat(const Value& v) {
  if (v.isFloat()) return v;
  // A double holds 53 significant bits, so larger integers may round: 9007199254740993 becomes
  // 9007199254740992.0.
  if (v.isInt()) return Value::floating(double(v.asInt()));
  if (v.isUint()) return Value::floating(double(v.asUint()));
  raisef("Float.checkCoerceType: value %T is not numeric", v);
}

Value checkCoerceNull(const Value& v) {
  if (v.isNull()) return v;
  raiseLabelledMismatch("Null.checkCoerceType: expected nil, got %T", v);
}

// Accepts the same kinds as checkCoerceFloat but yields the bare double, with an error label of
// its own.
double checkCoerceNumericToFloat(const Value& v) {
  switch (v.kind()) {
    case Kind::Float: return v.asFloat();
    case Kind::Int: return double(v.asInt());
    case Kind::Uint: return double(v.asUint());
    default: raisef("Float.checkCoerceNumericToFloat: value %T is not numeric", v);
  }
}

// ---------------------------------------------------------------- JSON text

void appendStringJsonWire(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(char(c));
          }
      }
      ++i;
      continue;
    }
    DecodedRune d = decodeRune(s, i);
    // Malformed UTF-8 is replaced, not refused, so rendering a string goes on past bad bytes.
    if (!d.valid) {
      appendRune(out, kRuneError);
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      // JSON allows these two separators unescaped, but older JavaScript treats them as line ends
      // inside a string literal.
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, size_t(d.width)));
    }
    // Progress depends on decodeRune giving a width of at least 1 for malformed input too; a zero
    // width would loop for ever.
    i += size_t(d.width);
  }
  out.push_back('"');
}

std::string stringJsonWire(std::string_view s) {
  std::string out;
  // Room for the text and its two quotes; escapes make the string grow beyond that.
  out.reserve(s.size() + 2);
  appendStringJsonWire(out, s);
  return out;
}

namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Decimal float syntax: [+-] digits [. digits] [(e|E) [+-] digits], with at
// least one mantissa digit on either side of the point.
bool validDecimalFloat(std::string_view s) noexcept {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && isDigit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && isDigit(s[i])) ++i, ++digits;
  }
  // Digits before and after the point count together, so "5." and ".5" pass while "." and "+"
  // fail.
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < n && isDigit(s[i])) ++i, ++exp;
    // An exponent mark needs a digit after it: "1e" and "1e+" are refused.
    if (exp == 0) return false;
  }
  // Leftover characters fail the whole text, as in "1.5x".
  return i == n;
}

// strtod in the "C" locale, whatever locale a GUI toolkit installed.
locale_t cLocale() {
  // Made once, on the first call, and kept for the life of the process; later calls share it.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return loc;
}

}  // namespace

// Text without a point or exponent becomes an Int, other text a Float: "12" gives Int 12 and "1e3"
// gives Float 1000.0. On false, out keeps its former value. A leading '+' and leading zeros are
// accepted, which is wider than the JSON grammar.
bool parseJsonNumber(std::string_view s, Value& out) {
  if (s.empty()) return false;
  if (s.find_first_of(".eE") == std::string_view::npos) {
    size_t start = 0;
    if (s[0] == '+' || s[0] == '-') start = 1;
    if (start == s.size()) return false;
    // Checking each character also stops "+-5": the '+' is skipped below, and from_chars would
    // then read "-5" as a number.
    for (size_t i = start; i < s.size(); ++i)
      if (!isDigit(s[i])) return false;
    // from_chars takes a leading '-' but not '+'.
    const char* b = s.data() + (s[0] == '+' ? 1 : 0);
    int64_t v = 0;
    auto r = std::from_chars(b, s.data() + s.size(), v);
    // An integer outside the Int range is refused and does not fall back to Float:
    // "9223372036854775808" returns false.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    out = Value::integer(v);
    return true;
  }
  // strtod takes more than decimal floats, such as leading spaces and the hexadecimal "0x1.8", so
  // the syntax is settled first.
  if (!validDecimalFloat(s)) return false;
  // strtod needs a terminating NUL, which a string_view does not promise.
  std::string text(s);
  // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
  // spoil the test below.
  errno = 0;
  char* end = nullptr;
  double d = strtod_l(text.c_str(), &end, cLocale());
  if (end != text.c_str() + text.size()) return false;
  // ERANGE covers both ends; only an overflow (an infinity) is refused, an
  // underflow keeps its rounded value (0 or a subnormal).
  if (errno == ERANGE && std::isinf(d)) return false;
  out = Value::floating(d);
  return true;
}

// ---------------------------------------------------------------- rune iterator

bool StringRuneIter::GetNext() {
  std::string_view s = s_.asString();
  if (off_ >= int64_t(s.size())) return false;
  DecodedRune d = decodeRune(s, size_t(off_));
  // Raises before the offset or the current rune changes, so the iterator stays on the last good
  // rune.
  if (!d.valid) raisef("%s: invalid UTF-8 at offset %d", "StringRuneIter", off_);
  // The offset counts bytes, not runes: a two-byte character at 0 moves it to 2.
  off_ += d.width;
  curr_ = d.rune;
  return true;
}

// ---------------------------------------------------------------- members

TextWrite* renderJsonTarget(RunFrame* f) {
  // Peeks without popping, so the same builder stays in place for the values rendered next.
  const Value& top = f->rp->ZStack.Peek();
  if (StringBuilder* b = top.objectAs<StringBuilder>()) return b;
  raiseTypeMismatch("*StringBuilder", top);
}

namespace {

using std::string_view;

void pushString(RunFrame* f, std::string s) { f->ds().Push(Value::string(s)); }

// The receiver of a primitive member must be of the member's own kind.
void expectKind(const TypeObjPair& p, Kind k) {
  if (p.Obj.kind() != k) raiseTypeMismatch(k == Kind::Null ? "<nil>" : kindName(k), p.Obj);
}

std::string decimal(int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  return std::string(buf, r.ptr);
}
std::string decimal(uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  return std::string(buf, r.ptr);
}

// `_renderJson` of the non-string scalars: the receiver's own `_toString`
// (found by name, so an override up the chain is honoured), appended raw.
void renderJsonByToString(RunFrame* f, const TypeObjPair& p) {
  // The call leaves its text on the data stack, where popString collects it once the writer is
  // known. The text goes out without quotes or escapes, which suits numbers, true, false and null.
  Type::MethodByName(p.Typ, "_toString")->invokeCall(f, p);
  TextWrite* w = renderJsonTarget(f);
  Value text = popString(f->ds());
  w->WriteString(text.asString());
}

Value floatBits(uint64_t bits) { return Value::floating(std::bit_cast<double>(bits)); }

Type* closeRegistration(Type* t) {
  // Comes after the members are added in each register function; the returned type lets the caller
  // store it in gScalarTypes.
  GetTypeRegistrar()->RegisterCurrentType(t);
  return t;
}

void registerAny() { closeRegistration(NewRegisteringType("Any", nullZero, checkCoerceAny)); }

void nativeBoolToString(RunFrame* f, const TypeObjPair& p) {
  expectKind(p, Kind::Bool);
  pushString(f, p.Obj.asBool() ? "true" : "false");
}

constexpr NativeMember kBoolMethods[] = {
    {"_toString", nativeBoolToString},
    {"_renderJson", renderJsonByToString},
};

void registerBool() {
  Type* t = NewRegisteringType("Bool", [] { return Value::boolean(false); }, checkCoerceBool);
  t->registerNativeMethods(kBoolMethods);
  gScalarTypes.Bool = closeRegistration(t);
}

void nativeStringToString(RunFrame* f, const TypeObjPair& p) {
  expectKind(p, Kind::String);
  f->ds().Push(p.Obj);
}

void nativeStringRenderJson(RunFrame* f, const TypeObjPair& p) {
  expectKind(p, Kind::String);
  // Quotes and escapes the receiver directly, without calling `_toString` as the other scalars do.
  renderJsonTarget(f)->WriteString(stringJsonWire(p.Obj.asString()));
}

void nativeStringTryGetIter(RunFrame* f, const TypeObjPair& p) {
  expectKind(p, Kind::String);
  auto& ds = f->ds();
  // Dispatched from the data stack, the receiver itself is on top.
  if (ds.Len() > 0 && ds.Peek().isString() && ds.Peek().asString() == p.Obj.asString()) ds.Pop();
  // A successful answer is the iterator with true above it; nativeNoIter gives the other form,
  // false alone.
  ds.Push(Value::object(makeRef<StringRuneIter>(p.Obj)));
  ds.Push(Value::boolean(true));
}

void nativeStringParseJsonNumber(RunFrame* f, const TypeObjPair& p) {
  expectKind(p, Kind::String);
  Value v;
  // Success pushes the number and then true, failure only false, so the caller must test the flag
  // before taking a value.
  if (parseJsonNumber(p.Obj.asString(), v)) {
    f->ds().Push(std::move(v));
    f->ds().Push(Value::boolean(true));
  } else {
    f->ds().Push(Value::boolean(false));
  }
}

void nativeStringIsDangerousRune(RunFrame* f, const TypeObjPair&) {
  int64_t i = popInt(f->ds());
  // The range is tested before narrowing, since 4294967361 cut to 32 bits would pass for 65.
  // Out-of-range numbers answer false.
  bool bad = i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max() &&
             IsDangerousRune(int32_t(i));
  f->ds().Push(Value::boolean(bad));
}

constexpr NativeMember kStringMethods[] = {
    {"_toString", nativeStringToString},
    {"_renderJson", nativeStringRenderJson},
    {"_tryGetIter", nativeStringTryGetIter},
    {"parseJsonNumber", nativeStringParseJsonNumber},
};

constexpr NativeMember kStringClassMethods[] = {
    {"isDangerousRune", nativeStringIsDangerousRune},
};

void registerString() {
  Type* t = NewRegisteringType("String", [] { return Value::string(""); }, checkCoerceString);
  t->registerNativeMethods(kStringMethods);
  t->registerNativeClassMethods(kStringClassMethods);
  gScalarTypes.String = closeRegistration(t);
}

void nativeIntToString(RunFrame* f, const TypeObjPair& p) {
  expectKind(p, Kind::Int);
  pushString(f, decimal(p.Obj.asInt()));
}

Value minInt(const Value&) { return Value::integer(std::numeric_limits<int64_t>::min()); }
Value maxInt(const Value&) { return Value::integer(std::numeric_limits<int64_t>::max()); }

constexpr NativeMember kIntMethods[] = {
    {"_toString", nativeIntToString},
    {"_renderJson", renderJsonByToString},
};

void registerInt() {
  Type* t = NewRegisteringType("Int", [] { return Value::integer(0); }, checkCoerceInt);
  t->registerNativeMethods(kIntMethods);
  t->registerClassProperty("minInt", "Int", minInt);
  t->registerClassProperty("maxInt", "Int", maxInt);
  gScalarTypes.Int = closeRegistration(t);
}

void nativeUintToString(RunFrame* f, const TypeObjPair& p) {
  expectKind(p, Kind::Uint);
  pushString(f, decimal(p.Obj.asUint()));
}

Value minUint(const Value&) { return Value::uinteger(0); }
Value maxUint(const Value&) { return Value::uinteger(std::numeric_limits<uint64_t>::max()); }

constexpr NativeMember kUintMethods[] = {
    {"_toString", nativeUintToString},
    {"_renderJson", renderJsonByToString},
};

void registerUint() {
  Type* t = NewRegisteringType("Uint", [] { return Value::uinteger(0); }, checkCoerceUint);
  t->registerNativeMethods(kUintMethods);
  t->registerClassProperty("minUint", "Uint", minUint);
  t->registerClassProperty("maxUint", "Uint", maxUint);
  gScalarTypes.Uint = closeRegistration(t);
}

// A class property: the Float with these bits.
template <uint64_t kBits>
Value floatConstant(const Value&) {
  return floatBits(kBits);
}

void nativeFloatToString(RunFrame* f, const TypeObjPair& p) {
  expectKind(p, Kind::Float);
  // Whole floats get no ".0" here: 2.0 gives "2", where formatNaturalFloat gives "2.0".
  // renderJsonFloat adds the mark itself.
  pushString(f, formatShortestG(p.Obj.asFloat()));
}

void nativeFloatIsClose(RunFrame* f, const TypeObjPair&) {
  // Arguments come off in reverse of the order they were pushed: x, y, tol. The declarators are
  // initialised left to right, so merging or reordering them changes which value is which.
  double tol = popNumeric(f->ds()), y = popNumeric(f->ds()), x = popNumeric(f->ds());
  // Two equal infinities also answer false, because their difference is NaN.
  f->ds().Push(Value::boolean(tol >= std::fabs(y - x)));  // false whenever a NaN is involved
}

void nativeFloatIsInf(RunFrame* f, const TypeObjPair&) {
  double x = popNumeric(f->ds());
  // Taking the magnitude covers both infinities, and a NaN compares false.
  f->ds().Push(Value::boolean(std::fabs(x) > std::numeric_limits<double>::max()));
}

void nativeFloatIsNaN(RunFrame* f, const TypeObjPair&) {
  double x = popNumeric(f->ds());
  f->ds().Push(Value::boolean(std::isnan(x)));
}

void nativeFloatPow(RunFrame* f, const TypeObjPair&) {
  // The exponent is on top, so it is popped before the base.
  double e = popNumeric(f->ds()), b = popNumeric(f->ds());
  f->ds().Push(Value::floating(std::pow(b, e)));
}

// A Float's JSON text is its `_toString` text (found by name, as for the
// other scalars), with ".0" added when that text would read back as an Int:
// 2.0 renders as 2.0 and -0.0 as -0.0, so json::parse gives Floats back.
// Texts with a fraction or an exponent, and NaN and the infinities, stay as
// they are.
void renderJsonFloat(RunFrame* f, const TypeObjPair& p) {
  Type::MethodByName(p.Typ, "_toString")->invokeCall(f, p);
  TextWrite* w = renderJsonTarget(f);
  Value text = popString(f->ds());
  // The view points into text, which therefore has to stay alive until the last use of s and
  // digits.
  std::string_view s = text.asString();
  w->WriteString(s);
  std::string_view digits = s.starts_with('-') ? s.substr(1) : s;
  // all_of is true for an empty range, so without the first test an overriding `_toString` that
  // returns "" or "-" would gain ".0".
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    w->WriteString(".0");
}

constexpr NativeMember kFloatMethods[] = {
    {"_toString", nativeFloatToString},
    {"_renderJson", renderJsonFloat},
};

constexpr NativeMember kFloatClassMethods[] = {
    {"isClose", nativeFloatIsClose},
    {"isInf", nativeFloatIsInf},
    {"isNaN", nativeFloatIsNaN},
    {"_pow", nativeFloatPow},
};

void registerFloat() {
  Type* t = NewRegisteringType("Float", [] { return Value::floating(0.0); }, checkCoerceFloat);
  t->registerNativeMethods(kFloatMethods);
  t->registerClassProperty("maxFloat", "Float", floatConstant<0x7FEFFFFFFFFFFFFFull>);
  // The lowest bit alone is the smallest subnormal, about 4.9e-324, well below the smallest normal
  // double.
  t->registerClassProperty("minNonZero", "Float", floatConstant<0x0000000000000001ull>);
  t->registerClassProperty("+Inf", "Float", floatConstant<0x7FF0000000000000ull>);
  t->registerClassProperty("-Inf", "Float", floatConstant<0xFFF0000000000000ull>);
  // A NaN has all exponent bits set and a non-zero fraction; giving the bits fixes one particular
  // NaN.
  t->registerClassProperty("NaN", "Float", floatConstant<0x7FF8000000000001ull>);
  t->registerNativeClassMethods(kFloatClassMethods);
  gScalarTypes.Float = closeRegistration(t);
}

void nativeNullToString(RunFrame* f, const TypeObjPair& p) {
  expectKind(p, Kind::Null);
  pushString(f, "null");
}

constexpr NativeMember kNullMethods[] = {
    {"_toString", nativeNullToString},
    {"_renderJson", renderJsonByToString},
};

void registerNull() {
  Type* t = NewRegisteringType("Null", nullZero, checkCoerceNull);
  t->registerNativeMethods(kNullMethods);
  gScalarTypes.Null = closeRegistration(t);
}

}  // namespace

// Fills the gScalarTypes entries for Bool, String, Int, Uint, Float and Null, so code that reads
// them has to run afterwards. Any is registered but gets no entry here.
void registerPrimitiveTypes() {
  registerAny();
  registerBool();
  registerString();
  registerInt();
  registerUint();
  registerFloat();
  registerNull();
}

namespace {

// ( -- false ): no iteration of its own.
void nativeNoIter(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::boolean(false)); }

constexpr NativeMember kProtoTypeMethods[] = {
    {"_tryGetIter", nativeNoIter},
};

}  // namespace

void registerProtoType() {
  Type* t = NewRegisteringType(
      "ProtoType", []() -> Value { raise("ProtoType: no zero value"); },
      [](const Value& v) -> Value {
        // Only objects that are themselves types pass, and they pass unchanged; null and scalars
        // raise.
        if (v.objectAs<Type>()) return v;
        raisef("ProtoType.checkCoerceType: expected *Type, got %T", v);
      });
  // A value whose type offers no iteration of its own answers the protocol
  // with false.
  t->registerNativeMethods(kProtoTypeMethods);
  // A walk has to stop at a type that is its own parent, since following parent from here never
  // reaches null.
  t->parent = t;  // the root: every upward walk ends here
  GetTypeRegistrar()->RegisterCurrentType(t);
  // Set last, so the global does not point at the root before its members and parent link are in
  // place.
  gProtoType = t;
}

}  // namespace wexel
