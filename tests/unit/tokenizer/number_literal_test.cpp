/*
 * Checks how the text of a number becomes an Int, Uint or Float value with its token type, and
 * which texts are refused with what message. A helper joins the type name and the printed value,
 * so one table can cover bases, underscores, suffixes, ranges and exponents. The reader for whole
 * numbers is also called directly, and so is the quick test that decides from the front of a word
 * whether it is to be read as a number at all.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/core/tokenizer/number_literal.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/natural.h"

namespace wexel {
namespace {

// "Type:natural text" of the literal, or "ERR: message".
std::string parse(std::string_view text) {
  Result<NumberLiteral> r = parseNumberLiteral(text);
  if (!r) return "ERR: " + r.error().message();
  const NumberLiteral& n = r.value();
  std::string want = typeNameOf(n.value);
  TokenType expected = n.value.isInt() ? TokenInt : n.value.isUint() ? TokenUint : TokenFloat;
  // The expected kind comes from the value itself, so this catches a token type that disagrees
  // with its value or lacks the TokenLiteral bit. The returned text matches no wanted string, so
  // the case fails with the type's number shown.
  if (n.type != (expected | TokenLiteral)) return "BAD TYPE " + std::to_string(n.type);
  return want + ":" + formatNaturalString(n.value);
}

// A minus sign changes the rules for whole numbers. Unsigned "017" is decimal 17, but "-017" is
// octal, 1*8+7, so -15; for the same reason "08" is 8 while "-08" is refused. Unsigned texts may
// use all 64 bits and are then taken as signed: 18446744073709551615 is 2^64-1 and becomes -1, and
// one more is refused. The u suffix is taken off before the digits are read, so an overflowing
// Uint is quoted without it.
TEST(NumberLiteral, Texts) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"42", "Int:42"},
      {"-42", "Int:-42"},
      {"42u", "Uint:42u"},
      {"42U", "Uint:42u"},
      {"-1u", "ERR: Uint cannot be negative: \"-1u\""},
      {"1.5u", "ERR: invalid float \"1.5u\""},
      {"0x10u", "Uint:16u"},
      {"1_0u", "Uint:10u"},
      {"u", "ERR: invalid int \"\""},
      // underscores: anywhere in unsigned texts, only between digits with a sign
      {"1_000", "Int:1000"},
      {"1__000_", "Int:1000"},
      {"-1_000", "Int:-1000"},
      {"-1__000", "ERR: invalid int \"-1__000\""},
      {"-1_", "ERR: invalid int \"-1_\""},
      {"-_1", "ERR: invalid int \"-_1\""},
      {"-0x_10", "Int:-16"},
      {"-0_17", "Int:-15"},
      // bases
      {"017", "Int:17"},
      {"-017", "Int:-15"},
      {"0o17", "Int:15"},
      {"0O17", "ERR: invalid int \"0O17\""},
      {"-0O17", "Int:-15"},
      {"-0o17", "Int:-15"},
      {"08", "Int:8"},
      {"-08", "ERR: invalid int \"-08\""},
      {"0x10", "Int:16"},
      {"-0x10", "Int:-16"},
      {"0XfF", "Int:255"},
      {"0b101", "Int:5"},
      {"-0B101", "Int:-5"},
      {"0x", "ERR: invalid int \"0x\""},
      {"0x_", "ERR: invalid int \"0x\""},
      {"-0x", "ERR: invalid int \"-0x\""},
      {"0b2", "ERR: invalid int \"0b2\""},
      {"0xE", "Int:14"},  // an 'E' after a hex prefix is a digit, not an exponent
      {"0x1e3", "Int:483"},
      {"-0", "Int:0"},
      // the unsigned range wraps into negative Ints; the signed one is checked
      {"18446744073709551615", "Int:-1"},
      {"0xFFFFFFFFFFFFFFFF", "Int:-1"},
      {"9223372036854775808", "Int:-9223372036854775808"},
      {"18446744073709551616", "ERR: invalid int \"18446744073709551616\""},
      {"18446744073709551615u", "Uint:18446744073709551615u"},
      {"18446744073709551616u", "ERR: invalid int \"18446744073709551616\""},
      {"-9223372036854775808", "Int:-9223372036854775808"},
      {"-0x8000000000000000", "Int:-9223372036854775808"},
      {"-9223372036854775809", "ERR: invalid int \"-9223372036854775809\""},
      // floats
      {".5", "Float:0.5"},
      {"-.5", "Float:-0.5"},
      {"5.", "Float:5.0"},
      {"1e3", "Float:1000.0"},
      {"1E3", "Float:1000.0"},
      {"1e+3", "Float:1000.0"},
      {"2.5e-3", "Float:0.0025"},
      {"1_000.000_5", "Float:1000.0005"},
      {"1_.5", "ERR: invalid float \"1_.5\""},
      {"1._5", "ERR: invalid float \"1._5\""},
      {"1e1_0", "Float:1e+10"},
      {"1e_10", "ERR: invalid float \"1e_10\""},
      {"1.2.3", "ERR: invalid float \"1.2.3\""},
      {"1e", "ERR: invalid float \"1e\""},
      {"1e+", "ERR: invalid float \"1e+\""},
      {".", "ERR: invalid float \".\""},
      {"-.", "ERR: invalid float \"-.\""},
      {"1.5x", "ERR: invalid float \"1.5x\""},
      {"1.7976931348623157e308", "Float:1.7976931348623157e+308"},
      // overflow is refused, underflow rounds (to zero or a subnormal)
      {"1e400", "ERR: invalid float \"1e400\""},
      {"1.7976931348623159e308", "ERR: invalid float \"1.7976931348623159e308\""},
      {"-1e400", "ERR: invalid float \"-1e400\""},
      {"1e99999999999999999999999", "ERR: invalid float \"1e99999999999999999999999\""},
      {"1e-400", "Float:0.0"},
      {"-1e-400", "Float:-0.0"},
      {"0.000000001e-99999999999999999999", "Float:0.0"},
      {"5e-324", "Float:5e-324"},
      {"0e999999", "Float:0.0"},
      {"0x1p3", "ERR: invalid int \"0x1p3\""},
      {"inf", "ERR: invalid int \"inf\""},
      {"1.0e5nan", "ERR: invalid float \"1.0e5nan\""},
      // whole-text checks
      {"", "ERR: invalid number \"\""},
      {"-", "ERR: invalid number \"-\""},
      {"2dup", "ERR: invalid int \"2dup\""},
      {"+5", "ERR: invalid int \"+5\""},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
}

// Underscores are dropped before the digits are read, so the message quotes what is left: "1_2_x"
// becomes "12x", and "__" becomes an empty text, which is refused. "0b1_1" is read as binary 11,
// which is 3.
TEST(NumberLiteral, IntegralReaderQuotesTextWithoutUnderscores) {
  Result<uint64_t> r = parseIntegralLiteral("1_2_x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid int \"12x\"");
  EXPECT_EQ(parseIntegralLiteral("__").error().message(), "invalid int \"\"");
  EXPECT_EQ(parseIntegralLiteral("0b1_1").value(), 3u);
}

// Only the front of the word counts: a digit, or a digit after "-", "." or "-.". So "9x" passes
// here although it is no valid number, while "-.x" and "+5" do not. The first character is decoded
// from UTF-8, so a decimal digit of another script passes too.
TEST(NumberLiteral, LooksLikeNumberStart) {
  struct Case {
    const char* word;
    bool want;
  } cases[] = {
      {"", false},     {"0", true},    {"9x", true},    {"-1", true},  {"-.5", true},
      {"-.", false},   {"-.x", false}, {"-", false},    {"-x", false}, {".5", true},
      {".x", false},   {".", false},   {"+5", false},   {"x1", false},
      {"\xd9\xa3", true},   // ARABIC-INDIC DIGIT THREE (category Nd)
      {"-\xd9\xa3", true},
      {"\xc2\xb2", false},  // SUPERSCRIPT TWO is No, not Nd
  };
  for (const Case& c : cases) EXPECT_EQ(looksLikeNumberStart(c.word), c.want) << c.word;
  // Such a digit sends the word to the number reader, which takes ASCII only.
  EXPECT_EQ(parse("\xd9\xa3"), "ERR: invalid int \"\xd9\xa3\"");
}

}  // namespace
}  // namespace wexel
