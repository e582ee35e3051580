// Batched drawing into the scaled VRAM image: untextured primitives collect
// in the geometry batch, textured ones in the textured batch; a batch is
// recorded as one drawing pass when its state key changes, the other kind
// arrives, the drawing area changes, and before every upload, copy, readback
// or present. Each pass is repeated into the current wide surface.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/gpu_raster_rules.h"
#include "render/vk/vk_internal.h"

namespace vkr {

// One-shot flag: the next flush_geometry that records a batch leaves out the wide pass and then
// clears it. vkb_draw_flat_rect sets it for a strip that it draws into the wide surface itself.
bool s_geo_mirror_suppress = false;

namespace {

// Pipelines by kind * 60 + blend * 6 + stencil * 2 + colour_off. The largest index get_pipeline
// accepts is 120 + 24 + 4 + 1 = 149, inside the array.
VkPipeline s_pipe_cache[180] = {};

// State key of the queued geometry: the blend mode or -1 for opaque, the set-mask flag and the
// mask check. The -2 stands until a first batch takes its key, and again after pipelines_release.
int s_geo_semi = -2, s_geo_mask = 0, s_geo_check = 0;
// Area covered by the queued geometry, in VRAM pixels, rounded outward from the vertices.
// flush_geometry clips it to the drawing area, passes it to pack_unite and invalidates it.
struct Bbox {
  bool valid;
  int x0, y0, x1, y1;
} s_geo_bbox = {};
// The same key for the textured batch, with the texture filter and the texture window added, since
// those go out as push constants for a whole batch.
int s_tb_semi = -2, s_tb_mask = 0, s_tb_check = 0, s_tb_filter = 0;
int s_tb_twin[4] = {};

// Capacities in vertices, not bytes: 65536 * 24 = 1572864 bytes of geometry and 24576 * 76 =
// 1867776 bytes of textured vertices. The mapped buffers have to hold at least that.
constexpr uint32_t kGeoCap = 65536, kTexCap = 24576;

// The fourth colour component carries the set-mask flag as 0 or 1.
struct GeoVertex {
  float pos[2];
  float color[4];
};
// create_pipeline writes this size and the field offsets as plain numbers, so a changed struct
// must be changed there too.
static_assert(sizeof(GeoVertex) == 24);
struct TexVertex {
  float pos[2];
  float uv[2];
  float color[4];
  float page[2];
  float clut[2];
  // 0 and 1 are the indexed formats with 16 and 256 palette entries, 2 is direct colour;
  // gpu_textured_triangle turns a 3 into 2.
  float depth;
  // A sum of two flags: 1 for a raw texture, 2 for coordinates that come from the console's
  // planes.
  float raw;
  // Inclusive texel limits in the order u_min, v_min, u_max, v_max.
  float uv_clamp[4];
  // Perspective term of the vertex, or 0 when the triangle has none.
  float q;
};
static_assert(sizeof(TexVertex) == 76);

// x_shift moves VRAM x into the target's own columns, and half_width is half the target's width in
// VRAM pixels: 512 for VRAM itself, half of s_wide_w for a wide surface.
struct GeoPush {
  float bias, x_shift, half_width;
};
// The two pad words bring tex_window to offset 32, a multiple of 16, as shader block layout asks
// of a four-component vector.
struct TexPush {
  float bias, x_shift, half_width;
  int pass, mask_set, filter;
  int pad[2];
  int tex_window[4];
};
static_assert(sizeof(TexPush) == 48);

// Half a target pixel in VRAM pixels: the shaders place VRAM position p at
// target position (p + bias) * scale, so that a target pixel samples its own
// top-left corner; in x they move the sample 1/1024 target pixel right
// (kSampleX below).
float bias(void) { return 0.5f / static_cast<float>(s_scale); }

// Where a target pixel's sample lies right of its corner, in VRAM pixels:
// 1/1024 target pixel. Rows are sampled on the corner. A rasteriser with
// eight sub-pixel bits rounds the offset to the corner, where Vulkan's
// top-left fill rule takes pixels on a triangle's left and top edges as the
// console does; a finer one keeps it, closer to the corner than any edge of
// a 1x triangle passes (1/511).
double sample_x(void) { return 1.0 / 1024.0 / static_cast<double>(s_scale); }

// Builds one pipeline. Kind 0 is geometry, 1 textured, 2 blit; blend 0 is opaque and 1 to 4 are
// the semi-transparency modes plus one; stencil picks one of three mask rules. Returns a null
// handle on failure and leaves the message to get_pipeline.
VkPipeline create_pipeline(uint32_t kind, uint32_t blend, uint32_t stencil, uint32_t colour_off) {
  VkPipelineShaderStageCreateInfo st[2] = {};
  st[0].sType = st[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  st[0].pName = st[1].pName = "main";
  VkPipelineLayout layout;
  VkVertexInputBindingDescription binding{0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
  VkVertexInputAttributeDescription attrs[9] = {};
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  if (kind == 0) {
    st[0].module = s_mod_geo_v;
    st[1].module = s_mod_geo_f;
    layout = s_pl_geo;
    binding.stride = 24;
    attrs[0] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
    attrs[1] = {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8};
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &binding;
    vi.vertexAttributeDescriptionCount = 2;
    vi.pVertexAttributeDescriptions = attrs;
  } else if (kind == 1) {
    st[0].module = s_mod_tex_v;
    st[1].module = s_mod_tex_f;
    layout = s_pl_tex;
    binding.stride = 76;
    // Locations 0 to 8 follow the fields of TexVertex in order; each offset is the sum of the
    // sizes before it, such as 8 + 8 + 16 = 32 for the page.
    attrs[0] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
    attrs[1] = {1, 0, VK_FORMAT_R32G32_SFLOAT, 8};
    attrs[2] = {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16};
    attrs[3] = {3, 0, VK_FORMAT_R32G32_SFLOAT, 32};
    attrs[4] = {4, 0, VK_FORMAT_R32G32_SFLOAT, 40};
    attrs[5] = {5, 0, VK_FORMAT_R32_SFLOAT, 48};
    attrs[6] = {6, 0, VK_FORMAT_R32_SFLOAT, 52};
    attrs[7] = {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56};
    attrs[8] = {8, 0, VK_FORMAT_R32_SFLOAT, 72};
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &binding;
    vi.vertexAttributeDescriptionCount = 9;
    vi.pVertexAttributeDescriptions = attrs;
  } else {
    // The blit kind has no vertex input at all: its draws bind no vertex buffer and give the
    // rectangle in push constants.
    st[0].module = s_mod_blit_v;
    st[1].module = s_mod_blit_f;
    layout = s_pl_blit;
  }
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  // Triangles come in either winding. The two halves gpu_textured_rect makes wind opposite ways,
  // so culling one face would lose half of each rectangle.
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDepthStencilStateCreateInfo dss{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  dss.stencilTestEnable = VK_TRUE;
  VkStencilOpState so{};
  so.failOp = VK_STENCIL_OP_KEEP;
  so.depthFailOp = VK_STENCIL_OP_KEEP;
  // Bit 0 of the stencil stands for the mask bit of a pixel; both masks keep the other bits out of
  // the test and the write.
  so.compareMask = 1;
  so.writeMask = 1;
  // Rule 0 makes no test and stores the reference, which is how the set-mask flag reaches the
  // stencil.
  if (stencil == 0) {
    so.compareOp = VK_COMPARE_OP_ALWAYS;
    so.passOp = VK_STENCIL_OP_REPLACE;
  } else {
    // Rules 1 and 2 pass pixels whose bit equals the reference, 0 in the draws here. Rule 2 must
    // also set the bit, and REPLACE would store that same 0, so it inverts: 0 becomes 1. A later
    // triangle of the same draw then fails on that pixel, as mask checking demands.
    so.compareOp = VK_COMPARE_OP_EQUAL;
    so.passOp = stencil == 1 ? VK_STENCIL_OP_KEEP : VK_STENCIL_OP_INVERT;
  }
  dss.front = dss.back = so;
  VkPipelineColorBlendAttachmentState cba{};
  // With colour off the draw still changes the stencil; the second pass of an opaque textured
  // batch relies on that.
  cba.colorWriteMask = colour_off ? 0 : 0xF;
  float constant = 1.0f;
  if (blend != 0) {
    cba.blendEnable = VK_TRUE;
    // Alpha is not blended: the source value replaces the stored one, whatever the colour channels
    // do.
    cba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    cba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    cba.alphaBlendOp = VK_BLEND_OP_ADD;
    // Modes 1 to 4 give half of both, sum, target minus source, and target plus a quarter of the
    // source. With target 100 and source 40 that is 70, 140, 60 and 110.
    switch (blend) {
      case 1:
        cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
        cba.colorBlendOp = VK_BLEND_OP_ADD;
        constant = 0.5f;
        break;
      case 2:
        cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        cba.colorBlendOp = VK_BLEND_OP_ADD;
        break;
      case 3:
        cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        cba.colorBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
        break;
      default:
        cba.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
        cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        cba.colorBlendOp = VK_BLEND_OP_ADD;
        constant = 0.25f;
        break;
    }
  }
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 1;
  cb.pAttachments = &cba;
  for (float& c : cb.blendConstants) c = constant;
  // These three are left out of the pipeline, so each pass must set them before it draws. That
  // lets one pipeline serve the VRAM image and the wide surfaces.
  VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  VkPipelineDynamicStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  ds.dynamicStateCount = 3;
  ds.pDynamicStates = dyn;
  VkGraphicsPipelineCreateInfo gci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  gci.stageCount = 2;
  gci.pStages = st;
  gci.pVertexInputState = &vi;
  gci.pInputAssemblyState = &ia;
  gci.pViewportState = &vp;
  gci.pRasterizationState = &rs;
  gci.pMultisampleState = &ms;
  gci.pDepthStencilState = &dss;
  gci.pColorBlendState = &cb;
  gci.pDynamicState = &ds;
  gci.layout = layout;
  // The pipeline works only in render passes compatible with this one, and the wide passes use the
  // same pipelines.
  gci.renderPass = s_rpass;
  VkPipeline p = VK_NULL_HANDLE;
  if (p_vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &gci, nullptr, &p) != VK_SUCCESS) return VK_NULL_HANDLE;
  return p;
}

void set_area_scissor(VkCommandBuffer cb) {
  const int S = s_scale;
  // The area's corners are inclusive: 0 to 319 at scale 2 gives a width of 320 and an extent of
  // 640 target pixels. Vulkan forbids a negative scissor offset, hence the lower limit, and an
  // area whose end lies before its start becomes empty.
  const int x = std::max(s_da_x1, 0), y = std::max(s_da_y1, 0);
  const int w = std::max(std::min(s_da_x2, 1023) - x + 1, 0), h = std::max(std::min(s_da_y2, 511) - y + 1, 0);
  VkRect2D sc{{x * S, y * S}, {static_cast<uint32_t>(w * S), static_cast<uint32_t>(h * S)}};
  p_vkCmdSetScissor(cb, 0, 1, &sc);
}

// Stencil mode and reference of a draw from the mask flags.
void stencil_for(int check, int set, uint32_t* mode, uint32_t* ref) {
  // Unchecked draws store the flag itself. Checked ones compare with 0, so check 1 and set 1 give
  // mode 2 with reference 0.
  if (!check) {
    *mode = 0;
    *ref = static_cast<uint32_t>(set);
  } else {
    *mode = set ? 2 : 1;
    *ref = 0;
  }
}

// Prepares the geometry batch for a primitive drawn with the current state; callers run it before
// tri3. Uploads and textured triangles that came earlier are flushed first, which keeps the
// drawing order.
void geo_key(void) {
  flush_cpu_upload();
  flush_tex_batch();
  const int semi = s_semi_en ? s_semi_mode : -1;
  if (s_vcount > 0 && (semi != s_geo_semi || s_mask_set != s_geo_mask || s_mask_check != s_geo_check))
    flush_geometry();
  // The key changes only while the batch is empty. If the flush could not record, the queued
  // vertices keep the key they were collected under.
  if (s_vcount == 0) {
    s_geo_semi = semi;
    s_geo_mask = s_mask_set;
    s_geo_check = s_mask_check;
  }
}

// Makes room for n vertices. Recorded ones stay below s_vbase because the GPU may still read them,
// so a flush alone frees nothing; the sync is for the case where the buffer's end is reached.
// Callers test the room again afterwards.
void reserve_geo(uint32_t n) {
  if (s_vbase + s_vcount + n > kGeoCap) {
    flush_geometry();
    if (s_vbase + n > kGeoCap) vk_gpu_sync_internal();
  }
}

// A 15-bit colour as the 8-bit channels the geometry program cuts back to
// five bits (c << 3), over 255.
void colour15(uint16_t c, float* out) {
  // Red sits in the low five bits, then green, then blue: 0x001F gives 248 / 255, 0, 0.
  out[0] = static_cast<float>((c & 31) * 8) / 255.0f;
  out[1] = static_cast<float>(((c >> 5) & 31) * 8) / 255.0f;
  out[2] = static_cast<float>(((c >> 10) & 31) * 8) / 255.0f;
}

// A triangle's attribute a0..a2 (one per vertex) as the values at its
// vertices of the console's fixed-point plane (gpu/gpu_raster_rules.h),
// moved back by the sample offset: the interpolation then gives every
// pixel the plane's value at the pixel. In units of 1 / scale.
void plane_at_vertices(const int* x, const int* y, int a0, int a1, int a2, double scale, float* out, int stride) {
  const GpuPlane p = gpu_tri_plane(x, y, a0, a1, a2);
  const double dx = sample_x();
  // The plane is taken dx to the left of each vertex, so a sample dx to the right of a pixel reads
  // the pixel's own value. With a slope of 2 per pixel at scale 1, each vertex drops by 2/1024. A
  // stride of 3 fills one channel of a 3 by 3 colour array.
  for (int i = 0; i < 3; ++i)
    out[i * stride] = static_cast<float>(gpu_plane_value(p, x[0], y[0], x[i] - dx, y[i]) /
                                         (static_cast<double>(1 << kGpuPlaneFrac) * scale));
}

// Both rectangles are inclusive, so sharing one row or column counts as meeting; an invalid
// rectangle meets nothing.
bool meets(const PackRect& r, int x0, int y0, int x1, int y1) {
  return r.valid && x1 >= r.x0 && x0 <= r.x1 && y1 >= r.y0 && y0 <= r.y1;
}

}  // namespace

// Returns the pipeline from the cache and creates it at first use. Callers must handle a null
// handle, which they get for arguments out of range, without a device or after a failed creation.
VkPipeline get_pipeline(uint32_t kind, uint32_t blend, uint32_t stencil, uint32_t colour_off) {
  // This also guards the cache index, since a blend of 5 or more has no slot of its own meaning.
  if (kind > 2 || blend > 4 || stencil > 2 || colour_off > 1 || s_dev == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  const uint32_t idx = kind * 60 + blend * 6 + stencil * 2 + colour_off;
  if (s_pipe_cache[idx] != VK_NULL_HANDLE) return s_pipe_cache[idx];
  const VkPipeline p = create_pipeline(kind, blend, stencil, colour_off);
  // A failure is not cached, so the next request tries to create the pipeline again.
  if (p == VK_NULL_HANDLE) {
    msg("graphics pipeline create failed");
    return VK_NULL_HANDLE;
  }
  s_pipe_cache[idx] = p;
  return p;
}

// Destroys the cached pipelines and empties the slots, so get_pipeline builds them anew. Vulkan
// requires that no submitted work still uses them.
void pipelines_release(void) {
  for (VkPipeline& p : s_pipe_cache) {
    if (p != VK_NULL_HANDLE) p_vkDestroyPipeline(s_dev, p, nullptr);
    p = VK_NULL_HANDLE;
  }
  s_geo_semi = s_tb_semi = -2;
}

// Opens the render pass on the VRAM image. The caller still sets a scissor, binds its pipeline and
// ends the pass, and must not already be inside one.
void vram_pass_begin(VkCommandBuffer cb) {
  const int S = s_scale;
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  VkImageMemoryBarrier b[2] = {};
  for (VkImageMemoryBarrier& x : b) {
    x.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    x.srcQueueFamilyIndex = x.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  }
  // The layout stays the same; the barrier is there for the stencil an earlier pass wrote, which
  // this pass tests. Without it, mask checks could read old bits.
  b[0].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  b[0].dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  b[0].oldLayout = b[0].newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  b[0].image = s_ds_img;
  // A barrier on a combined depth-stencil image names both aspects, even though the tests here use
  // the stencil.
  b[0].subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                         VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &b[0]);
  // The same for colour: blending reads pixels that an earlier pass may have written.
  b[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  b[1].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  b[1].oldLayout = b[1].newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  b[1].image = s_vram_img;
  b[1].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &b[1]);
  VkRenderPassBeginInfo rbi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  rbi.renderPass = s_rpass;
  rbi.framebuffer = s_fbo;
  // The pass spans the whole image; the scissor is what confines the drawing.
  rbi.renderArea.extent = {static_cast<uint32_t>(1024 * S), static_cast<uint32_t>(512 * S)};
  p_vkCmdBeginRenderPass(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
  VkViewport vp{0.0f, 0.0f, 1024.0f * S, 512.0f * S, 0.0f, 1.0f};
  p_vkCmdSetViewport(cb, 0, 1, &vp);
}

// geo_key and gpu_textured_triangle each flush the other kind before they queue, so normally at
// most one of the two batches holds vertices here.
void flush_batches(void) {
  flush_tex_batch();
  flush_geometry();
}

// Records the queued geometry as one VRAM pass and, with a current wide surface, a second pass
// over the same vertices. The state comes from the batch's key, not from the current flags, which
// may have changed since.
void flush_geometry(void) {
  if (s_vcount == 0 || !s_ready) return;
  uint32_t mode, ref;
  stencil_for(s_geo_check, s_geo_mask, &mode, &ref);
  // Blend 0 means opaque, so modes move up by one: -1 gives 0 and mode 0 gives 1.
  const uint32_t blend = s_geo_semi >= 0 ? static_cast<uint32_t>(s_geo_semi + 1) : 0;
  const VkPipeline pipe = get_pipeline(0, blend, mode, 0);
  VkCommandBuffer cb = pipe != VK_NULL_HANDLE ? begin_oneshot() : VK_NULL_HANDLE;
  if (cb == VK_NULL_HANDLE) {
    // Nothing can be recorded now: the batch stays queued for a later flush
    // (a sync that must make room drops it then).
    return;
  }
  ++s_perf_cur.geo;
  // The range is noted and the base moved past it, so new triangles land behind vertices the GPU
  // has yet to read.
  const uint32_t first = s_vbase, n = s_vcount;
  s_vbase += n;
  s_vcount = 0;
  vram_pass_begin(cb);
  set_area_scissor(cb);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
  p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
  GeoPush pc{bias(), 0.0f, 512.0f};
  p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, 12, &pc);
  const VkDeviceSize off = 0;
  p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &off);
  p_vkCmdDraw(cb, n, 1, first, 0);
  p_vkCmdEndRenderPass(cb);
  // The wide pass reuses pipeline, reference and vertices; only the push constants differ.
  if (s_wide_cur >= 0 && !s_geo_mirror_suppress) {
    wide_pass_begin(cb);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
    // The shift turns VRAM columns into wide-surface columns: with view_shift 0, offset 53 and
    // base 320 it is -267, and x 320 lands on column 53.
    GeoPush wpc{bias(), static_cast<float>(view_shift + s_wide_offset - s_wide_cur_base),
                static_cast<float>(s_wide_w) / 2.0f};
    p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, 12, &wpc);
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &off);
    p_vkCmdDraw(cb, n, 1, first, 0);
    p_vkCmdEndRenderPass(cb);
  }
  s_geo_mirror_suppress = false;
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s_work_pending = true;
  if (s_geo_bbox.valid) {
    // The area is clipped with the drawing area of this moment, as the scissor was; the batch
    // therefore has to be flushed before that area changes.
    const int x0 = std::max(s_geo_bbox.x0, s_da_x1), y0 = std::max(s_geo_bbox.y0, s_da_y1);
    const int x1 = std::min(s_geo_bbox.x1, s_da_x2), y1 = std::min(s_geo_bbox.y1, s_da_y2);
    if (x0 <= x1 && y0 <= y1) pack_unite(x0, y0, x1, y1);
    s_geo_bbox.valid = false;
  }
  s_gpu_dirty = true;
}

