// gpu_replay <stream.txt> <output prefix> [--scale N] [--renderer software|opengl|vulkan]
// Writes <prefix>_display.png and <prefix>_vram.png. The OpenGL and Vulkan
// renderers draw on a hidden window of the current display.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/tools/gpu_replay.h"
#include "host/sdl/sdl_adapter.h"
#include "host/window_setup.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"

// Exit status is 2 for wrong usage, 1 for a failed window, replay or write, and 0 on success.
// Options may stand before, between or after the two names.
int main(int argc, char** argv) {
  int scale = 1;
  ReplayRenderer renderer = REPLAY_SOFTWARE;
  bool bad_renderer = false;
  const char* positional[2] = {nullptr, nullptr};
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
      scale = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--renderer") == 0 && i + 1 < argc) {
      const char* r = argv[++i];
      if (std::strcmp(r, "vulkan") == 0)
        renderer = REPLAY_VULKAN;
      else if (std::strcmp(r, "opengl") == 0)
        renderer = REPLAY_OPENGL;
      else if (std::strcmp(r, "software") != 0)
        bad_renderer = true;
    } else if (n < 2) {
      positional[n++] = argv[i];
    } else {
      // A third name sets n to 3, where it stays, so the check for exactly two names fails.
      n = 3;
    }
  }
  if (n != 2 || bad_renderer) {
    std::fprintf(stderr, "usage: gpu_replay <stream.txt> <output prefix> [--scale N] [--renderer software|opengl|vulkan]\n");
    return 2;
  }
  sdl::Window* window = nullptr;
  if (renderer != REPLAY_SOFTWARE) {
    sdl_install_render_platform();
    // OpenGL attributes apply to windows created afterwards, so they are set before CreateWindow.
    if (renderer == REPLAY_OPENGL) configure_core_gl_context_attributes();
    const uint64_t kind = renderer == REPLAY_VULKAN ? sdl::WINDOW_VULKAN : sdl::WINDOW_OPENGL;
    if (!sdl::Init(sdl::INIT_VIDEO) ||
        (window = sdl::CreateWindow("gpu_replay", 320, 240, kind | sdl::WINDOW_HIDDEN)) == nullptr) {
      std::fprintf(stderr, "gpu_replay: no window for %s: %s\n", renderer == REPLAY_VULKAN ? "vulkan" : "opengl",
                   sdl::GetError());
      return 1;
    }
  }
  // Each exit after the window step goes through here. The renderer is shut down while its window
  // still exists, then the window is destroyed and SDL is closed. A software run has no window and
  // just returns the status.
  auto finish = [window, renderer](int status) {
    if (window != nullptr) {
      if (renderer == REPLAY_VULKAN)
        vk_renderer_shutdown();
      else
        gl_renderer_shutdown();
      sdl::DestroyWindow(window);
      sdl::Quit();
    }
    return status;
  };
  std::string error;
  if (!gpu_replay_run_file(positional[0], scale, &error, renderer, window)) {
    std::fprintf(stderr, "gpu_replay: %s\n", error.c_str());
    return finish(1);
  }
  const std::string prefix = positional[1];
  // Pictures are taken before finish, since they still need the running renderer.
  const ReplayImage display = gpu_replay_display_image();
  // An empty display picture is skipped because png_write_rgb would reject it; the VRAM picture is
  // still written.
  if (display.width > 0 && !png_write_rgb(prefix + "_display.png", display, &error)) {
    std::fprintf(stderr, "gpu_replay: %s\n", error.c_str());
    return finish(1);
  }
  // The VRAM picture has a fixed size of 1024 x 512, so it needs no check for emptiness.
  if (!png_write_rgb(prefix + "_vram.png", gpu_replay_vram_image(), &error)) {
    std::fprintf(stderr, "gpu_replay: %s\n", error.c_str());
    return finish(1);
  }
  std::printf("gpu_replay: wrote %s_display.png (%dx%d) and %s_vram.png\n", prefix.c_str(), display.width,
              display.height, prefix.c_str());
  return finish(0);
}
