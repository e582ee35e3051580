// Presentation: the swapchain (rebuilt when the surface goes out of date),
// one acquired image per host frame drawn letterboxed by the present pass or
// an image blit, the overlays copied in, submit and present; the timing ring
// and its JSON; the readback that makes the CPU copy of VRAM current.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/run_mode.h"
#include "render/present_services.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"
#include "render/vk/vk_spirv.h"

namespace vkr {

VkSwapchainKHR s_swapchain = VK_NULL_HANDLE;
VkFormat s_sc_format = VK_FORMAT_UNDEFINED;
uint32_t s_sc_extent[2] = {0, 0};
uint32_t s_sc_count = 0;

namespace {

// Eight is the limit shared by this array, the view and framebuffer arrays and the clamp in
// create_swapchain. Entries from s_sc_count upward are not part of the current swapchain.
VkImage s_sc_images[8] = {};

VkShaderModule s_pp_vs = VK_NULL_HANDLE, s_pp_fs = VK_NULL_HANDLE;
VkSampler s_pp_near = VK_NULL_HANDLE, s_pp_lin = VK_NULL_HANDLE;
VkDescriptorSetLayout s_pp_dsl = VK_NULL_HANDLE;
VkDescriptorPool s_pp_pool = VK_NULL_HANDLE;
VkDescriptorSet s_pp_ds[2] = {};
VkPipelineLayout s_pp_pl = VK_NULL_HANDLE;
VkRenderPass s_pp_rp = VK_NULL_HANDLE;
VkPipeline s_pp_pipe = VK_NULL_HANDLE;
VkImageView s_pp_views[8] = {};
VkFramebuffer s_pp_fbs[8] = {};
// Set by pp_fail and cleared only in present_release_all. While it is set, pp_draw returns 0 at
// once, so a failed set-up is neither retried nor reported again on every frame, and callers go
// straight to the blit.
bool s_pp_failed = false;

// The low bit selects one of two frame slots, each with its own command buffer, fence, semaphores,
// descriptor set and overlay buffer. finish_present advances it; a frame dropped in
// acquire_present leaves it alone, so the next attempt uses the same slot.
uint32_t s_frame_idx = 0;
uint32_t s_present_idx = 0;

// One overlay buffer per frame slot: a frame's overlay pixels stay untouched
// until that slot's fence says its copies have run.
VkBuffer s_osd_buf[2] = {};
VkDeviceMemory s_osd_mem[2] = {};
void* s_osd_map[2] = {};
uint64_t s_osd_cap[2] = {};

// Staging buffer and image for frames supplied as CPU pixels. There is one set rather than one per
// slot, which is why vk_renderer_present_cpu waits for the queue to go idle after presenting: the
// next call writes straight into s_cpres_map.
VkBuffer s_cpres_buf = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_mem = VK_NULL_HANDLE;
void* s_cpres_map = nullptr;
VkImage s_cpres_img = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_imem = VK_NULL_HANDLE;
uint32_t s_cpres_w = 0, s_cpres_h = 0;

// A test's overlay source; null reads the present services.
const OverlaySource* s_overlays = nullptr;

// Overlay k (0 on-screen display, 1 volume, 2 rewind, 3 save-state menu).
int overlay_image(int k, const uint32_t** px, int* w, int* h) {
  // A test source replaces all four images at once. Its image table is indexed with k directly, so
  // k must stay within 0 to 3, while the switch below sends every value other than 0, 1 and 2 to
  // the save-state menu.
  if (s_overlays != nullptr) return s_overlays->image[k](px, w, h);
  const PresentServices* ps = present_services();
  switch (k) {
    case 0:
      return ps->osd_image(px, w, h);
    case 1:
      return ps->volume_image(px, w, h);
    case 2:
      return ps->rewind_image(px, w, h);
    default:
      return ps->savestate_menu_image(px, w, h);
  }
}
float overlay_slide(void) { return s_overlays != nullptr ? s_overlays->slide() : present_services()->rewind_slide(); }

// Ring of the last 256 timing records. s_perf_head counts every record written and is reduced
// modulo 256 only when indexing, so the newest one is at (s_perf_head - 1) % 256.
PerfRecord s_perf_ring[256];
uint32_t s_perf_head = 0;

// One acquired swapchain image on its way from acquire_present, through a draw or a blit, to
// finish_present. index selects per-image objects (view, framebuffer); slot selects per-frame
// objects (fence, semaphores, overlay buffer). The two advance independently and must not be
// swapped.
struct Frame {
  VkImage image;
  VkCommandBuffer cmd;
  uint32_t index;
  uint32_t slot;
};

// The wait comes first because submitted frames may still use the framebuffers and images. The
// present pass objects go before the swapchain, since their views refer to its images. On return
// s_swapchain is null, which acquire_present takes as the request to build a new one.
void destroy_swapchain_now(void) {
  p_vkDeviceWaitIdle(s_dev);
  pp_release_swapchain();
  if (s_swapchain != VK_NULL_HANDLE) p_vkDestroySwapchainKHR(s_dev, s_swapchain, nullptr);
  s_swapchain = VK_NULL_HANDLE;
}

// Set when an acquisition was suboptimal because the window no longer has
// the swapchain's size: the frame is still shown, the next one rebuilds.
bool s_sc_resized = false;

// Compares the surface's present size with the size the swapchain was built for. A failed query
// counts as unchanged, so it does not trigger a rebuild.
bool surface_size_changed(void) {
  VkSurfaceCapabilitiesKHR caps{};
  if (p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps) != VK_SUCCESS) return false;
  // Vulkan reports 0xFFFFFFFF when the surface takes its size from the swapchain. The window's
  // drawable size is used then, just as in create_swapchain, so that both sides of the comparison
  // come from the same source.
  if (caps.currentExtent.width == 0xFFFFFFFFu) {
    int w = 0, h = 0;
    platform()->drawable_size(s_win, &w, &h);
    caps.currentExtent = {static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0))};
  }
  return caps.currentExtent.width != s_sc_extent[0] || caps.currentExtent.height != s_sc_extent[1];
}

