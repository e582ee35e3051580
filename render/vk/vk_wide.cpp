// Wide surfaces: up to four colour images wider than the 4:3 part of VRAM,
// one per displayed frame buffer (identified by its VRAM x origin, the
// base); while one is current every drawing pass is repeated into it,
// shifted so that the 4:3 part lands between two margins.
#include <algorithm>

#include "render/vk/vk_internal.h"

namespace vkr {

void clear_depth_stencil(VkCommandBuffer cb, VkImage img);

// Surface width and the margin on each side, in unscaled pixels; uses multiply them by s_scale. A
// width of 0 means wide surfaces are off.
int s_wide_w = 0, s_wide_offset = 0;
int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;
// Slot number indexes this array and the image, view, memory and framebuffer arrays alike; -1
// marks an unassigned slot.
int s_wide_base[4] = {-1, -1, -1, -1};
// Slot being drawn into, or -1 for none. s_wide_cur_base keeps the base last asked for even when
// no slot could be had for it.
int s_wide_cur = -1, s_wide_cur_base = 0;
VkImage s_wide_img[4] = {};
VkImageView s_wide_view[4] = {};

namespace {

VkDeviceMemory s_wide_mem[4] = {};
VkImage s_wide_ds_img[4] = {};
VkDeviceMemory s_wide_ds_mem[4] = {};
VkImageView s_wide_ds_view[4] = {};
VkFramebuffer s_wide_fb[4] = {};

// Old and new layout are the same, so this only orders memory access: colour written by an earlier
// pass is visible before the next pass loads it or blends over it.
void colour_barrier(VkCommandBuffer cb, VkImage img) {
  image_barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
}

// The next pass waits in both the early and the late tests, since either may be the first to touch
// the image.
void ds_barrier(VkCommandBuffer cb, VkImage img) {
  image_barrier(cb, img, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
                VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT);
}

// Starts the shared render pass over the slot's whole area. Both callers bring the colour image to
// the attachment layout first, and the pass stays open until its caller's side ends it.
void begin_slot_pass(VkCommandBuffer cb, int slot) {
  const int S = s_scale;
  VkRenderPassBeginInfo rbi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  rbi.renderPass = s_rpass;
  rbi.framebuffer = s_wide_fb[slot];
  rbi.renderArea.extent = {static_cast<uint32_t>(s_wide_w * S), static_cast<uint32_t>(512 * S)};
  p_vkCmdBeginRenderPass(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
}

// Clears rows y..y+h of a surface: the whole width, or the margins chosen
// by flags (bit 0 left, bit 1 right) when margins_only.
void clear_rows(int base, int y, int h, uint16_t colour, bool margins_only, int flags) {
  if (!s_ready || s_wide_w <= 0) return;
  const int S = s_scale;
  const int m = s_wide_offset * S, W = s_wide_w * S;
  // Margins need some picture left between them. With width 424, offset 52 and scale 2, m is 104
  // and W is 848, so the margins are columns 0 to 103 and 744 to 847.
  if (margins_only && (s_wide_offset <= 0 || 2 * m >= W)) return;
  // Drawing queued before the clear has to land first, otherwise it would end up on top of the
  // cleared rows.
  flush_batches();
  const int slot = wide_surf_for(base);
  if (slot < 0) return;
  ++s_perf_cur.wclr;
  // Rows are clipped to the surface's 512 lines: y = -8 and h = 16 at scale 2 leave rows 0 to 15.
  const int y0 = std::max(y * S, 0), y1 = std::min((y + h) * S, 512 * S);
  if (y0 >= y1) return;
  VkCommandBuffer cb = begin_oneshot();
  if (cb == VK_NULL_HANDLE) return;
  img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  colour_barrier(cb, s_wide_img[slot]);
  begin_slot_pass(cb, slot);
  VkClearAttachment att[2] = {};
  att[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  att[0].colorAttachment = 0;
  // Red sits in the low five bits and bit 15 is a flag. 0x801F gives red 1.0, green and blue 0.0,
  // alpha 1.0 and stencil 1; depth is left as it was.
  att[0].clearValue.color.float32[0] = static_cast<float>(colour & 31) / 31.0f;
  att[0].clearValue.color.float32[1] = static_cast<float>((colour >> 5) & 31) / 31.0f;
  att[0].clearValue.color.float32[2] = static_cast<float>((colour >> 10) & 31) / 31.0f;
  att[0].clearValue.color.float32[3] = (colour & 0x8000) ? 1.0f : 0.0f;
  att[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
  att[1].clearValue.depthStencil.stencil = (colour & 0x8000) ? 1u : 0u;
  VkClearRect rects[2] = {};
  uint32_t n = 0;
  const uint32_t rows = static_cast<uint32_t>(y1 - y0);
  if (!margins_only) {
    rects[n++] = VkClearRect{{{0, y0}, {static_cast<uint32_t>(W), rows}}, 0, 1};
  } else {
    if (flags & 1) rects[n++] = VkClearRect{{{0, y0}, {static_cast<uint32_t>(m), rows}}, 0, 1};
    if (flags & 2) rects[n++] = VkClearRect{{{W - m, y0}, {static_cast<uint32_t>(m), rows}}, 0, 1};
  }
  // Flags with neither bit set leave n at 0, and Vulkan does not allow a clear without rectangles.
  if (n > 0) p_vkCmdClearAttachments(cb, 2, att, n, rects);
  p_vkCmdEndRenderPass(cb);
  s_work_pending = true;
}

}  // namespace

// Empties every slot. Image sizes are fixed from s_wide_w and s_scale at creation, so call this
// before either one changes.
void wide_free_all(void) {
  bool any = false;
  for (VkImage i : s_wide_img) any = any || i != VK_NULL_HANDLE;
  if (any && s_dev != VK_NULL_HANDLE) {
    vk_gpu_sync_internal();
    // A presented frame may still sample a surface: frames are not work of
    // the sync, so wait for the whole device.
    p_vkDeviceWaitIdle(s_dev);
  }
  for (int i = 0; i < 4; ++i) {
    // Without a device the handles are only forgotten. With one, the framebuffer goes before its
    // views, each view before its image and each image before its memory.
    if (s_dev != VK_NULL_HANDLE) {
      if (s_wide_fb[i]) p_vkDestroyFramebuffer(s_dev, s_wide_fb[i], nullptr);
      if (s_wide_view[i]) p_vkDestroyImageView(s_dev, s_wide_view[i], nullptr);
      if (s_wide_img[i]) p_vkDestroyImage(s_dev, s_wide_img[i], nullptr);
      if (s_wide_mem[i]) p_vkFreeMemory(s_dev, s_wide_mem[i], nullptr);
      if (s_wide_ds_view[i]) p_vkDestroyImageView(s_dev, s_wide_ds_view[i], nullptr);
      if (s_wide_ds_img[i]) p_vkDestroyImage(s_dev, s_wide_ds_img[i], nullptr);
      if (s_wide_ds_mem[i]) p_vkFreeMemory(s_dev, s_wide_ds_mem[i], nullptr);
    }
    s_wide_fb[i] = VK_NULL_HANDLE;
    s_wide_view[i] = VK_NULL_HANDLE;
    s_wide_img[i] = VK_NULL_HANDLE;
    s_wide_mem[i] = VK_NULL_HANDLE;
    s_wide_ds_view[i] = VK_NULL_HANDLE;
    s_wide_ds_img[i] = VK_NULL_HANDLE;
    s_wide_ds_mem[i] = VK_NULL_HANDLE;
    s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
    s_wide_base[i] = -1;
  }
  s_wide_cur = -1;
}

// Finds the slot of a base or builds one in a free slot. Returns -1 when wide surfaces are off,
// the slots are all taken or a Vulkan object can't be made; a taken slot is never reassigned here.
int wide_surf_for(int base) {
  if (s_wide_w <= 0 || !s_ready || s_dev == VK_NULL_HANDLE) return -1;
  for (int i = 0; i < 4; ++i)
    if (s_wide_img[i] != VK_NULL_HANDLE && s_wide_base[i] == base) return i;
  int slot = -1;
  for (int i = 0; i < 4 && slot < 0; ++i)
    if (s_wide_img[i] == VK_NULL_HANDLE) slot = i;
  if (slot < 0) return -1;
  const int S = s_scale;
  if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, s_wide_w * S, 512 * S,
                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s_wide_img[slot], &s_wide_mem[slot], &s_wide_view[slot]))
    return -1;
  if (!make_image(s_ds_format, s_wide_w * S, 512 * S,
                  VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                  VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_wide_ds_img[slot], &s_wide_ds_mem[slot],
                  &s_wide_ds_view[slot]))
    return -1;
  VkImageView views[2] = {s_wide_view[slot], s_wide_ds_view[slot]};
  VkFramebufferCreateInfo fci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fci.renderPass = s_rpass;
  fci.attachmentCount = 2;
  fci.pAttachments = views;
  fci.width = static_cast<uint32_t>(s_wide_w * S);
  fci.height = static_cast<uint32_t>(512 * S);
  fci.layers = 1;
  if (p_vkCreateFramebuffer(s_dev, &fci, nullptr, &s_wide_fb[slot]) != VK_SUCCESS) {
    s_wide_fb[slot] = VK_NULL_HANDLE;
    return -1;
  }
  VkCommandBuffer cb = begin_oneshot();
  if (cb == VK_NULL_HANDLE) return -1;
  // A new image has undefined contents, so it is cleared to zero; otherwise areas that no pass has
  // drawn would show garbage. The clear needs the transfer layout, drawing the attachment layout.
  s_wide_layout[slot] = VK_IMAGE_LAYOUT_UNDEFINED;
  img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkClearColorValue zero{};
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdClearColorImage(cb, s_wide_img[slot], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
  img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  clear_depth_stencil(cb, s_wide_ds_img[slot]);
  s_work_pending = true;
  s_wide_base[slot] = base;
  return slot;
}

// Needs s_wide_cur >= 0, which it does not check, and leaves the render pass open for the caller's
// draws.
void wide_pass_begin(VkCommandBuffer cb) {
  const int slot = s_wide_cur;
  const int S = s_scale;
  ++s_perf_cur.wide;
  img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  ds_barrier(cb, s_wide_ds_img[slot]);
  colour_barrier(cb, s_wide_img[slot]);
  begin_slot_pass(cb, slot);
  VkViewport vp{0.0f, 0.0f, static_cast<float>(s_wide_w * S), 512.0f * S, 0.0f, 1.0f};
  p_vkCmdSetViewport(cb, 0, 1, &vp);
  // Drawing area rows are inclusive and clamped to 0..511: 16 to 239 gives h = 224, a reversed
  // area gives 0. The sides come from the pads instead: width 424 with pads 10 and 20 leaves 394
  // columns from x = 10.
  const int y0 = std::max(s_da_y1, 0);
  const int h = std::max(std::min(s_da_y2, 511) - y0 + 1, 0);
  const int x = std::max(view_pad_left, 0);
  const int w = std::max(s_wide_w - x - std::max(view_pad_right, 0), 0);
  VkRect2D sc{{x * S, y0 * S}, {static_cast<uint32_t>(w * S), static_cast<uint32_t>(h * S)}};
  p_vkCmdSetScissor(cb, 0, 1, &sc);
}

void vkb_wide_configure(int width, int offset) {
  if (width == s_wide_w && offset == s_wide_offset) return;
  // Queued batches belong to the old geometry, so they are drawn before it changes or the surfaces
  // go.
  flush_batches();
  // Surfaces wider than VRAM's own image at the largest scale are refused.
  if (width > 4096) width = 0;
  if (width <= 0) {
    wide_free_all();
    s_wide_w = 0;
    s_wide_offset = 0;
    return;
  }
  // A change of offset alone keeps the images, since their size does not depend on it.
  if (width != s_wide_w) wide_free_all();
  s_wide_w = width;
  s_wide_offset = offset;
}

void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  // A disabled view is stored with zero shift and pads, so repeated disabling compares equal and
  // causes no flush.
  if (!enabled) shift = pad_left = pad_right = 0;
  if (enabled == view_enabled && shift == view_shift && pad_left == view_pad_left && pad_right == view_pad_right)
    return;
  flush_batches();
  view_enabled = enabled;
  view_shift = shift;
  view_pad_left = pad_left;
  view_pad_right = pad_right;
}

void vkb_wide_set_target(int base) {
  if (!s_ready) {
    s_wide_cur = -1;
    return;
  }
  if (s_wide_cur >= 0 && s_wide_base[s_wide_cur] == base) {
    s_wide_cur_base = base;
    return;
  }
  flush_batches();
  // May be -1, in which case there is no current surface although the base is remembered.
  s_wide_cur = wide_surf_for(base);
  s_wide_cur_base = base;
}

void vkb_wide_disable_target(void) {
  if (s_wide_cur < 0) return;
  flush_batches();
  s_wide_cur = -1;
}

void vkb_wide_clear(int base, int y, int h, uint16_t colour) { clear_rows(base, y, h, colour, false, 0); }

void vkb_wide_clear_margins(int base, int y, int h, uint16_t colour, int flags) {
  clear_rows(base, y, h, colour, true, flags);
}

// Reads surface rows back into px and returns the number of pixels written, or 0 on failure. It
// only looks the base up and never creates a surface. pitch is in bytes and must hold a full
// scaled row.
int vkb_render_wide_display(uint32_t* px, int pitch, int base, int y, int h) {
  if (!s_ready || s_wide_w <= 0 || px == nullptr || s_dev == VK_NULL_HANDLE) return 0;
  int slot = -1;
  for (int i = 0; i < 4 && slot < 0; ++i)
    if (s_wide_img[i] != VK_NULL_HANDLE && s_wide_base[i] == base) slot = i;
  if (slot < 0) return 0;
  // Uploads and queued draws go ahead of the copy, so that the pixels read back include them.
  flush_cpu_upload();
  flush_batches();
  const int S = s_scale;
  const int y0 = std::max(y * S, 0);
  if (y0 >= 512 * S) return 0;
  int rows = h * S;
  if (y0 + rows > 512 * S) rows = 512 * S - y0;
  if (rows <= 0) return 0;
  const int W = s_wide_w * S;
  if (pitch < W * 4) return 0;
  VkBuffer buf;
  VkDeviceMemory mem;
  void* map = nullptr;
  if (!make_staging(static_cast<uint64_t>(W) * 4 * rows, &buf, &mem, &map)) return 0;
  VkCommandBuffer cb = begin_oneshot();
  if (cb == VK_NULL_HANDLE) {
    staging_release(buf, mem);
    return 0;
  }
  img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy c{};
  // bufferRowLength and bufferImageHeight stay 0, which means tightly packed rows; the loop below
  // relies on this with its stride of W * 4 bytes.
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {0, y0, 0};
  c.imageExtent = {static_cast<uint32_t>(W), static_cast<uint32_t>(rows), 1};
  p_vkCmdCopyImageToBuffer(cb, s_wide_img[slot], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
  img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  s_work_pending = true;
  // The mapped memory holds the pixels only once the GPU has finished the copy, so map is not read
  // unless the sync succeeds.
  if (!vk_gpu_sync_internal()) {
    staging_release(buf, mem);
    return 0;
  }
  const uint8_t* src = static_cast<const uint8_t*>(map);
  for (int r = 0; r < rows; ++r) {
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(px) + static_cast<size_t>(r) * pitch);
    const uint8_t* s = src + static_cast<size_t>(r) * W * 4;
    // Image bytes are in R, G, B, A order: 0x10, 0x20, 0x30 become 0xFF102030. The stored alpha,
    // which carries the bit 15 flag, is replaced by 0xFF.
    for (int c2 = 0; c2 < W; ++c2)
      out[c2] = 0xFF000000u | static_cast<uint32_t>(s[4 * c2]) << 16 | static_cast<uint32_t>(s[4 * c2 + 1]) << 8 |
                s[4 * c2 + 2];
  }
  staging_release(buf, mem);
  return W * rows;
}

}  // namespace vkr