// Queues one triangle with a colour per vertex, written straight into the mapped buffer behind the
// batch. Positions are VRAM pixels and may be fractional. Without the buffer or without room the
// triangle is dropped.
void tri3(const float* c0, const float* c1, const float* c2, float x0, float y0, float x1, float y1, float x2,
          float y2) {
  if (!s_ready || s_vmap == nullptr) return;
  reserve_geo(3);
  // Tested again because reserve_geo promises nothing: its flush may record nothing and leave the
  // batch in place.
  if (s_vbase + s_vcount + 3 > kGeoCap) return;
  GeoVertex* v = reinterpret_cast<GeoVertex*>(s_vmap) + s_vbase + s_vcount;
  const float xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  const float* cs[3] = {c0, c1, c2};
  // Taken from the batch's key, so the vertex flag agrees with the stencil rule the batch is drawn
  // with.
  const float m = s_geo_mask ? 1.0f : 0.0f;
  for (int i = 0; i < 3; ++i) {
    v[i] = GeoVertex{{xs[i], ys[i]}, {cs[i][0], cs[i][1], cs[i][2], m}};
    // Rounded outward so that fractional positions stay covered: 10.25 widens the box to 10 and
    // 11.
    const int fx = static_cast<int>(std::floor(xs[i])), cx = static_cast<int>(std::ceil(xs[i]));
    const int fy = static_cast<int>(std::floor(ys[i])), cy = static_cast<int>(std::ceil(ys[i]));
    if (!s_geo_bbox.valid) {
      s_geo_bbox = Bbox{true, fx, fy, cx, cy};
    } else {
      s_geo_bbox.x0 = std::min(s_geo_bbox.x0, fx);
      s_geo_bbox.y0 = std::min(s_geo_bbox.y0, fy);
      s_geo_bbox.x1 = std::max(s_geo_bbox.x1, cx);
      s_geo_bbox.y1 = std::max(s_geo_bbox.y1, cy);
    }
  }
  s_vcount += 3;
  // The queued triangle will change the GPU copy: a read before the batch
  // is recorded must read back (and so flush it) too.
  s_gpu_dirty = true;
}

