/*
 * Runs the tokenizer over short texts and compares what comes out with written tables or with a
 * second way of reading the same text. The table tests go through lex, which turns a text into
 * lines of position, type number and value; others step a parser by hand to look at its column,
 * comments, collected errors and recovery. WindowSource and the three helpers ending in Through
 * feed one text through different read calls and buffer sizes, and their lists must agree. Bad
 * tokens come back as a failed Result or Status, while a broken source and PushNextAsIdentifier
 * throw a Fault.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/core/collections/list.h"
#include "internal/core/tokenizer/compound_ident.h"
#include "internal/core/tokenizer/located_error.h"
#include "internal/core/tokenizer/number_literal.h"
#include "internal/core/tokenizer/string_source.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/utf8.h"

namespace wexel {
namespace {

// Strings are quoted and compound names put in angle brackets, so that the string "42" and the
// integer 42, or a plain and a compound name, cannot pass for each other in an expected list.
std::string render(const Value& v) {
  // Null has a spelling of its own, which keeps a line break (null) apart from a comment without
  // text ("").
  if (v.isNull()) return "null";
  if (v.isString()) return quote(v.asString());
  if (const CompoundPathValue* cp = asCompoundPath(v)) return "<" + compoundFrozenPathLiteral(*cp) + ">";
  return formatNaturalString(v);
}

// Every token as "L:C TYPE VALUE" up to the end; an error ends the list
// with "ERR line:col message" (the parser's recorded position).
std::vector<std::string> lex(std::string_view text) {
  Ref<Parser> p = NewParserFromString(std::string(text));
  std::vector<std::string> out;
  // The cap turns a parser that never reaches the end into a failed comparison with "runaway" in
  // the list, where an endless loop would hang the test run.
  for (int guard = 0; guard < 1000; ++guard) {
    Result<Token> r = p->NextToken();
    if (!r) {
      // A failed result holds no token, so the position comes from the parser itself. Its column
      // may still be 0 when the first thing in the text fails, as for a lone ' in LiteralErrors.
      out.push_back(format("ERR %d:%d %s", p->line, p->col, r.error().message()));
      return out;
    }
    const Token& t = r.value();
    // The end token is left out, which is why an empty text is expected to give an empty list.
    if (t.Type == TokenEOF) return out;
    out.push_back(format("%d:%d %d %s", t.Line, t.Col, t.Type, render(t.Value)));
  }
  out.push_back("runaway");
  return out;
}

using V = std::vector<std::string>;
// The one %s takes the code point in U+XXXX form; the backslashes are doubled because the message
// shows the escapes as a user would type them.
const char* const kDanger =
    "dangerous character %s not allowed in source; include it in a quoted string or rune literal using \\x, "
    "\\u, or \\U escapes";
std::string danger(const char* u) { return format(kDanger, u); }

// Columns start at 1 and count runes. A quoted string or rune stands at its opening quote, but a
// raw string one column further: in "abc `x" the backtick is in column 5 and the token is expected
// at 1:6. An unclosed literal is reported where the input ended, so x "abc with six runes fails at
// 1:7. CR LF becomes one CR inside a quoted string or block comment and one LF inside a raw
// string.
TEST(Parser, Tokens) {
  struct Case {
    const char* name;
    std::string text;
    V want;
  } cases[] = {
      {"empty", "", {}},
      {"literals", "null true false 42 42u 1.5 x",
       {"1:1 2560 null", "1:6 544 true", "1:11 544 false", "1:17 516 42", "1:20 520 42u", "1:24 528 1.5",
        "1:28 1 \"x\""}},
      {"compound", "x:obj.count! @[] @()", {"1:1 2 <x: obj . count !>", "1:14 2 <@[]>", "1:18 1 \"@()\""}},
      {"line breaks", "a\rb\r\nc\nd",
       {"1:1 1 \"a\"", "1:2 8192 null", "2:1 1 \"b\"", "2:2 8192 null", "3:1 1 \"c\"", "3:2 8192 null",
        "4:1 1 \"d\""}},
      {"unicode whitespace", "a\u3000b\u00a0c\u0085d\td",
       {"1:1 1 \"a\"", "1:3 1 \"b\"", "1:5 1 \"c\"", "1:7 1 \"d\"", "1:9 1 \"d\""}},
      {"columns count runes", "\u00e9\u00e9 x", {"1:1 1 \"\u00e9\u00e9\"", "1:4 1 \"x\""}},
      {"hash not in column 1", "  # note", {"1:3 1 \"#\"", "1:5 1 \"note\""}},
      {"hash comment", "# hash  x\ny", {"1:1 4096 \"hash  x\"", "1:10 8192 null", "2:1 1 \"y\""}},
      {"comment markers inside words", "a//b a/*b a#b", {"1:1 1 \"a//b\"", "1:6 1 \"a/*b\"", "1:11 1 \"a#b\""}},
      {"line comment", "foo // bar", {"1:1 1 \"foo\"", "1:5 4096 \"bar\""}},
      {"line comment at end", "//", {"1:1 4096 \"\""}},
      {"line comment CR LF", "// doc\r\nx", {"1:1 4096 \"doc\"", "1:7 8192 null", "2:1 1 \"x\""}},
      {"line comment CR", "// doc\rx", {"1:1 4096 \"doc\"", "1:7 8192 null", "2:1 1 \"x\""}},
      {"block comments do not nest", "/* a /* b */ c */",
       {"1:1 4096 \"a /* b\"", "1:14 1 \"c\"", "ERR 1:16 stray */"}},
      // "//" inside a block comment hides the rest of its line, line break included
      {"slashes hide the close", "/* x // */ y\r\n */ z", {"1:1 4096 \"x // */ y\"", "2:5 1 \"z\""}},
      {"slashes hide to the end", "/* x // */ y */", {"ERR 1:16 unclosed block comment"}},
      {"block comment over lines", "/*\n  doc\n*/ z", {"1:1 4096 \"doc\"", "3:4 1 \"z\""}},
      {"block comment over CR LF holds a lone CR", "/* a\r\nb */ c", {"1:1 4096 \"a\\rb\"", "2:6 1 \"c\""}},
      {"unclosed block comment", "x /* abc\nde", {"1:1 1 \"x\"", "ERR 2:3 unclosed block comment"}},
      {"unclosed block comment at line start", "/* abc\n", {"ERR 2:1 unclosed block comment"}},
      {"stray close", "*/", {"ERR 1:1 stray */"}},
      {"string", "\"a b\" x", {"1:1 576 \"a b\"", "1:7 1 \"x\""}},
      {"string escapes", "\"\\x41\\u00e9\\U0001F600\\a\\b\\f\\n\\r\\t\\v\\\"\\'\\\\\"",
       {"1:1 576 \"A\u00e9\U0001F600\\a\\b\\f\\n\\r\\t\\v\\\"'\\\\\""}},
      {"raw byte escape", "\"\\xff\\x00\"", {"1:1 576 \"\\xff\\x00\""}},
      {"escape may produce a refused rune", "\"\\u200b\\x01\"", {"1:1 576 \"\\u200b\\x01\""}},
      {"string over CR LF holds a lone CR", "\"a\r\nb\" c", {"1:1 576 \"a\\rb\"", "2:4 1 \"c\""}},
      {"unclosed string", "x \"abc", {"1:1 1 \"x\"", "ERR 1:7 unclosed string"}},
      {"unclosed string after break", "\"abc\n", {"ERR 2:1 unclosed string"}},
      {"raw string", "abc `x\r\ny\rz\n` q", {"1:1 1 \"abc\"", "1:6 640 \"x\\ny\\nz\\n\"", "4:3 1 \"q\""}},
      {"raw string keeps backslashes", "`a\\nb`", {"1:2 640 \"a\\\\nb\""}},
      {"unclosed raw string", "`abc", {"ERR 1:5 unclosed raw string"}},
      {"runes", "'a' '\\xff' '\\u00e9' '\\U0001F600' '\"' '\\'' '\r'",
       {"1:1 768 97", "1:5 768 255", "1:12 768 233", "1:21 768 128512", "1:34 768 34", "1:38 768 39",
        "1:43 768 13"}},
      {"rune with a space", "' '", {"1:1 768 32"}},
  };
  // Whole lists are compared, so a surplus or lost token fails as well as a wrong one; the name
  // tells which row it was.
  for (const Case& c : cases) EXPECT_EQ(lex(c.text), c.want) << c.name;
}

