// SDL's functions the audio output calls, opened when the output is first
// opened (see shared_library.h).

#include <SDL.h>

#include "internal/core/io/optional_libraries.h"

#define WEXEL_LIBSDL2(name) WEXEL_LIBRARY_FUNCTION(wexel::gLibsdl2, name)
#define WEXEL_LIBSDL2_RELEASE(name) WEXEL_LIBRARY_RELEASE(wexel::gLibsdl2, name)

extern "C" {

void SDL_CloseAudioDevice(SDL_AudioDeviceID a0) { if (auto f = WEXEL_LIBSDL2_RELEASE(SDL_CloseAudioDevice)) f(a0); }
const char* SDL_GetError() { return WEXEL_LIBSDL2(SDL_GetError)(); }
int SDL_InitSubSystem(Uint32 a0) { return WEXEL_LIBSDL2(SDL_InitSubSystem)(a0); }
SDL_AudioDeviceID SDL_OpenAudioDevice(const char* a0, int a1, const SDL_AudioSpec* a2, SDL_AudioSpec* a3, int a4) {
  return WEXEL_LIBSDL2(SDL_OpenAudioDevice)(a0, a1, a2, a3, a4);
}
void SDL_PauseAudioDevice(SDL_AudioDeviceID a0, int a1) { return WEXEL_LIBSDL2(SDL_PauseAudioDevice)(a0, a1); }

}  // extern "C"
