// The presentation slots of the Vulkan backend table: the renderer's present
// entry points in the table's signatures. The FMV filter and the 24-bit note
// of a CPU picture belong to the OpenGL presenter and are not used here.
#include "render/vk/vk_backend.h"

#include "render/vk/vk_renderer.h"

void vk_backend_present_blank(void) { vk_renderer_present_blank(); }

void vk_backend_present_vram(int x, int y, int w, int h, int aa, int flag43) {
  (void)vk_renderer_present_vram(x, y, w, h, aa, flag43);
}

int vk_backend_present_wide(int x, int y, int h, int aa) { return vk_renderer_present_wide(x, y, h, aa); }

void vk_backend_present_cpu(const uint32_t* pixels, int w, int h, int aa, int flag43, int fmv_filter,
                            int depth24) {
  vk_renderer_present_cpu(pixels, unsigned(w), unsigned(h), aa, flag43);
}
