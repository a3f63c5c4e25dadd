#include <gtest/gtest.h>

#include <string>

#include "internal/core/engine/run_fault.h"
#include "internal/core/tokenizer/located_error.h"
#include "internal/core/tokenizer/tokenizer.h"

namespace wexel {
namespace {

TEST(LocatedError, FormatFaultAt) {
  struct Case {
    const char* file;
    int64_t line;
    std::string text;
    int64_t col;
    std::string want;
  } cases[] = {
      {"demo.wxl", 3, "1 2 + foo", 7,
       "Error compiling file \"demo.wxl\"\nline 3; column 7 :\n> 1 2 + foo\n>       ^\nError: unknown word \"foo\""},
      {"", 1, "1 2 2dup", 5,
       "Error compiling; line 1; column 5 :\n> 1 2 2dup\n>     ^\nError: unknown word \"foo\""},
      // a column past the end puts the caret one place after the last rune
      {"", 2, "abc", 40, "Error compiling; line 2; column 40 :\n> abc\n>    ^\nError: unknown word \"foo\""},
      // a TAB counts as one column and shows as one space
      {"", 1, "\tfoo", 2, "Error compiling; line 1; column 2 :\n>  foo\n>  ^\nError: unknown word \"foo\""},
      // nothing read on the line yet: column 1, caret under the first place
      {"", 4, "", 9, "Error compiling; line 4; column 1 :\n> \n> ^\nError: unknown word \"foo\""},
      // no position: the plain text
      {"f.wxl", 1, "abc", 0, "unknown word \"foo\""},
      {"", 1, "abc", -3, "unknown word \"foo\""},
      // runes, not bytes
      {"", 1, "\xc3\xa9\xc3\xa9 x", 4, "Error compiling; line 1; column 4 :\n> \xc3\xa9\xc3\xa9 x\n>    ^\nError: unknown word \"foo\""},
      // the file name is quoted with escapes
      {"a\"b.wxl", 1, "x", 1, "Error compiling file \"a\\\"b.wxl\"\nline 1; column 1 :\n> x\n> ^\nError: unknown word \"foo\""},
  };
  Error err("unknown word \"foo\"");
  for (const Case& c : cases) EXPECT_EQ(formatFaultAt(c.file, c.line, c.text, c.col, err), c.want) << c.text;
}

TEST(LocatedError, ElidesLongLines) {
  std::string line;
  for (int i = 1; i <= 100; ++i) line.push_back(char('a' + i % 26));
  ElidedLine e = elideLastLineForFault(line, 95);
  EXPECT_TRUE(e.elided);
  EXPECT_EQ(e.text, line.substr(20));  // runes 21 to 100
  EXPECT_EQ(e.caretCol, 75);
  std::string got = formatFaultAt("", 1, line, 95, Error("boom"));
  std::string want = "Error compiling; line 1; column 95 :\n> ... " + line.substr(20) + "\n> ... " +
                     std::string(74, ' ') + "^\nError: boom";
  EXPECT_EQ(got, want);

  // A column before the shown part clamps to the first place; one far past
  // the end to the place after the last rune.
  EXPECT_EQ(elideLastLineForFault(line, 3).caretCol, 1);
  EXPECT_EQ(elideLastLineForFault(line, 500).caretCol, 81);
  // Exactly 80 runes are shown whole.
  ElidedLine whole = elideLastLineForFault(line.substr(0, 80), 80);
  EXPECT_FALSE(whole.elided);
  EXPECT_EQ(whole.caretCol, 80);
  // Elision counts runes: 90 two-byte runes keep the last 80 whole.
  std::string wide;
  for (int i = 0; i < 90; ++i) wide += "\xc3\xa9";
  ElidedLine w = elideLastLineForFault(wide, 90);
  EXPECT_EQ(w.text.size(), 160u);
  EXPECT_EQ(w.caretCol, 80);
}

TEST(LocatedError, LastNRunes) {
  EXPECT_EQ(lastNRunes("abc", 0), "");
  EXPECT_EQ(lastNRunes("", 3), "");
  EXPECT_EQ(lastNRunes("abc", 5), "abc");
  EXPECT_EQ(lastNRunes("a\xc3\xa9z", 2), "\xc3\xa9z");
}

TEST(LocatedError, PassesLocatedMessagesThrough) {
  Ref<Parser> p = NewParserFromString("foo bar");
  ASSERT_TRUE(p->NextToken().ok());
  ASSERT_TRUE(p->NextToken().ok());  // col 5, line text "foo bar"
  Error plain("unknown word \"bar\"");
  Error once = locateFault(plain, p.get());
  EXPECT_EQ(once.message(), "Error compiling; line 1; column 5 :\n> foo bar\n>     ^\nError: unknown word \"bar\"");
  EXPECT_TRUE(once.is("unknown word \"bar\""));  // the original stays reachable
  EXPECT_TRUE(IsLocatedFaultMessage(once.message()));
  EXPECT_EQ(locateFault(once, p.get()).message(), once.message());
  EXPECT_EQ(formatFault(once, p.get()), once.message());
  EXPECT_EQ(formatFault(Error("Error compiling elsewhere"), p.get()), "Error compiling elsewhere");
  // No parser, or a parser without a position: the plain text.
  EXPECT_EQ(formatFault(plain, nullptr), plain.message());
  EXPECT_EQ(locateFault(plain, nullptr).message(), plain.message());
  Ref<Parser> fresh = NewParserFromString("x");
  EXPECT_EQ(formatFault(plain, fresh.get()), plain.message());
  EXPECT_EQ(formatFault(Status(), p.get()), "");
  EXPECT_TRUE(locateFault(Status(), p.get()).ok());
  EXPECT_FALSE(IsLocatedFaultMessage("Error compilin"));
  // A run's fault carries its own report: never located.
  auto rf = std::make_shared<RunFault>();
  rf->Message = "boom";
  Error fault = Error::fromRunFault(rf, "boom");
  Error kept = locateFault(fault, p.get());
  EXPECT_EQ(kept.message(), "boom");
  EXPECT_EQ(kept.runFault(), rf);
}

}  // namespace
}  // namespace wexel
