// Debug commands that write pictures of the emulated display to PNG files
// below the working directory (temporary name, then renamed over the
// target): the displayed picture at 1x and at scale, the wide surface, a
// window of VRAM, the on-screen display text, the display ring's frames;
// and the staged screenshot of the presented frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/command_reply.h"
#include "diag/debug_hooks.h"
#include "diag/command_out_file.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"
#include "support/png_write.h"
#include "enhance/widescreen.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"

namespace {

// The "path" field (default when absent), its escaped form for replies.
void path_field(const char* req, const char* fallback, char* path, size_t cap, char* esc, size_t esc_cap) {
  // A request without a readable "path" gets the handler's own default name, so path holds a
  // string in either case and the callers need no test of their own.
  if (json_get_str(req, "path", path, int(cap)) == nullptr) std::snprintf(path, cap, "%s", fallback);
  // The escaped form is for replies only. Files are opened with the plain path, while a reply must
  // carry esc, since a quote or a backslash in the name would otherwise break the JSON string.
  json_escape_string(path, esc, esc_cap);
}


}  // namespace

void handle_screenshot_file(int id, const char* req) {
  char path[512];
  char esc[1100];
  path_field(req, "psx_screenshot.png", path, sizeof path, esc, sizeof esc);
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  // Tested before anything is sized from it: width and height become unsigned below, where a
  // negative value would turn into a huge one.
  if (info.disabled != 0 || info.width <= 0 || info.height <= 0) {
    debug_send_error(id, "display disabled");
    return;
  }
  if (const char* bad = debug_path_check(path)) {
    debug_send_error(id, bad);
    return;
  }
  // On a 15-bit display both renderers are synchronised first, because the loop below reads pixels
  // through the CPU side. A 24-bit display is read without that step.
  if (info.depth24 == 0) {
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
  }
  // A larger picture is cropped from the top left corner, not shrunk: a display 700 wide gives
  // columns 0 to 639. The limits keep the buffer at 640 * 512 * 3 = 983040 bytes or less.
  const uint32_t w = uint32_t(info.width > 640 ? 640 : info.width);
  const uint32_t h = uint32_t(info.height > 512 ? 512 : info.height);
  uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 3));
  if (rgb == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Rows are packed without padding, three bytes to a pixel. At width 320 the pixel x 5, y 2
      // starts at byte (2 * 320 + 5) * 3 = 1935.
      uint8_t* px = rgb + (size_t(y) * w + x) * 3;
      gpu_display_pixel_rgb(&info, x, y, &px[0], &px[1], &px[2]);
    }
  }
  const char* err = debug_write_rgb_png(path, rgb, w, h);
  std::free(rgb);
  if (err != nullptr) {
    debug_send_error(id, err);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, esc, w, h);
}

// Shows a band of VRAM whatever the display is set to: a display description built here goes to
// the same pixel reader that handle_screenshot_file uses, so a disabled display does not stop this
// command.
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
  const char* err = debug_write_rgb_png(path, rgb, kW, kH);
  std::free(rgb);
  if (err != nullptr) {
    debug_send_error(id, err);
    return;
  }
  // The reply repeats y as the client asked for it, before the wrap to 0..511.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, esc, y0);
}

namespace {

// 32-bit pixels of a backend to an RGB PNG at path; null or the error.
const char* write_argb_png(const char* path, const uint32_t* px, uint32_t w, uint32_t h) {
  // The pixels stay the caller's, who frees them after the call; only the RGB copy made here is
  // released here. size_t comes first in the product so that it is not computed in 32 bits.
  uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 3));
  if (rgb == nullptr) return "alloc failed";
  debug_argb_to_rgb(px, size_t(w) * h, rgb);
  const char* err = debug_write_rgb_png(path, rgb, w, h);
  std::free(rgb);
  return err;
}

// The display ring slot holding exactly this frame, or the error text.
const char* ring_slot(const char* req, int* frame_out, const DebugDisplaySlot** slot, char* path, size_t cap) {
  // Stays -1 unless the field is read. The upper bound makes the later conversions to int and
  // uint32_t exact.
  int64_t frame = -1;
  if (!json_get_int(req, "frame", &frame) || frame < 0 || frame > 0x7FFFFFFF) return "missing frame";
  if (json_get_str(req, "path", path, int(cap)) == nullptr) return "missing path";
  if (g_dbg_disp_ring.block == nullptr) return "display ring not started";
  // A frame can live in one slot only, its number modulo the slot count, so no search is needed.
  const DebugDisplaySlot& s = g_dbg_disp_ring.slots[frame % kDisplayRingSlots];
  // Frames that differ by a multiple of kDisplayRingSlots share a slot, so the stored number must
  // match too. Without that test a request for an overwritten frame would return the picture of
  // another one.
  if (s.valid == 0 || s.frame != uint32_t(frame)) return "frame not in display ring";
  *frame_out = int(frame);
  *slot = &s;
  // The slot is handed out as a pointer into the ring, not as a copy. Both callers therefore
  // synchronise with the render thread before they call.
  return nullptr;
}

}  // namespace

