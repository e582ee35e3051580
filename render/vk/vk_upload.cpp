// The backend table VK_BACKEND, its drawing-state setters and the CPU-side
// changes of VRAM (single-pixel writes, transfers in, fills): they are
// applied to the CPU copy by the software renderer first and their
// rectangles queued, merged, and uploaded lazily to the raw mirror and the
// scaled VRAM image before the next draw, copy, readback or present.
#include <algorithm>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "render/vk/vk_backend.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"

namespace vkr {

// CPU-side changes reach the software renderer's copy at s_vram first; up_add and up_add_transfer
// then queue the touched area, and flush_cpu_upload turns the queue into staging copies and blit
// draws. The queue holds coordinates, not pixels, which are read from s_vram at the flush, so
// several writes to one place cost one upload. While the display is in 24-bit mode, large
// transfers over the displayed area are held back in one bounding box, which leave_depth24 queues
// when the mode ends. The setters store state for the draw operations. Nothing goes up before
// vkb_init supplies s_vram and create_render_targets sets s_ready.
uint16_t* s_vram = nullptr;
int s_texfilter = 0, s_semi_en = 0, s_semi_mode = 0, s_mask_set = 0, s_mask_check = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
int s_pc_valid = 0;
float s_pc_x[3] = {}, s_pc_y[3] = {};
int s_pq_valid = 0;
float s_pq[3] = {};
// The corners are inclusive, so these defaults cover the whole 1024 x 512 area.
int s_da_x1 = 0, s_da_y1 = 0, s_da_x2 = 1023, s_da_y2 = 511;
// The first s_up_nrects entries are in use; their corners are inclusive and already clipped to
// VRAM by up_add.
UpRect s_up_rects[kUpMax] = {};
int s_up_nrects = 0;
// The display depth seen by the last write or transfer, 1 for 24-bit. Comparing it with the
// current depth is how entering and leaving the mode is noticed.
int s_depth24_skip_up = 0;
bool s_gpu_dirty = false;
bool s_cpu_only_valid = false;
int s_cpu_only_x0 = 0, s_cpu_only_y0 = 0, s_cpu_only_x1 = 0, s_cpu_only_y1 = 0;

namespace {

// Leaving 24-bit mode: what was queued goes up first, then the area kept in
// the CPU copy only, so the GPU copy catches up with everything the CPU
// copy received.
void leave_depth24(void) {
  // Flushing first empties the queue, so the held-back box is added to an empty list. The box is
  // uploaded later, by the next flush.
  flush_cpu_upload();
  gpu_depth24_upload_span_reset();
  if (s_cpu_only_valid) {
    s_cpu_only_valid = false;
    up_add(s_cpu_only_x0, s_cpu_only_y0, s_cpu_only_x1, s_cpu_only_y1);
  }
}

// Expects w and h above zero, which vkb_vram_transfer_in has checked. The box can cover more than
// was transferred, because later transfers widen it to enclose both areas.
void note_cpu_only(int x, int y, int w, int h) {
  // The transfer's area, wrapped pieces included, as one bounding box.
  const int tx = x & 1023, ty = y & 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  int x0 = tx, x1 = tx + w - 1, y0 = ty, y1 = ty + h - 1;
  // A wrapped span touches both edges, so one box has to take the full axis: x 1000 with w 100
  // would end at 1099 and becomes 0 to 1023.
  if (x1 > 1023) x0 = 0, x1 = 1023;
  if (y1 > 511) y0 = 0, y1 = 511;
  if (!s_cpu_only_valid) {
    s_cpu_only_valid = true;
    s_cpu_only_x0 = x0, s_cpu_only_y0 = y0, s_cpu_only_x1 = x1, s_cpu_only_y1 = y1;
    return;
  }
  s_cpu_only_x0 = std::min(s_cpu_only_x0, x0);
  s_cpu_only_y0 = std::min(s_cpu_only_y0, y0);
  s_cpu_only_x1 = std::max(s_cpu_only_x1, x1);
  s_cpu_only_y1 = std::max(s_cpu_only_y1, y1);
}

void vkb_init(uint16_t* vram) {
  s_vram = vram;
  sw_renderer_init(vram);
}
// A value outside 1 to 4 is ignored and the old scale kept. The images are sized from s_scale when
// created and this setter does not rebuild them, so the scale has to be chosen before
// create_vram_image.
void vkb_set_scale(int scale) {
  if (scale >= 1 && scale <= 4) s_scale = scale;
}
int vkb_scale(void) { return s_scale; }
int vkb_set_texture_filter(int on) {
  s_texfilter = on != 0;
  return s_texfilter;
}
int vkb_texture_filter(void) { return s_texfilter; }
void vkb_set_semi_transparency(int enable, int mode) {
  s_semi_en = enable != 0;
  s_semi_mode = mode & 3;
}
void vkb_set_mask_bits(int set_mask, int check_mask) {
  s_mask_set = set_mask != 0;
  s_mask_check = check_mask != 0;
}
// Unpacks four 5-bit fields, lowest first: mask x, mask y, offset x, offset y. For example 0x8421
// gives 1 in each; bits from 20 up are ignored.
void vkb_set_texture_window(uint32_t w) {
  s_tw_mask_x = static_cast<int>(w & 31);
  s_tw_mask_y = static_cast<int>((w >> 5) & 31);
  s_tw_off_x = static_cast<int>((w >> 10) & 31);
  s_tw_off_y = static_cast<int>((w >> 15) & 31);
}
void vkb_set_color_modulation(int r, int g, int b, int raw) {
  s_mod_r = std::clamp(r, 0, 255);
  s_mod_g = std::clamp(g, 0, 255);
  s_mod_b = std::clamp(b, 0, 255);
  s_mod_raw = raw != 0;
}
// Coordinates are 16.16 fixed point, so 98304 becomes 1.5. With valid at 0 the old coordinates
// remain, and s_pc_valid alone says whether they count.
void vkb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
  s_pc_valid = valid != 0;
  if (!s_pc_valid) return;
  s_pc_x[0] = static_cast<float>(x0) / 65536.0f;
  s_pc_x[1] = static_cast<float>(x1) / 65536.0f;
  s_pc_x[2] = static_cast<float>(x2) / 65536.0f;
  s_pc_y[0] = static_cast<float>(y0) / 65536.0f;
  s_pc_y[1] = static_cast<float>(y1) / 65536.0f;
  s_pc_y[2] = static_cast<float>(y2) / 65536.0f;
}
void vkb_set_perspective_triangle(int enable, float w0, float w1, float w2) {
  // One weight that is zero, negative or NaN turns perspective off for the whole triangle. The
  // weights are stored regardless, so readers must test s_pq_valid first.
  s_pq_valid = enable != 0 && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
  s_pq[0] = w0;
  s_pq[1] = w1;
  s_pq[2] = w2;
  sw_set_perspective_triangle(enable, w0, w1, w2);
}

void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  sw_fill_rect(x, y, w, h, colour);
  // Without a context the CPU copy alone changes; create_render_targets queues the whole of VRAM
  // later, so nothing is lost.
  if (!s_ctx_ok) return;
  // The CPU copy wraps the fill at the VRAM edges; queue the same pieces.
  up_add_transfer(x, y, w, h);
}

