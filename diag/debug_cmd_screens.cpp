// Debug commands that write the displayed picture or a window of VRAM to a
// PNG file below the working directory (temporary name, then renamed over
// the target).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_out_file.h"
#include "diag/debug_request.h"
#include "diag/debug_server.h"
#include "diag/debug_server_internal.h"
#include "diag/png_write.h"
#include "gpu/gpu.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"

namespace {

// The "path" field (default when absent), its escaped form for replies.
void path_field(const char* req, const char* fallback, char* path, size_t cap, char* esc, size_t esc_cap) {
  if (json_get_str(req, "path", path, int(cap)) == nullptr) std::snprintf(path, cap, "%s", fallback);
  json_escape_string(path, esc, esc_cap);
}

// Writes width x height RGB pixels as a PNG at path; null or the error text.
const char* write_png_file(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height) {
  DebugOutFile out;
  if (const char* err = debug_out_open(path, &out)) return err;
  const int ok = png_write_rgb(out.file, rgb, width, height);
  if (!debug_out_finish(&out, ok != 0)) return ok != 0 ? "cannot open file" : "png encode failed";
  return nullptr;
}

}  // namespace

void handle_screenshot_file(int id, const char* req) {
  char path[512];
  char esc[1100];
  path_field(req, "psx_screenshot.png", path, sizeof path, esc, sizeof esc);
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (info.disabled != 0 || info.width <= 0 || info.height <= 0) {
    debug_send_error(id, "display disabled");
    return;
  }
  if (const char* bad = debug_path_check(path)) {
    debug_send_error(id, bad);
    return;
  }
  if (info.depth24 == 0) {
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
  }
  const uint32_t w = uint32_t(info.width > 640 ? 640 : info.width);
  const uint32_t h = uint32_t(info.height > 512 ? 512 : info.height);
  uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 3));
  if (rgb == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = rgb + (size_t(y) * w + x) * 3;
      gpu_display_pixel_rgb(&info, x, y, &px[0], &px[1], &px[2]);
    }
  }
  const char* err = write_png_file(path, rgb, w, h);
  std::free(rgb);
  if (err != nullptr) {
    debug_send_error(id, err);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, esc, w, h);
}

void handle_dump_buffer(int id, const char* req) {
  char path[512];
  char esc[1100];
  path_field(req, "psx_buffer.png", path, sizeof path, esc, sizeof esc);
  int64_t y64 = 0;
  const int y0 = json_get_int(req, "y", &y64) ? int(y64) : 0;
  if (const char* bad = debug_path_check(path)) {
    debug_send_error(id, bad);
    return;
  }
  gl_renderer_sync_cpu();
  vk_renderer_sync_cpu();
  constexpr uint32_t kW = 512;
  constexpr uint32_t kH = 240;
  // A 15-bit display of 512 x 240 at VRAM x 0; lines wrap at 512.
  GpuDisplayInfo info{};
  info.display_x = 0;
  info.width = int32_t(kW);
  info.height = int32_t(kH);
  info.full_height = int32_t(kH);
  uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(kW) * kH * 3));
  if (rgb == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  for (uint32_t row = 0; row < kH; ++row) {
    info.display_y = int32_t((uint32_t(int64_t(y0) + row) & 511u));
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* px = rgb + (size_t(row) * kW + x) * 3;
      gpu_display_pixel_rgb(&info, x, 0, &px[0], &px[1], &px[2]);
    }
  }
  const char* err = write_png_file(path, rgb, kW, kH);
  std::free(rgb);
  if (err != nullptr) {
    debug_send_error(id, err);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, esc, y0);
}
