// The SDL adapter over SDL2 (see the header for the SDL3 behaviour it keeps).
//
// Where SDL2 and SDL3 differ the differences are bridged here:
// - SDL2 reports success as 0 and many of its window calls return nothing;
//   the adapter checks the window itself and returns bool;
// - SDL2 enumerates displays by index; the adapter hands out index + 1;
// - SDL2 keeps the exclusive-versus-desktop choice of fullscreen in the
//   SDL_SetWindowFullscreen flag; SDL3 keeps it in the window's fullscreen
//   mode, so the adapter remembers the choice as window data;
// - SDL2 display modes have an integer refresh rate and are in pixels, so
//   their pixel density is 1.0;
// - SDL2's tick counter is milliseconds on a clock of its own; the adapter's
//   ticks (ms and ns) are the support clock, and an event's SDL2 timestamp
//   is carried over to it by the event's age.
#include "host/sdl_adapter.h"

#include <SDL.h>
#include <SDL_vulkan.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/render_platform.h"
#include "support/clock.h"

extern char** environ;

namespace sdl {

namespace {

// Window data key under which the adapter marks a window whose fullscreen
// mode is exclusive (a display mode) rather than desktop.
constexpr const char* kExclusiveKey = "velkarion.exclusive_fullscreen";
char s_exclusive_tag;

// The base path, kept for the process as SDL3 keeps it.
char* s_base_path = nullptr;

DisplayMode s_current_mode;
DisplayMode s_desktop_mode;

SDL_Window* sdl2(Window* window) { return reinterpret_cast<SDL_Window*>(window); }
SDL_Renderer* sdl2(Renderer* renderer) { return reinterpret_cast<SDL_Renderer*>(renderer); }
SDL_Texture* sdl2(Texture* texture) { return reinterpret_cast<SDL_Texture*>(texture); }
SDL_Surface* sdl2(Surface* surface) { return reinterpret_cast<SDL_Surface*>(surface); }
SDL_GameController* sdl2(Gamepad* gamepad) { return reinterpret_cast<SDL_GameController*>(gamepad); }

// The SDL2 window when it is a live window; otherwise null with SDL's error
// set ("Invalid window", or the video subsystem not being initialised), so
// that calls SDL2 declares void can still report failure.
SDL_Window* live_window(Window* window) {
  if (window == nullptr) {
    SDL_SetError("Invalid window");
    return nullptr;
  }
  SDL_Window* w = sdl2(window);
  return SDL_GetWindowID(w) != 0 ? w : nullptr;
}

// Display id to SDL2 index; -1 (with the error set) for an unknown id.
int display_index(DisplayID display) {
  const int count = SDL_GetNumVideoDisplays();
  if (count < 0) return -1;  // SDL's error says why (video not initialised)
  if (display == 0 || display > static_cast<uint32_t>(count)) {
    SDL_SetError("Invalid display");
    return -1;
  }
  return static_cast<int>(display - 1);
}

DisplayMode from_sdl2(int index, const SDL_DisplayMode& m) {
  DisplayMode out{};
  out.display = static_cast<DisplayID>(index + 1);
  out.format = m.format;
  out.w = m.w;
  out.h = m.h;
  out.pixel_density = 1.0f;
  out.refresh_rate = static_cast<float>(m.refresh_rate);
  return out;
}

// SDL3's flag bits and the SDL2 bits that stand for them; one table per
// kind serves both directions (an SDL2 value counts when any of its bits is
// set, so SDL2's two fullscreen kinds both read back as fullscreen).
struct FlagPair {
  uint64_t sdl3;
  uint32_t sdl2;
};

constexpr FlagPair kInitFlags[] = {
    {INIT_AUDIO, SDL_INIT_AUDIO},       {INIT_VIDEO, SDL_INIT_VIDEO},
    {INIT_JOYSTICK, SDL_INIT_JOYSTICK}, {INIT_HAPTIC, SDL_INIT_HAPTIC},
    {INIT_GAMEPAD, SDL_INIT_GAMECONTROLLER}, {INIT_EVENTS, SDL_INIT_EVENTS},
};

constexpr FlagPair kWindowFlags[] = {
    // SDL3 creates a fullscreen window in desktop fullscreen until a mode is chosen.
    {WINDOW_FULLSCREEN, SDL_WINDOW_FULLSCREEN_DESKTOP},
    {WINDOW_OPENGL, SDL_WINDOW_OPENGL},
    {WINDOW_HIDDEN, SDL_WINDOW_HIDDEN},
    {WINDOW_BORDERLESS, SDL_WINDOW_BORDERLESS},
    {WINDOW_RESIZABLE, SDL_WINDOW_RESIZABLE},
    {WINDOW_MINIMIZED, SDL_WINDOW_MINIMIZED},
    {WINDOW_MAXIMIZED, SDL_WINDOW_MAXIMIZED},
    {WINDOW_HIGH_PIXEL_DENSITY, SDL_WINDOW_ALLOW_HIGHDPI},
    {WINDOW_VULKAN, SDL_WINDOW_VULKAN},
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

uint32_t init_flags_to_sdl2(uint32_t flags) { return flags_to_sdl2(flags, kInitFlags); }
uint32_t init_flags_from_sdl2(uint32_t flags) { return uint32_t(flags_from_sdl2(flags, kInitFlags)); }
uint32_t window_flags_to_sdl2(uint64_t flags) { return flags_to_sdl2(flags, kWindowFlags); }
uint64_t window_flags_from_sdl2(uint32_t flags) { return flags_from_sdl2(flags, kWindowFlags); }

bool exclusive_fullscreen(SDL_Window* w) { return SDL_GetWindowData(w, kExclusiveKey) != nullptr; }

bool equals_ascii_nocase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return *a == *b;
}

// SDL3's gamepad button names, in SDL3's numbering.
constexpr const char* kGamepadButtonNames[] = {
    "south",        "east",          "west",          "north",        "back",
    "guide",        "start",         "leftstick",     "rightstick",   "leftshoulder",
    "rightshoulder", "dpup",         "dpdown",        "dpleft",       "dpright",
    "misc1",        "right_paddle1", "left_paddle1",  "right_paddle2", "left_paddle2",
    "touchpad",     "misc2",         "misc3",         "misc4",        "misc5",
    "misc6",
};
static_assert(sizeof(kGamepadButtonNames) / sizeof(kGamepadButtonNames[0]) == 26);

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

}  // namespace

// ---- Subsystems -------------------------------------------------------------

bool Init(uint32_t flags) { return InitSubSystem(flags); }

static void add_config_mappings(void);

bool InitSubSystem(uint32_t flags) {
  const bool pads_before = SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0;
  if (SDL_InitSubSystem(init_flags_to_sdl2(flags)) != 0) return false;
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

// ---- Windows ----------------------------------------------------------------

Window* CreateWindow(const char* title, int w, int h, uint64_t flags) {
  if (w <= 0 || h <= 0) {
    SDL_SetError("Window size %dx%d is invalid", w, h);
    return nullptr;
  }
  SDL_Window* win = SDL_CreateWindow(title != nullptr ? title : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     w, h, window_flags_to_sdl2(flags));
  return reinterpret_cast<Window*>(win);
}

void DestroyWindow(Window* window) {
  if (window != nullptr) SDL_DestroyWindow(sdl2(window));
}

uint64_t GetWindowFlags(Window* window) {
  SDL_Window* w = live_window(window);
  return w != nullptr ? window_flags_from_sdl2(SDL_GetWindowFlags(w)) : 0;
}

bool SetWindowTitle(Window* window, const char* title) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  SDL_SetWindowTitle(w, title != nullptr ? title : "");
  return true;
}

const char* GetWindowTitle(Window* window) {
  SDL_Window* w = live_window(window);
  return w != nullptr ? SDL_GetWindowTitle(w) : "";
}

bool ShowWindow(Window* window) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  SDL_ShowWindow(w);
  return true;
}

bool HideWindow(Window* window) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  SDL_HideWindow(w);
  return true;
}

bool RaiseWindow(Window* window) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  SDL_RaiseWindow(w);
  return true;
}

// A pair a window reports (position, size); both 0 and false without a
// live window.
static bool window_pair(Window* window, int* a, int* b, void (*get)(SDL_Window*, int*, int*)) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) {
    if (a != nullptr) *a = 0;
    if (b != nullptr) *b = 0;
    return false;
  }
  get(w, a, b);
  return true;
}

bool GetWindowPosition(Window* window, int* x, int* y) { return window_pair(window, x, y, SDL_GetWindowPosition); }

bool SetWindowPosition(Window* window, int x, int y) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  SDL_SetWindowPosition(w, x, y);
  return true;
}

bool GetWindowSize(Window* window, int* width, int* height) { return window_pair(window, width, height, SDL_GetWindowSize); }

bool SetWindowSize(Window* window, int width, int height) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  if (width <= 0 || height <= 0) {
    SDL_SetError("Window size %dx%d is invalid", width, height);
    return false;
  }
  SDL_SetWindowSize(w, width, height);
  return true;
}

bool GetWindowSizeInPixels(Window* window, int* width, int* height) { return window_pair(window, width, height, SDL_GetWindowSizeInPixels); }

bool SetWindowBordered(Window* window, bool bordered) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  SDL_SetWindowBordered(w, bordered ? SDL_TRUE : SDL_FALSE);
  return true;
}

bool SetWindowResizable(Window* window, bool resizable) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  SDL_SetWindowResizable(w, resizable ? SDL_TRUE : SDL_FALSE);
  return true;
}

bool MaximizeWindow(Window* window) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  if ((SDL_GetWindowFlags(w) & SDL_WINDOW_RESIZABLE) == 0) {
    SDL_SetError("A window without the resizable flag can't be maximized");
    return false;
  }
  SDL_MaximizeWindow(w);
  return true;
}

bool RestoreWindow(Window* window) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  SDL_RestoreWindow(w);
  return true;
}

bool SyncWindow(Window* window) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  // SDL2 applies most changes before returning and reports the rest through
  // events; the window has settled once its geometry and state read the
  // same over several rounds of event processing.
  struct Shape {
    int x, y, w, h;
    uint32_t flags;
    bool operator==(const Shape&) const = default;
  };
  auto shape = [w] {
    Shape s{};
    SDL_GetWindowPosition(w, &s.x, &s.y);
    SDL_GetWindowSize(w, &s.w, &s.h);
    s.flags = SDL_GetWindowFlags(w);
    return s;
  };
  constexpr int kStableRounds = 3;
  constexpr uint64_t kLimitMs = 200;
  const uint64_t start = SDL_GetTicks64();
  Shape last = shape();
  int stable = 0;
  while (SDL_GetTicks64() - start < kLimitMs) {
    SDL_PumpEvents();
    const Shape now = shape();
    stable = now == last ? stable + 1 : 0;
    last = now;
    if (stable >= kStableRounds) return true;
    SDL_Delay(5);
  }
  SDL_SetError("The window did not settle in time");
  return false;
}

