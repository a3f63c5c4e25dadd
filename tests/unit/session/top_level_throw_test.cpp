// A member that throws from native code (Throw) while a compound path is
// walked at the top level: the throw ends the run as it would inside a word.
#include <gtest/gtest.h>

#include <utility>

#include "tests/unit/support/script_fixture.h"

namespace wexel {
namespace {

// Walked at the top level, outside any activation, a native throw has no
// loop to land in: it ends the run there, with its text, as inside a word,
// and nothing after it runs.
TEST(TopLevelThrow, FaultsTheRun) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(ThrowProbe.boom^ "continued" $)", "ERROR: native boom"},
      {R"(ThrowProbe.boomJoin^ "continued" $)", "ERROR: outer failure\n  caused by: inner detail"},
      {R"(: w ThrowProbe.boom^ ; w "continued" $)", "ERROR: native boom"},
  };
  for (const auto& [text, want] : cases) {
    test::Script run;
    EXPECT_EQ(run(text), want) << text;
    EXPECT_FALSE(run.task->pendingThrow) << text;
    EXPECT_EQ(run("\"then\" $"), "then") << text;  // the next run starts clean
  }
}

}  // namespace
}  // namespace wexel