// A line as the console draws it (gpu/gpu_raster_rules.h): each of its
// points a quad over one VRAM pixel, with the flat colour c0 (15-bit) or the
// shaded colours c0 to c1 (24-bit) of the points.
void line_points(int x0, int y0, int x1, int y1, uint32_t c0, uint32_t c1, bool shaded) {
  // For a flat line the shade object gets zeros and is not asked for a colour.
  const GpuLineShade shade(shaded ? c0 : 0, shaded ? c1 : 0, gpu_line_point_count(x0, y0, x1, y1));
  gpu_line_points(x0, y0, x1, y1, [&](int x, int y, int k) {
    float c[3];
    colour15(shaded ? shade.colour(k) : static_cast<uint16_t>(c0), c);
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    // Two triangles share the diagonal of the one-pixel quad. The fill rule gives a sample on that
    // diagonal to one of them, so a semi-transparent point is not blended twice.
    tri3(c, c, c, fx, fy, fx + 1, fy, fx + 1, fy + 1);
    tri3(c, c, c, fx, fy, fx + 1, fy + 1, fx, fy + 1);
  });
}

// Records the textured batch with two draws over the same vertices. A semi-transparent batch draws
// unblended first and then blends the texels with bit 15 set; an opaque one writes its colours in
// the first draw and leaves the second to the stencil. If nothing can be recorded, the batch stays
// queued.
void flush_tex_batch(void) {
  if (s_tcount == 0 || !s_ready) return;
  uint32_t mode, ref;
  stencil_for(s_tb_check, s_tb_mask, &mode, &ref);
  const bool semi = s_tb_semi >= 0;
  const uint32_t blend = semi ? static_cast<uint32_t>(s_tb_semi + 1) : 0;
  // The texels with bit 15 set (pass 2) write the set-mask flag as bit 15
  // too, as the software renderer does: the same stencil rule.
  const uint32_t mode2 = mode, ref2 = ref;
  const VkPipeline p1 = get_pipeline(1, 0, mode, 0);
  // Opaque batches use the colour-off pipeline here, so the second draw cannot change what the
  // first one painted.
  const VkPipeline p2 = semi ? get_pipeline(1, blend, mode2, 0) : get_pipeline(1, 0, mode2, 1);
  VkCommandBuffer cb = (p1 != VK_NULL_HANDLE && p2 != VK_NULL_HANDLE) ? begin_oneshot() : VK_NULL_HANDLE;
  if (cb == VK_NULL_HANDLE) return;
  ++s_perf_cur.tex;
  const uint32_t first = s_tbase, n = s_tcount;
  s_tbase += n;
  s_tcount = 0;
  // Textures are sampled from this image, and its layout must change before the render pass
  // begins.
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  TexPush pc{};
  pc.bias = bias();
  pc.x_shift = 0.0f;
  pc.half_width = 512.0f;
  pc.mask_set = s_tb_mask;
  pc.filter = s_tb_filter;
  std::memcpy(pc.tex_window, s_tb_twin, sizeof pc.tex_window);
  const VkDeviceSize off = 0;
  // Records both draws into the pass that is open. It runs once for VRAM and once for the wide
  // surface, with the shift and half width in base as the difference.
  auto draw_pair = [&](VkCommandBuffer c, const TexPush& base) {
    TexPush p = base;
    p_vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
    p_vkCmdBindVertexBuffers(c, 0, 1, &s_tbuf, &off);
    p_vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_GRAPHICS, p1);
    p_vkCmdSetStencilReference(c, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
    // Pass 1 goes with the blended second draw, pass 0 with an opaque batch.
    p.pass = semi ? 1 : 0;
    p_vkCmdPushConstants(c, s_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 48, &p);
    p_vkCmdDraw(c, n, 1, first, 0);
    p_vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_GRAPHICS, p2);
    p_vkCmdSetStencilReference(c, VK_STENCIL_FACE_FRONT_AND_BACK, ref2);
    p.pass = 2;
    p_vkCmdPushConstants(c, s_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 48, &p);
    p_vkCmdDraw(c, n, 1, first, 0);
  };
  vram_pass_begin(cb);
  set_area_scissor(cb);
  draw_pair(cb, pc);
  p_vkCmdEndRenderPass(cb);
  if (s_wide_cur >= 0) {
    wide_pass_begin(cb);
    TexPush w = pc;
    w.x_shift = static_cast<float>(view_shift + s_wide_offset - s_wide_cur_base);
    w.half_width = static_cast<float>(s_wide_w) / 2.0f;
    draw_pair(cb, w);
    p_vkCmdEndRenderPass(cb);
  }
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s_work_pending = true;
  s_gpu_dirty = true;
}

