// gpu_replay <stream.txt> <output prefix> [--scale N]
// Writes <prefix>_display.png and <prefix>_vram.png.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/tools/gpu_replay.h"

int main(int argc, char** argv) {
  int scale = 1;
  const char* positional[2] = {nullptr, nullptr};
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
      scale = std::atoi(argv[++i]);
    } else if (n < 2) {
      positional[n++] = argv[i];
    } else {
      n = 3;
    }
  }
  if (n != 2) {
    std::fprintf(stderr, "usage: gpu_replay <stream.txt> <output prefix> [--scale N]\n");
    return 2;
  }
  std::string error;
  if (!gpu_replay_run_file(positional[0], scale, &error)) {
    std::fprintf(stderr, "gpu_replay: %s\n", error.c_str());
    return 1;
  }
  const std::string prefix = positional[1];
  const ReplayImage display = gpu_replay_display_image();
  if (display.width > 0 && !png_write_rgb(prefix + "_display.png", display, &error)) {
    std::fprintf(stderr, "gpu_replay: %s\n", error.c_str());
    return 1;
  }
  if (!png_write_rgb(prefix + "_vram.png", gpu_replay_vram_image(), &error)) {
    std::fprintf(stderr, "gpu_replay: %s\n", error.c_str());
    return 1;
  }
  std::printf("gpu_replay: wrote %s_display.png (%dx%d) and %s_vram.png\n", prefix.c_str(), display.width,
              display.height, prefix.c_str());
  return 0;
}
