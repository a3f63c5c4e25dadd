/*
 * Keeps the state that the interpreter thread and the engine's thread share about each entity, and
 * the list that says which entities are in a game. Listing an entity makes it active, and an
 * active entity refuses a new hit area; taking it off the list clears the flag and cuts its link
 * to the game. Bounded moves follow that link to learn the field size, then clamp the anchor by
 * field and shape. Getters copy values or references out under a lock, so callers work on them
 * with no lock held.
 */
#include "internal/core/sim/sim_entity.h"

#include <algorithm>

#include "internal/core/sim/sim_game_core.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/object_dynamic.h"

namespace wexel {

namespace {

// Process-wide; the first entity gets 1. Entities are made on any thread.
std::atomic<int64_t> gLastEntityID{0};

}  // namespace

// Each shape is tried by its concrete class, so a new kind of hit area needs its own line here or
// its values come back as null.
HitArea* asHitArea(const Value& v) noexcept {
  if (auto* r = v.objectAs<RectHitArea>()) return r;
  if (auto* c = v.objectAs<CircleHitArea>()) return c;
  return nullptr;
}

// ---------------------------------------------------------------- SimEntity

SimEntity::SimEntity() noexcept
    : Object(classIdOf<SimEntity>(), kCapTyped), id_(gLastEntityID.fetch_add(1, std::memory_order_relaxed) + 1) {}

int64_t LastSimEntityID() noexcept { return gLastEntityID.load(std::memory_order_relaxed); }

Ref<SimEntity> NewSimEntity() { return makeRef<SimEntity>(); }

// The check and the creation share one lock, so two threads reading for the first time get the
// same object.
Value SimEntity::Data() {
  std::lock_guard lk(mu_);
  if (data_.isNull()) data_ = Value::object(NewDynamicObject());
  return data_;
}

void SimEntity::SetData(Value v) {
  Value old;  // released outside the lock
  // Declared after old, the lock is let go first. Dropping the last reference to the data may run
  // destructors, which must not happen while the non-recursive mu_ is held.
  std::lock_guard lk(mu_);
  old = std::exchange(data_, std::move(v));
}

Ref<HitArea> SimEntity::GetHitArea() const {
  std::lock_guard lk(mu_);
  return hitArea_;
}

void SimEntity::SetHitArea(Ref<HitArea> area) {
  if (area && Active()) raise("SimEntity.setHitArea: entity is active");
  std::lock_guard lk(mu_);
  // The swap leaves the former area in the parameter, which outlives the lock guard, so it too is
  // released after unlocking.
  std::swap(hitArea_, area);
}

Point SimEntity::At() const {
  std::lock_guard lk(mu_);
  return at_;
}

void SimEntity::SetAt(Point p) {
  std::lock_guard lk(mu_);
  at_ = p;
}

void SimEntity::ReadShape(Point& at, Ref<HitArea>& area) const {
  std::lock_guard lk(mu_);
  at = at_;
  area = hitArea_;
}

Value SimEntity::DrawerSet() const {
  std::lock_guard lk(mu_);
  return drawerSet_;
}

void SimEntity::SetDrawerSet(Value v) {
  std::lock_guard lk(mu_);
  std::swap(drawerSet_, v);
}

void SimEntity::SetGameLink(std::shared_ptr<SimGameLink> link) {
  std::lock_guard lk(mu_);
  std::swap(game_, link);
}

Ref<SimGameCore> SimEntity::Game() const {
  std::shared_ptr<SimGameLink> link;
  {
    std::lock_guard lk(mu_);
    // The copied pointer keeps the link itself alive if SetGameLink replaces it meanwhile, and
    // lets gameOfLink run without the entity's lock.
    link = game_;
  }
  return gameOfLink(link.get());
}

Value SimEntity::GameValue() const {
  Ref<SimGameCore> g = Game();
  return g ? Value::object(g) : Value();
}

void SimEntity::MoveInBounds(double dx, double dy) {
  Ref<SimGameCore> g = Game();
  if (!g) raise("SimEntity.moveInBounds: entity has no SimGame");
  Size field = g->PixSize();
  const double W = field.W, H = field.H;
  // The last pixel is the limit: 99 for a width of 100. The floor of 0 keeps the range valid for
  // an empty field, where W - 1 would be -1.
  const double maxX = std::max(0.0, W - 1), maxY = std::max(0.0, H - 1);
  Point at;
  Ref<HitArea> area;
  ReadShape(at, area);
  auto clampTo = [](double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
  double x = clampTo(at.X + dx, 0, maxX);
  double y = clampTo(at.Y + dy, 0, maxY);
  if (area) {
    // The anchor positions that keep the shape inside [0, W] x [0, H],
    // narrowed to the field clamp; a shape that cannot fit keeps the clamp.
    double xlo, xhi, ylo, yhi;
    if (area->Shape() == kHitShapeRect) {
      const Rect& r = static_cast<const RectHitArea&>(*area).GetRect();
      // With W = 100, a rectangle starting at -10 and 20 wide gives 10 to 90, so an anchor headed
      // for 95 stops at 90.
      xlo = -r.TopLeft.X, xhi = W - r.TopLeft.X - r.Sz.W;
      ylo = -r.TopLeft.Y, yhi = H - r.TopLeft.Y - r.Sz.H;
    } else {
      const auto& c = static_cast<const CircleHitArea&>(*area);
      double rad = c.Radius();
      // A radius of 15 centred on the anchor gives 15 to 85 in a field 100 wide.
      xlo = rad - c.Center().X, xhi = W - rad - c.Center().X;
      ylo = rad - c.Center().Y, yhi = H - rad - c.Center().Y;
    }
    // Works per axis, so a shape too wide for the field is still held in vertically. A rectangle
    // from -60, 120 wide, in a field of 100 gives 60 to 40, an empty range, and v is returned as
    // it was.
    auto narrow = [&](double v, double lo, double hi, double maxV) {
      lo = std::max(0.0, lo);
      hi = std::min(maxV, hi);
      return hi >= lo ? clampTo(v, lo, hi) : v;
    };
    x = narrow(x, xlo, xhi, maxX);
    y = narrow(y, ylo, yhi, maxY);
  }
  SetAt(Point{x, y});
}

// ---------------------------------------------------------------- SimEntityList

SimEntityList::SimEntityList() : Object(classIdOf<SimEntityList>(), kCapTyped | kCapIterable) {
  items_.reserve(kInitialCapacity);
}

Ref<SimEntityList> NewSimEntityList() { return makeRef<SimEntityList>(); }

void SimEntityList::add(Ref<SimEntity> e) {
  if (!e) return;
  std::unique_lock lk(mu_);
  // Set under the list's lock, so no snapshot shows a newly added entity before it is active. The
  // game link is not set here.
  e->SetActive(true);
  items_.push_back(std::move(e));
}

void SimEntityList::Remove(SimEntity* e) {
  if (!e) return;
  Ref<SimEntity> dropped;  // released outside the lock
  std::unique_lock lk(mu_);
  e->SetActive(false);
  e->SetGameLink(nullptr);
  auto it = std::find_if(items_.begin(), items_.end(), [e](const Ref<SimEntity>& r) { return r.get() == e; });
  if (it == items_.end()) return;
  dropped = std::move(*it);
  items_.erase(it);
}

void SimEntityList::Clear() {
  std::vector<Ref<SimEntity>> old;
  // Reserved before locking; the swap hands this buffer to the list, which keeps its initial
  // capacity, while the old references are released after the inner block has unlocked.
  old.reserve(kInitialCapacity);
  {
    std::unique_lock lk(mu_);
    for (const Ref<SimEntity>& e : items_) {
      e->SetActive(false);
      e->SetGameLink(nullptr);
    }
    old.swap(items_);
  }
}

// The copy holds a counted reference to each entity, so one removed meanwhile stays valid for
// whoever is walking the snapshot.
std::vector<Ref<SimEntity>> SimEntityList::Snapshot() const {
  std::shared_lock lk(mu_);
  return items_;
}

int64_t SimEntityList::Len() const {
  std::shared_lock lk(mu_);
  return int64_t(items_.size());
}

// Scripts may add or remove entities inside a loop: the iterator walks the membership as it was
// when the loop began.
Ref<Iterator> SimEntityList::GetIter() { return makeRef<SnapshotIterator<SimEntity>>(Snapshot()); }

}  // namespace wexel