// Returns 1 with a command buffer open for recording, or 0 when this frame shows nothing. After a
// 1 the caller must end with finish_present, which closes and submits that buffer and moves on to
// the next slot.
int acquire_present(Frame* fr) {
  if (s_device_lost) return 0;
  // The rebuild noted by the previous acquisition happens here, before a new image is taken, so
  // the frame that noticed the resize could still be shown with the old swapchain. The flag is
  // cleared first so that one resize leads to one rebuild.
  if (s_sc_resized && s_swapchain != VK_NULL_HANDLE) {
    s_sc_resized = false;
    destroy_swapchain_now();
  }
  // After a failed rebuild there is no swapchain: build one first, and show
  // nothing while that fails (a minimised window, for instance).
  if (s_swapchain == VK_NULL_HANDLE && !create_swapchain()) return 0;
  const uint32_t slot = s_frame_idx & 1;
  // Once this fence has signalled, the GPU has finished the slot's previous submission. The
  // command buffer reset below, the descriptor update in pp_draw and the overlay buffer writes in
  // finish_present all rely on it.
  if (!check_result(p_vkWaitForFences(s_dev, 1, &s_fence[slot], VK_TRUE, UINT64_MAX))) return 0;
  uint32_t index = 0;
  const uint64_t t0 = platform()->counter();
  const VkResult r = p_vkAcquireNextImageKHR(s_dev, s_swapchain, UINT64_MAX, s_sem_acquire[slot], VK_NULL_HANDLE, &index);
  s_perf_cur.acquire_us += us_since(t0);
  if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
    if (index >= s_sc_count) return 0;
    // Some window systems never report a resized window as out of date,
    // only as suboptimal: rebuild then, or the picture keeps the old size.
    if (r == VK_SUBOPTIMAL_KHR && surface_size_changed()) s_sc_resized = true;
    // The fence is reset only after an image was obtained. Were it reset before the acquisition, a
    // frame dropped there would leave it unsignalled with no submission to signal it, and the next
    // wait on this slot would never return.
    p_vkResetFences(s_dev, 1, &s_fence[slot]);
    p_vkResetCommandBuffer(s_cmd[slot], 0);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(s_cmd[slot], &bi);
    *fr = Frame{s_sc_images[index], s_cmd[slot], index, slot};
    return 1;
  }
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    // An out-of-date swapchain cannot deliver an image, so it is replaced and this frame is
    // dropped. The result of create_swapchain can be ignored: if it fails, s_swapchain stays null
    // and the next call tries again.
    destroy_swapchain_now();
    create_swapchain();
    return 0;
  }
  check_result(r);
  return 0;
}

bool pp_fail(void) {
  s_pp_failed = true;
  std::printf("velkarion: vulkan: present pass unavailable, using blit\n");
  return false;
}