bool SetWindowFullscreenMode(Window* window, const DisplayMode* mode) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  if (mode != nullptr) {
    // Only a mode the display offers can be used, as in SDL3.
    const int index = display_index(mode->display);
    if (index < 0) return false;
    const int count = SDL_GetNumDisplayModes(index);
    SDL_DisplayMode found{};
    bool match = false;
    for (int i = 0; i < count && !match; ++i) {
      SDL_DisplayMode m{};
      if (SDL_GetDisplayMode(index, i, &m) != 0) continue;
      match = m.w == mode->w && m.h == mode->h && m.refresh_rate == std::lround(mode->refresh_rate) &&
              (mode->format == 0 || m.format == mode->format);
      if (match) found = m;
    }
    if (!match) {
      SDL_SetError("Invalid fullscreen display mode %dx%d@%.2f", mode->w, mode->h, mode->refresh_rate);
      return false;
    }
    // SDL2 uses the display that holds the window: move it there first.
    if (SDL_GetWindowDisplayIndex(w) != index)
      SDL_SetWindowPosition(w, SDL_WINDOWPOS_CENTERED_DISPLAY(index), SDL_WINDOWPOS_CENTERED_DISPLAY(index));
    if (SDL_SetWindowDisplayMode(w, &found) != 0) return false;
    SDL_SetWindowData(w, kExclusiveKey, &s_exclusive_tag);
  } else {
    if (SDL_SetWindowDisplayMode(w, nullptr) != 0) return false;
    SDL_SetWindowData(w, kExclusiveKey, nullptr);
  }
  // SDL3 applies a new mode at once to a window that is already fullscreen.
  const uint32_t flags = SDL_GetWindowFlags(w);
  if (flags & SDL_WINDOW_FULLSCREEN) {
    const uint32_t kind = mode != nullptr ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (SDL_SetWindowFullscreen(w, kind) != 0) return false;
  }
  return true;
}

bool SetWindowFullscreen(Window* window, bool fullscreen) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  uint32_t kind = 0;
  if (fullscreen) kind = exclusive_fullscreen(w) ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
  return SDL_SetWindowFullscreen(w, kind) == 0;
}

bool SetWindowIcon(Window* window, Surface* icon) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  if (icon == nullptr) {
    SDL_SetError("Parameter 'icon' is invalid");
    return false;
  }
  SDL_SetWindowIcon(w, sdl2(icon));
  return true;
}

// ---- Displays ---------------------------------------------------------------

DisplayID GetPrimaryDisplay(void) {
  const int count = SDL_GetNumVideoDisplays();
  if (count == 0) SDL_SetError("No displays are available");
  return count > 0 ? 1 : 0;
}

DisplayID GetDisplayForWindow(Window* window) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return 0;
  const int index = SDL_GetWindowDisplayIndex(w);
  return index >= 0 ? static_cast<DisplayID>(index + 1) : 0;
}

const DisplayMode* GetCurrentDisplayMode(DisplayID display) {
  const int index = display_index(display);
  SDL_DisplayMode m{};
  if (index < 0 || SDL_GetCurrentDisplayMode(index, &m) != 0) return nullptr;
  s_current_mode = from_sdl2(index, m);
  return &s_current_mode;
}

const DisplayMode* GetDesktopDisplayMode(DisplayID display) {
  const int index = display_index(display);
  SDL_DisplayMode m{};
  if (index < 0 || SDL_GetDesktopDisplayMode(index, &m) != 0) return nullptr;
  s_desktop_mode = from_sdl2(index, m);
  return &s_desktop_mode;
}

bool GetClosestFullscreenDisplayMode(DisplayID display, int w, int h, float refresh_rate,
                                     bool include_high_density_modes, DisplayMode* closest) {
  if (closest == nullptr) {
    SDL_SetError("Parameter 'closest' is invalid");
    return false;
  }
  const int index = display_index(display);
  if (index < 0) return false;
  if (refresh_rate == 0.0f) {
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(index, &desktop) == 0) refresh_rate = static_cast<float>(desktop.refresh_rate);
  }
  const float aspect = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
  // SDL lists the modes largest first; like SDL3, keep walking to the
  // smallest mode that still holds w x h, preferring the nearest aspect and
  // then the nearest refresh rate. Every SDL2 mode has a density of 1, so
  // include_high_density_modes changes nothing here.
  (void)include_high_density_modes;
  bool found = false;
  SDL_DisplayMode best{};
  const int count = SDL_GetNumDisplayModes(index);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode m{};
    if (SDL_GetDisplayMode(index, i, &m) != 0) continue;
    if (m.w < w || m.h < h) continue;
    if (found) {
      const float best_aspect = static_cast<float>(best.w) / static_cast<float>(best.h);
      const float mode_aspect = static_cast<float>(m.w) / static_cast<float>(m.h);
      if (std::fabs(aspect - best_aspect) < std::fabs(aspect - mode_aspect)) continue;
      if (m.w == best.w && m.h == best.h &&
          std::fabs(static_cast<float>(best.refresh_rate) - refresh_rate) <
              std::fabs(static_cast<float>(m.refresh_rate) - refresh_rate))
        continue;
    }
    best = m;
    found = true;
  }
  if (!found) {
    SDL_SetError("Couldn't find any matching video modes");
    return false;
  }
  *closest = from_sdl2(index, best);
  return true;
}

int GetFullscreenDisplayModes(DisplayID display, DisplayMode* out, int max) {
  const int index = display_index(display);
  if (index < 0 || out == nullptr || max <= 0) return 0;
  int n = 0;
  const int count = SDL_GetNumDisplayModes(index);
  for (int i = 0; i < count && n < max; ++i) {
    SDL_DisplayMode m{};
    if (SDL_GetDisplayMode(index, i, &m) == 0) out[n++] = from_sdl2(index, m);
  }
  return n;
}

// A rectangle a display reports (its bounds, its usable bounds).
static bool display_rect(DisplayID display, Rect* rect, int (*get)(int, SDL_Rect*)) {
  const int index = display_index(display);
  if (index < 0) return false;
  if (rect == nullptr) {
    SDL_SetError("Parameter 'rect' is invalid");
    return false;
  }
  SDL_Rect r{};
  if (get(index, &r) != 0) return false;
  *rect = Rect{r.x, r.y, r.w, r.h};
  return true;
}

bool GetDisplayBounds(DisplayID display, Rect* rect) { return display_rect(display, rect, SDL_GetDisplayBounds); }

bool GetDisplayUsableBounds(DisplayID display, Rect* rect) {
  return display_rect(display, rect, SDL_GetDisplayUsableBounds);
}

// ---- Mouse cursor -----------------------------------------------------------

bool ShowCursor(void) { return SDL_ShowCursor(SDL_ENABLE) >= 0; }
bool HideCursor(void) { return SDL_ShowCursor(SDL_DISABLE) >= 0; }
bool CursorVisible(void) { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

// ---- Message boxes ----------------------------------------------------------

bool ShowSimpleMessageBox(uint32_t flags, const char* title, const char* message, Window* parent) {
  return SDL_ShowSimpleMessageBox(flags, title, message, sdl2(parent)) == 0;
}

// ---- OpenGL attributes ------------------------------------------------------

bool GL_SetAttribute(GLAttr attr, int value) {
  SDL_GLattr a;
  switch (attr) {
    case GL_DOUBLEBUFFER: a = SDL_GL_DOUBLEBUFFER; break;
    case GL_STENCIL_SIZE: a = SDL_GL_STENCIL_SIZE; break;
    case GL_CONTEXT_MAJOR_VERSION: a = SDL_GL_CONTEXT_MAJOR_VERSION; break;
    case GL_CONTEXT_MINOR_VERSION: a = SDL_GL_CONTEXT_MINOR_VERSION; break;
    case GL_SHARE_WITH_CURRENT_CONTEXT: a = SDL_GL_SHARE_WITH_CURRENT_CONTEXT; break;
    case GL_CONTEXT_PROFILE_MASK:
      a = SDL_GL_CONTEXT_PROFILE_MASK;
      if (value == GL_CONTEXT_PROFILE_CORE) value = SDL_GL_CONTEXT_PROFILE_CORE;
      break;
    default:
      SDL_SetError("Unknown OpenGL attribute %d", static_cast<int>(attr));
      return false;
  }
  return SDL_GL_SetAttribute(a, value) == 0;
}

// ---- OpenGL contexts --------------------------------------------------------

GLContext GL_CreateContext(Window* window) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return nullptr;
  return reinterpret_cast<GLContext>(SDL_GL_CreateContext(w));
}

bool GL_MakeCurrent(Window* window, GLContext context) {
  // SDL3 accepts a null window to release the context; SDL2 too.
  SDL_Window* w = window != nullptr ? live_window(window) : nullptr;
  if (window != nullptr && w == nullptr) return false;
  return SDL_GL_MakeCurrent(w, reinterpret_cast<SDL_GLContext>(context)) == 0;
}

void ThreadStorageCleanup() { SDL_TLSCleanup(); }

bool GL_DestroyContext(GLContext context) {
  if (context == nullptr) return SDL_SetError("Invalid context"), false;
  SDL_GL_DeleteContext(reinterpret_cast<SDL_GLContext>(context));
  return true;
}

void* GL_GetProcAddress(const char* name) { return name != nullptr ? SDL_GL_GetProcAddress(name) : nullptr; }

bool GL_SetSwapInterval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }

bool GL_GetSwapInterval(int* interval) {
  if (interval == nullptr) return SDL_SetError("Invalid parameter"), false;
  // SDL2 answers 0 when it cannot tell; without a current context there is
  // nothing to ask.
  if (SDL_GL_GetCurrentContext() == nullptr) return SDL_SetError("No current context"), false;
  *interval = SDL_GL_GetSwapInterval();
  return true;
}

bool GL_SwapWindow(Window* window) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  SDL_GL_SwapWindow(w);
  return true;
}

Window* GL_GetCurrentWindow(void) { return reinterpret_cast<Window*>(SDL_GL_GetCurrentWindow()); }

// ---- CPU images -------------------------------------------------------------

Surface* CreateSurfaceFrom(int w, int h, PixelFormat format, void* pixels, int pitch) {
  uint32_t f;
  switch (format) {
    case PIXELFORMAT_ARGB8888: f = SDL_PIXELFORMAT_ARGB8888; break;
    case PIXELFORMAT_ABGR8888: f = SDL_PIXELFORMAT_ABGR8888; break;
    default:
      SDL_SetError("Unsupported pixel format 0x%08x", static_cast<unsigned>(format));
      return nullptr;
  }
  if (w <= 0 || h <= 0 || pixels == nullptr || static_cast<int64_t>(pitch) < static_cast<int64_t>(w) * 4) {
    SDL_SetError("Invalid surface %dx%d with pitch %d", w, h, pitch);
    return nullptr;
  }
  return reinterpret_cast<Surface*>(SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, pitch, f));
}

void DestroySurface(Surface* surface) {
  if (surface != nullptr) SDL_FreeSurface(sdl2(surface));
}

// ---- 2D renderer ------------------------------------------------------------

Renderer* CreateRenderer(Window* window, const char* name) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return nullptr;
  if (name == nullptr) return reinterpret_cast<Renderer*>(SDL_CreateRenderer(w, -1, 0));
  // As in SDL3, name may list several drivers separated by commas; the
  // first that starts wins.
  const std::string names = name;
  size_t pos = 0;
  while (pos <= names.size()) {
    const size_t comma = names.find(',', pos);
    const std::string want = names.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n; ++i) {
      SDL_RendererInfo info{};
      if (SDL_GetRenderDriverInfo(i, &info) != 0 || !equals_ascii_nocase(info.name, want.c_str())) continue;
      if (SDL_Renderer* r = SDL_CreateRenderer(w, i, 0)) return reinterpret_cast<Renderer*>(r);
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  SDL_SetError("Couldn't find matching render driver");
  return nullptr;
}

void DestroyRenderer(Renderer* renderer) {
  if (renderer != nullptr) SDL_DestroyRenderer(sdl2(renderer));
}

bool SetRenderVSync(Renderer* renderer, int vsync) {
  if (renderer == nullptr) {
    SDL_SetError("Invalid renderer");
    return false;
  }
  // SDL2 knows only off and every frame; adaptive and every n-th frame are refused.
  if (vsync != 0 && vsync != 1) {
    SDL_SetError("VSync mode %d is not supported", vsync);
    return false;
  }
  return SDL_RenderSetVSync(sdl2(renderer), vsync) == 0;
}

