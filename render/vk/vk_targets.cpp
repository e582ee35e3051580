// Render targets and descriptors: the scaled VRAM image, its 16-bit raw
// mirror, the depth-stencil (mask bit) image, the scratch and upload images,
// the VRAM render pass and framebuffer, the sampler, descriptor layouts, pool
// and sets, pipeline layouts, shader modules, the pack pipeline and the two
// mapped vertex buffers; created once at initialisation.
#include "render/vk/vk_internal.h"
#include "render/vk/vk_spirv.h"

namespace vkr {

// Two calls build the GPU side in a fixed order: create_vram_image makes and clears the scaled
// colour image, then create_render_targets builds a view on it and the rest around it. Both take
// their sizes from s_scale and return 0 on failure, leaving the handles made so far for
// targets_release to destroy. Their clears are recorded in the shared one-shot command buffer and
// submitted near the end of create_render_targets, which then sets s_ready and uploads the CPU
// copy of VRAM. Afterwards next_blit_set hands out descriptor sets from a ring for the blit draws.
VkImage s_vram_img = VK_NULL_HANDLE, s_raw_img = VK_NULL_HANDLE, s_ds_img = VK_NULL_HANDLE,
        s_scratch_img = VK_NULL_HANDLE, s_up_img = VK_NULL_HANDLE;
VkDeviceMemory s_vram_mem = VK_NULL_HANDLE, s_raw_mem = VK_NULL_HANDLE, s_ds_mem = VK_NULL_HANDLE,
               s_scratch_mem = VK_NULL_HANDLE, s_up_mem = VK_NULL_HANDLE;
VkImageView s_vram_view = VK_NULL_HANDLE, s_raw_view = VK_NULL_HANDLE, s_ds_view = VK_NULL_HANDLE,
            s_scratch_view = VK_NULL_HANDLE, s_up_view = VK_NULL_HANDLE;
// Settled in create_render_targets; the depth-stencil image and the render pass attachment must
// both use this value, or the framebuffer would not match the pass.
VkFormat s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
VkRenderPass s_rpass = VK_NULL_HANDLE;
VkFramebuffer s_fbo = VK_NULL_HANDLE;
VkSampler s_samp = VK_NULL_HANDLE;
VkDescriptorSetLayout s_dsl_tex = VK_NULL_HANDLE, s_dsl_blit = VK_NULL_HANDLE, s_dsl_pack = VK_NULL_HANDLE;
VkDescriptorPool s_dpool = VK_NULL_HANDLE;
VkDescriptorSet s_ds_tex = VK_NULL_HANDLE, s_ds_pack = VK_NULL_HANDLE;
// A set may not be rewritten while recorded or running commands still use it, so blits take a
// fresh one from these 64 instead of updating a single set.
VkDescriptorSet s_ds_blit_ring[64] = {};
VkPipelineLayout s_pl_geo = VK_NULL_HANDLE, s_pl_tex = VK_NULL_HANDLE, s_pl_blit = VK_NULL_HANDLE,
                 s_pl_pack = VK_NULL_HANDLE;
VkShaderModule s_mod_geo_v = VK_NULL_HANDLE, s_mod_geo_f = VK_NULL_HANDLE, s_mod_tex_v = VK_NULL_HANDLE,
               s_mod_tex_f = VK_NULL_HANDLE, s_mod_blit_v = VK_NULL_HANDLE, s_mod_blit_f = VK_NULL_HANDLE;
VkPipeline s_pipe_pack = VK_NULL_HANDLE;
// Both buffers stay mapped from creation until targets_release, through s_vmap and s_tmap.
VkBuffer s_vbuf = VK_NULL_HANDLE, s_tbuf = VK_NULL_HANDLE;
VkDeviceMemory s_vbuf_mem = VK_NULL_HANDLE, s_tbuf_mem = VK_NULL_HANDLE;

namespace {

// Prints the reason and yields false, which becomes the 0 that the int creation functions return
// for failure.
bool fail(const char* text) {
  msg(text);
  return false;
}

// On failure the output is set to null, so targets_release skips a layout that was not made.
bool make_layout(const VkDescriptorSetLayoutBinding* b, uint32_t n, VkDescriptorSetLayout* out) {
  VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  ci.bindingCount = n;
  ci.pBindings = b;
  if (p_vkCreateDescriptorSetLayout(s_dev, &ci, nullptr, out) != VK_SUCCESS) {
    *out = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// A null set gives a layout without descriptor sets, as the untextured geometry uses. The single
// push constant range starts at offset 0, so the bytes pushed by a caller must fit in the given
// size and name the same stages.
bool make_pl(const VkDescriptorSetLayout* set, VkShaderStageFlags stages, uint32_t bytes, VkPipelineLayout* out) {
  VkPushConstantRange pr{stages, 0, bytes};
  VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  ci.setLayoutCount = set != nullptr ? 1 : 0;
  ci.pSetLayouts = set;
  ci.pushConstantRangeCount = 1;
  ci.pPushConstantRanges = &pr;
  if (p_vkCreatePipelineLayout(s_dev, &ci, nullptr, out) != VK_SUCCESS) {
    *out = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// Names depth and stencil together, since a combined format has both aspects in one image and they
// change layout as a pair here.
void ds_barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
                VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
  image_barrier(cb, img, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, from, to, src_access, dst_access,
                src_stage, dst_stage);
}

// Nulls the handle whether or not something was destroyed, so a second release, or one after a
// creation that stopped halfway, passes over it. The null test on fn covers an entry point that
// was not loaded.
template <typename T>
void destroy(void (*fn)(VkDevice, T, const VkAllocationCallbacks*), T* h) {
  if (*h != VK_NULL_HANDLE && fn != nullptr) fn(s_dev, *h, nullptr);
  *h = VK_NULL_HANDLE;
}

}  // namespace

// The size is in bytes, not words, which is why callers pass sizeof of the whole array. A failure
// comes back as a null handle without a message; the caller reports it.
VkShaderModule make_module(const uint32_t* words, uint64_t bytes) {
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = bytes;
  ci.pCode = words;
  VkShaderModule m = VK_NULL_HANDLE;
  if (p_vkCreateShaderModule(s_dev, &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
  return m;
}

// Used by the depth-stencil clears of the targets and the wide surfaces.
void clear_depth_stencil(VkCommandBuffer cb, VkImage img) {
  // Starting from UNDEFINED discards the old contents, which is fine because the whole image is
  // cleared next, and it works whatever layout the image had. The barrier waits for no earlier
  // work, so the caller must have no unfinished use of the image.
  ds_barrier(cb, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
             VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkClearDepthStencilValue v{0.0f, 0};
  VkImageSubresourceRange r{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
  p_vkCmdClearDepthStencilImage(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &v, 1, &r);
  // Makes the cleared values visible to the stencil and depth tests and leaves the image in the
  // layout that the render pass expects at its start.
  ds_barrier(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
             VK_ACCESS_TRANSFER_WRITE_BIT,
             VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
             VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
}

// Takes the next set of the ring and points it at the view. When all 64 are used up it first syncs
// with the GPU, and the array access relies on that call bringing s_ds_blit_idx back below 64.
// Because the sync can end the current recording, a caller must fetch its command buffer again
// afterwards, as flush_cpu_upload does.
VkDescriptorSet next_blit_set(VkImageView view) {
  if (s_ds_blit_idx > 63) vk_gpu_sync_internal();
  VkDescriptorSet set = s_ds_blit_ring[s_ds_blit_idx++];
  // The view's image has to be in this layout when the draw executes; the set only declares it and
  // makes no transition.
  VkDescriptorImageInfo ii{s_samp, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = set;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &ii;
  p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
  return set;
}

// Must succeed before create_render_targets, which builds a view on this image. If a later step
// fails, the image or memory already made stays in its global for targets_release.
int create_vram_image(void) {
  const int S = s_scale;
  VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = VK_FORMAT_R8G8B8A8_UNORM;
  // One VRAM word becomes S by S pixels: a scale of 4 gives 4096 x 2048.
  ici.extent = {static_cast<uint32_t>(1024 * S), static_cast<uint32_t>(512 * S), 1};
  ici.mipLevels = 1;
  ici.arrayLayers = 1;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Draws write it as a colour attachment, the pack pass samples it, the clear below needs
  // TRANSFER_DST, and TRANSFER_SRC belongs to the layout it rests in between operations.
  ici.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (p_vkCreateImage(s_dev, &ici, nullptr, &s_vram_img) != VK_SUCCESS) {
    s_vram_img = VK_NULL_HANDLE;
    return fail("vram image create failed");
  }
  VkMemoryRequirements req;
  p_vkGetImageMemoryRequirements(s_dev, s_vram_img, &req);
  const int type = mem_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) return fail("no device-local memory");
  VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = static_cast<uint32_t>(type);
  if (p_vkAllocateMemory(s_dev, &mai, nullptr, &s_vram_mem) != VK_SUCCESS) {
    s_vram_mem = VK_NULL_HANDLE;
    return fail("vram memory alloc failed");
  }
  p_vkBindImageMemory(s_dev, s_vram_img, s_vram_mem, 0);
  VkCommandBuffer cb = begin_oneshot();
  if (cb == VK_NULL_HANDLE) return fail("vram image create failed");
  // A new image has undefined contents and the render pass loads what is there, so it is zeroed
  // before the first draw can blend with or keep old pixels.
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkClearColorValue zero{};
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdClearColorImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
  // TRANSFER_SRC is the resting layout: pack_flush and flush_cpu_upload return the image to it as
  // well.
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // Marks the recorded commands as not yet submitted; the sync in create_render_targets sends
  // them.
  s_work_pending = true;
  return 1;
}

// Each step needs handles from the ones before: views before the framebuffer and descriptor
// writes, set layouts before sets and pipeline layouts, the pack layout before its pipeline. The
// first failure returns 0 at once, and s_ready stays unset, so pack_flush and flush_cpu_upload do
// nothing.
int create_render_targets(void) {
  const int S = s_scale;
  VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vci.image = s_vram_img;
  vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vci.format = VK_FORMAT_R8G8B8A8_UNORM;
  vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (p_vkCreateImageView(s_dev, &vci, nullptr, &s_vram_view) != VK_SUCCESS) {
    s_vram_view = VK_NULL_HANDLE;
    return fail("vram image view failed");
  }
  // The raw mirror is unscaled, one 16-bit texel per VRAM word. The pack shader writes it as a
  // storage image, textured draws sample it, and flush_cpu_upload copies into it directly.
  if (!make_image(VK_FORMAT_R16_UINT, 1024, 512,
                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                      VK_IMAGE_USAGE_STORAGE_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s_raw_img, &s_raw_mem, &s_raw_view))
    return 0;
  // D24 is preferred and D32 taken when D24 cannot be a depth-stencil attachment. Vulkan requires
  // an implementation to support at least one of the two.
  VkFormatProperties fp{};
  p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D24_UNORM_S8_UINT, &fp);
  s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
  if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
    p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D32_SFLOAT_S8_UINT, &fp);
    if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
      s_ds_format = VK_FORMAT_D32_SFLOAT_S8_UINT;
  }
  if (!make_image(s_ds_format, 1024 * S, 512 * S,
                  VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                  VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_ds_img, &s_ds_mem, &s_ds_view))
    return 0;
  if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024 * S, 512 * S,
                  VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                  &s_scratch_img, &s_scratch_mem, &s_scratch_view))
    return 0;
  // Uploads land here at 1024 x 512 and are enlarged to the scaled image by a blit draw, so
  // staging data does not grow with the scale.
  if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s_up_img, &s_up_mem, &s_up_view))
    return 0;

  VkCommandBuffer cb = begin_oneshot();
  if (cb == VK_NULL_HANDLE) return fail("vkAllocateCommandBuffers failed");
  // Clears the mirror for the same reason as the scaled image, then leaves it in the layout that
  // the texture descriptor declares.
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkClearColorValue zero{};
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdClearColorImage(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  clear_depth_stencil(cb, s_ds_img);
  s_work_pending = true;

  VkAttachmentDescription att[2] = {};
  att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
  att[0].samples = VK_SAMPLE_COUNT_1_BIT;
  // LOAD keeps the existing VRAM pixels, since a pass usually redraws just part of the image.
  att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Equal initial and final layouts mean the pass changes no layout itself, so s_vram_layout stays
  // correct across it. The image must already be in this layout when the pass begins.
  att[0].initialLayout = att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  att[1].format = s_ds_format;
  att[1].samples = VK_SAMPLE_COUNT_1_BIT;
  // Depth values do not outlive a pass, but the stencil below is loaded and stored because it
  // holds the mask bits, which must last from one pass to the next.
  att[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
  att[1].initialLayout = att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  VkAttachmentReference cref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkAttachmentReference dref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sp{};
  sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sp.colorAttachmentCount = 1;
  sp.pColorAttachments = &cref;
  sp.pDepthStencilAttachment = &dref;
  VkRenderPassCreateInfo rci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  rci.attachmentCount = 2;
  rci.pAttachments = att;
  rci.subpassCount = 1;
  rci.pSubpasses = &sp;
  if (p_vkCreateRenderPass(s_dev, &rci, nullptr, &s_rpass) != VK_SUCCESS) {
    s_rpass = VK_NULL_HANDLE;
    return fail("render pass failed");
  }
  VkImageView views[2] = {s_vram_view, s_ds_view};
  VkFramebufferCreateInfo fci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fci.renderPass = s_rpass;
  fci.attachmentCount = 2;
  fci.pAttachments = views;
  // The framebuffer extent equals the size of both attachments; all three come from the same S.
  fci.width = static_cast<uint32_t>(1024 * S);
  fci.height = static_cast<uint32_t>(512 * S);
  fci.layers = 1;
  if (p_vkCreateFramebuffer(s_dev, &fci, nullptr, &s_fbo) != VK_SUCCESS) {
    s_fbo = VK_NULL_HANDLE;
    return fail("framebuffer failed");
  }
  VkSamplerCreateInfo sci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  // Nearest filtering is required for the raw mirror: an integer format such as R16_UINT cannot be
  // filtered linearly, and mixing neighbouring 16-bit words would give meaningless values.
  sci.magFilter = sci.minFilter = VK_FILTER_NEAREST;
  sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  if (p_vkCreateSampler(s_dev, &sci, nullptr, &s_samp) != VK_SUCCESS) {
    s_samp = VK_NULL_HANDLE;
    return fail("sampler failed");
  }
  const VkDescriptorSetLayoutBinding tex_b{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                           nullptr};
  // Binding 0 is the scaled image that the pack pass reads, binding 1 the raw mirror that it
  // writes.
  const VkDescriptorSetLayoutBinding pack_b[2] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
  if (!make_layout(&tex_b, 1, &s_dsl_tex)) return fail("dsl tex");
  if (!make_layout(&tex_b, 1, &s_dsl_blit)) return fail("dsl blit");
  if (!make_layout(pack_b, 2, &s_dsl_pack)) return fail("dsl pack");
  // Sized exactly: one texture set, one pack set and 64 blit sets make 66 sets with one sampler
  // each, plus the pack set's single storage image. Another set or a longer ring needs these
  // numbers raised, or allocation may fail.
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 66},
                                   {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
  VkDescriptorPoolCreateInfo dpci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  dpci.maxSets = 66;
  dpci.poolSizeCount = 2;
  dpci.pPoolSizes = sizes;
  if (p_vkCreateDescriptorPool(s_dev, &dpci, nullptr, &s_dpool) != VK_SUCCESS) {
    s_dpool = VK_NULL_HANDLE;
    return fail("desc pool");
  }
  VkDescriptorSetAllocateInfo dai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  dai.descriptorPool = s_dpool;
  dai.descriptorSetCount = 1;
  dai.pSetLayouts = &s_dsl_tex;
  if (p_vkAllocateDescriptorSets(s_dev, &dai, &s_ds_tex) != VK_SUCCESS) return fail("desc set alloc");
  dai.pSetLayouts = &s_dsl_pack;
  if (p_vkAllocateDescriptorSets(s_dev, &dai, &s_ds_pack) != VK_SUCCESS) return fail("desc set alloc");
  dai.pSetLayouts = &s_dsl_blit;
  for (VkDescriptorSet& set : s_ds_blit_ring)
    if (p_vkAllocateDescriptorSets(s_dev, &dai, &set) != VK_SUCCESS) return fail("blit set alloc");
  // The mirror appears twice with different layouts: SHADER_READ_ONLY when sampled by draws,
  // GENERAL when written by the pack pass. pack_flush switches it to GENERAL for the dispatch and
  // back afterwards to match.
  VkDescriptorImageInfo raw_ii{s_samp, s_raw_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorImageInfo vram_ii{s_samp, s_vram_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorImageInfo store_ii{VK_NULL_HANDLE, s_raw_view, VK_IMAGE_LAYOUT_GENERAL};
  VkWriteDescriptorSet w[3] = {};
  for (VkWriteDescriptorSet& x : w) {
    x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    x.descriptorCount = 1;
    x.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  }
  w[0].dstSet = s_ds_tex;
  w[0].pImageInfo = &raw_ii;
  w[1].dstSet = s_ds_pack;
  w[1].pImageInfo = &vram_ii;
  w[2].dstSet = s_ds_pack;
  w[2].dstBinding = 1;
  w[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  w[2].pImageInfo = &store_ii;
  p_vkUpdateDescriptorSets(s_dev, 3, w, 0, nullptr);

  const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  // The sizes must agree with what is pushed: pack_flush sends three ints (12 bytes), and the blit
  // constants in flush_cpu_upload are held to 48 bytes by a static_assert.
  if (!make_pl(nullptr, VK_SHADER_STAGE_VERTEX_BIT, 12, &s_pl_geo)) return fail("pl geo");
  if (!make_pl(&s_dsl_tex, vf, 48, &s_pl_tex)) return fail("pl tex");
  if (!make_pl(&s_dsl_blit, vf, 48, &s_pl_blit)) return fail("pl blit");
  if (!make_pl(&s_dsl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 12, &s_pl_pack)) return fail("pl pack");

  s_mod_geo_v = make_module(spv_geo_vert, sizeof spv_geo_vert);
  s_mod_geo_f = make_module(spv_geo_frag, sizeof spv_geo_frag);
  s_mod_tex_v = make_module(spv_geo_tex_vert, sizeof spv_geo_tex_vert);
  s_mod_tex_f = make_module(spv_geo_tex_frag, sizeof spv_geo_tex_frag);
  s_mod_blit_v = make_module(spv_blit_vert, sizeof spv_blit_vert);
  s_mod_blit_f = make_module(spv_blit_frag, sizeof spv_blit_frag);
  if (!s_mod_geo_v || !s_mod_geo_f || !s_mod_tex_v || !s_mod_tex_f || !s_mod_blit_v || !s_mod_blit_f)
    return fail("shader module failed");
  VkShaderModule pack = make_module(spv_pack_comp, sizeof spv_pack_comp);
  if (!pack) return fail("pack module failed");
  VkComputePipelineCreateInfo cci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  cci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  cci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  cci.stage.module = pack;
  cci.stage.pName = "main";
  cci.layout = s_pl_pack;
  const VkResult pr = p_vkCreateComputePipelines(s_dev, VK_NULL_HANDLE, 1, &cci, nullptr, &s_pipe_pack);
  // A pipeline does not need its module once created, so this one goes at once, before the result
  // is tested, and is freed on failure too. The six graphics modules stay until targets_release.
  p_vkDestroyShaderModule(s_dev, pack, nullptr);
  if (pr != VK_SUCCESS) {
    s_pipe_pack = VK_NULL_HANDLE;
    return fail("pack pipeline failed");
  }
  void* vmap = nullptr;
  if (!create_buffer_mapped(1572864, &s_vbuf, &s_vbuf_mem, &vmap)) return 0;
  s_vmap = static_cast<uint8_t*>(vmap);
  void* tmap = nullptr;
  if (!create_buffer_mapped(1867776, &s_tbuf, &s_tbuf_mem, &tmap)) return 0;
  s_tmap = static_cast<uint8_t*>(tmap);
  // Submits the clears recorded by both creation functions, so a failure shows up before the
  // renderer is declared ready.
  if (!vk_gpu_sync_internal()) return fail("initial clears failed");
  // Has to be set before the upload below, because flush_cpu_upload returns at once while s_ready
  // is false.
  s_ready = true;
  // Brings over whatever the CPU copy already holds, such as writes made before the context
  // existed. If the upload cannot run yet, the rectangle stays queued for a later flush.
  up_add(0, 0, 1023, 511);
  flush_cpu_upload();
  return 1;
}

// Requires that the GPU has finished with these objects. It also serves a creation that stopped
// halfway: null handles are skipped and the globals are cleared afterwards, so a repeated call
// finds nothing left.
void targets_release(void) {
  if (s_pipe_pack) p_vkDestroyPipeline(s_dev, s_pipe_pack, nullptr);
  s_pipe_pack = VK_NULL_HANDLE;
  destroy(p_vkDestroyShaderModule, &s_mod_geo_v);
  destroy(p_vkDestroyShaderModule, &s_mod_geo_f);
  destroy(p_vkDestroyShaderModule, &s_mod_tex_v);
  destroy(p_vkDestroyShaderModule, &s_mod_tex_f);
  destroy(p_vkDestroyShaderModule, &s_mod_blit_v);
  destroy(p_vkDestroyShaderModule, &s_mod_blit_f);
  destroy(p_vkDestroyPipelineLayout, &s_pl_geo);
  destroy(p_vkDestroyPipelineLayout, &s_pl_tex);
  destroy(p_vkDestroyPipelineLayout, &s_pl_blit);
  destroy(p_vkDestroyPipelineLayout, &s_pl_pack);
  // Destroying the pool frees its sets with it, so the set handles below are just cleared and not
  // freed one by one.
  destroy(p_vkDestroyDescriptorPool, &s_dpool);
  s_ds_tex = s_ds_pack = VK_NULL_HANDLE;
  for (VkDescriptorSet& s : s_ds_blit_ring) s = VK_NULL_HANDLE;
  destroy(p_vkDestroyDescriptorSetLayout, &s_dsl_tex);
  destroy(p_vkDestroyDescriptorSetLayout, &s_dsl_pack);
  destroy(p_vkDestroyDescriptorSetLayout, &s_dsl_blit);
  destroy(p_vkDestroySampler, &s_samp);
  destroy(p_vkDestroyFramebuffer, &s_fbo);
  destroy(p_vkDestroyRenderPass, &s_rpass);
  destroy(p_vkDestroyImageView, &s_vram_view);
  destroy(p_vkDestroyImageView, &s_raw_view);
  destroy(p_vkDestroyImageView, &s_ds_view);
  destroy(p_vkDestroyImageView, &s_scratch_view);
  destroy(p_vkDestroyImageView, &s_up_view);
  // Unmapped while the memory still exists; the pointer is tested too, as memory can be present
  // without a finished mapping.
  if (s_vmap && s_vbuf_mem) p_vkUnmapMemory(s_dev, s_vbuf_mem);
  if (s_tmap && s_tbuf_mem) p_vkUnmapMemory(s_dev, s_tbuf_mem);
  s_vmap = s_tmap = nullptr;
  // The counters refer to positions in the buffers going away, so a new pair must start from zero.
  s_vcount = s_vbase = s_tcount = s_tbase = 0;
  destroy(p_vkDestroyBuffer, &s_vbuf);
  destroy(p_vkFreeMemory, &s_vbuf_mem);
  destroy(p_vkDestroyBuffer, &s_tbuf);
  destroy(p_vkFreeMemory, &s_tbuf_mem);
  // Images go after the views made on them, and each one before the memory it is bound to.
  destroy(p_vkDestroyImage, &s_vram_img);
  destroy(p_vkFreeMemory, &s_vram_mem);
  destroy(p_vkDestroyImage, &s_raw_img);
  destroy(p_vkFreeMemory, &s_raw_mem);
  destroy(p_vkDestroyImage, &s_ds_img);
  destroy(p_vkFreeMemory, &s_ds_mem);
  destroy(p_vkDestroyImage, &s_scratch_img);
  destroy(p_vkFreeMemory, &s_scratch_mem);
  destroy(p_vkDestroyImage, &s_up_img);
  destroy(p_vkFreeMemory, &s_up_mem);
  // A new image starts in UNDEFINED. Keeping the old values would make the first img_to after a
  // re-creation start from a layout the new image is not in.
  s_vram_layout = s_raw_layout = s_up_layout = s_scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

}  // namespace vkr
