// The Vulkan renderer's internal header: the state its modules share (one
// Vulkan context per process), the entry points fetched by name, and the
// helpers every part of the renderer records GPU work with. Nothing outside
// render/vk/ includes it, except the renderer's own tests.
//
//   vk_context.cpp   instance, device, work buffer, staging cache, shut-down
//   vk_present.cpp   swapchain, presentation, CPU readback, timing records
//   vk_targets.cpp   VRAM image, raw mirror, render pass, descriptors, pipelines
//   vk_upload.cpp    backend table, setters, CPU-side writes, the upload queue
//   vk_draw.cpp      batched drawing
//   vk_readback.cpp  pack pass and the backend's VRAM reads
//   vk_wide.cpp      wide surfaces
//   vk_copy.cpp      VRAM-to-VRAM copy
#pragma once

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstdint>

namespace sdl {
struct Window;
}
struct GpuBackend;

namespace vkr {

// ---- entry points (fetched by name; no Vulkan library is linked) ----
#define VKR_LOADER_FNS(X) \
  X(vkCreateInstance) X(vkEnumerateInstanceExtensionProperties) X(vkEnumerateInstanceLayerProperties)
#define VKR_INSTANCE_FNS(X)                                                                           \
  X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                 \
  X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)                  \
  X(vkGetPhysicalDeviceFormatProperties) X(vkGetPhysicalDeviceSurfaceSupportKHR)                      \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) X(vkGetPhysicalDeviceSurfaceFormatsKHR)                \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR) X(vkCreateDevice) X(vkDestroySurfaceKHR)               \
  X(vkGetDeviceProcAddr)
#define VKR_DEVICE_FNS(X)                                                                             \
  X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueWaitIdle)                       \
  X(vkCreateSwapchainKHR) X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR)                         \
  X(vkAcquireNextImageKHR) X(vkQueuePresentKHR) X(vkCreateImageView) X(vkDestroyImageView)            \
  X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements) X(vkBindImageMemory)             \
  X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements) X(vkBindBufferMemory)         \
  X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkUnmapMemory) X(vkCreateCommandPool)          \
  X(vkDestroyCommandPool) X(vkResetCommandPool) X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers)   \
  X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkResetCommandBuffer) X(vkQueueSubmit)              \
  X(vkCreateSemaphore) X(vkDestroySemaphore) X(vkCreateFence) X(vkDestroyFence) X(vkWaitForFences)    \
  X(vkResetFences) X(vkCmdPipelineBarrier) X(vkCmdClearColorImage) X(vkCmdClearDepthStencilImage)     \
  X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer) X(vkCmdBlitImage) X(vkCmdCopyImage)             \
  X(vkCreateRenderPass) X(vkDestroyRenderPass) X(vkCreateFramebuffer) X(vkDestroyFramebuffer)         \
  X(vkCreateShaderModule) X(vkDestroyShaderModule) X(vkCreatePipelineLayout)                          \
  X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines) X(vkCreateComputePipelines)                 \
  X(vkDestroyPipeline) X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout)                 \
  X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets)                    \
  X(vkUpdateDescriptorSets) X(vkCreateSampler) X(vkDestroySampler) X(vkCmdBeginRenderPass)            \
  X(vkCmdEndRenderPass) X(vkCmdBindPipeline) X(vkCmdBindVertexBuffers) X(vkCmdBindDescriptorSets)     \
  X(vkCmdPushConstants) X(vkCmdSetViewport) X(vkCmdSetScissor) X(vkCmdSetStencilReference)            \
  X(vkCmdDispatch) X(vkCmdDraw) X(vkCmdClearAttachments)

#define VKR_DECLARE_FN(name) extern PFN_##name p_##name;
VKR_LOADER_FNS(VKR_DECLARE_FN)
VKR_INSTANCE_FNS(VKR_DECLARE_FN)
VKR_DEVICE_FNS(VKR_DECLARE_FN)
#undef VKR_DECLARE_FN
extern PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr;

// ---- how the renderer reaches the Vulkan library and the window system ----
// Normally the installed render platform (render/render_platform.h); tests
// put a fake loader in place.
struct VkPlatform {
  bool (*load_library)(void);
  PFN_vkGetInstanceProcAddr (*get_proc_addr)(void);
  const char* const* (*instance_extensions)(uint32_t* count);
  bool (*create_surface)(sdl::Window* window, VkInstance instance, VkSurfaceKHR* surface);
  bool (*drawable_size)(sdl::Window* window, int* w, int* h);
  uint64_t (*counter)(void);
  uint64_t (*frequency)(void);
};
const VkPlatform* platform(void);
// Tests: replace the platform (null restores the installed one).
void set_platform_for_tests(const VkPlatform* p);

