// The SDL adapter over SDL2 (see the header for the SDL3 behaviour it keeps).
#include "host/sdl_adapter.h"

#include <SDL.h>

namespace sdl {

bool ShowSimpleMessageBox(uint32_t flags, const char* title, const char* message, Window* parent) {
  return SDL_ShowSimpleMessageBox(flags, title, message, reinterpret_cast<SDL_Window*>(parent)) == 0;
}

}  // namespace sdl
