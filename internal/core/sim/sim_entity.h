// Entities of a game, their collision shapes (hit areas) and the game's
// entity list.
//
// An entity is shared by reference by every list and value that holds it.
// The interpreter thread (scripts, drawers, the frame loop) and the
// motion-and-hit engine's thread both read and write it, so:
//   - the position, the hit area, the script's data, the drawer set and the
//     link to the game sit behind the entity's own small lock, and a reader
//     always gets a whole (x, y) pair that one writer stored;
//   - kinds, z-order, velocities and flags are atomic words (a pair such as
//     (vx, vy) is two words: a reader may see one half of a bounce).
// Hit areas never change after creation, so a held one can be read freely.
//
// The entity's game is a weak link: the game's destructor cuts it, and a
// reader gets a counted reference only while the game is still held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "internal/core/draw/geometry.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/object.h"
#include "internal/core/value/value.h"

namespace wexel {

class Type;
class SimGameCore;

// Reserved collision kinds: the engine's border entities, and the hit
// matrix's wildcard.
constexpr int32_t kKindBorder = -1;
constexpr int32_t kKindAll = -2;

enum HitAreaShape : int32_t { kHitShapeRect = 0, kHitShapeCircle = 1 };

// A collision shape, placed relative to its entity's anchor. Immutable.
class HitArea : public Object {
 public:
  int32_t Kind() const noexcept { return kind_; }
  int32_t Shape() const noexcept { return shape_; }

 protected:
  HitArea(uint32_t classId, int32_t shape, int32_t kind) noexcept
      : Object(classId, kCapTyped), shape_(shape), kind_(kind) {}

 private:
  const int32_t shape_;
  const int32_t kind_;
};

class RectHitArea final : public HitArea {
 public:
  static constexpr const char* kHostName = "RectHitArea";
  static inline Type* languageType = nullptr;  // set when "RectHitArea" registers
  RectHitArea(Rect r, int32_t kind) noexcept : HitArea(classIdOf<RectHitArea>(), kHitShapeRect, kind), rect_(r) {}
  Type* WexelType() const override { return languageType; }
  const Rect& GetRect() const noexcept { return rect_; }

 private:
  const Rect rect_;
};

class CircleHitArea final : public HitArea {
 public:
  static constexpr const char* kHostName = "CircleHitArea";
  static inline Type* languageType = nullptr;  // set when "CircleHitArea" registers
  CircleHitArea(Point center, double radius, int32_t kind) noexcept
      : HitArea(classIdOf<CircleHitArea>(), kHitShapeCircle, kind), center_(center), radius_(radius) {}
  Type* WexelType() const override { return languageType; }
  Point Center() const noexcept { return center_; }
  double Radius() const noexcept { return radius_; }

 private:
  const Point center_;
  const double radius_;
};

// The hit area a value holds (either shape), or null.
HitArea* asHitArea(const Value& v) noexcept;

// The cut-able link from entities (and the engine's thread) to their game:
// the game's destructor clears `game` under `mu`.
struct SimGameLink {
  std::mutex mu;
  SimGameCore* game = nullptr;
};

class SimEntity final : public Object {
 public:
  static constexpr const char* kHostName = "SimEntity";
  static constexpr const char* kIteratorName = "SimEntityListIterator";
  static inline Type* languageType = nullptr;  // set when "SimEntity" registers

  // A new entity: the next id, at (0, 0), visible and enabled.
  SimEntity() noexcept;
  Type* WexelType() const override { return languageType; }

  int64_t ID() const noexcept { return id_; }

  // The script's data: an empty DynamicObject is made on first read.
  Value Data();
  void SetData(Value v);

  Ref<HitArea> GetHitArea() const;
  // Raises "SimEntity.setHitArea: entity is active" for a non-null area on
  // an active entity; null is always taken.
  void SetHitArea(Ref<HitArea> area);

  Point At() const;
  void SetAt(Point p);
  // The position and the hit area, read together.
  void ReadShape(Point& at, Ref<HitArea>& area) const;

  Value DrawerSet() const;
  void SetDrawerSet(Value v);

  // The game, while it is still held by someone; else null.
  Ref<SimGameCore> Game() const;
  Value GameValue() const;
  void SetGameLink(std::shared_ptr<SimGameLink> link);

  double Vx() const noexcept { return vx_.load(std::memory_order_relaxed); }
  double Vy() const noexcept { return vy_.load(std::memory_order_relaxed); }
  void SetVx(double v) noexcept { vx_.store(v, std::memory_order_relaxed); }
  void SetVy(double v) noexcept { vy_.store(v, std::memory_order_relaxed); }
  void SetVelocity(double vx, double vy) noexcept {
    SetVx(vx);
    SetVy(vy);
  }