// Turns a rectangle's two edge coordinates on one texture axis into the inclusive texel range for
// clamping, and adjusts the edges of mirrored rectangles in place. c1 is exclusive: 16 to 32 gives
// 16 to 31.
void rect_axis(int* c0, int* c1, int* mn, int* mx) {
  int lo = std::min(*c0, *c1), hi = std::max(*c0, *c1);
  if (*c1 > *c0 && hi > lo) hi -= 1;
  // Mirrored, the start is the texel that is drawn and the far end is excluded: 32 to 16 uses
  // texels 32 down to 17.
  if (*c1 < *c0 && hi > lo) lo += 1;
  // Texture coordinates wrap at 256. A range that crosses a multiple of it, such as 240 to 271,
  // cannot be one interval after wrapping and opens to the whole page; 300 to 315 stays together
  // and becomes 44 to 59.
  if (static_cast<unsigned>(lo ^ hi) >= 256u) {  // a span across 0 crosses a boundary too
    lo = 0;
    hi = 255;
  } else {
    lo &= 255;
    hi &= 255;
  }
  // Samples lie slightly right of or on the pixel corner, and a falling coordinate starts at its
  // upper edge. Moving both ends up by one makes 33 to 17 run through texels 32 to 17.
  if (*c1 < *c0) {
    *c0 += 1;
    *c1 += 1;
  }
  *mn = lo;
  *mx = hi;
}

