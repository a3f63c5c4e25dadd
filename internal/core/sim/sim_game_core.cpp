#include "internal/core/sim/sim_game_core.h"

#include "internal/core/sim/sim_engine.h"
#include "internal/core/sim/sim_entity.h"
#include "internal/core/sim/sim_options.h"

namespace wexel {

SimGameCore::SimGameCore(SimTimeSource time) : SimGameCore(classIdOf<SimGameCore>(), kCapTyped, std::move(time)) {}

SimGameCore::SimGameCore(uint32_t classId, uint32_t caps, SimTimeSource time)
    : Object(classId, caps),
      clock_(NewSimClock(std::move(time))),
      options_(NewSimGameOptions()),
      entities_(NewSimEntityList()),
      link_(std::make_shared<SimGameLink>()),
      mhe_(makeRef<SimMHEngine>(link_, NewMovingAverage(kStepAvgSpan))) {
  link_->game = this;
}

SimGameCore::~SimGameCore() {
  // Nobody holds the game any more: cut the link its entities and the
  // engine's thread reach it by, then end both threads.
  {
    std::lock_guard lk(link_->mu);
    link_->game = nullptr;
  }
  mhe_->Stop();
  clock_->Close();
}

Size SimGameCore::PixSize() const {
  std::lock_guard lk(pixMu_);
  return pixSize_;
}

void SimGameCore::storePixSize(Size s) {
  std::lock_guard lk(pixMu_);
  pixSize_ = s;
}

void SimGameCore::AddEntity(const Ref<SimEntity>& e) {
  if (!e) return;
  e->SetGameLink(link_);
  entities_->add(e);
}

Ref<SimGameCore> NewSimGameCore(SimTimeSource time) { return makeRef<SimGameCore>(std::move(time)); }

Ref<SimGameCore> gameOfLink(SimGameLink* link) {
  if (!link) return nullptr;
  // A game whose count has reached zero is going: its destructor waits for
  // this lock to cut the link, so it is never revived.
  std::lock_guard lk(link->mu);
  if (!link->game || !link->game->tryRetain()) return nullptr;
  Ref<SimGameCore> g(link->game);
  link->game->release();  // the count tryRetain took; g holds one now
  return g;
}

}  // namespace wexel
