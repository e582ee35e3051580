// The SDL adapter's windows and 2D renderer: windows and displays, the OpenGL
// attributes and contexts, Vulkan surfaces, CPU images, the renderer and its
// textures (with the launcher's drawing calls), and the renderers' platform
// table this fills. SDL2 window calls that return nothing are checked on the
// live window so they report failure as SDL3's do; the exclusive-versus-desktop
// fullscreen choice is kept as window data; display ids are SDL2 index + 1.
#include "host/sdl/sdl_adapter.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/sdl/sdl_internal.h"
#include "render/render_platform.h"

namespace sdl {

namespace {

// Window data key under which the adapter marks a window whose fullscreen
// mode is exclusive (a display mode) rather than desktop.
constexpr const char* kExclusiveKey = "velkarion.exclusive_fullscreen";
// Only the address of this byte matters: it is the non-null pointer stored under kExclusiveKey,
// and its value is not read. It has static storage because SDL keeps the raw pointer for as long
// as the window carries the mark.
char s_exclusive_tag;

// These back the pointers that GetCurrentDisplayMode and GetDesktopDisplayMode return, so a result
// holds only until the next successful call of the same function. With one slot for each function,
// a caller can hold a current mode and a desktop mode side by side.
DisplayMode s_current_mode;
DisplayMode s_desktop_mode;

// Display id to SDL2 index; -1 (with the error set) for an unknown id.
int display_index(DisplayID display) {
  // The display count is asked for on each call, so an id is judged against the displays present
  // now. An id kept from before a display was unplugged may be refused or may name a different
  // display.
  const int count = SDL_GetNumVideoDisplays();
  if (count < 0) return -1;  // SDL's error says why (video not initialised)
  // Id 0 stands for no display and has to be caught before the subtraction, where it would wrap.
  // With two displays, ids 1 and 2 give indexes 0 and 1, while 0 and 3 are refused.
  if (display == 0 || display > static_cast<uint32_t>(count)) {
    SDL_SetError("Invalid display");
    return -1;
  }
  return static_cast<int>(display - 1);
}

// Turns an SDL2 mode into the adapter's form, adding the display id that SDL2 modes do not carry:
// index 0 becomes display 1. SDL2 refresh rates are whole numbers, so 60 becomes 60.0, and a rate
// SDL2 does not know stays 0.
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

// One table serves both directions, so the flags given to CreateWindow and those read back by
// GetWindowFlags rest on the same pairs. A new window flag needs a row here to take part in either
// translation.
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

uint32_t window_flags_to_sdl2(uint64_t flags) { return flags_to_sdl2(flags, kWindowFlags); }
uint64_t window_flags_from_sdl2(uint32_t flags) { return flags_from_sdl2(flags, kWindowFlags); }

// The choice has to be remembered apart from SDL's own flags, because a window that is not
// fullscreen at the moment has no flag that tells which kind it should enter.
// SetWindowFullscreenMode writes the mark and SetWindowFullscreen reads it through this function.
bool exclusive_fullscreen(SDL_Window* w) { return SDL_GetWindowData(w, kExclusiveKey) != nullptr; }

}  // namespace

// ---- Windows ----------------------------------------------------------------

Window* CreateWindow(const char* title, int w, int h, uint64_t flags) {
  // The size is checked here because SDL2 would raise a width or height below 1 to 1 and create
  // the window anyway. The check makes a bad size a reported failure.
  if (w <= 0 || h <= 0) {
    SDL_SetError("Window size %dx%d is invalid", w, h);
    return nullptr;
  }
  // The window system chooses the position. A failure comes back as null with SDL's error still
  // set, since the cast leaves a null pointer null.
  SDL_Window* win = SDL_CreateWindow(title != nullptr ? title : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     w, h, window_flags_to_sdl2(flags));
  return reinterpret_cast<Window*>(win);
}

// Null is ignored, so cleanup code can call this without a test. A GL context or renderer made for
// the window should be destroyed before it.
void DestroyWindow(Window* window) {
  if (window != nullptr) SDL_DestroyWindow(sdl2(window));
}

// A result of 0 has two meanings: no live window, or a window with none of the mapped flags set.
// Callers that must tell them apart have to look at the error.
uint64_t GetWindowFlags(Window* window) {
  SDL_Window* w = live_window(window);
  return w != nullptr ? window_flags_from_sdl2(SDL_GetWindowFlags(w)) : 0;
}

bool SetWindowTitle(Window* window, const char* title) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  // SDL2's setter returns nothing, so the live window test above is the only failure this can
  // report. The show, hide, raise, position, border and restore calls below work in the same way:
  // true means the request was passed on, not that the window system has carried it out.
  SDL_SetWindowTitle(w, title != nullptr ? title : "");
  return true;
}

// The string belongs to SDL and should be copied if it must outlive a title change or the window.
// Without a live window the result is an empty string, so callers can print it without a null
// test.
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
  // Clearing the outputs on failure gives defined values even to a caller that ignores the result.
  // Either pointer may be null on both paths, as the SDL2 getters passed in also accept null for a
  // value that is not wanted.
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
  // SDL2 rejects such a size through a function that returns nothing, so without this check the
  // call would report success while the window kept its old size.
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
  // The flag is read from the window as it is now, so a window created without it can be maximized
  // after SetWindowResizable(window, true).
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

