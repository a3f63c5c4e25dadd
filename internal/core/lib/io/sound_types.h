// Registration of the sound language types: Format, Sound, then
// SoundPlayer.
#pragma once

namespace wexel {

void registerSoundTypes();

}  // namespace wexel
