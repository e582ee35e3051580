// The Vulkan renderer's backend table.
#pragma once

#include <cstdint>

struct GpuBackend;

// The Vulkan table, or null when Vulkan is unavailable.
GpuBackend* vk_backend_get(void);

// The table's presentation slots, in the table's signatures.
void vk_backend_present_blank(void);
void vk_backend_present_vram(int x, int y, int w, int h, int aa, int flag43);
int vk_backend_present_wide(int x, int y, int h, int aa);
void vk_backend_present_cpu(const uint32_t* pixels, int w, int h, int aa, int flag43, int fmv_filter, int depth24);
