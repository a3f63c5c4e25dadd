/*
 * Tests pairs of circles and rectangles for overlap and answers a hit with a bounce. hitTestPair
 * picks the routine by shape and yields a normal, a contact point and a depth; applyBounce uses
 * the normal to change velocities, then the normal and depth to push the movers apart. Positions
 * are taken from the bodies, while velocities are read from and written to the entities.
 */
#include "internal/core/sim/sim_hit.h"

#include <algorithm>
#include <cmath>

namespace wexel {

namespace {

// Lengths up to this count as zero and give no direction; approach speeds up to this count as no
// approach.
constexpr double kEps = 1e-9;

// Neither cast is checked here; callers must already know the shape, as hitTestPair does from
// Shape().
const RectHitArea& rectOf(const HitBody& b) noexcept { return static_cast<const RectHitArea&>(*b.area); }
const CircleHitArea& circleOf(const HitBody& b) noexcept { return static_cast<const CircleHitArea&>(*b.area); }

HitResult hitAt(double nx, double ny, double px, double py, double depth) noexcept {
  return HitResult{true, nx, ny, px, py, depth};
}

// (dx, dy) / len as the normal, or the degenerate normal of (x, y) when len
// vanishes (then false).
bool unitNormal(double dx, double dy, double len, const HitBody& x, const HitBody& y, double& nx,
                double& ny) noexcept {
  if (len > kEps) {
    nx = dx / len;
    ny = dy / len;
    return true;
  }
  degenerateNormal(x, y, nx, ny);
  return false;
}

}  // namespace

void HitBody::moveTo(double nx, double ny) {
  x = nx;
  y = ny;
  entity->SetAt(Point{nx, ny});
}

// The area's rectangle is relative to the anchor: anchor (100, 50), top left (-10, -5) and size
// 20x10 give left 90, top 45, right 110, bottom 55.
WorldRect worldRect(const HitBody& b) noexcept {
  const Rect& r = rectOf(b).GetRect();
  double left = b.x + r.TopLeft.X, top = b.y + r.TopLeft.Y;
  return WorldRect{left, top, left + r.Sz.W, top + r.Sz.H};
}

WorldCircle worldCircle(const HitBody& b) noexcept {
  const CircleHitArea& c = circleOf(b);
  return WorldCircle{b.x + c.Center().X, b.y + c.Center().Y, c.Radius()};
}

// Radii 5 and 5 with centres (0, 0) and (8, 0): 64 < 100 is a hit with normal (1, 0), contact (5,
// 0) on A's rim and depth 2.
HitResult hitCircleCircle(const HitBody& a, const HitBody& b) noexcept {
  WorldCircle ca = worldCircle(a), cb = worldCircle(b);
  double dx = cb.cx - ca.cx, dy = cb.cy - ca.cy;
  double dist2 = dx * dx + dy * dy;
  double rsum = ca.r + cb.r;
  // Touching circles do not hit (nor does anything not a number).
  if (!(dist2 < rsum * rsum)) return {};
  double dist = std::sqrt(dist2);
  double nx, ny;
  // Centres that coincide count as distance 0, so the depth is the full sum of the radii.
  if (!unitNormal(dx, dy, dist, a, b, nx, ny)) dist = 0;
  return hitAt(nx, ny, ca.cx + nx * ca.r, ca.cy + ny * ca.r, rsum - dist);
}

HitResult hitCircleRect(const HitBody& c, const HitBody& r) noexcept {
  WorldCircle wc = worldCircle(c);
  WorldRect wr = worldRect(r);
  const double cx = wc.cx, cy = wc.cy;
  // The clamp below would hide a rectangle that is not a number.
  if (std::isnan(wr.left) || std::isnan(wr.top) || std::isnan(wr.right) || std::isnan(wr.bottom)) return {};
  // Strictly inside only. A centre exactly on an edge goes to the closest-point case, where the
  // distance is 0 and the fallback normal is used.
  if (wr.left < cx && cx < wr.right && wr.top < cy && cy < wr.bottom) {
    // The centre is inside: out through the nearest edge. Ties keep the
    // earlier candidate: left before right, a side before the top, the top
    // before the bottom.
    double dl = cx - wr.left, dr = wr.right - cx, dt = cy - wr.top, db = wr.bottom - cy;
    double nx, ny, px, py, m;
    if (dl > dr) {
      nx = 1, ny = 0, m = dr, px = wr.right;
    } else {
      nx = -1, ny = 0, m = dl, px = wr.left;
    }
    py = cy;
    if (m > dt) nx = 0, ny = -1, px = cx, py = wr.top, m = dt;
    if (m > db) nx = 0, ny = 1, px = cx, py = wr.bottom, m = db;
    // The centre travels m to reach the edge and the radius more to clear it. With a rectangle
    // from (0, 0) to (100, 40), centre (90, 20) and radius 5, the right edge wins with m 10 and
    // the depth is 15.
    return hitAt(nx, ny, px, py, wc.r + m);
  }
  // The closest point of the rectangle (its right or bottom edge when the
  // rectangle is inverted).
  double qx = std::min(std::max(cx, wr.left), wr.right);
  double qy = std::min(std::max(cy, wr.top), wr.bottom);
  double dx = cx - qx, dy = cy - qy;
  double d2 = dx * dx + dy * dy;
  // For that same rectangle and radius, centre (103, 20) has closest point (100, 20): 9 < 25 is a
  // hit with normal (1, 0) and depth 2.
  if (!(d2 < wc.r * wc.r)) return {};
  double d = std::sqrt(d2);
  double nx, ny;
  unitNormal(dx, dy, d, c, r, nx, ny);
  return hitAt(nx, ny, qx, qy, wc.r - d);
}

HitResult hitRectRect(const HitBody& a, const HitBody& b) noexcept {
  WorldRect ra = worldRect(a), rb = worldRect(b);
  double ox = std::min(ra.right, rb.right) - std::max(ra.left, rb.left);
  double oy = std::min(ra.bottom, rb.bottom) - std::max(ra.top, rb.top);
  // Edges that only touch do not hit (nor does anything not a number).
  if (!(ox > 0) || !(oy > 0)) return {};
  // The axis with the smaller overlap gives the shortest way out; equal overlaps go to the
  // vertical axis. A from (0, 0) to (10, 10) and B from (8, 2) to (18, 12) overlap by 2 and 8,
  // giving normal (1, 0), contact (10, 6) and depth 2.
  if (ox < oy) {
    double nx = (rb.left + rb.right) / 2 > (ra.left + ra.right) / 2 ? 1 : -1;
    double py = (std::max(ra.top, rb.top) + std::min(ra.bottom, rb.bottom)) / 2;
    return hitAt(nx, 0, nx > 0 ? ra.right : ra.left, py, ox);
  }
  double ny = (rb.top + rb.bottom) / 2 > (ra.top + ra.bottom) / 2 ? 1 : -1;
  double px = (std::max(ra.left, rb.left) + std::min(ra.right, rb.right)) / 2;
  return hitAt(0, ny, px, ny > 0 ? ra.bottom : ra.top, oy);
}

HitResult hitTestPair(const HitBody& a, const HitBody& b) noexcept {
  const int32_t sa = a.area->Shape(), sb = b.area->Shape();
  if (sa == kHitShapeCircle && sb == kHitShapeCircle) return hitCircleCircle(a, b);
  if (sa == kHitShapeCircle && sb == kHitShapeRect) {
    HitResult r = hitCircleRect(a, b);
    // hitCircleRect's normal runs from the rectangle, here B, to the circle, here A, so it is
    // turned round. With the rectangle as A, below, it already points from A to B.
    r.nx = -r.nx;
    r.ny = -r.ny;
    return r;
  }
  if (sa == kHitShapeRect && sb == kHitShapeCircle) return hitCircleRect(b, a);
  if (sa == kHitShapeRect && sb == kHitShapeRect) return hitRectRect(a, b);
  // A shape that is neither circle nor rectangle never hits.
  return {};
}

void degenerateNormal(const HitBody& x, const HitBody& y, double& nx, double& ny) noexcept {
  double dvx = x.entity->Vx() - y.entity->Vx(), dvy = x.entity->Vy() - y.entity->Vy();
  double len = std::hypot(dvx, dvy);
  if (len > kEps) {
    // With X moving at (3, 4) and Y at rest, the normal is (-0.6, -0.8).
    nx = -dvx / len;
    ny = -dvy / len;
    return;
  }
  // These are the anchors, not the shapes' centres, so areas whose centres coincide can still give
  // a direction here.
  double dx = x.x - y.x, dy = x.y - y.y;
  len = std::hypot(dx, dy);
  if (len > kEps) {
    nx = dx / len;
    ny = dy / len;
    return;
  }
  nx = 1;
  ny = 0;
}

void applyBounceVelocity(HitBody& a, HitBody& b, double nx, double ny) noexcept {
  const bool ma = a.mover(), mb = b.mover();
  SimEntity& ea = *a.entity;
  SimEntity& eb = *b.entity;
  // All four components are copied before any write, because B's new velocity needs A's old one.
  double avx = ea.Vx(), avy = ea.Vy(), bvx = eb.Vx(), bvy = eb.Vy();
  double va = avx * nx + avy * ny, vb = bvx * nx + bvy * ny;
  if (ma && mb) {
    // The normal points from A to B, so va - vb is the closing speed. With n (1, 0), va 3 and vb
    // -1, A leaves with -1 and B with 3; the parts across the normal stay as they were.
    if (va - vb <= kEps) return;  // not approaching along n
    ea.SetVelocity(avx + (vb - va) * nx, avy + (vb - va) * ny);
    eb.SetVelocity(bvx + (va - vb) * nx, bvy + (va - vb) * ny);
  } else if (ma) {
    // A body that is not a mover acts as a wall and its own velocity is ignored: va 3 becomes -3.
    // For B alone, approaching means a negative vb.
    if (va > kEps) ea.SetVelocity(avx - 2 * va * nx, avy - 2 * va * ny);
  } else if (mb) {
    if (vb < -kEps) eb.SetVelocity(bvx - 2 * vb * nx, bvy - 2 * vb * ny);
  }
}

unsigned separatePair(HitBody& a, HitBody& b, bool moverA, bool moverB, double nx, double ny, double depth) {
  // Written as a negation so that a depth that is not a number moves nothing, like zero or less.
  if (!(depth > 0)) return kMovedNone;
  double c = depth + 0.5;  // half a pixel beyond the overlap
  // Depth 2 makes c 2.5, so each body moves 1.25 and a gap of 0.5 is left along the normal.
  if (moverA && moverB) {
    a.moveTo(a.x - nx * c / 2, a.y - ny * c / 2);
    b.moveTo(b.x + nx * c / 2, b.y + ny * c / 2);
    return kMovedA | kMovedB;
  }
  if (moverA) {
    a.moveTo(a.x - nx * c, a.y - ny * c);
    return kMovedA;
  }
  if (moverB) {
    b.moveTo(b.x + nx * c, b.y + ny * c);
    return kMovedB;
  }
  return kMovedNone;
}

// The result tells only of position changes: with depth 0 it is kMovedNone even when the
// velocities changed.
unsigned applyBounce(HitBody& a, HitBody& b, double nx, double ny, double depth) {
  applyBounceVelocity(a, b, nx, ny);
  return separatePair(a, b, a.mover(), b.mover(), nx, ny, depth);
}

}  // namespace wexel
