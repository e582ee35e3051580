// The Vulkan renderer's presentation settings, as start-up and the host
// hand them over.
#pragma once

extern "C" {

// Invalid values give 4:3.
void vk_renderer_set_display_aspect(int num, int den);

}  // extern "C"
