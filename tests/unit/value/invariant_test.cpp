#include "internal/core/value/invariant.h"

#include <gtest/gtest.h>

namespace wexel {
namespace {

// The test builds check invariants: a holding one costs one evaluation, a
// broken one stops the process and says which, where and why.
TEST(InvariantDeathTest, ABrokenInvariantAbortsNamingItself) {
#ifdef WEXEL_INVARIANTS
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int evaluations = 0;
  WEXEL_INVARIANT(++evaluations > 0, "holds");
  EXPECT_EQ(evaluations, 1);
  const int depth = 3;
  EXPECT_DEATH(WEXEL_INVARIANT(depth <= 2, "the depth is in bounds"),
               "invariant_test\\.cpp:[0-9]+: invariant failed: the depth is in bounds \\(depth <= 2\\)");
#else
  GTEST_SKIP() << "invariants are compiled out of this build";
#endif
}

}  // namespace
}  // namespace wexel
