// The touch gamepad: an on-screen PlayStation controller played with the
// fingers (D-pad, face buttons, L1, R1, L2, R2, Select, Start). Touches
// become a 14-bit pressed mask, mirrored onto an SDL virtual gamepad named
// "Touch controls" and read by pad sampling. Off unless PSX_TOUCH_PAD is
// set. Main thread only.
#pragma once

#include <cstdint>

#include "host/sdl/sdl_adapter.h"

// Settings from the launcher's menu: size 50..200 percent, alpha 10..140
// (70 is 1.0), the middle position; the environment is then not read.
void touch_pad_configure(bool show, int size_percent, int alpha, bool middle);
// The touch gamepad is enabled and shown.
bool touch_pad_takes_touches(void);
// The touch gamepad is enabled (PSX_TOUCH_PAD), shown or not.
bool touch_pad_enabled(void);
// Whether the touch pad took the event.
bool touch_pad_event(const sdl::Event* event);
// The PlayStation buttons the touch pad holds, or pressed within the last
// 50 ms (active-high bits of the port's button word).
uint16_t touch_pad_psx_buttons(void);
// A fresh build of the overlay for a width x height surface: the vertex
// count (triangles, 3 vertices each), 0 with *out null when nothing shows.
int touch_pad_triangles(int width, int height, const sdl::Vertex** out);
// Draws the touch overlay on the SDL presenter.
void touch_pad_draw_sdl(sdl::Renderer* renderer);

extern "C" {
// Touch feedback from the launcher: nothing to do on this platform.
void psx_android_haptic(int on);
}

// The layout's pieces in pixels, for tests: the D-pad centre and radius, the
// face cluster's centre x, button radius and spacing, and the rectangles of
// L1, R1, L2, R2, Select and Start (x, y, w, h).
struct TouchPadLayout {
  int w = 0, h = 0;
  float dpad_x = 0, dpad_y = 0, dpad_r = 0;
  float face_x = 0, face_b = 0, face_o = 0;
  float rects[6][4] = {};
};
TouchPadLayout touch_pad_layout(int width, int height);