// Rows may begin with good tokens, since the comparison takes just the last entry: "1 2 2dup"
// gives two integers first and then the error at 1:5, the column of the bad word.
TEST(Parser, LiteralErrors) {
  struct Case {
    std::string text;
    std::string want;  // "ERR line:col message" as lex renders it
  } cases[] = {
      {"1 2 2dup", "ERR 1:5 invalid int \"2dup\""},
      {"x\n  1e400", "ERR 2:3 invalid float \"1e400\""},
      {"a.b>c", "ERR 1:1 invalid compound stack-arrow segment at \">c\" (use d:/t:/x:/y:/z:/o: prefix)"},
      // escapes in strings: the position is the opening quote
      {"x \"\\q\"", "ERR 1:3 invalid escape \\q"},
      {"x \"\\x4\"", "ERR 1:3 \\x escape: invalid hex \"4\""},
      {"\"\\x4", "ERR 1:1 \\x escape: want 2 hex digits"},
      {"\"\\ud800\"", "ERR 1:1 invalid \\u code point U+D800"},
      {"\"\\U00110000\"", "ERR 1:1 invalid \\U code point"},
      {"\"\\UFFFFFFFF\"", "ERR 1:1 invalid \\U code point"},
      {"\"\\u12\"", "ERR 1:1 \\u escape: invalid hex \"12\""},
      {"\"\\", "ERR 1:1 unclosed escape"},
      {"\"\\0\"", "ERR 1:1 invalid escape \\0"},
      // in a string over lines the line stays; the caret goes under the escape
      {"\"ab\n c\\q\"", "ERR 2:3 invalid escape \\q"},
      // rune literals name their line and keep the recorded position
      {"x ''", "ERR 1:1 empty rune literal at line 1"},
      {"x\n'ab'", "ERR 2:1 multi-rune or unclosed rune literal at line 2"},
      {"'a", "ERR 1:0 multi-rune or unclosed rune literal at line 1"},
      {"'", "ERR 1:0 unclosed rune literal at line 1"},
      {"'\\q'", "ERR 1:0 rune escape at line 1: invalid escape \\q"},
      {"'\\u00'", "ERR 1:0 rune escape at line 1: \\u escape: invalid hex \"00\""},
  };
  for (const Case& c : cases) {
    V got = lex(c.text);
    // Calling back() on an empty vector is undefined, so the test stops here if nothing was
    // recorded.
    ASSERT_FALSE(got.empty()) << c.text;
    EXPECT_EQ(got.back(), c.want) << c.text;
  }
}