void vkb_vram_write(int x, int y, uint16_t value) {
  sw_vram_write(x, y, value);
  if (!s_ctx_ok) return;
  const int d = gpu_display_is_depth24() != 0;
  // On entering 24-bit mode the areas queued so far go up before the mode is recorded; on leaving
  // it, leave_depth24 also queues what was held back. A single pixel is queued in both modes.
  if (d && !s_depth24_skip_up) flush_cpu_upload();
  if (!d && s_depth24_skip_up) leave_depth24();
  s_depth24_skip_up = d;
  up_add(x & 1023, y & 511, x & 1023, y & 511);
}

// Updates the CPU copy, handles a change of display depth, then decides whether the area is
// queued. It is held back only in 24-bit mode, and only when it is larger than 256 in some
// direction, meets the displayed area, covers most of it and is not a full-VRAM transfer.
void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* data) {
  sw_vram_transfer_in(x, y, w, h, data);
  if (!s_ctx_ok) return;
  const int d = gpu_display_is_depth24() != 0;
  if (d && !s_depth24_skip_up) {
    flush_cpu_upload();
    s_depth24_skip_up = 1;
  } else if (!d && s_depth24_skip_up) {
    // The held-back box is queued before this transfer. Both are read from the CPU copy at the
    // flush, so overlapping areas end up with the newest pixels.
    leave_depth24();
    s_depth24_skip_up = 0;
    up_add_transfer(x, y, w, h);
    return;
  } else {
    s_depth24_skip_up = d;
    if (!d) {
      up_add_transfer(x, y, w, h);
      return;
    }
  }
  // An empty transfer also comes here, and up_add_transfer drops it.
  if (w <= 0 || h <= 0 || !gpu_display_is_depth24()) {
    up_add_transfer(x, y, w, h);
    return;
  }
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  const int dx = info.display_x & 1023, dy = info.display_y & 511;
  // A 24-bit pixel takes three bytes, or one and a half VRAM words, so a width of 320 spans (960 +
  // 1) / 2 = 480 words. The lower limits keep the tests below meaningful when the display size is
  // zero.
  const int bw = std::max(8, (info.width * 3 + 1) / 2);
  const int bh = std::max(1, info.height);
  if (w <= 256 && h <= 256) {
    up_add_transfer(x, y, w, h);
    return;
  }
  const unsigned tx = static_cast<unsigned>(x & 1023), ty = static_cast<unsigned>(y & 511);
  // Overlap of two spans on both axes, with exclusive ends: spans that merely touch do not meet.
  const bool meets = tx + static_cast<unsigned>(w) > static_cast<unsigned>(dx) &&
                     tx < static_cast<unsigned>(dx + bw) && ty + static_cast<unsigned>(h) > static_cast<unsigned>(dy) &&
                     ty < static_cast<unsigned>(dy + bh);
  if (!meets) {
    up_add_transfer(x, y, w, h);
    return;
  }
  // Either the height is close to the display's and the width at least three quarters of it, or
  // the area is at least half. For a 320 x 240 display (480 x 240 words) that is h from 232 to 256
  // with w from 360, or 57600 words. The 64-bit products keep large sizes from overflowing.
  const bool covers = (h >= bh - 8 && h <= bh + 16 && w >= bw * 3 / 4) ||
                      static_cast<int64_t>(w) * h >= static_cast<int64_t>(bw) * bh / 2;
  if (!covers) {
    up_add_transfer(x, y, w, h);
    return;
  }
  if (w >= 1024 && h >= 512) {
    up_add_transfer(x, y, w, h);
    return;
  }
  // Kept in the CPU copy only: remember where, so that a readback does not
  // overwrite it and leaving 24-bit mode uploads it.
  note_cpu_only(x, y, w, h);
}