// Tries the sources from best to plainest: the GL read at scale, the general render at scale, then
// the plain 1x render. The reply's scale tells the client which size it got.
void handle_screenshot_hires(int id, const char* req) {
  char path[512];
  char esc[1100];
  path_field(req, "psx_screenshot_hires.png", path, sizeof path, esc, sizeof esc);
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (d.disabled != 0 || d.width <= 0 || d.height <= 0) {
    debug_send_error(id, "display disabled");
    return;
  }
  if (d.depth24 != 0) {
    debug_send_error(id, "24bpp scanout (unsupported)");
    return;
  }
  if (const char* bad = debug_path_check(path)) {
    debug_send_error(id, bad);
    return;
  }
  int s = gr_scale();
  if (s < 2) s = 1;
  int w = d.width > 640 ? 640 : d.width;
  int h = d.height > 512 ? 512 : d.height;
  int W = s * w;
  int H = s * h;
  // Sized for the scaled picture. As s is at least 1, the 1x fallback fits into the same buffer.
  uint32_t* px = static_cast<uint32_t*>(std::calloc(size_t(W) * size_t(H), 4));
  if (px == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  bool done = false;
  if (gr_backend() == 1 && s > 1) {
    int ow = 0, oh = 0;
    // The read counts only if it filled exactly the expected size. On any other size done stays
    // false and the next source writes the buffer again, as the PNG is written with W and H.
    done = gl_renderer_read_display_hires(d.display_x, d.display_y, w, h, px, W * H, &ow, &oh) > 0 && ow == W &&
           oh == H;
  }
  // The second argument is the row pitch in bytes, four to a pixel, and the result is compared as
  // a pixel count: 320 x 240 at scale 4 needs a pitch of 5120 and 1228800 pixels.
  if (!done && gr_render_display_hires(px, W * 4, d.display_x, d.display_y, w, h) >= W * H) done = true;
  if (!done) {
    if (gr_render_display(px, w * 4, d.display_x, d.display_y, w, h) < w * h) {
      std::free(px);
      debug_send_error(id, "no display surface");
      return;
    }
    // The buffer now holds packed 1x rows, so the scale and both sizes must follow. With the old W
    // the PNG writer would take several short rows for one long row.
    s = 1;
    W = w;
    H = h;
  }
  const char* err = write_argb_png(path, px, uint32_t(W), uint32_t(H));
  std::free(px);
  if (err != nullptr) {
    debug_send_error(id, err);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id, esc,
                        unsigned(W), unsigned(H), s);
}

void handle_wide_shot(int id, const char* req) {
  char path[512];
  char esc[1100];
  path_field(req, "psx_wide.png", path, sizeof path, esc, sizeof esc);
  if (const char* bad = debug_path_check(path)) {
    debug_send_error(id, bad);
    return;
  }
  int w = 0, h = 0;
  // The helper writes the file and reports the size through w and h, so no pixels are held here.
  if (const char* err = write_wide_png(path, &w, &h)) {
    debug_send_error(id, err);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, esc, w, h);
}

// Picks the wide surface when the backend has one and extra width is in use, else the plain
// display. The chosen handler sends the reply and applies its own default name, so without a
// "path" the file is psx_wide.png or psx_screenshot.png.
void handle_present_screenshot(int id, const char* req) {
  if (gr_wide_supported() != 0 && ws_nw_extra() > 0) {
    handle_wide_shot(id, req);
  } else {
    handle_screenshot_file(id, req);
  }
}

void handle_wide_full(int id, const char* req) {
  char path[512];
  char esc[1100];
  path_field(req, "psx_wide_full.png", path, sizeof path, esc, sizeof esc);
  const int base_x = int(json_get_int_or(req, "base_x", 0));
  if (const char* bad = debug_path_check(path)) {
    debug_send_error(id, bad);
    return;
  }
  gl_renderer_sync_cpu();
  // Room for 4194304 pixels, or 16 MiB, such as a surface of 2048 x 2048.
  constexpr int kCap = 4194304;
  uint32_t* px = static_cast<uint32_t*>(std::malloc(size_t(kCap) * 4));
  if (px == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  int w = 0, h = 0;
  // The reported size is checked against the buffer before the PNG writer reads w * h pixels from
  // it. The product is taken in 64 bits so that two large sizes cannot overflow past the test.
  if (gr_wide_dump_full(px, kCap, &w, &h, base_x) <= 0 || w <= 0 || h <= 0 || int64_t(w) * h > kCap) {
    std::free(px);
    debug_send_error(id, "no wide surface (SW backend? native-wide engaged?)");
    return;
  }
  const char* err = write_argb_png(path, px, uint32_t(w), uint32_t(h));
  std::free(px);
  if (err != nullptr) {
    debug_send_error(id, err);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, esc, w, h);
}

int64_t debug_wide_hires_capacity(int scale, int64_t present_width, int display_y, int visible_height) {
  // What the surface down to the displayed band needs at the scale, never
  // more than just under 1 GiB of pixels.
  int64_t n = int64_t(scale) * scale * present_width * (int64_t(display_y) + visible_height);
  // A zero or negative product still yields a buffer of one pixel.
  if (n < 1) n = 1;
  // The cap also keeps the count within an int, which the caller relies on when it passes the
  // capacity on.
  if (n > 268435455) n = 268435455;
  return n;
}

void handle_screenshot_wide_hires(int id, const char* req) {
  char path[512];
  char esc[1100];
  path_field(req, "psx_screenshot_wide_hires.png", path, sizeof path, esc, sizeof esc);
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (d.disabled != 0 || d.height <= 0) {
    debug_send_error(id, "display disabled");
    return;
  }
  if (const char* bad = debug_path_check(path)) {
    debug_send_error(id, bad);
    return;
  }
  // Without a "base_x" the surface is asked for at the column the display starts from.
  const int base_x = int(json_get_int_or(req, "base_x", d.display_x));
  int s = gr_scale();
  if (s < 1) s = 1;
  const int64_t n = debug_wide_hires_capacity(s, ws_nw_present_width(), d.display_y, d.height);
  uint32_t* px = static_cast<uint32_t*>(std::malloc(size_t(n) * 4));
  if (px == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  int w = 0, h = 0;
  if (gr_wide_dump_full(px, int(n), &w, &h, base_x) <= 0 || w <= 0 || h <= 0 || int64_t(w) * h > n) {
    std::free(px);
    debug_send_error(id, "no wide surface (native-wide not engaged?)");
    return;
  }
  // The displayed band starts this many rows down the scaled surface; a negative start counts as
  // 0.
  const int top = s * d.display_y > 0 ? s * d.display_y : 0;
  int rows = s * d.height;
  if (rows > h - top) rows = h - top;
  if (rows <= 0) {
    std::free(px);
    debug_send_error(id, "display band outside the surface");
    return;
  }
  // The band is written straight from the dump without a copy: whole rows are skipped, using the
  // width the dump reported.
  const char* err = write_argb_png(path, px + size_t(top) * size_t(w), uint32_t(w), uint32_t(rows));
  std::free(px);
  if (err != nullptr) {
    debug_send_error(id, err);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id, esc, w,
                        rows, s);
}

void handle_present_shot(int id, const char* req) {
  char path[512];
  char esc[1100];
  path_field(req, "psx_present_shot.png", path, sizeof path, esc, sizeof esc);
  if (const char* bad = debug_path_check(path)) {
    debug_send_error(id, bad);
    return;
  }
  if (present_shot_request(path) == 0) {
    debug_send_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    return;
  }
  // An ok here means that the request was accepted, not that the file exists. The client can ask
  // for the counter and the write result later through handle_present_shot_seq.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, esc,
                        present_shot_seq());
}

void handle_present_shot_seq(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, present_shot_seq(), present_shot_ok());
}

void handle_host_osd_shot(int id, const char* req) {
  char path[512];
  // Unlike the other pictures this one has no default name.
  if (json_get_str(req, "path", path, int(sizeof path)) == nullptr) {
    debug_send_error(id, "need path");
    return;
  }
  if (const char* bad = debug_path_check(path)) {
    debug_send_error(id, bad);
    return;
  }
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  // The image is borrowed from the on-screen display code, so it is not freed here.
  if (host_osd_image(&px, &w, &h) == 0 || px == nullptr || w <= 0 || h <= 0) {
    debug_send_error(id, "no host OSD text image");
    return;
  }
  const char* err = write_argb_png(path, px, uint32_t(w), uint32_t(h));
  if (err != nullptr) {
    // Compared by text, so it must stay equal to the string that write_argb_png returns when
    // memory runs out. Every other error is reported as one general message.
    debug_send_error(id, std::strcmp(err, "alloc failed") == 0 ? err : "png write failed");
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

void handle_display_ring_get(int id, const char* req) {
  // Must come before the ring lookup: the slot is read in place all the way through the conversion
  // below.
  gl_renderer_render_thread_sync("display_ring");
  char path[512];
  int frame = 0;
  const DebugDisplaySlot* s = nullptr;
  if (const char* err = ring_slot(req, &frame, &s, path, sizeof path)) {
    debug_send_error(id, err);
    return;
  }
  if (s->is_24bit != 0) {
    debug_send_error(id, "frame is 24bpp scanout (unsupported)");
    return;
  }
  if (const char* bad = debug_path_check(path)) {
    debug_send_error(id, bad);
    return;
  }
  const size_t n = size_t(s->width) * s->height;
  // The three extra bytes keep the request above zero for a slot with an empty picture, where
  // malloc(0) may return null and look like a failure.
  uint8_t* rgb = static_cast<uint8_t*>(std::malloc(n * 3 + 3));
  if (rgb == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    // Red is in the low five bits, then green, then blue; bit 15 is dropped. Each value is shifted
    // up by three, so 31 becomes 248 and not 255: 0x001F gives 248, 0, 0.
    const uint16_t p = s->pixels[i];
    rgb[3 * i] = uint8_t((p & 31) << 3);
    rgb[3 * i + 1] = uint8_t(((p >> 5) & 31) << 3);
    rgb[3 * i + 2] = uint8_t(((p >> 10) & 31) << 3);
  }
  const char* err = debug_write_rgb_png(path, rgb, s->width, s->height);
  std::free(rgb);
  if (err != nullptr) {
    debug_send_error(id, err);
    return;
  }
  char esc[1100];
  json_escape_string(path, esc, sizeof esc);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, frame, esc,
                        unsigned(s->width), unsigned(s->height));
}

void handle_display_ring_aux(int id, const char* req) {
  gl_renderer_render_thread_sync("display_ring");
  char path[512];
  int frame = 0;
  const DebugDisplaySlot* s = nullptr;
  if (const char* err = ring_slot(req, &frame, &s, path, sizeof path)) {
    debug_send_error(id, err);
    return;
  }
  DebugOutFile out;
  if (const char* err = debug_out_open(path, &out)) {
    debug_send_error(id, err);
    return;
  }
  // The whole of VRAM as it was kept with the frame: 524288 words, a file of 1048576 bytes.
  constexpr uint32_t kWords = 1024 * 512;
  uint8_t le[2];
  for (uint32_t i = 0; i < kWords; ++i) {
    // Written low byte first by hand, so the file is the same whatever the byte order of the host.
    le[0] = uint8_t(s->vram[i]);
    le[1] = uint8_t(s->vram[i] >> 8);
    std::fwrite(le, 1, 2, out.file);
  }
  if (!debug_out_finish(&out, true)) {
    debug_send_error(id, "cannot open file");
    return;
  }
  char esc[1100];
  json_escape_string(path, esc, sizeof esc);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id, frame, esc,
                        kWords);
}

void handle_display_ring_stats(int id, const char*) {
  gl_renderer_render_thread_sync("display_ring");
  int valid = 0;
  uint32_t oldest = 0, newest = 0;
  // A ring that was never started is not an error here: the reply shows 0 valid slots, with 0 for
  // both frame numbers.
  if (g_dbg_disp_ring.block != nullptr) {
    for (const DebugDisplaySlot& s : g_dbg_disp_ring.slots) {
      if (s.valid == 0) continue;
      // The first valid slot sets both ends, since the starting 0 would otherwise remain the
      // oldest. All slots are visited because their position follows the remainder of the frame
      // number, not its age.
      if (valid == 0 || s.frame < oldest) oldest = s.frame;
      if (valid == 0 || s.frame > newest) newest = s.frame;
      ++valid;
    }
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
                        id, kDisplayRingSlots, valid, oldest, newest);
}