bool SetRenderLogicalPresentation(Renderer* renderer, int w, int h, LogicalPresentation mode) {
  if (renderer == nullptr) {
    SDL_SetError("Invalid renderer");
    return false;
  }
  SDL_Renderer* r = sdl2(renderer);
  switch (mode) {
    case LOGICAL_PRESENTATION_DISABLED:
      return SDL_RenderSetIntegerScale(r, SDL_FALSE) == 0 && SDL_RenderSetLogicalSize(r, 0, 0) == 0;
    case LOGICAL_PRESENTATION_LETTERBOX:
    case LOGICAL_PRESENTATION_OVERSCAN:
      // SDL2 reads the letterbox-or-overscan choice from a hint whenever it
      // lays the logical size out.
      SDL_SetHint(SDL_HINT_RENDER_LOGICAL_SIZE_MODE, mode == LOGICAL_PRESENTATION_OVERSCAN ? "overscan" : "letterbox");
      return SDL_RenderSetIntegerScale(r, SDL_FALSE) == 0 && SDL_RenderSetLogicalSize(r, w, h) == 0;
    case LOGICAL_PRESENTATION_INTEGER_SCALE:
      SDL_SetHint(SDL_HINT_RENDER_LOGICAL_SIZE_MODE, "letterbox");
      return SDL_RenderSetIntegerScale(r, SDL_TRUE) == 0 && SDL_RenderSetLogicalSize(r, w, h) == 0;
    case LOGICAL_PRESENTATION_STRETCH:
      break;
  }
  SDL_SetError("Logical presentation mode %d is not supported", static_cast<int>(mode));
  return false;
}

Texture* CreateTexture(Renderer* renderer, PixelFormat format, TextureAccess access, int w, int h) {
  if (renderer == nullptr) {
    SDL_SetError("Invalid renderer");
    return nullptr;
  }
  uint32_t f;
  switch (format) {
    case PIXELFORMAT_ARGB8888: f = SDL_PIXELFORMAT_ARGB8888; break;
    case PIXELFORMAT_ABGR8888: f = SDL_PIXELFORMAT_ABGR8888; break;
    default:
      SDL_SetError("Unsupported pixel format 0x%08x", static_cast<unsigned>(format));
      return nullptr;
  }
  int a = SDL_TEXTUREACCESS_STATIC;
  if (access == TEXTUREACCESS_STREAMING) a = SDL_TEXTUREACCESS_STREAMING;
  if (access == TEXTUREACCESS_TARGET) a = SDL_TEXTUREACCESS_TARGET;
  return reinterpret_cast<Texture*>(SDL_CreateTexture(sdl2(renderer), f, a, w, h));
}

void DestroyTexture(Texture* texture) {
  if (texture != nullptr) SDL_DestroyTexture(sdl2(texture));
}

// ---- Gamepads ---------------------------------------------------------------

int GetGamepadButtonFromString(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  for (int i = 0; i < static_cast<int>(sizeof(kGamepadButtonNames) / sizeof(kGamepadButtonNames[0])); ++i)
    if (equals_ascii_nocase(name, kGamepadButtonNames[i])) return i;
  // The older face-button letters, in their Xbox places.
  if (equals_ascii_nocase(name, "a")) return 0;
  if (equals_ascii_nocase(name, "b")) return 1;
  if (equals_ascii_nocase(name, "x")) return 2;
  if (equals_ascii_nocase(name, "y")) return 3;
  return -1;
}

bool RumbleGamepad(Gamepad* gamepad, uint16_t low_frequency, uint16_t high_frequency, uint32_t ms) {
  if (gamepad == nullptr) {
    SDL_SetError("Invalid gamepad");
    return false;
  }
  return SDL_GameControllerRumble(sdl2(gamepad), low_frequency, high_frequency, ms) == 0;
}

void CloseGamepad(Gamepad* gamepad) {
  if (gamepad != nullptr) SDL_GameControllerClose(sdl2(gamepad));
}

// ---- Vulkan -----------------------------------------------------------------

bool Vulkan_LoadLibrary(const char* path) { return SDL_Vulkan_LoadLibrary(path) == 0; }
void Vulkan_UnloadLibrary(void) { SDL_Vulkan_UnloadLibrary(); }
void* Vulkan_GetVkGetInstanceProcAddr(void) { return SDL_Vulkan_GetVkGetInstanceProcAddr(); }

const char* const* Vulkan_GetInstanceExtensions(uint32_t* count) {
  // SDL3 hands out an array it owns; SDL2 fills one of the caller's.
  static const char* s_names[64];
  unsigned n = 0;
  if (count != nullptr) *count = 0;
  if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &n, nullptr)) return nullptr;
  if (n > 64) n = 64;
  if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &n, s_names)) return nullptr;
  if (count != nullptr) *count = n;
  return s_names;
}

bool Vulkan_CreateSurface(Window* window, uint64_t instance, const void* allocator, uint64_t* surface) {
  SDL_Window* w = live_window(window);
  if (w == nullptr || surface == nullptr) return false;
  if (allocator != nullptr) return SDL_SetError("Allocator not supported"), false;
  VkSurfaceKHR s = 0;
  if (!SDL_Vulkan_CreateSurface(w, reinterpret_cast<VkInstance>(instance), &s)) return false;
  *surface = reinterpret_cast<uint64_t>(s);
  return true;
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
uint64_t GetPerformanceCounter(void) { return SDL_GetPerformanceCounter(); }
uint64_t GetPerformanceFrequency(void) { return SDL_GetPerformanceFrequency(); }
void Delay(uint32_t ms) { SDL_Delay(ms); }

// ---- More of the 2D renderer ------------------------------------------------

namespace {

SDL_Renderer* live_renderer(Renderer* renderer) {
  if (renderer == nullptr) SDL_SetError("Invalid renderer");
  return sdl2(renderer);
}

SDL_Rect to_sdl2(const Rect& r) { return SDL_Rect{r.x, r.y, r.w, r.h}; }

}  // namespace

bool SetRenderDrawColor(Renderer* renderer, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  SDL_Renderer* rr = live_renderer(renderer);
  return rr != nullptr && SDL_SetRenderDrawColor(rr, r, g, b, a) == 0;
}

bool RenderClear(Renderer* renderer) {
  SDL_Renderer* rr = live_renderer(renderer);
  return rr != nullptr && SDL_RenderClear(rr) == 0;
}

bool RenderPresent(Renderer* renderer) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr) return false;
  SDL_RenderPresent(rr);
  return true;
}

bool RenderTexture(Renderer* renderer, Texture* texture, const FRect* src, const FRect* dst) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr) return false;
  if (texture == nullptr) {
    SDL_SetError("Invalid texture");
    return false;
  }
  // SDL2 takes an integer source rectangle; the host's sources are whole
  // pixels.
  SDL_Rect s{};
  if (src != nullptr) {
    s = SDL_Rect{static_cast<int>(std::lround(src->x)), static_cast<int>(std::lround(src->y)),
                 static_cast<int>(std::lround(src->w)), static_cast<int>(std::lround(src->h))};
  }
  SDL_FRect d{};
  if (dst != nullptr) d = SDL_FRect{dst->x, dst->y, dst->w, dst->h};
  return SDL_RenderCopyF(rr, sdl2(texture), src != nullptr ? &s : nullptr, dst != nullptr ? &d : nullptr) == 0;
}

bool RenderGeometry(Renderer* renderer, Texture* texture, const Vertex* vertices, int num_vertices,
                    const int* indices, int num_indices) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr) return false;
  if (vertices == nullptr || num_vertices <= 0) {
    SDL_SetError("Parameter 'vertices' is invalid");
    return false;
  }
  // SDL3's float colours become SDL2's 8-bit ones.
  auto* v = static_cast<SDL_Vertex*>(std::malloc(sizeof(SDL_Vertex) * size_t(num_vertices)));
  if (v == nullptr) return SDL_OutOfMemory() == 0;
  auto to8 = [](float c) { return static_cast<Uint8>(std::lround(std::fmin(1.0f, std::fmax(0.0f, c)) * 255.0f)); };
  for (int i = 0; i < num_vertices; ++i) {
    v[i].position = SDL_FPoint{vertices[i].position.x, vertices[i].position.y};
    v[i].color = SDL_Color{to8(vertices[i].color.r), to8(vertices[i].color.g), to8(vertices[i].color.b),
                           to8(vertices[i].color.a)};
    v[i].tex_coord = SDL_FPoint{vertices[i].tex_coord.x, vertices[i].tex_coord.y};
  }
  const bool ok = SDL_RenderGeometry(rr, texture != nullptr ? sdl2(texture) : nullptr, v, num_vertices, indices,
                                     num_indices) == 0;
  std::free(v);
  return ok;
}

bool GetRenderLogicalPresentation(Renderer* renderer, int* w, int* h, LogicalPresentation* mode) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr) return false;
  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(rr, &lw, &lh);
  if (w != nullptr) *w = lw;
  if (h != nullptr) *h = lh;
  if (mode != nullptr) {
    if (lw == 0 || lh == 0) {
      *mode = LOGICAL_PRESENTATION_DISABLED;
    } else if (SDL_RenderGetIntegerScale(rr)) {
      *mode = LOGICAL_PRESENTATION_INTEGER_SCALE;
    } else {
      const char* hint = SDL_GetHint(SDL_HINT_RENDER_LOGICAL_SIZE_MODE);
      *mode = hint != nullptr && std::strcmp(hint, "overscan") == 0 ? LOGICAL_PRESENTATION_OVERSCAN
                                                                     : LOGICAL_PRESENTATION_LETTERBOX;
    }
  }
  return true;
}

bool GetRenderViewport(Renderer* renderer, Rect* rect) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr || rect == nullptr) return false;
  SDL_Rect r;
  SDL_RenderGetViewport(rr, &r);
  *rect = Rect{r.x, r.y, r.w, r.h};
  return true;
}

bool SetRenderViewport(Renderer* renderer, const Rect* rect) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr) return false;
  if (rect == nullptr) return SDL_RenderSetViewport(rr, nullptr) == 0;
  const SDL_Rect r = to_sdl2(*rect);
  return SDL_RenderSetViewport(rr, &r) == 0;
}

bool GetRenderScale(Renderer* renderer, float* x, float* y) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr) return false;
  SDL_RenderGetScale(rr, x, y);
  return true;
}

bool SetRenderScale(Renderer* renderer, float x, float y) {
  SDL_Renderer* rr = live_renderer(renderer);
  return rr != nullptr && SDL_RenderSetScale(rr, x, y) == 0;
}

bool GetRenderDrawBlendMode(Renderer* renderer, BlendMode* mode) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr || mode == nullptr) return false;
  SDL_BlendMode m = SDL_BLENDMODE_NONE;
  if (SDL_GetRenderDrawBlendMode(rr, &m) != 0) return false;
  *mode = m == SDL_BLENDMODE_BLEND ? BLENDMODE_BLEND : BLENDMODE_NONE;
  return true;
}

bool SetRenderDrawBlendMode(Renderer* renderer, BlendMode mode) {
  SDL_Renderer* rr = live_renderer(renderer);
  return rr != nullptr &&
         SDL_SetRenderDrawBlendMode(rr, mode == BLENDMODE_BLEND ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE) == 0;
}

bool GetRenderOutputSize(Renderer* renderer, int* w, int* h) {
  SDL_Renderer* rr = live_renderer(renderer);
  return rr != nullptr && SDL_GetRendererOutputSize(rr, w, h) == 0;
}

