// The integer painter's shapes, pixel by pixel, on an 11x11 8-bit matrix.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "internal/core/draw/minipaint.h"
#include "internal/core/draw/palette.h"
#include "internal/core/numeric/mat2.h"
#include "internal/core/numeric/mat2_packed.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using Pixels = std::set<std::pair<int, int>>;  // (x, y)

// A fresh 11x11 matrix and a painter that draws into that same matrix, so a test reads the result
// straight from m without copying anything back.
struct Canvas {
  Ref<Mat2<uint8_t>> m = NewMat2<uint8_t>(11, 11);
  Ref<Minipaint> mp;
  Canvas() { mp = NewMinipaint(NewBlitSrc8(Value::object(makeRef<Palette8>()), Value::object(m))); }
  // Collects the cells that are not zero, so the drawn index itself is not checked. At_ takes the
  // row first, while the pairs hold x first.
  Pixels set() const {
    Pixels out;
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 11; ++x)
        if (m->At_(y, x)) out.insert({x, y});
    return out;
  }
};

// Both ends of a span belong to it: (2, 1, 4) gives x = 1, 2, 3, 4 in row 2. A span with x1 below
// x0 adds nothing.
Pixels rows(std::initializer_list<std::tuple<int, int, int>> spans) {  // (y, x0, x1)
  Pixels out;
  for (auto [y, a, b] : spans)
    for (int x = a; x <= b; ++x) out.insert({x, y});
  return out;
}

// The whole set is compared, so a stray cell fails a case just as a missing one does.
TEST(Minipaint, ShapesSetExactlyTheseCells) {
  struct Case {
    const char* what;
    std::function<void(Minipaint&)> draw;
    Pixels want;
  };
  // The line from (-600, -200) runs 606 across and 202 down, the same 1 in 3 slope as (0, 0) to
  // (6, 2), so clipping must leave exactly the cells of the short line.
  const Case cases[] = {
      {"circle r1", [](Minipaint& p) { p.DrawCircle(5, 5, 1, 1); }, {{5, 4}, {4, 5}, {6, 5}, {5, 6}}},
      {"circle r3", [](Minipaint& p) { p.DrawCircle(5, 5, 3, 1); },
       {{2, 4}, {2, 5}, {2, 6}, {3, 3}, {3, 7}, {4, 2}, {4, 8}, {5, 2}, {5, 8}, {6, 2}, {6, 8}, {7, 3}, {7, 7}, {8, 4},
        {8, 5}, {8, 6}}},
      {"disc r2", [](Minipaint& p) { p.FillCircle(5, 5, 2, 1); },
       rows({{3, 4, 6}, {7, 4, 6}, {4, 3, 7}, {5, 3, 7}, {6, 3, 7}})},
      {"ellipse", [](Minipaint& p) { p.DrawEllipse(5, 5, 4, 2, 1); },
       [] {
         // The caps are solid runs. The rows between them are hollow, so their cells are listed
         // one by one.
         Pixels s = rows({{3, 3, 7}, {7, 3, 7}});
         for (auto q : {std::pair{1, 4}, {2, 4}, {8, 4}, {9, 4}, {1, 5}, {9, 5}, {1, 6}, {2, 6}, {8, 6}, {9, 6}})
           s.insert(q);
         return s;
       }()},
      {"filled ellipse", [](Minipaint& p) { p.FillEllipse(5, 5, 4, 2, 1); },
       rows({{4, 1, 9}, {5, 1, 9}, {6, 1, 9}, {3, 3, 7}, {7, 3, 7}})},
      {"flat ellipse", [](Minipaint& p) { p.DrawEllipse(5, 5, 3, 0, 1); }, {{5, 5}}},
      {"thin ellipse", [](Minipaint& p) { p.DrawEllipse(5, 5, 0, 1, 1); }, {{5, 4}, {5, 6}, {4, 5}, {6, 5}}},
      {"line", [](Minipaint& p) { p.DrawLine(0, 0, 6, 2, 1); },
       {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}}},
      {"line reversed", [](Minipaint& p) { p.DrawLine(6, 2, 0, 0, 1); },
       {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}}},
      {"line from far left", [](Minipaint& p) { p.DrawLine(-600, -200, 6, 2, 1); },
       {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}}},
      {"triangle", [](Minipaint& p) { p.FillTriangle(1, 1, 8, 3, 3, 8, 1); },
       rows({{1, 1, 1}, {2, 1, 4}, {3, 1, 8}, {4, 1, 7}, {5, 2, 6}, {6, 2, 5}, {7, 2, 4}, {8, 3, 3}})},
      {"flat triangle", [](Minipaint& p) { p.FillTriangle(4, 2, 1, 2, 7, 2, 1); }, rows({{2, 1, 7}})},
      {"nothing", [](Minipaint& p) {
         // One degenerate size per call: a negative width, a zero height and a negative radius.
         p.writeFillRect(0, 0, -1, 3, 1);
         p.DrawRect(0, 0, 3, 0, 1);
         p.DrawCircle(-1, -1, -1, 1);
       }, {}},
      {"huge rect", [](Minipaint& p) { p.writeFillRect(0, 0, 1000000000000, 1, 1); }, rows({{0, 0, 10}})},
  };
  // Each case gets its own Canvas, so cells left by one shape cannot hide a gap in the next.
  for (const Case& c : cases) {
    Canvas cv;
    c.draw(*cv.mp);
    EXPECT_EQ(cv.set(), c.want) << c.what;
  }
}

