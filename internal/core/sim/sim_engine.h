// The motion-and-hit engine of one game: a thread that, at the game's
// motion rate, moves the entities by their velocities, applies the field
// boundaries' rules, tests every pair of hit-testable entities (and the
// border entities just outside the field) for hits, answers them, and
// reports what is new as one motion event. It steps again only once the
// scripts have acknowledged every event it posted.
//
// Soundness where the engine thread and scripts meet:
//   - Step runs under the engine's step lock, whether the thread or a
//     script's `step` calls it: the two share the contact memory and the
//     entities. Posting happens after the lock is let go, so a thread
//     waiting for room in the event queue never holds up a script's step.
//   - The border entities are rebuilt on the interpreter thread and swapped
//     in whole; a hit pass keeps the set it started with.
//   - The rules (boundary modes, hit matrix) are read once per pass from
//     the options' atomic words and published matrix.
//   - On the engine thread, a report with no handler bound is dropped (and
//     said once on standard error); a post the closed event queue refuses
//     is dropped and not counted as pending.
//
// The hit pass tests pairs in the order of the all-pairs pass (every
// candidate against every later one, each response taking effect before
// the next pair), but finds the pairs that can touch through a uniform
// grid, looked up again whenever a response moves an entity.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "internal/core/draw/geometry.h"
#include "internal/core/sim/sim_entity.h"
#include "internal/core/value/counters.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/object.h"
#include "internal/core/value/references.h"

namespace wexel {

class Type;
class SimGameCore;

// ---------------------------------------------------------------- the records scripts get

class SimCrossing final : public Object {
 public:
  static constexpr const char* kHostName = "SimCrossing";
  static constexpr const char* kIteratorName = "simCrossingsIterator";
  static inline Type* languageType = nullptr;  // set when "SimCrossing" registers
  SimCrossing(Ref<SimEntity> e, int32_t boundary, Point at)
      : Object(classIdOf<SimCrossing>(), kCapTyped), Entity(std::move(e)), Boundary(boundary), At(at) {}
  Type* WexelType() const override { return languageType; }
  const Ref<SimEntity> Entity;
  const int32_t Boundary;
  const Point At;
};

class SimHit final : public Object {
 public:
  static constexpr const char* kHostName = "SimHit";
  static constexpr const char* kIteratorName = "simHitsIterator";
  static inline Type* languageType = nullptr;  // set when "SimHit" registers
  SimHit(Ref<SimEntity> e1, Ref<SimEntity> e2, Point at, Point normal)
      : Object(classIdOf<SimHit>(), kCapTyped), Entity1(std::move(e1)), Entity2(std::move(e2)), At(at), Normal(normal) {}
  Type* WexelType() const override { return languageType; }
  const Ref<SimEntity> Entity1, Entity2;
  const Point At;
  const Point Normal;
};

// A step's crossings or hits, in the order found. Filled by the step, read
// by scripts once posted.
template <class T, class Self>
class SimRecords : public Object, public Iterable {
 public:
  Iterable* asIterable() noexcept override { return this; }
  void Add(Ref<T> r) { items_.push_back(std::move(r)); }
  int64_t Len() const noexcept { return int64_t(items_.size()); }
  const std::vector<Ref<T>>& Items() const noexcept { return items_; }
  Ref<Iterator> GetIter() override { return makeRef<SnapshotIterator<T>>(items_); }
  template <class Keep>
  void retainLive(Keep keep) {
    std::erase_if(items_, [&](const Ref<T>& r) { return !keep(*r); });
  }

 protected:
  SimRecords() : Object(classIdOf<Self>(), kCapTyped | kCapIterable) {}

 private:
  std::vector<Ref<T>> items_;
};

class SimCrossings final : public SimRecords<SimCrossing, SimCrossings> {
 public:
  static constexpr const char* kHostName = "SimCrossings";
  static inline Type* languageType = nullptr;  // set when "SimCrossings" registers
  Type* WexelType() const override { return languageType; }
};

class SimHits final : public SimRecords<SimHit, SimHits> {
 public:
  static constexpr const char* kHostName = "SimHits";
  static inline Type* languageType = nullptr;  // set when "SimHits" registers
  Type* WexelType() const override { return languageType; }
};

class SimCrossingEvent final : public Object {
 public:
  static constexpr const char* kHostName = "SimCrossingEvent";
  static inline Type* languageType = nullptr;  // set when "SimCrossingEvent" registers
  SimCrossingEvent(int64_t tick, Ref<SimCrossings> c)
      : Object(classIdOf<SimCrossingEvent>(), kCapTyped), AsOfTick(tick), Crossings(std::move(c)) {}
  Type* WexelType() const override { return languageType; }
  const int64_t AsOfTick;
  const Ref<SimCrossings> Crossings;
};

class SimHitEvent final : public Object {
 public:
  static constexpr const char* kHostName = "SimHitEvent";
  static inline Type* languageType = nullptr;  // set when "SimHitEvent" registers
  SimHitEvent(int64_t tick, Ref<SimHits> h) : Object(classIdOf<SimHitEvent>(), kCapTyped), AsOfTick(tick), Hits(std::move(h)) {}
  Type* WexelType() const override { return languageType; }
  const int64_t AsOfTick;
  const Ref<SimHits> Hits;
};

// A normal as scripts get it: axis-aligned ones as unit points, others in
// thousandths.
Point normalToPoint(double nx, double ny) noexcept;

// ---------------------------------------------------------------- the engine

// Posts one motion event (source, crossing event or null, hit event or
// null). False when the event was dropped (the queue is closed, or the
// handler's method has been forgotten).
using MotionPoster = std::function<bool(const Value& source, const Value& crossings, const Value& hits)>;

class SimMHEngine final : public Object {
 public:
  static constexpr const char* kHostName = "SimMHEngine";
  static inline Type* languageType = nullptr;  // set when "SimMHEngine" registers
  static constexpr const char* kUnboundMessage = "SimMHEngine: events to deliver but #onMotion not bound";