bool LockTexture(Texture* texture, const Rect* rect, void** pixels, int* pitch) {
  if (texture == nullptr) {
    SDL_SetError("Invalid texture");
    return false;
  }
  SDL_Rect r{};
  if (rect != nullptr) r = to_sdl2(*rect);
  return SDL_LockTexture(sdl2(texture), rect != nullptr ? &r : nullptr, pixels, pitch) == 0;
}

void UnlockTexture(Texture* texture) {
  if (texture != nullptr) SDL_UnlockTexture(sdl2(texture));
}

bool UpdateTexture(Texture* texture, const Rect* rect, const void* pixels, int pitch) {
  if (texture == nullptr) {
    SDL_SetError("Invalid texture");
    return false;
  }
  SDL_Rect r{};
  if (rect != nullptr) r = to_sdl2(*rect);
  return SDL_UpdateTexture(sdl2(texture), rect != nullptr ? &r : nullptr, pixels, pitch) == 0;
}

bool SetTextureScaleMode(Texture* texture, ScaleMode mode) {
  if (texture == nullptr) {
    SDL_SetError("Invalid texture");
    return false;
  }
  return SDL_SetTextureScaleMode(sdl2(texture), mode == SCALEMODE_NEAREST ? SDL_ScaleModeNearest
                                                                          : SDL_ScaleModeLinear) == 0;
}

bool SetTextureBlendMode(Texture* texture, BlendMode mode) {
  if (texture == nullptr) {
    SDL_SetError("Invalid texture");
    return false;
  }
  // SDL3's blend values are SDL2's (composed modes included).
  return SDL_SetTextureBlendMode(sdl2(texture), static_cast<SDL_BlendMode>(mode)) == 0;
}

bool GetTextureSize(Texture* texture, float* w, float* h) {
  if (texture == nullptr) {
    SDL_SetError("Invalid texture");
    return false;
  }
  int tw = 0, th = 0;
  if (SDL_QueryTexture(sdl2(texture), nullptr, nullptr, &tw, &th) != 0) return false;
  if (w != nullptr) *w = static_cast<float>(tw);
  if (h != nullptr) *h = static_cast<float>(th);
  return true;
}

Surface* RenderReadPixels(Renderer* renderer, const Rect* rect) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr) return nullptr;
  // SDL3 reads in the renderer's own coordinates: the whole output, not
  // the logical area, when rect is null. SDL2 reads the viewport, so the
  // logical presentation is lifted for the read and put back.
  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(rr, &lw, &lh);
  const SDL_bool integer = SDL_RenderGetIntegerScale(rr);
  if (lw != 0 && lh != 0) SDL_RenderSetLogicalSize(rr, 0, 0);
  int ow = 0, oh = 0;
  SDL_Surface* out = nullptr;
  if (SDL_GetRendererOutputSize(rr, &ow, &oh) == 0) {
    SDL_Rect r{0, 0, ow, oh};
    if (rect != nullptr) r = to_sdl2(*rect);
    if (r.w > 0 && r.h > 0) {
      out = SDL_CreateRGBSurfaceWithFormat(0, r.w, r.h, 32, SDL_PIXELFORMAT_ARGB8888);
      if (out != nullptr && SDL_RenderReadPixels(rr, &r, SDL_PIXELFORMAT_ARGB8888, out->pixels, out->pitch) != 0) {
        SDL_FreeSurface(out);
        out = nullptr;
      }
    } else {
      SDL_SetError("Nothing to read");
    }
  }
  if (lw != 0 && lh != 0) {
    SDL_RenderSetLogicalSize(rr, lw, lh);
    SDL_RenderSetIntegerScale(rr, integer);
  }
  return reinterpret_cast<Surface*>(out);
}

Surface* ConvertSurface(Surface* surface, uint32_t format) {
  if (surface == nullptr) {
    SDL_SetError("Invalid surface");
    return nullptr;
  }
  uint32_t f;
  switch (format) {
    case PIXELFORMAT_ARGB8888: f = SDL_PIXELFORMAT_ARGB8888; break;
    case PIXELFORMAT_ABGR8888: f = SDL_PIXELFORMAT_ABGR8888; break;
    case PIXELFORMAT_RGB24: f = SDL_PIXELFORMAT_RGB24; break;
    default:
      SDL_SetError("Unsupported pixel format 0x%08x", static_cast<unsigned>(format));
      return nullptr;
  }
  return reinterpret_cast<Surface*>(SDL_ConvertSurfaceFormat(sdl2(surface), f, 0));
}

bool GetSurfaceData(Surface* surface, int* w, int* h, int* pitch, void** pixels) {
  if (surface == nullptr) {
    SDL_SetError("Invalid surface");
    return false;
  }
  SDL_Surface* s = sdl2(surface);
  if (w != nullptr) *w = s->w;
  if (h != nullptr) *h = s->h;
  if (pitch != nullptr) *pitch = s->pitch;
  if (pixels != nullptr) *pixels = s->pixels;
  return true;
}

// ---- Events -----------------------------------------------------------------

namespace {

// SDL2's event time (ms on SDL2's clock) on the adapter's tick clock in ns:
// the age of the event is kept.
uint64_t event_time_ns(Uint32 sdl2_ms) {
  const uint64_t now_ns = GetTicksNS();
  const Uint32 now_ms = SDL_GetTicks();
  const uint64_t age_ns = uint64_t(static_cast<Uint32>(now_ms - sdl2_ms)) * 1000000ull;
  return age_ns < now_ns ? now_ns - age_ns : 0;
}

// The SDL3 gamepad button of an SDL2 game-controller button (the first 21
// are numbered alike; SDL3 puts the four paddles before the touchpad).
int button_from_sdl2(int b) {
  if (b < 0) return -1;
  if (b <= SDL_CONTROLLER_BUTTON_MISC1) return b;
  if (b >= SDL_CONTROLLER_BUTTON_PADDLE1 && b <= SDL_CONTROLLER_BUTTON_PADDLE4) return b;
  if (b == SDL_CONTROLLER_BUTTON_TOUCHPAD) return 20;
  return -1;
}

int button_to_sdl2(int b) {
  if (b < 0 || b > 25) return -1;
  if (b <= SDL_CONTROLLER_BUTTON_MISC1) return b;
  if (b >= SDL_CONTROLLER_BUTTON_PADDLE1 && b <= SDL_CONTROLLER_BUTTON_PADDLE4) return b;
  if (b == 20) return SDL_CONTROLLER_BUTTON_TOUCHPAD;
  return -1;
}

bool from_sdl2_event(const SDL_Event& e, Event* out) {
  *out = Event{};
  out->timestamp = event_time_ns(e.common.timestamp);
  switch (e.type) {
    case SDL_QUIT:
      out->type = EVENT_QUIT;
      return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      out->type = e.type == SDL_KEYDOWN ? EVENT_KEY_DOWN : EVENT_KEY_UP;
      out->window_id = e.key.windowID;
      out->key = KeyboardEvent{static_cast<uint32_t>(e.key.keysym.sym), static_cast<uint32_t>(e.key.keysym.scancode),
                               static_cast<uint16_t>(e.key.keysym.mod), e.type == SDL_KEYDOWN, e.key.repeat != 0};
      return true;
    case SDL_MOUSEMOTION:
      out->type = EVENT_MOUSE_MOTION;
      out->window_id = e.motion.windowID;
      out->mouse.x = static_cast<float>(e.motion.x);
      out->mouse.y = static_cast<float>(e.motion.y);
      out->mouse.xrel = static_cast<float>(e.motion.xrel);
      out->mouse.yrel = static_cast<float>(e.motion.yrel);
      out->mouse.which = e.motion.which == SDL_TOUCH_MOUSEID ? TOUCH_MOUSEID : e.motion.which;
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      out->type = e.type == SDL_MOUSEBUTTONDOWN ? EVENT_MOUSE_BUTTON_DOWN : EVENT_MOUSE_BUTTON_UP;
      out->window_id = e.button.windowID;
      out->mouse.which = e.button.which == SDL_TOUCH_MOUSEID ? TOUCH_MOUSEID : e.button.which;
      out->mouse.x = static_cast<float>(e.button.x);
      out->mouse.y = static_cast<float>(e.button.y);
      out->mouse.button = e.button.button;
      return true;
    case SDL_MOUSEWHEEL:
      out->type = EVENT_MOUSE_WHEEL;
      out->mouse.wheel_y = e.wheel.preciseY;
      return true;
    case SDL_CONTROLLERDEVICEADDED:
      out->type = EVENT_GAMEPAD_ADDED;
      // SDL2 names the device index here; SDL3 the instance id, which
      // the adapter counts from 1 as SDL3 does (SDL2's ids start at 0).
      out->gdevice.which = SDL_JoystickGetDeviceInstanceID(e.cdevice.which) + 1;
      return true;
    case SDL_CONTROLLERDEVICEREMOVED:
      out->type = EVENT_GAMEPAD_REMOVED;
      out->gdevice.which = e.cdevice.which + 1;
      return true;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
      out->type = e.type == SDL_FINGERDOWN ? EVENT_FINGER_DOWN
                  : e.type == SDL_FINGERUP ? EVENT_FINGER_UP
                                           : EVENT_FINGER_MOTION;
      out->tfinger = FingerEvent{e.tfinger.x, e.tfinger.y, static_cast<uint64_t>(e.tfinger.fingerId)};
      out->window_id = e.tfinger.windowID;
      return true;
    case SDL_WINDOWEVENT:
      out->window_id = e.window.windowID;
      out->type = e.window.event == SDL_WINDOWEVENT_HIDDEN      ? EVENT_WINDOW_HIDDEN
                  : e.window.event == SDL_WINDOWEVENT_MINIMIZED ? EVENT_WINDOW_MINIMIZED
                  : e.window.event == SDL_WINDOWEVENT_FOCUS_LOST ? EVENT_WINDOW_FOCUS_LOST
                                                                 : EVENT_NONE;
      return true;
    default:
      out->type = EVENT_NONE;  // a kind the host does not read
      return true;
  }
}

}  // namespace

bool PollEvent(Event* event) {
  SDL_Event e;
  if (SDL_PollEvent(&e) != 1) return false;
  if (event != nullptr) from_sdl2_event(e, event);
  return true;
}

