// Benchmark and BenchResults: the arithmetic of a measurement, its one-line
// text, and the members as scripts see them. No assertion depends on how
// long anything takes beyond generous bounds.
#include "internal/core/session/benchmark.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/value/type.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/script_fixture.h"

namespace wexel {
namespace {

using test::Script;

// The first argument is the heap before, the second the heap after. Subtracting 3 MB from 1 MB in
// uint64_t would wrap to roughly 1.76e13 MB instead of -2.
TEST(Benchmark, AShrinkingHeapGivesANegativeDeltaNeverAWrappedOne) {
  constexpr uint64_t kMB = 1048576;
  EXPECT_DOUBLE_EQ(memDeltaMB(kMB, 3 * kMB), 2.0);
  EXPECT_DOUBLE_EQ(memDeltaMB(3 * kMB, kMB), -2.0);
  EXPECT_DOUBLE_EQ(memDeltaMB(kMB / 2, 0), -0.5);
  // The largest drop possible: 2^64 - 1 becomes 2^64 as a double, so the expected result is -2^44.
  EXPECT_DOUBLE_EQ(memDeltaMB(std::numeric_limits<uint64_t>::max(), 0), -double(std::numeric_limits<uint64_t>::max()) / kMB);
  EXPECT_EQ(clampedNanos(Benchmark::Clock::duration::max()), std::numeric_limits<int64_t>::max());
}

TEST(Benchmark, FmtNamesTheBenchmarkAndWritesTheDurationAsAnInterval) {
  BenchResults r("loop", 1500000000, -0.5, 12, 0);
  // The duration is held in nanoseconds: 1500000000 is written as 1.5s.
  EXPECT_EQ(r.Fmt(), "BenchResults: name: loop, duration: 1.5s, memDeltaMB: -0.500000, allocs: 12, numGC: 0)");
  Ref<Benchmark> b = makeRef<Benchmark>();
  b->Name = "fresh";
  b->Start();
  std::string text = b->End()->Fmt();
  // Measured figures change from run to run, so only the fixed start and the last nine characters
  // are compared.
  EXPECT_EQ(text.rfind("BenchResults: name: fresh, duration: ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 9), "numGC: 0)") << text;
}

TEST(Benchmark, EndWithoutStartMeasuresFromTheZeroTime) {
  Ref<Benchmark> b = makeRef<Benchmark>();
  Ref<BenchResults> r = b->End();
  // With no start time the span is too long for int64_t nanoseconds and stays at the maximum
  // instead of overflowing. The allocation count likewise starts from zero, so it equals the count
  // taken at the end.
  EXPECT_EQ(r->Duration, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(r->Allocs, b->after.allocs);
}

TEST(Benchmark, ScriptsReadResultsThatLaterChangesDoNotReach) {
  Script run;
  // y is taken while x is named first, and x is then renamed. y must still say first, while a new
  // result from x says second. memDeltaMB is read but dropped, since its value depends on the run.
  EXPECT_EQ(run("Benchmark.new^ >xs \"first\" x:.name! x:.start^ x:.end^ >ys \"second\" x:.name! "
                "y:.name $ \" \" $ x:.name $ \" \" $ x:.end^ .name $ \" \" $ "
                "y:.duration .seconds 0.0 >= $ \" \" $ y:.duration .seconds 60.0 < $ \" \" $ "
                "y:.allocs 0 >= $ \" \" $ y:.numGC $ \" \" $ y:.memDeltaMB drop xdrop ydrop"),
            "first second second true true true 0 ");
  EXPECT_NE(run("Benchmark.new^ >xs 5 x:.name! xdrop").find("is not String"), std::string::npos);
  EXPECT_EQ(test::faultOf([] { BenchResults::languageType->checkCoerceType(Value::integer(1)); }),
            "BenchResults.checkCoerceType: expected BenchResults or nil, got Int");
  // Null passes the coercion, whereas the Int given to BenchResults above is refused.
  EXPECT_TRUE(Benchmark::languageType->checkCoerceType(Value()).isNull());
}

}  // namespace
}  // namespace wexel
