// The vector painter's geometry (boxes, gradient ends, polygon vertices),
// its pattern colours and what its shapes, strokes and paths cover.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/core/draw/image.h"
#include "internal/core/draw/painter.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

// The box is computed while the case is built, so got already holds the result when expectBox
// compares it.
struct BoxCase {
  const char* what;
  ShapeBox got, want;
};

void expectBox(const BoxCase& c) {
  EXPECT_EQ(c.got.minX, c.want.minX) << c.what;
  EXPECT_EQ(c.got.minY, c.want.minY) << c.what;
  EXPECT_EQ(c.got.maxX, c.want.maxX) << c.what;
  EXPECT_EQ(c.got.maxY, c.want.maxY) << c.what;
}

TEST(PainterGeometry, RotatedAndCentredBoxes) {
  // Turned by 90 degrees, the 10x2 rectangle reaches 1 across and 5 down from its centre. About x
  // = 20.5 that is 19.5 to 21.5, widened outwards to 19 and 22. The ellipse and centredBox take
  // half sizes, so 10 and 5 swap to give -5..5 by -10..10.
  for (const BoxCase& c : {
           BoxCase{"rectRot 10x2 at 90 about (20,20)", rotatedRectAABB(20, 20, 10, 2, 90), {19, 15, 21, 25}},
           BoxCase{"rectRot 10x2 at 90 about (20.5,20)", rotatedRectAABB(20.5, 20, 10, 2, 90), {19, 15, 22, 25}},
           BoxCase{"ellipse 10x5 at 90", rotatedEllipseAABB(0, 0, 10, 5, 90), {-5, -10, 5, 10}},
           BoxCase{"rect 4x6 about (10,10)", centredBox(10, 10, 2, 3), {8, 7, 12, 13}},
           BoxCase{"NaN centre stays defined", centredBox(std::nan(""), 0, 1, 1), {0, -1, 0, 1}},
       })
    expectBox(c);
}

TEST(PainterGeometry, DirectionGradientEndsClipTheCentreLineToTheBox) {
  struct Case {
    double dx, dy, want[4];
  };
  ShapeBox box{0, 0, 100, 50};
  // The line runs through the centre (50, 25). Along (1, 1) it meets the top and bottom after 25
  // steps each way, giving (25, 0) and (75, 50). A negative direction swaps the ends, and the
  // length of the vector does not matter.
  for (const Case& c : {Case{1, 0, {0, 25, 100, 25}}, Case{1, 1, {25, 0, 75, 50}}, Case{-1, 0, {100, 25, 0, 25}},
                        Case{0, 2, {50, 0, 50, 50}}}) {
    double e[4];
    aabbDirEnds(box, c.dx, c.dy, e);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(e[i], c.want[i]) << c.dx << "," << c.dy << " end " << i;
  }
  double e[4];
  // The direction is valid here, so the fault comes from the box having no width; the next check
  // has a good box and a zero vector.
  EXPECT_EQ(faultOf([&] { aabbDirEnds(ShapeBox{3, 3, 3, 9}, 1, 0, e); }),
            "Fill.gradient: empty path bounds for direction spec");
  EXPECT_EQ(faultOf([&] { aabbDirEnds(box, 0, 0, e); }), "Fill.setGradientDir: zero vector");
}

TEST(PainterGeometry, PolygonVertices) {
  // The vertices come from sines and cosines, so they are compared within a small tolerance.
  auto near = [](Point p, double x, double y) { return std::fabs(p.X - x) < 1e-9 && std::fabs(p.Y - y) < 1e-9; };
  auto tri = regularPolygonVertices(3, 10, 10, 5, 0);
  ASSERT_EQ(tri.size(), 3u);
  EXPECT_TRUE(near(tri[0], 10, 5)) << "odd: first vertex straight up";
  auto sq = regularPolygonVertices(4, 0, 0, 1, 0);
  // The corners of a square of radius 1 lie at the sine and cosine of 45 degrees. y grows
  // downwards, so the order from the top right is clockwise on the screen.
  double h = std::sqrt(0.5);
  EXPECT_TRUE(near(sq[0], h, -h)) << "even: horizontal top edge (from 315 degrees)";
  EXPECT_TRUE(near(sq[1], h, h));
  EXPECT_TRUE(near(sq[2], -h, h));
  EXPECT_TRUE(near(sq[3], -h, -h));
  auto rot = regularPolygonVertices(3, 0, 0, 1, 90);
  EXPECT_TRUE(near(rot[0], 1, 0)) << "rotation turns towards +y";
}

