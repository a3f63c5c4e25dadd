/*
 * Draws integer shapes and text into an indexed matrix and exposes the painter to scripts as a
 * language type. The shape routines break their work into spans, rectangles or curve walks, which
 * end in PutPixel, where coordinates are bounds-checked and the cell type is chosen. Text goes
 * from Print through WriteChar, which owns cursor movement, to DrawChar. Intermediate arithmetic
 * is mostly 128-bit and clamped before it is handed on. Each drawing binding sets a stop probe on
 * the painter, pops its arguments, draws and clears the probe; a stopped shape stays partly drawn.
 */
#include "internal/core/draw/minipaint.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "internal/core/draw/font5x7.h"
#include "internal/core/numeric/mat2.h"
#include "internal/core/numeric/mat2_packed.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/force_op.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

using I128 = __int128;

// Sums that scripts can push past int64 are done in 128 bits and clamped
// back: a clamped coordinate is far outside every matrix either way.
int64_t clamp64(I128 v) {
  if (v > I128(INT64_MAX)) return INT64_MAX;
  if (v < I128(INT64_MIN)) return INT64_MIN;
  return int64_t(v);
}

}  // namespace

// Kind 3 is refused on its own first so that it gets a specific message. What passes is kind 0, 1
// or 2, the kinds PutPixel has a case for, so a new kind must be added in both places.
Ref<Minipaint> NewMinipaint(Ref<BlitSrc> src) {
  if (!src) raise("Minipaint.new: blitSrc required");
  if (src->Kind() == 3) raise("Minipaint.new: BlitSrcC / full color not supported");
  if (src->Kind() < 0 || src->Kind() > 3) raisef("Minipaint.new: unknown BlitSrc kind %d", src->Kind());
  return makeRef<Minipaint>(std::move(src));
}

// The size is asked of the source on each call rather than cached here. Shape fills rows first and
// columns second, and the width is the column count.
int64_t Minipaint::Width() const {
  int64_t rows = 0, cols = 0;
  src_->Shape(rows, cols);
  return cols;
}

int64_t Minipaint::Height() const {
  int64_t rows = 0, cols = 0;
  src_->Shape(rows, cols);
  return rows;
}

// Counts calls in the caller's own counter and looks at the probe once every 65536 of them, when
// the low 16 bits wrap to zero, which keeps the check cheap inside pixel loops. With no probe set
// the answer is false, so drawing runs to its end.
bool Minipaint::stopped(uint64_t& steps) const noexcept {
  return (++steps & 0xFFFF) == 0 && stop_ && stop_->pending();
}

// Coordinates are tested before the index, so an off-matrix pixel is dropped silently even when
// its index is bad: index 99 on a Mat2i4 raises only if the pixel lands inside. The shape routines
// rely on this clipping and pass outside points freely. Put takes the row first, hence y before x.
void Minipaint::PutPixel(int64_t x, int64_t y, int64_t idx) {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
  switch (src_->Kind()) {
    case 0:
      // No range test is made here for this kind; the index goes to Put as given.
      src_->Mat().objectAs<Mat2i1>()->Put(y, x, idx);
      return;
    case 1:
      if (idx < 0 || idx > 15) raisef("Minipaint.putPixel: index %d out of range 0..15 for Mat2i4", idx);
      src_->Mat().objectAs<Mat2i4>()->Put(y, x, idx);
      return;
    case 2:
      if (idx < 0 || idx > 255) raisef("Minipaint.putPixel: index %d out of range 0..255 for Mat2u8", idx);
      src_->Mat().objectAs<Mat2<uint8_t>>()->Put(y, x, uint8_t(idx));
      return;
  }
  raisef("Minipaint.putPixel: unsupported kind %d", src_->Kind());
}

// Spans are clipped to the matrix before they are walked: the pixels
// written are the same, and a span of a trillion pixels costs nothing.
void Minipaint::writeFastVLine(int64_t x, int64_t y, int64_t h, int64_t idx) {
  if (h <= 0 || x < 0 || x >= Width()) return;
  int64_t from = std::max<int64_t>(y, 0);
  // The end is exclusive and summed in 128 bits, since y + h can pass int64. With y = -3, h = 5
  // and a height of 10, the walk covers rows 0 and 1. A span wholly outside gives to <= from and
  // writes nothing.
  int64_t to = clamp64(std::min<I128>(I128(y) + h, Height()));
  for (int64_t yy = from; yy < to; ++yy) PutPixel(x, yy, idx);
}

