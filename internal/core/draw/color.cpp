/*
 * Builds colours from integers, floats, hex digits or premultiplied bytes, and exposes them to
 * scripts as a boxed value that cannot change once made. The script class methods pop their
 * arguments from the frame's data stack, go through a range-checked constructor or the hex reader,
 * and push the result boxed by colorValue; checkColor and popColor lead back from a box to the
 * plain struct. The named colours sit in one table that registration addresses by position, so its
 * order matters to scripts.
 */
#include "internal/core/draw/color.h"

#include <cmath>
#include <string>
#include <string_view>

#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

Color NewColor(int64_t r, int64_t g, int64_t b, int64_t a) {
  auto in = [](int64_t v) { return v >= 0 && v <= 255; };
  // Tested on the 64-bit values because the casts below keep just the low byte: 256 would turn
  // into 0.
  if (!in(r) || !in(g) || !in(b) || !in(a)) {
    raisef("NewColor: color values must be between 0 and 255: r=%d, g=%d, b=%d, a=%d", r, g, b, a);
  }
  return colorFromStraight(uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a));
}

Color NewColorFromFloat(double r, double g, double b, double a) {
  // Written so that NaN fails the test too: its channel would be undefined.
  auto in = [](double v) { return v >= 0.0 && v <= 1.0; };
  if (!in(r) || !in(g) || !in(b) || !in(a)) {
    raisef("NewColorFromFloat: color values must be between 0.0 and 1.0: r=%f, g=%f, b=%f, a=%f", r, g, b, a);
  }
  // Truncates rather than rounds: 0.5 * 255 = 127.5 gives 127. The range test above keeps the
  // product within 0..255, so the cast is defined.
  auto ch = [](double v) { return uint8_t(std::trunc(v * 255)); };
  return colorFromStraight(ch(r), ch(g), ch(b), ch(a));
}

Color colorFromPremulRGBA(uint8_t rp, uint8_t gp, uint8_t bp, uint8_t a) noexcept {
  // Avoids dividing by zero below. Whatever the channel bytes hold, the result is the all-zero
  // colour.
  if (a == 0) return Color{};
  if (a == 255) return Color{rp, gp, bp, 255, rp, gp, bp, 255};
  // Channels above the alpha cannot come from our rasters; clamp rather than
  // wrap if one ever does.
  auto s = [a](uint8_t p) { return uint8_t(std::min(255u, unsigned(p) * 255 / a)); };
  // The premultiplied bytes are kept as given, not derived again, because going through the
  // straight ones loses precision: 100 at alpha 128 gives straight 199, and 199 * 128 / 255 would
  // come back as 99.
  return Color{s(rp), s(gp), s(bp), a, rp, gp, bp, a};
}

// The position of an entry is used as its key: webColorConst<7> also serves "magenta" and
// webColorConst<15> also serves "cyan", and a new Font takes its colour from entry 0. Moving an
// entry changes what those mean.
const std::array<WebColor, 16> webColors = {{
    {"black", colorFromStraight(0, 0, 0, 255)},
    {"silver", colorFromStraight(192, 192, 192, 255)},
    {"gray", colorFromStraight(128, 128, 128, 255)},
    {"white", colorFromStraight(255, 255, 255, 255)},
    {"maroon", colorFromStraight(128, 0, 0, 255)},
    {"red", colorFromStraight(255, 0, 0, 255)},
    {"purple", colorFromStraight(128, 0, 128, 255)},
    {"fuchsia", colorFromStraight(255, 0, 255, 255)},
    {"green", colorFromStraight(0, 128, 0, 255)},
    {"lime", colorFromStraight(0, 255, 0, 255)},
    {"olive", colorFromStraight(128, 128, 0, 255)},
    {"yellow", colorFromStraight(255, 255, 0, 255)},
    {"navy", colorFromStraight(0, 0, 128, 255)},
    {"blue", colorFromStraight(0, 0, 255, 255)},
    {"teal", colorFromStraight(0, 128, 128, 255)},
    {"aqua", colorFromStraight(0, 255, 255, 255)},
}};