// Waits until earlier changes to the window have taken effect, by polling rather than by waiting
// for a certain event. It blocks the caller for roughly 200 ms at worst, and since it pumps events
// it belongs on the thread that runs the video subsystem.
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
  // One snapshot joins position, size and flags, so a change in any of them, such as a maximize
  // that also moves the window, counts as not settled. Comparison is memberwise through the
  // defaulted operator.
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
  // The limit is tested before each round, so the last round may end slightly after it. Hitting
  // the limit is reported as a failure, but the requested change itself is not undone.
  while (SDL_GetTicks64() - start < kLimitMs) {
    // Events must be pumped between snapshots, since SDL2 updates its record of the window while
    // handling them. Without this the snapshots would agree simply because nothing had been
    // processed. Pumping leaves the events in the queue for the normal event loop.
    SDL_PumpEvents();
    const Shape now = shape();
    // The rounds have to agree in a row. If the third round sees a move, the count runs 1, 2, 0,
    // 1, 2, 3 and the wait ends at the sixth round. A window that is already still returns in its
    // third round, after two delays of 5 ms.
    stable = now == last ? stable + 1 : 0;
    last = now;
    if (stable >= kStableRounds) return true;
    SDL_Delay(5);
  }
  SDL_SetError("The window did not settle in time");
  return false;
}

// Chooses which kind of fullscreen the window uses: a display mode makes it exclusive, null makes
// it desktop. A windowed window stays windowed and only remembers the choice for
// SetWindowFullscreen, while one that is already fullscreen is switched before this returns.
bool SetWindowFullscreenMode(Window* window, const DisplayMode* mode) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  if (mode != nullptr) {
    // Only a mode the display offers can be used, as in SDL3.
    const int index = display_index(mode->display);
    if (index < 0) return false;
    // A negative count from SDL simply skips the loop, so a display whose modes cannot be listed
    // ends in the same invalid mode error as a mode that was not found.
    const int count = SDL_GetNumDisplayModes(index);
    SDL_DisplayMode found{};
    bool match = false;
    for (int i = 0; i < count && !match; ++i) {
      SDL_DisplayMode m{};
      if (SDL_GetDisplayMode(index, i, &m) != 0) continue;
      // The rate is rounded before the comparison because SDL2 lists whole numbers: a request for
      // 59.94 matches a mode listed at 60. A format of 0 accepts any format, and the first match
      // in SDL's order wins.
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
    // SDL gets the mode it listed itself, not the caller's copy, so the rounded rate and a format
    // left at 0 are replaced by real values.
    if (SDL_SetWindowDisplayMode(w, &found) != 0) return false;
    // The mark is written only after SDL has accepted the mode. If that call fails, the window
    // keeps its earlier choice between exclusive and desktop.
    SDL_SetWindowData(w, kExclusiveKey, &s_exclusive_tag);
  } else {
    // Null drops the stored mode, and clearing the mark next makes later fullscreen requests use
    // the desktop kind. Both are needed, because SetWindowFullscreen looks only at the mark.
    if (SDL_SetWindowDisplayMode(w, nullptr) != 0) return false;
    SDL_SetWindowData(w, kExclusiveKey, nullptr);
  }
  // SDL3 applies a new mode at once to a window that is already fullscreen.
  const uint32_t flags = SDL_GetWindowFlags(w);
  // SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit, so this one test is true
  // for both kinds of fullscreen.
  if (flags & SDL_WINDOW_FULLSCREEN) {
    const uint32_t kind = mode != nullptr ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
    // Passing the new kind also moves a window from desktop to exclusive fullscreen or back,
    // without a step through windowed mode in this code.
    if (SDL_SetWindowFullscreen(w, kind) != 0) return false;
  }
  return true;
}

bool SetWindowFullscreen(Window* window, bool fullscreen) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return false;
  uint32_t kind = 0;
  // A kind of 0 leaves fullscreen. The mark is not touched when leaving, so a window given a
  // 1920x1080 mode, taken out of fullscreen and put back returns to that exclusive mode.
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
  // SDL makes its own copy of the image, so the caller still owns the icon and may destroy it
  // after this call.
  SDL_SetWindowIcon(w, sdl2(icon));
  return true;
}

// ---- Displays ---------------------------------------------------------------

DisplayID GetPrimaryDisplay(void) {
  // SDL2's first display, index 0, is taken as the primary one, hence id 1. A negative count
  // already carries SDL's error, but a count of zero is no error to SDL, so a message is set for
  // it here.
  const int count = SDL_GetNumVideoDisplays();
  if (count == 0) SDL_SetError("No displays are available");
  return count > 0 ? 1 : 0;
}

DisplayID GetDisplayForWindow(Window* window) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return 0;
  const int index = SDL_GetWindowDisplayIndex(w);
  // Adding 1 keeps 0 free to mean failure, matching the ids that display_index accepts.
  return index >= 0 ? static_cast<DisplayID>(index + 1) : 0;
}