bool PushEvent(const Event* event) {
  if (event == nullptr) {
    SDL_SetError("Parameter 'event' is invalid");
    return false;
  }
  SDL_Event e{};
  switch (event->type) {
    case EVENT_QUIT: e.type = SDL_QUIT; break;
    case EVENT_KEY_DOWN:
    case EVENT_KEY_UP:
      e.type = event->type == EVENT_KEY_DOWN ? SDL_KEYDOWN : SDL_KEYUP;
      e.key.state = event->type == EVENT_KEY_DOWN ? SDL_PRESSED : SDL_RELEASED;
      e.key.repeat = event->key.repeat ? 1 : 0;
      e.key.keysym.sym = static_cast<SDL_Keycode>(event->key.key);
      e.key.keysym.scancode = static_cast<SDL_Scancode>(event->key.scancode);
      e.key.keysym.mod = event->key.mod;
      e.key.windowID = event->window_id;
      break;
    case EVENT_FINGER_DOWN:
    case EVENT_FINGER_UP:
    case EVENT_FINGER_MOTION:
      e.type = event->type == EVENT_FINGER_DOWN ? SDL_FINGERDOWN
               : event->type == EVENT_FINGER_UP ? SDL_FINGERUP
                                                : SDL_FINGERMOTION;
      e.tfinger.x = event->tfinger.x;
      e.tfinger.y = event->tfinger.y;
      e.tfinger.fingerId = static_cast<SDL_FingerID>(event->tfinger.finger_id);
      e.tfinger.windowID = event->window_id;
      break;
    case EVENT_MOUSE_BUTTON_DOWN:
    case EVENT_MOUSE_BUTTON_UP:
      e.type = event->type == EVENT_MOUSE_BUTTON_DOWN ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      e.button.state = event->type == EVENT_MOUSE_BUTTON_DOWN ? SDL_PRESSED : SDL_RELEASED;
      e.button.button = event->mouse.button;
      e.button.windowID = event->window_id;
      e.button.which = event->mouse.which == TOUCH_MOUSEID ? SDL_TOUCH_MOUSEID : event->mouse.which;
      e.button.clicks = 1;
      e.button.x = static_cast<Sint32>(event->mouse.x);
      e.button.y = static_cast<Sint32>(event->mouse.y);
      break;
    case EVENT_MOUSE_MOTION:
      e.type = SDL_MOUSEMOTION;
      e.motion.windowID = event->window_id;
      e.motion.which = event->mouse.which == TOUCH_MOUSEID ? SDL_TOUCH_MOUSEID : event->mouse.which;
      e.motion.xrel = static_cast<Sint32>(event->mouse.xrel);
      e.motion.yrel = static_cast<Sint32>(event->mouse.yrel);
      e.motion.x = static_cast<Sint32>(event->mouse.x);
      e.motion.y = static_cast<Sint32>(event->mouse.y);
      break;
    default:
      SDL_SetError("Event type 0x%x cannot be pushed", static_cast<unsigned>(event->type));
      return false;
  }
  e.common.timestamp = SDL_GetTicks();
  return SDL_PushEvent(&e) == 1;
}

void PumpEvents(void) { SDL_PumpEvents(); }
void UpdateGamepads(void) { SDL_GameControllerUpdate(); }

const bool* GetKeyboardState(int* numkeys) {
  // SDL2's state is bytes of 0 or 1; SDL3's is bool, the same layout on
  // this platform.
  static_assert(sizeof(bool) == sizeof(Uint8));
  return reinterpret_cast<const bool*>(SDL_GetKeyboardState(numkeys));
}

uint16_t GetModState(void) { return static_cast<uint16_t>(SDL_GetModState()); }

bool WindowHasInputFocus(Window* window) {
  SDL_Window* w = live_window(window);
  return w != nullptr && (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

bool GetGamepadButton(Gamepad* gamepad, int button) {
  const int b = button_to_sdl2(button);
  if (gamepad == nullptr || b < 0) return false;
  return SDL_GameControllerGetButton(sdl2(gamepad), static_cast<SDL_GameControllerButton>(b)) != 0;
}

uint32_t AttachVirtualGamepad(void) {
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = 4;
  desc.nbuttons = 15;
  desc.button_mask = (1u << 15) - 1u;  // A .. D-pad right, SDL's button order
  desc.axis_mask = 0xFu;               // both sticks
  desc.name = "velkarion virtual gamepad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return 0;
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
  return id < 0 ? 0u : static_cast<uint32_t>(id) + 1u;
}

bool DetachVirtualJoystick(uint32_t instance_id) {
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == static_cast<SDL_JoystickID>(instance_id - 1)) {
      return SDL_JoystickDetachVirtual(i) == 0;
    }
  }
  SDL_SetError("Invalid joystick instance");
  return false;
}

Gamepad* OpenGamepad(uint32_t instance_id) {
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == static_cast<SDL_JoystickID>(instance_id - 1)) {
      return reinterpret_cast<Gamepad*>(SDL_GameControllerOpen(i));
    }
  }
  SDL_SetError("Invalid joystick instance");
  return nullptr;
}

bool SetGamepadVirtualButton(Gamepad* gamepad, int button, bool down) {
  if (gamepad == nullptr || button < 0 || button > 14) {
    SDL_SetError("Invalid gamepad button");
    return false;
  }
  return SDL_JoystickSetVirtualButton(SDL_GameControllerGetJoystick(sdl2(gamepad)), button, down ? 1 : 0) == 0;
}

bool SetGamepadVirtualAxis(Gamepad* gamepad, int axis, int16_t value) {
  if (gamepad == nullptr || axis < 0 || axis > 3) {
    SDL_SetError("Invalid gamepad axis");
    return false;
  }
  return SDL_JoystickSetVirtualAxis(SDL_GameControllerGetJoystick(sdl2(gamepad)), axis, value) == 0;
}

bool AnyGamepadButtonHeld(void) {
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) return false;
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    // Opening an open gamepad returns it with one more reference, which the
    // close below gives back.
    SDL_GameController* c = SDL_GameControllerOpen(i);
    if (c == nullptr) continue;
    bool held = false;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && !held; ++b) {
      held = SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b)) != 0;
    }
    SDL_GameControllerClose(c);
    if (held) return true;
  }
  return false;
}

int GetGamepadAxisLeftX(Gamepad* gamepad) {
  if (gamepad == nullptr) return 0;
  return SDL_GameControllerGetAxis(sdl2(gamepad), SDL_CONTROLLER_AXIS_LEFTX);
}

// ---- Input: keyboard names, mouse, joysticks, gamepads --------------------

int GetScancodeFromName(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  const SDL_Scancode sc = SDL_GetScancodeFromName(name);
  return sc == SDL_SCANCODE_UNKNOWN ? 0 : static_cast<int>(sc);
}

const char* GetScancodeName(int scancode) {
  if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "";
  return SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
}

// SDL3 keycodes equal SDL2's for every key that SDL2 names (characters are
// their lower-case code points, the others the scancode with bit 30).
uint32_t GetKeyFromName(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  return static_cast<uint32_t>(SDL_GetKeyFromName(name));
}

const char* GetKeyName(uint32_t key) { return SDL_GetKeyName(static_cast<SDL_Keycode>(key)); }

uint32_t GetMouseState(float* x, float* y) {
  int ix = 0, iy = 0;
  const Uint32 b = SDL_GetMouseState(&ix, &iy);
  if (x != nullptr) *x = static_cast<float>(ix);
  if (y != nullptr) *y = static_cast<float>(iy);
  return b;
}

bool SetWindowRelativeMouseMode(Window* window, bool enabled) {
  if (live_window(window) == nullptr) {
    SDL_SetError("Invalid window");
    return false;
  }
  return SDL_SetRelativeMouseMode(enabled ? SDL_TRUE : SDL_FALSE) == 0;
}

Window* GetKeyboardFocus(void) { return reinterpret_cast<Window*>(SDL_GetKeyboardFocus()); }

uint32_t GetWindowID(Window* window) {
  SDL_Window* w = live_window(window);
  return w != nullptr ? SDL_GetWindowID(w) : 0;
}

Window* GetWindowFromID(uint32_t id) {
  return id == 0 ? nullptr : reinterpret_cast<Window*>(SDL_GetWindowFromID(id));
}

namespace {

// The device index of an SDL3-style instance id, -1 when none.
int device_index_of(uint32_t instance_id) {
  if (instance_id == 0 || SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return -1;
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == static_cast<SDL_JoystickID>(instance_id - 1)) return i;
  }
  return -1;
}

int list_devices(uint32_t* out, int max, bool gamepads_only) {
  if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return 0;
  int count = 0;
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
    if (gamepads_only && !SDL_IsGameController(i)) continue;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id < 0) continue;
    if (out != nullptr && count < max) out[count] = static_cast<uint32_t>(id) + 1u;
    ++count;
  }
  return count;
}

void guid_text(SDL_JoystickGUID guid, char* out, int size) {
  char text[33];
  SDL_JoystickGetGUIDString(guid, text, sizeof text);
  SDL_strlcpy(out, text, static_cast<size_t>(size));
}

constexpr const char* kGamepadAxisNames[] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};

}  // namespace

int GetJoysticks(uint32_t* out, int max) { return list_devices(out, max, false); }
int GetGamepads(uint32_t* out, int max) { return list_devices(out, max, true); }

bool IsGamepad(uint32_t instance_id) {
  const int i = device_index_of(instance_id);
  return i >= 0 && SDL_IsGameController(i) == SDL_TRUE;
}

bool GetJoystickGUIDForID(uint32_t instance_id, char* out, int size) {
  if (out == nullptr || size <= 0) return false;
  out[0] = '\0';
  const int i = device_index_of(instance_id);
  if (i < 0) {
    SDL_SetError("Invalid joystick instance");
    return false;
  }
  guid_text(SDL_JoystickGetDeviceGUID(i), out, size);
  return true;
}

// SDL3 takes a mapping line with the GUID as SDL writes it, CRC included,
// and matches it by that CRC; SDL2 matches only lines whose GUID has the
// CRC cleared and names it in a "crc:" field. The line is put in SDL2's
// form first.
bool AddGamepadMapping(const char* mapping) {
  if (mapping == nullptr) {
    SDL_SetError("Parameter 'mapping' is invalid");
    return false;
  }
  std::string line = mapping;
  const size_t comma = line.find(',');
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  if (comma == 32 && std::all_of(line.begin(), line.begin() + 32, hex)) {
    const std::string crc = line.substr(6, 2) + line.substr(4, 2);  // bytes 2 and 3, little-endian
    if (crc != "0000") {
      line.replace(4, 4, "0000");
      if (line.find(",crc:") == std::string::npos) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::string lower_crc = crc;
        for (char& c : lower_crc) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        line += ",crc:" + lower_crc;
      }
    }
  }
  return SDL_GameControllerAddMapping(line.c_str()) >= 0;
}

// SDL_GAMECONTROLLERCONFIG: one mapping a line, added in SDL3's form.
static void add_config_mappings(void) {
  const char* env = SDL_getenv("SDL_GAMECONTROLLERCONFIG");
  if (env == nullptr) return;
  std::string all = env;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    if (!line.empty()) AddGamepadMapping(line.c_str());
    start = end + 1;
  }
}

bool GamepadConnected(Gamepad* gamepad) {
  return gamepad != nullptr && SDL_GameControllerGetAttached(sdl2(gamepad)) == SDL_TRUE;
}

uint32_t GetGamepadID(Gamepad* gamepad) {
  if (gamepad == nullptr) return 0;
  SDL_Joystick* j = SDL_GameControllerGetJoystick(sdl2(gamepad));
  if (j == nullptr) return 0;
  const SDL_JoystickID id = SDL_JoystickInstanceID(j);
  return id < 0 ? 0u : static_cast<uint32_t>(id) + 1u;
}

bool GetGamepadGUIDString(Gamepad* gamepad, char* out, int size) {
  if (out == nullptr || size <= 0) return false;
  out[0] = '\0';
  SDL_Joystick* j = gamepad != nullptr ? SDL_GameControllerGetJoystick(sdl2(gamepad)) : nullptr;
  if (j == nullptr) return false;
  guid_text(SDL_JoystickGetGUID(j), out, size);
  return true;
}

const char* GetGamepadName(Gamepad* gamepad) {
  return gamepad != nullptr ? SDL_GameControllerName(sdl2(gamepad)) : nullptr;
}