// The refusal holds in words, quoted and raw strings, runes and comments alike, and is placed at
// the rune itself. In x "a followed by U+200B the quote is in column 3 and the error is expected
// in column 5, whereas a bad escape in a string on one line is reported at the quote.
TEST(Parser, DangerousRunes) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"\ufeff1 2", "ERR 1:1 " + danger("U+FEFF")},
      {"ab\u200b", "ERR 1:3 " + danger("U+200B")},
      {"x \"a\u200b\"", "ERR 1:5 " + danger("U+200B")},
      {"//x\u200b", "ERR 1:4 " + danger("U+200B")},
      {"/* \u202e */", "ERR 1:4 " + danger("U+202E")},
      {"`\u2066`", "ERR 1:2 " + danger("U+2066")},
      {"'\u061c'", "ERR 1:2 " + danger("U+061C")},
      {"a\vb", "ERR 1:2 " + danger("U+000B")},
      {"a \x7f", "ERR 1:3 " + danger("U+007F")},
      {"x\r\n\x01", "ERR 2:1 " + danger("U+0001")},
      {"a \U000E0041", "ERR 1:3 " + danger("U+E0041")},
  };
  for (const Case& c : cases) {
    V got = lex(c.text);
    // An empty list must end the test before back() is called on it.
    ASSERT_FALSE(got.empty()) << c.text;
    EXPECT_EQ(got.back(), c.want) << c.text;
  }
  // C1 controls are not refused by the reader (a name may still refuse them).
  EXPECT_EQ(lex("\"\u0080\""), V{"1:1 576 \"\\u0080\""});
}

// The mark is refused before any text of its line is recorded, so the quoted source line is
// expected to be empty although ": x ;" follows, with the caret in the first column.
TEST(Parser, ByteOrderMarkIsLocatedAtColumnOne) {
  Ref<Parser> p = NewParserFromString("\ufeff: x ;\n", "demo.wxl");
  Result<Token> r = p->NextToken();
  ASSERT_FALSE(r.ok());
  // The parser supplies the file name, line and column for the heading; the error itself adds the
  // last line.
  EXPECT_EQ(formatFault(r.error(), p.get()),
            "Error compiling file \"demo.wxl\"\nline 1; column 1 :\n> \n> ^\nError: " + danger("U+FEFF"));
}

