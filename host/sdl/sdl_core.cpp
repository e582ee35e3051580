// The SDL adapter over SDL2 (see the header for the SDL3 behaviour it keeps):
// its core, init and quit of the subsystems, hints, errors, the base path and
// locales, and the tick clock. The other pieces are host/sdl/sdl_video.cpp,
// sdl_events.cpp, sdl_audio.cpp and sdl_posix.cpp.
//
// Where SDL2 and SDL3 differ the adapter bridges the differences:
// - SDL2 reports success as 0 and many of its window calls return nothing;
//   the adapter checks the window itself and returns bool;
// - SDL2 enumerates displays by index; the adapter hands out index + 1;
// - SDL2 keeps the exclusive-versus-desktop choice of fullscreen in the
//   SDL_SetWindowFullscreen flag; SDL3 keeps it in the window's fullscreen
//   mode, so the adapter remembers the choice as window data;
// - SDL2 display modes have an integer refresh rate and are in pixels, so
//   their pixel density is 1.0;
// - SDL2's tick counter is milliseconds on a clock of its own; the adapter's
//   ticks (ms and ns) and its performance counter are the support clock, and
//   an event's SDL2 timestamp is carried over to it by the event's age.
#include "host/sdl/sdl_adapter.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/sdl/sdl_internal.h"
#include "support/clock.h"

namespace sdl {

namespace {

// The base path, kept for the process as SDL3 keeps it.
char* s_base_path = nullptr;

constexpr FlagPair kInitFlags[] = {
    {INIT_AUDIO, SDL_INIT_AUDIO},       {INIT_VIDEO, SDL_INIT_VIDEO},
    {INIT_JOYSTICK, SDL_INIT_JOYSTICK}, {INIT_HAPTIC, SDL_INIT_HAPTIC},
    {INIT_GAMEPAD, SDL_INIT_GAMECONTROLLER}, {INIT_EVENTS, SDL_INIT_EVENTS},
};

uint32_t init_flags_to_sdl2(uint32_t flags) { return flags_to_sdl2(flags, kInitFlags); }
uint32_t init_flags_from_sdl2(uint32_t flags) { return uint32_t(flags_from_sdl2(flags, kInitFlags)); }

// SDL3 folds the PlayStation controllers' rumble-enabling "enhanced
// reports" into one hint; SDL2 has one hint per controller family.
bool set_hint(const char* name, const char* value, SDL_HintPriority priority) {
  if (name == nullptr) {
    SDL_SetError("Parameter 'name' is invalid");
    return false;
  }
  if (std::strcmp(name, "SDL_JOYSTICK_ENHANCED_REPORTS") == 0 && value != nullptr &&
      (std::strcmp(value, "0") == 0 || std::strcmp(value, "1") == 0)) {
    const bool a = SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS4_RUMBLE, value, priority);
    const bool b = SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS5_RUMBLE, value, priority);
    if (!(a && b)) SDL_SetError("Hint %s is held by a setting of higher priority", name);
    return a && b;
  }
  if (!SDL_SetHintWithPriority(name, value, priority)) {
    SDL_SetError("Hint %s is held by a setting of higher priority", name);
    return false;
  }
  return true;
}

// Whether the last video start found no display.
bool s_display_missing = false;

const char* env_text(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Why no display could be reached, from what the environment names.
std::string display_missing_reason(void) {
  const std::string x = env_text("DISPLAY"), wayland = env_text("WAYLAND_DISPLAY");
  if (x.empty() && wayland.empty()) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  std::string why;
  if (!x.empty()) why = "the X display \"" + x + "\" cannot be opened";
  if (!wayland.empty()) {
    if (!why.empty()) why += " and ";
    why += "the Wayland display \"" + wayland + "\" cannot be reached";
  }
  return why;
}

// The drivers SDL2 takes when nothing else works; they show nothing.
bool invisible_driver(const char* name) {
  return name != nullptr && (std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0);
}

}  // namespace

// ---- Subsystems -------------------------------------------------------------

bool Init(uint32_t flags) { return InitSubSystem(flags); }

bool DisplayMissing(void) { return s_display_missing; }

