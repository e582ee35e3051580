// The native-wide picture as a PNG, and the capture mark that writes one and
// freezes the capture rings until the capture_mark command releases them.
#include <cstdio>
#include <cstdlib>

#include "diag/debug_hooks.h"
#include "diag/command_out_file.h"
#include "diag/frame_history.h"
#include "diag/gpu_timeline.h"
#include "diag/present_image_ring.h"
#include "enhance/widescreen.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_renderer.h"
#include "support/frame_count.h"

extern "C" {

// Each exit before the last line returns a text saying why no picture was made, and null means the
// PNG was written. The sizes are stored on success alone, so a caller must test the result before
// reading them.
const char* write_wide_png(const char* path, int* out_w, int* out_h) {
  gl_renderer_sync_cpu();
  if (gr_wide_supported() == 0) return "active backend has no wide compositor";
  const int extra = ws_nw_extra();
  if (extra < 1) return "native-wide not engaged (extra=0; need a wide game frame)";
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (d.disabled != 0 || d.width == 0 || d.height == 0) return "display disabled";
  // A scale below 2, zero included, counts as native size. With a display 320 wide, extra 106 and
  // scale 2, W is 2 * 426 = 852.
  int s = gr_scale();
  if (s < 2) s = 1;
  int width = d.width + extra;
  int base_x = d.display_x;
  // During netplay the local viewport replaces both the width and the left edge; changing one
  // without the other would show the wrong columns.
  if (gpu_ws_netplay_local_viewport_width() > 0) {
    width = gpu_ws_netplay_local_viewport_width();
    base_x = gpu_ws_netplay_local_viewport_base_x();
  }
  const int W = s * width;
  const int H = s * d.height;
  if (W <= 0 || H <= 0) return "display disabled";
  uint32_t* px = static_cast<uint32_t*>(std::malloc(size_t(W) * size_t(H) * 4));
  if (px == nullptr) return "alloc failed";
  if (gr_render_wide_display(px, W * 4, base_x, d.display_y, d.height) < 1) {
    std::free(px);
    return "no wide surface for displayed buffer";
  }
  uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(W) * size_t(H) * 3));
  if (rgb == nullptr) {
    std::free(px);
    return "alloc failed";
  }
  debug_argb_to_rgb(px, size_t(W) * size_t(H), rgb);
  std::free(px);
  const char* err = debug_write_rgb_png(path, rgb, uint32_t(W), uint32_t(H));
  std::free(rgb);
  if (err != nullptr) return err;
  if (out_w != nullptr) *out_w = W;
  if (out_h != nullptr) *out_h = H;
  return nullptr;
}

void debug_server_capture_mark(void) {
  DebugCaptureMark& c = g_dbg_capture;
  // A second mark while frozen changes nothing, so the first capture stays intact until it is
  // released.
  if (c.frozen != 0) return;
  c.mark_frame = frame_count();
  ++c.mark_count;
  std::snprintf(c.wide_path, sizeof c.wide_path, "capture_mark_%llu_wide.png",
                static_cast<unsigned long long>(frame_count()));
  // A failed picture does not cancel the mark: wide_ok becomes 0 and the rings below still freeze.
  c.wide_ok = write_wide_png(c.wide_path, nullptr, nullptr) == nullptr ? 1 : 0;
  c.frozen = 1;
  gpu_gp0_ring_set_frozen(1);
  gl_renderer_render_thread_sync("capture_mark");
  present_image_ring_set_frozen(1);
  gpu_timeline_set_frozen(1);
}

void debug_server_note_savestate_loaded(void) {
  if (g_dbg_capture.fp_reset_on_load == 0) return;
  // The request is cleared as it is taken, so one arming resets the fingerprints for one load.
  g_dbg_capture.fp_reset_on_load = 0;
  debug_frame_fingerprint_reset();
}

}  // extern "C"