TEST(Parser, LiteralsAndComments) {
  Ref<Parser> p = NewParserFromString("foo #x //  keep  \n#   text\n/* doc */ ");
  Result<Token> t = p->NextToken();
  EXPECT_EQ(t.value().Literal, "foo");
  // This is the parser's column after a word, and it equals the column where the word starts, not
  // where it ends.
  EXPECT_EQ(p->col, 1);
  t = p->NextToken();
  // A hash opens a comment in column 1; here it stands in column 5 and belongs to an ordinary
  // word.
  EXPECT_EQ(t.value().Literal, "#x");
  t = p->NextToken();
  // Literal keeps the comment as written, markers and spaces included, while the value below drops
  // the marker and the leading spaces but keeps the trailing ones.
  EXPECT_EQ(t.value().Literal, "//  keep  ");
  EXPECT_EQ(t.value().Value.asString(), "keep  ");
  EXPECT_EQ(p->LastComment(), "keep  ");
  EXPECT_EQ(p->col, 5);  // comments and line breaks leave the column alone
  (void)p->NextToken();  // line break
  t = p->NextToken();
  EXPECT_EQ(t.value().Literal, "#   text");
  EXPECT_EQ(t.value().Value.asString(), "text");
  EXPECT_EQ(p->LastComment(), "keep  ");  // a hash comment is no documentation
  (void)p->NextToken();
  t = p->NextToken();
  EXPECT_EQ(t.value().Literal, "/* doc */");
  // Reading through this call also empties the stored comment, so one comment cannot be handed out
  // twice; LastComment leaves it in place.
  EXPECT_EQ(p->GetClearLastComment(), "doc");
  EXPECT_EQ(p->LastComment(), "");
  t = p->NextToken();
  EXPECT_EQ(t.value().Type, TokenEOF);
  EXPECT_TRUE(p->InputEOF());
  // String, raw and rune tokens carry no literal text.
  for (const char* src : {"\"s\"", "`r`", "'r'"}) {
    Ref<Parser> q = NewParserFromString(src);
    EXPECT_EQ(q->NextToken().value().Literal, "") << src;
  }
}

// A bad word is reported twice: as the failed result and as finished text in the parser's errors.
// The parser has no file name here, so the heading goes without one. The word starts in column 4,
// which puts three spaces between "> " and the caret.
TEST(Parser, WordErrorsAreCollectedLocated) {
  Ref<Parser> p = NewParserFromString("ok 2dup");
  ASSERT_TRUE(p->NextToken().ok());
  ASSERT_FALSE(p->NextToken().ok());
  ASSERT_EQ(p->errors.size(), 1u);
  EXPECT_EQ(p->errors[0], "Error compiling; line 1; column 4 :\n> ok 2dup\n>    ^\nError: invalid int \"2dup\"");
}

// PushNext leaves the value below and the type on top, so the type has to be popped first. At the
// end of input it leaves a marker instead of such a pair.
TEST(Parser, PushNextAndStreamEOF) {
  Ref<Parser> p = NewParserFromString("7 x\n");
  auto ds = NewStack<Value>("dataStack", 16);
  std::vector<std::string> seen;
  // Two words, one line break and the end marker take four rounds.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(p->PushNext(ds).ok());
    // The marker has to be looked for before the two pops, because at the end there is no pair on
    // the stack to take.
    if (PopStreamEOF(ds)) {
      seen.push_back("EOF");
      break;
    }
    Value type = ds.Pop();
    Value v = ds.Pop();
    seen.push_back(format("%v %s", type, render(v)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"516 7", "1 \"x\"", "8192 null", "EOF"}));
  // The marker is gone too: PopStreamEOF removes it when it reports the end.
  EXPECT_EQ(ds.Len(), 0);
  EXPECT_FALSE(StreamEOFOnStack(ds));
  // An ordinary integer must not be mistaken for the marker, and the failed test must leave it
  // where it was.
  ds.Push(Value::integer(1));
  EXPECT_FALSE(PopStreamEOF(ds));
  EXPECT_EQ(ds.Len(), 1);

  // On error nothing is pushed.
  Ref<Parser> bad = NewParserFromString("2dup");
  auto ds2 = NewStack<Value>("dataStack", 16);
  EXPECT_FALSE(pushNextToken(*bad, ds2).ok());
  EXPECT_EQ(ds2.Len(), 0);
}