// The result points at shared static storage and is overwritten by the next successful call, for
// any display. Copy it to keep it. An unknown display or a failed query gives null and leaves the
// stored mode as it was.
const DisplayMode* GetCurrentDisplayMode(DisplayID display) {
  const int index = display_index(display);
  SDL_DisplayMode m{};
  if (index < 0 || SDL_GetCurrentDisplayMode(index, &m) != 0) return nullptr;
  s_current_mode = from_sdl2(index, m);
  return &s_current_mode;
}

// Reports the mode the desktop uses, which can differ from the current mode while an exclusive
// fullscreen window has changed the display. The lifetime rule is that of GetCurrentDisplayMode,
// with its own storage.
const DisplayMode* GetDesktopDisplayMode(DisplayID display) {
  const int index = display_index(display);
  SDL_DisplayMode m{};
  if (index < 0 || SDL_GetDesktopDisplayMode(index, &m) != 0) return nullptr;
  s_desktop_mode = from_sdl2(index, m);
  return &s_desktop_mode;
}

// Picks the mode in one pass over SDL's list, with best as the running choice. On failure the
// error is set and closest is not written.
bool GetClosestFullscreenDisplayMode(DisplayID display, int w, int h, float refresh_rate,
                                     bool include_high_density_modes, DisplayMode* closest) {
  if (closest == nullptr) {
    SDL_SetError("Parameter 'closest' is invalid");
    return false;
  }
  const int index = display_index(display);
  if (index < 0) return false;
  // A rate of 0 means no preference and is replaced by the desktop's rate. If the desktop mode
  // cannot be read, the rate stays 0, and between modes of equal size the one with the lowest rate
  // is then nearest.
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
    // A mode smaller than the request in either direction never qualifies, even if its aspect
    // ratio fits better.
    if (m.w < w || m.h < h) continue;
    // The first mode that fits is taken without comparison. Until then best is all zeros, and
    // dividing by its height would be meaningless.
    if (found) {
      const float best_aspect = static_cast<float>(best.w) / static_cast<float>(best.h);
      const float mode_aspect = static_cast<float>(m.w) / static_cast<float>(m.h);
      // The comparison is strict, so a mode with an equally near aspect replaces the larger one
      // before it. For 1280x720 out of 1920x1080, 1600x900, 1280x800 and 1280x720, the first two
      // are taken in turn, 1280x800 is skipped for its aspect of 1.6, and 1280x720 is the final
      // choice.
      if (std::fabs(aspect - best_aspect) < std::fabs(aspect - mode_aspect)) continue;
      // The refresh rate decides only between modes of the same size. For a request of 60, a mode
      // at 144 gives way to one at 60, which then stays when 59 follows, because a distance of 0
      // is less than 1.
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

// Fills at most max entries of the caller's array and returns how many were written. A result of 0
// covers an unknown display, an array that cannot be used and a display without modes.
int GetFullscreenDisplayModes(DisplayID display, DisplayMode* out, int max) {
  const int index = display_index(display);
  if (index < 0 || out == nullptr || max <= 0) return 0;
  int n = 0;
  const int count = SDL_GetNumDisplayModes(index);
  for (int i = 0; i < count && n < max; ++i) {
    SDL_DisplayMode m{};
    // The output index advances only for modes that could be read, so a failed query leaves no gap
    // in the array.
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
  // SDL writes into a local first, so the caller's rectangle is changed only when the query
  // succeeds.
  SDL_Rect r{};
  if (get(index, &r) != 0) return false;
  *rect = Rect{r.x, r.y, r.w, r.h};
  return true;
}

bool GetDisplayBounds(DisplayID display, Rect* rect) { return display_rect(display, rect, SDL_GetDisplayBounds); }

// The usable bounds leave out areas the system keeps for itself, such as a taskbar or dock, so
// they suit the placing of windows better than the full bounds.
bool GetDisplayUsableBounds(DisplayID display, Rect* rect) {
  return display_rect(display, rect, SDL_GetDisplayUsableBounds);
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
    // This is the one attribute whose value needs translating as well as its name. Only the core
    // profile is mapped; other values go to SDL unchanged.
    case GL_CONTEXT_PROFILE_MASK:
      a = SDL_GL_CONTEXT_PROFILE_MASK;
      if (value == GL_CONTEXT_PROFILE_CORE) value = SDL_GL_CONTEXT_PROFILE_CORE;
      break;
    default:
      SDL_SetError("Unknown OpenGL attribute %d", static_cast<int>(attr));
      return false;
  }
  // SDL2 returns 0 for success, so the test turns that into true. The other calls here that
  // compare with 0 do the same.
  return SDL_GL_SetAttribute(a, value) == 0;
}

// ---- OpenGL contexts --------------------------------------------------------

GLContext GL_CreateContext(Window* window) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return nullptr;
  // SDL also makes the new context current on the calling thread, so whatever was current before
  // has to be restored by the caller if it is still needed.
  return reinterpret_cast<GLContext>(SDL_GL_CreateContext(w));
}

bool GL_MakeCurrent(Window* window, GLContext context) {
  // SDL3 accepts a null window to release the context; SDL2 too.
  SDL_Window* w = window != nullptr ? live_window(window) : nullptr;
  // A null window asks for a release, but a window that is no longer live must not be treated as
  // one. Without this test the stale handle would reach SDL as null.
  if (window != nullptr && w == nullptr) return false;
  return SDL_GL_MakeCurrent(w, reinterpret_cast<SDL_GLContext>(context)) == 0;
}

// Frees the data SDL holds for the calling thread, such as its error message. Threads made by SDL
// do this on their own, so the call is for threads created another way, just before they end.
void ThreadStorageCleanup() { SDL_TLSCleanup(); }

bool GL_DestroyContext(GLContext context) {
  // The comma drops SDL_SetError's result and returns false. Returning it directly would be wrong,
  // because SDL2 gives -1 there and -1 converts to true. The same form is used in the functions
  // below.
  if (context == nullptr) return SDL_SetError("Invalid context"), false;
  SDL_GL_DeleteContext(reinterpret_cast<SDL_GLContext>(context));
  return true;
}

// A null name gives null without setting an error. Function addresses can depend on the context,
// so look them up while the context that will use them is current.
void* GL_GetProcAddress(const char* name) { return name != nullptr ? SDL_GL_GetProcAddress(name) : nullptr; }

// Applies to the context current on this thread, not to a window. Whether a value such as -1 for
// adaptive sync is accepted is up to the driver, and a refusal comes back as false.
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
  // With double buffering the back buffer's content is undefined after the swap, so a frame should
  // be drawn in full and not built on the previous one.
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
  // Both formats use 4 bytes per pixel, so a 640 pixel wide image needs a pitch of at least 2560.
  // The product is computed in 64 bits because a very large width times 4 would overflow an int
  // and could let a pitch that is too small through.
  if (w <= 0 || h <= 0 || pixels == nullptr || static_cast<int64_t>(pitch) < static_cast<int64_t>(w) * 4) {
    SDL_SetError("Invalid surface %dx%d with pitch %d", w, h, pitch);
    return nullptr;
  }
  // The surface uses the caller's pixels in place, without a copy. That memory must stay valid
  // until DestroySurface, and it remains the caller's to free.
  return reinterpret_cast<Surface*>(SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, pitch, f));
}