  SimMHEngine(std::shared_ptr<SimGameLink> game, Ref<MovingAverage> avgStepNs);
  ~SimMHEngine() override;
  Type* WexelType() const override { return languageType; }

  // The thread's lifecycle; both idempotent. Stop does not wait: the thread
  // ends at its next check, after a step under way.
  void Start();
  void Stop();
  bool Running() const;

  // One step on the caller's thread (a script's `step`). Raises
  // kUnboundMessage when there is something to report and no handler.
  void Step();
  void Ack(int64_t tick);
  bool Backlog() const;
  // Motion events go to this handler (index 0) through the process's
  // event loop; replaces any earlier binding.
  void BindOnMotion(KeptHandler handler);
  // The same with any poster (tests, embedders).
  void bindMotionPoster(MotionPoster poster);

  int64_t ActualRate() const noexcept { return actualRate_.load(std::memory_order_acquire); }
  MovingAverage* AvgStepNs() const noexcept { return avgStepNs_.get(); }

  int64_t PendingAcks() const;
  int64_t LatestCycle() const;
  int64_t AckedCycle() const;
  int64_t LatestAsOfTick() const;
  int64_t AckedAsOfTick() const;

  // Makes or remakes the border entities (for the current field size and
  // the boundaries with a hit action); raises for a field size that is
  // not whole.
  void EnsureHitBoundaries();
  std::vector<Ref<SimEntity>> BorderEntities() const;

  // How the hit pass finds its pairs: the grid, or every pair (the
  // reference the grid is checked against).
  enum class PairSearch { Grid, AllPairs };
  void setPairSearch(PairSearch s) noexcept { search_.store(s, std::memory_order_relaxed); }
  int64_t ContactCount() const;

  struct Impl;

 private:
  struct StopSignal;
  struct Report {
    Ref<SimCrossings> crossings;
    Ref<SimHits> hits;
  };
  using Borders = std::vector<Ref<SimEntity>>;

  Ref<SimGameCore> game() const;
  static void loop(Ref<SimMHEngine> e, std::shared_ptr<StopSignal> stop);
  // A step of the thread failed: said on standard error the first time.
  void stepFailed(const char* why);
  bool shouldStep(const SimGameCore& g) const;
  // Under the step lock: motion, boundaries, hit pass.
  Report stepLocked(SimGameCore& g);
  // Posts what is left of a report. onEngineThread: an unbound handler
  // drops the report; else it raises.
  void emitIfAny(SimGameCore& g, Report r, bool onEngineThread);
  void clearBorderEntities(Borders& b);

  const std::shared_ptr<SimGameLink> game_;
  const Ref<MovingAverage> avgStepNs_;
  std::atomic<int64_t> actualRate_{0};

  mutable std::mutex mu_;  // the counters, the poster, the thread's stop signal
  int64_t latestAsOfTick_ = 0, ackedAsOfTick_ = 0, latestCycle_ = 0, ackedCycle_ = 0, pendingAcks_ = 0;
  std::shared_ptr<const MotionPoster> poster_;
  std::shared_ptr<StopSignal> stop_;  // the running thread's; null when stopped
  std::atomic<bool> warnedUnbound_{false};
  // A step on the thread failed (said once on standard error).
  std::atomic<bool> warnedStepFailed_{false};

  mutable std::mutex bordersMu_;  // EnsureHitBoundaries, one at a time; guards the fields below
  std::shared_ptr<const Borders> borders_;
  int64_t borderW_ = 0, borderH_ = 0;
  uint8_t borderHitMask_ = 0;
  bool bordersBuilt_ = false;

  std::atomic<PairSearch> search_{PairSearch::Grid};
  mutable std::mutex stepMu_;    // one step at a time; guards impl_
  std::unique_ptr<Impl> impl_;  // contact memory and the pass's scratch space
};

}  // namespace wexel