void Minipaint::writeFastHLine(int64_t x, int64_t y, int64_t w, int64_t idx) {
  if (w <= 0 || y < 0 || y >= Height()) return;
  int64_t from = std::max<int64_t>(x, 0);
  int64_t to = clamp64(std::min<I128>(I128(x) + w, Width()));
  for (int64_t xx = from; xx < to; ++xx) PutPixel(xx, y, idx);
}

// Columns are clipped here and rows inside writeFastVLine, so the work is bounded by the matrix
// area however large w and h are.
void Minipaint::writeFillRect(int64_t x, int64_t y, int64_t w, int64_t h, int64_t idx) {
  if (w <= 0 || h <= 0) return;
  int64_t from = std::max<int64_t>(x, 0);
  int64_t to = clamp64(std::min<I128>(I128(x) + w, Width()));
  for (int64_t xx = from; xx < to; ++xx) writeFastVLine(xx, y, h, idx);
}

// Bresenham's line with both ends included. A steep line has its axes swapped so that the loop
// steps along the longer one, and the ends are then ordered so that it runs upward from the
// smaller coordinate. This leaves dy <= dx, so one y step per iteration is enough.
void Minipaint::writeLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t idx) {
  I128 ax0 = x0, ay0 = y0, ax1 = x1, ay1 = y1;
  auto absI = [](I128 v) { return v < 0 ? -v : v; };
  bool steep = absI(ay1 - ay0) > absI(ax1 - ax0);
  if (steep) std::swap(ax0, ay0), std::swap(ax1, ay1);
  if (ax0 > ax1) std::swap(ax0, ax1), std::swap(ay0, ay1);
  I128 dx = ax1 - ax0, dy = absI(ay1 - ay0);
  I128 err = dx / 2;
  I128 ystep = ay0 < ay1 ? 1 : -1;
  I128 y = ay0;
  // The loop variable is the plotted column (or row, when steep): nothing
  // before 0 or past the matrix can be drawn, so jump over that stretch,
  // carrying the error term exactly as the skipped steps would have.
  I128 limit = steep ? Height() : Width();
  I128 x = ax0;
  // dx is zero here only when both ends are the same point; the test also keeps the division below
  // from dividing by zero.
  if (x < 0 && dx > 0) {
    I128 n = std::min<I128>(-x, dx + 1);
    // After n steps the error has lost n*dy and gained dx once per y step,
    // each step taken as soon as the error goes negative.
    I128 need = n * dy - err;
    // Rounds need / dx up, giving the fewest y steps that bring the error back to zero or more.
    // For (-4, 0) to (4, 2), dx = 8, dy = 2 and err = 4: n = 4, need = 4, k = 1, so the loop
    // starts at x = 0 with y = 1 and err = 4, just as four single steps would leave it.
    I128 k = need > 0 ? (need + dx - 1) / dx : 0;
    err = err - n * dy + k * dx;
    y += ystep * k;
    x += n;
  }
  uint64_t steps = 0;
  for (; x <= ax1 && x < limit; ++x) {
    if (steep) {
      // For a steep line x holds the row and y the column, so they are swapped back for plotting.
      PutPixel(clamp64(y), clamp64(x), idx);
    } else {
      PutPixel(clamp64(x), clamp64(y), idx);
    }
    err -= dy;
    if (err < 0) {
      y += ystep;
      err += dx;
    }
    if (stopped(steps)) return;
  }
}

// Horizontal and vertical lines, single points included, go to the span writers, which clip before
// walking. Both ends are drawn, so the length is the difference plus one: from 2 to 5 is 4 pixels.
void Minipaint::DrawLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t idx) {
  if (x0 == x1) {
    writeFastVLine(x0, std::min(y0, y1), clamp64(I128(std::max(y0, y1)) - std::min(y0, y1) + 1), idx);
  } else if (y0 == y1) {
    writeFastHLine(std::min(x0, x1), y0, clamp64(I128(std::max(x0, x1)) - std::min(x0, x1) + 1), idx);
  } else {
    writeLine(x0, y0, x1, y1, idx);
  }
}

// The far edges sit at x + w - 1 and y + h - 1, so x = 2 with w = 3 has its right edge in column
// 4. Corner pixels are written by two edges with the same index, which does no harm.
void Minipaint::DrawRect(int64_t x, int64_t y, int64_t w, int64_t h, int64_t idx) {
  if (w <= 0 || h <= 0) return;
  writeFastHLine(x, y, w, idx);
  writeFastHLine(x, clamp64(I128(y) + h - 1), w, idx);
  writeFastVLine(x, y, h, idx);
  writeFastVLine(clamp64(I128(x) + w - 1), y, h, idx);
}

