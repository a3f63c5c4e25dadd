// The effect drawer: the drawer of effects that scripts paint themselves.
// It carries an animation's phase settings, so that it can make matching
// cyclers, and hands every render on to language code: a bound method, or
// else the delegate record's own "handleRender". Used on the interpreter
// thread only.
#pragma once

#include "internal/core/engine/object_typed.h"
#include "internal/core/sim/drawer_cycler.h"
#include "internal/core/value/object.h"
#include "internal/core/value/references.h"
#include "internal/core/value/run_fwd.h"

namespace wexel {

class Type;

class EffectDrawer final : public Object {
 public:
  static constexpr const char* kHostName = "EffectDrawer";
  static inline Type* languageType = nullptr;
  explicit EffectDrawer(PhaseSettings s) noexcept : Object(classIdOf<EffectDrawer>(), kCapTyped), settings(s) {}
  Type* WexelType() const override { return languageType; }

  // A cycler with this drawer's settings as they are now; later changes
  // of the drawer do not reach it.
  Ref<SimDrawerCycler> NewCycler() const { return NewSimDrawerCycler(settings); }
  // Runs `render` on its receiver in the caller's frame, or else the
  // delegate's "handleRender" (looked up anew at every call). Takes nothing
  // from the stack itself: the method sees what the caller pushed. Raises
  // "MethodRef.Invoke: nil ref", "EffectDrawer.handleRender: need render
  // MethodRef or del TypedObject" and NewMethodRef's "NewMethodRef: type %s
  // has no #%s"; may run script code.
  void HandleRender(RunFrame* f) const;

  PhaseSettings settings;
  KeptDelegate del;    // a TypedObject; its handleRender runs under the rights of whoever handed it over
  KeptHandler render;  // runs under the rights of whoever handed it over
};

// Raises "EffectDrawer: phaseCount must be >= 0, got %d" and "EffectDrawer:
// phaseRate must be >= 0, got %d".
Ref<EffectDrawer> NewEffectDrawer(PhaseSettings s);

void registerEffectDrawerType();

}  // namespace wexel
