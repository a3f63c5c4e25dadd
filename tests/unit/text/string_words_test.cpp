/*
 * Pins down string functions that read their bytes as UTF-8: trimming, searching, splitting, case
 * mapping and replacing, then the popping of a typed operand and the fmt word. The string
 * functions are pure, so their tests compare whole results, largely from tables. Invalid or
 * cut-off bytes recur in those tables under one rule: they come out unchanged, and where text is
 * taken character by character each such byte stands alone. The last two tests need state, a data
 * stack and a script run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/core/lib/text/string_words.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/script_fixture.h"
#include "internal/core/value/error.h"

namespace wexel {
namespace {

using Strings = std::vector<std::string>;

TEST(StringWordsTest, WhiteSpaceIsUnicodeWhiteSpace) {
  for (int32_t r : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                    0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(isWhiteSpaceRune(r)) << r;
  // 0x08 and 0x0E sit just outside the accepted run 0x09 to 0x0D. 0x200B and 0xFEFF have no width
  // yet are not white space, and neither is 0xFFFD, the replacement character.
  for (int32_t r : {0x08, 0x0E, 0x1F, 0x61, 0x180E, 0x200B, 0xFEFF, 0xFFFD})
    EXPECT_FALSE(isWhiteSpaceRune(r)) << r;
}

TEST(StringWordsTest, Trim) {
  struct Case {
    std::string in, start, end, both;
  } cases[] = {
      {"  \t x \n", "x \n", "  \t x", "x"},
      {"   ", "", "", ""},
      {"", "", "", ""},
      {"\u00A0\u3000a b\u2029", "a b\u2029", "\u00A0\u3000a b", "a b"},
      // An invalid byte is not white space and stops the walk.
      {" \xff \x80 ", "\xff \x80 ", " \xff \x80", "\xff \x80"},
      // A truncated sequence next to white space is not eaten either.
      {" \xe3\x80", "\xe3\x80", " \xe3\x80", "\xe3\x80"},
  };
  // The bytes e3 80 begin the encoding of U+3000 (e3 80 80), which is white space when complete.
  // Cut off, they must stay, whichever end the walk starts from.
  for (const Case& c : cases) {
    EXPECT_EQ(stringTrimStart(c.in), c.start) << c.in;
    EXPECT_EQ(stringTrimEnd(c.in), c.end) << c.in;
    EXPECT_EQ(stringTrim(c.in), c.both) << c.in;
  }
}

TEST(StringWordsTest, IndexOf) {
  // The result is a byte offset, or -1 when nothing matches. An empty needle matches at 0, even in
  // empty text.
  EXPECT_EQ(stringIndexOf("abcabc", "c"), 2);
  EXPECT_EQ(stringIndexOf("abc", ""), 0);
  EXPECT_EQ(stringIndexOf("", ""), 0);
  EXPECT_EQ(stringIndexOf("abc", "x"), -1);
  EXPECT_EQ(stringIndexOf("ab", "abc"), -1);
  EXPECT_EQ(stringIndexOf("\xc3\xa9x", "x"), 2);  // bytes, not characters
}

TEST(StringWordsTest, Split) {
  struct Case {
    std::string s, sep;
    Strings want;
  } cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"", ",", {""}},
      {",", ",", {"", ""}},
      {"abc", "", {"a", "b", "c"}},
      {"", "", {}},
      {"aaaa", "aa", {"", "", ""}},  // non-overlapping, left to right
      {"a::b", "::", {"a", "b"}},
      {"\xc3\xa9\xff\xe2\x82\xac", "", {"\xc3\xa9", "\xff", "\xe2\x82\xac"}},
      {"\xe2\x82", "", {"\xe2", "\x82"}},  // a cut-off character: one piece per byte
  };
  // A non-empty separator found n times gives n + 1 pieces: "aa" matches "aaaa" at 0 and 2,
  // leaving three empty ones, and empty text still gives one. An empty separator cuts between
  // characters instead, so empty text gives none.
  for (const Case& c : cases) EXPECT_EQ(stringSplit(c.s, c.sep), c.want) << c.s << " / " << c.sep;
}

TEST(StringWordsTest, SplitLines) {
  struct Case {
    std::string s;
    Strings want;
  } cases[] = {
      {"a\nb\n", {"a", "b"}}, {"a\n\n", {"a", ""}}, {"\n", {""}},           {"", {}},
      {"a\r\nb", {"a\r", "b"}}, {"a", {"a"}},       {"\n\n", {"", ""}},
  };
  // A newline ends a line rather than separating two, so "a\nb\n" gives two lines where splitting
  // on "\n" would give three pieces. A carriage return stays part of its line.
  for (const Case& c : cases) EXPECT_EQ(stringSplitLines(c.s), c.want) << c.s;
}

// Some literals are broken in two because a hex escape takes in every hex digit after it: "\x9f"
// directly followed by e would be read as one longer escape.
TEST(StringWordsTest, CaseMapping) {
  struct Case {
    std::string in, lower, upper;
  } cases[] = {
      {"Hello, World!", "hello, world!", "HELLO, WORLD!"},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"},                  // Été
      {"stra\xc3\x9f" "e", "stra\xc3\x9f" "e", "STRA\xc3\x9f" "E"},                      // ß has no simple upper
      {"\xce\xa3\xcf\x83", "\xcf\x83\xcf\x83", "\xce\xa3\xce\xa3"},                      // Σσ
      {"\xc4\xb0", "i", "\xc4\xb0"},                                                     // İ lowers to one i
      {"a\xffZ\xe2\x82", "a\xffz\xe2\x82", "A\xffZ\xe2\x82"},                            // invalid bytes kept
      {"", "", ""},
  };
  // The result can differ in length from the input: the two bytes of U+0130 lower to the single
  // byte "i".
  for (const Case& c : cases) {
    EXPECT_EQ(stringToLower(c.in), c.lower) << c.in;
    EXPECT_EQ(stringToUpper(c.in), c.upper) << c.in;
  }
}

TEST(StringWordsTest, ReplaceAll) {
  struct Case {
    std::string s, old, repl, want;
  } cases[] = {
      {"aaa", "a", "b", "bbb"},
      {"ab", "", "-", "-a-b-"},
      {"", "", "-", "-"},
      {"", "a", "-", ""},
      {"aaaa", "aa", "b", "bb"},
      {"abcabc", "bc", "", "aa"},
      {"\xc3\xa9\xff", "", ".", ".\xc3\xa9.\xff."},
      {"xyz", "q", "r", "xyz"},
  };
  // An empty old string matches before each character and once at the end, so "ab" becomes "-a-b-"
  // and empty text becomes "-". An invalid byte counts as one character here.
  for (const Case& c : cases) EXPECT_EQ(stringReplaceAll(c.s, c.old, c.repl), c.want) << c.s;
}

TEST(StringWordsTest, PopStringNamesWordAndTypeAndKeepsTheRefusedOperand) {
  Stack<Value> ds("dataStack", 8, 8);
  ds.Push(Value::string("x"));
  ds.Push(Value::integer(3));
  // The type is checked before anything is removed, so after the refusal both values are still
  // there and the integer can be popped as usual.
  EXPECT_EQ(test::faultOf([&] { popString(ds, "cat"); }), "str::cat: want String, got Int");
  ASSERT_EQ(ds.Len(), 2);
  EXPECT_EQ(ds.Pop().asInt(), 3);
  EXPECT_EQ(popString(ds, "cat").asString(), "x");
  EXPECT_EQ(test::faultOf([&] { popString(ds, "len"); }), "Stack underflow: dataStack");
}

// fmt reads each verb as one whole character: text around a non-ASCII
// verb stays UTF-8 (the byte after the verb's first was once copied alone),
// and a verb it does not know, ASCII or not, fails the run naming the whole
// character, before anything is popped.
TEST(StringWordsTest, FmtReadsEachVerbAsOneCharacter) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"( 1 ) \"%\u00e9\" fmt", "ERROR: fmt: the format has the unknown verb \"\u00e9\""},
      {"( 1 ) \"%\u20ac!\" fmt", "ERROR: fmt: the format has the unknown verb \"\u20ac\""},
      {"( 1 ) \"%5\U0001F600\" fmt", "ERROR: fmt: the format has the unknown verb \"\U0001F600\""},
      {"( 1 ) \"%z\" fmt", "ERROR: fmt: the format has the unknown verb \"z\""},
      {"( 1 2 ) \"%d %\u00a0\" fmt", "ERROR: fmt: the format has the unknown verb \"\\u00a0\""},
      {"( ) \"%%\u00e9\" fmt $", "%\u00e9"},
      {"( 1 2 ) \"%d\u00e9%d\" fmt dup str::runeLen $ sp $", "3 1\u00e92"},
      {"( \"\u00e9\" 7 ) \"%s\u20ac%x\" fmt dup str::runeLen $ sp $", "3 \u00e9\u20ac7"},
  };
  // One Script runs all the rows, so the rows after a failed one also show that an error leaves it
  // usable.
  test::Script run;
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace wexel
