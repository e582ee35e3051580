// The presentation step of the host frame: shows the emulated display
// through the OpenGL, Vulkan or SDL presenter, or a blank picture while the
// display is off; drives the present ring, 60 fps smoothing, the frame
// blend, screenshots of the SDL presenter and the slow-present guard.
#pragma once

#include <cstdint>

#include "gpu/gpu.h"
#include "host/sdl/sdl_adapter.h"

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

// The facts of a displayed frame that choose its presenter.
struct PresentFacts {
  GpuDisplayInfo info;
  bool gl_active, gl_fbo_present, vk_active;
  bool depth24, native43, projection;
  // The picture: wide surface or not, its width and height (H).
  bool wide;
  int width, picture_h;
  // Netplay views: a game's local view rectangle, or a split-screen slot
  // (-1 none, 0 left, 1 right), wide when the widescreen code gives the
  // split its own viewport starting at split_base_x.
  bool local;
  HostRect view;
  int slot;
  bool wide_split;
  int split_base_x;
};

enum class PresentRouteKind {
  kGlVram,   // OpenGL straight from VRAM: x, y, w, h, 4:3 flag
  kGlWide,   // OpenGL wide surface at x, y, height h; CPU picture when unavailable
  kVkCpu24,  // Vulkan, the 24-bit picture staged on the CPU
  kVkWide,   // Vulkan wide surface; VRAM present when unavailable
  kVkVram,   // Vulkan straight from VRAM
  kCpu,      // a CPU picture for the SDL presenter or OpenGL
};
struct PresentRoute {
  PresentRouteKind kind;
  int x, y, w, h;
  int flag43;
};
// Which presenter shows a displayed frame, and what part of VRAM.
PresentRoute present_route(const PresentFacts& facts);

// Takes a pending screenshot from the SDL renderer's output; the result
// goes to present_shot_done.
void present_take_sdl_screenshot(sdl::Renderer* renderer);
// Per-run reset.
void present_step_reset(void);
// The presenter's clock for the slow-present guard (tests).
extern uint64_t (*g_present_counter)(void);