// ---- context (vk_context.cpp) ----
extern sdl::Window* s_win;
extern VkInstance s_instance;
extern VkSurfaceKHR s_surface;
extern VkPhysicalDevice s_phys;
extern VkPhysicalDeviceMemoryProperties s_memprops;
extern uint32_t s_qfam;
extern VkDevice s_dev;
extern VkQueue s_queue;
extern VkCommandPool s_cmd_pool;
extern VkCommandPool s_work_pool;
extern bool s_ctx_ok;
extern bool s_ready;
extern int s_scale;
extern int s_aspect_num, s_aspect_den;
extern int s_present_mode_req;
// Set when the device was lost: the renderer stops recording and presenting.
extern bool s_device_lost;

extern VkCommandBuffer s_cmd[2];
extern VkSemaphore s_sem_acquire[2];
extern VkSemaphore s_sem_render[2];
extern VkFence s_fence[2];

extern VkCommandBuffer s_work_cb;
extern bool s_work_pending;
constexpr int kPendingMax = 1024;
extern VkBuffer s_pending_buf[kPendingMax];
extern VkDeviceMemory s_pending_mem[kPendingMax];
extern int s_pending_n;
extern uint32_t s_ds_blit_idx;
extern uint8_t* s_vmap;
extern uint32_t s_vcount, s_vbase;
extern uint8_t* s_tmap;
extern uint32_t s_tcount, s_tbase;

struct StagingEntry {
  VkBuffer buf;
  VkDeviceMemory mem;
  uint64_t capacity;
  void* map;
  uint32_t in_use;
};
constexpr int kStagingCache = 16;
extern StagingEntry s_staging_cache[kStagingCache];

// Tracked layouts.
extern VkImageLayout s_vram_layout, s_raw_layout, s_up_layout, s_scratch_layout, s_cpres_layout;
extern VkImageLayout s_wide_layout[4];

// Timing record of the present in progress (keys as in vk_perf_json).
struct PerfRecord {
  uint32_t f;
  uint64_t qpc;
  uint32_t wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit,
      upload, copy, geo, tex, wide, wclr;
};
extern PerfRecord s_perf_cur;

void msg(const char* text);
int mem_type(uint32_t type_bits, VkMemoryPropertyFlags want);
// Returns false when the submitted work failed (device lost, submit refused).
bool vk_gpu_sync_internal(void);
// The open work command buffer, created when none is open; null when the
// allocation failed (the caller records nothing then).
VkCommandBuffer begin_oneshot(void);
int make_staging(uint64_t size, VkBuffer* buf, VkDeviceMemory* mem, void** map);
void staging_destroy(VkBuffer buf, VkDeviceMemory mem);
void staging_release(VkBuffer buf, VkDeviceMemory mem);
// Lists a staging buffer for release at the next sync (syncing first when
// the list is full).
void pending_add(VkBuffer buf, VkDeviceMemory mem);
int make_image(VkFormat format, int width, int height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* img, VkDeviceMemory* mem, VkImageView* view);
int create_buffer_mapped(uint64_t size, VkBuffer* buf, VkDeviceMemory* mem, void** map);
// Records one image memory barrier over the first mip level and layer.
void image_barrier(VkCommandBuffer cb, VkImage img, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
                   VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
                   VkPipelineStageFlags dst_stage);
void img_to(VkCommandBuffer cb, VkImage img, VkImageLayout* layout, VkImageLayout new_layout);
void layout_access(VkImageLayout layout, VkAccessFlags* access, VkPipelineStageFlags* stage);
// Notes a result of the device: a lost device prints one line and stops the
// renderer. Returns true when the result is a success.
bool check_result(VkResult r);
uint32_t us_since(uint64_t t0);

// ---- presentation (vk_present.cpp) ----
extern VkSwapchainKHR s_swapchain;
extern VkFormat s_sc_format;
extern uint32_t s_sc_extent[2];
extern uint32_t s_sc_count;
int create_swapchain(void);
void pp_release_swapchain(void);
void present_release_all(void);
void ensure_cpu(void);
// Letterbox of a w x h target at num:den into {x0, y0, w, h}.
struct Rect4 {
  int x, y, w, h;
};
Rect4 letterbox(int W, int H, int num, int den);
// Where an overlay of w x h lands in a W x H image: {x, y, copied w, copied h};
// kind 0 OSD, 1 volume bar, 2 rewind strip, 3 save-state menu. Copied sizes
// of 0 mean the overlay is not drawn.
Rect4 overlay_place(int kind, int W, int H, int w, int h, float slide);
// Rows of a CPU frame of height h inside a letterbox of height h_fit at y0.
void cpu_frame_rows(int h, int y0, int h_fit, int* top, int* rows);
// Whether overlays can be copied into images of this swapchain format.
bool overlay_format_ok(VkFormat f);
// Where the overlays come from: the on-screen display, the volume bar, the
// rewind strip (and its slide) and the save-state menu, read from the
// present services. Tests put their own in place (null reads the present
// services again).
struct OverlaySource {
  int (*image[4])(const uint32_t** pixels, int* w, int* h);
  float (*slide)(void);
};
void set_overlay_source_for_tests(const OverlaySource* src);

