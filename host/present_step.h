// The presentation step of the host frame: shows the emulated display
// through the OpenGL, Vulkan or SDL presenter, or a blank picture while the
// display is off; drives the present ring, 60 fps smoothing, the frame
// blend, screenshots of the SDL presenter and the slow-present guard.
#pragma once

#include <cstdint>

#include "host/sdl_adapter.h"

// Returns true when a picture was presented.
bool host_present_frame(void);

// The SDL presenter's last picture, re-used by the pause loops.
struct HostRect {
  int x, y, w, h;
};
extern HostRect s_sw_hold_src;
extern HostRect s_sw_hold_dst;
extern bool s_sw_hold_valid;
// A blank picture was shown for this display-off period; one present is
// forced after a state load.
extern bool s_disabled_frame_presented;
extern bool s_force_present_after_load;
// Blank pictures shown so far (display-off periods and forced presents).
extern uint64_t g_present_blank_count;

// Takes a pending screenshot from the SDL renderer's output; the result
// goes to present_shot_done.
void present_take_sdl_screenshot(sdl::Renderer* renderer);
// Per-run reset.
void present_step_reset(void);
// The presenter's clock for the slow-present guard (tests).
extern uint64_t (*g_present_counter)(void);