// Frees pixels that SDL allocated, as for surfaces from RenderReadPixels and ConvertSurface. For a
// surface from CreateSurfaceFrom only the wrapper goes.
void DestroySurface(Surface* surface) {
  if (surface != nullptr) SDL_FreeSurface(sdl2(surface));
}

// ---- 2D renderer ------------------------------------------------------------

Renderer* CreateRenderer(Window* window, const char* name) {
  SDL_Window* w = live_window(window);
  if (w == nullptr) return nullptr;
  // Index -1 lets SDL take the first driver that supports the request.
  if (name == nullptr) return reinterpret_cast<Renderer*>(SDL_CreateRenderer(w, -1, 0));
  // As in SDL3, name may list several drivers separated by commas; the
  // first that starts wins.
  const std::string names = name;
  size_t pos = 0;
  while (pos <= names.size()) {
    const size_t comma = names.find(',', pos);
    // For "opengl,software" the first comma is at 6, so this takes "opengl" and moves pos to 7.
    // The next search finds no comma, the rest, "software", is tried, and the loop ends. Spaces
    // are not trimmed: after "opengl, " the name looked for would begin with a space.
    const std::string want = names.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n; ++i) {
      SDL_RendererInfo info{};
      if (SDL_GetRenderDriverInfo(i, &info) != 0 || !equals_ascii_nocase(info.name, want.c_str())) continue;
      // A driver that matches but fails to start does not end the search. The loops go on to the
      // next name in the list, which is what makes the list a set of fallbacks.
      if (SDL_Renderer* r = SDL_CreateRenderer(w, i, 0)) return reinterpret_cast<Renderer*>(r);
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  SDL_SetError("Couldn't find matching render driver");
  return nullptr;
}

// SDL frees the renderer's textures along with it, so textures must be destroyed before this call
// or not at all.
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
      // A logical size of 0x0 is how SDL2 switches the logical presentation off.
      // GetRenderLogicalPresentation relies on this and reports disabled when either side is 0.
      return SDL_RenderSetIntegerScale(r, SDL_FALSE) == 0 && SDL_RenderSetLogicalSize(r, 0, 0) == 0;
    case LOGICAL_PRESENTATION_LETTERBOX:
    case LOGICAL_PRESENTATION_OVERSCAN:
      // SDL2 reads the letterbox-or-overscan choice from a hint whenever it
      // lays the logical size out.
      SDL_SetHint(SDL_HINT_RENDER_LOGICAL_SIZE_MODE, mode == LOGICAL_PRESENTATION_OVERSCAN ? "overscan" : "letterbox");
      return SDL_RenderSetIntegerScale(r, SDL_FALSE) == 0 && SDL_RenderSetLogicalSize(r, w, h) == 0;
    case LOGICAL_PRESENTATION_INTEGER_SCALE:
      // The hint is global and may still say overscan from an earlier call, so it is set back to
      // letterbox before the size is laid out with whole-number scaling.
      SDL_SetHint(SDL_HINT_RENDER_LOGICAL_SIZE_MODE, "letterbox");
      return SDL_RenderSetIntegerScale(r, SDL_TRUE) == 0 && SDL_RenderSetLogicalSize(r, w, h) == 0;
    // SDL2's logical size keeps the aspect ratio and has no stretching form, so this mode leaves
    // the switch and reports an error with the renderer unchanged.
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
  // Static is the fallback, so an access value other than streaming or target also gives a static
  // texture. The choice limits later use: LockTexture needs streaming and SetRenderTarget needs
  // target.
  int a = SDL_TEXTUREACCESS_STATIC;
  if (access == TEXTUREACCESS_STREAMING) a = SDL_TEXTUREACCESS_STREAMING;
  if (access == TEXTUREACCESS_TARGET) a = SDL_TEXTUREACCESS_TARGET;
  return reinterpret_cast<Texture*>(SDL_CreateTexture(sdl2(renderer), f, a, w, h));
}

