// The on-screen display's share of the host settings: the output volume.
#pragma once

// 0 to 100; values outside are clamped.
void host_volume_set(int volume);

#include <cstdint>

extern "C" {
// The on-screen display's text image (0xAARRGGBB pixels, width, height):
// 1 while a message, the status line or a diagnostics line is active; 0
// with a null pointer and 0 sizes otherwise.
int host_osd_image(const uint32_t** pixels, int* w, int* h);
// The volume bar (32 x 240) while it is shown; otherwise 0.
int host_osd_volume_image(const uint32_t** pixels, int* w, int* h);
// A frame was presented.
void host_osd_present_done(void);
}