  // Narrow fields keep the low bits of what is stored.
  int32_t Kind() const noexcept { return kind_.load(std::memory_order_relaxed); }
  int32_t Subkind() const noexcept { return subkind_.load(std::memory_order_relaxed); }
  int32_t State() const noexcept { return state_.load(std::memory_order_relaxed); }
  int16_t Zorder() const noexcept { return zorder_.load(std::memory_order_relaxed); }
  void SetKind(int64_t k) noexcept { kind_.store(int32_t(uint32_t(uint64_t(k))), std::memory_order_relaxed); }
  void SetSubkind(int64_t k) noexcept { subkind_.store(int32_t(uint32_t(uint64_t(k))), std::memory_order_relaxed); }
  void SetState(int64_t s) noexcept { state_.store(int32_t(uint32_t(uint64_t(s))), std::memory_order_relaxed); }
  void SetZorder(int64_t z) noexcept { zorder_.store(int16_t(uint16_t(uint64_t(z))), std::memory_order_relaxed); }

  bool Anchored() const noexcept { return anchored_.load(std::memory_order_relaxed); }
  bool Visible() const noexcept { return visible_.load(std::memory_order_relaxed); }
  bool Enabled() const noexcept { return enabled_.load(std::memory_order_relaxed); }
  bool Active() const noexcept { return active_.load(std::memory_order_acquire); }
  bool Stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }
  void SetAnchored(bool b) noexcept { anchored_.store(b, std::memory_order_relaxed); }
  void SetVisible(bool b) noexcept { visible_.store(b, std::memory_order_relaxed); }
  void SetEnabled(bool b) noexcept { enabled_.store(b, std::memory_order_relaxed); }
  void SetActive(bool b) noexcept { active_.store(b, std::memory_order_release); }
  void SetStopped(bool b) noexcept { stopped_.store(b, std::memory_order_relaxed); }

  // Moves by (dx, dy), clamped to the game's field and, with a hit area,
  // so that the shape stays inside it where it can. Raises
  // "SimEntity.moveInBounds: entity has no SimGame" outside a game.
  void MoveInBounds(double dx, double dy);

 private:
  const int64_t id_;
  mutable std::mutex mu_;  // guards the five fields below
  Point at_;
  Ref<HitArea> hitArea_;
  Value data_;
  Value drawerSet_;
  std::shared_ptr<SimGameLink> game_;

  std::atomic<double> vx_{0}, vy_{0};
  std::atomic<int32_t> kind_{0}, subkind_{0}, state_{0};
  std::atomic<int16_t> zorder_{0};
  std::atomic<bool> anchored_{false}, visible_{true}, enabled_{true}, active_{false}, stopped_{false};
};

Ref<SimEntity> NewSimEntity();

// The last id handed out (the counter is process-wide; the first entity
// gets 1).
int64_t LastSimEntityID() noexcept;

// The entities of one game in insertion order. The lock guards membership
// and order only; the engine, drawing and iteration work on snapshots.
class SimEntityList final : public Object, public Iterable {
 public:
  static constexpr const char* kHostName = "SimEntityList";
  static inline Type* languageType = nullptr;  // set when "SimEntityList" registers
  static constexpr size_t kInitialCapacity = 32;

  SimEntityList();
  Type* WexelType() const override { return languageType; }
  Iterable* asIterable() noexcept override { return this; }

  // Appends (a second add lists the entity twice) and marks it active.
  void add(Ref<SimEntity> e);
  // Marks the entity inactive and gameless (also when it is not listed),
  // then deletes its first occurrence.
  void Remove(SimEntity* e);
  // Every member inactive and gameless; the list empty.
  void Clear();
  std::vector<Ref<SimEntity>> Snapshot() const;
  int64_t Len() const;
  Ref<Iterator> GetIter() override;

 private:
  mutable std::shared_mutex mu_;
  std::vector<Ref<SimEntity>> items_;
};

Ref<SimEntityList> NewSimEntityList();

// An iterator over a snapshot of references: GetNext is false once the last
// one was reached; Current is the one reached.
template <class T>
class SnapshotIterator final : public Iterator {
 public:
  static constexpr const char* kHostName = T::kIteratorName;
  explicit SnapshotIterator(std::vector<Ref<T>> items)
      : Iterator(classIdOf<SnapshotIterator<T>>(), kCapIterator), items_(std::move(items)) {}
  bool GetNext() override {
    if (index_ >= int64_t(items_.size()) - 1) return false;
    ++index_;
    return true;
  }
  Value Current() override {
    if (index_ < 0 || index_ >= int64_t(items_.size())) return Value();
    return Value::object(items_[size_t(index_)]);
  }

 private:
  std::vector<Ref<T>> items_;
  int64_t index_ = -1;
};

}  // namespace wexel