// Creates the objects that do not depend on the swapchain: shaders, samplers and the descriptor
// and pipeline layouts. They survive a resize. The pipeline layout is made last, so a non-null
// s_pp_pl tells pp_draw that the whole set exists. After a failure the handles made so far stay in
// their variables for present_release_all to destroy.
bool pp_create_common(void) {
  s_pp_vs = make_module(spv_present_vert, sizeof spv_present_vert);
  s_pp_fs = make_module(spv_present_frag, sizeof spv_present_frag);
  if (!s_pp_vs || !s_pp_fs) return false;
  VkSamplerCreateInfo sci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // The zero-initialised filter fields mean VK_FILTER_NEAREST, so the first sampler is the nearest
  // one; the same structure is then changed to linear for the second.
  if (p_vkCreateSampler(s_dev, &sci, nullptr, &s_pp_near) != VK_SUCCESS) return false;
  sci.magFilter = sci.minFilter = VK_FILTER_LINEAR;
  if (p_vkCreateSampler(s_dev, &sci, nullptr, &s_pp_lin) != VK_SUCCESS) return false;
  VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo lci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  lci.bindingCount = 1;
  lci.pBindings = &b;
  if (p_vkCreateDescriptorSetLayout(s_dev, &lci, nullptr, &s_pp_dsl) != VK_SUCCESS) return false;
  // Two sets, one per frame slot: rewriting the set for the new frame must not touch the one that
  // the other slot's frame may still be reading.
  VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
  VkDescriptorPoolCreateInfo pci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pci.maxSets = 2;
  pci.poolSizeCount = 1;
  pci.pPoolSizes = &ps;
  if (p_vkCreateDescriptorPool(s_dev, &pci, nullptr, &s_pp_pool) != VK_SUCCESS) return false;
  VkDescriptorSetLayout layouts[2] = {s_pp_dsl, s_pp_dsl};
  VkDescriptorSetAllocateInfo dai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  dai.descriptorPool = s_pp_pool;
  dai.descriptorSetCount = 2;
  dai.pSetLayouts = layouts;
  if (p_vkAllocateDescriptorSets(s_dev, &dai, s_pp_ds) != VK_SUCCESS) return false;
  // 16 bytes hold the four floats u0, v0, u1, v1 that pp_draw pushes for the fragment stage. The
  // size here and the push there must change together.
  VkPushConstantRange pr{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
  VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  plci.setLayoutCount = 1;
  plci.pSetLayouts = &s_pp_dsl;
  plci.pushConstantRangeCount = 1;
  plci.pPushConstantRanges = &pr;
  if (p_vkCreatePipelineLayout(s_dev, &plci, nullptr, &s_pp_pl) != VK_SUCCESS) {
    s_pp_pl = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// Builds the part of the present pass that depends on the swapchain's format. pp_release_swapchain
// destroys both objects with the swapchain, and the next pp_draw builds them again for whatever
// format was chosen then. The viewport and scissor are dynamic, so a new letterbox alone needs no
// new pipeline.
bool pp_create_pipeline(void) {
  VkAttachmentDescription a{};
  a.format = s_sc_format;
  a.samples = VK_SAMPLE_COUNT_1_BIT;
  a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The pass leaves the image in the transfer destination layout, the same one clear_target leaves
  // it in. finish_present can therefore copy overlays and record its final barrier without knowing
  // whether the frame was drawn or blitted.
  a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sp{};
  sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sp.colorAttachmentCount = 1;
  sp.pColorAttachments = &ref;
  VkSubpassDependency deps[2] = {};
  deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
  deps[0].dstSubpass = 0;
  // This source stage matches the colour output stage at which the submission waits for the
  // acquire semaphore. It makes the pass's initial layout change wait too, so the image is not
  // touched before the presentation engine has released it.
  deps[0].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  deps[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  deps[1].srcSubpass = 0;
  deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  // Makes the picture's colour writes visible to the overlay copies that may follow in the same
  // command buffer.
  deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  deps[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  deps[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
  VkRenderPassCreateInfo rci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  rci.attachmentCount = 1;
  rci.pAttachments = &a;
  rci.subpassCount = 1;
  rci.pSubpasses = &sp;
  rci.dependencyCount = 2;
  rci.pDependencies = deps;
  if (p_vkCreateRenderPass(s_dev, &rci, nullptr, &s_pp_rp) != VK_SUCCESS) {
    s_pp_rp = VK_NULL_HANDLE;
    return false;
  }
  VkPipelineShaderStageCreateInfo st[2] = {};
  st[0].sType = st[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  st[0].module = s_pp_vs;
  st[0].pName = "main";
  st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  st[1].module = s_pp_fs;
  st[1].pName = "main";
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState cba{};
  cba.colorWriteMask = 0xF;
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 1;
  cb.pAttachments = &cba;
  VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  ds.dynamicStateCount = 2;
  ds.pDynamicStates = dyn;
  VkGraphicsPipelineCreateInfo gci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  gci.stageCount = 2;
  gci.pStages = st;
  gci.pVertexInputState = &vi;
  gci.pInputAssemblyState = &ia;
  gci.pViewportState = &vp;
  gci.pRasterizationState = &rs;
  gci.pMultisampleState = &ms;
  gci.pColorBlendState = &cb;
  gci.pDynamicState = &ds;
  gci.layout = s_pp_pl;
  gci.renderPass = s_pp_rp;
  if (p_vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &gci, nullptr, &s_pp_pipe) != VK_SUCCESS) {
    s_pp_pipe = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

int pp_draw(const Frame& fr, VkImageView src, int filter, const Rect4& dst, float u0, float v0, float u1,
            float v1) {
  // Every return of 0 in this function comes before anything is recorded into fr.cmd. That lets
  // the caller follow a 0 with blit_to on the same frame; a failure path added after the render
  // pass has begun would break this.
  if (s_pp_failed) return 0;
  if (s_pp_pl == VK_NULL_HANDLE && !pp_create_common()) return pp_fail();
  if (s_pp_pipe == VK_NULL_HANDLE && !pp_create_pipeline()) return pp_fail();
  if (fr.index >= 8 || fr.index >= s_sc_count) return 0;
  // Views and framebuffers are made the first time each image comes up and then kept until the
  // swapchain goes. A failure here drops only this frame to the blit and is tried again later,
  // unlike the failures that go through pp_fail.
  if (s_pp_fbs[fr.index] == VK_NULL_HANDLE) {
    VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vci.image = fr.image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = s_sc_format;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (p_vkCreateImageView(s_dev, &vci, nullptr, &s_pp_views[fr.index]) != VK_SUCCESS) {
      s_pp_views[fr.index] = VK_NULL_HANDLE;
      return 0;
    }
    VkFramebufferCreateInfo fci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fci.renderPass = s_pp_rp;
    fci.attachmentCount = 1;
    fci.pAttachments = &s_pp_views[fr.index];
    fci.width = s_sc_extent[0];
    fci.height = s_sc_extent[1];
    fci.layers = 1;
    if (p_vkCreateFramebuffer(s_dev, &fci, nullptr, &s_pp_fbs[fr.index]) != VK_SUCCESS) {
      s_pp_fbs[fr.index] = VK_NULL_HANDLE;
      // The view is destroyed as well, because the next attempt starts from a null framebuffer and
      // creates a new view, which would overwrite this handle and leak it.
      p_vkDestroyImageView(s_dev, s_pp_views[fr.index], nullptr);
      s_pp_views[fr.index] = VK_NULL_HANDLE;
      return 0;
    }
  }
  // src must be in the shader read layout when the pass runs, so callers record that transition
  // before calling.
  VkDescriptorImageInfo ii{filter ? s_pp_lin : s_pp_near, src, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = s_pp_ds[fr.slot];
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &ii;
  p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
  VkClearValue clear{};
  clear.color.float32[3] = 1.0f;
  VkRenderPassBeginInfo rbi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  rbi.renderPass = s_pp_rp;
  rbi.framebuffer = s_pp_fbs[fr.index];
  // The render area is the whole image, so the clear paints opaque black everywhere, including the
  // bars; the viewport and scissor below then confine the picture to dst.
  rbi.renderArea.extent = {s_sc_extent[0], s_sc_extent[1]};
  rbi.clearValueCount = 1;
  rbi.pClearValues = &clear;
  p_vkCmdBeginRenderPass(fr.cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
  VkViewport vp{static_cast<float>(dst.x), static_cast<float>(dst.y), static_cast<float>(dst.w),
                static_cast<float>(dst.h), 0.0f, 1.0f};
  VkRect2D sc{{dst.x, dst.y}, {static_cast<uint32_t>(dst.w), static_cast<uint32_t>(dst.h)}};
  p_vkCmdSetViewport(fr.cmd, 0, 1, &vp);
  p_vkCmdSetScissor(fr.cmd, 0, 1, &sc);
  p_vkCmdBindPipeline(fr.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pipe);
  p_vkCmdBindDescriptorSets(fr.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pl, 0, 1, &s_pp_ds[fr.slot], 0, nullptr);
  const float uv[4] = {u0, v0, u1, v1};
  p_vkCmdPushConstants(fr.cmd, s_pp_pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, uv);
  // Three vertices with no vertex buffer bound: the pipeline declares no vertex input, so the
  // vertex shader has to produce the positions by itself.
  p_vkCmdDraw(fr.cmd, 3, 1, 0, 0);
  p_vkCmdEndRenderPass(fr.cmd);
  return 1;
}

void clear_target(const Frame& fr) {
  // Starting from the undefined layout discards the old contents, which is fine because the clear
  // overwrites the whole image. The image stays in the transfer destination layout that the blit,
  // the overlay copies and finish_present expect.
  image_barrier(fr.cmd, fr.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkClearColorValue black{};
  black.float32[3] = 1.0f;
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdClearColorImage(fr.cmd, fr.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
}

// The blit fallback: source rectangle (clamped to the source image) onto the
// destination rectangle of a cleared image.
void blit_to(const Frame& fr, VkImage src, int src_w, int src_h, int sx0, int sy0, int sx1, int sy1,
             const Rect4& dst, int filter) {
  clear_target(fr);
  // Vulkan requires blit regions to lie inside the image, while the caller's rectangle can reach
  // past the edge: with src_w 1024, a span of 900 to 1100 becomes 900 to 1024. If nothing remains,
  // the frame is left black.
  sx0 = std::clamp(sx0, 0, src_w);
  sx1 = std::clamp(sx1, 0, src_w);
  sy0 = std::clamp(sy0, 0, src_h);
  sy1 = std::clamp(sy1, 0, src_h);
  if (sx1 <= sx0 || sy1 <= sy0 || dst.w <= 0 || dst.h <= 0) return;
  VkImageBlit r{};
  r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.srcOffsets[0] = {sx0, sy0, 0};
  r.srcOffsets[1] = {sx1, sy1, 1};
  r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.dstOffsets[0] = {dst.x, dst.y, 0};
  r.dstOffsets[1] = {dst.x + dst.w, dst.y + dst.h, 1};
  p_vkCmdBlitImage(fr.cmd, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, fr.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                   1, &r, filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

// Completes a frame from acquire_present: gathers the overlays, copies them over the picture, then
// submits and presents. The image must arrive in the transfer destination layout with no render
// pass open.
void finish_present(const Frame& fr) {
  struct Ov {
    const uint32_t* px;
    int w, h;
  } ov[4] = {};
  bool any = false;
  for (int k = 0; k < 4; ++k) {
    const uint32_t* p = nullptr;
    int w = 0, h = 0;
    if (overlay_image(k, &p, &w, &h) && p) ov[k] = {p, w, h}, any = true;
  }
  const uint32_t slot = fr.slot;
  if (any && overlay_format_ok(s_sc_format)) {
    // All overlays of a frame share one buffer, packed one after another at 4 bytes per pixel. For
    // example, a 320 x 40 and a 100 x 200 overlay need 51200 + 80000 = 131200 bytes, and the
    // second starts at offset 51200.
    uint64_t need = 0;
    for (const Ov& o : ov)
      if (o.px && o.w > 0 && o.h > 0) need += static_cast<uint64_t>(o.w) * o.h * 4;
    // The buffer is replaced only when a frame needs more than it holds, so smaller frames reuse
    // it. If a larger one cannot be had, the capacity stays 0, this frame goes out without
    // overlays and a later frame tries again.
    bool have = need <= s_osd_cap[slot];
    if (!have) {
      // This slot's previous frame has completed (its fence was waited for),
      // so its buffer can go without waiting for the whole queue.
      staging_destroy(s_osd_buf[slot], s_osd_mem[slot]);
      s_osd_buf[slot] = VK_NULL_HANDLE;
      s_osd_mem[slot] = VK_NULL_HANDLE;
      s_osd_cap[slot] = 0;
      void* map = nullptr;
      if (make_staging(need, &s_osd_buf[slot], &s_osd_mem[slot], &map)) {
        // Kept out of the shared cache's reuse: it belongs to this slot.
        for (StagingEntry& e : s_staging_cache)
          if (e.buf == s_osd_buf[slot]) e.in_use = 1;
        s_osd_map[slot] = map;
        s_osd_cap[slot] = need;
        have = true;
      }
    }
    if (have) {
      const int W = static_cast<int>(s_sc_extent[0]), H = static_cast<int>(s_sc_extent[1]);
      uint64_t off = 0;
      for (int k = 0; k < 4; ++k) {
        const Ov& o = ov[k];
        if (!o.px || o.w <= 0 || o.h <= 0) continue;
        const uint64_t bytes = static_cast<uint64_t>(o.w) * o.h * 4;
        const Rect4 r = overlay_place(k, W, H, o.w, o.h, k == 2 ? overlay_slide() : 0.0f);
        if (r.w > 0 && r.h > 0) {
          std::memcpy(static_cast<uint8_t*>(s_osd_map[slot]) + off, o.px, bytes);
          VkBufferImageCopy c{};
          c.bufferOffset = off;
          // The row length is the overlay's full width even when r.w is smaller. A clipped overlay
          // then skips the cut-off pixels at the end of each row instead of shearing.
          c.bufferRowLength = static_cast<uint32_t>(o.w);
          c.bufferImageHeight = static_cast<uint32_t>(o.h);
          c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
          c.imageOffset = {r.x, r.y, 0};
          c.imageExtent = {static_cast<uint32_t>(r.w), static_cast<uint32_t>(r.h), 1};
          p_vkCmdCopyBufferToImage(fr.cmd, s_osd_buf[slot], fr.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
        }
        // The offset advances even for an overlay that was not placed, in step with how need was
        // added up, so the later ones stay inside the buffer.
        off += bytes;
      }
    }
  }
  present_services()->osd_present_done();
  image_barrier(fr.cmd, fr.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  p_vkEndCommandBuffer(fr.cmd);
  // Covers both ways the image is first written: colour output in the present pass and transfer in
  // the blit path.
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &s_sem_acquire[slot];
  si.pWaitDstStageMask = &wait_stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &fr.cmd;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &s_sem_render[slot];
  if (!check_result(p_vkQueueSubmit(s_queue, 1, &si, s_fence[slot]))) {
    // Nothing was submitted: the fence would never signal. Put it back in
    // the signalled state by an empty submission (unless the device is gone).
    if (!s_device_lost) p_vkQueueSubmit(s_queue, 0, nullptr, s_fence[slot]);
    ++s_frame_idx;
    return;
  }
  VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &s_sem_render[slot];
  pi.swapchainCount = 1;
  pi.pSwapchains = &s_swapchain;
  pi.pImageIndices = &fr.index;
  const uint64_t t0 = platform()->counter();
  const VkResult r = p_vkQueuePresentKHR(s_queue, &pi);
  s_perf_cur.present_us += us_since(t0);
  // Only a lost device is handled here. A swapchain that has gone stale is left for the next
  // acquire_present, which meets the same condition and rebuilds.
  if (r == VK_ERROR_DEVICE_LOST) check_result(r);
  ++s_frame_idx;
}

// Closes the current timing record and starts an empty one. Paths that return without a presented
// frame do not call it, so what they added to s_perf_cur counts towards the next record.
void timing_commit(void) {
  s_perf_cur.f = s_present_idx++;
  s_perf_cur.qpc = platform()->counter();
  s_perf_ring[s_perf_head % 256] = s_perf_cur;
  ++s_perf_head;
  s_perf_cur = PerfRecord{};
}

// Hands queued CPU writes and batched drawing to the GPU before a frame reads VRAM or a wide
// surface. The present commands go into a command buffer of their own, so work still waiting in
// the batches would be absent from the picture.
void flush_all_and_sync(void) {
  flush_cpu_upload();
  flush_batches();
  vk_gpu_sync_internal();
}

void transition_now(VkCommandBuffer cb, VkImage img, VkImageLayout* layout, VkImageLayout to) {
  img_to(cb, img, layout, to);
}

}  // namespace

void set_overlay_source_for_tests(const OverlaySource* src) { s_overlays = src; }

// Overlay pixels are copied byte for byte with no format conversion, so only 4-byte formats in B,
// G, R, A order show the right colours. With other formats finish_present leaves the overlays out.
bool overlay_format_ok(VkFormat f) { return f == VK_FORMAT_B8G8R8A8_UNORM || f == VK_FORMAT_B8G8R8A8_SRGB; }

// Fits the full width first and falls back to the full height when the result is too tall. For
// 1920 x 1080 at 4:3, h = 3 * 1920 / 4 = 1440 exceeds 1080, so w = 4 * 1080 / 3 = 1440 and the
// result is {240, 0, 1440, 1080}. The products are 64-bit so that large ratios, such as those of
// wide surfaces, do not overflow. A ratio with a zero or negative part counts as 4:3.
Rect4 letterbox(int W, int H, int num, int den) {
  if (num <= 0 || den <= 0) num = 4, den = 3;
  int w = W;
  int h = static_cast<int>(static_cast<int64_t>(den) * W / num);
  if (h > H) {
    w = static_cast<int>(static_cast<int64_t>(num) * H / den);
    h = H;
  }
  return {(W - w) / 2, (H - h) / 2, w, h};
}

// Computes a rectangle that stays inside the image, since a copy reaching past its edge is invalid
// in Vulkan. Overlays are clipped, not scaled. If either size ends up zero or below, both become 0
// and finish_present skips the overlay.
Rect4 overlay_place(int kind, int W, int H, int w, int h, float slide) {
  Rect4 r{0, 0, 0, 0};
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return r;
  switch (kind) {
    case 0:
      r.x = 8;
      r.y = 8;
      r.w = w + 8 > W ? W - 8 : w;
      r.h = h + 8 > H ? H - 8 : h;
      break;
    case 1:
      // Places the bar 8 pixels from the right edge and centres it vertically: a 40 x 200 bar in
      // 1920 x 1080 lands at x = 1872, y = 440.
      r.x = W > w + 8 ? W - w - 8 : 8;
      r.y = H > h ? (H - h) / 2 : 8;
      r.w = r.x + w > W ? W - r.x : w;
      r.h = r.y + h > H ? H - r.y : h;
      break;
    case 2: {
      // slide is the fraction of the strip that is showing, rounded to whole rows. With h = 100
      // and slide = 0.5, 50 rows are shown at y = H - 50. The copy starts at the strip's first
      // row, so the strip rises from the bottom edge.
      const int c = static_cast<int>(slide * static_cast<float>(h) + 0.5f);
      r.x = W > w ? (W - w) / 2 : 0;
      r.w = r.x + w > W ? W - r.x : w;
      // A strip taller than the image shows only the rows that fit.
      int rows = c >= h ? h : c;
      if (rows > H) rows = H;
      r.y = H - rows;
      r.h = rows;
      break;
    }
    default:
      r.x = W > w ? (W - w) / 2 : 0;
      r.y = H > h ? (H - h) / 2 : 0;
      r.w = r.x + w > W ? W - r.x : w;
      r.h = r.y + h > H ? H - r.y : h;
      break;
  }
  if (r.w <= 0 || r.h <= 0) r.w = r.h = 0;
  return r;
}

void cpu_frame_rows(int h, int y0, int h_fit, int* top, int* rows) {
  // Frames of 240 rows or more fill the letterbox. Shorter ones keep their share of a 240-row
  // picture and are centred: h = 224 in a 1080-row letterbox gives 1080 * 224 / 240 = 1008 rows,
  // starting 36 rows below y0. At least one row is kept.
  if (h >= 240) {
    *top = y0;
    *rows = h_fit;
    return;
  }
  int n = static_cast<int>(static_cast<int64_t>(h_fit) * h / 240);
  if (n < 1) n = 1;
  *top = y0 + (h_fit - n) / 2;
  *rows = n;
}

// Returns 1 with s_swapchain, its format, extent and images set, or 0 with no new swapchain. It
// does not destroy an existing one, so callers make sure s_swapchain is null first.
int create_swapchain(void) {
  VkSurfaceCapabilitiesKHR caps{};
  p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps);
  uint32_t n = 0;
  p_vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &n, nullptr);
  if (n > 16) n = 16;
  VkSurfaceFormatKHR fmts[16] = {};
  p_vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &n, fmts);
  if (n == 0) {
    msg("vkCreateSwapchainKHR failed");
    return 0;
  }
  // The preferred format is also one that overlay_format_ok accepts. If the surface does not offer
  // it, the first listed format is taken, and the overlays may then be left out.
  VkSurfaceFormatKHR chosen = fmts[0];
  for (uint32_t i = 0; i < n; ++i) {
    if (fmts[i].format == VK_FORMAT_B8G8R8A8_UNORM && fmts[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      chosen = fmts[i];
      break;
    }
  }
  uint32_t ew = caps.currentExtent.width, eh = caps.currentExtent.height;
  if (ew == 0xFFFFFFFFu) {
    int w = 0, h = 0;
    platform()->drawable_size(s_win, &w, &h);
    ew = w > 0 ? static_cast<uint32_t>(w) : 0;
    eh = h > 0 ? static_cast<uint32_t>(h) : 0;
  }
  // A minimised (0 x 0) window gets no swapchain; presentation shows nothing
  // until the window has a size again.
  if (ew == 0 || eh == 0) return 0;
  // One image more than the minimum, so that acquiring is less likely to wait for the presentation
  // engine. A maximum of 0 means no limit: a minimum of 2 gives 3 images, or 2 if the maximum is
  // 2.
  uint32_t count = caps.minImageCount + 1;
  if (caps.maxImageCount != 0 && count > caps.maxImageCount) count = caps.maxImageCount;
  uint32_t nm = 8;
  VkPresentModeKHR modes[8] = {};
  p_vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &nm, modes);
  if (nm > 8) nm = 8;
  const VkPresentModeKHR want = s_present_mode_req ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
  // FIFO is the one mode Vulkan guarantees, so it stands when the wanted mode is not listed. A
  // non-zero request asks for mailbox, zero for immediate.
  VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
  for (uint32_t i = 0; i < nm; ++i)
    if (modes[i] == want) mode = want;
  VkSwapchainCreateInfoKHR sci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  sci.surface = s_surface;
  sci.minImageCount = count;
  sci.imageFormat = chosen.format;
  sci.imageColorSpace = chosen.colorSpace;
  sci.imageExtent = {ew, eh};
  sci.imageArrayLayers = 1;
  // Colour attachment use serves the present pass; transfer destination use serves the clear, the
  // blit and the overlay copies.
  sci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  sci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  sci.preTransform = caps.currentTransform;
  sci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  sci.presentMode = mode;
  sci.clipped = VK_TRUE;
  if (p_vkCreateSwapchainKHR(s_dev, &sci, nullptr, &s_swapchain) != VK_SUCCESS) {
    s_swapchain = VK_NULL_HANDLE;
    msg("vkCreateSwapchainKHR failed");
    return 0;
  }
  s_sc_format = chosen.format;
  s_sc_extent[0] = ew;
  s_sc_extent[1] = eh;
  uint32_t ni = 0;
  p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &ni, nullptr);
  if (ni > 8) ni = 8;
  p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &ni, s_sc_images);
  s_sc_count = ni;
  return 1;
}

// Destroys what was built for the current swapchain and nulls every handle, so pp_draw rebuilds it
// on demand. It does not wait for the GPU: the caller must have done so, as destroy_swapchain_now
// does. Framebuffers go before the views they refer to.
void pp_release_swapchain(void) {
  if (s_dev == VK_NULL_HANDLE) return;
  for (int i = 0; i < 8; ++i) {
    if (s_pp_fbs[i]) p_vkDestroyFramebuffer(s_dev, s_pp_fbs[i], nullptr);
    if (s_pp_views[i]) p_vkDestroyImageView(s_dev, s_pp_views[i], nullptr);
    s_pp_fbs[i] = VK_NULL_HANDLE;
    s_pp_views[i] = VK_NULL_HANDLE;
  }
  if (s_pp_pipe) p_vkDestroyPipeline(s_dev, s_pp_pipe, nullptr);
  if (s_pp_rp) p_vkDestroyRenderPass(s_dev, s_pp_rp, nullptr);
  s_pp_pipe = VK_NULL_HANDLE;
  s_pp_rp = VK_NULL_HANDLE;
}

// Releases everything this module owns apart from the swapchain itself, and resets the state so
// that the renderer can be started again. The GPU must already have finished with these objects,
// because nothing here waits. Clearing s_pp_failed gives the present pass a new chance with the
// next device.
void present_release_all(void) {
  pp_release_swapchain();
  if (s_pp_pool) p_vkDestroyDescriptorPool(s_dev, s_pp_pool, nullptr);
  if (s_pp_pl) p_vkDestroyPipelineLayout(s_dev, s_pp_pl, nullptr);
  if (s_pp_dsl) p_vkDestroyDescriptorSetLayout(s_dev, s_pp_dsl, nullptr);
  if (s_pp_vs) p_vkDestroyShaderModule(s_dev, s_pp_vs, nullptr);
  if (s_pp_fs) p_vkDestroyShaderModule(s_dev, s_pp_fs, nullptr);
  if (s_pp_near) p_vkDestroySampler(s_dev, s_pp_near, nullptr);
  if (s_pp_lin) p_vkDestroySampler(s_dev, s_pp_lin, nullptr);
  s_pp_pool = VK_NULL_HANDLE;
  s_pp_pl = VK_NULL_HANDLE;
  s_pp_dsl = VK_NULL_HANDLE;
  s_pp_vs = s_pp_fs = VK_NULL_HANDLE;
  s_pp_near = s_pp_lin = VK_NULL_HANDLE;
  s_pp_ds[0] = s_pp_ds[1] = VK_NULL_HANDLE;
  s_pp_failed = false;
  // CPU frame and overlay buffers.
  if (s_cpres_img) p_vkDestroyImage(s_dev, s_cpres_img, nullptr);
  if (s_cpres_imem) p_vkFreeMemory(s_dev, s_cpres_imem, nullptr);
  s_cpres_img = VK_NULL_HANDLE;
  s_cpres_imem = VK_NULL_HANDLE;
  staging_destroy(s_cpres_buf, s_cpres_mem);
  s_cpres_buf = VK_NULL_HANDLE;
  s_cpres_mem = VK_NULL_HANDLE;
  s_cpres_map = nullptr;
  s_cpres_w = s_cpres_h = 0;
  s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  for (int i = 0; i < 2; ++i) {
    staging_destroy(s_osd_buf[i], s_osd_mem[i]);
    s_osd_buf[i] = VK_NULL_HANDLE;
    s_osd_mem[i] = VK_NULL_HANDLE;
    s_osd_map[i] = nullptr;
    s_osd_cap[i] = 0;
  }
}

// Brings s_vram up to date with the GPU: flushes queued work, packs the whole VRAM into the raw
// image, copies that into a staging buffer, waits, then copies into s_vram. The early exits after
// a failed allocation or sync leave s_gpu_dirty set, so a later call tries again.
void ensure_cpu(void) {
  if (!s_ready || !s_gpu_dirty || s_vram == nullptr || !s_ctx_ok) return;
  // In this mode nothing is read back: the dirty flag is dropped and s_vram keeps the words it
  // has.
  if (psx_run_mode_netplay_active()) {
    s_gpu_dirty = false;
    return;
  }
  flush_cpu_upload();
  flush_batches();
  // Widens the dirty rectangle to all of VRAM, because the copy below takes the full image. The
  // bounds are inclusive, hence 1023 and 511.
  if (!s_pack_dirty.valid) {
    s_pack_dirty = PackRect{1, 0, 0, 1023, 511};
  } else {
    s_pack_dirty.x0 = std::min(s_pack_dirty.x0, 0);
    s_pack_dirty.y0 = std::min(s_pack_dirty.y0, 0);
    s_pack_dirty.x1 = std::max(s_pack_dirty.x1, 1023);
    s_pack_dirty.y1 = std::max(s_pack_dirty.y1, 511);
  }
  pack_flush();
  VkBuffer buf;
  VkDeviceMemory mem;
  void* map = nullptr;
  // 1024 x 512 words of 2 bytes each is 1048576 bytes.
  if (!make_staging(1048576, &buf, &mem, &map)) return;
  VkCommandBuffer cb = begin_oneshot();
  if (cb == VK_NULL_HANDLE) {
    staging_release(buf, mem);
    return;
  }
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {1024, 512, 1};
  p_vkCmdCopyImageToBuffer(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
  // Returns the raw image to the shader read layout, so its tracked layout is the same after each
  // readback that gets this far.
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  s_work_pending = true;
  if (!vk_gpu_sync_internal()) {
    // The work did not complete: the buffer holds nothing trustworthy and
    // the CPU copy stays as it is.
    staging_release(buf, mem);
    return;
  }
  const uint16_t* src = static_cast<const uint16_t*>(map);
  // Rectangles still queued (no staging memory could be had for them) hold
  // CPU words the GPU copy has not received yet: they are kept.
  std::vector<uint16_t> kept;
  // The words are set aside before s_vram is overwritten and put back afterwards in the same
  // order. Overlapping rectangles are harmless, since each saved its words from the same untouched
  // copy.
  const int nkept = s_up_nrects;
  for (int i = 0; i < nkept; ++i) {
    const UpRect& r = s_up_rects[i];
    for (int row = r.y0; row <= r.y1; ++row)
      kept.insert(kept.end(), s_vram + row * 1024 + r.x0, s_vram + row * 1024 + r.x1 + 1);
  }
  if (!s_cpu_only_valid) {
    std::memcpy(s_vram, src, 1048576);
  } else {
    // Transfers kept in the CPU copy only (24-bit pictures) are newer than
    // the GPU copy there: keep them.
    for (int y = 0; y < 512; ++y) {
      const uint16_t* s = src + y * 1024;
      uint16_t* d = s_vram + y * 1024;
      if (y < s_cpu_only_y0 || y > s_cpu_only_y1) {
        std::memcpy(d, s, 2048);
        continue;
      }
      // Only the words on either side of the protected span are taken from the GPU. With x0 = 100
      // and x1 = 199, words 0 to 99 are copied here and the 1023 - 199 = 824 words from 200
      // onwards below; the limits are inclusive.
      if (s_cpu_only_x0 > 0) std::memcpy(d, s, static_cast<size_t>(s_cpu_only_x0) * 2);
      if (s_cpu_only_x1 < 1023)
        std::memcpy(d + s_cpu_only_x1 + 1, s + s_cpu_only_x1 + 1, static_cast<size_t>(1023 - s_cpu_only_x1) * 2);
    }
  }
  // k runs through kept in exactly the order in which it was filled, so both loops must visit
  // rectangles and rows alike. An inclusive span from 10 to 19 is w = 10 words, or 20 bytes.
  size_t k = 0;
  for (int i = 0; i < nkept; ++i) {
    const UpRect& r = s_up_rects[i];
    const size_t w = static_cast<size_t>(r.x1 - r.x0 + 1);
    for (int row = r.y0; row <= r.y1; ++row, k += w) std::memcpy(s_vram + row * 1024 + r.x0, &kept[k], w * 2);
  }
  staging_release(buf, mem);
  s_gpu_dirty = false;
}

}  // namespace vkr

using namespace vkr;

extern "C" {

// Shows a rectangle of VRAM, given in unscaled 1024 x 512 coordinates. Returns 0 only when there
// is no Vulkan context; a frame skipped because no image could be acquired still returns 1.
int vk_renderer_present_vram(int x, int y, int w, int h, int filter, int force_43) {
  if (!s_ctx_ok) return 0;
  flush_all_and_sync();
  Frame fr;
  if (!acquire_present(&fr)) return 1;
  const int W = static_cast<int>(s_sc_extent[0]), H = static_cast<int>(s_sc_extent[1]);
  const Rect4 d = letterbox(W, H, force_43 ? 4 : s_aspect_num, force_43 ? 3 : s_aspect_den);
  transition_now(fr.cmd, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  // The present pass takes coordinates normalised to VRAM, so they do not depend on s_scale: x =
  // 320 with w = 320 gives u from 0.3125 to 0.625. The blit below needs real texels, so at a scale
  // of 4 the same span is 1280 to 2560.
  const int drew = pp_draw(fr, s_vram_view, filter, d, x * (1.0f / 1024.0f), y * (1.0f / 512.0f),
                           (x + w) * (1.0f / 1024.0f), (y + h) * (1.0f / 512.0f));
  // Recorded whether or not the pass drew: the blit needs this layout, and VRAM ends up in the
  // same one on both paths.
  transition_now(fr.cmd, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  if (!drew) {
    const int S = s_scale;
    blit_to(fr, s_vram_img, 1024 * S, 512 * S, x * S, y * S, (x + w) * S, (y + h) * S, d, filter);
  }
  finish_present(fr);
  timing_commit();
  return 1;
}

// Shows the wide surface whose base matches, at its full width. Returns 0 when there is no such
// surface, before any work is flushed or an image acquired, and 1 once presentation was attempted.
int vk_renderer_present_wide(int base, int y, int h, int filter) {
  if (!s_ctx_ok || !s_ready || s_wide_w <= 0) return 0;
  int slot = -1;
  for (int i = 0; i < 4 && slot < 0; ++i)
    if (s_wide_img[i] != VK_NULL_HANDLE && s_wide_base[i] == base) slot = i;
  if (slot < 0) return 0;
  flush_all_and_sync();
  Frame fr;
  if (!acquire_present(&fr)) return 1;
  const int W = static_cast<int>(s_sc_extent[0]), H = static_cast<int>(s_sc_extent[1]);
  // Keeps the pixel shape of a 4:3 picture whose width is the surface without its two side
  // margins. With s_wide_w = 448 and an offset of 64, visible is 320 and the ratio is 1792:960; on
  // 1920 x 1080 this gives 1920 x 1028 at y = 26. Margins that leave no width fall back to plain
  // 4:3.
  int visible = s_wide_w - 2 * s_wide_offset;
  if (visible <= 0) visible = s_wide_w;
  const Rect4 d = letterbox(W, H, 4 * s_wide_w, 3 * visible);
  transition_now(fr.cmd, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  const int drew = pp_draw(fr, s_wide_view[slot], filter, d, 0.0f, y * (1.0f / 512.0f), 1.0f, (y + h) * (1.0f / 512.0f));
  if (!drew) {
    const int S = s_scale;
    transition_now(fr.cmd, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    blit_to(fr, s_wide_img[slot], s_wide_w * S, 512 * S, 0, std::max(0, y * S), S * s_wide_w,
            std::min((y + h) * S, 512 * S), d, filter);
  }
  // Puts the surface back into the colour attachment layout from either the shader read or the
  // transfer source layout, whichever path was taken.
  transition_now(fr.cmd, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  finish_present(fr);
  timing_commit();
  return 1;
}

// Shows a black frame with the overlays still on top. Pending drawing is flushed, but rectangles
// in the CPU upload queue are not sent from here.
void vk_renderer_present_blank(void) {
  if (!s_ctx_ok) return;
  flush_batches();
  vk_gpu_sync_internal();
  Frame fr;
  if (!acquire_present(&fr)) return;
  clear_target(fr);
  finish_present(fr);
  timing_commit();
}

// Shows a picture supplied by the CPU. A null pointer, an empty size or a side above 4096 gives a
// blank frame instead. The picture always takes the blit path: its image is created without a view
// or sampled usage, so pp_draw could not read it.
void vk_renderer_present_cpu(const uint32_t* pixels, unsigned w, unsigned h, int filter, int force_43) {
  if (h < 1 || w < 1 || pixels == nullptr || !s_ctx_ok || w > 4096 || h > 4096) {
    vk_renderer_present_blank();
    return;
  }
  flush_batches();
  vk_gpu_sync_internal();
  if (w != s_cpres_w || h != s_cpres_h) {
    // The old image and buffer may still be in use by earlier work, so the queue is drained before
    // they are destroyed.
    p_vkQueueWaitIdle(s_queue);
    if (s_cpres_img) p_vkDestroyImage(s_dev, s_cpres_img, nullptr);
    if (s_cpres_imem) p_vkFreeMemory(s_dev, s_cpres_imem, nullptr);
    staging_destroy(s_cpres_buf, s_cpres_mem);
    s_cpres_img = VK_NULL_HANDLE;
    s_cpres_imem = VK_NULL_HANDLE;
    s_cpres_buf = VK_NULL_HANDLE;
    s_cpres_mem = VK_NULL_HANDLE;
    // Zero sizes mark the buffers as missing. Since w and h are at least 1 here, a failed
    // allocation below makes the next call try again rather than write through an old mapping.
    s_cpres_w = s_cpres_h = 0;
    if (!make_staging(static_cast<uint64_t>(w) * h * 4, &s_cpres_buf, &s_cpres_mem, &s_cpres_map)) {
      s_cpres_buf = VK_NULL_HANDLE;
      s_cpres_mem = VK_NULL_HANDLE;
      vk_renderer_present_blank();
      return;
    }
    if (!make_image(VK_FORMAT_B8G8R8A8_UNORM, static_cast<int>(w), static_cast<int>(h),
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    &s_cpres_img, &s_cpres_imem, nullptr)) {
      if (s_cpres_img) p_vkDestroyImage(s_dev, s_cpres_img, nullptr);
      if (s_cpres_imem) p_vkFreeMemory(s_dev, s_cpres_imem, nullptr);
      s_cpres_img = VK_NULL_HANDLE;
      s_cpres_imem = VK_NULL_HANDLE;
      staging_destroy(s_cpres_buf, s_cpres_mem);
      s_cpres_buf = VK_NULL_HANDLE;
      s_cpres_mem = VK_NULL_HANDLE;
      vk_renderer_present_blank();
      return;
    }
    s_cpres_w = w;
    s_cpres_h = h;
    s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  }
  std::memcpy(s_cpres_map, pixels, static_cast<size_t>(w) * h * 4);
  Frame fr;
  if (!acquire_present(&fr)) return;
  img_to(fr.cmd, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {w, h, 1};
  p_vkCmdCopyBufferToImage(fr.cmd, s_cpres_buf, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
  img_to(fr.cmd, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  const int W = static_cast<int>(s_sc_extent[0]), H = static_cast<int>(s_sc_extent[1]);
  Rect4 d = letterbox(W, H, force_43 ? 4 : s_aspect_num, force_43 ? 3 : s_aspect_den);
  int top = 0, rows = 0;
  cpu_frame_rows(static_cast<int>(h), d.y, d.h, &top, &rows);
  d.y = top;
  d.h = rows;
  blit_to(fr, s_cpres_img, static_cast<int>(w), static_cast<int>(h), 0, 0, static_cast<int>(w), static_cast<int>(h), d,
          filter);
  finish_present(fr);
  // The next call writes its pixels into the same mapped buffer before it waits for a fence, so
  // this frame's copy must have finished by the time the function returns.
  p_vkQueueWaitIdle(s_queue);
  timing_commit();
}

void vk_renderer_sync_cpu(void) {
  if (s_ctx_ok) ensure_cpu();
}

// Writes up to max recent records, oldest first, as a JSON array, and returns the text's length
// without the terminating zero.
int vk_perf_json(char* buf, int size, unsigned max) {
  if (buf == nullptr || size <= 0) return 0;
  unsigned n = max;
  if (n > s_perf_head) n = s_perf_head;
  if (n > 256) n = 256;
  int L = std::snprintf(buf, static_cast<size_t>(size), "[");
  if (L >= size) return size - 1;
  for (unsigned i = 0; i < n; ++i) {
    // With 300 records written and n = 10, this reads records 290 to 299, which are ring entries
    // 34 to 43.
    const PerfRecord& r = s_perf_ring[(s_perf_head - n + i) % 256];
    const int k = std::snprintf(
        buf + L, static_cast<size_t>(size - L),
        "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,\"alloc_kb\":%u,"
        "\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,\"copy\":%u,\"geo\":%u,"
        "\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
        i == 0 ? "" : ",", r.f, static_cast<unsigned long long>(r.qpc), r.wait_us, r.acquire_us, r.present_us,
        r.alloc, r.alloc_kb, r.oneshot, r.submit, r.sync, r.pack, r.blit, r.upload, r.copy, r.geo, r.tex, r.wide,
        r.wclr);
    if (k < 0) break;
    // A record that did not fit is cut by snprintf; never count past the end.
    L = std::min(L + k, size - 1);
    // Stops early once 256 bytes or fewer are left, which also leaves room for the closing
    // bracket.
    if (L >= size - 256) break;
  }
  if (L >= size - 1) return L;
  const int k = std::snprintf(buf + L, static_cast<size_t>(size - L), "]");
  return L + std::min(k, size - L - 1);
}

}  // extern "C"