void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
  // Triangles already batched belong to the old area, so they are drawn before it changes. Setting
  // the same area again leaves the batch unbroken.
  if (x1 != s_da_x1 || y1 != s_da_y1 || x2 != s_da_x2 || y2 != s_da_y2) flush_batches();
  s_da_x1 = x1;
  s_da_y1 = y1;
  s_da_x2 = x2;
  s_da_y2 = y2;
}
// Null pointers are skipped, so a caller can ask for just some of the corners.
void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  if (x1) *x1 = s_da_x1;
  if (y1) *y1 = s_da_y1;
  if (x2) *x2 = s_da_x2;
  if (y2) *y2 = s_da_y2;
}
void vkb_set_draw_offset(int, int) {}

}  // namespace

// Takes inclusive corners, clips them to VRAM and tries to absorb the rectangle into a queued one;
// the first match ends the search. A grown entry is not compared with the others again, so entries
// may overlap, which merely uploads the same current pixels twice.
void up_add(int x0, int y0, int x1, int y1) {
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  if (x0 > x1 || y0 > y1) return;
  for (int i = 0; i < s_up_nrects; ++i) {
    UpRect& r = s_up_rects[i];
    if (x0 >= r.x0 && x1 <= r.x1 && y0 >= r.y0 && y1 <= r.y1) return;
    // The new rectangle swallows this entry and takes its slot. Other entries that it also covers
    // stay in the queue.
    if (r.x0 >= x0 && r.x1 <= x1 && r.y0 >= y0 && r.y1 <= y1) {
      r = UpRect{1, x0, y0, x1, y1};
      return;
    }
    // Same rows and overlapping or directly adjacent columns join into one exact rectangle: 0 to
    // 15 and 16 to 31 become 0 to 31. The next test does the same for equal columns.
    if (r.y0 == y0 && r.y1 == y1 && r.x1 >= x0 - 1 && r.x0 <= x1 + 1) {
      r.x0 = std::min(r.x0, x0);
      r.x1 = std::max(r.x1, x1);
      return;
    }
    if (r.x0 == x0 && r.x1 == x1 && r.y1 >= y0 - 1 && r.y0 <= y1 + 1) {
      r.y0 = std::min(r.y0, y0);
      r.y1 = std::max(r.y1, y1);
      return;
    }
  }
  if (s_up_nrects >= kUpMax) {
    flush_cpu_upload();
    // An upload that could not run leaves the queue full: the oldest
    // rectangles are dropped for the GPU copy rather than overrunning it.
    if (s_up_nrects >= kUpMax) s_up_nrects = 0;
  }
  s_up_rects[s_up_nrects++] = UpRect{1, x0, y0, x1, y1};
}