// The midpoint circle of radius r over one octant: step(x, y) runs after
// each move, from x = 1 while x < y (the other octants are its mirror
// images). Returns early when the run is asked to stop.
template <class Step>
void Minipaint::walkCircle(int64_t r, Step step) {
  // f is the midpoint decision value, and ddx and ddy are its running increments, so no
  // multiplication is needed per step. For r = 3 the steps are (1, 3) and (2, 2). The last step
  // may cross the diagonal, as r = 1 gives (1, 0). A radius of zero or less makes no step.
  I128 f = 1 - I128(r), ddx = 1, ddy = -2 * I128(r), x = 0, y = r;
  uint64_t steps = 0;
  while (x < y) {
    if (f >= 0) {
      y -= 1;
      ddy += 2;
      f += ddy;
    }
    x += 1;
    ddx += 2;
    f += ddx;
    step(x, y);
    if (stopped(steps)) return;
  }
}

void Minipaint::DrawCircle(int64_t x0, int64_t y0, int64_t r, int64_t idx) {
  if (r < 0) return;
  auto put = [&](I128 x, I128 y) { PutPixel(clamp64(x), clamp64(y), idx); };
  // The walk begins at x = 1, so the four points on the axes are plotted here. With r = 0 all four
  // are the centre and the helper adds nothing.
  put(x0, I128(y0) + r);
  put(x0, I128(y0) - r);
  put(I128(x0) + r, y0);
  put(I128(x0) - r, y0);
  drawCircleHelper(x0, y0, r, 15, idx);
}

// corners is a bit mask: 1 is the low-x, low-y quarter, 2 high-x, low-y, 4 high-x, high-y, and 8
// low-x, high-y. Each bit plots two mirrored octants, and 15 asks for the whole circle. The axis
// points are left to the caller, whose own pixels or straight edges cover them.
void Minipaint::drawCircleHelper(int64_t x0, int64_t y0, int64_t r, int corners, int64_t idx) {
  auto put = [&](I128 x, I128 y) { PutPixel(clamp64(x), clamp64(y), idx); };
  walkCircle(r, [&](I128 x, I128 y) {
    if (corners & 4) put(x0 + x, y0 + y), put(x0 + y, y0 + x);
    if (corners & 2) put(x0 + x, y0 - y), put(x0 + y, y0 - x);
    if (corners & 8) put(x0 - y, y0 + x), put(x0 - x, y0 + y);
    if (corners & 1) put(x0 - y, y0 - x), put(x0 - x, y0 - y);
  });
}

void Minipaint::FillCircle(int64_t x0, int64_t y0, int64_t r, int64_t idx) {
  if (r < 0) return;
  // The centre column is drawn here because the helper only fills the columns on either side of
  // it.
  writeFastVLine(x0, clamp64(I128(y0) - r), clamp64(2 * I128(r) + 1), idx);
  fillCircleHelper(x0, y0, r, 3, 0, idx);
}

// Fills with vertical spans: bit 1 of sides is the columns right of x0, bit 2 those to the left.
// delta lengthens each span downward, which lets FillRoundRect cover an upper and a lower corner
// with one span; a plain circle passes 0.
void Minipaint::fillCircleHelper(int64_t x0, int64_t y0, int64_t r, int sides, int64_t delta, int64_t idx) {
  I128 px = 0, py = r;
  I128 d = I128(delta) + 1;
  auto vline = [&](I128 x, I128 y, I128 h) { writeFastVLine(clamp64(x), clamp64(y), clamp64(h), idx); };
  walkCircle(r, [&](I128 x, I128 y) {
    // Skips a step that has crossed the diagonal, whose columns are covered by the branch below.
    if (x < y + 1) {
      if (sides & 1) vline(x0 + x, y0 - y, 2 * y + d);
      if (sides & 2) vline(x0 - x, y0 - y, 2 * y + d);
    }
    // The column at distance py is drawn once, when y leaves that value, because only then is px
    // its full half-height. With r = 3 and delta 0, step (1, 3) draws columns 1 away with length
    // 7; step (2, 2) draws those 2 away with length 5 and those 3 away with length 3.
    if (y != py) {
      if (sides & 1) vline(x0 + py, y0 - px, 2 * px + d);
      if (sides & 2) vline(x0 - py, y0 - px, 2 * px + d);
      py = y;
    }
    px = x;
  });
}

