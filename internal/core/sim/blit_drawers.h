// The blit drawers: entities drawn by blitting colour matrices into their
// game's pixmap. `BlitDrawer` draws one still picture, `AnimBlitDrawer` one
// frame of a sequence chosen by the cycler's phase, `RadialAnimBlitDrawer`
// a grid of pieces laid edge to edge that drift apart by their own
// velocities as the phase grows. The drawers only read the cycler; they
// never advance or reset it. Used on the interpreter thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/core/collections/list.h"
#include "internal/core/draw/geometry.h"
#include "internal/core/draw/mat2c.h"
#include "internal/core/draw/pixmap.h"
#include "internal/core/numeric/mat2.h"
#include "internal/core/sim/drawer_cycler.h"
#include "internal/core/value/object.h"

namespace wexel {

class Type;

// Where one entity is drawn: its game's raster (none while the entity is
// in no game or the game has no raster yet) and its anchor, in world
// coordinates.
struct SpritePlace {
  Ref<Pixmap> pixmap;
  Point at;
};

// How the drawers' handleRender reads its entity operand. The entity type
// installs it when it registers; it raises the type-mismatch fault for a
// value that is no entity. Until one is installed every non-null entity
// operand is refused as not a SimEntity.
using SpritePlaceFn = SpritePlace (*)(const Value& entity);
void setSpritePlaceFn(SpritePlaceFn fn) noexcept;
SpritePlaceFn spritePlaceFn() noexcept;
// The place of an entity operand: none for null, else what the installed
// function reads.
SpritePlace spritePlaceOf(const Value& entity);

// One colour matrix at world (x, y) as every drawer blits it: mask on, the
// pixmap's own op and cell size. Allocates nothing.
void blitSprite(Pixmap& px, Mat2C* m, double x, double y);

class BlitDrawer final : public Object {
 public:
  static constexpr const char* kHostName = "BlitDrawer";
  static inline Type* languageType = nullptr;
  explicit BlitDrawer(Ref<Mat2C> m) noexcept : Object(classIdOf<BlitDrawer>(), kCapTyped), mat_(std::move(m)) {}
  Type* WexelType() const override { return languageType; }

  Mat2C* Mat() const noexcept { return mat_.get(); }
  // A fresh, idle cycler: a still picture has no phases.
  Ref<SimDrawerCycler> NewCycler() const { return NewSimDrawerCycler(); }
  // Raises "BlitDrawer.handleRender: entity.sg.pixmap required" without a
  // raster. The cycler plays no part.
  void HandleRender(const SpritePlace& at, const SimDrawerCycler* cycler) const;

 private:
  Ref<Mat2C> mat_;
};

// Raises "BlitDrawer: mat is nil".
Ref<BlitDrawer> NewBlitDrawer(Ref<Mat2C> m);

class AnimBlitDrawer final : public Object {
 public:
  static constexpr const char* kHostName = "AnimBlitDrawer";
  static inline Type* languageType = nullptr;
  AnimBlitDrawer(std::vector<Ref<Mat2C>> frames, int16_t rate) noexcept
      : Object(classIdOf<AnimBlitDrawer>(), kCapTyped), frames_(std::move(frames)), phaseRate_(rate) {}
  Type* WexelType() const override { return languageType; }

  const std::vector<Ref<Mat2C>>& Frames() const noexcept { return frames_; }
  int16_t PhaseRate() const noexcept { return phaseRate_; }
  // Raises "AnimBlitDrawer.phaseRate: must be > 0, got %d"; the old rate
  // stays.
  void SetPhaseRate(int16_t rate);
  // One phase per frame, the drawer's rate.
  Ref<SimDrawerCycler> NewCycler() const;
  // The frame of the cycler's phase (no cycler: phase 0); a phase outside
  // the frames draws frame 0. Raises "AnimBlitDrawer.handleRender:
  // entity.sg.pixmap required".
  void HandleRender(const SpritePlace& at, const SimDrawerCycler* cycler) const;

 private:
  std::vector<Ref<Mat2C>> frames_;
  int16_t phaseRate_;
};

// Raises, in this order, "AnimBlitDrawer: need at least one frame",
// "AnimBlitDrawer: phaseRate must be > 0, got %d" and "AnimBlitDrawer:
// frame %d is nil" (the rate is tested before the frames' contents).
Ref<AnimBlitDrawer> NewAnimBlitDrawer(std::vector<Ref<Mat2C>> frames, int16_t rate);
// A language List of colour matrices as frames. Raises "AnimBlitDrawer:
// frames list empty" (also for none) and "AnimBlitDrawer: frame %d want
// Mat2c, got %T".
std::vector<Ref<Mat2C>> animBlitFramesFromAnyList(const AnyList* list);

using AnyMat = Mat2<Value>;

class RadialAnimBlitDrawer final : public Object {
 public:
  static constexpr const char* kHostName = "RadialAnimBlitDrawer";
  static inline Type* languageType = nullptr;
  RadialAnimBlitDrawer(Ref<AnyMat> mats, Ref<AnyMat> vels, int16_t rate) noexcept
      : Object(classIdOf<RadialAnimBlitDrawer>(), kCapTyped),
        mats_(std::move(mats)),
        vels_(std::move(vels)),
        phaseRate_(rate) {}
  Type* WexelType() const override { return languageType; }

  AnyMat* Mats() const noexcept { return mats_.get(); }
  AnyMat* Vels() const noexcept { return vels_.get(); }
  // Raises "RadialAnimBlitDrawer.setVels: nil" and
  // "RadialAnimBlitDrawer.setVels: shape %dx%d want %dx%d"; the old
  // velocities stay.
  void SetVels(Ref<AnyMat> vels);
  int16_t PhaseRate() const noexcept { return phaseRate_; }
  // Raises "RadialAnimBlitDrawer.phaseRate: must be > 0, got %d".
  void SetPhaseRate(int16_t rate);
  // Phase count 0: the pieces keep their laid-out places until a script
  // sets the cycler's phaseCount.
  Ref<SimDrawerCycler> NewCycler() const;
  // Every piece at the anchor plus its grid offset plus its velocity times
  // the phase. A cell that is neither a piece nor null fails when reached
  // ("RadialAnimBlitDrawer: mats[%d][%d] want Mat2c, got %T", the same for
  // vels and Point), so earlier pieces may have been drawn. Raises
  // "RadialAnimBlitDrawer.handleRender: entity.sg.pixmap required".
  void HandleRender(const SpritePlace& at, const SimDrawerCycler* cycler) const;

 private:
  Ref<AnyMat> mats_;
  Ref<AnyMat> vels_;
  int16_t phaseRate_;
};

// Raises "RadialAnimBlitDrawer: mats and vels required",
// "RadialAnimBlitDrawer: mats %dx%d vs vels %dx%d" and then
// "RadialAnimBlitDrawer: phaseRate must be > 0, got %d". The cells are
// examined only when drawn.
Ref<RadialAnimBlitDrawer> NewRadialAnimBlitDrawer(Ref<AnyMat> mats, Ref<AnyMat> vels, int16_t rate);

void registerBlitDrawerType();
void registerAnimBlitDrawerType();
void registerRadialAnimBlitDrawerType();

}  // namespace wexel