// Finds the inclusive texel box of a triangle, and moves u or v up by one in place where it falls
// along a screen axis. This is rect_axis for quads that arrive as two triangles. Perspective and
// zero-area triangles keep their coordinates and get the plain minimum and maximum.
UvBox tri_uv_adjust(const int* x, const int* y, int* u, int* v, bool perspective) {
  int* axes[2] = {u, v};
  int lo[2], hi[2];
  int64_t g[2] = {0, 0};
  // A - B is twice the signed area; the 64-bit products cannot overflow on int coordinates of
  // ordinary size.
  const int64_t A = static_cast<int64_t>(x[1] - x[0]) * (y[2] - y[0]);
  const int64_t B = static_cast<int64_t>(y[1] - y[0]) * (x[2] - x[0]);
  for (int a = 0; a < 2; ++a) {
    int* t = axes[a];
    lo[a] = std::min({t[0], t[1], t[2]});
    hi[a] = std::max({t[0], t[1], t[2]});
    if (!perspective && A != B) {
      // gx and gy are the coordinate's slopes in x and y times that doubled area. Corners (0,0),
      // (16,0), (0,16) with u 0, 16, 0 give gx 256 and gy 0.
      const int64_t gx = static_cast<int64_t>(t[0]) * (y[1] - y[2]) + static_cast<int64_t>(t[1]) * (y[2] - y[0]) +
                         static_cast<int64_t>(t[2]) * (y[0] - y[1]);
      const int64_t gy = static_cast<int64_t>(t[0]) * (x[2] - x[1]) + static_cast<int64_t>(t[1]) * (x[0] - x[2]) +
                         static_cast<int64_t>(t[2]) * (x[1] - x[0]);
      int64_t gg = 0;
      // A direction counts only if the coordinate changes along one screen axis alone; with both
      // slopes nonzero gg stays 0 and nothing is adjusted.
      if (gx == 0)
        gg = gy;
      else if (gy == 0)
        gg = gx;
      // A negative area flips the sign of the slopes, so the winding must be taken out before the
      // sign is read.
      if (A < B) gg = -gg;
      g[a] = gg;
      // In the example above u rises and the box becomes 0 to 15. With u 16, 0, 16 it falls: the
      // box is 1 to 16 and the corners become 17, 1, 17.
      if (gg > 0 && hi[a] > lo[a]) hi[a] -= 1;
      if (gg < 0 && hi[a] > lo[a]) lo[a] += 1;
    }
    if (static_cast<unsigned>(lo[a] ^ hi[a]) >= 256u) {
      lo[a] = 0;
      hi[a] = 255;
    } else {
      lo[a] &= 255;
      hi[a] &= 255;
    }
  }
  if (!perspective && A != B) {
    for (int a = 0; a < 2; ++a)
      if (g[a] < 0)
        for (int i = 0; i < 3; ++i) axes[a][i] += 1;
  }
  return UvBox{lo[0], lo[1], hi[0], hi[1]};
}

