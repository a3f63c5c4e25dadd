// The drawer types of the game model, which only the desktop program
// registers, from its own ordered list. Declared here so the front-end
// reaches them without including the core; defined with the drawers in
// internal/core/sim/.
#pragma once

namespace wexel {

void registerAnimBlitDrawerType();
void registerBlitDrawerType();
void registerSimDrawerCyclerType();
void registerSimDrawerSetType();
void registerEffectDrawerType();
void registerRadialAnimBlitDrawerType();

}  // namespace wexel