bool InitSubSystem(uint32_t flags) {
  const bool pads_before = SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0;
  const bool video = (flags & INIT_VIDEO) != 0 && SDL_WasInit(SDL_INIT_VIDEO) == 0;
  if (video) s_display_missing = false;
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  const bool driver_asked = asked != nullptr && asked[0] != '\0';
  if (SDL_InitSubSystem(init_flags_to_sdl2(flags)) != 0) {
    // Without a driver asked for, or with a display driver (X11, Wayland)
    // asked for, a video start that fails found no display; SDL's own error
    // goes with the display that was tried. Any other driver that fails is
    // only that driver's error.
    const bool display_driver =
        !driver_asked || std::strcmp(asked, "x11") == 0 || std::strcmp(asked, "wayland") == 0;
    if (video && display_driver && SDL_WasInit(SDL_INIT_VIDEO) == 0) {
      s_display_missing = true;
      const std::string sdl_error = SDL_GetError();
      SDL_SetError("%s (%s)", display_missing_reason().c_str(), sdl_error.c_str());
    }
    return false;
  }
  if (video && !driver_asked && invisible_driver(SDL_GetCurrentVideoDriver())) {
    SDL_QuitSubSystem(init_flags_to_sdl2(flags));
    s_display_missing = true;
    SDL_SetError("%s", display_missing_reason().c_str());
    return false;
  }
  if (!pads_before && SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0) add_config_mappings();
  return true;
}

void QuitSubSystem(uint32_t flags) { SDL_QuitSubSystem(init_flags_to_sdl2(flags)); }

uint32_t WasInit(uint32_t flags) {
  // SDL_WasInit(0) means "all", so flags SDL2 does not know must not become 0.
  const uint32_t mapped = init_flags_to_sdl2(flags);
  if (flags != 0 && mapped == 0) return 0;
  return init_flags_from_sdl2(SDL_WasInit(mapped));
}

void Quit(void) {
  SDL_Quit();
}

const char* GetError(void) { return SDL_GetError(); }

bool SetHint(const char* name, const char* value) { return set_hint(name, value, SDL_HINT_NORMAL); }

bool SetHintWithPriority(const char* name, const char* value, HintPriority priority) {
  SDL_HintPriority p = SDL_HINT_NORMAL;
  if (priority == HINT_DEFAULT) p = SDL_HINT_DEFAULT;
  if (priority == HINT_OVERRIDE) p = SDL_HINT_OVERRIDE;
  return set_hint(name, value, p);
}

// ---- Files ------------------------------------------------------------------

const char* GetBasePath(void) {
  if (s_base_path == nullptr) s_base_path = SDL_GetBasePath();
  return s_base_path;
}

// SDL2 hands out one array ended by a record without language; SDL3's form is
// an array of pointers with a count, freed at once. Both the pointers, the
// records and the strings are copied into one block.
Locale** GetPreferredLocales(int* count) {
  if (count) *count = 0;
  SDL_Locale* list = SDL_GetPreferredLocales();
  if (list == nullptr) return nullptr;
  size_t n = 0, text = 0;
  for (const SDL_Locale* l = list; l->language != nullptr; ++l, ++n)
    text += std::strlen(l->language) + 1 + (l->country ? std::strlen(l->country) + 1 : 0);
  if (n == 0) {
    SDL_free(list);
    return nullptr;
  }
  const size_t head = (n + 1) * sizeof(Locale*) + n * sizeof(Locale);
  char* block = static_cast<char*>(SDL_malloc(head + text));
  if (block == nullptr) {
    SDL_free(list);
    return nullptr;
  }
  Locale** ptrs = reinterpret_cast<Locale**>(block);
  Locale* recs = reinterpret_cast<Locale*>(block + (n + 1) * sizeof(Locale*));
  char* out = block + head;
  auto copy = [&out](const char* s) {
    const size_t len = std::strlen(s) + 1;
    std::memcpy(out, s, len);
    const char* at = out;
    out += len;
    return at;
  };
  for (size_t i = 0; i < n; ++i) {
    recs[i].language = copy(list[i].language);
    recs[i].country = list[i].country ? copy(list[i].country) : nullptr;
    ptrs[i] = &recs[i];
  }
  ptrs[n] = nullptr;
  SDL_free(list);
  if (count) *count = int(n);
  return ptrs;
}

void free(void* mem) { SDL_free(mem); }

// ---- Time -------------------------------------------------------------------

// The tick clock is the support clock, so that the adapter's ticks, its
// event timestamps and the clock seams of the program compare directly. The
// performance counter stays SDL's.
uint64_t GetTicks(void) { return support_clock_ms(); }
uint64_t GetTicksNS(void) { return support_clock_ns(); }
uint64_t GetPerformanceCounter(void) { return support_clock_ns(); }
uint64_t GetPerformanceFrequency(void) { return kSupportClockFrequency; }
void Delay(uint32_t ms) { SDL_Delay(ms); }

}  // namespace sdl
