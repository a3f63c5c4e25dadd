/*
 * Checks how a word is sorted into a plain name, a null or bool literal or a compound path with a
 * stack selector, and which message a refused word gets. A helper turns each result into one line
 * of text, so a single table can compare kind, selector, segments and errors as strings. That
 * table runs twice in one process, because results are kept between calls and a kept answer has to
 * match the first one. The remaining tests take the neighbouring steps alone: splitting a path,
 * writing it back as a literal, and the stricter check for names that have to be plain.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/core/tokenizer/compound_ident.h"
#include "internal/core/value/fmt.h"

namespace wexel {
namespace {

// "ident NAME", "compound SEL [seg seg ...]", "null", "bool true", or "ERR: msg".
std::string classify(std::string_view word) {
  Result<ClassifiedName> r = classifyNameLiteral(word);
  if (!r) return "ERR: " + r.error().message();
  const ClassifiedName& c = r.value();
  // The null and bool types carry the TokenLiteral bit on top of their kind, so their labels
  // combine both; names and compound paths come without that bit.
  switch (c.type) {
    case TokenIdent: return "ident " + std::string(c.value.asString());
    case TokenNull | TokenLiteral: return "null";
    case TokenBool | TokenLiteral: return c.value.asBool() ? "bool true" : "bool false";
    case TokenCompoundIdent: {
      const CompoundPathValue* cp = asCompoundPath(c.value);
      if (!cp) return "compound without path value";
      return "compound " + std::to_string(cp->stackSelector) + " [" + cp->path + "]";
    }
    // An unexpected type becomes a text that no case wants, so the failure shows the type's
    // number.
    default: return "type " + std::to_string(c.type);
  }
}

// Without a stack prefix the selector is -1; d:, t:, x:, y:, z: and o: give 0 to 5, while another
// letter, as in q:dup, leaves a plain name. For "x:obj.count!" the prefix gives 2 and the rest
// splits into "obj", ".", "count" and "!", shown with spaces between them. A mark and its brackets
// form one segment only when the pair is complete: list@() ends in "@()", but a@( ends in "@" and
// "(".
TEST(CompoundIdent, Classification) {
  struct Case {
    const char* word;
    const char* want;
  } cases[] = {
      {"null", "null"},
      {"true", "bool true"},
      {"false", "bool false"},
      {"foo", "ident foo"},
      {"foo:", "ident foo:"},
      {"a>b", "ident a>b"},
      {"str::len", "ident str::len"},
      {"a\\b", "ident a\\b"},
      {"#", "ident #"},
      {"a//b", "ident a//b"},
      {"*/x", "ident */x"},
      // member paths
      {"obj.name", "compound -1 [obj . name]"},
      {"x:obj.name", "compound 2 [obj . name]"},
      {".name", "compound -1 [. name]"},
      {"x:obj.count!", "compound 2 [obj . count !]"},
      {"obj.method^", "compound -1 [obj . method ^]"},
      {"obj.prop~", "compound -1 [obj . prop ~]"},
      {"list@()", "compound -1 [list @()]"},
      {"list@[]", "compound -1 [list @[]]"},
      {"m@{}", "compound -1 [m @{}]"},
      {"m?{}", "compound -1 [m ?{}]"},
      {"m!{}", "compound -1 [m !{}]"},
      {"a@b", "compound -1 [a @ b]"},
      {"a!", "compound -1 [a !]"},
      {"f()", "compound -1 [f ()]"},
      {"a@(", "compound -1 [a @ (]"},
      {"a(b.c", "compound -1 [a(b . c]"},
      {"ns::a.b", "compound -1 [ns::a . b]"},
      {"@[]", "compound -1 [@[]]"},
      {"![]", "compound -1 [![]]"},
      // punctuation words that stay plain names
      {"@()", "ident @()"},
      {"!()", "ident !()"},
      {"@{}", "ident @{}"},
      {"!{}", "ident !{}"},
      {"?{}", "ident ?{}"},
      {"()", "ident ()"},
      {"@", "ident @"},
      {"!", "ident !"},
      {"~", "ident ~"},
      {"^", "ident ^"},
      {">ts", "ident >ts"},
      {"ts>", "ident ts>"},
      // stack prefixes
      {"d:dup", "compound 0 [dup]"},
      {"t:dup", "compound 1 [dup]"},
      {"y:a.b", "compound 3 [a . b]"},
      {"z:.b", "compound 4 [. b]"},
      {"o:x", "compound 5 [x]"},
      {"x:", "compound 2 []"},
      {"x:1abc", "compound 2 [1abc]"},     // a lone prefixed segment keeps its spelling
      {"x:don't", "compound 2 [don't]"},
      {"x:a.1b", "ERR: invalid compound name segment \"1b\": identifier may not start with a digit"},
      {"x:.", "ERR: compound may not end with \".\""},
      {"q:dup", "ident q:dup"},
      // failures
      {"obj.", "ERR: compound may not end with \".\""},
      {"a.b>c", "ERR: invalid compound stack-arrow segment at \">c\" (use d:/t:/x:/y:/z:/o: prefix)"},
      {"obj.prop~!", "ERR: compound: \"~\" must be the terminal segment"},
      {"obj.m^.x", "ERR: compound: \"^\" must be the terminal segment"},
      {"::x", "ERR: invalid :: segment in \"::x\""},
      {"ab::", "ERR: invalid :: segment in \"ab::\""},
      {"x::", "compound 2 [:]"},  // the prefix x: and the name ":"
      {"a::1b", "ERR: invalid name in :: segment \"a::1b\""},
      {"a.::b", "ERR: invalid :: segment in \"::b\""},
      {"a.b\\c", "ERR: invalid compound name segment \"b\\\\c\": identifier may not contain \\"},
      {"don't", "ERR: invalid identifier character U+0027"},
      {"a`b", "ERR: invalid identifier character U+0060"},
      {"a\"b", "ERR: invalid identifier character U+0022"},
      {"a\xc2\xa0" "b", "ERR: invalid identifier character U+00A0"},  // no-break space is not printable
      {"a\xc2\x85", "ERR: invalid identifier character U+0085"},      // C1 control
      {"a\xff", "ERR: invalid identifier character U+FFFD"},          // not UTF-8
      {"\xd9\xa3x", "ERR: identifier may not start with a digit"},
  };
  // Twice: the second pass answers from the names kept by the first, and
  // must say the same, refusals included.
  for (int pass = 0; pass < 2; ++pass)
    for (const Case& c : cases) EXPECT_EQ(classify(c.word), c.want) << c.word << " pass " << pass;
  // A kept compound path still gives a value of its own each time.
  Result<ClassifiedName> a = classifyNameLiteral("x:obj.count!"), b = classifyNameLiteral("x:obj.count!");
  ASSERT_TRUE(a.ok() && b.ok());
  // Compares addresses, not contents. Both results are alive here, so equal addresses could only
  // mean one shared object, and a change through one result would show in the other.
  EXPECT_NE(asCompoundPath(a.value().value), asCompoundPath(b.value().value));
  // Words too long to be kept are classified each time.
  const std::string longPath = std::string(70, 'a') + ".b^";
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(classify(longPath), "compound -1 [" + std::string(70, 'a') + " . b ^]");
}

