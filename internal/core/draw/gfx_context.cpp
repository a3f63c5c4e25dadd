/*
 * Collects a path in raster coordinates, then turns it into anti-aliased pixels on the shared
 * raster. Path calls push each point through the current transform into AGG storage. fill() and
 * stroke() flatten the curves, optionally cut them into dashes or widen them into outlines, and
 * pass the result to renderPath, which rasterises it and colours the covered pixels from a Paint.
 * A non-finite point marks the path bad, and it then draws nothing until clearPath() resets it.
 * Text skips the path and goes straight to the face.
 */
#include "internal/core/draw/gfx_context.h"

#include "internal/core/draw/agg_without_srgb.h"  // before the other AGG headers

#include <agg_conv_curve.h>
#include <agg_conv_stroke.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_scanline_u.h>
#include <agg_span_allocator.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "internal/core/draw/font_face.h"

namespace wexel {

namespace {

using PixFmt = agg::pixfmt_rgba32_pre;
using RenBase = agg::renderer_base<PixFmt>;
using Rasterizer = agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl>;

// Rounds towards minus infinity where C++ division rounds towards zero, so patterns keep their
// rhythm across raster zero: floorDiv(-1, 8) is -1, while -1 / 8 is 0. b must not be zero.
int64_t floorDiv(int64_t a, int64_t b) noexcept {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// For a positive b the result lies in [0, b), even for negative a: floorMod(-1, 8) is -1 + 8 = 7.
// That makes it usable as a tile index.
int64_t floorMod(int64_t a, int64_t b) noexcept { return a - floorDiv(a, b) * b; }

// The channels stay premultiplied, as the premultiplied pixel format expects.
agg::rgba8 toAgg(PremulRGBA c) noexcept { return agg::rgba8(c.R, c.G, c.B, c.A); }

// The gradient's colour at parameter t: premultiplied channels widened to
// 16 bits, mixed, truncated, then narrowed by truncation.
PremulRGBA gradientMix(const Color& a, const Color& b, double t) noexcept {
  RGBA64 p = colorRGBA(a), q = colorRGBA(b);
  auto mix = [t](uint16_t c1, uint16_t c2) {
    // Halfway between 0 and 65535 is 32767.5, cut to 32767, and dividing by 256 gives 127.
    // gradientAt passes only t between the stops, so the sum fits 16 bits.
    return uint8_t(uint32_t(double(c1) * (1 - t) + double(c2) * t) / 256);
  };
  return PremulRGBA{mix(p.R, q.R), mix(p.G, q.G), mix(p.B, q.B), mix(p.A, q.A)};
}

// Samples a paint over one span. Tile rows are read once per span.
class PaintSpan {
 public:
  explicit PaintSpan(const Paint& p) : p_(p) {
    if (p.kind == Paint::Kind::Gradient) {
      dx_ = p.x1 - p.x0;
      dy_ = p.y1 - p.y0;
      len2_ = dx_ * dx_ + dy_ * dy_;
    }
    if (p.kind == Paint::Kind::Tile) {
      ImageRect b = p.tile->Bounds();
      bx_ = b.MinX, by_ = b.MinY, tw_ = b.MaxX - b.MinX, th_ = b.MaxY - b.MinY;
      row_.resize(size_t(tw_) * 4);
    }
  }
  // Part of AGG's span generator interface, called before rendering; the constructor has already
  // done the set-up.
  void prepare() {}
  void generate(agg::rgba8* span, int x, int y, unsigned len) {
    switch (p_.kind) {
      case Paint::Kind::Solid: {
        agg::rgba8 c = toAgg(colorToPremulRGBA(p_.c0));
        std::fill(span, span + len, c);
        break;
      }
      case Paint::Kind::Checker: {
        agg::rgba8 a = toAgg(colorToPremulRGBA(p_.c0)), b = toAgg(colorToPremulRGBA(p_.c1));
        int64_t qy = floorDiv(y, p_.cell);
        // x is widened before i is added, because int plus unsigned would turn a negative x into a
        // huge value. The parity of column plus row picks the colour: with cell 8, pixel (-1, 0)
        // gives -1 + 0, odd, so c1, and (0, 0) gives c0.
        for (unsigned i = 0; i < len; ++i) span[i] = ((floorDiv(int64_t(x) + i, p_.cell) + qy) & 1) ? b : a;
        break;
      }
      case Paint::Kind::Gradient:
        for (unsigned i = 0; i < len; ++i) span[i] = toAgg(gradientAt(double(int64_t(x) + i), double(y)));
        break;
      case Paint::Kind::Tile: {
        p_.tile->ReadRowRGBA(by_ + floorMod(y, th_), row_.data());
        // Only the first column needs the modulo; the loop then wraps by comparison. With a tile 5
        // wide and x = -2 the columns run 3, 4, 0, 1.
        int64_t col = floorMod(x, tw_);
        for (unsigned i = 0; i < len; ++i) {
          const uint8_t* s = row_.data() + col * 4;
          span[i] = agg::rgba8(s[0], s[1], s[2], s[3]);
          if (++col == tw_) col = 0;
        }
        break;
      }
    }
  }
  PremulRGBA gradientAt(double px, double py) const noexcept {
    // Both stops coincide, so there is no direction to project on and the division below would be
    // by zero.
    if (len2_ == 0) return colorToPremulRGBA(p_.c1);
    // Projects the pixel on the line between the stops, as a fraction of its length. With stops
    // (0, 0) and (10, 0), pixel (3, 7) gives 30 / 100 = 0.3; its distance sideways has no effect.
    double t = ((px - p_.x0) * dx_ + (py - p_.y0) * dy_) / len2_;
    if (t <= 0) return colorToPremulRGBA(p_.c0);
    if (t >= 1) return colorToPremulRGBA(p_.c1);
    return gradientMix(p_.c0, p_.c1, t);
  }

 private:
  // Held by reference, so the paint must outlive the span.
  const Paint& p_;
  double dx_ = 0, dy_ = 0, len2_ = 0;
  int64_t bx_ = 0, by_ = 0, tw_ = 1, th_ = 1;
  std::vector<uint8_t> row_;
};

// Arcs of at most a quarter turn as cubic curves: exact under the affine
// transform, flattened adaptively by the renderer.
constexpr double kKappa = 0.5522847498307936;

}  // namespace

PremulRGBA paintColorAt(const Paint& p, int64_t px, int64_t py) {
  PaintSpan s(p);
  agg::rgba8 c;
  s.generate(&c, int(px), int(py), 1);
  if (p.kind == Paint::Kind::Tile || p.kind == Paint::Kind::Checker || p.kind == Paint::Kind::Solid)
    return PremulRGBA{c.r, c.g, c.b, c.a};
  return s.gradientAt(double(px), double(py));
}

struct GfxContext::PathImpl {
  agg::path_storage path;
  // False for an empty path and also after newSubPath(), when earlier vertices are still stored;
  // lineTo and quadTo then begin with a move.
  bool hasCur = false;
  Point cur, start;   // in raster coordinates
  bool bad = false;   // a non-finite coordinate was added: draw nothing
};

GfxContext::GfxContext(std::shared_ptr<RgbaRaster> raster)
    : raster_(std::move(raster)), path_(std::make_unique<PathImpl>()) {}

// Defined here because destroying the unique_ptr needs PathImpl complete, and the header only
// declares it.
GfxContext::~GfxContext() = default;

Point GfxContext::map(double x, double y) const noexcept {
  const double* m = s_.m;
  Point p{m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
  // Sets the flag through the pointer, which a const method may do. The flag stays set, so one bad
  // point drops the whole path, not just its own segment.
  if (!std::isfinite(p.X) || !std::isfinite(p.Y)) path_->bad = true;
  return p;
}

void GfxContext::clearPath() {
  path_->path.remove_all();
  path_->hasCur = false;
  path_->bad = false;
}

void GfxContext::newSubPath() { path_->hasCur = false; }

void GfxContext::moveTo(double x, double y) {
  Point p = map(x, y);
  path_->path.move_to(p.X, p.Y);
  path_->hasCur = true;
  path_->cur = path_->start = p;
}

void GfxContext::lineTo(double x, double y) {
  if (!path_->hasCur) return moveTo(x, y);
  Point p = map(x, y);
  path_->path.line_to(p.X, p.Y);
  path_->cur = p;
}

void GfxContext::quadTo(double cx, double cy, double x, double y) {
  if (!path_->hasCur) moveTo(cx, cy);
  Point c = map(cx, cy), p = map(x, y);
  path_->path.curve3(c.X, c.Y, p.X, p.Y);
  path_->cur = p;
}

void GfxContext::closePath() {
  if (!path_->hasCur) return;
  path_->path.close_polygon();
  path_->cur = path_->start;
}

void GfxContext::addEllipse(double cx, double cy, double rx, double ry) {
  // Four quarter arcs, starting at angle 0 and turning towards +y.
  double kx = rx * kKappa, ky = ry * kKappa;
  newSubPath();
  moveTo(cx + rx, cy);
  auto cubic = [this](double x1, double y1, double x2, double y2, double x, double y) {
    Point a = map(x1, y1), b = map(x2, y2), e = map(x, y);
    path_->path.curve4(a.X, a.Y, b.X, b.Y, e.X, e.Y);
    path_->cur = e;
  };
  // Control points lie on the tangents at the arc's ends, so the quarters meet smoothly. With
  // centre 0 and both radii 100, this one leaves (100, 0) by way of (100, 55.2) and (55.2, 100)
  // and ends at (0, 100).
  cubic(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
  cubic(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
  cubic(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
  cubic(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
  closePath();
  // Without this, a following lineTo would carry on from the closed shape.
  newSubPath();
}

void GfxContext::addRect(double x, double y, double w, double h) {
  newSubPath();
  moveTo(x, y);
  lineTo(x + w, y);
  lineTo(x + w, y + h);
  lineTo(x, y + h);
  closePath();
  newSubPath();
}

void GfxContext::addRoundedRect(double x, double y, double w, double h, double r) {
  if (r <= 0) return addRect(x, y, w, h);
  double k = r * kKappa;
  auto cubic = [this](double x1, double y1, double x2, double y2, double ex, double ey) {
    Point a = map(x1, y1), b = map(x2, y2), e = map(ex, ey);
    path_->path.curve4(a.X, a.Y, b.X, b.Y, e.X, e.Y);
    path_->cur = e;
  };
  double x2 = x + w, y2 = y + h;
  newSubPath();
  moveTo(x + r, y);
  lineTo(x2 - r, y);
  // Each control point sits r - k from the square corner: about 4.48 for r = 10, where k is about
  // 5.52.
  cubic(x2 - r + k, y, x2, y + r - k, x2, y + r);
  lineTo(x2, y2 - r);
  cubic(x2, y2 - r + k, x2 - r + k, y2, x2 - r, y2);
  lineTo(x + r, y2);
  cubic(x + r - k, y2, x, y2 - r + k, x, y2 - r);
  lineTo(x, y + r);
  cubic(x, y + r - k, x + r - k, y, x + r, y);
  closePath();
  newSubPath();
}

void GfxContext::addPolygon(const std::vector<Point>& pts) {
  if (pts.empty()) return;
  newSubPath();
  moveTo(pts[0].X, pts[0].Y);
  for (size_t i = 1; i < pts.size(); ++i) lineTo(pts[i].X, pts[i].Y);
  closePath();
  newSubPath();
}

void GfxContext::addArc(double cx, double cy, double rx, double ry, double a1, double a2) {
  double span = a2 - a1;
  // Checked before the turn count is worked out, since a NaN must not reach the conversion to int.
  if (!std::isfinite(span)) {
    path_->bad = true;
    return;
  }
  // Sixteen segments per full turn at most keep each quadratic's control
  // point well defined.
  int turns = std::max(1, int(std::min(std::ceil(std::fabs(span) / (2 * std::numbers::pi)), 1e6)));
  // A span of 3 pi is 1.5 turns, rounded up to 2, so 32 segments of 3 pi / 32 each. A zero span
  // still gives 16 segments, all of zero length.
  int n = 16 * turns;
  double step = span / n;
  double sx = cx + rx * std::cos(a1), sy = cy + ry * std::sin(a1);
  if (path_->hasCur)
    lineTo(sx, sy);
  else
    moveTo(sx, sy);
  // The tangents at both ends of a segment meet at this multiple of the radius. For a full turn
  // the step is pi / 8 and k is about 1.0196.
  double k = 1 / std::cos(step / 2);
  for (int i = 0; i < n; ++i) {
    // Computed from i each time, so rounding errors do not add up along the arc. A negative step
    // runs the arc the other way.
    double t0 = a1 + step * i, t1 = t0 + step, tm = t0 + step / 2;
    quadTo(cx + rx * std::cos(tm) * k, cy + ry * std::sin(tm) * k, cx + rx * std::cos(t1), cy + ry * std::sin(t1));
  }
}

void GfxContext::translate(double dx, double dy) {
  double* m = s_.m;
  // The offset is in user space, so it goes through the linear part first: after a quarter turn,
  // translate(10, 0) adds 10 to m[5], not m[4].
  m[4] += m[0] * dx + m[2] * dy;
  m[5] += m[1] * dx + m[3] * dy;
}

void GfxContext::rotate(double radians) {
  double c = std::cos(radians), s = std::sin(radians);
  double* m = s_.m;
  // All four products read the old matrix, so they are finished before any entry is overwritten.
  // m[4] and m[5] stay, which makes the current user origin the pivot.
  double a = m[0] * c + m[2] * s, b = m[1] * c + m[3] * s;
  double cc = -m[0] * s + m[2] * c, d = -m[1] * s + m[3] * c;
  m[0] = a, m[1] = b, m[2] = cc, m[3] = d;
}

void GfxContext::save() { saved_.push_back(s_); }

bool GfxContext::restore() {
  if (saved_.empty()) return false;
  s_ = std::move(saved_.back());
  saved_.pop_back();
  return true;
}

namespace {

// Ends the vertex stream at the first non-finite vertex (a huge width can
// still overflow), so nothing non-finite reaches the rasteriser's integer
// conversion.
template <class Source>
class FiniteVertices {
 public:
  explicit FiniteVertices(Source& s) : s_(s) {}
  void rewind(unsigned id) {
    s_.rewind(id);
    done_ = false;
  }
  unsigned vertex(double* x, double* y) {
    if (done_) return agg::path_cmd_stop;
    unsigned cmd = s_.vertex(x, y);
    // Only vertex commands are tested, since other commands need not carry coordinates.
    if (agg::is_vertex(cmd) && !(std::isfinite(*x) && std::isfinite(*y))) {
      done_ = true;
      return agg::path_cmd_stop;
    }
    return cmd;
  }

 private:
  Source& s_;
  bool done_ = false;
};

// The parameter range [t0, t1] of the segment a-b inside the box, or false.
bool clipSegment(double ax, double ay, double bx, double by, double x0, double y0, double x1, double y1, double& t0,
                 double& t1) {
  t0 = 0, t1 = 1;
  double dx = bx - ax, dy = by - ay;
  // A point at t is inside a side when p * t <= q, for left, right, top and bottom in turn. From
  // (0, 0) to (100, 0) with the box's x from 20 to 50, the left side gives t0 = 0.2 and the right
  // t1 = 0.5.
  double p[4] = {-dx, dx, -dy, dy}, q[4] = {ax - x0, x1 - ax, ay - y0, y1 - ay};
  for (int i = 0; i < 4; ++i) {
    // The segment runs parallel to this side: it is either wholly outside or not limited by it.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    double r = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, r);
    else
      t1 = std::min(t1, r);
    if (t0 > t1) return false;
  }
  return true;
}

// The dashes of a flattened path as open polylines, generated only where
// they can touch the box (the raster plus a margin for the line's width);
// outside it the pattern only advances, so a line far longer than the
// picture costs no more than the part that shows. Each sub-path starts the
// pattern afresh; a closed one is dashed along its closing side too.
class Dasher {
 public:
  Dasher(const std::vector<double>& dash, agg::path_storage& out) : dash_(dash), out_(out) {
    for (double d : dash) period_ += d;
  }
  void start() {
    idx_ = 0;
    rem_ = dash_[0];
    down_ = false;
  }
  // Advances the pattern by d without drawing.
  void skip(double d) {
    // The skipped stretch leaves a gap, so the next dash must start with a move.
    down_ = false;
    if (d < rem_) {
      rem_ -= d;
      return;
    }
    // Finishes the current element first, then drops whole periods, which return to the same
    // element. With dashes {4, 2} just started, skip(27) leaves 23, then 5 after fmod; the gap
    // takes 2, and the last 3 leave 1 of the next dash. The period must be above zero.
    d -= rem_;
    next();
    d = std::fmod(d, period_);
    while (d >= rem_) {
      d -= rem_;
      next();
    }
    rem_ -= d;
  }
  // Walks from a to b (length len) drawing the "on" elements.
  void walk(double ax, double ay, double bx, double by, double len) {
    double s = 0;
    while (s < len) {
      double step = std::min(rem_, len - s);
      if (on()) {
        double t = s / len, u = (s + step) / len;
        // down_ survives from one walk to the next, so a dash that turns a corner stays one
        // polyline and gets a proper join there.
        if (!down_) {
          out_.move_to(ax + (bx - ax) * t, ay + (by - ay) * t);
          down_ = true;
        }
        out_.line_to(ax + (bx - ax) * u, ay + (by - ay) * u);
      }
      s += step;
      rem_ -= step;
      if (rem_ <= 0) {
        next();
        down_ = false;
      }
    }
  }

 private:
  bool on() const noexcept { return idx_ % 2 == 0; }
  void next() {
    idx_ = (idx_ + 1) % dash_.size();
    rem_ = dash_[idx_];
  }
  const std::vector<double>& dash_;
  agg::path_storage& out_;
  double period_ = 0, rem_ = 0;
  size_t idx_ = 0;
  bool down_ = false;
};

template <class Source>
agg::path_storage dashVisible(Source& src, const std::vector<double>& dash, double x0, double y0, double x1,
                              double y1) {
  agg::path_storage out;
  Dasher d(dash, out);
  std::vector<Point> pts;
  auto flush = [&](bool closed) {
    // Adds the closing side as an ordinary segment.
    if (closed && pts.size() > 1) pts.push_back(pts.front());
    d.start();
    for (size_t i = 1; i < pts.size(); ++i) {
      Point a = pts[i - 1], b = pts[i];
      double len = std::hypot(b.X - a.X, b.Y - a.Y);
      // Repeated points and non-finite lengths are passed over without advancing the pattern.
      if (!(len > 0) || !std::isfinite(len)) continue;
      double t0, t1;
      if (!clipSegment(a.X, a.Y, b.X, b.Y, x0, y0, x1, y1, t0, t1)) {
        d.skip(len);
        continue;
      }
      // The two skips and the walk add up to len, so dashes appear where a full walk would put
      // them: for length 100 with t0 = 0.2 and t1 = 0.5, skip 20, walk 30, skip 50.
      if (t0 > 0) d.skip(t0 * len);
      Point p{a.X + (b.X - a.X) * t0, a.Y + (b.Y - a.Y) * t0}, q{a.X + (b.X - a.X) * t1, a.Y + (b.Y - a.Y) * t1};
      d.walk(p.X, p.Y, q.X, q.Y, (t1 - t0) * len);
      if (t1 < 1) d.skip((1 - t1) * len);
    }
    pts.clear();
  };
  src.rewind(0);
  double x, y;
  unsigned cmd;
  while (!agg::is_stop(cmd = src.vertex(&x, &y))) {
    if (agg::is_move_to(cmd)) {
      flush(false);
      pts.push_back(Point{x, y});
    } else if (agg::is_vertex(cmd)) {
      pts.push_back(Point{x, y});
    } else if (agg::is_end_poly(cmd)) {
      flush(agg::is_closed(cmd));
    }
  }
  // A last open sub-path may have no closing command, so it is still waiting here.
  flush(false);
  return out;
}

template <class Source>
void renderPath(RgbaRaster& r, Source& rawSrc, const Paint& paint) {
  FiniteVertices<Source> src(rawSrc);
  ImageRect b = r.Bounds();
  int64_t w = b.MaxX - b.MinX, h = b.MaxY - b.MinY;
  if (w <= 0 || h <= 0) return;
  // Wraps the raster's own memory, so rendering writes straight into it.
  agg::rendering_buffer buf(r.at(b.MinX, b.MinY), unsigned(w), unsigned(h), int(r.stride()));
  PixFmt pf(buf);
  RenBase rb(pf);
  Rasterizer ras;
  // Clips while coordinates are still doubles, before they become the rasteriser's integers.
  ras.clip_box(0, 0, double(w), double(h));
  ras.filling_rule(agg::fill_non_zero);
  ras.add_path(src);
  agg::scanline_u8 sl;
  if (paint.kind == Paint::Kind::Solid) {
    agg::render_scanlines_aa_solid(ras, sl, rb, toAgg(colorToPremulRGBA(paint.c0)));
    return;
  }
  agg::span_allocator<agg::rgba8> alloc;
  PaintSpan gen(paint);
  agg::render_scanlines_aa(ras, sl, rb, alloc, gen);
}

}  // namespace

void GfxContext::fill(bool preserve) {
  if (!path_->bad) {
    agg::conv_curve<agg::path_storage> curve(path_->path);
    renderPath(*raster_, curve, s_.fill);
  }
  // A bad path is cleared too, unless preserve is set, in which case it stays bad for the next
  // call.
  if (!preserve) clearPath();
}

void GfxContext::stroke() {
  if (!path_->bad && std::isfinite(s_.lineWidth)) {
    agg::conv_curve<agg::path_storage> curve(path_->path);
    // Generic because the dashed and plain branches use different stroke types.
    auto setup = [this](auto& st) {
      st.width(s_.lineWidth);
      st.line_cap(s_.cap == LineCapKind::Round ? agg::round_cap
                  : s_.cap == LineCapKind::Butt ? agg::butt_cap
                                                : agg::square_cap);
      st.line_join(s_.join == LineJoinKind::Round ? agg::round_join : agg::bevel_join);
    };
    double period = 0;
    for (double d : s_.dash) period += d;
    // A pattern far below a pixel (only possible for a hairline that covers
    // next to nothing) is drawn as a continuous line.
    if (s_.dash.size() >= 2 && period >= 0.05) {
      ImageRect b = raster_->Bounds();
      // Must cover how far a stroke reaches past its centre line. For width 10 a square cap's
      // corner reaches about 7.1, within the margin of 12.
      double margin = s_.lineWidth + 2;
      agg::path_storage dashes =
          dashVisible(curve, s_.dash, double(b.MinX) - margin, double(b.MinY) - margin,
                      double(b.MaxX - b.MinX) + margin, double(b.MaxY - b.MinY) + margin);
      agg::conv_stroke<agg::path_storage> st(dashes);
      setup(st);
      renderPath(*raster_, st, s_.stroke);
    } else {
      agg::conv_stroke<agg::conv_curve<agg::path_storage>> st(curve);
      setup(st);
      renderPath(*raster_, st, s_.stroke);
    }
  }
  clearPath();
}

double GfxContext::measureString(std::string_view text) const {
  return s_.face ? s_.face->Measure(text) : 0.0;
}

void GfxContext::drawString(std::string_view text, double x, double y) {
  // The position goes to the face as given, not through map(), so translate and rotate do not move
  // text.
  if (s_.face && std::isfinite(x) && std::isfinite(y)) s_.face->Draw(*raster_, text, x, y, colorToPremulRGBA(s_.color));
}

}  // namespace wexel