// The midpoint ellipse in its two regions. region1(x, y, stepsY) runs at
// each step of the first region before it moves (stepsY: this step also
// moves y); region2(x, y) at each step of the second. Returns early when
// the run is asked to stop.
template <class Region1, class Region2>
void Minipaint::walkEllipse(int64_t rx, int64_t ry, Region1 region1, Region2 region2) {
  const I128 rx2 = I128(rx) * rx, ry2 = I128(ry) * ry;
  I128 x = 0, y = ry;
  // d1 and d2 are the decision values of the two regions. The first region moves x on each step
  // while the outline is flatter, the second moves y on each step. For rx = 2 and ry = 1 the
  // points are (0, 1), (1, 1) and then (2, 0).
  I128 d1 = ry2 - rx2 * ry + rx2 / 4;
  uint64_t steps = 0;
  while (2 * ry2 * x < 2 * rx2 * y) {
    region1(x, y, d1 >= 0);
    x += 1;
    if (d1 < 0) {
      d1 += ry2 + 2 * ry2 * x;
    } else {
      d1 += ry2 + 2 * ry2 * x - 2 * rx2 * y;
      y -= 1;
    }
    if (stopped(steps)) return;
  }
  // Evaluates the ellipse at x + 1/2 and y - 1. The half is kept in integers by squaring 2x + 1
  // and dividing by 4.
  I128 d2 = ry2 * (2 * x + 1) * (2 * x + 1) / 4 + rx2 * (y - 1) * (y - 1) - rx2 * ry2;
  while (y >= 0) {
    region2(x, y);
    y -= 1;
    if (d2 > 0) {
      d2 += rx2 - 2 * rx2 * y;
    } else {
      d2 += rx2 - 2 * rx2 * y + 2 * ry2 * x;
      x += 1;
    }
    if (stopped(steps)) return;
  }
}

void Minipaint::DrawEllipse(int64_t x0, int64_t y0, int64_t rx, int64_t ry, int64_t idx) {
  if (rx < 0 || ry < 0) return;
  // Mirrors one quarter into four. Points on an axis coincide with their mirror image and are
  // simply written twice.
  auto put4 = [&](I128 x, I128 y) {
    PutPixel(clamp64(x0 + x), clamp64(y0 + y), idx);
    PutPixel(clamp64(x0 - x), clamp64(y0 + y), idx);
    PutPixel(clamp64(x0 + x), clamp64(y0 - y), idx);
    PutPixel(clamp64(x0 - x), clamp64(y0 - y), idx);
  };
  walkEllipse(rx, ry, [&](I128 x, I128 y, bool) { put4(x, y); }, put4);
}

// Spans from x0 - x of length 2x + 1 at rows y0 + y and y0 - y; in the
// first region a row pair is drawn only on the steps that move y.
void Minipaint::FillEllipse(int64_t x0, int64_t y0, int64_t rx, int64_t ry, int64_t idx) {
  if (rx < 0 || ry < 0) return;
  auto span2 = [&](I128 x, I128 y) {
    writeFastHLine(clamp64(x0 - x), clamp64(y0 + y), clamp64(2 * x + 1), idx);
    writeFastHLine(clamp64(x0 - x), clamp64(y0 - y), clamp64(2 * x + 1), idx);
  };
  walkEllipse(
      rx, ry,
      [&](I128 x, I128 y, bool stepsY) {
        // Until y moves, later steps on the same row only widen the span, so drawing waits for the
        // widest one. With rx = 2 and ry = 1 the step (0, 1) is skipped and (1, 1) draws 3 pixels
        // on each outer row.
        if (stepsY) span2(x, y);
      },
      span2);
}

