#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "internal/core/value/fmt.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/utf8.h"

namespace wexel {
namespace {

struct Box final : public Object {
  static constexpr const char* kHostName = "Color";
  static constexpr bool kValueBox = true;
  Box() : Object(classIdOf<Box>(), kCapValueBox) {}
};
struct Rec final : public Object {
  static constexpr const char* kHostName = "DynamicObject";
  Rec() : Object(classIdOf<Rec>(), 0) {}
};

TEST(Fmt, Quote) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xff", R"("\xff")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(format("%q", c.in), c.want) << c.want;
}

TEST(Fmt, TypeNames) {
  Value n, b = Value::boolean(true), i = Value::integer(1), u = Value::uinteger(1), f = Value::floating(1),
           s = Value::string("x"), d = Value::dateTime(new DateTimeRec),
           box = Value::object(makeRef<Box>()), rec = Value::object(makeRef<Rec>());
  EXPECT_EQ(format("%T %T %T %T %T %T %T", n, b, i, u, f, s, d), "<nil> Bool Int Uint Float String DateTime");
  EXPECT_EQ(format("%T %T", box, rec), "Color *DynamicObject");
}

TEST(Fmt, Verbs) {
  EXPECT_EQ(format("%d|%5d|%-4d|%03d|%+d", 42, 42, 42, 7, 3), "42|   42|42  |007|+3");
  EXPECT_EQ(format("%x %X %#x %#x", 255, 255, 255, -255), "ff FF 0xff -0xff");
  EXPECT_EQ(format("%x", std::string("AB")), "4142");
  EXPECT_EQ(format("%U %U", 0x41, 0x1F600), "U+0041 U+1F600");
  EXPECT_EQ(format("%g %g %v", 1e6, 0.5, 2.0), "1e+06 0.5 2");
  EXPECT_EQ(format("%f %.2f %e", 1.5, 3.14159, 12345.678), "1.500000 3.14 1.234568e+04");
  EXPECT_EQ(format("%s=%v", "k", Value::uinteger(5)), "k=5");
  EXPECT_EQ(format("%v %v", Value(), Value::string("s")), "<nil> s");
  EXPECT_EQ(format("100%% %s", "done"), "100% done");
  EXPECT_EQ(format("%02d.%02d.%03d", 5, 7, 9), "05.07.009");
  EXPECT_EQ(format("%d", INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(format("%d", ~0ull), "18446744073709551615");
  EXPECT_EQ(format("%d %d"), "%!d(MISSING) %!d(MISSING)");
}

// The count that the language word fmt checks agrees with the formatter: a
// format given exactly that many arguments leaves no marker of a missing or
// extra one, and a format with no count is one the formatter marks as cut.
TEST(Fmt, ValuesWantedAgreesWithTheFormatter) {
  struct Case {
    const char* format;
    size_t wanted;
  } cases[] = {
      {"", 0},          {"plain", 0},         {"%%", 0},          {"100%% done", 0},  {"%5%", 0},
      {"%s", 1},        {"%s and %s", 2},     {"%-08.3x|%+d", 2}, {"%%%d%%", 1},      {"%v%v%v", 3},
      {"%.f", 1},       {"%z", 1},            {"% d", 1},
  };
  const Value one = Value::integer(1);
  for (const Case& c : cases) {
    EXPECT_EQ(formatValuesWanted(c.format), std::optional<size_t>(c.wanted)) << c.format;
    std::vector<FmtArg> args(c.wanted, FmtArg(one));
    std::string text = formatMessageArgs(c.format, args.data(), args.size());
    EXPECT_EQ(text.find("MISSING"), std::string::npos) << c.format << " gives " << text;
    EXPECT_EQ(text.find("EXTRA"), std::string::npos) << c.format << " gives " << text;
  }
  // A format that ends inside a directive takes no count: the formatter
  // would write a marker whatever it is given.
  for (const char* cut : {"%", "a%", "%d %5", "%%%", "%-08.", "100%% %+"}) {
    EXPECT_EQ(formatValuesWanted(cut), std::nullopt) << cut;
    EXPECT_NE(format(cut, 1, 2).find("NOVERB"), std::string::npos) << cut;
  }
}

// Whether s is all UTF-8.
bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = decodeRune(s, i);
    if (!d.valid) return false;
    i += size_t(d.width);
  }
  return true;
}

// A verb is one whole character: a verb the formatter does not know, ASCII
// or not, leaves a mark naming it whole, with the value's type and text,
// and the format goes on after it; a byte that is not UTF-8 stands as
// U+FFFD. The text is UTF-8 whatever the format's verbs.
TEST(Fmt, AVerbIsOneWholeCharacter) {
  const Value one = Value::integer(1), two = Value::integer(2), x = Value::string("x"), nil;
  const struct {
    const char* format;
    std::vector<FmtArg> args;
    const char* want;
    const char* unknown;  // formatUnknownVerb
  } cases[] = {
      {"%\u00e9", {one}, "%!\u00e9(Int=1)", "\u00e9"},
      {"%\u20ac", {x}, "%!\u20ac(String=x)", "\u20ac"},
      {"%\U0001F600", {two}, "%!\U0001F600(Int=2)", "\U0001F600"},
      {"%z", {one}, "%!z(Int=1)", "z"},
      {"%-5.2\u00e9|%d", {one, two}, "%!\u00e9(Int=1)|2", "\u00e9"},
      {"%d\u00e9%d", {one, two}, "1\u00e92", ""},
      {"%\xff", {one}, "%!\uFFFD(Int=1)", "\xff"},
      {"%\xc3", {one}, "%!\uFFFD(Int=1)", "\xc3"},
      {"%\xc3%d", {one, two}, "%!\uFFFD(Int=1)2", "\xc3"},
      {"%v %\u00e9", {nil, x}, "<nil> %!\u00e9(String=x)", "\u00e9"},
  };
  for (const auto& c : cases) {
    const std::string got = formatMessageArgs(c.format, c.args.data(), c.args.size());
    EXPECT_EQ(got, c.want) << c.format;
    EXPECT_TRUE(validUtf8(got)) << c.format;
    EXPECT_EQ(formatValuesWanted(c.format), std::optional<size_t>(c.args.size())) << c.format;
    EXPECT_EQ(formatUnknownVerb(c.format), c.unknown) << c.format;
  }
  EXPECT_EQ(format("%\u00e9 %\u00e9"), "%!\u00e9(MISSING) %!\u00e9(MISSING)");
  EXPECT_EQ(formatUnknownVerb("%d %s %%"), "");
  EXPECT_EQ(formatUnknownVerb("%d %"), "");  // cut off: formatValuesWanted says so
}

TEST(Fmt, WrappedErrorsAndHelpers) {
  Error cause("no such file");
  Error e = wrapErrorf(cause, "File.readText: %w", cause);
  EXPECT_EQ(e.message(), "File.readText: no such file");
  EXPECT_TRUE(e.is("no such file"));
  try {
    raiseTypeMismatch("Int", Value::string("x"));
  } catch (const Fault& f) {
    EXPECT_EQ(f.message(), "type mismatch: expected Int, got String");
  }
  try {
    raiseIndexOutOfRange(5, 3);
  } catch (const Fault& f) {
    EXPECT_EQ(f.message(), "index 5 out of range for length 3");
  }
}

}  // namespace
}  // namespace wexel