// ---- targets (vk_targets.cpp) ----
extern VkImage s_vram_img, s_raw_img, s_ds_img, s_scratch_img, s_up_img;
extern VkDeviceMemory s_vram_mem, s_raw_mem, s_ds_mem, s_scratch_mem, s_up_mem;
extern VkImageView s_vram_view, s_raw_view, s_ds_view, s_scratch_view, s_up_view;
extern VkFormat s_ds_format;
extern VkRenderPass s_rpass;
extern VkFramebuffer s_fbo;
extern VkSampler s_samp;
extern VkDescriptorSetLayout s_dsl_tex, s_dsl_blit, s_dsl_pack;
extern VkDescriptorPool s_dpool;
extern VkDescriptorSet s_ds_tex, s_ds_pack;
extern VkDescriptorSet s_ds_blit_ring[64];
extern VkPipelineLayout s_pl_geo, s_pl_tex, s_pl_blit, s_pl_pack;
extern VkShaderModule s_mod_geo_v, s_mod_geo_f, s_mod_tex_v, s_mod_tex_f, s_mod_blit_v, s_mod_blit_f;
extern VkPipeline s_pipe_pack;
extern VkBuffer s_vbuf, s_tbuf;
extern VkDeviceMemory s_vbuf_mem, s_tbuf_mem;
int create_vram_image(void);
int create_render_targets(void);
void targets_release(void);
VkShaderModule make_module(const uint32_t* words, uint64_t bytes);
// The next set of the blit ring written with view as its source (syncing
// first when the ring is used up).
VkDescriptorSet next_blit_set(VkImageView view);

// ---- upload queue and drawing state (vk_upload.cpp) ----
extern uint16_t* s_vram;
extern int s_texfilter, s_semi_en, s_semi_mode, s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_pc_valid;
extern float s_pc_x[3], s_pc_y[3];
extern int s_pq_valid;
extern float s_pq[3];
extern int s_da_x1, s_da_y1, s_da_x2, s_da_y2;
struct UpRect {
  int valid, x0, y0, x1, y1;
};
constexpr int kUpMax = 64;
extern UpRect s_up_rects[kUpMax];
extern int s_up_nrects;
extern int s_depth24_skip_up;
extern bool s_gpu_dirty;
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload(void);
// The area of CPU-only transfers made while a 24-bit picture is shown: a
// readback leaves it alone, and leaving 24-bit mode uploads it.
extern bool s_cpu_only_valid;
extern int s_cpu_only_x0, s_cpu_only_y0, s_cpu_only_x1, s_cpu_only_y1;
extern GpuBackend VK_BACKEND;

// ---- drawing (vk_draw.cpp) ----
VkPipeline get_pipeline(uint32_t kind, uint32_t blend, uint32_t stencil, uint32_t colour_off);
void pipelines_release(void);
void flush_geometry(void);
void flush_tex_batch(void);
void flush_batches(void);  // textured, then geometry
// Opens the VRAM drawing pass on cb (transition, barriers, begin, viewport).
void vram_pass_begin(VkCommandBuffer cb);
void tri3(const float* c0, const float* c1, const float* c2, float x0, float y0, float x1, float y1, float x2,
          float y2);
void line_quad(int x0, int y0, int x1, int y1, const float* c0, const float* c1);
struct UvBox {
  int u_min, v_min, u_max, v_max;
};
void gpu_textured_triangle(const int* x, const int* y, int* u, int* v, const float* col, uint16_t page, int clut_x,
                           int clut_y, int raw, int semi, const UvBox* box);
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                       uint16_t page, int semi);
// The box and the adjusted u values of a rectangle's axis (u0, u1 in and out).
void rect_axis(int* c0, int* c1, int* mn, int* mx);
// The per-axis box and coordinate adjustment of an untextured-box triangle.
UvBox tri_uv_adjust(const int* x, const int* y, int* u, int* v, bool perspective);
extern bool s_geo_mirror_suppress;

// ---- readback (vk_readback.cpp) ----
struct PackRect {
  int valid, x0, y0, x1, y1;
};
extern PackRect s_pack_dirty;
void pack_unite(int x0, int y0, int x1, int y1);
void pack_flush(void);

// ---- wide surfaces (vk_wide.cpp) ----
extern int s_wide_w, s_wide_offset;
extern int view_enabled, view_shift, view_pad_left, view_pad_right;
extern int s_wide_base[4];
extern int s_wide_cur, s_wide_cur_base;
extern VkImage s_wide_img[4];
extern VkImageView s_wide_view[4];
void wide_free_all(void);
void wide_pass_begin(VkCommandBuffer cb);
int wide_surf_for(int base);

// ---- test seams ----
// Resets every module-wide value to its initial state (tests only; no
// Vulkan object may be alive).
void reset_for_tests(void);

}  // namespace vkr
