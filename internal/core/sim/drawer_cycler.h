// Drawer cyclers and drawer sets: what turns a game's tick count into an
// animation phase, and what ties one entity's drawer, cycler and render
// method together. Both are used on the interpreter thread only, so neither
// takes a lock.
#pragma once

#include <cstdint>

#include "internal/core/value/args.h"
#include "internal/core/value/object.h"
#include "internal/core/value/references.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"

namespace wexel {

class Type;

// The phase settings every drawer hands to the cyclers it makes. An Int
// stored into one keeps its low 16 bits, read as a signed number.
struct PhaseSettings {
  int16_t phaseCount = 0;   // phases per cycle; idle while <= 0
  int16_t phaseRate = 0;    // ticks per phase; idle while <= 0
  int16_t phaseOffset = 0;  // ticks after start before phase 0
  int16_t cyclesToRun = 0;  // 0 runs for ever; a negative count is done at once
};

// An Int cut to its low 16 bits as a signed number.
inline int16_t lowInt16(int64_t v) noexcept { return int16_t(uint16_t(uint64_t(v))); }

class SimDrawerCycler final : public Object {
 public:
  static constexpr const char* kHostName = "SimDrawerCycler";
  static inline Type* languageType = nullptr;
  SimDrawerCycler() noexcept : Object(classIdOf<SimDrawerCycler>(), kCapTyped) {}
  explicit SimDrawerCycler(PhaseSettings s) noexcept : SimDrawerCycler() { settings = s; }
  Type* WexelType() const override { return languageType; }

  // Moves the animation to tick t: constant time, no allocation. The first
  // advance with usable settings takes t as its start unless a start was
  // set beforehand.
  void Advance(int64_t t) noexcept;
  // Not begun again, results cleared; the settings, the tag and nothing
  // else stay.
  void Reset() noexcept;
  // Same settings and tag, fresh results.
  Ref<SimDrawerCycler> Clone() const;

  Value tag;
  int64_t start = 0;
  bool begun = false;
  PhaseSettings settings;
  int16_t currentPhase = 0;
  int16_t currentCycle = 0;
  bool cyclesDone = false;
};

Ref<SimDrawerCycler> NewSimDrawerCycler(PhaseSettings s = {});

class SimDrawerSet final : public Object {
 public:
  static constexpr const char* kHostName = "SimDrawerSet";
  static inline Type* languageType = nullptr;
  SimDrawerSet(Value drawer, Ref<SimDrawerCycler> cycler, KeptHandler render) noexcept
      : Object(classIdOf<SimDrawerSet>(), kCapTyped),
        drawer_(std::move(drawer)),
        cycler_(std::move(cycler)),
        render_(std::move(render)) {}
  Type* WexelType() const override { return languageType; }

  const Value& Drawer() const noexcept { return drawer_; }
  // Does not re-bind the render method.
  void SetDrawer(Value d) noexcept { drawer_ = std::move(d); }
  SimDrawerCycler* Cycler() const noexcept { return cycler_.get(); }
  void SetCycler(Ref<SimDrawerCycler> c) noexcept { cycler_ = std::move(c); }
  MethodRef* Render() const noexcept { return render_.get(); }
  // Raises "SimDrawerSet.render: MethodRef is required" for none.
  void SetRender(KeptHandler r);
  // Calls the render method in the caller's frame, so it sees the caller's
  // data stack (for a blit drawer, the entity and the cycler pushed before
  // the call). Raises "SimDrawerSet.invokeRender: nil render MethodRef"
  // and "MethodRef.Invoke: nil ref"; may run script code.
  void InvokeRender(RunFrame* f) const;

 private:
  Value drawer_;
  Ref<SimDrawerCycler> cycler_;
  KeptHandler render_;  // runs under the rights of whoever set up the set
};

// A set whose render method is the drawer's "handleRender", looked up now
// and kept with the rights of the task running `maker` (null: host code's),
// so a later render runs under them whoever renders: raises NewMethodRef's
// "NewMethodRef: obj is nil" and "NewMethodRef: type %s has no #%s".
Ref<SimDrawerSet> NewSimDrawerSet(const RunFrame* maker, const Value& drawer, Ref<SimDrawerCycler> cycler);

// ---------------------------------------------------------------- shared by the drawers' bindings

// A MethodRef with both a receiver and a method.
inline bool refersToMethod(const MethodRef* r) noexcept { return r && r->MM && r->Parent.Typ; }
// Pops null (as none) or an object of class T; a nil operand is the
// member's to refuse once its other operands are taken.
template <class T>
Ref<T> popObjectOrNone(Stack<Value>& ds) {
  if (ds.Peek().isNull()) {
    ds.Drop();
    return Ref<T>();
  }
  return popObject<T>(ds);
}

void registerSimDrawerCyclerType();
void registerSimDrawerSetType();

}  // namespace wexel