void Minipaint::DrawRoundRect(int64_t x, int64_t y, int64_t w, int64_t h, int64_t r, int64_t idx) {
  if (w <= 0 || h <= 0) return;
  // The radius is capped at half the shorter side so that opposite corners cannot overlap. A 10 by
  // 6 rectangle with r = 5 uses 3, which leaves vertical edges of length 0 that draw nothing.
  int64_t rr = std::min(r, std::min(w, h) / 2);
  I128 X = x, Y = y, W = w, H = h, R = rr;
  writeFastHLine(clamp64(X + R), y, clamp64(W - 2 * R), idx);
  writeFastHLine(clamp64(X + R), clamp64(Y + H - 1), clamp64(W - 2 * R), idx);
  writeFastVLine(x, clamp64(Y + R), clamp64(H - 2 * R), idx);
  writeFastVLine(clamp64(X + W - 1), clamp64(Y + R), clamp64(H - 2 * R), idx);
  // Each arc is centred R pixels in from its corner, and its mask picks the matching quarter. The
  // straight edges start and end level with these centres, so they supply the axis points the
  // helper omits.
  drawCircleHelper(clamp64(X + R), clamp64(Y + R), rr, 1, idx);
  drawCircleHelper(clamp64(X + W - R - 1), clamp64(Y + R), rr, 2, idx);
  drawCircleHelper(clamp64(X + W - R - 1), clamp64(Y + H - R - 1), rr, 4, idx);
  drawCircleHelper(clamp64(X + R), clamp64(Y + H - R - 1), rr, 8, idx);
}

void Minipaint::FillRoundRect(int64_t x, int64_t y, int64_t w, int64_t h, int64_t r, int64_t idx) {
  if (w <= 0 || h <= 0) return;
  int64_t rr = std::min(r, std::min(w, h) / 2);
  I128 X = x, Y = y, W = w, H = h, R = rr;
  // The middle band takes the full height, and the helper then fills the rounded columns on each
  // side. The extra length H - 2R - 1 makes a span reach from the upper arc to the lower one: with
  // h = 10 and R = 3, the column next to the band gets 2 * 3 + 1 + 3 = 10 pixels.
  writeFillRect(clamp64(X + R), y, clamp64(W - 2 * R), h, idx);
  fillCircleHelper(clamp64(X + W - R - 1), clamp64(Y + R), rr, 1, clamp64(H - 2 * R - 1), idx);
  fillCircleHelper(clamp64(X + R), clamp64(Y + R), rr, 2, clamp64(H - 2 * R - 1), idx);
}

void Minipaint::DrawTriangle(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t idx) {
  DrawLine(x0, y0, x1, y1, idx);
  DrawLine(x1, y1, x2, y2, idx);
  DrawLine(x2, y2, x0, y0, idx);
}

void Minipaint::FillTriangle(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t idx) {
  // Three compare-and-swap steps order the corners by y, carrying each x along, so that y0 <= y1
  // <= y2 holds for everything below.
  if (y0 > y1) std::swap(y0, y1), std::swap(x0, x1);
  if (y1 > y2) std::swap(y2, y1), std::swap(x2, x1);
  if (y0 > y1) std::swap(y0, y1), std::swap(x0, x1);
  auto hspan = [&](I128 a, I128 b, I128 y) {
    if (a > b) std::swap(a, b);
    writeFastHLine(clamp64(a), clamp64(y), clamp64(b - a + 1), idx);
  };
  // All three corners share a row. The shape is one span from the smallest x to the largest, and
  // returning here keeps dy02 from being a zero divisor.
  if (y0 == y2) {
    I128 a = x0, b = x0;
    if (x1 < a) {
      a = x1;
    } else if (x1 > b) {
      b = x1;
    }
    if (x2 < a) {
      a = x2;
    } else if (x2 > b) {
      b = x2;
    }
    hspan(a, b, y0);
    return;
  }
  I128 dx01 = I128(x1) - x0, dy01 = I128(y1) - y0, dx02 = I128(x2) - x0, dy02 = I128(y2) - y0;
  I128 dx12 = I128(x2) - x1, dy12 = I128(y2) - y1;
  I128 sa = 0, sb = 0;
  // Row y1 goes to the second loop unless the lower edge is flat, when the first loop takes it.
  // This also avoids zero divisors: with y0 == y1 the first loop does not run, and with y1 == y2
  // the second does not.
  I128 last = y1 == y2 ? I128(y1) : I128(y1) - 1;
  I128 y = y0;
  uint64_t steps = 0;
  // Rows above the matrix draw nothing but still advance the sums; rows
  // below it end the fill.
  for (; y <= last; ++y) {
    // a follows the edge from corner 0 to corner 1 and b the long edge from 0 to 2. Dividing the
    // running sums afresh on each row keeps rounding from building up. For (0, 0), (6, 2), (0, 4),
    // row 1 gives a = 3 and b = 0, and hspan puts the ends in order.
    I128 a = x0 + sa / dy01, b = x0 + sb / dy02;
    sa += dx01;
    sb += dx02;
    if (y >= Height()) return;
    if (y >= 0) hspan(a, b, y);
    if (stopped(steps)) return;
  }
  // Restarts a on the edge from corner 1 to corner 2, while b continues along the long edge. In
  // the example above, row 2 spans 0 to 6 and row 3 spans 0 to 3.
  sa = dx12 * (y - y1);
  sb = dx02 * (y - y0);
  for (; y <= y2; ++y) {
    I128 a = x1 + sa / dy12, b = x0 + sb / dy02;
    sa += dx12;
    sb += dx02;
    if (y >= Height()) return;
    if (y >= 0) hspan(a, b, y);
    if (stopped(steps)) return;
  }
}

