/*
 * Exercises regular expressions on two levels. The first tests compile patterns and call the C++
 * methods directly, comparing error texts, byte spans, found pieces, splits and replacements
 * against tables. The later ones reach the same operations through the registered language type,
 * where operands travel on the data stack, the JSON builder comes from the z stack, and refusals
 * surface as faults. Many tables share a count argument: -1 means no limit and 0 asks for nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/core/text/regex.h"
#include "internal/core/value/string_builder.h"
#include "wexelembed/builtins.h"
#include "internal/core/value/natural.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/native_call.h"

namespace wexel {
namespace {

using Strings = std::vector<std::string>;

// For patterns that are expected to compile. A failure is recorded with the pattern and its
// message without stopping the test, and a null reference is returned.
Ref<Regex> compile(const std::string& pattern) {
  Result<Ref<Regex>> r = NewRegex(pattern);
  if (!r) ADD_FAILURE() << pattern << ": " << r.error().message();
  return r ? std::move(r).value() : Ref<Regex>();
}

TEST(RegexTest, CompileErrorsNameTheCulprit) {
  // The quoted part is the piece at fault, not necessarily the whole pattern: "x{2,1}" reports
  // only the repetition. The validity check must agree with the compiler on each of these.
  struct Case {
    std::string pattern, message;
  } cases[] = {
      {"(", "error parsing regexp: missing ): `(`"},
      {"a)", "error parsing regexp: unexpected ): `a)`"},
      {"x{2,1}", "error parsing regexp: invalid repetition size: `{2,1}`"},
      {"\\8", "error parsing regexp: invalid escape sequence: `\\8`"},
  };
  for (const Case& c : cases) {
    Result<Ref<Regex>> r = NewRegex(c.pattern);
    ASSERT_FALSE(r.ok()) << c.pattern;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_FALSE(isRegexPatternValid(c.pattern));
  }
  // The empty pattern is valid, and so are a named group and a one-letter Unicode class.
  EXPECT_TRUE(isRegexPatternValid(""));
  EXPECT_TRUE(isRegexPatternValid("(?P<y>\\d+)-\\pL"));
}

TEST(RegexTest, GroupsAndKeys) {
  // The group count leaves out the whole match, while the keys include it as "0", so three groups
  // give four keys. A name replaces the number without shifting the later ones: the group after
  // "year" is still "3".
  Ref<Regex> re = compile("(a)(?P<year>b)(c)?");
  EXPECT_EQ(re->NumGroups(), 3);
  EXPECT_EQ(re->GroupKeys(), (Strings{"0", "1", "year", "3"}));
  EXPECT_EQ(re->Pattern(), "(a)(?P<year>b)(c)?");
  EXPECT_EQ(re->NaturalString(), "Regex pattern: (a)(?P<year>b)(c)?");
  // A regex without a compiled program must still describe itself.
  EXPECT_EQ(Regex(nullptr).NaturalString(), "Regex pattern: <nil>");

  // The second part of the pair tells whether there was a match. The object lists its entries in
  // group order, and a group that took no part is present with empty text.
  auto [obj, ok] = regexMatchObject(*re, "xab");
  ASSERT_TRUE(ok);
  ASSERT_EQ(obj->Len(), 4);
  Strings keys, vals;
  for (int64_t i = 0; i < obj->Len(); ++i) {
    keys.push_back(obj->ItemAt(i).Name);
    vals.emplace_back(obj->ItemAt(i).Value.asString());
  }
  EXPECT_EQ(keys, (Strings{"0", "1", "year", "3"}));
  EXPECT_EQ(vals, (Strings{"ab", "a", "b", ""}));  // group 3 took no part
  EXPECT_FALSE(regexMatchObject(*re, "b").second);
}

TEST(RegexTest, FindIndexCountsBytes) {
  struct Case {
    std::string pattern, subject;
    // A byte range with an exclusive end; -1 stands for no match expected. The accented letter
    // takes two bytes in UTF-8, so the two letters after it span 2 to 4.
    int64_t start, end;
  } cases[] = {
      {"b+", "abbc", 1, 3},
      {"b+", "\u00e9bb", 2, 4},
      {"x*", "abc", 0, 0},  // an empty match is a match
      {"a|ab", "ab", 0, 1},  // leftmost-first, not longest
      {"z", "abc", -1, -1},
  };
  for (const Case& c : cases) {
    auto m = compile(c.pattern)->FindIndex(c.subject);
    if (c.start < 0) {
      EXPECT_FALSE(m.has_value()) << c.pattern;
      continue;
    }
    ASSERT_TRUE(m.has_value()) << c.pattern;
    EXPECT_EQ(*m, (MatchSpan{c.start, c.end})) << c.pattern << " on " << c.subject;
  }
}

TEST(RegexTest, FindAll) {
  struct Case {
    std::string pattern, subject;
    // Upper bound on the number of matches. For "a*" on "baaab" the results are an empty match at
    // 0, "aaa" from 1 to 4, nothing at 4 because a match just ended there, and an empty one at 5.
    // The empty pattern steps over the two-byte letter as one character, giving three matches.
    int64_t n;
    Strings want;
  } cases[] = {
      {"\\d", "abc", -1, {}},
      {"\\d", "a1b2", -1, {"1", "2"}},
      {"\\d", "a1b2c3", 2, {"1", "2"}},
      {"\\d", "a1b2", 0, {}},
      // No empty match right after a match; empty matches step one character.
      {"a*", "baaab", -1, {"", "aaa", ""}},
      {"x*", "", -1, {""}},
      {"", "\u00e9a", -1, {"", "", ""}},
      // The text before the search position is context for ^ and \b.
      {"^a", "aaa", -1, {"a"}},
      {"\\bb", "bb", -1, {"b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compile(c.pattern)->FindAll(c.subject, c.n), c.want) << c.pattern << " on " << c.subject;
}

TEST(RegexTest, Split) {
  struct Case {
    std::string pattern, subject;
    // Here the limit counts pieces, not cuts, and the last piece keeps the unsplit rest: 2 gives
    // "a" and "b,,c", and 1 returns the subject whole. An empty subject yields one empty piece for
    // a comma but none for the empty pattern.
    int64_t n;
    Strings want;
  } cases[] = {
      {",", "a,b,,c", -1, {"a", "b", "", "c"}},
      {",", "a,b,,c", 2, {"a", "b,,c"}},
      {",", "a,b,,c", 0, {}},
      {",", "a,", -1, {"a", ""}},
      {",", "", -1, {""}},
      {"", "", -1, {}},
      {"a", "banana", -1, {"b", "n", "n", ""}},
      {"a", "banana", 1, {"banana"}},
      {"z+", "pizza", -1, {"pi", "a"}},
      {"a*", "abaabaccadaaae", 5, {"", "b", "b", "c", "cadaaae"}},
      {"x*", "axbc", -1, {"a", "b", "c"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compile(c.pattern)->Split(c.subject, c.n), c.want) << c.pattern << " on " << c.subject << " n " << c.n;
}

TEST(RegexTest, ReplaceAll) {
  struct Case {
    // Each replacement is run twice, once with $ references expanded and once taken literally. A
    // reference name runs as far as it can, so braces are needed before a letter: "${1}W" turns
    // "-ab-axxb-" into "-W-xxW-", since the group is empty the first time and "xx" the second.
    // References to groups that don't exist expand to nothing.
    std::string pattern, subject, repl, expanded, literal;
  } cases[] = {
      {"(\\w+)-(\\w+)", "x-y", "$2 and $1", "y and x", "$2 and $1"},
      {"a(x*)b", "-ab-axxb-", "T", "-T-T-", "-T-T-"},
      {"a(x*)b", "-ab-axxb-", "$1", "--xx-", "-$1-$1-"},
      {"a(x*)b", "-ab-axxb-", "$1W", "---", "-$1W-$1W-"},  // the name is "1W": no such group
      {"a(x*)b", "-ab-axxb-", "${1}W", "-W-xxW-", "-${1}W-${1}W-"},
      {"(?P<k>\\w)=(\\w)", "a=1", "${k}:$k.$9", "a:a.", "${k}:$k.$9"},
      // "$$" is one "$"; a malformed reference keeps its "$".
      {"b", "abc", "$$|$|${|${1|$!", "a$|$|${|${1|$!c", "a$$|$|${|${1|$!c"},
      // An empty match right after a match is not replaced.
      {"a*", "baaac", "X", "XbXcX", "XbXcX"},
      {"", "\u00e9", "-", "-\u00e9-", "-\u00e9-"},
      {"q", "abc", "$0", "abc", "abc"},
  };
  for (const Case& c : cases) {
    Ref<Regex> re = compile(c.pattern);
    EXPECT_EQ(re->ReplaceAll(c.subject, c.repl), c.expanded) << c.pattern << " / " << c.repl;
    EXPECT_EQ(re->ReplaceAllLiteral(c.subject, c.repl), c.literal) << c.pattern << " / " << c.repl;
  }
  // An empty subject that holds no data at all still matches once.
  EXPECT_EQ(compile("")->ReplaceAll(std::string_view(), "<$0>"), "<>");
  // The optional group takes no part in this match, so its reference leaves the brackets empty.
  EXPECT_EQ(compile("(x)?")->ReplaceAll(std::string_view(), "[$1]"), "[]");
}

TEST(RegexTest, QuoteMetaMatchesLiterally) {
  EXPECT_EQ(regexQuoteMeta("a.b"), "a\\.b");
  EXPECT_EQ(regexQuoteMeta("\\.+*?()|[]{}^$"), "\\\\\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$");
  EXPECT_EQ(regexQuoteMeta("\u00e9 x-y"), "\u00e9 x-y");
  // Quoting has to hold in real use too: anchored at both ends, the quoted pattern must match the
  // entire text it was made from.
  for (std::string text : {"a.b", "[x]*(y)?{2}^$|\\", "1+1=2"}) {
    Ref<Regex> re = compile("^" + regexQuoteMeta(text) + "$");
    EXPECT_TRUE(re->Match(text)) << text;
  }
}

TEST(RegexTest, GroupKeyFallsBackToIndex) {
  // Positions with an empty name and positions past the end, such as 7 in a list of three, both
  // fall back to the number as text.
  Strings names{"", "", "year"};
  EXPECT_EQ(regexGroupKey(names, 0), "0");
  EXPECT_EQ(regexGroupKey(names, 1), "1");
  EXPECT_EQ(regexGroupKey(names, 2), "year");
  EXPECT_EQ(regexGroupKey(names, 7), "7");
}

// ---------------------------------------------------------------- language side

class RegexTypeTest : public test::NativeCallTest {
 protected:
  static Type* regexType() { return GetTypeRegistrar()->Get("Regex"); }
  // Class methods run without an instance, so the receiver is an empty value paired with the type.
  // Operands must be on the data stack before the call, and results are left there.
  void callClass(std::string_view name) {
    Type::ClassMethodByName(regexType(), name)->invokeCall(&frame, TypeObjPair{Value(), regexType()});
  }
  template <class F>
  static std::string faultOf(F f) {
    return test::faultOf(f);
  }
};

TEST_F(RegexTypeTest, RegisteredWithItsMembersInOrder) {
  Type* t = regexType();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->Zero().isNull());
  // These lists are compared in order, so adding, removing or moving a registered member means
  // changing the expectation as well.
  EXPECT_EQ(t->GetPropertyNames(), (Strings{"pattern", "numGroups", "groupNames"}));
  EXPECT_EQ(t->GetPropertyMetadata("groupNames")->type, GetTypeRegistrar()->Get("StringList"));
  EXPECT_FALSE(t->GetPropertyMetadata("pattern")->HasSet());
  Strings methods, classMethods;
  for (auto& it : t->methodMetadata->items()) methods.push_back(it.Name);
  for (auto& it : t->classMethodMetadata->items()) classMethods.push_back(it.Name);
  EXPECT_EQ(classMethods, (Strings{"new", "isPatternValid?", "match", "find", "quoteMeta"}));
  EXPECT_EQ(methods, (Strings{"match", "find", "findAll", "findAllN", "findIndex", "split", "splitN", "matchObject",
                              "replaceAll", "replaceAllLiteral", "_renderJson"}));
}

TEST_F(RegexTypeTest, NaturalTextAndJsonRendering) {
  ds().Push(Value::string("<a\"b>+"));
  callClass("new");
  Value re = ds().Pop();
  EXPECT_EQ(formatNaturalString(re), "Regex pattern: <a\"b>+");
  auto sb = NewStringBuilder();
  // The renderer finds its builder on the z stack, and the text is read back through the reference
  // kept here.
  rp->ZStack.Push(Value::object(sb));
  call(re, "_renderJson");
  EXPECT_EQ(sb->ToString(), "\"\\u003ca\\\"b\\u003e+\"");
  EXPECT_EQ(ds().Len(), 0);
}

TEST_F(RegexTypeTest, RefusedOperandsLeaveTheStack) {
  ds().Push(Value::string("("));
  // The failed call has used up its operand: the depth of 2 checked further down counts only the
  // two strings pushed later.
  EXPECT_EQ(faultOf([&] { callClass("new"); }), "error parsing regexp: missing ): `(`");
  ds().Push(Value::string("a"));
  callClass("new");
  Value re = ds().Pop();
  ds().Push(Value::string("abc"));
  ds().Push(Value::string("2"));
  EXPECT_EQ(faultOf([&] { call(re, "findAllN"); }), "type mismatch: expected Int, got String");
  // The count is refused while both operands are still in place, so neither the "2" nor the
  // subject is lost. The stack is then cleared by hand, because the next checks rely on its depth.
  EXPECT_EQ(ds().Len(), 2);
  ds().Clear();
  ds().Push(Value::integer(1));
  EXPECT_EQ(faultOf([&] { call(re, "find"); }), "type mismatch: expected String, got Int");
  EXPECT_EQ(ds().Len(), 1);
  ds().Clear();
  EXPECT_EQ(faultOf([&] { call(re, "match"); }), "Stack underflow: dataStack");
  MethodMetadata* match = Type::MethodByName(regexType(), "match");
  // Bypasses the usual call helper to pair an integer with the regex type. The method must check
  // its receiver itself, and it does so before reading the data stack, which is empty here.
  EXPECT_EQ(faultOf([&] { match->invokeCall(&frame, TypeObjPair{Value::integer(1), regexType()}); }),
            "type mismatch: expected *Regex, got Int");
}

}  // namespace
}  // namespace wexel
