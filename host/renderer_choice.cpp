// The host's renderer chooser (see the header).
#include "host/renderer_choice.h"

#include <cstdio>

#include "gpu/gpu_render.h"
#include "render/gl/gl_backend.h"
#include "render/vk/vk_backend.h"

void host_renderer_choose(int number) {
  if (number == 2 || number == 1) {
    GpuBackend* t = number == 2 ? vk_backend_get() : gl_backend_get();
    const char* label = number == 2 ? "vulkan" : "opengl";
    if (t != nullptr) {
      gr_install_backend(t, number);
      std::printf("velkarion: renderer = %s (%s)\n", label, t->name);
      return;
    }
    std::printf("velkarion: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n",
                label);
  }
  gr_install_backend(nullptr, 0);
}

void host_renderer_choice_install(void) { gr_set_backend_chooser(host_renderer_choose); }

namespace {

// Test programs and tools select renderers by number without running the
// host's start-up; the chooser is in place as soon as the runtime is loaded.
const bool g_installed = (host_renderer_choice_install(), true);

}  // namespace
