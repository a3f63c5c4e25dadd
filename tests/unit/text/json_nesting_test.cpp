// The nesting check of the host readers of outside JSON, which must count
// exactly what a parser would nest, and stay at the depth json::parse takes.
#include <gtest/gtest.h>

#include <string>

#include "internal/core/text/json_nesting.h"
#include "tests/unit/support/script_fixture.h"

namespace wexel {
namespace {

std::string nested(int depth, const std::string& inner = "1") {
  return std::string(size_t(depth), '[') + inner + std::string(size_t(depth), ']');
}

TEST(JsonNesting, CountsTheBracketsAParserNests) {
  const struct {
    std::string text;
    int maxDepth;
    size_t refusedAt;  // npos: taken
  } cases[] = {
      {"", 2, std::string::npos},
      {"[[1]]", 2, std::string::npos},
      {"[[[1]]]", 2, 2},
      {R"({"a": {"b": [1]}})", 2, 12},
      {R"([{}, {}, [{}]])", 2, 10},
      {"[[]] [[]] [[]]", 2, std::string::npos},  // siblings do not add up
      // Brackets in strings are text, also after an escaped quote or
      // backslash; a quote after an escaped backslash ends the string.
      {R"(["[[[", "\"[[[", "\\", [1]])", 2, std::string::npos},
      {R"(["\\"[[1]]])", 2, 6},
      {R"({"k[{": "]}]}", "v": [[1]]})", 2, 22},
      // Malformed text stops the count where a parser fails: a closing
      // bracket with nothing open, a string left open.
      {"]][[[[1]]]]", 2, std::string::npos},
      {R"(["[[[[)", 2, std::string::npos},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonNestingPastLimit(c.text, c.maxDepth), c.refusedAt) << c.text;
}

TEST(JsonNesting, RefusesPastTheDepthOfTheLanguagesParse) {
  EXPECT_EQ(jsonNestingRefusal(nested(kJsonMaxDepth)), "");
  EXPECT_EQ(jsonNestingRefusal(nested(kJsonMaxDepth + 1)), "nesting deeper than 128 at offset 128");
  EXPECT_EQ(jsonNestingRefusal(nested(100000)), "nesting deeper than 128 at offset 128");
  // json::parse takes the same depth and words its refusal the same way.
  test::Script run;
  EXPECT_EQ(run("json::maxDepth $"), std::to_string(kJsonMaxDepth));
  EXPECT_EQ(run("`" + nested(kJsonMaxDepth) + "` json::parse drop `taken` $"), "taken");
  const std::string refused = run("`" + nested(kJsonMaxDepth + 1) + "` json::parse");
  EXPECT_NE(refused.find("nesting deeper than 128 at offset 128"), std::string::npos) << refused;
}

}  // namespace
}  // namespace wexel
