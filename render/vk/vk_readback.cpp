// VRAM readback: the pack pass converts an area of the scaled VRAM image
// back into 16-bit words in the raw mirror (for textured draws and for the
// CPU readback), and the backend operations that read VRAM through the CPU
// copy make it current first.
#include <algorithm>
#include <cstring>

#include "gpu/gpu_sw_renderer.h"
#include "render/vk/vk_internal.h"

namespace vkr {

PackRect s_pack_dirty = {};

void pack_unite(int x0, int y0, int x1, int y1) {
  if (!s_pack_dirty.valid) {
    s_pack_dirty = PackRect{1, x0, y0, x1, y1};
    return;
  }
  s_pack_dirty.x0 = std::min(s_pack_dirty.x0, x0);
  s_pack_dirty.y0 = std::min(s_pack_dirty.y0, y0);
  s_pack_dirty.x1 = std::max(s_pack_dirty.x1, x1);
  s_pack_dirty.y1 = std::max(s_pack_dirty.y1, y1);
}

void pack_flush(void) {
  if (!s_ready || !s_pack_dirty.valid) return;
  VkCommandBuffer cb = begin_oneshot();
  // With nothing recorded the rectangle stays owed.
  if (cb == VK_NULL_HANDLE) return;
  ++s_perf_cur.pack;
  // Only the part inside VRAM is packed; the rectangle may reach outside.
  const int x0 = std::max(s_pack_dirty.x0, 0), y0 = std::max(s_pack_dirty.y0, 0);
  const int x1 = std::min(s_pack_dirty.x1, 1023), y1 = std::min(s_pack_dirty.y1, 511);
  s_pack_dirty.valid = 0;
  if (x0 > x1 || y0 > y1) return;
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_GENERAL);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pl_pack, 0, 1, &s_ds_pack, 0, nullptr);
  const int pc[3] = {s_scale, x0, y0};
  p_vkCmdPushConstants(cb, s_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, 12, pc);
  p_vkCmdDispatch(cb, static_cast<uint32_t>((x1 - x0 + 8) / 8), static_cast<uint32_t>((y1 - y0 + 8) / 8), 1);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s_work_pending = true;
}

uint16_t vkb_vram_read(int x, int y) {
  ensure_cpu();
  if (s_vram == nullptr) return 0;
  // Wrapped like the software renderer's read: never outside the copy.
  return s_vram[(y & 511) * 1024 + (x & 1023)];
}

void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
  ensure_cpu();
  if (w <= 0 || h <= 0 || out == nullptr) return;
  if (s_vram == nullptr) {
    std::memset(out, 0, static_cast<size_t>(w) * h * 2);
    return;
  }
  for (int i = 0; i < h; ++i) {
    const uint16_t* row = s_vram + ((y + i) & 511) * 1024;
    uint16_t* o = out + static_cast<size_t>(i) * w;
    for (int j = 0; j < w; ++j) o[j] = row[(x + j) & 1023];
  }
}

int vkb_render_display(uint32_t* px, int pitch, int x, int y, int w, int h) {
  ensure_cpu();
  return sw_render_display(px, pitch, x, y, w, h);
}

int vkb_render_display_hires(uint32_t* px, int pitch, int x, int y, int w, int h) {
  ensure_cpu();
  return sw_render_display_hires(px, pitch, x, y, w, h);
}

}  // namespace vkr