// Splits a transfer that runs over the right or bottom edge into up to four rectangles, as VRAM
// wraps. With x 1000 and w 100 the pieces are columns 1000 to 1023 (24) and 0 to 75 (76). Sizes
// above 1024 x 512 are cut, since they would cover the same words again.
void up_add_transfer(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  x &= 1023;
  y &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  const bool wrap_x = x + w > 1024, wrap_y = y + h > 512;
  const int mx1 = wrap_x ? 1023 : x + w - 1;
  const int my1 = wrap_y ? 511 : y + h - 1;
  up_add(x, y, mx1, my1);
  if (wrap_x) up_add(0, y, x + w - 1025, my1);
  if (wrap_y) up_add(x, 0, mx1, y + h - 513);
  if (wrap_x && wrap_y) up_add(0, 0, x + w - 1025, y + h - 513);
}

void flush_cpu_upload(void) {
  if (s_up_nrects == 0 || !s_ready || s_vram == nullptr || s_device_lost) return;
  UpRect rects[kUpMax];
  const int nr = s_up_nrects;
  // The queue is moved to a local copy and emptied before other functions run. The failure paths
  // below put this copy back, so the areas are not forgotten.
  std::memcpy(rects, s_up_rects, sizeof(UpRect) * static_cast<size_t>(nr));
  s_up_nrects = 0;
  // Draws batched earlier must land before the upload, or they would paint over newer CPU pixels.
  flush_batches();
  ++s_perf_cur.upload;
  uint64_t n = 0;
  for (int i = 0; i < nr; ++i) {
    const uint64_t a = static_cast<uint64_t>(rects[i].x1 - rects[i].x0 + 1) * (rects[i].y1 - rects[i].y0 + 1);
    // Areas are rounded up to an even number of texels: 3 x 3 takes 10, so the next rectangle
    // starts at byte 20 in the 16-bit buffer and 40 in the 32-bit one, both multiples of four. The
    // fill loop must advance its offset by the same rule, or it would leave the buffers.
    n += (a + 1) & ~1ull;
  }
  if (n == 0) return;
  // Without the blit pipeline nothing is recorded: the rectangles stay queued.
  const VkPipeline lo = get_pipeline(2, 0, 0, 0);
  if (lo == VK_NULL_HANDLE) {
    std::memcpy(s_up_rects, rects, sizeof(UpRect) * static_cast<size_t>(nr));
    s_up_nrects = nr;
    return;
  }
  VkBuffer b16, b32;
  VkDeviceMemory m16, m32;
  void* p16 = nullptr;
  void* p32 = nullptr;
  // Without staging memory nothing is recorded: the rectangles stay queued
  // for the next flush, so the GPU copy never parts from the CPU copy. The
  // first buffer, unused, goes straight back when only the second failed.
  if (!make_staging(2 * n, &b16, &m16, &p16)) {
    std::memcpy(s_up_rects, rects, sizeof(UpRect) * static_cast<size_t>(nr));
    s_up_nrects = nr;
    return;
  }
  if (!make_staging(4 * n, &b32, &m32, &p32)) {
    staging_release(b16, m16);
    std::memcpy(s_up_rects, rects, sizeof(UpRect) * static_cast<size_t>(nr));
    s_up_nrects = nr;
    return;
  }
  VkBufferImageCopy r16[kUpMax] = {}, r32[kUpMax] = {};
  uint64_t o = 0;
  for (int i = 0; i < nr; ++i) {
    const UpRect& r = rects[i];
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    uint16_t* d16 = static_cast<uint16_t*>(p16) + o;
    uint8_t* d32 = static_cast<uint8_t*>(p32) + 4 * o;
    for (int row = 0; row < h; ++row) {
      // Rows are packed tightly in the staging buffers, while the source steps by the full 1024
      // words of a VRAM row.
      const uint16_t* src = s_vram + (r.y0 + row) * 1024 + r.x0;
      std::memcpy(d16 + static_cast<size_t>(row) * w, src, static_cast<size_t>(w) * 2);
      uint8_t* q = d32 + static_cast<size_t>(row) * w * 4;
      for (int c = 0; c < w; ++c) {
        const uint16_t p = src[c];
        // Each 5-bit channel moves to the top of its byte, so 31 becomes 248, not 255, and a plain
        // shift by three restores it. Bit 15 becomes alpha: 0x801F gives 248, 0, 0, 255.
        q[4 * c + 0] = static_cast<uint8_t>((p & 0x1F) << 3);
        q[4 * c + 1] = static_cast<uint8_t>(((p >> 5) & 0x1F) << 3);
        q[4 * c + 2] = static_cast<uint8_t>(((p >> 10) & 0x1F) << 3);
        q[4 * c + 3] = (p & 0x8000) ? 255 : 0;
      }
    }
    for (VkBufferImageCopy* c : {&r16[i], &r32[i]}) {
      c->imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      c->imageOffset = {r.x0, r.y0, 0};
      c->imageExtent = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1};
    }
    r16[i].bufferOffset = 2 * o;
    r32[i].bufferOffset = 4 * o;
    o += (static_cast<uint64_t>(w) * h + 1) & ~1ull;
  }
  VkCommandBuffer cb = begin_oneshot();
  if (cb == VK_NULL_HANDLE) {
    // Nothing recorded: keep the rectangles for the next flush.
    std::memcpy(s_up_rects, rects, sizeof(UpRect) * static_cast<size_t>(nr));
    s_up_nrects = nr;
    staging_release(b16, m16);
    staging_release(b32, m32);
    return;
  }
  // The raw mirror gets the words directly, so an upload owes no pack pass; the 32-bit version
  // goes through s_up_img to reach the scaled image.
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  p_vkCmdCopyBufferToImage(cb, b16, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, static_cast<uint32_t>(nr), r16);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  p_vkCmdCopyBufferToImage(cb, b32, s_up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, static_cast<uint32_t>(nr), r32);
  s_work_pending = true;
  // The recorded copies still read from these buffers, so they are handed to the pending list and
  // not released here.
  pending_add(b16, m16);
  pending_add(b32, m32);
  const VkDescriptorSet set = next_blit_set(s_up_view);
  // next_blit_set may have synced with the GPU, so the command buffer fetched earlier may no
  // longer be the one being recorded.
  cb = begin_oneshot();
  if (cb == VK_NULL_HANDLE) return;
  // Recorded before the pass begins, and needed because the descriptor set declares this layout
  // for the upload image.
  img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  vram_pass_begin(cb);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
  const int S = s_scale;
  struct {
    float bias;
    int pass, mask_set, divisor;
    int src_offset[2];
    int pad[2];
    int dst_rect[4];
  } pc{0.5f / S - 1.0f / 64.0f, 0, 0, S, {0, 0}, {0, 0}, {0, 0, 0, 0}};
  static_assert(sizeof(pc) == 48);
  {
    for (int i = 0; i < nr; ++i) {
      const UpRect& r = rects[i];
      // The scissor is in scaled pixels, while dst_rect stays in VRAM words with exclusive ends.
      // For 0,0 to 15,7 at scale 2 the scissor is 32 x 16 and dst_rect 0, 0, 16, 8.
      VkRect2D sc{{r.x0 * S, r.y0 * S},
                  {static_cast<uint32_t>((r.x1 - r.x0 + 1) * S), static_cast<uint32_t>((r.y1 - r.y0 + 1) * S)}};
      p_vkCmdSetScissor(cb, 0, 1, &sc);
      ++s_perf_cur.blit;
      pc.dst_rect[0] = r.x0;
      pc.dst_rect[1] = r.y0;
      pc.dst_rect[2] = r.x1 + 1;
      pc.dst_rect[3] = r.y1 + 1;
      p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, lo);
      // The rectangle is drawn twice, because the stencil reference is fixed within a draw: pass 1
      // runs with reference 0 and pass 2 with 1. The constants must be pushed again after pc.pass
      // changes.
      p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
      pc.pass = 1;
      p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 48, &pc);
      p_vkCmdDraw(cb, 6, 1, 0, 0);
      p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 1);
      pc.pass = 2;
      p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 48, &pc);
      p_vkCmdDraw(cb, 6, 1, 0, 0);
    }
  }
  p_vkCmdEndRenderPass(cb);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s_work_pending = true;
  s_gpu_dirty = true;
}