TEST(Minipaint, IndexChecksComeAfterClipping) {
  Canvas cv;
  // Outside the matrix the call returns before index 300 is looked at; a fault here would fail the
  // test. The same index at (0, 0) is refused.
  cv.mp->PutPixel(-1, 0, 300);
  EXPECT_EQ(test::faultOf([&] { cv.mp->PutPixel(0, 0, 300); }),
            "Minipaint.putPixel: index 300 out of range 0..255 for Mat2u8");
  Ref<Mat2i1> bits = NewMat2i1(2, 2);
  Ref<Minipaint> one = NewMinipaint(NewBlitSrc1(Value::object(makeRef<Palette1>()), Value::object(bits)));
  // A 1-bit target takes 5 without a fault and stores 1, unlike the 4-bit one below, where 16 is
  // the first index refused.
  one->PutPixel(0, 0, 5);
  EXPECT_EQ(bits->At(0, 0), 1);
  Ref<Mat2i4> nib = NewMat2i4(2, 2);
  Ref<Minipaint> four = NewMinipaint(NewBlitSrc4(Value::object(makeRef<Palette4>()), Value::object(nib)));
  EXPECT_EQ(test::faultOf([&] { four->PutPixel(1, 1, 16); }),
            "Minipaint.putPixel: index 16 out of range 0..15 for Mat2i4");
}

TEST(Minipaint, TextCursorWrapsAndScales) {
  // 40 rows by 30 columns. At size 2 a character advances 12, so two reach x = 24 and a third
  // would end at 36, past 30: it wraps to y = 16 first and leaves x at 12.
  Ref<Mat2<uint8_t>> m = NewMat2<uint8_t>(40, 30);
  Ref<Minipaint> p = NewMinipaint(NewBlitSrc8(Value::object(makeRef<Palette8>()), Value::object(m)));
  p->SetTextSize(2);
  p->Print("AB");
  EXPECT_EQ(p->CursorX(), 24);
  EXPECT_EQ(p->CursorY(), 0);
  p->Print("C");
  EXPECT_EQ(p->CursorX(), 12);
  EXPECT_EQ(p->CursorY(), 16);
  p->WriteChar(uint8_t(266));  // the low byte, 10: a newline
  EXPECT_EQ(p->CursorX(), 0);
  EXPECT_EQ(p->CursorY(), 32);
  p->Print("\xe2\x82\xac");  // above U+00FF: skipped
  EXPECT_EQ(p->CursorX(), 0);
  // A size below 1 becomes 1 and does not fault.
  p->SetTextSize(-3);
  EXPECT_EQ(p->TextSize(), 1);
}

TEST(Minipaint, ColourSourcesAreRefused) {
  EXPECT_EQ(test::faultOf([] {
              // The source is built by hand with empty values, so the refusal must rest on its
              // kind alone.
              NewMinipaint(makeRef<BlitSrc>(3, Value(), Value()));
            }),
            "Minipaint.new: BlitSrcC / full color not supported");
  EXPECT_EQ(test::faultOf([] { NewMinipaint(Ref<BlitSrc>()); }), "Minipaint.new: blitSrc required");
}

}  // namespace
}  // namespace wexel