// Gives each of seven bytes its own place in 56 bits, so colours that differ there differ before
// hashing. ap is left out because it equals A; omitting a field can never make equal boxes hash
// differently.
size_t ColorValue::boxHash() const noexcept {
  return std::hash<uint64_t>{}(uint64_t(C.R) | uint64_t(C.G) << 8 | uint64_t(C.B) << 16 | uint64_t(C.A) << 24 |
                               uint64_t(C.rp) << 32 | uint64_t(C.gp) << 40 | uint64_t(C.bp) << 48);
}

Value colorValue(const Color& c) { return Value::object(makeRef<ColorValue>(c)); }

Color checkColor(const Value& v) {
  if (auto* c = v.objectAs<ColorValue>()) return c->C;
  raiseTypeMismatch(ColorValue::kHostName, v);
}

Color popColor(Stack<Value>& ds) {
  Color c = checkColor(ds.Peek());
  // c is a copy, so it stays valid even if this drop releases the last reference to the box.
  ds.Drop();
  return c;
}

// ---------------------------------------------------------------- bindings

namespace {

// The reference points into the box, so it is good only while v or another holder keeps that box
// alive.
const Color& colorOf(const Value& v) { return receiverAs<ColorValue>(TypeObjPair{v, nullptr})->C; }

// A character of s as %q shows a rune: in single quotes.
std::string quoteRune(std::string_view ch) {
  std::string q = quote(ch);  // "\"...\""
  std::string body = q.substr(1, q.size() - 2);
  // quote escapes for double quotes, but the result stands in single ones, so the two escapes
  // swap: a double quote loses its backslash and an apostrophe gains one.
  if (body == "\\\"") body = "\"";
  if (body == "'") body = "\\'";
  return "'" + body + "'";
}

// Length in characters (UTF-8 lead bytes; a stray byte counts as one).
size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Bytes in the character that starts at i, continuation bytes included. The result is at least 1,
// which guarantees that the loop in parseHexText advances.
size_t runeLen(std::string_view s, size_t i) {
  size_t j = i + 1;
  while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
  return j - i;
}

// Reads exactly the given number of hex digits after an optional 0x or 0X. Length is counted in
// characters, so "12345é" passes as six and then fails on the é, shown whole in the message. The
// messages quote the text without its prefix. The callers ask for at most eight digits, so v
// cannot overflow.
uint64_t parseHexText(std::string_view label, std::string_view s, size_t digits) {
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (runeCount(s) != digits) raisef("%s: need %d hex digits, got %q", label, int64_t(digits), s);
  uint64_t v = 0;
  for (size_t i = 0; i < s.size(); i += runeLen(s, i)) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) raise(format("%s: invalid hex digit ", label) + quoteRune(s.substr(i, runeLen(s, i))) + " in " + quote(s));
    v = v << 4 | unsigned(d);
  }
  return v;
}

// The colour bits of the popped Int or String: 24 for hex, 32 for hexa.
uint64_t popHexBits(Stack<Value>& ds, std::string_view label, size_t digits) {
  const Value& v = ds.Peek();
  uint64_t bits;
  if (v.isInt()) {
    // An Int skips the digit count. The callers' byte casts drop higher bits, so 0x1FF0000 given
    // to Color.hex has red 255.
    bits = uint64_t(v.asInt());
  } else if (v.isString()) {
    bits = parseHexText(label, v.asString(), digits);
  } else {
    raise("expected Int or String");
  }
  // Dropped only now because v refers to the stack's top and parsing reads its string. When
  // parsing or the type test raises, the value is still on the stack.
  ds.Drop();
  return bits;
}

// Bytes run red, green, blue from the top down, with alpha fixed at 255: 0xFF8000 gives 255, 128,
// 0.
void nativeHex(RunFrame* f, const TypeObjPair&) {
  uint64_t v = popHexBits(f->ds(), "Color.hex", 6);
  f->ds().Push(colorValue(colorFromStraight(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255)));
}