int16_t GetGamepadAxis(Gamepad* gamepad, int axis) {
  if (gamepad == nullptr || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
  return SDL_GameControllerGetAxis(sdl2(gamepad), static_cast<SDL_GameControllerAxis>(axis));
}

bool GamepadHasAxis(Gamepad* gamepad, int axis) {
  if (gamepad == nullptr || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return false;
  return SDL_GameControllerHasAxis(sdl2(gamepad), static_cast<SDL_GameControllerAxis>(axis)) == SDL_TRUE;
}

int GetGamepadAxisFromString(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  for (int i = 0; i < 6; ++i)
    if (equals_ascii_nocase(name, kGamepadAxisNames[i])) return i;
  return -1;
}

uint32_t AttachVirtualJoystick(const VirtualJoystickDesc* desc) {
  if (desc == nullptr) {
    SDL_SetError("Parameter 'desc' is invalid");
    return 0;
  }
  SDL_VirtualJoystickDesc d;
  SDL_zero(d);
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = desc->type == JOYSTICK_TYPE_GAMEPAD ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
  d.naxes = desc->naxes;
  d.nbuttons = desc->nbuttons;
  d.vendor_id = desc->vendor_id;
  d.product_id = desc->product_id;
  // SDL2 knows 21 gamepad buttons; the masks name SDL2's (equal to SDL3's
  // for every button SDL2 has).
  d.button_mask = desc->button_mask & ((1u << SDL_CONTROLLER_BUTTON_MAX) - 1u);
  d.axis_mask = desc->axis_mask & ((1u << SDL_CONTROLLER_AXIS_MAX) - 1u);
  d.name = desc->name;
  d.userdata = desc->userdata;
  d.Rumble = desc->rumble;
  const int index = SDL_JoystickAttachVirtualEx(&d);
  if (index < 0) return 0;
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
  return id < 0 ? 0u : static_cast<uint32_t>(id) + 1u;
}

Joystick* OpenJoystick(uint32_t instance_id) {
  const int i = device_index_of(instance_id);
  if (i < 0) {
    SDL_SetError("Invalid joystick instance");
    return nullptr;
  }
  return reinterpret_cast<Joystick*>(SDL_JoystickOpen(i));
}

void CloseJoystick(Joystick* joystick) {
  if (joystick != nullptr) SDL_JoystickClose(reinterpret_cast<SDL_Joystick*>(joystick));
}

bool SetJoystickVirtualButton(Joystick* joystick, int button, bool down) {
  if (joystick == nullptr) {
    SDL_SetError("Invalid joystick");
    return false;
  }
  return SDL_JoystickSetVirtualButton(reinterpret_cast<SDL_Joystick*>(joystick), button, down ? 1 : 0) == 0;
}

bool SetJoystickVirtualAxis(Joystick* joystick, int axis, int16_t value) {
  if (joystick == nullptr) {
    SDL_SetError("Invalid joystick");
    return false;
  }
  return SDL_JoystickSetVirtualAxis(reinterpret_cast<SDL_Joystick*>(joystick), axis, value) == 0;
}

void Log(const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  SDL_Log("%s", text);
}

int PeepFingerEvents(Event* out, int max) {
  int n = 0;
  SDL_Event e;
  while (n < max && SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FINGERDOWN, SDL_FINGERMOTION) == 1) {
    if (out != nullptr) from_sdl2_event(e, &out[n]);
    ++n;
  }
  return n;
}

int GetGamepadAxisLeftY(Gamepad* gamepad) {
  if (gamepad == nullptr) return 0;
  return SDL_GameControllerGetAxis(sdl2(gamepad), SDL_CONTROLLER_AXIS_LEFTY);
}

// ---- Audio ------------------------------------------------------------------

// SDL3's stream over an SDL2 device. With a callback the device pulls: the
// SDL2 callback (which SDL2 runs with the device locked, as SDL3 runs the
// stream callback with the stream locked) asks for the buffer's bytes and
// PutAudioStreamData writes straight into the device buffer. Without one
// the SDL2 device queue is the stream. SDL2 converts to the hardware format
// itself (no changes allowed), so the device runs in the requested format.
struct AudioStream {
  SDL_AudioDeviceID device = 0;
  AudioStreamCallback callback = nullptr;
  void* userdata = nullptr;
  Uint8* out = nullptr;  // the device buffer while the callback runs
  int out_len = 0;
  int out_fill = 0;
};

namespace {

void SDLCALL stream_pull(void* userdata, Uint8* buf, int len) {
  auto* s = static_cast<AudioStream*>(userdata);
  s->out = buf;
  s->out_len = len;
  s->out_fill = 0;
  if (s->callback != nullptr) s->callback(s->userdata, s, len, len);
  if (s->out_fill < len) std::memset(buf + s->out_fill, 0, size_t(len - s->out_fill));
  s->out = nullptr;
  s->out_len = 0;
}

}  // namespace

AudioStream* OpenAudioDeviceStream(const AudioSpec* spec, AudioStreamCallback callback, void* userdata,
                                   int buffer_frames) {
  if (spec == nullptr || spec->channels <= 0 || spec->freq <= 0) {
    SDL_SetError("Parameter 'spec' is invalid");
    return nullptr;
  }
  if (spec->format != AUDIO_S16LE) {
    SDL_SetError("Unsupported audio format 0x%x", static_cast<unsigned>(spec->format));
    return nullptr;
  }
  auto* s = new AudioStream;
  s->callback = callback;
  s->userdata = userdata;
  SDL_AudioSpec want{};
  want.freq = spec->freq;
  want.format = AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(spec->channels);
  want.samples = static_cast<Uint16>(buffer_frames > 0 && buffer_frames <= 65535 ? buffer_frames : 1024);
  want.callback = callback != nullptr ? stream_pull : nullptr;
  want.userdata = s;
  SDL_AudioSpec got{};
  s->device = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
  if (s->device == 0) {
    delete s;
    return nullptr;
  }
  return s;
}

uint32_t GetAudioStreamDevice(AudioStream* stream) { return stream != nullptr ? stream->device : 0; }

bool ResumeAudioStreamDevice(AudioStream* stream) {
  if (stream == nullptr) {
    SDL_SetError("Invalid audio stream");
    return false;
  }
  SDL_PauseAudioDevice(stream->device, 0);
  return SDL_GetAudioDeviceStatus(stream->device) == SDL_AUDIO_PLAYING;
}

bool PutAudioStreamData(AudioStream* stream, const void* buf, int len) {
  if (stream == nullptr || buf == nullptr || len < 0) {
    SDL_SetError("Invalid audio stream data");
    return false;
  }
  if (stream->out != nullptr) {
    // Inside the pull: fill the device buffer; what does not fit is not
    // wanted (the callback asked for exactly the buffer's bytes).
    const int n = std::min(len, stream->out_len - stream->out_fill);
    if (n > 0) std::memcpy(stream->out + stream->out_fill, buf, size_t(n));
    stream->out_fill += std::max(n, 0);
    return true;
  }
  if (stream->callback != nullptr) return true;  // a pulled stream keeps nothing queued
  return SDL_QueueAudio(stream->device, buf, static_cast<Uint32>(len)) == 0;
}

int GetAudioStreamQueued(AudioStream* stream) {
  if (stream == nullptr || stream->callback != nullptr) return 0;
  return static_cast<int>(SDL_GetQueuedAudioSize(stream->device));
}

bool ClearAudioStream(AudioStream* stream) {
  if (stream == nullptr) return false;
  if (stream->callback == nullptr) SDL_ClearQueuedAudio(stream->device);
  return true;
}

bool LockAudioStream(AudioStream* stream) {
  if (stream == nullptr) return false;
  SDL_LockAudioDevice(stream->device);
  return true;
}

bool UnlockAudioStream(AudioStream* stream) {
  if (stream == nullptr) return false;
  SDL_UnlockAudioDevice(stream->device);
  return true;
}

void DestroyAudioStream(AudioStream* stream) {
  if (stream == nullptr) return;
  SDL_CloseAudioDevice(stream->device);
  delete stream;
}

const char* GetCurrentAudioDriver(void) { return SDL_GetCurrentAudioDriver(); }

// ---- Property sets -------------------------------------------------------

namespace {

struct Property {
  enum Kind { POINTER, STRING, NUMBER, BOOLEAN } kind = POINTER;
  void* pointer = nullptr;
  std::string text;
  int64_t number = 0;
  bool boolean = false;
};

struct PropertyTable {
  std::mutex lock;
  uint32_t next = 1;
  std::map<uint32_t, std::map<std::string, Property>> sets;
};

PropertyTable& property_table() {
  static PropertyTable* table = new PropertyTable;  // used until the process ends
  return *table;
}

// Stores p under name in props, or removes the name when p is null.
bool set_property(PropertiesID props, const char* name, const Property* p) {
  if (name == nullptr || *name == '\0') {
    SDL_SetError("Parameter 'name' is invalid");
    return false;
  }
  PropertyTable& t = property_table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.sets.find(props);
  if (it == t.sets.end()) {
    SDL_SetError("Parameter 'props' is invalid");
    return false;
  }
  if (p == nullptr) it->second.erase(name);
  else it->second[name] = *p;
  return true;
}

template <typename F>
void with_property(PropertiesID props, const char* name, Property::Kind kind, F f) {
  if (name == nullptr) return;
  PropertyTable& t = property_table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.sets.find(props);
  if (it == t.sets.end()) return;
  auto p = it->second.find(name);
  if (p != it->second.end() && p->second.kind == kind) f(p->second);
}

}  // namespace

PropertiesID CreateProperties(void) {
  PropertyTable& t = property_table();
  std::lock_guard<std::mutex> hold(t.lock);
  while (t.next == 0 || t.sets.count(t.next) != 0) ++t.next;
  const PropertiesID id = t.next++;
  t.sets[id];
  return id;
}

void DestroyProperties(PropertiesID props) {
  PropertyTable& t = property_table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.sets.erase(props);
}

bool SetPointerProperty(PropertiesID props, const char* name, void* value) {
  Property p;
  p.kind = Property::POINTER;
  p.pointer = value;
  return set_property(props, name, value == nullptr ? nullptr : &p);
}

bool SetStringProperty(PropertiesID props, const char* name, const char* value) {
  Property p;
  p.kind = Property::STRING;
  if (value != nullptr) p.text = value;
  return set_property(props, name, value == nullptr ? nullptr : &p);
}

bool SetNumberProperty(PropertiesID props, const char* name, int64_t value) {
  Property p;
  p.kind = Property::NUMBER;
  p.number = value;
  return set_property(props, name, &p);
}

bool SetBooleanProperty(PropertiesID props, const char* name, bool value) {
  Property p;
  p.kind = Property::BOOLEAN;
  p.boolean = value;
  return set_property(props, name, &p);
}

void* GetPointerProperty(PropertiesID props, const char* name, void* default_value) {
  with_property(props, name, Property::POINTER, [&](const Property& p) { default_value = p.pointer; });
  return default_value;
}

const char* GetStringProperty(PropertiesID props, const char* name, const char* default_value) {
  with_property(props, name, Property::STRING, [&](const Property& p) { default_value = p.text.c_str(); });
  return default_value;
}

int64_t GetNumberProperty(PropertiesID props, const char* name, int64_t default_value) {
  with_property(props, name, Property::NUMBER, [&](const Property& p) { default_value = p.number; });
  return default_value;
}

bool GetBooleanProperty(PropertiesID props, const char* name, bool default_value) {
  with_property(props, name, Property::BOOLEAN, [&](const Property& p) { default_value = p.boolean; });
  return default_value;
}

// ---- Environments --------------------------------------------------------

struct Environment {
  std::mutex lock;
  std::map<std::string, std::string> vars;
};

Environment* CreateEnvironment(bool populated) {
  auto* env = new Environment;
  if (populated && environ != nullptr) {
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq == nullptr || eq == *e) continue;
      env->vars.emplace(std::string(*e, size_t(eq - *e)), std::string(eq + 1));
    }
  }
  return env;
}