void DestroyTexture(Texture* texture) {
  if (texture != nullptr) SDL_DestroyTexture(sdl2(texture));
}

// ---- Vulkan -----------------------------------------------------------------

bool Vulkan_LoadLibrary(const char* path) { return SDL_Vulkan_LoadLibrary(path) == 0; }
// SDL counts the loads, so each successful Vulkan_LoadLibrary should be matched by one call of
// this.
void Vulkan_UnloadLibrary(void) { SDL_Vulkan_UnloadLibrary(); }
// The loader must have been loaded first, by Vulkan_LoadLibrary or by creating a Vulkan window;
// otherwise the result is null.
void* Vulkan_GetVkGetInstanceProcAddr(void) { return SDL_Vulkan_GetVkGetInstanceProcAddr(); }

// Returns null on failure, with count set to 0. On success the array stays valid but is shared,
// and every call fills it again. The caller must not free it.
const char* const* Vulkan_GetInstanceExtensions(uint32_t* count) {
  // SDL3 hands out an array it owns; SDL2 fills one of the caller's.
  static const char* s_names[64];
  unsigned n = 0;
  if (count != nullptr) *count = 0;
  // The first call, without an array, only asks how many names there are, and the second one fills
  // the array.
  if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &n, nullptr)) return nullptr;
  // On the second call n tells SDL how much room there is, so it must not exceed the length of
  // s_names.
  if (n > 64) n = 64;
  if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &n, s_names)) return nullptr;
  if (count != nullptr) *count = n;
  return s_names;
}

bool Vulkan_CreateSurface(Window* window, uint64_t instance, const void* allocator, uint64_t* surface) {
  SDL_Window* w = live_window(window);
  if (w == nullptr || surface == nullptr) return false;
  // SDL2's call has no allocator parameter, so a caller's allocator is refused rather than
  // silently ignored.
  if (allocator != nullptr) return SDL_SetError("Allocator not supported"), false;
  // SDL writes into a local, so the caller's surface handle is changed only on success. The new
  // surface belongs to the caller, who has to destroy it before the Vulkan instance.
  VkSurfaceKHR s = 0;
  if (!SDL_Vulkan_CreateSurface(w, reinterpret_cast<VkInstance>(instance), &s)) return false;
  *surface = reinterpret_cast<uint64_t>(s);
  return true;
}

// ---- More of the 2D renderer ------------------------------------------------

namespace {

// Despite its name this tests only for null. The drawing calls use it to set the error and then
// test the returned pointer, so the renderer handed in must not have been destroyed already.
SDL_Renderer* live_renderer(Renderer* renderer) {
  if (renderer == nullptr) SDL_SetError("Invalid renderer");
  return sdl2(renderer);
}

SDL_Rect to_sdl2(const Rect& r) { return SDL_Rect{r.x, r.y, r.w, r.h}; }

}  // namespace

// The colour stays in force until the next change and is used by both RenderClear and
// RenderFillRect. It does not tint textures, which have their own colour and alpha modulation.
bool SetRenderDrawColor(Renderer* renderer, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  SDL_Renderer* rr = live_renderer(renderer);
  return rr != nullptr && SDL_SetRenderDrawColor(rr, r, g, b, a) == 0;
}

bool RenderClear(Renderer* renderer) {
  SDL_Renderer* rr = live_renderer(renderer);
  // The clear covers the whole render target and ignores the viewport.
  return rr != nullptr && SDL_RenderClear(rr) == 0;
}

bool RenderPresent(Renderer* renderer) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr) return false;
  // Nothing drawn is sure to be visible before this call, and afterwards the back buffer counts as
  // undefined, so start each frame with RenderClear.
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
    // Rounding to the nearest pixel keeps float noise from shifting the source: 31.9999 becomes
    // 32, where a plain cast would give 31.
    s = SDL_Rect{static_cast<int>(std::lround(src->x)), static_cast<int>(std::lround(src->y)),
                 static_cast<int>(std::lround(src->w)), static_cast<int>(std::lround(src->h))};
  }
  SDL_FRect d{};
  if (dst != nullptr) d = SDL_FRect{dst->x, dst->y, dst->w, dst->h};
  // The locals are passed only when the caller gave a rectangle. A null source means the whole
  // texture and a null destination the whole target, while the zeroed locals would describe an
  // empty area.
  return SDL_RenderCopyF(rr, sdl2(texture), src != nullptr ? &s : nullptr, dst != nullptr ? &d : nullptr) == 0;
}