// Queues one textured triangle. col holds three RGB triples, semi is the blend mode or -1, and u
// and v are adjusted in place unless a box is given. Work that the triangle samples or must cover
// is flushed first, then a batch with a different key, and only then are the vertices written.
void gpu_textured_triangle(const int* x, const int* y, int* u, int* v, const float* col, uint16_t page, int clut_x,
                           int clut_y, int raw, int semi, const UvBox* box) {
  if (!s_ready || s_tmap == nullptr) return;
  const int u_in[3] = {u[0], u[1], u[2]}, v_in[3] = {v[0], v[1], v[2]};  // before tri_uv_adjust moves them
  const UvBox b = box != nullptr ? *box : tri_uv_adjust(x, y, u, v, s_pq_valid != 0);
  flush_geometry();
  flush_cpu_upload();
  int depth = (page >> 7) & 3;
  if (depth == 3) depth = 2;
  // The low four bits count 64-pixel columns and bit 4 selects the lower half: page 0x9A gives
  // depth 1 at x 640, y 256.
  const int px = (page & 15) * 64, py = (page & 16) * 16;
  if (s_pack_dirty.valid) {
    // Width of 256 texels in VRAM pixels: four, two or one texel to a pixel.
    const int pw = depth == 0 ? 64 : depth == 1 ? 128 : 256;
    bool hit = meets(s_pack_dirty, px, py, px + pw - 1, py + 255);
    // The palette is a single row of 16 or 256 entries, and drawing over it matters as much as
    // drawing over the page.
    if (!hit && depth < 2) hit = meets(s_pack_dirty, clut_x, clut_y, clut_x + (depth == 0 ? 15 : 255), clut_y);
    if (hit) {
      // The queued triangles must go first: they sample the texture as it was, and what they draw
      // has to be in the VRAM image before pack_flush runs.
      flush_tex_batch();
      pack_flush();
    }
  }
  const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};
  // Semi-transparent triangles are not batched together. Each draw covers the whole batch, so the
  // unblended texels of a second triangle would be drawn before the blended ones of the first.
  if (s_tcount > 0 && (semi >= 0 || s_tb_semi != -1 || s_mask_set != s_tb_mask || s_mask_check != s_tb_check ||
                       s_texfilter != s_tb_filter || std::memcmp(twin, s_tb_twin, sizeof twin) != 0))
    flush_tex_batch();
  if (s_tbase + s_tcount + 3 > kTexCap) {
    flush_tex_batch();
    if (s_tbase + 3 > kTexCap) vk_gpu_sync_internal();
  }
  if (s_tbase + s_tcount + 3 > kTexCap) return;
  if (s_tcount == 0) {
    s_tb_semi = semi;
    s_tb_mask = s_mask_set;
    s_tb_check = s_mask_check;
    s_tb_filter = s_texfilter;
    std::memcpy(s_tb_twin, twin, sizeof twin);
  }
  // A triangle (not a rectangle's half, which brings its box) at integer
  // positions without perspective takes the console's texel and colour
  // planes; its texels are then held to the page only (the box is for the
  // filter), and its raw word's bit 1 tells the program.
  const bool planes = box == nullptr && !s_pc_valid && !s_pq_valid;
  float fu[3], fv[3], pcol[9];
  if (planes) {
    // The planes need the coordinates as they were passed in; the shift by one would offset each
    // texel.
    plane_at_vertices(x, y, u_in[0], u_in[1], u_in[2], 1.0, fu, 1);
    plane_at_vertices(x, y, v_in[0], v_in[1], v_in[2], 1.0, fv, 1);
    for (int k = 0; k < 3; ++k) {
      int c8[3];
      // The colours arrive divided by 255; rounding brings back the integers the fixed-point plane
      // works on, and the scale of 255 divides them again.
      for (int i = 0; i < 3; ++i) c8[i] = static_cast<int>(std::lround(col[3 * i + k] * 255.0f));
      plane_at_vertices(x, y, c8[0], c8[1], c8[2], 255.0, pcol + k, 3);
    }
  }
  TexVertex* tv = reinterpret_cast<TexVertex*>(s_tmap) + s_tbase + s_tcount;
  for (int i = 0; i < 3; ++i) {
    TexVertex& t = tv[i];
    t.pos[0] = s_pc_valid ? s_pc_x[i] : static_cast<float>(x[i]);
    t.pos[1] = s_pc_valid ? s_pc_y[i] : static_cast<float>(y[i]);
    t.uv[0] = planes ? fu[i] : static_cast<float>(u[i]);
    t.uv[1] = planes ? fv[i] : static_cast<float>(v[i]);
    t.color[0] = planes ? pcol[3 * i] : col[3 * i];
    t.color[1] = planes ? pcol[3 * i + 1] : col[3 * i + 1];
    t.color[2] = planes ? pcol[3 * i + 2] : col[3 * i + 2];
    t.color[3] = 1.0f;
    t.page[0] = static_cast<float>(px);
    t.page[1] = static_cast<float>(py);
    t.clut[0] = static_cast<float>(clut_x);
    t.clut[1] = static_cast<float>(clut_y);
    t.depth = static_cast<float>(depth);
    t.raw = (raw ? 1.0f : 0.0f) + (planes ? 2.0f : 0.0f);
    // Without a filter, plane coordinates are limited to the page only; with one, the box keeps
    // neighbouring texels out.
    const bool whole = planes && s_texfilter == 0;
    t.uv_clamp[0] = whole ? 0.0f : static_cast<float>(b.u_min);
    t.uv_clamp[1] = whole ? 0.0f : static_cast<float>(b.v_min);
    t.uv_clamp[2] = whole ? 255.0f : static_cast<float>(b.u_max);
    t.uv_clamp[3] = whole ? 255.0f : static_cast<float>(b.v_max);
    t.q = s_pq_valid ? s_pq[i] : 0.0f;
  }
  s_tcount += 3;
  int x0 = std::min({x[0], x[1], x[2]}), y0 = std::min({y[0], y[1], y[2]});
  int x1 = std::max({x[0], x[1], x[2]}), y1 = std::max({y[0], y[1], y[2]});
  if (s_pc_valid) {
    x0 = static_cast<int>(std::floor(std::min({s_pc_x[0], s_pc_x[1], s_pc_x[2]})));
    y0 = static_cast<int>(std::floor(std::min({s_pc_y[0], s_pc_y[1], s_pc_y[2]})));
    // Floor plus one is an upper bound for fractional positions: 20.5 gives 21.
    x1 = static_cast<int>(std::floor(std::max({s_pc_x[0], s_pc_x[1], s_pc_x[2]}))) + 1;
    y1 = static_cast<int>(std::floor(std::max({s_pc_y[0], s_pc_y[1], s_pc_y[2]}))) + 1;
  }
  x0 = std::max(x0, s_da_x1);
  y0 = std::max(y0, s_da_y1);
  x1 = std::min(x1, s_da_x2);
  y1 = std::min(y1, s_da_y2);
  // Marked when queued, not at the flush as for geometry, so that the check above finds areas
  // which the waiting batch will draw over.
  if (x0 <= x1 && y0 <= y1) pack_unite(x0, y0, x1, y1);
  s_gpu_dirty = true;
}

