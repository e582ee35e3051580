// The on-screen display's share of the host settings: the output volume.
#pragma once

// 0 to 100; values outside are clamped.
void host_volume_set(int volume);

#include <cstdint>

// The on-screen display's text as an 0xAARRGGBB image while a message, the
// status line or a diagnostics line is shown (1); 0 with a null image and
// sizes of 0 otherwise.
int host_osd_image(const uint32_t** pixels, int* width, int* height);