TEST(PainterPaint, CheckerAndGradientColours) {
  Paint ck;
  ck.kind = Paint::Kind::Checker;
  ck.c0 = webColors[0].color;  // black
  ck.c1 = webColors[3].color;  // white
  ck.cell = 8;
  struct Px {
    int64_t x, y;
    uint8_t r;
  };
  // Cells are counted by rounding down, and an even sum of column and row takes c0. x = -1 is in
  // column -1, so it is white; rounding towards zero would put it in column 0 and make it black.
  for (Px p : {Px{0, 0, 0}, Px{8, 0, 255}, Px{8, 8, 0}, Px{7, 7, 0}, Px{-1, 0, 255}, Px{-9, -1, 255}})
    EXPECT_EQ(paintColorAt(ck, p.x, p.y).R, p.r) << p.x << "," << p.y;

  Paint g;
  g.kind = Paint::Kind::Gradient;
  g.c0 = webColors[0].color;
  g.c1 = webColors[3].color;
  g.x1 = 100;
  // The blend is cut down, not rounded: 25 of 100 gives 63.75, stored as 63. Points before the
  // first end or past the second keep that end's colour, and y has no effect on a level gradient.
  for (Px p : {Px{-5, 0, 0}, Px{0, 0, 0}, Px{25, 0, 63}, Px{50, 7, 127}, Px{100, 0, 255}, Px{140, 0, 255}})
    EXPECT_EQ(paintColorAt(g, p.x, p.y).R, p.r) << p.x;
  g.x1 = 0;  // coinciding ends: everything takes the second colour
  EXPECT_EQ(paintColorAt(g, -3, 2).R, 255);
}

// The straight alpha of raster pixel (x, y).
uint8_t alphaAt(Painter& p, int64_t x, int64_t y) { return p.GetPixmap()->At(y, x).A; }

// A 40x40 painter with the given fill and line styles. Tests adjust the same state further before
// they draw.
struct Drawn {
  Ref<Painter> p = NewPainter(40, 40);
  Drawn(const char* fill, const char* line) {
    p->core().state().fill->SetStyle(fill);
    p->core().state().stroke->SetLineStyle(line);
    p->core().state().fill->SetColor(webColors[5].color);  // red
  }
};

TEST(PainterShapes, WholePixelRectFillsExactlyItsPixels) {
  Drawn d("solid", "none");
  // Rect takes a centre and a size: 4x6 about (10, 10) covers x from 8 up to 12 and y from 7 up to
  // 13, with the far edges excluded. The scan reaches beyond that to catch spill.
  d.p->Rect(10, 10, 4, 6);
  for (int64_t y = 5; y < 16; ++y)
    for (int64_t x = 5; x < 16; ++x) {
      bool inside = x >= 8 && x < 12 && y >= 7 && y < 13;
      EXPECT_EQ(alphaAt(*d.p, x, y), inside ? 255 : 0) << x << "," << y;
    }
}

TEST(PainterShapes, StrokeOnlyLeavesTheInsideEmpty) {
  Drawn d("none", "solid");
  d.p->core().state().stroke->SetLineWidth(2);
  d.p->Rect(20, 20, 20, 20);
  EXPECT_EQ(alphaAt(*d.p, 20, 20), 0);
  EXPECT_EQ(alphaAt(*d.p, 10, 20), 255) << "the left edge, two pixels wide about x = 10";
  EXPECT_EQ(alphaAt(*d.p, 9, 20), 255);
}

TEST(PainterShapes, DashesFollowTheWidth) {
  Drawn d("none", "dash");
  d.p->core().state().stroke->SetLineWidth(2);
  // Butt caps end a dash exactly at its length; a cap that projects would run into the gaps
  // sampled below.
  d.p->core().state().stroke->SetLineCap("butt");
  d.p->Line(0, 5.0, 40, 5.0);  // dash 8, gap 7: drawn 0-8, 15-23, 30-38
  for (int64_t x : {1, 6, 16, 22, 31}) EXPECT_EQ(alphaAt(*d.p, x, 5), 255) << x;
  for (int64_t x : {9, 13, 24, 28}) EXPECT_EQ(alphaAt(*d.p, x, 5), 0) << x;
  // Dash and gap grow with the line width, here doubled: drawn 0-16, gap 16-30, drawn again from
  // 30.
  d.p->core().state().stroke->SetLineWidth(4);  // now 16 and 14
  d.p->Clear();
  d.p->Line(0, 10.0, 40, 10.0);
  EXPECT_EQ(alphaAt(*d.p, 14, 10), 255);
  EXPECT_EQ(alphaAt(*d.p, 20, 10), 0);
  EXPECT_EQ(alphaAt(*d.p, 31, 10), 255);
}