// Draws triangles from vertices that are first converted into a temporary SDL2 array. Without
// indices the vertices are used in order, three to a triangle; with them, each index must be below
// num_vertices.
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
  // SDL_OutOfMemory sets the error and returns -1, so the comparison yields false.
  if (v == nullptr) return SDL_OutOfMemory() == 0;
  // Colours are clamped before scaling, so 1.5 gives 255 and -0.2 gives 0 instead of wrapping in 8
  // bits. Rounding turns 0.5, which is 127.5 after scaling, into 128. A NaN becomes 0, since fmax
  // returns the other operand.
  auto to8 = [](float c) { return static_cast<Uint8>(std::lround(std::fmin(1.0f, std::fmax(0.0f, c)) * 255.0f)); };
  for (int i = 0; i < num_vertices; ++i) {
    v[i].position = SDL_FPoint{vertices[i].position.x, vertices[i].position.y};
    v[i].color = SDL_Color{to8(vertices[i].color.r), to8(vertices[i].color.g), to8(vertices[i].color.b),
                           to8(vertices[i].color.a)};
    v[i].tex_coord = SDL_FPoint{vertices[i].tex_coord.x, vertices[i].tex_coord.y};
  }
  const bool ok = SDL_RenderGeometry(rr, texture != nullptr ? sdl2(texture) : nullptr, v, num_vertices, indices,
                                     num_indices) == 0;
  // SDL has copied the vertices into its own render queue by now, so the array can go before the
  // frame is presented. The result is kept in ok so that success and failure both pass through
  // this free.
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
    // SDL2 stores no mode, so it is worked out from the state that SetRenderLogicalPresentation
    // leaves. The order matters: without a logical size the other settings mean nothing, and
    // integer scale comes before the hint because that mode also sets the hint to letterbox.
    if (lw == 0 || lh == 0) {
      *mode = LOGICAL_PRESENTATION_DISABLED;
    } else if (SDL_RenderGetIntegerScale(rr)) {
      *mode = LOGICAL_PRESENTATION_INTEGER_SCALE;
    } else {
      // The hint is shared by all renderers, so this reflects its latest value rather than one
      // kept for this renderer. A hint that was never set counts as letterbox, SDL2's default.
      const char* hint = SDL_GetHint(SDL_HINT_RENDER_LOGICAL_SIZE_MODE);
      *mode = hint != nullptr && std::strcmp(hint, "overscan") == 0 ? LOGICAL_PRESENTATION_OVERSCAN
                                                                     : LOGICAL_PRESENTATION_LETTERBOX;
    }
  }
  return true;
}

bool GetRenderViewport(Renderer* renderer, Rect* rect) {
  SDL_Renderer* rr = live_renderer(renderer);
  // The rectangle is required here, and the function returns false for null. A null renderer sets
  // an error, a null rectangle does not.
  if (rr == nullptr || rect == nullptr) return false;
  SDL_Rect r;
  SDL_RenderGetViewport(rr, &r);
  *rect = Rect{r.x, r.y, r.w, r.h};
  return true;
}

bool SetRenderViewport(Renderer* renderer, const Rect* rect) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr) return false;
  // Null sets the viewport back to the whole target, as opposed to an empty rectangle.
  if (rect == nullptr) return SDL_RenderSetViewport(rr, nullptr) == 0;
  const SDL_Rect r = to_sdl2(*rect);
  return SDL_RenderSetViewport(rr, &r) == 0;
}

bool GetRenderScale(Renderer* renderer, float* x, float* y) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr) return false;
  // Either pointer may be null, since SDL2 skips a value that is not wanted.
  SDL_RenderGetScale(rr, x, y);
  return true;
}

bool SetRenderScale(Renderer* renderer, float x, float y) {
  SDL_Renderer* rr = live_renderer(renderer);
  // The scale multiplies the coordinates of later drawing: at 2 by 2 a rectangle at 10,10 lands at
  // 20,20. It stays until it is changed.
  return rr != nullptr && SDL_RenderSetScale(rr, x, y) == 0;
}

bool GetRenderDrawBlendMode(Renderer* renderer, BlendMode* mode) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr || mode == nullptr) return false;
  // Only plain blending is told apart, so a draw blend mode other than SDL_BLENDMODE_BLEND is
  // reported as none. GetTextureBlendMode passes the full value instead.
  SDL_BlendMode m = SDL_BLENDMODE_NONE;
  if (SDL_GetRenderDrawBlendMode(rr, &m) != 0) return false;
  *mode = m == SDL_BLENDMODE_BLEND ? BLENDMODE_BLEND : BLENDMODE_NONE;
  return true;
}