const char* GetEnvironmentVariable(Environment* env, const char* name) {
  if (env == nullptr || name == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(env->lock);
  auto it = env->vars.find(name);
  return it == env->vars.end() ? nullptr : it->second.c_str();
}

char** GetEnvironmentVariables(Environment* env) {
  if (env == nullptr) {
    SDL_SetError("Parameter 'env' is invalid");
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(env->lock);
  // One allocation: the pointer array, then the strings.
  size_t bytes = (env->vars.size() + 1) * sizeof(char*);
  for (const auto& [k, v] : env->vars) bytes += k.size() + v.size() + 2;
  char** out = static_cast<char**>(SDL_malloc(bytes));
  if (out == nullptr) {
    SDL_OutOfMemory();
    return nullptr;
  }
  char* text = reinterpret_cast<char*>(out + env->vars.size() + 1);
  size_t i = 0;
  for (const auto& [k, v] : env->vars) {
    out[i++] = text;
    std::memcpy(text, k.data(), k.size());
    text += k.size();
    *text++ = '=';
    std::memcpy(text, v.data(), v.size());
    text += v.size();
    *text++ = '\0';
  }
  out[i] = nullptr;
  return out;
}

namespace {
bool valid_env_name(const char* name) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    SDL_SetError("Parameter 'name' is invalid");
    return false;
  }
  return true;
}
}  // namespace

bool SetEnvironmentVariable(Environment* env, const char* name, const char* value, bool overwrite) {
  if (env == nullptr) {
    SDL_SetError("Parameter 'env' is invalid");
    return false;
  }
  if (!valid_env_name(name)) return false;
  if (value == nullptr) {
    SDL_SetError("Parameter 'value' is invalid");
    return false;
  }
  std::lock_guard<std::mutex> hold(env->lock);
  auto it = env->vars.find(name);
  if (it == env->vars.end()) env->vars.emplace(name, value);
  else if (overwrite) it->second = value;
  return true;
}

bool UnsetEnvironmentVariable(Environment* env, const char* name) {
  if (env == nullptr) {
    SDL_SetError("Parameter 'env' is invalid");
    return false;
  }
  if (!valid_env_name(name)) return false;
  std::lock_guard<std::mutex> hold(env->lock);
  env->vars.erase(name);
  return true;
}

void DestroyEnvironment(Environment* env) { delete env; }

// ---- Child processes -----------------------------------------------------
//
// posix_spawnp with the argument array as given: no shell ever sees the
// arguments. The child starts with an empty signal mask and every signal at
// its default action, whatever the launching thread had. A background child
// gets a session of its own (it is not stopped with the launcher's
// terminal) but stays this process's child, so it can still be waited for
// and reaped.
//
// Waiting and killing may run on different threads: a waiter first waits
// without reaping (waitid with WNOWAIT), and reaps under the record's lock,
// where a kill also runs; so a kill never reaches a process id that was
// already reaped and possibly reused.

// The reading end of a child's output pipe, non-blocking.
struct IOStream {
  int fd = -1;
  IOStatus status = IO_STATUS_READY;
};

size_t ReadIO(IOStream* stream, void* ptr, size_t size) {
  if (stream == nullptr || ptr == nullptr) {
    SDL_SetError("Parameter 'context' is invalid");
    return 0;
  }
  if (size == 0) return 0;
  for (;;) {
    const ssize_t n = ::read(stream->fd, ptr, size);
    if (n > 0) {
      stream->status = IO_STATUS_READY;
      return size_t(n);
    }
    if (n == 0) {
      stream->status = IO_STATUS_EOF;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      stream->status = IO_STATUS_NOT_READY;
      return 0;
    }
    SDL_SetError("Error reading from datastream: %s", std::strerror(errno));
    stream->status = IO_STATUS_ERROR;
    return 0;
  }
}

IOStatus GetIOStatus(IOStream* stream) { return stream == nullptr ? IO_STATUS_ERROR : stream->status; }

struct Process {
  pid_t pid = 0;
  bool background = false;
  PropertiesID props = 0;
  std::mutex lock;
  bool reaped = false;
  int exitcode = 0;
  IOStream* out[2] = {nullptr, nullptr};  // stdout, stderr (APP only)
};

namespace {

// The file action of one standard stream; false (with the error set) for an
// option that is not offered. For APP on an output, *pipe_read receives the
// reading end of a new pipe whose writing end becomes the child's stream.
bool stdio_action(posix_spawn_file_actions_t* fa, int fd, int64_t option, int* pipe_read, int* pipe_write) {
  switch (option) {
    case PROCESS_STDIO_INHERITED:
      return true;
    case PROCESS_STDIO_NULL:
      if (posix_spawn_file_actions_addopen(fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) != 0) {
        SDL_SetError("Can't set up the child's standard streams");
        return false;
      }
      return true;
    case PROCESS_STDIO_APP: {
      if (fd == 0) {
        SDL_SetError("Process input streams connected to the application are not supported");
        return false;
      }
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) {
        SDL_SetError("Could not create pipe: %s", std::strerror(errno));
        return false;
      }
      // Both ends close on exec; dup2 makes the child's copy inheritable.
      if (posix_spawn_file_actions_adddup2(fa, ends[1], fd) != 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        SDL_SetError("Can't set up the child's standard streams");
        return false;
      }
      *pipe_read = ends[0];
      *pipe_write = ends[1];
      return true;
    }
    case PROCESS_STDIO_REDIRECT:
      SDL_SetError("Process streams connected to the application are not supported");
      return false;
    default:
      SDL_SetError("Invalid process stdio option %lld", static_cast<long long>(option));
      return false;
  }
}

// Decodes a waitid result into SDL3's exit code.
int exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return -info.si_status;  // CLD_KILLED, CLD_DUMPED: the signal number
}

}  // namespace

Process* CreateProcessWithProperties(PropertiesID props) {
  const char* const* args =
      static_cast<const char* const*>(GetPointerProperty(props, PROP_PROCESS_CREATE_ARGS_POINTER, nullptr));
  if (args == nullptr || args[0] == nullptr || args[0][0] == '\0') {
    SDL_SetError("Parameter 'args' is invalid");
    return nullptr;
  }
  const bool background = GetBooleanProperty(props, PROP_PROCESS_CREATE_BACKGROUND_BOOLEAN, false);
  const int64_t io_default = background ? PROCESS_STDIO_NULL : PROCESS_STDIO_INHERITED;
  const int64_t io[3] = {
      GetNumberProperty(props, PROP_PROCESS_CREATE_STDIN_NUMBER, PROCESS_STDIO_NULL),
      GetNumberProperty(props, PROP_PROCESS_CREATE_STDOUT_NUMBER, io_default),
      GetNumberProperty(props, PROP_PROCESS_CREATE_STDERR_NUMBER, io_default),
  };
  std::string cwd;
  if (const char* dir = GetStringProperty(props, PROP_PROCESS_CREATE_WORKING_DIRECTORY_STRING, nullptr)) cwd = dir;

  // The environment: a snapshot of the given set, or of this process's.
  char** envp = nullptr;
  bool own_envp = false;
  if (auto* env = static_cast<Environment*>(GetPointerProperty(props, PROP_PROCESS_CREATE_ENVIRONMENT_POINTER,
                                                               nullptr))) {
    envp = GetEnvironmentVariables(env);
    if (envp == nullptr) return nullptr;
    own_envp = true;
  } else {
    envp = environ;
  }

  // The argument array as posix_spawn wants it (non-const pointers).
  std::vector<char*> argv;
  for (const char* const* a = args; *a != nullptr; ++a) argv.push_back(const_cast<char*>(*a));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  bool ok = true;
  int pipe_read[3] = {-1, -1, -1}, pipe_write[3] = {-1, -1, -1};
  for (int fd = 0; fd < 3 && ok; ++fd) ok = stdio_action(&fa, fd, io[fd], &pipe_read[fd], &pipe_write[fd]);
  if (ok && !cwd.empty() && posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str()) != 0) {
    SDL_SetError("Can't set the child's working directory");
    ok = false;
  }
  if (ok) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (background) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, flags);
  }
  pid_t pid = 0;
  if (ok) {
    const int err = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp);
    if (err != 0) {
      SDL_SetError("posix_spawn() failed: %s", std::strerror(err));
      ok = false;
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (own_envp) SDL_free(envp);
  // The child holds its copies of the writing ends; the reader sees the end
  // of the stream once the child (and whatever it started) closed them.
  for (int fd = 0; fd < 3; ++fd)
    if (pipe_write[fd] >= 0) ::close(pipe_write[fd]);
  if (!ok) {
    for (int fd = 0; fd < 3; ++fd)
      if (pipe_read[fd] >= 0) ::close(pipe_read[fd]);
    return nullptr;
  }

  auto* process = new Process;
  process->pid = pid;
  process->background = background;
  process->props = CreateProperties();
  SetNumberProperty(process->props, PROP_PROCESS_PID_NUMBER, pid);
  SetBooleanProperty(process->props, PROP_PROCESS_BACKGROUND_BOOLEAN, background);
  for (int fd = 1; fd < 3; ++fd) {
    if (pipe_read[fd] < 0) continue;
    const int flags = ::fcntl(pipe_read[fd], F_GETFL);
    if (flags >= 0) ::fcntl(pipe_read[fd], F_SETFL, flags | O_NONBLOCK);
    auto* stream = new IOStream;
    stream->fd = pipe_read[fd];
    process->out[fd - 1] = stream;
    SetPointerProperty(process->props, fd == 1 ? PROP_PROCESS_STDOUT_POINTER : PROP_PROCESS_STDERR_POINTER, stream);
  }
  return process;
}

PropertiesID GetProcessProperties(Process* process) { return process == nullptr ? 0 : process->props; }

