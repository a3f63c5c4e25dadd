/*
 * Checks the conversions between straight, premultiplied and float colours, and the rounding that
 * turns float geometry into whole pixels. Each expectation fixes a rounding direction or a limit,
 * so a change from truncating to rounding shows up as a difference of one. The tests are
 * independent, and input that must be refused is checked through its fault.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "internal/core/draw/color.h"
#include "internal/core/draw/geometry.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

TEST(Color, PremultipliedBytesFollowTheStraightOnes) {
  struct Case {
    int64_t r, g, b, a;
    PremulRGBA want;
  };
  // Premultiplying 128 by alpha 128 gives 128 * 128 / 255 = 64.25, stored as 64. Alpha 0 clears
  // the colour channels.
  const Case cases[] = {
      {255, 128, 0, 128, {128, 64, 0, 128}},
      {10, 20, 30, 0, {0, 0, 0, 0}},
      {10, 20, 30, 255, {10, 20, 30, 255}},
      {255, 255, 255, 1, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    Color col = NewColor(c.r, c.g, c.b, c.a);
    EXPECT_EQ(colorToPremulRGBA(col), c.want) << c.r << " " << c.g << " " << c.b << " " << c.a;
    EXPECT_EQ(col.R, c.r);
    EXPECT_EQ(col.A, c.a);
  }
}

TEST(Color, PremultipliedRoundTripLosesPrecision) {
  PremulRGBA p = colorToPremulRGBA(NewColor(255, 128, 0, 128));
  Color back = colorFromPremulRGBA(p.R, p.G, p.B, p.A);
  // Going back, 64 * 255 / 128 = 127.5 is cut to 127, not the original 128. Premultiplying 127
  // gives 63.75, which must round up to 64 for the next check to hold.
  EXPECT_EQ((std::array{back.R, back.G, back.B, back.A}), (std::array<uint8_t, 4>{255, 127, 0, 128}));
  EXPECT_EQ(colorToPremulRGBA(back), p);
  EXPECT_EQ(colorFromPremulRGBA(9, 9, 9, 0), Color{});
  EXPECT_EQ(colorRGBA(NewColor(255, 0, 0, 255)).R, 65535);
}

TEST(Color, FloatChannelsTruncateAndNaNIsRefused) {
  Color c = NewColorFromFloat(1.0, 0.5, 0.999, 0.0);
  EXPECT_EQ(c.R, 255);
  EXPECT_EQ(c.G, 127);
  EXPECT_EQ(c.B, 254);
  EXPECT_NE(faultOf([] { NewColorFromFloat(std::nan(""), 0, 0, 1); }), "<no fault>");
}

TEST(Geometry, IntegralDimensions) {
  EXPECT_EQ(RequireIntegralDim("Pixmap.new cols", 7.0), 7);
  EXPECT_EQ(faultOf([] { RequireIntegralDim("Pixmap.new cols", 10.5); }), "Pixmap.new cols: must be integral, got 10.5");
  EXPECT_EQ(faultOf([] { RequireIntegralDim("w", std::numeric_limits<double>::infinity()); }),
            "w: must be integral, got +Inf");
  EXPECT_EQ(faultOf([] { RequireIntegralDim("w", std::nan("")); }), "w: must be integral, got NaN");
  EXPECT_EQ(faultOf([] { RequireIntegralDim("w", 1e300); }), "w: must be integral, got 1e+300");
}

TEST(Geometry, ImageRectOrdersItsCorners) {
  // The second pair is a size, not a corner. X runs from 1 by -2 to -1 and is swapped into order;
  // Y runs from 2 by 3 to 5.
  ImageRect r = Rect{{1.4, 1.6}, {-2, 3}}.ToImageRect();
  EXPECT_EQ(r.MinX, -1);
  EXPECT_EQ(r.MinY, 2);
  EXPECT_EQ(r.MaxX, 1);
  EXPECT_EQ(r.MaxY, 5);
  EXPECT_EQ(faultOf([] { Rect{{0, 0}, {2.5, 1}}.ToImageRect(); }), "Rect.ToImageRect width: must be integral, got 2.5");
}

TEST(Geometry, RoundingSaturates) {
  EXPECT_EQ(roundHalfAway(-0.4), 0);
  EXPECT_EQ(roundHalfAway(1e30), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(roundHalfAway(-1e30), std::numeric_limits<int64_t>::min());
  EXPECT_EQ((Point{std::nan(""), 0}.String()), "(NaN, 0)");
}

}  // namespace
}  // namespace wexel
