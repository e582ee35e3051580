// gpu_replay: feeds a text file of GP0/GP1 words to the GPU and writes the
// displayed area and the whole VRAM as PNG pictures (a developer tool; the
// golden replays of the tests use it too).
//
// File format, one item per line, '#' starts a comment:
//   gp0 <hex word> [<hex word> ...]   words for the GP0 port
//   gp1 <hex word> [<hex word> ...]   words for the GP1 port
//   vblank                            one VBlank tick
//   read <n>                          n GPUREAD reads (drains a VRAM-to-CPU transfer)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReplayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3, row-major
};

namespace sdl {
struct Window;
}

// Renderers a replay can run on: the software rasteriser, OpenGL on a
// window made for it (each replay brings its context up afresh at the
// replay's scale), or Vulkan on a window made for it (its context is brought
// up by the first replay and keeps the scale it was brought up with).
enum ReplayRenderer { REPLAY_SOFTWARE = 0, REPLAY_OPENGL = 1, REPLAY_VULKAN = 2 };

// Resets the GPU (power-on) at the given internal scale and runs the stream.
// Returns false with a message such as "line 3: bad hex word 'zz'".
bool gpu_replay_run_text(const std::string& text, int scale, std::string* error,
                         ReplayRenderer renderer = REPLAY_SOFTWARE, sdl::Window* window = nullptr);
bool gpu_replay_run_file(const std::string& path, int scale, std::string* error,
                         ReplayRenderer renderer = REPLAY_SOFTWARE, sdl::Window* window = nullptr);

// The displayed area (15-bit or 24-bit) and the whole 1024 x 512 VRAM at 1x.
ReplayImage gpu_replay_display_image();
ReplayImage gpu_replay_vram_image();

// PNG (8-bit RGB, no interlace). The writer writes to a temporary name and
// renames it; the reader accepts any filter type.
bool png_write_rgb(const std::string& path, const ReplayImage& img, std::string* error);
bool png_read_rgb(const std::string& path, ReplayImage* img, std::string* error);