// PushNext takes plain words straight from the buffer; the general reader
// (NextToken) must see the same tokens, columns and line text, also for the
// punctuation that may open a comment or a number.
TEST(Parser, PlainWordsReadAsTheGeneralReaderReads) {
  // The signs -, *, / and : appear alone, doubled, before a letter or digit and at the end of the
  // text, since the rune after them decides what they mean.
  const char* texts[] = {
      "a - b -", "3 - 4", "-5 -x --", "x * y *", "*] [* *x", "/case /foreach / x",
      "a // c\nb", "a /* c */ b", "x */ y", ": name ;", "- -\n-", "w 1 + 2 * 3 -",
  };
  for (const char* text : texts) {
    // Two parsers read the same text in step, one through each call, so the first difference is
    // found at the token where it arises.
    Ref<Parser> plain = NewParserFromString(text);
    Ref<Parser> general = NewParserFromString(text);
    auto ds = NewStack<Value>("dataStack", 16);
    // The longest text has far fewer than 40 tokens, so each run is meant to leave through one of
    // the breaks below.
    for (int i = 0; i < 40; ++i) {
      Status got = plain->PushNext(ds);
      Result<Token> want = general->NextToken();
      // This has to be an ASSERT: if the two disagreed, the code below would read a value or an
      // error that one of them does not have.
      ASSERT_EQ(got.ok(), want.ok()) << text << " token " << i;
      if (!got.ok()) {
        EXPECT_EQ(got.error().message(), want.error().message()) << text;
        break;
      }
      if (PopStreamEOF(ds)) {
        EXPECT_EQ(want.value().Type, TokenEOF) << text;
        break;
      }
      const Value type = ds.Pop();
      const Value v = ds.Pop();
      EXPECT_EQ(type.asInt(), want.value().Type) << text << " token " << i;
      EXPECT_EQ(render(v), render(want.value().Value)) << text << " token " << i;
      // Equal tokens alone would not show a short cut that forgets to move the column or to record
      // the text of the line, so both are compared after each token.
      EXPECT_EQ(plain->col, general->col) << text << " token " << i;
      EXPECT_EQ(plain->lineText(), general->lineText()) << text << " token " << i;
    }
  }
}