// Anything but BLENDMODE_BLEND switches blending off, so a mode from ComposeCustomBlendMode has no
// effect on fills. Such modes are for SetTextureBlendMode.
bool SetRenderDrawBlendMode(Renderer* renderer, BlendMode mode) {
  SDL_Renderer* rr = live_renderer(renderer);
  return rr != nullptr &&
         SDL_SetRenderDrawBlendMode(rr, mode == BLENDMODE_BLEND ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE) == 0;
}

// The size is in pixels, so on a high density display it can exceed GetWindowSize. While a texture
// is the render target, SDL2 gives that texture's size.
bool GetRenderOutputSize(Renderer* renderer, int* w, int* h) {
  SDL_Renderer* rr = live_renderer(renderer);
  return rr != nullptr && SDL_GetRendererOutputSize(rr, w, h) == 0;
}

// Gives direct access to a streaming texture's memory until UnlockTexture, which must follow
// before the texture is drawn. The memory is for writing only and may not hold the old image, so
// fill the whole locked area.
bool LockTexture(Texture* texture, const Rect* rect, void** pixels, int* pitch) {
  if (texture == nullptr) {
    SDL_SetError("Invalid texture");
    return false;
  }
  SDL_Rect r{};
  // Rows lie pitch bytes apart, which can be more than the width times the pixel size, so step
  // through the locked memory by the pitch that SDL returns.
  if (rect != nullptr) r = to_sdl2(*rect);
  return SDL_LockTexture(sdl2(texture), rect != nullptr ? &r : nullptr, pixels, pitch) == 0;
}

void UnlockTexture(Texture* texture) {
  if (texture != nullptr) SDL_UnlockTexture(sdl2(texture));
}

// Copies the caller's pixels into the texture, so they may be freed afterwards. The pixels must be
// in the texture's own format, and pitch is the distance in bytes between the rows of the source.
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
  // Every mode other than nearest is treated as linear.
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
  // SDL2 reports whole pixels, so the size is read into ints and then widened. A failed query
  // leaves the caller's values untouched.
  int tw = 0, th = 0;
  if (SDL_QueryTexture(sdl2(texture), nullptr, nullptr, &tw, &th) != 0) return false;
  if (w != nullptr) *w = static_cast<float>(tw);
  if (h != nullptr) *h = static_cast<float>(th);
  return true;
}

// Copies pixels of the current render target into a new ARGB8888 surface that the caller frees
// with DestroySurface. Call it before RenderPresent, because the content is undefined afterwards.
Surface* RenderReadPixels(Renderer* renderer, const Rect* rect) {
  SDL_Renderer* rr = live_renderer(renderer);
  if (rr == nullptr) return nullptr;
  // SDL3 reads in the renderer's own coordinates: the whole output, not
  // the logical area, when rect is null. SDL2 reads the viewport, so the
  // logical presentation is lifted for the read and put back.
  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(rr, &lw, &lh);
  // The integer scale is saved with the size, so that a renderer set to whole-number scaling gets
  // both back after the read.
  const SDL_bool integer = SDL_RenderGetIntegerScale(rr);
  if (lw != 0 && lh != 0) SDL_RenderSetLogicalSize(rr, 0, 0);
  int ow = 0, oh = 0;
  SDL_Surface* out = nullptr;
  if (SDL_GetRendererOutputSize(rr, &ow, &oh) == 0) {
    // With a 1920x1080 output and a logical size of 640x480, a null rect reads all 1920x1080
    // pixels. A given rect is therefore in output pixels too, not in logical ones.
    SDL_Rect r{0, 0, ow, oh};
    if (rect != nullptr) r = to_sdl2(*rect);
    if (r.w > 0 && r.h > 0) {
      out = SDL_CreateRGBSurfaceWithFormat(0, r.w, r.h, 32, SDL_PIXELFORMAT_ARGB8888);
      if (out != nullptr && SDL_RenderReadPixels(rr, &r, SDL_PIXELFORMAT_ARGB8888, out->pixels, out->pitch) != 0) {
        // A failed read frees the surface, so the caller gets either a filled image or null.
        SDL_FreeSurface(out);
        out = nullptr;
      }
    } else {
      SDL_SetError("Nothing to read");
    }
  }
  // There is no return between lifting the logical presentation and this point, so failures also
  // put it back. Keep it that way when adding steps above. The condition repeats the one used for
  // lifting, so a renderer without a logical size is left alone.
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
    // This format packs 3 bytes per pixel and SDL may pad its rows: a 5 pixel wide image has 15
    // bytes of colour in a 16 byte row. Readers should step by the pitch from GetSurfaceData.
    case PIXELFORMAT_RGB24: f = SDL_PIXELFORMAT_RGB24; break;
    default:
      SDL_SetError("Unsupported pixel format 0x%08x", static_cast<unsigned>(format));
      return nullptr;
  }
  // The result is a separate surface, even when the format is already the right one. The source is
  // unchanged, and both have to be destroyed.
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
  // The pointer leads into the surface itself, so it is valid only until DestroySurface.
  if (pixels != nullptr) *pixels = s->pixels;
  return true;
}

// ---- The launcher's drawing -------------------------------------------------

