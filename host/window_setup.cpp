#include "host/window_setup.h"

#include "host/host_settings.h"

sdl::Window* sdl_window = nullptr;

namespace {

// The window mode and what windowed mode looked like when it was left.
struct PsxWindowFullscreen {
  int32_t mode = 0;  // 0 windowed, 1 desktop fullscreen, 2 exclusive fullscreen
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;
  bool maximized = false;
  bool bordered = true;
  bool resizable = true;
  bool cursor_visible = true;
};

PsxWindowFullscreen s_window_fullscreen;

// Records the windowed state about to be left. A maximized window is
// restored first so that the size kept is the one beneath the maximize.
void save_windowed_state(sdl::Window* window) {
  PsxWindowFullscreen& s = s_window_fullscreen;
  const uint64_t flags = sdl::GetWindowFlags(window);
  s.bordered = (flags & sdl::WINDOW_BORDERLESS) == 0;
  s.maximized = (flags & sdl::WINDOW_MAXIMIZED) != 0;
  s.resizable = (flags & sdl::WINDOW_RESIZABLE) != 0;
  if (s.maximized) {
    sdl::RestoreWindow(window);
    sdl::SyncWindow(window);
  }
  sdl::GetWindowPosition(window, &s.x, &s.y);
  sdl::GetWindowSize(window, &s.width, &s.height);
  s.cursor_visible = sdl::CursorVisible();
}

}  // namespace

void configure_core_gl_context_attributes(void) {
  sdl::GL_SetAttribute(sdl::GL_CONTEXT_PROFILE_MASK, sdl::GL_CONTEXT_PROFILE_CORE);
  sdl::GL_SetAttribute(sdl::GL_CONTEXT_MAJOR_VERSION, 3);
  sdl::GL_SetAttribute(sdl::GL_CONTEXT_MINOR_VERSION, 3);
  sdl::GL_SetAttribute(sdl::GL_DOUBLEBUFFER, 1);
  sdl::GL_SetAttribute(sdl::GL_STENCIL_SIZE, 8);
}

int32_t psx_sdl_display_pixel_height(sdl::Window* window) {
  sdl::DisplayID display = window != nullptr ? sdl::GetDisplayForWindow(window) : 0;
  if (display == 0) display = sdl::GetPrimaryDisplay();
  if (display == 0) return 0;
  const sdl::DisplayMode* mode = sdl::GetCurrentDisplayMode(display);
  if (mode == nullptr || mode->h <= 0) return 0;
  const float density = mode->pixel_density > 0.0f ? mode->pixel_density : 1.0f;
  return static_cast<int32_t>(static_cast<float>(mode->h) * density + 0.5f);
}

void psx_window_fullscreen_reset(void) { s_window_fullscreen = PsxWindowFullscreen{}; }

int32_t psx_window_fullscreen_set(sdl::Window* window, int32_t mode) {
  PsxWindowFullscreen& s = s_window_fullscreen;
  // A negative mode is as meaningless as one above 2: refusing it keeps the
  // recorded mode one of the three the rest of the host knows.
  if (window == nullptr || mode < 0 || mode > 2) return -1;
  if (mode == s.mode) return 0;
  if (s.mode == 0) save_windowed_state(window);

  const sdl::DisplayID display = sdl::GetDisplayForWindow(window);
  sdl::DisplayMode exclusive{};
  if (mode == 1) {
    sdl::Rect bounds{};
    if (display == 0 || !sdl::GetDisplayBounds(display, &bounds)) return -1;
  } else if (mode == 2) {
    const sdl::DisplayMode* desktop = sdl::GetDesktopDisplayMode(display);
    if (desktop == nullptr ||
        !sdl::GetClosestFullscreenDisplayMode(display, desktop->w, desktop->h, desktop->refresh_rate, true, &exclusive))
      return -1;
  }

  // Leave any fullscreen first, so that the new kind starts from a window.
  if (!sdl::SetWindowFullscreen(window, false)) return -1;
  if (!sdl::SetWindowFullscreenMode(window, mode == 2 ? &exclusive : nullptr)) return -1;
  sdl::RestoreWindow(window);
  sdl::SyncWindow(window);

  if (mode == 1) {
    if (!sdl::SetWindowFullscreen(window, true)) return -1;
    s.mode = 1;
    sdl::HideCursor();
    return 0;
  }

  sdl::SetWindowBordered(window, s.bordered);
  sdl::SetWindowResizable(window, s.resizable);
  sdl::SetWindowSize(window, s.width, s.height);
  sdl::SetWindowPosition(window, s.x, s.y);
  if (mode == 2) {
    if (!sdl::SetWindowFullscreen(window, true)) return -1;
  } else if (s.maximized) {
    sdl::MaximizeWindow(window);
  }
  s.mode = mode;
  if (mode == 0 && s.cursor_visible)
    sdl::ShowCursor();
  else
    sdl::HideCursor();
  return 0;
}

extern "C" int32_t psx_host_set_fullscreen(int32_t mode) {
  if (mode != 0 && mode != 2) mode = 1;
  if (mode != 0) g_fullscreen = mode;
  return psx_window_fullscreen_set(sdl_window, mode);
}

extern "C" int32_t psx_host_get_fullscreen(void) { return s_window_fullscreen.mode; }