namespace {

// Waits for the child's end without reaping it; false when it still runs
// (block false) or waitid fails.
bool wait_unreaped(pid_t pid, bool block, siginfo_t* info) {
  int r;
  do {
    *info = siginfo_t{};
    r = waitid(P_PID, id_t(pid), info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    SDL_SetError("waitid() failed: %s", std::strerror(errno));
    return false;
  }
  return info->si_pid != 0;
}

// Reaps the child that wait_unreaped saw end; under the record's lock.
void reap(Process* process, const siginfo_t& info) {
  if (process->reaped) return;
  int status = 0;
  while (waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
  }
  process->reaped = true;
  process->exitcode = process->background ? 0 : exit_code_of(info);
}

}  // namespace

bool WaitProcess(Process* process, bool block, int* exitcode) {
  if (process == nullptr) {
    SDL_SetError("Parameter 'process' is invalid");
    return false;
  }
  std::unique_lock<std::mutex> hold(process->lock);
  if (!process->reaped) {
    siginfo_t info;
    if (block) {
      // Outside the lock, so that a kill from another thread still reaches
      // the child while this thread waits.
      hold.unlock();
      const bool ended = wait_unreaped(process->pid, true, &info);
      hold.lock();
      if (!ended && !process->reaped) return false;
    } else if (!wait_unreaped(process->pid, false, &info)) {
      return false;
    }
    reap(process, info);
  }
  if (exitcode != nullptr) *exitcode = process->exitcode;
  return true;
}

bool KillProcess(Process* process, bool force) {
  if (process == nullptr) {
    SDL_SetError("Parameter 'process' is invalid");
    return false;
  }
  std::lock_guard<std::mutex> hold(process->lock);
  if (process->reaped) {
    SDL_SetError("Process has already exited");
    return false;
  }
  if (kill(process->pid, force ? SIGKILL : SIGTERM) != 0) {
    SDL_SetError("Could not kill(): %s", std::strerror(errno));
    return false;
  }
  return true;
}

void DestroyProcess(Process* process) {
  if (process == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(process->lock);
    if (!process->reaped) {
      int status = 0;
      pid_t r;
      do {
        r = waitpid(process->pid, &status, WNOHANG);
      } while (r < 0 && errno == EINTR);
    }
  }
  for (IOStream* stream : process->out) {
    if (stream == nullptr) continue;
    ::close(stream->fd);
    delete stream;
  }
  DestroyProperties(process->props);
  delete process;
}

// ---- The launcher's drawing -------------------------------------------------

BlendMode ComposeCustomBlendMode(BlendFactor src_color, BlendFactor dst_color, BlendOperation color_op,
                                 BlendFactor src_alpha, BlendFactor dst_alpha, BlendOperation alpha_op) {
  return static_cast<BlendMode>(SDL_ComposeCustomBlendMode(
      static_cast<SDL_BlendFactor>(src_color), static_cast<SDL_BlendFactor>(dst_color),
      static_cast<SDL_BlendOperation>(color_op), static_cast<SDL_BlendFactor>(src_alpha),
      static_cast<SDL_BlendFactor>(dst_alpha), static_cast<SDL_BlendOperation>(alpha_op)));
}

bool GetTextureBlendMode(Texture* texture, BlendMode* mode) {
  if (texture == nullptr || mode == nullptr) return SDL_SetError("Invalid texture"), false;
  SDL_BlendMode m = SDL_BLENDMODE_NONE;
  if (SDL_GetTextureBlendMode(sdl2(texture), &m) != 0) return false;
  *mode = static_cast<BlendMode>(m);
  return true;
}

bool SetTextureColorMod(Texture* texture, uint8_t r, uint8_t g, uint8_t b) {
  if (texture == nullptr) return SDL_SetError("Invalid texture"), false;
  return SDL_SetTextureColorMod(sdl2(texture), r, g, b) == 0;
}

bool GetTextureColorMod(Texture* texture, uint8_t* r, uint8_t* g, uint8_t* b) {
  if (texture == nullptr) return SDL_SetError("Invalid texture"), false;
  Uint8 rr = 255, gg = 255, bb = 255;
  if (SDL_GetTextureColorMod(sdl2(texture), &rr, &gg, &bb) != 0) return false;
  if (r != nullptr) *r = rr;
  if (g != nullptr) *g = gg;
  if (b != nullptr) *b = bb;
  return true;
}

bool SetTextureAlphaMod(Texture* texture, uint8_t alpha) {
  if (texture == nullptr) return SDL_SetError("Invalid texture"), false;
  return SDL_SetTextureAlphaMod(sdl2(texture), alpha) == 0;
}

bool GetTextureAlphaMod(Texture* texture, uint8_t* alpha) {
  if (texture == nullptr) return SDL_SetError("Invalid texture"), false;
  Uint8 a = 255;
  if (SDL_GetTextureAlphaMod(sdl2(texture), &a) != 0) return false;
  if (alpha != nullptr) *alpha = a;
  return true;
}

bool RenderFillRect(Renderer* renderer, const FRect* rect) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr) return false;
  if (rect == nullptr) return SDL_RenderFillRectF(rr, nullptr) == 0;
  const SDL_FRect r{rect->x, rect->y, rect->w, rect->h};
  return SDL_RenderFillRectF(rr, &r) == 0;
}

bool RenderTextureRotated(Renderer* renderer, Texture* texture, const FRect* src, const FRect* dst, double angle,
                          const FPoint* center, FlipMode flip) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr) return false;
  if (texture == nullptr) return SDL_SetError("Invalid texture"), false;
  // SDL2 takes an integer source rectangle; the launcher's sources are whole
  // pixels.
  SDL_Rect s{};
  if (src != nullptr)
    s = SDL_Rect{static_cast<int>(std::lround(src->x)), static_cast<int>(std::lround(src->y)),
                 static_cast<int>(std::lround(src->w)), static_cast<int>(std::lround(src->h))};
  SDL_FRect d{};
  if (dst != nullptr) d = SDL_FRect{dst->x, dst->y, dst->w, dst->h};
  SDL_FPoint c{};
  if (center != nullptr) c = SDL_FPoint{center->x, center->y};
  int f = SDL_FLIP_NONE;
  if (flip & FLIP_HORIZONTAL) f |= SDL_FLIP_HORIZONTAL;
  if (flip & FLIP_VERTICAL) f |= SDL_FLIP_VERTICAL;
  return SDL_RenderCopyExF(rr, sdl2(texture), src != nullptr ? &s : nullptr, dst != nullptr ? &d : nullptr, angle,
                           center != nullptr ? &c : nullptr, static_cast<SDL_RendererFlip>(f)) == 0;
}

namespace {

// Starts program with args (args[0] the program, looked up on PATH), no
// shell, stdin from /dev/null and, when stdout_fd >= 0, stdout on that
// descriptor. The child's id, or -1 with the spawn error in *err. Sets no
// SDL error, so threads SDL did not create may call it.
pid_t spawn_child(const std::vector<std::string>& args, int stdout_fd, int* err) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  *err = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return *err == 0 ? pid : -1;
}

// spawn_child without output redirection; a failure sets the SDL error.
pid_t spawn_plain(const std::vector<std::string>& args) {
  int err = 0;
  const pid_t pid = spawn_child(args, -1, &err);
  if (pid < 0) SDL_SetError("Can't start %s: %s", args[0].c_str(), std::strerror(err));
  return pid;
}

// Waits for a child, retrying after signals; its exit status or -1.
int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool OpenURL(const char* url) {
  if (url == nullptr || url[0] == '\0' || url[0] == '-') return SDL_SetError("Invalid URL"), false;
  const pid_t pid = spawn_plain({"xdg-open", url});
  if (pid < 0) return false;
  // The browser may run for long; the child is reaped when it ends.
  std::thread([pid] { wait_child(pid); }).detach();
  return true;
}

bool SetRenderTarget(Renderer* renderer, Texture* texture) {
  SDL_Renderer* rr = live_renderer(renderer);
  return rr != nullptr && SDL_SetRenderTarget(rr, texture != nullptr ? sdl2(texture) : nullptr) == 0;
}

Texture* GetRenderTarget(Renderer* renderer) {
  SDL_Renderer* rr = live_renderer(renderer);
  return rr != nullptr ? reinterpret_cast<Texture*>(SDL_GetRenderTarget(rr)) : nullptr;
}

bool RenderCoordinatesFromWindow(Renderer* renderer, float window_x, float window_y, float* x, float* y) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr) return false;
  SDL_Window* w = SDL_RenderGetWindow(rr);
  // Window coordinates to output pixels: the pixel density. The launcher,
  // the one caller, sets no logical presentation and no scale.
  float dx = 1.0f, dy = 1.0f;
  int ww = 0, wh = 0, pw = 0, ph = 0;
  if (w != nullptr) {
    SDL_GetWindowSize(w, &ww, &wh);
    SDL_GetRendererOutputSize(rr, &pw, &ph);
    if (ww > 0 && wh > 0 && pw > 0 && ph > 0) {
      dx = float(pw) / float(ww);
      dy = float(ph) / float(wh);
    }
  }
  const float px = window_x * dx, py = window_y * dy;
  if (x != nullptr) *x = px;
  if (y != nullptr) *y = py;
  return true;
}

bool SaveBMP(Surface* surface, const char* file) {
  if (surface == nullptr || file == nullptr) return SDL_SetError("Invalid surface or file"), false;
  return SDL_SaveBMP(sdl2(surface), file) == 0;
}

// ---- File dialogs -------------------------------------------------------------

namespace {

// zenity's filter argument: "name | *.a *.A *.b *.B" (its globs are
// case-sensitive, the patterns are not).
std::string zenity_filter(const DialogFileFilter& f) {
  std::string out = std::string(f.name != nullptr ? f.name : "") + " |";
  const std::string pattern = f.pattern != nullptr ? f.pattern : "";
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t end = pattern.find(';', start);
    if (end == std::string::npos) end = pattern.size();
    const std::string ext = pattern.substr(start, end - start);
    start = end + 1;
    if (ext.empty()) continue;
    if (ext == "*") {
      out += " *";
      continue;
    }
    std::string upper = ext;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    out += " *." + ext;
    if (upper != ext) out += " *." + upper;
  }
  return out;
}

// Runs zenity with args and returns its standard output; false when it
// could not be started.
bool run_zenity(const std::vector<std::string>& args, std::string* out, int* status) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  int err = 0;
  const pid_t pid = spawn_child(args, fds[1], &err);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      // A path list longer than this is no answer a player gave.
      if (out->size() < (size_t(1) << 20)) out->append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(fds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  *status = st;
  return true;
}

}  // namespace

void ShowOpenFileDialog(DialogFileCallback callback, void* userdata, Window* window,
                        const DialogFileFilter* filters, int nfilters, const char* default_location,
                        bool allow_many) {
  (void)window;
  if (callback == nullptr) return;
  std::vector<std::string> args = {"zenity", "--file-selection"};
  for (int i = 0; filters != nullptr && i < nfilters; ++i) args.push_back("--file-filter=" + zenity_filter(filters[i]));
  if (default_location != nullptr && default_location[0] != '\0')
    args.push_back(std::string("--filename=") + default_location);
  if (allow_many) {
    args.push_back("--multiple");
    args.push_back("--separator=\n");
  }
  // The dialog's thread sets no SDL error: SDL keeps errors per thread, and
  // one set on a thread it did not create is never released.
  std::thread([callback, userdata, args] {
    std::string out;
    int status = 0;
    if (!run_zenity(args, &out, &status)) {
      callback(userdata, nullptr, -1);
      return;
    }
    std::vector<std::string> files;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      size_t start = 0;
      while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        if (end > start) files.push_back(out.substr(start, end - start));
        start = end + 1;
      }
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
      // 1 is zenity's cancel; anything else is a failed dialog.
      callback(userdata, nullptr, -1);
      return;
    }
    std::vector<const char*> list;
    for (const std::string& f : files) list.push_back(f.c_str());
    list.push_back(nullptr);
    callback(userdata, list.data(), -1);
  }).detach();
}

}  // namespace sdl

// ---- the renderers' platform table ------------------------------------------

namespace {

bool rp_gl_set_attribute(RenderGlAttr attr, int value) {
  switch (attr) {
    case kRenderGlDoubleBuffer:
      return sdl::GL_SetAttribute(sdl::GL_DOUBLEBUFFER, value);
    case kRenderGlStencilSize:
      return sdl::GL_SetAttribute(sdl::GL_STENCIL_SIZE, value);
    case kRenderGlShareWithCurrentContext:
      return sdl::GL_SetAttribute(sdl::GL_SHARE_WITH_CURRENT_CONTEXT, value);
  }
  return false;
}
bool rp_vulkan_create_surface(sdl::Window* window, uint64_t instance, uint64_t* surface) {
  return sdl::Vulkan_CreateSurface(window, instance, nullptr, surface);
}

}  // namespace

const RenderPlatform kSdlRenderPlatform = {
    rp_gl_set_attribute,
    sdl::GL_CreateContext,
    sdl::GL_MakeCurrent,
    sdl::GL_DestroyContext,
    sdl::GL_GetProcAddress,
    sdl::GL_SetSwapInterval,
    sdl::GL_GetSwapInterval,
    sdl::GL_SwapWindow,
    sdl::GL_GetCurrentWindow,
    sdl::GetWindowSize,
    sdl::GetWindowSizeInPixels,
    sdl::Vulkan_LoadLibrary,
    sdl::Vulkan_GetVkGetInstanceProcAddr,
    sdl::Vulkan_GetInstanceExtensions,
    rp_vulkan_create_surface,
    sdl::GetError,
    sdl::SetHint,
    sdl::ThreadStorageCleanup,
};

void sdl_install_render_platform(void) { render_platform_install(&kSdlRenderPlatform); }
