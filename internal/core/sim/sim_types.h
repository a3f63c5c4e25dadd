// The language types of the game model. The desktop program registers them
// from its ordered list of its own types, one function per type, in its
// order: SimClock, SimEntityList, SimEntity, RectHitArea, CircleHitArea,
// SimCrossing, SimCrossings, SimMHEngine, SimHitEvent, SimCrossingEvent,
// SimHit, SimHits, Boundary, SimGameOptions.
#pragma once

namespace wexel {

void registerSimClockType();
void registerSimEntityListType();
// Declares `drawerSet` with the drawer-set type when that type has been
// registered before it; without one the entity has no such property.
void registerSimEntityType();
// The same with `sg` declared as the named game type, which registers later
// in the same program (the desktop program's SimGame).
void registerSimEntityTypeWithGame(const char* gameType);
void registerRectHitAreaType();
void registerCircleHitAreaType();
void registerSimCrossingType();
void registerSimCrossingsType();
void registerSimMHEngineType();
void registerSimHitEventType();
void registerSimCrossingEventType();
void registerSimHitType();
void registerSimHitsType();
void registerBoundaryType();
void registerSimGameOptionsType();

}  // namespace wexel
