// What the SDL adapter's pieces (host/sdl/sdl_*.cpp) share: the casts from the
// adapter's opaque handles to SDL2's, the live-window check, the SDL3-to-SDL2
// flag tables' record and lookups. Only the adapter's own files include this
// header; everything else reaches SDL through host/sdl/sdl_adapter.h.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "host/sdl/sdl_adapter.h"

namespace sdl {

inline SDL_Window* sdl2(Window* window) { return reinterpret_cast<SDL_Window*>(window); }
inline SDL_Renderer* sdl2(Renderer* renderer) { return reinterpret_cast<SDL_Renderer*>(renderer); }
inline SDL_Texture* sdl2(Texture* texture) { return reinterpret_cast<SDL_Texture*>(texture); }
inline SDL_Surface* sdl2(Surface* surface) { return reinterpret_cast<SDL_Surface*>(surface); }
inline SDL_GameController* sdl2(Gamepad* gamepad) { return reinterpret_cast<SDL_GameController*>(gamepad); }

// The SDL2 window when it is a live window; otherwise null with SDL's error
// set ("Invalid window", or the video subsystem not being initialised), so
// that calls SDL2 declares void can still report failure.
inline SDL_Window* live_window(Window* window) {
  if (window == nullptr) {
    SDL_SetError("Invalid window");
    return nullptr;
  }
  SDL_Window* w = sdl2(window);
  return SDL_GetWindowID(w) != 0 ? w : nullptr;
}

// SDL3's flag bits and the SDL2 bits that stand for them; one table per
// kind serves both directions (an SDL2 value counts when any of its bits is
// set, so SDL2's two fullscreen kinds both read back as fullscreen).
struct FlagPair {
  uint64_t sdl3;
  uint32_t sdl2;
};

template <size_t N>
uint32_t flags_to_sdl2(uint64_t flags, const FlagPair (&table)[N]) {
  uint32_t out = 0;
  for (const FlagPair& f : table) {
    if (flags & f.sdl3) out |= f.sdl2;
  }
  return out;
}

template <size_t N>
uint64_t flags_from_sdl2(uint32_t flags, const FlagPair (&table)[N]) {
  uint64_t out = 0;
  for (const FlagPair& f : table) {
    if (flags & f.sdl2) out |= f.sdl3;
  }
  return out;
}

inline bool equals_ascii_nocase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return *a == *b;
}

// Adds the gamepad mappings of the config once the gamepad subsystem starts
// (sdl_events.cpp).
void add_config_mappings(void);

}  // namespace sdl
