/*
 * Checks numeric helpers through their results: mathMonadic picks a function by an integer
 * selector, noise is compared across seeds, lattice points and cell borders, and random draws are
 * checked by range and rough statistics. The random tests set no seed, so their statistical limits
 * are loose. A closing block checks how the Math, Noise and Rand types are registered and which
 * values they refuse; it has the built-ins set up before it looks them up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <limits>
#include <thread>
#include <vector>

#include "tests/unit/support/fault_of.h"
#include "internal/core/numeric/maths.h"
#include "internal/core/numeric/noise.h"
#include "internal/core/numeric/random.h"
#include "internal/core/value/error.h"

namespace wexel {
namespace {

TEST(MathMonadic, TableCases) {
  struct Case {
    int64_t sub;
    double x, want;
  };
  // 0.49999999999999994 is the largest double below 0.5. Rounding by adding 0.5 and taking the
  // floor would give 1, because the sum itself rounds up to 1.0; the row demands 0.
  const Case cases[] = {
      {12, 4.0, 2.0},    // sqrt
      {19, -1.5, -2.0},  // floor
      {18, -1.5, -1.0},  // ceil
      {20, 2.5, 3.0},    // round: halves away from zero
      {20, -2.5, -3.0},  //
      {20, 0.49999999999999994, 0.0},
      {21, -1.7, -1.0},  // trunc
      {13, -27.0, -3.0}, // cbrt
      {16, 8.0, 3.0},    // log2
      {17, 1000.0, 3.0}, // log10
      {14, 0.0, 1.0},    // exp
  };
  // EXPECT_DOUBLE_EQ accepts a difference of up to 4 ULPs, which leaves room for last-bit
  // differences between math libraries.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(mathMonadic(c.sub, c.x), c.want) << "sub " << c.sub << " x " << c.x;
}

TEST(MathMonadic, SpecialValues) {
  EXPECT_EQ(mathMonadic(15, 0.0), -std::numeric_limits<double>::infinity());  // log 0
  // NaN compares unequal even to itself, so these cases need isnan, while the infinity above can
  // be compared directly.
  EXPECT_TRUE(std::isnan(mathMonadic(12, -1.0)));                             // sqrt -1
  EXPECT_TRUE(std::isnan(mathMonadic(15, -1.0)));                             // log -1
  EXPECT_TRUE(std::isnan(mathMonadic(3, 2.0)));                               // asin 2
  EXPECT_TRUE(std::isnan(mathMonadic(0, std::nan(""))));                      // NaN in, NaN out
  // 22 is one past trunc, the highest selector in the table, and -1 is one below selector 0.
  EXPECT_THROW(mathMonadic(22, 1.0), Fault);
  EXPECT_THROW(mathMonadic(-1, 1.0), Fault);
}

TEST(Noise, SameSeedSameValuesOtherSeedDiffers) {
  Perlin a(2, 2, 3, 42), b(2, 2, 3, 42), c(2, 2, 3, 43);
  bool differs = false;
  // x starts at -3.3 and steps by 0.37, so it never lands on a whole number. On whole coordinates
  // the noise is zero for the seeds tested, which could hide a difference between them.
  for (double x = -3.3; x < 3.3; x += 0.37)
    for (double y = -2.1; y < 2.1; y += 0.41) {
      EXPECT_EQ(a.Noise2D(x, y), b.Noise2D(x, y));
      EXPECT_EQ(a.Noise3D(x, y, x * y), b.Noise3D(x, y, x * y));
      if (a.Noise2D(x, y) != c.Noise2D(x, y)) differs = true;
    }
  EXPECT_TRUE(differs);
}

TEST(Noise, ZeroAtLatticePoints) {
  Perlin p(2, 2, 3, -7);
  for (double x : {-300.0, -2.0, 0.0, 3.0, 255.0, 256.0, 1e9}) {
    EXPECT_EQ(p.Noise1D(x), 0.0) << x;
    EXPECT_EQ(p.Noise2D(x, -2.0), 0.0) << x;
    EXPECT_EQ(p.Noise3D(x, 5.0, -1.0), 0.0) << x;
  }
}

TEST(Noise, ValuesAreBoundedAndVary) {
  Perlin p(2, 2, 3, 1);
  double lo = 0, hi = 0;
  for (int i = 0; i < 2000; i++) {
    // Over the 2000 steps x runs from -170 to about 175.8 and y from -60 to about 81.9, so both
    // change sign, while z climbs from 0 to about 62.
    double x = i * 0.173 - 170, y = i * 0.071 - 60, z = i * 0.031;
    for (double v : {p.Noise1D(x), p.Noise2D(x, y), p.Noise3D(x, y, z)}) {
      ASSERT_TRUE(std::isfinite(v));
      ASSERT_LT(std::fabs(v), 3.0);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // lo and hi start at 0, so a generator that returned only zeros would pass the bounds above but
  // fail here.
  EXPECT_LT(lo, -0.1);
  EXPECT_GT(hi, 0.1);
}

TEST(Noise, ContinuousAcrossNegativeCellBorders) {
  Perlin p(2, 2, 3, 9);
  // The floor of -1.000000001 is -2 and that of -0.999999999 is -1, so the two samples lie in
  // different cells and must still nearly agree. -0.5 is no whole number itself, but becomes -1
  // when doubled.
  for (double x : {-1.0, -256.0, -0.5}) {
    EXPECT_NEAR(p.Noise1D(x - 1e-9), p.Noise1D(x + 1e-9), 1e-6) << x;
    EXPECT_NEAR(p.Noise2D(x - 1e-9, 0.3), p.Noise2D(x + 1e-9, 0.3), 1e-6) << x;
  }
}

TEST(Noise, NonFiniteCoordinatesGiveNaN) {
  Perlin p(2, 2, 3, 5);
  double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(p.Noise1D(inf)));
  EXPECT_TRUE(std::isnan(p.Noise2D(0.5, std::nan(""))));
  EXPECT_TRUE(std::isnan(p.Noise3D(0.5, 0.5, -inf)));
  EXPECT_TRUE(std::isnan(p.Noise1D(std::numeric_limits<double>::max())));  // octaves overflow
}

TEST(Noise, NegativeZFallsBackToTwoDimensions) {
  Ref<Noise> n = NewNoiseWithSeed(123);
  // A negative z is ignored and gives exactly the 2D value; the next line shows that a positive z
  // at the same x and y does count.
  EXPECT_EQ(n->Noise3D(0.3, 0.7, -0.5), n->Noise2D(0.3, 0.7));
  EXPECT_NE(n->Noise3D(0.3, 0.7, 0.5), n->Noise2D(0.3, 0.7));
  EXPECT_EQ(NewNoiseWithSeed(123)->Noise1D(0.42), n->Noise1D(0.42));
  EXPECT_GE(NewNoise()->Seed(), 0);
}

TEST(Random, Bounds) {
  for (int i = 0; i < 1000; i++) {
    EXPECT_EQ(randIntN(1), 0);
    int64_t v = randIntN(7);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 7);
    double f = randFloat();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
    ASSERT_GE(randInt63(), 0);
  }
  int64_t big = randIntN(std::numeric_limits<int64_t>::max());
  EXPECT_GE(big, 0);
  // No integer satisfies 0 <= v < n when n is zero or negative, so there is nothing to return.
  for (int64_t n : {int64_t(0), int64_t(-5), std::numeric_limits<int64_t>::min()}) EXPECT_THROW(randIntN(n), Fault);
}

TEST(Random, EveryResidueAppearsAndNormalIsCentred) {
  std::vector<int> seen(10);
  for (int i = 0; i < 2000; i++) seen[size_t(randIntN(10))]++;
  // With even draws, the chance that one of ten residues is missing after 2000 tries is below
  // 1e-90.
  for (int c : seen) EXPECT_GT(c, 0);
  double sum = 0, sq = 0;
  const int n = 20000;
  for (int i = 0; i < n; i++) {
    double v = randNormFloat();
    sum += v;
    sq += v * v;
  }
  // The standard error of the mean is 1/sqrt(20000), about 0.007, and that of the mean square is
  // about 0.01, so 0.1 leaves at least ten standard errors.
  EXPECT_NEAR(sum / n, 0.0, 0.1);
  EXPECT_NEAR(sq / n, 1.0, 0.1);
}

TEST(Random, SharedAcrossThreads) {
  std::vector<std::thread> ts;
  // Each thread writes only its own slot, so the counters need no lock; they are read after the
  // joins.
  std::vector<int> bad(4);
  for (int t = 0; t < 4; t++)
    ts.emplace_back([t, &bad] {
      for (int i = 0; i < 5000; i++) {
        double f = randFloat();
        if (f < 0 || f >= 1 || randIntN(3) > 2) bad[size_t(t)]++;
      }
    });
  for (auto& th : ts) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace wexel

#include "tests/unit/support/builtins.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {
namespace {

using test::faultOf;

TEST(NumericTypes, RegisteredInOrderWithClassOnlyRules) {
  wexel::test::ensureBuiltIns();
  TypeRegistrar* r = GetTypeRegistrar();
  Type* math = r->Get("Math");
  Type* noise = r->Get("Noise");
  Type* rand = r->Get("Rand");
  ASSERT_TRUE(math && noise && rand);
  // The three types must take consecutive indices, so registering another type between them breaks
  // this test.
  EXPECT_EQ(noise->TypeIdx(), math->TypeIdx() + 1);
  EXPECT_EQ(rand->TypeIdx(), noise->TypeIdx() + 1);
  EXPECT_EQ(faultOf([&] { math->CheckCoerceType(Value::null()); }),
            "Math.checkCoerceType: Math is a class-only type (got <nil>)");
  EXPECT_EQ(faultOf([&] { math->CheckCoerceType(Value::integer(3)); }),
            "Math.checkCoerceType: Math is a class-only type (got Int)");
  EXPECT_EQ(faultOf([&] { rand->Zero(); }), "Rand: no instances");
  EXPECT_TRUE(math->Zero().kind() == Kind::Null);
  Value n = Value::object(NewNoiseWithSeed(1));
  EXPECT_EQ(noise->CheckCoerceType(n).asObject(), n.asObject());
  EXPECT_NE(faultOf([&] { noise->CheckCoerceType(Value::integer(1)); }), "<no fault>");
}

}  // namespace
}  // namespace wexel