// Backend operations of the other modules (slots 13-24, 26, 28, 32-38).
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c);
void vkb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2);
void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, int clut_x, int clut_y, int page);
void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                       int page, int raw);
void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t c);
void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int page);
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t page);
void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t c);
void vkb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
int vkb_render_display(uint32_t* px, int pitch, int x, int y, int w, int h);
int vkb_render_display_hires(uint32_t* px, int pitch, int x, int y, int w, int h);
uint16_t vkb_vram_read(int x, int y);
void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
void vkb_wide_configure(int width, int offset);
void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void vkb_wide_set_target(int base);
void vkb_wide_disable_target(void);
void vkb_wide_clear(int base, int y, int h, uint16_t colour);
void vkb_wide_clear_margins(int base, int y, int h, uint16_t colour, int flags);
int vkb_render_wide_display(uint32_t* px, int pitch, int base, int y, int h);

// The initialiser is positional, so the order must follow the members of GpuBackend exactly, null
// slots included. Several neighbours share a signature, so the compiler would not notice two of
// them swapped.
GpuBackend VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_view,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // refresh
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 44-54
    vk_backend_present_blank,
    vk_backend_present_vram,
    vk_backend_present_wide,
    vk_backend_present_cpu,
    nullptr,  // flush_cpu_uploads
    nullptr,  // sync_cpu
    nullptr,  // set_interpolation_suspended
    nullptr,  // render_thread_sync
    nullptr,  // vram_peek_rect
};

}  // namespace vkr

using namespace vkr;

// The loaded state replaced the whole CPU copy, so older queue entries and the held-back box are
// dropped and one full rectangle takes their place. If the upload cannot run, that rectangle
// remains queued.
extern "C" void vk_renderer_restage_vram_after_savestate(void) {
  if (!s_ctx_ok || s_vram == nullptr) return;
  s_up_nrects = 0;
  s_depth24_skip_up = 0;
  s_cpu_only_valid = false;
  up_add(0, 0, 1023, 511);
  flush_cpu_upload();
  // With a 24-bit display the mode is recorded as already entered, so the next write or transfer
  // does not treat it as a change and flush again.
  if (gpu_display_is_depth24()) s_depth24_skip_up = 1;
}