TEST(PainterShapes, DashesOutsideThePictureKeepThePhaseAndCostNothing) {
  Drawn d("none", "dash");
  d.p->core().state().stroke->SetLineWidth(2);
  d.p->core().state().stroke->SetLineCap("butt");
  // From x = -100 the 15-unit period puts dashes at 5-13, 20-28, 35-43.
  d.p->Line(-100, 5.0, 40, 5.0);
  // Seven periods of 15 from -100 lead to 5, which is why the first dash in view starts there and
  // not at 0.
  for (int64_t x : {6, 12, 21, 36}) EXPECT_EQ(alphaAt(*d.p, x, 5), 255) << x;
  for (int64_t x : {2, 14, 18, 30}) EXPECT_EQ(alphaAt(*d.p, x, 5), 0) << x;
  // Some 10^11 dashes long, of which a handful show.
  d.p->core().state().stroke->SetLineStyle("dot");
  d.p->Line(-1e12, 20.0, 1e12, 20.0);
  // Counts only fully covered pixels. The bounds are loose on purpose: they ask for a broken line,
  // neither empty nor solid, without fixing its phase so far from the start.
  int shown = 0;
  for (int64_t x = 0; x < 40; ++x) shown += alphaAt(*d.p, x, 20) == 255;
  EXPECT_GT(shown, 4);
  EXPECT_LT(shown, 20);
}

TEST(PainterShapes, NonFiniteGeometryDrawsNothing) {
  Drawn d("solid", "solid");
  d.p->Circle(20, 20, std::nan(""));
  d.p->Circle(std::numeric_limits<double>::infinity(), 20, 5);
  d.p->EllipseRot(20, 20, 5, 5, std::nan(""));
  // Samples every third pixel in both directions and stops at the first one that was touched.
  for (int64_t y = 0; y < 40; y += 3)
    for (int64_t x = 0; x < 40; x += 3) ASSERT_EQ(alphaAt(*d.p, x, y), 0);
  // Huge but finite: clipped to the raster, no overflow.
  d.p->core().state().stroke->SetLineWidth(1e300);
  d.p->Rect(20, 20, 1e300, 4);
  EXPECT_EQ(alphaAt(*d.p, 0, 20), 255);
}

TEST(PainterPaths, SolidTriangleAndOpenPath) {
  Drawn d("solid", "none");
  PathBuilder& b = *d.p->GetPathBuilder();
  b.Start("startSolid", PathBuilderMode::Solid);
  b.MoveTo(10, 1);
  b.LineTo(19, 1);
  b.LineTo(10, 19);
  // End joins the last point back to the first for the fill and returns the builder to Ready; no
  // closing LineTo is needed.
  b.End();
  EXPECT_EQ(alphaAt(*d.p, 12, 3), 255);
  EXPECT_EQ(alphaAt(*d.p, 18, 18), 0);
  EXPECT_EQ(alphaAt(*d.p, 4, 15), 0);
  EXPECT_EQ(b.mode(), PathBuilderMode::Ready);

  // Open: two sides stroked, the closing side not.
  Drawn o("none", "solid");
  o.p->core().state().stroke->SetLineWidth(2);
  PathBuilder& ob = *o.p->GetPathBuilder();
  ob.Start("startPath", PathBuilderMode::Path);
  ob.MoveTo(10, 10);
  ob.LineTo(30, 10);
  ob.LineTo(20, 30);
  ob.End();
  EXPECT_EQ(alphaAt(*o.p, 20, 10), 255);
  // The missing side would run from (20, 30) to (10, 10) and pass through x = 15 at y = 20.
  EXPECT_EQ(alphaAt(*o.p, 15, 20), 0) << "the closing side is not stroked";
}