// A character cell is 6 by 8 pixels times the text size: five glyph columns and one blank. Cells
// wholly outside the matrix are dropped before any glyph work.
void Minipaint::DrawChar(int64_t x, int64_t y, uint8_t code) {
  const int64_t s = std::max<int64_t>(textSize_, 1);
  const I128 X = x, Y = y, S = s;
  if (x >= Width() || y >= Height() || X + 6 * S - 1 < 0 || Y + 8 * S - 1 < 0) return;
  // The font holds five bytes per code, one per column, with the lowest bit as the top row.
  const uint8_t* glyph = kFont5x7 + size_t(code) * 5;
  for (int i = 0; i < 5; ++i) {
    uint8_t column = glyph[i];
    for (int j = 0; j < 8; ++j) {
      bool set = (column >> j) & 1;
      // Equal ink and background mean transparent text: unset bits leave the matrix as it was, and
      // the blank sixth column below is skipped too.
      if (!set && bg_ == ink_) continue;
      int64_t idx = set ? ink_ : bg_;
      if (s == 1) {
        PutPixel(clamp64(X + i), clamp64(Y + j), idx);
      } else {
        writeFillRect(clamp64(X + S * i), clamp64(Y + S * j), s, s, idx);
      }
    }
  }
  if (bg_ != ink_) {
    if (s == 1) {
      writeFastVLine(clamp64(X + 5), y, 8, bg_);
    } else {
      writeFillRect(clamp64(X + 5 * S), y, s, clamp64(8 * S), bg_);
    }
  }
}

// Code 10 starts a new line and code 13 is ignored. The wrap test comes before drawing: at size 1
// on a matrix 20 wide, characters land at x = 0, 6 and 12, and the next would need 24 columns, so
// it moves to the following line. The cursor advances even if the character was clipped.
void Minipaint::WriteChar(uint8_t code) {
  const int64_t s = std::max<int64_t>(textSize_, 1);
  if (code == 10) {
    cursorX_ = 0;
    cursorY_ = clamp64(I128(cursorY_) + 8 * I128(s));
    return;
  }
  if (code == 13) return;
  if (wrap_ && I128(cursorX_) + 6 * I128(s) > Width()) {
    cursorX_ = 0;
    cursorY_ = clamp64(I128(cursorY_) + 8 * I128(s));
  }
  DrawChar(cursorX_, cursorY_, code);
  cursorX_ = clamp64(I128(cursorX_) + 6 * I128(s));
}

// Decodes UTF-8 and draws code points below 256 by their value as the glyph code. Bytes C3 A9 give
// 3 << 6 | 0x29 = 233. Higher code points are consumed without moving the cursor.
void Minipaint::Print(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c, len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, len = 4;
    } else {
      ++i;  // a stray byte: skipped
      continue;
    }
    bool ok = i + len <= text.size();
    // ok is tested first in the condition, so a sequence cut off by the end of the text is never
    // read past it.
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = cp << 6 | (cc & 0x3F);
    }
    // Overlong forms are not valid UTF-8 either.
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // A malformed sequence gives up only its first byte, and decoding resumes at the next one, so
    // a valid character right after it is still found. C1 81 decodes to 0x41, below the two-byte
    // minimum 0x80, and is refused.
    if (!ok || cp < kMin[len]) {
      ++i;
      continue;
    }
    if (cp < 256) WriteChar(uint8_t(cp));
    i += len;
  }
}

// ---------------------------------------------------------------- bindings