// Alpha is the lowest byte, not the highest: 0xFF000080 is red at alpha 128.
void nativeHexa(RunFrame* f, const TypeObjPair&) {
  uint64_t v = popHexBits(f->ds(), "Color.hexa", 8);
  f->ds().Push(colorValue(colorFromStraight(uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v))));
}

void nativeRgb(RunFrame* f, const TypeObjPair&) {
  // The last argument is on top, so the pops run backwards. Declarators in one declaration are
  // evaluated left to right, which makes this order reliable.
  int64_t b = popInt(f->ds()), g = popInt(f->ds()), r = popInt(f->ds());
  f->ds().Push(colorValue(NewColor(r, g, b, 255)));
}

void nativeRgba(RunFrame* f, const TypeObjPair&) {
  int64_t a = popInt(f->ds()), b = popInt(f->ds()), g = popInt(f->ds()), r = popInt(f->ds());
  f->ds().Push(colorValue(NewColor(r, g, b, a)));
}

void nativeRgbf(RunFrame* f, const TypeObjPair&) {
  double b = popFloat(f->ds()), g = popFloat(f->ds()), r = popFloat(f->ds());
  f->ds().Push(colorValue(NewColorFromFloat(r, g, b, 1.0)));
}

void nativeRgbaf(RunFrame* f, const TypeObjPair&) {
  double a = popFloat(f->ds()), b = popFloat(f->ds()), g = popFloat(f->ds()), r = popFloat(f->ds());
  // The range test runs after all four pops, so a refused channel leaves none of the arguments on
  // the stack.
  f->ds().Push(colorValue(NewColorFromFloat(r, g, b, a)));
}

constexpr NativeMember kColorClassMethods[] = {
    {"rgb", nativeRgb}, {"rgba", nativeRgba}, {"hex", nativeHex},
    {"hexa", nativeHexa}, {"rgbf", nativeRgbf}, {"rgbaf", nativeRgbaf},
};

// Carrying the index as a template argument gives each colour its own stateless function with the
// getter's signature. Each read makes a new box.
template <size_t I>
Value webColorConst(const Value&) {
  return colorValue(webColors[I].color);
}

template <size_t... I>
void registerWebColorConstants(Type* t, std::index_sequence<I...>) {
  (t->registerClassProperty(webColors[I].name, "Color", webColorConst<I>), ...);
}

Value colorR(const Value& v) { return Value::integer(colorOf(v).R); }
Value colorG(const Value& v) { return Value::integer(colorOf(v).G); }
Value colorB(const Value& v) { return Value::integer(colorOf(v).B); }
Value colorA(const Value& v) { return Value::integer(colorOf(v).A); }
// transparent and mask both give the all-zero colour, so their boxes compare equal.
Value colorTransparent(const Value&) { return colorValue(kTransparent); }
Value colorMask(const Value&) { return colorValue(kTransparent); }

}  // namespace

void registerColorType() {
  Type* t = NewRegisteringType(ColorValue::kHostName, MakeHostTypeZero<ColorValue>(),
                               MakeHostTypeCheckCoerce<ColorValue>(ColorValue::kHostName));
  t->registerProperty("r", "Int", colorR);
  t->registerProperty("g", "Int", colorG);
  t->registerProperty("b", "Int", colorB);
  t->registerProperty("a", "Int", colorA);
  // The count must equal the size of webColors, as each index up to it is read from that table.
  registerWebColorConstants(t, std::make_index_sequence<16>{});
  t->registerClassProperty("cyan", "Color", webColorConst<15>);
  t->registerClassProperty("magenta", "Color", webColorConst<7>);
  t->registerClassProperty("transparent", "Color", colorTransparent);
  t->registerClassProperty("mask", "Color", colorMask);
  t->registerNativeClassMethods(kColorClassMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
  // ColorValue::WexelType returns this pointer, so it is null for colour boxes until this line has
  // run.
  ColorValue::languageType = t;
}

}  // namespace wexel