BlendMode ComposeCustomBlendMode(BlendFactor src_color, BlendFactor dst_color, BlendOperation color_op,
                                 BlendFactor src_alpha, BlendFactor dst_alpha, BlendOperation alpha_op) {
  // The factors and operations are cast, not translated, so the adapter's enum values have to stay
  // equal to SDL2's. The result can go straight to SetTextureBlendMode, where a renderer that does
  // not support it reports the failure.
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

// The modulation multiplies the texture's colours when it is drawn: 255 leaves a channel as it is
// and 128 roughly halves it. It belongs to the texture and stays until it is changed.
bool SetTextureColorMod(Texture* texture, uint8_t r, uint8_t g, uint8_t b) {
  if (texture == nullptr) return SDL_SetError("Invalid texture"), false;
  return SDL_SetTextureColorMod(sdl2(texture), r, g, b) == 0;
}

bool GetTextureColorMod(Texture* texture, uint8_t* r, uint8_t* g, uint8_t* b) {
  if (texture == nullptr) return SDL_SetError("Invalid texture"), false;
  // The locals start at 255, the value that changes nothing, and reach the caller only if the
  // query succeeds. Each output pointer may be null.
  Uint8 rr = 255, gg = 255, bb = 255;
  if (SDL_GetTextureColorMod(sdl2(texture), &rr, &gg, &bb) != 0) return false;
  if (r != nullptr) *r = rr;
  if (g != nullptr) *g = gg;
  if (b != nullptr) *b = bb;
  return true;
}

// Scales the texture's opacity when it is drawn. It shows only with a blend mode that uses alpha,
// so SetTextureBlendMode has to allow for it.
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
  // Null fills the whole target. Unlike RenderClear, a fill respects the viewport and the draw
  // blend mode.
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
  // Without a centre SDL rotates about the middle of the destination. A given centre is relative
  // to the destination's top left corner, not to the target. The angle is in degrees, clockwise.
  SDL_FPoint c{};
  if (center != nullptr) c = SDL_FPoint{center->x, center->y};
  // The flips are separate bits and can be combined, so f is an int that collects them and is cast
  // back to SDL's enum for the call.
  int f = SDL_FLIP_NONE;
  if (flip & FLIP_HORIZONTAL) f |= SDL_FLIP_HORIZONTAL;
  if (flip & FLIP_VERTICAL) f |= SDL_FLIP_VERTICAL;
  return SDL_RenderCopyExF(rr, sdl2(texture), src != nullptr ? &s : nullptr, dst != nullptr ? &d : nullptr, angle,
                           center != nullptr ? &c : nullptr, static_cast<SDL_RendererFlip>(f)) == 0;
}

// A null texture sends drawing back to the window. Another texture must have been created with
// target access by this same renderer.
bool SetRenderTarget(Renderer* renderer, Texture* texture) {
  SDL_Renderer* rr = live_renderer(renderer);
  return rr != nullptr && SDL_SetRenderTarget(rr, texture != nullptr ? sdl2(texture) : nullptr) == 0;
}

// Null normally means that drawing goes to the window, but it is also the answer for a null
// renderer. The value can be passed back to SetRenderTarget to restore the earlier target.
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
    // The factors stay at 1 if there is no window or a size could not be read. The sizes start at
    // 0, so a failed query is caught here without a look at its result, and a division by zero
    // cannot happen.
    if (ww > 0 && wh > 0 && pw > 0 && ph > 0) {
      dx = float(pw) / float(ww);
      dy = float(ph) / float(wh);
    }
  }
  // For an 800x600 window with a 1600x1200 output both factors are 2, so the window point 100,50
  // becomes the pixel 200,100.
  const float px = window_x * dx, py = window_y * dy;
  if (x != nullptr) *x = px;
  if (y != nullptr) *y = py;
  return true;
}

bool SaveBMP(Surface* surface, const char* file) {
  if (surface == nullptr || file == nullptr) return SDL_SetError("Invalid surface or file"), false;
  // An existing file of that name is overwritten. The surface is only read and still belongs to
  // the caller.
  return SDL_SaveBMP(sdl2(surface), file) == 0;
}

}  // namespace sdl

// ---- the renderers' platform table ------------------------------------------

namespace {

// Translates the small set of attributes the renderers know into the adapter's, which
// GL_SetAttribute then turns into SDL2's. The switch has no default, so a compiler can warn when a
// new RenderGlAttr value is not handled.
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
// The table's function has no allocator parameter, so this supplies the null that
// Vulkan_CreateSurface requires.
bool rp_vulkan_create_surface(sdl::Window* window, uint64_t instance, uint64_t* surface) {
  return sdl::Vulkan_CreateSurface(window, instance, nullptr, surface);
}

}  // namespace

// The entries are matched by position, so their order must follow the members of RenderPlatform.
// The compiler would not notice a swap of neighbours with the same signature, such as
// GetWindowSize and GetWindowSizeInPixels.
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

// The table is a constant with static storage, so its address stays valid for the whole run.
// Install it before a renderer needs to reach the window system through it.
void sdl_install_render_platform(void) { render_platform_install(&kSdlRenderPlatform); }
