// The game window: the OpenGL context request made before it exists, the
// pixel height of the display that holds it, and the switch between
// windowed, desktop-fullscreen and exclusive-fullscreen modes that keeps the
// windowed geometry across the switch. Main thread only.
#pragma once

#include <cstdint>

#include "host/sdl/sdl_adapter.h"

// The game window, created by start-up; null when the run is headless.
extern sdl::Window* sdl_window;

// Requests an OpenGL 3.3 core context with double buffering and an 8-bit
// stencil buffer for the windows created afterwards.
void configure_core_gl_context_attributes(void);

// Height in physical pixels of the display holding the window (the primary
// display when window is null or on none); 0 when there is no display or
// its mode cannot be read.
int32_t psx_sdl_display_pixel_height(sdl::Window* window);

// Puts the fullscreen record back to its initial state: windowed, no saved
// geometry, bordered, resizable, cursor visible. Start-up calls it right
// after creating the window.
void psx_window_fullscreen_reset(void);

// Switches the window to mode 0 (windowed), 1 (desktop fullscreen) or 2
// (exclusive fullscreen in the display mode closest to the desktop's).
// Leaving windowed mode saves the window's position, size, border,
// resizability, maximized state and cursor visibility; coming back puts
// them back. 0 when done or when the mode is already current; -1 for a null
// window, a mode outside 0..2 or a failing SDL call (GetError says why),
// the recorded mode then staying as it was.
int32_t psx_window_fullscreen_set(sdl::Window* window, int32_t mode);

extern "C" {
// The host control API's fullscreen switch on the game window: 0 and 2 are
// taken as they are, any other mode as 1; a non-zero mode is recorded in
// g_fullscreen as the kind the fullscreen hotkey switches to. Returns the
// result of psx_window_fullscreen_set.
int32_t psx_host_set_fullscreen(int32_t mode);
// The current window mode: 0 windowed, 1 desktop, 2 exclusive fullscreen.
int32_t psx_host_get_fullscreen(void);
}