// Line breaks and comments before the name are skipped, and the name alone is pushed, without a
// type on top. Anything other than a simple name throws, and the message carries the name of the
// call, also around an error of the reader such as the one for 2dup.
TEST(Parser, PushNextAsIdentifier) {
  struct Case {
    const char* text;
    const char* want;  // the pushed name or the fault
  } cases[] = {
      {"\n\n// c\nname rest", "name"},
      {"", "PushNextAsIdentifier: unexpected end of input"},
      {"\n# only a comment\n", "PushNextAsIdentifier: unexpected end of input"},
      {"obj.x", "PushNextAsIdentifier: expected simple identifier, got compound identifier \"obj.x\""},
      {"42", "PushNextAsIdentifier: expected simple identifier, got token type 516 (\"42\")"},
      {"\"s\"", "PushNextAsIdentifier: expected simple identifier, got token type 576 (\"s\")"},
      {"null", "PushNextAsIdentifier: expected simple identifier, got token type 2560 (\"\")"},
      {"2dup", "PushNextAsIdentifier: invalid int \"2dup\""},
  };
  for (const Case& c : cases) {
    Ref<Parser> p = NewParserFromString(c.text);
    auto ds = NewStack<Value>("dataStack", 16);
    // One string takes either outcome, so a name where a fault was due, or the reverse, shows up
    // as a plain difference in text.
    std::string got;
    try {
      p->PushNextAsIdentifier(ds);
      got = std::string(ds.Pop().asString());
    } catch (const Fault& f) {
      got = f.message();
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// One parser is reused for several lines. Each ParseLine call replaces the text and starts afresh:
// the file name given at the start is gone after the first call, and the error of "2dup" is gone
// after the next.
TEST(Parser, ParseLine) {
  Ref<Parser> p = NewParserFromString("old", "f.wxl");
  (void)p->NextToken();
  Parser::LineResult r = p->ParseLine("a 1 // c\nb");
  EXPECT_TRUE(r.err.ok());
  // The open flag tells that the line ended inside something that more input could close. An
  // unclosed raw string or block comment sets it; a bad word such as 2dup does not.
  EXPECT_FALSE(r.open);
  // The five are a, 1, the comment, the line break and b; the end token is not counted among them.
  ASSERT_EQ(r.tokens.size(), 5u);
  EXPECT_EQ(r.tokens[2].Type, TokenComment);
  EXPECT_EQ(r.tokens[4].Line, 2);
  EXPECT_EQ(p->file, "");

  r = p->ParseLine("x `open");
  EXPECT_TRUE(r.open);
  EXPECT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.err.error().message(), "unclosed raw string");

  r = p->ParseLine("/* open");
  EXPECT_TRUE(r.open);

  r = p->ParseLine("a 2dup b");
  EXPECT_FALSE(r.open);
  EXPECT_EQ(r.tokens.size(), 1u);  // the tokens before the first error
  EXPECT_EQ(r.err.error().message(), "invalid int \"2dup\"");
  EXPECT_EQ(p->errors.size(), 1u);

  r = p->ParseLine("fine");  // every field starts afresh
  EXPECT_TRUE(r.err.ok());
  EXPECT_TRUE(p->errors.empty());
  EXPECT_EQ(p->line, 1);
}

TEST(Parser, DrainToEndOfLineResynchronises) {
  struct Case {
    std::string text;
    const char* next;  // literal of the first word of the next line
  } cases[] = {
      {"a \u200b b\u200bc */ d 2dup\nnext", "next"},
      {"*/\nnext", "next"},
      {"\ufeff\r\nnext", "next"},
      {"\"unclosed\nnext", ""},  // the string runs to the end of input
  };
  for (const Case& c : cases) {
    Ref<Parser> p = NewParserFromString(c.text);
    // The && stops at the first failing read, so draining starts right behind the fault. In the
    // first row that is the second read, in the others the first.
    EXPECT_FALSE(p->NextToken().ok() && p->NextToken().ok() && p->NextToken().ok()) << c.text;
    p->drainToEndOfLine();
    Result<Token> t = p->NextToken();
    ASSERT_TRUE(t.ok()) << c.text;
    // The last row has nothing left to read, so it gets the end token, whose literal is empty.
    EXPECT_EQ(t.value().Literal, c.next) << c.text;
  }
}

// Once drained, the parser must answer with a plain end token and not repeat the error of the raw
// string.
TEST(Parser, DrainToStreamEOF) {
  Ref<Parser> p = NewParserFromString("`open raw\nmore text");
  EXPECT_FALSE(p->NextToken().ok());
  p->drainToStreamEOF();
  EXPECT_TRUE(p->InputEOF());
  Result<Token> t = p->NextToken();
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value().Type, TokenEOF);
}

TEST(Parser, SourceFaults) {
  // A source that fails raises its own fault through the reading call.
  Ref<Parser> p = NewParserFromString("ab \xff");
  ASSERT_TRUE(p->NextToken().ok());
  try {
    (void)p->NextToken();
    // Reached when the read above returns instead of throwing; without it a missing fault would go
    // unnoticed.
    ADD_FAILURE() << "no fault";
  } catch (const Fault& f) {
    EXPECT_EQ(f.message(), "string stream: invalid UTF-8 at offset 3");
  }
  p->drainToEndOfLine();  // gives up on a broken source instead of spinning
  p->drainToStreamEOF();
  // The source's fault is raised once; after draining, the parser reports the end and does not
  // throw again.
  EXPECT_EQ(p->NextToken().value().Type, TokenEOF);

  // A null source is an empty one.
  Ref<Parser> none = NewParserFromTextRead(nullptr);
  EXPECT_EQ(none->NextToken().value().Type, TokenEOF);
}

// Hands out a text rune by rune (an invalid byte as U+FFFD, as buffered
// readers do). With `window` > 0 it also shows what it holds through
// peekBuffered, at most `window` bytes at a time, like a buffer that
// refills every `window` bytes.
class WindowSource final : public TextRead {
 public:
  // A window of 0 switches the buffer view off and so gives the plain reading that the other sizes
  // are measured against.
  WindowSource(std::string text, size_t window) : text_(std::move(text)), window_(window) {}
  std::pair<Rune, bool> GetNextRune() override {
    if (off_ >= text_.size()) return {0, true};
    DecodedRune d = decodeRune(text_, off_);
    // A byte that does not decode is stepped over alone, so the runes after it are still found.
    // peekBuffered shows that same byte unchanged, not as U+FFFD.
    off_ += d.valid ? size_t(d.width) : 1;
    return {d.valid ? d.rune : 0xFFFD, false};
  }
  std::string_view peekBuffered() override {
    if (window_ == 0) return {};
    // The view ends at the next multiple of window_, whatever the offset. With window_ 3 and off_
    // 4 the sum is (4 / 3 + 1) * 3 = 6, so bytes 4 and 5 are shown. A view may therefore end in
    // the middle of a rune, and at the end of the text it is empty.
    size_t end = std::min(text_.size(), (off_ / window_ + 1) * window_);
    return std::string_view(text_).substr(off_, end - off_);
  }
  // The count is taken as given and must stay within the last view: with off_ past the text,
  // substr in peekBuffered would throw std::out_of_range.
  void skipBuffered(size_t n) override { off_ += n; }
  // Both ways of reading move the same offset, so the count can be compared between them.
  size_t taken() const { return off_; }

 private:
  std::string text_;
  size_t window_;
  size_t off_ = 0;
};

// Every token with its literal and the number of bytes the source has given
// out once it was read; an error ends the list as in lex().
std::vector<std::string> lexThrough(const std::string& text, size_t window) {
  // The parser gets a bare pointer to this object, so it is declared first and outlives the
  // parser.
  WindowSource src(text, window);
  Ref<Parser> p = NewParserFromTextRead(&src);
  std::vector<std::string> out;
  for (int guard = 0; guard < 1000; ++guard) {
    Result<Token> r = p->NextToken();
    if (!r) {
      out.push_back(format("ERR %d:%d %s @%d", p->line, p->col, r.error().message(), int64_t(src.taken())));
      return out;
    }
    const Token& t = r.value();
    // Recorded before the test for the end, unlike in lex, so the position of the end token and
    // the bytes read by then are compared too.
    out.push_back(format("%d:%d %d %s [%s] @%d", t.Line, t.Col, t.Type, render(t.Value), t.Literal,
                         int64_t(src.taken())));
    if (t.Type == TokenEOF) return out;
  }
  out.push_back("runaway");
  return out;
}

// The same through PushNext: the cells pushed, the column and line after
// each token, the bytes given out.
std::vector<std::string> pushThrough(const std::string& text, size_t window) {
  WindowSource src(text, window);
  Ref<Parser> p = NewParserFromTextRead(&src);
  auto ds = NewStack<Value>("dataStack", 16);
  std::vector<std::string> out;
  for (int guard = 0; guard < 1000; ++guard) {
    Status st = p->PushNext(ds);
    if (!st) {
      out.push_back(format("ERR %d:%d %s @%d", p->line, p->col, st.error().message(), int64_t(src.taken())));
      return out;
    }
    if (PopStreamEOF(ds)) return out;
    Value type = ds.Pop();
    Value v = ds.Pop();
    // Line and column are the parser's own, not the token's, since PushNext hands out no token;
    // after a comment or line break the column is still that of an earlier word.
    out.push_back(format("%d:%d %v %s [%s] @%d", p->line, p->col, type, render(v), p->lineText(),
                         int64_t(src.taken())));
  }
  out.push_back("runaway");
  return out;
}

// The same through the outer interpreter's reads: a line break or a plain
// word taken without a token, anything else through PushNext; recorded as
// PushNext would have pushed them.
std::vector<std::string> takeThrough(const std::string& text, size_t window) {
  WindowSource src(text, window);
  Ref<Parser> p = NewParserFromTextRead(&src);
  auto ds = NewStack<Value>("dataStack", 16);
  std::vector<std::string> out;
  for (int guard = 0; guard < 1000; ++guard) {
    Value type, v;
    Parser::PlainWord w;
    // Each attempt that answers false must leave the input untouched, because the next one has to
    // find the same token. A step that lost a byte would show in the text or in the byte count.
    if (p->TakeLineBreak()) {
      type = Value::integer(TokenNewline);
    } else if (p->TakePlainWord(w)) {
      // The isName flag tells which member counts: name for a word, n for an integer. A line break
      // leaves v null, which is what PushNext pushes for it.
      type = Value::integer(w.isName ? TokenIdent : (TokenInt | TokenLiteral));
      v = w.isName ? Value::string(w.name) : Value::integer(w.n);
    } else {
      Status st = p->PushNext(ds);
      if (!st) {
        out.push_back(format("ERR %d:%d %s @%d", p->line, p->col, st.error().message(), int64_t(src.taken())));
        return out;
      }
      if (PopStreamEOF(ds)) return out;
      type = ds.Pop();
      v = ds.Pop();
    }
    out.push_back(format("%d:%d %v %s [%s] @%d", p->line, p->col, type, render(v), p->lineText(),
                         int64_t(src.taken())));
  }
  out.push_back("runaway");
  return out;
}

// Scanning straight from a source's buffer gives the same tokens, positions,
// errors and the same consumption of the source as reading rune by rune,
// wherever the buffer happens to end.
TEST(Parser, BufferedScanMatchesRuneByRune) {
  // The texts mix the three kinds of line break, runes of several bytes, refused and invalid
  // bytes, long digit runs and comments, so that a buffer can end inside each. The literal with
  // \x01 is split in two because a hex escape takes every hex digit that follows and would swallow
  // the c and d.
  const std::string texts[] = {
      ": w1 dup 10 < if 1 + else 2 * then ;\n7 w1 $ nl\n",
      "  a   bc\tdef  \r\n  g\r\rh",
      "x \u00e9t\u00e9 y\u3000z \u00a0w",
      "abc\u200bdef",
      "ab\x01" "cd",
      "1.5 -3 0x1F 42u 12345678901234567890 999999999999999999 1_000 1__0 1z",
      "null true false nullx x:a.b a::b ::x @[] >ts ts> t: a\\b 'a' \"s t\" `r\nq`",
      "a//b /* c\nd */ e // f\n# g\nh",
      "tail\xff more",
      "last",
      "a  b   c    d 12  345  x  ",
      ": w : :x :: a: : \n:\n  :  ; :",
      "\n\n  null 1234567890123456789 7 /x */ *\r\n-4 x",
  };
  for (const std::string& text : texts) {
    std::vector<std::string> want = lexThrough(text, 0);
    std::vector<std::string> pushed = pushThrough(text, 0);
    // The small windows cut words, numbers and runes at many places; 4096 bytes hold each of these
    // texts whole.
    for (size_t window : {1, 2, 3, 5, 4096}) {
      EXPECT_EQ(lexThrough(text, window), want) << text << " / " << window;
      EXPECT_EQ(pushThrough(text, window), pushed) << text << " / " << window;
      // The expected list is the one PushNext gave rune by rune, so this covers the take calls and
      // the buffering together.
      EXPECT_EQ(takeThrough(text, window), pushed) << text << " / " << window;
    }
  }
}

// A word spelled with plain bytes is classified as the general readers
// classify it.
TEST(Parser, PlainWordsClassifyAsTheGeneralReaders) {
  // The digit runs lie around the limits of 64 bits: 9223372036854775807 is the largest signed
  // value, 18446744073709551615 the largest unsigned one, and a run of twenty nines fits neither.
  const char* words[] = {"dup", "w123", "<=", "+", "-", "--", "-rot", "-5", "-.5", ".5", "10", "007", "0",
                         "123456789012345678", "1234567890123456789", "9223372036854775807",
                         "18446744073709551615", "99999999999999999999", "12a", "null", "true", "false",
                         "nul", "truex", "x:a", "o:", "a::b", "a.b", "a!", "a@", "a^", "a~", "a()", "a?{}",
                         ">ts", "ts>", "t", "a$", "{}", "[]", "a,b;c", "a|b&c%d", "a=b", "A_Z", "_", ":", "::"};
  for (const char* w : words) {
    Ref<Parser> p = NewParserFromString(w);
    Result<Token> got = p->NextToken();
    std::string_view sv(w);
    TokenType type = 0;
    Value v;
    std::string err;
    // The expected result is built from the two readers directly: the start of the word decides
    // which one is asked, and the parser must come to the same type, value or message.
    if (looksLikeNumberStart(sv)) {
      Result<NumberLiteral> n = parseNumberLiteral(sv);
      if (n) type = n.value().type, v = n.value().value;
      else err = n.error().message();
    } else {
      Result<ClassifiedName> c = classifyNameLiteral(sv);
      if (c) type = c.value().type, v = c.value().value;
      else err = c.error().message();
    }
    // An empty err stands for success. Where the direct reader refuses the word, the parser has to
    // refuse it with the same message, and there is no token left to compare.
    if (!err.empty()) {
      ASSERT_FALSE(got.ok()) << w;
      EXPECT_EQ(got.error().message(), err) << w;
      continue;
    }
    ASSERT_TRUE(got.ok()) << w << ": " << got.error().message();
    EXPECT_EQ(got.value().Type, type) << w;
    EXPECT_EQ(render(got.value().Value), render(v)) << w;
    EXPECT_EQ(got.value().Literal, w);
  }
}

// A null value has no text, a compound name is written out with spaces between its parts, and an
// object gives a short description instead of its items.
TEST(Parser, TokenLiteralString) {
  EXPECT_EQ(tokenLiteralString(Value()), "");
  EXPECT_EQ(tokenLiteralString(Value::string("abc")), "abc");
  EXPECT_EQ(tokenLiteralString(Value::integer(-3)), "-3");
  Result<ClassifiedName> c = classifyNameLiteral("x:a.b");
  EXPECT_EQ(tokenLiteralString(c.value().value), "x: a . b");
  // The capacity is just room set aside; the length in the text comes from the two values
  // appended.
  Ref<AnyList> l = NewAnyListWithCapacity(2);
  l->Append(Value::integer(1));
  l->Append(Value::integer(2));
  EXPECT_EQ(tokenLiteralString(Value::object(l)), "List(len=2)");
}

}  // namespace
}  // namespace wexel
