// The Vulkan renderer's backend table.
#pragma once

struct GpuBackend;

// The Vulkan table, or null when Vulkan is unavailable.
GpuBackend* vk_backend_get(void);