namespace {

Minipaint* mpOf(const Value& v) { return receiverAs<Minipaint>(TypeObjPair{v, nullptr}); }

// The receiver with its stop probe pointed at the running activation.
Minipaint* painter(RunFrame* f, const TypeObjPair& p) {
  Minipaint* m = receiverAs<Minipaint>(p);
  m->setStopProbe(f->forceOp);
  return m;
}

// Pops n Ints, returning them deepest first. All are checked before any
// pixel is drawn.
template <size_t N>
std::array<int64_t, N> popInts(Stack<Value>& ds) {
  std::array<int64_t, N> a{};
  // The top of the stack is the last argument, so the array is filled from its end: pushing 1, 2,
  // 3 gives a = {1, 2, 3}.
  for (size_t i = N; i-- > 0;) a[i] = popInt(ds);
  return a;
}

// Clears the probe on scope exit, unwinding included, so the painter does not keep a pointer taken
// from a frame after the call that set it.
struct ProbeReset {
  Minipaint* m;
  ~ProbeReset() { m->setStopProbe(nullptr); }
};

// CALL uses the names m and a from the generated body. The reset guard is built before the
// arguments are popped, so a failed pop also clears the probe. The cast to void covers methods
// with no arguments.
#define MP_METHOD(NAME, N, CALL)                              \
  void NAME(RunFrame* f, const TypeObjPair& p) {            \
    Minipaint* m = painter(f, p);                             \
    ProbeReset reset{m};                                      \
    auto a = popInts<N>(f->ds());                             \
    (void)a;                                                  \
    CALL;                                                     \
  }

// putPixel takes its index from the stack, while the other drawing methods use the current ink.
// The two character methods keep the low 8 bits of the code, so 321 draws as 65.
MP_METHOD(nativePutPixel, 3, m->PutPixel(a[0], a[1], a[2]))
MP_METHOD(nativePixel, 2, m->PutPixel(a[0], a[1], m->Ink()))
MP_METHOD(nativeDrawLine, 4, m->DrawLine(a[0], a[1], a[2], a[3], m->Ink()))
MP_METHOD(nativeDrawFastVLine, 3, m->writeFastVLine(a[0], a[1], a[2], m->Ink()))
MP_METHOD(nativeDrawFastHLine, 3, m->writeFastHLine(a[0], a[1], a[2], m->Ink()))
MP_METHOD(nativeDrawRect, 4, m->DrawRect(a[0], a[1], a[2], a[3], m->Ink()))
MP_METHOD(nativeFillRect, 4, m->writeFillRect(a[0], a[1], a[2], a[3], m->Ink()))
MP_METHOD(nativeFillScreen, 0, m->FillScreen(m->Ink()))
MP_METHOD(nativeDrawCircle, 3, m->DrawCircle(a[0], a[1], a[2], m->Ink()))
MP_METHOD(nativeFillCircle, 3, m->FillCircle(a[0], a[1], a[2], m->Ink()))
MP_METHOD(nativeDrawEllipse, 4, m->DrawEllipse(a[0], a[1], a[2], a[3], m->Ink()))
MP_METHOD(nativeFillEllipse, 4, m->FillEllipse(a[0], a[1], a[2], a[3], m->Ink()))
MP_METHOD(nativeDrawTriangle, 6, m->DrawTriangle(a[0], a[1], a[2], a[3], a[4], a[5], m->Ink()))
MP_METHOD(nativeFillTriangle, 6, m->FillTriangle(a[0], a[1], a[2], a[3], a[4], a[5], m->Ink()))
MP_METHOD(nativeDrawRoundRect, 5, m->DrawRoundRect(a[0], a[1], a[2], a[3], a[4], m->Ink()))
MP_METHOD(nativeFillRoundRect, 5, m->FillRoundRect(a[0], a[1], a[2], a[3], a[4], m->Ink()))
MP_METHOD(nativeSetCursor, 2, m->SetCursor(a[0], a[1]))
MP_METHOD(nativeDrawChar, 3, m->DrawChar(a[0], a[1], uint8_t(a[2])))
MP_METHOD(nativeWriteChar, 1, m->WriteChar(uint8_t(a[0])))
#undef MP_METHOD

void nativePrint(RunFrame* f, const TypeObjPair& p) {
  Minipaint* m = painter(f, p);
  ProbeReset reset{m};
  Value text = popString(f->ds());
  m->Print(text.asString());
}

void nativeNew(RunFrame* f, const TypeObjPair&) {
  // The value is only peeked until its type is known, so a mismatch raises with the stack
  // unchanged. NewMinipaint then applies its own refusals after the drop.
  Value v = f->ds().Peek();
  if (!v.objectAs<BlitSrc>()) raiseTypeMismatch("*BlitSrc", v);
  f->ds().Drop();
  f->ds().Push(Value::object(NewMinipaint(Ref<BlitSrc>(v.objectAs<BlitSrc>()))));
}

constexpr NativeMember kMinipaintMethods[] = {
    {"putPixel", nativePutPixel},
    {"pixel", nativePixel},
    {"drawLine", nativeDrawLine},
    {"drawFastVLine", nativeDrawFastVLine},
    {"drawFastHLine", nativeDrawFastHLine},
    {"drawRect", nativeDrawRect},
    {"fillRect", nativeFillRect},
    {"fillScreen", nativeFillScreen},
    {"drawCircle", nativeDrawCircle},
    {"fillCircle", nativeFillCircle},
    {"drawEllipse", nativeDrawEllipse},
    {"fillEllipse", nativeFillEllipse},
    {"drawTriangle", nativeDrawTriangle},
    {"fillTriangle", nativeFillTriangle},
    {"drawRoundRect", nativeDrawRoundRect},
    {"fillRoundRect", nativeFillRoundRect},
    {"setCursor", nativeSetCursor},
    {"drawChar", nativeDrawChar},
    {"writeChar", nativeWriteChar},
    {"print", nativePrint},
};

Value intOf(int64_t v) { return Value::integer(v); }

Value minipaintBlitSrc(const Value& v) { return Value::object(Ref<BlitSrc>(mpOf(v)->Src())); }
Value minipaintInk(const Value& v) { return intOf(mpOf(v)->Ink()); }
// Any Int is accepted here; whether it fits the matrix is decided in PutPixel when something is
// drawn.
void setMinipaintInk(const Value& o, const Value& v) { mpOf(o)->SetInk(checkInt(v)); }
Value minipaintBg(const Value& v) { return intOf(mpOf(v)->Bg()); }
void setMinipaintBg(const Value& o, const Value& v) { mpOf(o)->SetBg(checkInt(v)); }
Value minipaintCursorX(const Value& v) { return intOf(mpOf(v)->CursorX()); }
// SetCursor takes both coordinates, so each of the two cursor setters passes the other one back
// unchanged.
void setMinipaintCursorX(const Value& o, const Value& v) { mpOf(o)->SetCursor(checkInt(v), mpOf(o)->CursorY()); }
Value minipaintCursorY(const Value& v) { return intOf(mpOf(v)->CursorY()); }
void setMinipaintCursorY(const Value& o, const Value& v) { mpOf(o)->SetCursor(mpOf(o)->CursorX(), checkInt(v)); }
Value minipaintTextSize(const Value& v) { return intOf(mpOf(v)->TextSize()); }
// Zero and negative sizes are stored as 1, so a read may not return what was written.
void setMinipaintTextSize(const Value& o, const Value& v) { mpOf(o)->SetTextSize(checkInt(v)); }
Value minipaintWrap(const Value& v) { return Value::boolean(mpOf(v)->Wrap()); }
void setMinipaintWrap(const Value& o, const Value& v) {
  if (!v.isBool()) raiseTypeMismatch("Bool", v);
  mpOf(o)->SetWrap(v.asBool());
}
Value minipaintWidth(const Value& v) { return intOf(mpOf(v)->Width()); }
Value minipaintHeight(const Value& v) { return intOf(mpOf(v)->Height()); }

}  // namespace

