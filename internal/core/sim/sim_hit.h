// Hit tests between two entities' hit areas, and the bounce that answers a
// hit: plain arithmetic on doubles, run by whichever thread steps the game.
//
// The tests and the response work on HitBody views: an entity with its hit
// area and its position as the caller read them. A response that moves an
// entity installs the new position on the entity and keeps the body's copy
// in step, so a pass can go on testing from its bodies without reading the
// entities again.
#pragma once

#include <cstdint>

#include "internal/core/sim/sim_entity.h"

namespace wexel {

struct HitBody {
  SimEntity* entity = nullptr;
  const HitArea* area = nullptr;  // held by the caller for as long as the body is used
  double x = 0, y = 0;            // the entity's anchor

  // Only movers (not anchored, active) change velocity or position.
  bool mover() const noexcept { return !entity->Anchored() && entity->Active(); }
  // Installs (x, y) on the entity.
  void moveTo(double nx, double ny);
};

// A hit: the normal (nx, ny) is a unit vector from A toward B (the
// degenerate cases aside), (px, py) the contact point, depth the overlap
// along the normal. No hit has every number 0.
struct HitResult {
  bool hit = false;
  double nx = 0, ny = 0;
  double px = 0, py = 0;
  double depth = 0;
};

// World shapes.
struct WorldRect {
  double left, top, right, bottom;
};
struct WorldCircle {
  double cx, cy, r;
};
WorldRect worldRect(const HitBody& b) noexcept;
WorldCircle worldCircle(const HitBody& b) noexcept;

HitResult hitCircleCircle(const HitBody& a, const HitBody& b) noexcept;
// The normal points from the rectangle toward the circle.
HitResult hitCircleRect(const HitBody& c, const HitBody& r) noexcept;
HitResult hitRectRect(const HitBody& a, const HitBody& b) noexcept;
// By shapes; every normal points from A toward B.
HitResult hitTestPair(const HitBody& a, const HitBody& b) noexcept;

// The fallback normal when the distance it would be taken along vanishes:
// against X's motion relative to Y, else from Y's anchor toward X's, else
// (1, 0).
void degenerateNormal(const HitBody& x, const HitBody& y, double& nx, double& ny) noexcept;

// What a response moved.
enum HitMoved : unsigned { kMovedNone = 0, kMovedA = 1, kMovedB = 2 };

// Exchanges (two movers) or reflects (one) the velocities' normal parts when
// the pair approaches along n.
void applyBounceVelocity(HitBody& a, HitBody& b, double nx, double ny) noexcept;
// Pushes the movers apart by depth + 0.5 along n (half each when both move).
unsigned separatePair(HitBody& a, HitBody& b, bool moverA, bool moverB, double nx, double ny, double depth);
// Velocity first, then separation (also when the pair was not approaching).
unsigned applyBounce(HitBody& a, HitBody& b, double nx, double ny, double depth);

}  // namespace wexel