TEST(CompoundIdent, SplitSegments) {
  EXPECT_EQ(splitCompoundSegments("").error().message(), "empty compound");
  auto r = splitCompoundSegments("a.b@()!{}?{}^");
  ASSERT_TRUE(r.ok());
  // The three-character marks are taken whole before their first character can count as a segment:
  // "@()" is one entry, not "@" followed by "()".
  EXPECT_EQ(r.value(), (std::vector<std::string>{"a", ".", "b", "@()", "!{}", "?{}", "^"}));
  EXPECT_EQ(validateCompoundNameSegment("").error().message(), "empty name segment");
  // Only a complete pair counts as path punctuation: "a()" has one, "a(b)" has text between its
  // brackets, and "a?{" lacks the closing brace.
  EXPECT_TRUE(hasCompoundPathPunct("a()"));
  EXPECT_FALSE(hasCompoundPathPunct("a(b)"));
  EXPECT_FALSE(hasCompoundPathPunct("a?{"));
}

// The selector is written back as its prefix letter, followed by a space and the spaced segments:
// selector 2 with "obj . count !" gives "x: obj . count !". Selector -1 adds nothing in front, and
// an empty path leaves the bare prefix "o:" without a trailing space.
TEST(CompoundIdent, FrozenLiteral) {
  struct Case {
    const char* word;
    const char* want;
  } cases[] = {
      {"x:obj.count!", "x: obj . count !"},
      {"obj.name", "obj . name"},
      {"t:dup", "t: dup"},
      {"o:", "o:"},
  };
  for (const Case& c : cases) {
    Result<ClassifiedName> r = classifyNameLiteral(c.word);
    ASSERT_TRUE(r.ok()) << c.word;
    const CompoundPathValue* cp = asCompoundPath(r.value().value);
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(compoundFrozenPathLiteral(*cp), c.want);
    EXPECT_EQ(typeNameOf(r.value().value), "*CompoundPathValue");
  }
}

// Stricter than the classification above: "a\b" and "@" are names there but refused here, and so
// are literals, member paths and words with a stack prefix. A colon at the end, a single ">" and
// "::" between names still pass. A word that starts like a number is reported as one even if it is
// not a valid number, as with "-1x".
TEST(CompoundIdent, ValidatePlainIdentName) {
  struct Case {
    const char* name;
    const char* want;  // empty: accepted
  } cases[] = {
      {"foo", ""},
      {"foo:", ""},
      {"str::len", ""},
      {"a>b", ""},
      {"", "validatePlainIdent: empty identifier"},
      {"12", "validatePlainIdent: expected simple identifier, got number \"12\""},
      {"-1x", "validatePlainIdent: expected simple identifier, got number \"-1x\""},
      {"a\\b", "validatePlainIdent: identifier may not contain \\"},
      {"obj.x", "validatePlainIdent: expected simple identifier, got \"obj.x\""},
      {"t:dup", "validatePlainIdent: expected simple identifier, got \"t:dup\""},
      {"null", "validatePlainIdent: expected simple identifier, got \"null\""},
      {"true", "validatePlainIdent: expected simple identifier, got \"true\""},
      {"don't", "validatePlainIdent: invalid identifier character U+0027"},
      {"::x", "validatePlainIdent: invalid :: segment in \"::x\""},
      {"@", "validatePlainIdent: invalid identifier character U+0040"},
  };
  for (const Case& c : cases) {
    Status st = ValidatePlainIdentName(c.name);
    // Success is mapped to the empty text, so one comparison covers both outcomes and the error is
    // read only after a failure.
    EXPECT_EQ(st.ok() ? std::string() : st.error().message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace wexel
