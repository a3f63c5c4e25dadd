/*
 * Checks how a picture is composited onto a raster: the arithmetic of one pixel, the window of
 * source cells and raster pixels a draw touches, and the parameters that steer it. The tests call
 * the functions directly with hand-worked values and share no state, so their order does not
 * matter. Refused input is checked by the exact text of its fault.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "internal/core/draw/blit.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

TEST(Blit, SourceOverOnPremultipliedBytes) {
  struct Case {
    PremulRGBA s, d, want;
  };
  const Case cases[] = {
      {{128, 0, 0, 128}, {0, 0, 255, 255}, {128, 0, 127, 255}},
      {{128, 0, 0, 128}, {0, 0, 0, 0}, {128, 0, 0, 128}},
      {{64, 64, 64, 64}, {0, 0, 0, 255}, {64, 64, 64, 255}},
      {{0, 0, 0, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {{9, 8, 7, 255}, {1, 2, 3, 4}, {9, 8, 7, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(rgbaOver(c.s, c.d), c.want);
}

TEST(Blit, ClipWindowWithCells) {
  // 3x3 source, cell 2, at (-3, 8.5) on a 10x10 raster.
  BlitWindow w = blitWindow(-3, 8.5, 3, 3, 2, ImageRect{0, 0, 10, 10});
  ASSERT_FALSE(w.empty);
  EXPECT_EQ(w.ox, -3);
  EXPECT_EQ(w.oy, 9);
  EXPECT_EQ(w.clip.MinX, 0);
  EXPECT_EQ(w.clip.MinY, 9);
  EXPECT_EQ(w.clip.MaxX, 3);
  EXPECT_EQ(w.clip.MaxY, 10);
  EXPECT_EQ(w.rowStart, 0);
  EXPECT_EQ(w.rowEnd, 1);
  // Cells are 2 pixels wide, so raster column 0 lies (0 + 3) / 2 = 1.5 cells into the source,
  // which rounds down to 1. The end is exclusive: (3 + 3) / 2 = 3.
  EXPECT_EQ(w.colStart, 1);
  EXPECT_EQ(w.colEnd, 3);
  EXPECT_EQ(blitWindow(-1.5, 0, 1, 1, 1, ImageRect{0, 0, 4, 4}).ox, -2);
  EXPECT_EQ(blitWindow(2.5, 0, 1, 1, 1, ImageRect{0, 0, 4, 4}).ox, 3);
}

TEST(Blit, HugeCellsAndFarOriginsDoNotOverflow) {
  const int64_t big = std::numeric_limits<int64_t>::max();
  EXPECT_TRUE(blitWindow(1e300, 0, 3, 3, 1, ImageRect{0, 0, 10, 10}).empty);
  // A source of 1000 such cells is wider than int64_t can hold. Cell 0 alone covers the raster,
  // hence one column.
  BlitWindow w = blitWindow(-5, -5, 1000, 1000, big, ImageRect{0, 0, 10, 10});
  ASSERT_FALSE(w.empty);
  EXPECT_EQ(w.colStart, 0);
  EXPECT_EQ(w.colEnd, 1);
  EXPECT_EQ(w.clip.MaxX, 10);
}

TEST(Blit, ResolvedParametersPreferOverridesThenBaseThenDefaults) {
  Ref<BlitParams> base = NewBlitParamsDefaults();
  Ref<BlitParams> over = NewBlitParams();
  over->SetMask(1);
  Ref<BlitParams> r = resolveBlitParams(base.get(), over.get());
  EXPECT_EQ(r->Mask(), 1);
  // over leaves Op unset, so this 1 comes from base.
  EXPECT_EQ(r->Op(), 1);
  EXPECT_EQ(r->CellPx(), 1);
  Ref<BlitParams> none = NewBlitParams();
  Ref<BlitParams> d = resolveBlitParams(none.get(), none.get());
  EXPECT_EQ(d->Op(), 1);
  EXPECT_EQ(test::faultOf([&] { resolveBlitParams(nullptr, over.get()); }),
            "resolveBlitParams: base and over are both required");
  EXPECT_EQ(test::faultOf([&] { over->SetCellPx(0); }), "BlitParams.cellPx: want >= 1, got 0");
  EXPECT_EQ(test::faultOf([&] { over->SetOp(2); }), "BlitParams.op: want 0 (blend) or 1 (stomp), got 2");
}

}  // namespace
}  // namespace wexel