// Draws a rectangle as two triangles. u1 and v1 are the edges past the last texel, and a smaller
// end than start mirrors the axis. The box is worked out once for the whole rectangle, so both
// halves clamp alike and tri_uv_adjust is not applied on top.
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                       uint16_t page, int semi) {
  if (w <= 0 || h <= 0) return;
  const float m[3] = {s_mod_r / 255.0f, s_mod_g / 255.0f, s_mod_b / 255.0f};
  const float col[9] = {m[0], m[1], m[2], m[0], m[1], m[2], m[0], m[1], m[2]};
  UvBox box;
  rect_axis(&u0, &u1, &box.u_min, &box.u_max);
  rect_axis(&v0, &v1, &box.v_min, &box.v_max);
  // Rectangles ignore precise positions: they are drawn at their corners.
  const int pc = s_pc_valid;
  // gpu_textured_triangle reads these flags itself, so they are cleared around both halves and put
  // back afterwards.
  s_pc_valid = 0;
  const int pq = s_pq_valid;
  s_pq_valid = 0;
  {
    const int xs[3] = {x, x + w, x}, ys[3] = {y, y, y + h};
    int us[3] = {u0, u1, u0}, vs[3] = {v0, v0, v1};
    gpu_textured_triangle(xs, ys, us, vs, col, page, clut_x, clut_y, s_mod_raw, semi, &box);
  }
  {
    // This half shares the edge from top right to bottom left with the first, with equal
    // coordinates at both ends.
    const int xs[3] = {x + w, x, x + w}, ys[3] = {y, y + h, y + h};
    int us[3] = {u1, u0, u1}, vs[3] = {v0, v1, v1};
    gpu_textured_triangle(xs, ys, us, vs, col, page, clut_x, clut_y, s_mod_raw, semi, &box);
  }
  s_pc_valid = pc;
  s_pq_valid = pq;
}

// ---- backend operations ----

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  // The key has to be set before tri3, which takes the mask flag from it.
  geo_key();
  float col[3];
  colour15(c, col);
  if (s_pc_valid)
    tri3(col, col, col, s_pc_x[0], s_pc_y[0], s_pc_x[1], s_pc_y[1], s_pc_x[2], s_pc_y[2]);
  else
    tri3(col, col, col, x0, y0, x1, y1, x2, y2);
  // Precise positions and perspective belong to one triangle; left set, they would move the next
  // one.
  s_pc_valid = s_pq_valid = 0;
}

