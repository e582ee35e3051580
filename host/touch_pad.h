// The touch gamepad, as the host frame and the OSD use it.
#pragma once

#include <cstdint>

#include "host/sdl_adapter.h"

// Whether the touch pad took the event.
bool touch_pad_event(const sdl::Event* event);
// The touch gamepad is enabled and shown.
bool touch_pad_takes_touches(void);
// The PlayStation buttons the touch pad holds (active-high bits).
uint16_t touch_pad_psx_buttons(void);
// Draws the touch overlay on the SDL presenter.
void touch_pad_draw_sdl(sdl::Renderer* renderer);
