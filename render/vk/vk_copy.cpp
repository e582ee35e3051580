// VRAM-to-VRAM copy: the source area goes through the scratch image (so
// overlapping areas copy right) and is drawn into the destination with the
// blit program under the mask-bit rules; the CPU copy repeats it word by
// word. Nothing wraps at the VRAM edges: the rectangle is clipped.
#include <algorithm>

#include "render/vk/vk_internal.h"

namespace vkr {

// Copies in two steps: the source area goes to the same place in the scratch image, then two draws
// move it from there to the destination. A zero or negative size, or a context that is not up,
// returns before any state is touched.
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (h <= 0 || w <= 0 || !s_ctx_ok) return;
  // Pending CPU words and queued primitives must be in the VRAM image first, because the copy
  // reads from it.
  flush_cpu_upload();
  flush_batches();
  // Origins outside VRAM are taken modulo its size, as the GPU addresses it.
  sx &= 1023;
  sy &= 511;
  dx &= 1023;
  dy &= 511;
  // Both ends clip the same size, so source and destination stay equal: sx 1000 with w 100 leaves
  // 24 columns.
  if (sx + w > 1024) w = 1024 - sx;
  if (dx + w > 1024) w = 1024 - dx;
  if (sy + h > 512) h = 512 - sy;
  if (dy + h > 512) h = 512 - dy;
  if (w <= 0 || h <= 0) return;
  const int S = s_scale;
  // Both pipelines are fetched before anything is recorded, so a failed creation cannot leave a
  // copy with one of its two draws.
  const VkPipeline p1 = get_pipeline(2, 0, s_mask_check ? (s_mask_set ? 2 : 1) : 0, 0);
  const VkPipeline p2 = get_pipeline(2, 0, s_mask_check ? 2 : 0, 0);
  VkCommandBuffer cb = (p1 && p2) ? begin_oneshot() : VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (cb != VK_NULL_HANDLE) {
    ++s_perf_cur.copy;
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy c{};
    c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.srcOffset = c.dstOffset = {sx * S, sy * S, 0};
    c.extent = {static_cast<uint32_t>(w * S), static_cast<uint32_t>(h * S), 1};
    p_vkCmdCopyImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    // Set before the second begin_oneshot, so the recorded image copy counts as work even if that
    // call gives no buffer.
    s_work_pending = true;
    ++s_perf_cur.blit;
    set = next_blit_set(s_scratch_view);
    cb = begin_oneshot();
  }
  if (cb != VK_NULL_HANDLE) {
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    vram_pass_begin(cb);
    const int x = std::max(dx, 0), y = std::max(dy, 0);
    const int sw = std::max(std::min(w + std::min(dx, 0), 1024 - x), 0);
    const int sh = std::max(std::min(h + std::min(dy, 0), 512 - y), 0);
    // vram_pass_begin sets the viewport but no scissor; it is dynamic state and has to be set
    // here, in target pixels.
    VkRect2D sc{{x * S, y * S}, {static_cast<uint32_t>(sw * S), static_cast<uint32_t>(sh * S)}};
    p_vkCmdSetScissor(cb, 0, 1, &sc);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
    // src_offset is source minus destination in target pixels (sx 100, dx 300 at scale 2 gives
    // -400), while dst_rect stays in VRAM pixels with exclusive right and bottom edges.
    struct {
      float bias;
      int pass, mask_set, divisor;
      int src_offset[2];
      int pad[2];
      int dst_rect[4];
    } pc{0.5f / S - 1.0f / 64.0f, 1, s_mask_set, 1, {(sx - dx) * S, (sy - dy) * S}, {0, 0}, {dx, dy, dx + w, dy + h}};
    static_assert(sizeof(pc) == 48);
    const VkShaderStageFlags st = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p1);
    // With the mask check on, reference 0 lets the draw touch unmasked pixels only; with it off,
    // the reference is the value stored.
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, s_mask_check ? 0u : static_cast<uint32_t>(s_mask_set));
    p_vkCmdPushConstants(cb, s_pl_blit, st, 0, 48, &pc);
    p_vkCmdDraw(cb, 6, 1, 0, 0);
    pc.pass = 2;
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p2);
    // The second draw leaves stencil 1 wherever it passes: by inverting a tested 0, or by storing
    // reference 1.
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, s_mask_check ? 0u : 1u);
    p_vkCmdPushConstants(cb, s_pl_blit, st, 0, 48, &pc);
    p_vkCmdDraw(cb, 6, 1, 0, 0);
    p_vkCmdEndRenderPass(cb);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = true;
    // The corners are inclusive here, hence the -1.
    pack_unite(dx, dy, dx + w - 1, dy + h - 1);
    s_gpu_dirty = true;
  }
  if (s_vram != nullptr) {
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) s_vram[(dy + i) * 1024 + dx + j] = s_vram[(sy + i) * 1024 + sx + j];
  }
}

}  // namespace vkr