void vkb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
  geo_key();
  const uint32_t cs[3] = {c0, c1, c2};
  float rgb[3][3];
  if (s_pc_valid) {
    // Precise positions: the vertex colours themselves, rounded.
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) rgb[i][k] = (static_cast<float>((cs[i] >> (8 * k)) & 0xFF) + 0.5f) / 255.0f;
    tri3(rgb[0], rgb[1], rgb[2], s_pc_x[0], s_pc_y[0], s_pc_x[1], s_pc_y[1], s_pc_x[2], s_pc_y[2]);
  } else {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    // One round per channel, red in the low byte. Each round fills that channel for all three
    // vertices.
    for (int k = 0; k < 3; ++k)
      plane_at_vertices(xs, ys, static_cast<int>((c0 >> (8 * k)) & 0xFF), static_cast<int>((c1 >> (8 * k)) & 0xFF),
                        static_cast<int>((c2 >> (8 * k)) & 0xFF), 255.0, &rgb[0][k], 3);
    tri3(rgb[0], rgb[1], rgb[2], x0, y0, x1, y1, x2, y2);
  }
  s_pc_valid = s_pq_valid = 0;
}

void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  geo_key();
  line_points(x0, y0, x1, y1, c, c, false);
}

void vkb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  geo_key();
  line_points(x0, y0, x1, y1, c0, c1, true);
}

// Draws a flat rectangle. One that spans the normal view of the current wide surface is a strip:
// VRAM gets it as given, while the wide surface gets it stretched over its full width, so the side
// areas are covered too.
void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  float col[3];
  colour15(c, col);
  const float fx = x, fy = y, fw = w, fh = h;
  // With a wide width of 426, offset 53 and base 0, the normal view is 426 - 106 = 320 columns; x
  // 0 with w 320 qualifies and w 319 does not.
  const bool strip = s_wide_cur >= 0 && s_wide_w > 2 * s_wide_offset && x <= s_wide_cur_base &&
                     x + w - s_wide_cur_base >= s_wide_w - 2 * s_wide_offset;
  if (!strip) {
    geo_key();
    tri3(col, col, col, fx, fy, fx + fw, fy, fx + fw, fy + fh);
    tri3(col, col, col, fx, fy, fx + fw, fy + fh, fx, fy + fh);
    return;
  }
  // The strip needs a batch of its own, because the suppress flag would otherwise also keep
  // earlier geometry out of the wide surface.
  flush_tex_batch();
  flush_geometry();
  flush_cpu_upload();
  geo_key();
  s_geo_mirror_suppress = true;
  tri3(col, col, col, fx, fy, fx + fw, fy, fx + fw, fy + fh);
  tri3(col, col, col, fx, fy, fx + fw, fy + fh, fx, fy + fh);
  flush_geometry();
  // flush_geometry clears the flag only after recording, so it is cleared here for its early
  // returns.
  s_geo_mirror_suppress = false;
  if (s_wide_cur < 0 || !s_ready) return;
  reserve_geo(6);
  if (s_vbase + s_vcount + 6 > kGeoCap) return;
  const uint32_t start = s_vbase + s_vcount;
  GeoVertex* v = reinterpret_cast<GeoVertex*>(s_vmap) + start;
  const float W = static_cast<float>(s_wide_w);
  const float m = s_mask_set ? 1.0f : 0.0f;
  // These positions are wide-surface columns from 0 to its width, so the push constants below use
  // no shift; rows stay VRAM rows.
  const float pts[6][2] = {{0, fy}, {W, fy}, {W, fy + fh}, {0, fy}, {W, fy + fh}, {0, fy + fh}};
  for (int i = 0; i < 6; ++i) v[i] = GeoVertex{{pts[i][0], pts[i][1]}, {col[0], col[1], col[2], m}};
  // The six vertices skip the batch: the base moves past them and the draw below names them
  // directly.
  s_vbase = start + 6;
  s_vcount = 0;
  uint32_t mode, ref;
  stencil_for(s_mask_check, s_mask_set, &mode, &ref);
  const uint32_t blend = s_semi_en ? static_cast<uint32_t>(s_semi_mode + 1) : 0;
  const VkPipeline pipe = get_pipeline(0, blend, mode, 0);
  VkCommandBuffer cb = pipe != VK_NULL_HANDLE ? begin_oneshot() : VK_NULL_HANDLE;
  if (cb == VK_NULL_HANDLE) return;
  wide_pass_begin(cb);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
  p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
  GeoPush pc{bias(), 0.0f, W / 2.0f};
  p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, 12, &pc);
  const VkDeviceSize off = 0;
  p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &off);
  p_vkCmdDraw(cb, 6, 1, start, 0);
  p_vkCmdEndRenderPass(cb);
  s_work_pending = true;
}

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, int clut_x, int clut_y, int page) {
  const float m[3] = {s_mod_r / 255.0f, s_mod_g / 255.0f, s_mod_b / 255.0f};
  // One modulation colour serves all three corners.
  const float col[9] = {m[0], m[1], m[2], m[0], m[1], m[2], m[0], m[1], m[2]};
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  gpu_textured_triangle(xs, ys, us, vs, col, static_cast<uint16_t>(page), clut_x, clut_y, s_mod_raw,
                        s_semi_en ? s_semi_mode : -1, nullptr);
  s_pc_valid = s_pq_valid = 0;
}

// As the unshaded form, but with a colour per vertex, red in the low byte, and the raw flag as an
// argument instead of s_mod_raw.
void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                       int page, int raw) {
  float col[9];
  const uint32_t cs[3] = {c0, c1, c2};
  for (int i = 0; i < 3; ++i) {
    col[3 * i] = (cs[i] & 0xFF) / 255.0f;
    col[3 * i + 1] = ((cs[i] >> 8) & 0xFF) / 255.0f;
    col[3 * i + 2] = ((cs[i] >> 16) & 0xFF) / 255.0f;
  }
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  gpu_textured_triangle(xs, ys, us, vs, col, static_cast<uint16_t>(page), clut_x, clut_y, raw,
                        s_semi_en ? s_semi_mode : -1, nullptr);
  s_pc_valid = s_pq_valid = 0;
}

void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int page) {
  // One texel to a pixel: the texture edges are the start plus the rectangle's size.
  gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, static_cast<uint16_t>(page),
                    s_semi_en ? s_semi_mode : -1);
}

// Takes both texture edges from the caller, so the texture can be stretched, shrunk or mirrored.
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t page) {
  gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page, s_semi_en ? s_semi_mode : -1);
}

}  // namespace vkr