// Properties registered without a setter, such as blitSrc, width and height, have only a getter.
// languageType is what WexelType returns for each painter, and it stays null until the last line
// here has run, so registration must come before scripts use painters.
void registerMinipaintType() {
  Type* t = NewRegisteringType(Minipaint::kHostName, nullZero, MakePointerTypeCheckCoerce<Minipaint>(Minipaint::kHostName));
  t->registerProperty("blitSrc", "BlitSrc", minipaintBlitSrc);
  t->registerProperty("ink", "Int", minipaintInk, setMinipaintInk);
  t->registerProperty("bg", "Int", minipaintBg, setMinipaintBg);
  t->registerProperty("cursorX", "Int", minipaintCursorX, setMinipaintCursorX);
  t->registerProperty("cursorY", "Int", minipaintCursorY, setMinipaintCursorY);
  t->registerProperty("textSize", "Int", minipaintTextSize, setMinipaintTextSize);
  t->registerProperty("wrap", "Bool", minipaintWrap, setMinipaintWrap);
  t->registerProperty("width", "Int", minipaintWidth);
  t->registerProperty("height", "Int", minipaintHeight);
  t->registerNativeMethods(kMinipaintMethods);
  t->registerNativeClassMethod("new", nativeNew);
  GetTypeRegistrar()->RegisterCurrentType(t);
  Minipaint::languageType = t;
}

}  // namespace wexel