TEST(PainterPaths, ArcStartsAtItsFirstPointAndRecordsTheWholeCircle) {
  Drawn d("none", "solid");
  PathBuilder& b = *d.p->GetPathBuilder();
  b.Start("startPath", PathBuilderMode::Path);
  // From (30, 20) through 90 degrees to (20, 30), as y grows downwards. Both ends may be only
  // partly covered, so the checks ask for more than 0 and not for 255.
  b.Arc(20, 20, 10, 0, 90);
  b.End();
  EXPECT_GT(alphaAt(*d.p, 30, 20), 0);
  EXPECT_GT(alphaAt(*d.p, 20, 30), 0);
  EXPECT_EQ(alphaAt(*d.p, 10, 20), 0) << "only a quarter";
  // A failed fill leaves the build open; the box is the whole circle's.
  Drawn g("gradient", "none");
  // A gradient given by direction takes its ends from the bounds of the path, so End cannot fill
  // while the path is empty.
  g.p->core().state().fill->SetGradientDir(1, 0);
  PathBuilder& gb = *g.p->GetPathBuilder();
  gb.Start("startSolid", PathBuilderMode::Solid);
  EXPECT_EQ(faultOf([&] { gb.End(); }), "Fill.gradient: empty path bounds for direction spec");
  EXPECT_EQ(gb.mode(), PathBuilderMode::Solid);
  // The same build goes on after the fault without a second Start, and the next End has bounds to
  // work with.
  gb.Arc(20, 20, 10, 0, 90);
  gb.End();
  EXPECT_EQ(gb.mode(), PathBuilderMode::Ready);
}

TEST(PainterState, PushPopAndTheirLimits) {
  Ref<Painter> p = NewPainter(4, 4);
  // Holding this reference keeps the first Fill alive, so comparing addresses after Pop really
  // shows that the same object came back.
  Ref<Fill> before = p->core().state().fill;
  p->Push();
  EXPECT_NE(p->core().state().fill.get(), before.get());
  p->Pop();
  EXPECT_EQ(p->core().state().fill.get(), before.get());
  EXPECT_EQ(faultOf([&] { p->Pop(); }), "Painter.pop: no saved state");
  for (int i = 0; i < 64; ++i) p->Push();
  EXPECT_EQ(faultOf([&] { p->Push(); }), "Stack overflow: Painter.stack");
  // The refused Push saved nothing: exactly 64 Pops succeed and the next one faults.
  for (int i = 0; i < 64; ++i) p->Pop();
  EXPECT_EQ(faultOf([&] { p->Pop(); }), "Painter.pop: no saved state");
}

TEST(PainterState, PopAfterRebindRestoresTheStateItself) {
  Ref<Painter> p = NewPainter(4, 4);
  p->core().state().stroke->SetLineWidth(3);
  p->Push();
  p->core().state().stroke->SetLineWidth(7);
  // Swapping the pixmap between Push and Pop must carry the current width 7 over to the new
  // drawing context, and Pop must then bring back 3 on that context too.
  p->SetPixmap(NewPixmap(8, 8));
  EXPECT_EQ(p->core().gfx().lineWidth(), 7);
  p->Pop();
  EXPECT_EQ(p->core().gfx().lineWidth(), 3);
}

TEST(PainterFill, TileZoomDimensionsAndEmptyTiles) {
  Ref<Painter> p = NewPainter(4, 4);
  Fill& f = *p->core().state().fill;
  // Rows come first, as in NewPixmap, so picture(0, 5) below has no rows and five columns.
  auto picture = [](int64_t rows, int64_t cols) {
    return Value::object(makeRef<Image>(std::shared_ptr<const RasterImage>(NewPixmap(rows, cols)->Raster())));
  };
  f.SetTileImage(picture(10, 10));
  struct Z {
    double zoom;
    int64_t side;
  };
  // The side is 10 times the zoom: 0.1 is raised to 1 so that a tile never vanishes, and 12.5
  // becomes 13.
  for (Z z : {Z{0.01, 1}, Z{1.25, 13}, Z{2, 20}}) {
    f.SetTileZoom(z.zoom);
    EXPECT_EQ(tilePatternImage(f)->Width(), z.side) << z.zoom;
  }
  // Setting an empty tile is accepted; the fault comes only when a shape is filled with it.
  f.SetTileImage(picture(0, 5));
  f.SetTileZoom(1);
  f.SetStyle("tile");
  EXPECT_EQ(faultOf([&] { p->Rect(2, 2, 2, 2); }), "Fill.tile: tileImage is empty");
}

}  // namespace
}  // namespace wexel
