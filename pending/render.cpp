// Stand-ins for the OpenGL and Vulkan renderers until they are built: neither
// is available, so renderer selection falls back to software.
#include "render/gl/gl_backend.h"
#include "render/vk/vk_backend.h"

GpuBackend* gl_backend_get(void) { return nullptr; }
int gl_renderer_pillarbox_bg_mode(void) { return 0; }
GpuBackend* vk_backend_get(void) { return nullptr; }
