// The GUI-free half of a game: its clock, options, motion-and-hit engine,
// entity list and raster size. The desktop program's SimGame builds on it
// (raster, painter, window, view, frame timer); the engine, the entities
// and the headless tests need only this half.
//
// Ownership: the game owns its clock, options, engine and list for its
// whole life. Entities and the engine's thread reach the game through a
// weak link that the destructor cuts, so neither keeps a game alive; the
// destructor also stops the clock's metronome and the engine's thread.
#pragma once

#include <memory>
#include <mutex>

#include "internal/core/draw/geometry.h"
#include "internal/core/sim/sim_clock.h"
#include "internal/core/value/object.h"

namespace wexel {

class Type;
class SimEntity;
class SimEntityList;
class SimGameOptions;
class SimMHEngine;
struct SimGameLink;

class SimGameCore : public Object {
 public:
  static constexpr const char* kHostName = "SimGameCore";
  static constexpr int64_t kStepAvgSpan = 20;
  static constexpr double kDefaultWidth = 768, kDefaultHeight = 576;

  // A headless game: its own class id, no language type.
  explicit SimGameCore(SimTimeSource time = SteadyTimeSource());
  ~SimGameCore() override;

  SimClock* clock() const noexcept { return clock_.get(); }
  SimGameOptions* options() const noexcept { return options_.get(); }
  SimMHEngine* mhe() const noexcept { return mhe_.get(); }
  SimEntityList* entities() const noexcept { return entities_.get(); }
  const std::shared_ptr<SimGameLink>& link() const noexcept { return link_; }

  // The raster size in pixels. Checking a script's size is the game's
  // business; this stores what it is given.
  Size PixSize() const;
  void storePixSize(Size s);

  // Binds the entity to this game and appends it to the list (which marks
  // it active); an entity added twice is listed twice.
  void AddEntity(const Ref<SimEntity>& e);

 protected:
  // For a derived game with its own host class.
  SimGameCore(uint32_t classId, uint32_t caps, SimTimeSource time);

 private:
  const Ref<SimClock> clock_;
  const Ref<SimGameOptions> options_;
  const Ref<SimEntityList> entities_;
  const std::shared_ptr<SimGameLink> link_;
  const Ref<SimMHEngine> mhe_;  // last: it is made with the link
  mutable std::mutex pixMu_;
  Size pixSize_{kDefaultWidth, kDefaultHeight};
};

Ref<SimGameCore> NewSimGameCore(SimTimeSource time = SteadyTimeSource());

// The game behind a link while someone still holds it; else null.
Ref<SimGameCore> gameOfLink(SimGameLink* link);

}  // namespace wexel
