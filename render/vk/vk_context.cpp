// The Vulkan context: instance, surface, device and queue through SDL's
// Vulkan loader, every entry point fetched by name, the two frame slots, the
// one-shot work command buffer and its sync, the staging-buffer cache, image
// and buffer creation, layout tracking and the ordered shut-down.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "render/render_platform.h"
#include "render/vk/vk_backend.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"
#include "support/clock.h"

namespace vkr {

// Brings Vulkan up and down for the renderer and owns the handles, the work command buffer and the
// staging buffers that the vkr namespace shares as globals. vk_renderer_init_context runs
// init_steps in a fixed order, from loader to render targets, and a failing step leads to
// release_after_failed_init. Recording code takes the shared buffer from begin_oneshot, changes
// image layouts through img_to and submits with vk_gpu_sync_internal. Upload memory comes from
// make_staging and goes back through pending_add or staging_release. Device loss is latched by
// check_result, after which no new work buffer is opened.
#define VKR_DEFINE_FN(name) PFN_##name p_##name = nullptr;
// Each list macro applies VKR_DEFINE_FN to its names, giving one null pointer per entry point.
// init_steps walks the same lists to fill them, so a name added to a list is both defined and
// fetched.
VKR_LOADER_FNS(VKR_DEFINE_FN)
VKR_INSTANCE_FNS(VKR_DEFINE_FN)
VKR_DEVICE_FNS(VKR_DEFINE_FN)
#undef VKR_DEFINE_FN
PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr = nullptr;

// No lock guards this state, so the functions here must not run on two threads at once.
sdl::Window* s_win = nullptr;
VkInstance s_instance = VK_NULL_HANDLE;
VkSurfaceKHR s_surface = VK_NULL_HANDLE;
VkPhysicalDevice s_phys = VK_NULL_HANDLE;
VkPhysicalDeviceMemoryProperties s_memprops{};
uint32_t s_qfam = 0;
VkDevice s_dev = VK_NULL_HANDLE;
VkQueue s_queue = VK_NULL_HANDLE;
VkCommandPool s_cmd_pool = VK_NULL_HANDLE;
VkCommandPool s_work_pool = VK_NULL_HANDLE;
// True from a completed initialisation until shut-down or device loss.
bool s_ctx_ok = false;
bool s_ready = false;
int s_scale = 1;
int s_aspect_num = 4, s_aspect_den = 3;
int s_present_mode_req = 1;
// Set once by check_result and cleared when vk_renderer_init_context starts a new attempt.
bool s_device_lost = false;

// One entry per frame slot; the same index selects the command buffer, both semaphores and the
// fence.
VkCommandBuffer s_cmd[2] = {};
VkSemaphore s_sem_acquire[2] = {};
VkSemaphore s_sem_render[2] = {};
VkFence s_fence[2] = {};

// The work buffer being recorded, null when none is open.
VkCommandBuffer s_work_cb = VK_NULL_HANDLE;
bool s_work_pending = false;
// Staging buffers waiting for the next sync to release them; only the first s_pending_n entries
// are valid.
VkBuffer s_pending_buf[kPendingMax] = {};
VkDeviceMemory s_pending_mem[kPendingMax] = {};
int s_pending_n = 0;
uint32_t s_ds_blit_idx = 0;
uint8_t* s_vmap = nullptr;
// Counted in records of 24 bytes: s_vbase is where the current run starts in s_vmap, s_vcount its
// length.
uint32_t s_vcount = 0, s_vbase = 0;
uint8_t* s_tmap = nullptr;
// The same scheme for records of 76 bytes in s_tmap.
uint32_t s_tcount = 0, s_tbase = 0;

StagingEntry s_staging_cache[kStagingCache] = {};

// They start undefined, which is also the layout make_image creates images in, so the tracked and
// the real layout agree before the first transition.
VkImageLayout s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED, s_raw_layout = VK_IMAGE_LAYOUT_UNDEFINED,
              s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED, s_scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED,
              s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
VkImageLayout s_wide_layout[4] = {};

PerfRecord s_perf_cur{};

namespace {

// ---- the platform: the installed render platform, and the clock ----
bool sdl_load(void) { return render_platform()->vulkan_load_library(nullptr); }
PFN_vkGetInstanceProcAddr sdl_proc(void) {
  return reinterpret_cast<PFN_vkGetInstanceProcAddr>(render_platform()->vulkan_instance_proc_addr());
}
const char* const* sdl_exts(uint32_t* count) { return render_platform()->vulkan_instance_extensions(count); }
// The platform table carries handles as 64-bit values, hence the casts in both directions. *out is
// written only on success.
bool sdl_surface(sdl::Window* w, VkInstance inst, VkSurfaceKHR* out) {
  uint64_t s = 0;
  if (!render_platform()->vulkan_create_surface(w, reinterpret_cast<uint64_t>(inst), &s)) return false;
  *out = reinterpret_cast<VkSurfaceKHR>(s);
  return true;
}
// Asks for pixels, not points: the two differ on high-density displays, and Vulkan surfaces are
// measured in pixels.
bool sdl_size(sdl::Window* w, int* x, int* y) { return render_platform()->window_size_in_pixels(w, x, y); }

// Filled by position, so the order must follow the fields of VkPlatform. The last two entries
// belong together: us_since divides ticks of the first by the rate from the second.
const VkPlatform kSdlPlatform = {sdl_load, sdl_proc, sdl_exts, sdl_surface, sdl_size, support_clock_ns,
                                 support_clock_frequency};
const VkPlatform* s_platform = &kSdlPlatform;

// Makes the command buffers, semaphores and fences of the two frame slots. After a failure the
// objects already made stay in their arrays, where vk_renderer_shutdown finds and destroys them.
bool create_sync(void) {
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = s_cmd_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 2;
  if (p_vkAllocateCommandBuffers(s_dev, &ai, s_cmd) != VK_SUCCESS) {
    msg("vkAllocateCommandBuffers failed");
    return false;
  }
  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  // Created signalled, so the first wait on a slot returns at once; an unsignalled fence would
  // block on a frame that was never submitted.
  fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  for (int i = 0; i < 2; ++i) {
    if (p_vkCreateSemaphore(s_dev, &si, nullptr, &s_sem_acquire[i]) != VK_SUCCESS ||
        p_vkCreateSemaphore(s_dev, &si, nullptr, &s_sem_render[i]) != VK_SUCCESS ||
        p_vkCreateFence(s_dev, &fi, nullptr, &s_fence[i]) != VK_SUCCESS) {
      msg("sync object creation failed");
      return false;
    }
  }
  return true;
}

// Everything a failed initialisation had made, released so that the host
// continues on software with nothing of Vulkan left behind.
void release_after_failed_init(void) {
  // vk_renderer_shutdown returns at once without a device, so a failure before the device exists
  // has to release the surface and the instance here.
  if (s_dev != VK_NULL_HANDLE) {
    vk_renderer_shutdown();
  } else {
    // The function pointer is tested as well as the handle, because the instance can exist while
    // fetching its entry points stopped halfway. The surface goes first, since it belongs to the
    // instance.
    if (s_surface != VK_NULL_HANDLE && p_vkDestroySurfaceKHR) p_vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
    s_surface = VK_NULL_HANDLE;
    if (s_instance != VK_NULL_HANDLE && p_vkDestroyInstance) p_vkDestroyInstance(s_instance, nullptr);
    s_instance = VK_NULL_HANDLE;
  }
  s_ctx_ok = false;
  s_ready = false;
}

// Runs each step only after the ones it depends on and returns false at the first failure, leaving
// what was made in the globals for release_after_failed_init.
bool init_steps(sdl::Window* window) {
  s_win = window;
  const VkPlatform* pf = s_platform;
  if (!pf->load_library()) {
    msg("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    return false;
  }
  p_vkGetInstanceProcAddr = pf->get_proc_addr();
  if (p_vkGetInstanceProcAddr == nullptr) {
    msg("no vkGetInstanceProcAddr from SDL");
    return false;
  }
  char line[320];
// Fetches one entry point by name into its p_ pointer. The hidden return leaves init_steps itself,
// so the macro works only inside a function that returns bool and has a buffer called line.
#define VKR_FETCH(inst, name)                                                                  \
  p_##name = reinterpret_cast<PFN_##name>(p_vkGetInstanceProcAddr(inst, #name));              \
  if (p_##name == nullptr) {                                                                    \
    std::snprintf(line, sizeof line, "missing %s", #name);                                      \
    msg(line);                                                                                  \
    return false;                                                                               \
  }
#define VKR_FETCH_NULL(name) VKR_FETCH(VK_NULL_HANDLE, name)
  // These are the entry points that can be looked up before an instance exists, so the lookup
  // passes a null instance.
  VKR_LOADER_FNS(VKR_FETCH_NULL)

  uint32_t n_ext = 0;
  const char* const* exts = pf->instance_extensions(&n_ext);
  if (exts == nullptr) {
    msg("SDL_Vulkan_GetInstanceExtensions failed");
    return false;
  }
  // The names array holds 16 entries, so the count is capped before the copy.
  if (n_ext > 16) n_ext = 16;
  const char* names[16];
  for (uint32_t i = 0; i < n_ext; ++i) names[i] = exts[i];

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "velkarion";
  app.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = n_ext;
  ici.ppEnabledExtensionNames = names;
  if (p_vkCreateInstance(&ici, nullptr, &s_instance) != VK_SUCCESS) {
    // A failed create leaves no usable handle, and the clean-up decides by comparing with null.
    s_instance = VK_NULL_HANDLE;
    msg("vkCreateInstance failed");
    return false;
  }
#define VKR_FETCH_INST(name) VKR_FETCH(s_instance, name)
  // Instance-level lookups need the live instance, so they can't join the loader list above.
  VKR_INSTANCE_FNS(VKR_FETCH_INST)

  if (!pf->create_surface(s_win, s_instance, &s_surface)) {
    s_surface = VK_NULL_HANDLE;
    msg("SDL_Vulkan_CreateSurface failed");
    return false;
  }

  // The surface comes before the device choice because present support is asked per queue family
  // for this very surface.
  uint32_t n_dev = 0;
  p_vkEnumeratePhysicalDevices(s_instance, &n_dev, nullptr);
  if (n_dev == 0) {
    msg("no Vulkan physical devices");
    return false;
  }
  // The first call only counted the devices. The cap keeps the second call within the array, which
  // then sets n_dev to the number written.
  if (n_dev > 8) n_dev = 8;
  VkPhysicalDevice devs[8] = {};
  p_vkEnumeratePhysicalDevices(s_instance, &n_dev, devs);
  // Every usable device scores at least 1, so starting at 0 lets the first one win over none.
  int best_score = 0;
  VkPhysicalDevice best = VK_NULL_HANDLE;
  uint32_t best_fam = 0;
  VkPhysicalDeviceProperties best_props{};
  for (uint32_t d = 0; d < n_dev; ++d) {
    VkPhysicalDeviceProperties props{};
    p_vkGetPhysicalDeviceProperties(devs[d], &props);
    uint32_t n_fam = 0;
    p_vkGetPhysicalDeviceQueueFamilyProperties(devs[d], &n_fam, nullptr);
    if (n_fam > 16) n_fam = 16;
    VkQueueFamilyProperties fams[16] = {};
    p_vkGetPhysicalDeviceQueueFamilyProperties(devs[d], &n_fam, fams);
    int fam = -1;
    // Stops at the first family that can both draw and present, because a single queue is used for
    // both. A device without such a family is passed over.
    for (uint32_t f = 0; f < n_fam && fam < 0; ++f) {
      VkBool32 present = VK_FALSE;
      p_vkGetPhysicalDeviceSurfaceSupportKHR(devs[d], f, s_surface, &present);
      if ((fams[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) && present) fam = static_cast<int>(f);
    }
    if (fam < 0) continue;
    // A discrete GPU beats any other type, and the strict comparison keeps the earlier device on a
    // tie. With scores 1, 2, 2 in enumeration order the second device is chosen.
    const int score = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
    if (score > best_score) {
      best_score = score;
      best = devs[d];
      best_fam = static_cast<uint32_t>(fam);
      best_props = props;
    }
  }
  if (best == VK_NULL_HANDLE) {
    msg("no graphics+present queue family");
    return false;
  }
  s_phys = best;
  s_qfam = best_fam;
  // Kept for mem_type, which every later allocation consults, so this must precede the first image
  // or buffer.
  p_vkGetPhysicalDeviceMemoryProperties(s_phys, &s_memprops);
  std::snprintf(line, sizeof line, "device = %s", best_props.deviceName);
  msg(line);

  const float prio = 1.0f;
  VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qci.queueFamilyIndex = s_qfam;
  qci.queueCount = 1;
  qci.pQueuePriorities = &prio;
  const char* dev_ext = "VK_KHR_swapchain";
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  dci.enabledExtensionCount = 1;
  dci.ppEnabledExtensionNames = &dev_ext;
  if (p_vkCreateDevice(s_phys, &dci, nullptr, &s_dev) != VK_SUCCESS) {
    s_dev = VK_NULL_HANDLE;
    msg("vkCreateDevice failed");
    return false;
  }
// Looks entry points up through the device, which gives pointers for this device only; they must
// be fetched again after a new device is made.
#define VKR_FETCH_DEV(name)                                                                    \
  p_##name = reinterpret_cast<PFN_##name>(p_vkGetDeviceProcAddr(s_dev, #name));               \
  if (p_##name == nullptr) {                                                                    \
    std::snprintf(line, sizeof line, "missing %s", #name);                                      \
    msg(line);                                                                                  \
    return false;                                                                               \
  }
  VKR_DEVICE_FNS(VKR_FETCH_DEV)
  p_vkGetDeviceQueue(s_dev, s_qfam, 0, &s_queue);

  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets the command buffer of one frame slot be reset and recorded again without touching the
  // other.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = s_qfam;
  if (p_vkCreateCommandPool(s_dev, &pci, nullptr, &s_cmd_pool) != VK_SUCCESS) {
    s_cmd_pool = VK_NULL_HANDLE;
    msg("vkCreateCommandPool failed");
    return false;
  }
  // The work pool is for short-lived buffers. It lacks the per-buffer reset flag, so its buffers
  // can only be reset together through the pool.
  pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  if (p_vkCreateCommandPool(s_dev, &pci, nullptr, &s_work_pool) != VK_SUCCESS) {
    s_work_pool = VK_NULL_HANDLE;
    msg("vkCreateCommandPool(work) failed");
    return false;
  }
  // From here on the helpers use the device, the queue and the pools made above. Each failure
  // returns at once, and the shut-down path handles a partly built context because the device
  // already exists.
  if (!create_swapchain()) return false;
  if (!create_sync()) return false;
  if (!create_vram_image()) return false;
  if (!create_render_targets()) return false;
  return true;
#undef VKR_FETCH
#undef VKR_FETCH_NULL
#undef VKR_FETCH_INST
#undef VKR_FETCH_DEV
}

}  // namespace

const VkPlatform* platform(void) { return s_platform; }
// Null restores the SDL table. The pointer is kept, not the contents, so a test's table must stay
// alive while installed.
void set_platform_for_tests(const VkPlatform* p) { s_platform = p != nullptr ? p : &kSdlPlatform; }

void msg(const char* text) { std::printf("velkarion: vulkan: %s\n", text); }

// Multiplies before dividing so that short spans keep their microseconds: 5000 ticks at 10,000,000
// per second give 500. A zero frequency returns 0 instead of dividing by it.
uint32_t us_since(uint64_t t0) {
  const uint64_t freq = s_platform->frequency();
  if (freq == 0) return 0;
  const uint64_t t1 = s_platform->counter();
  return static_cast<uint32_t>((t1 - t0) * 1000000ull / freq);
}

// Only VK_SUCCESS counts as success; other codes, including positive status codes, return false.
// Device loss also clears s_ctx_ok, and the flag test keeps the message from repeating.
bool check_result(VkResult r) {
  if (r == VK_SUCCESS) return true;
  if (r == VK_ERROR_DEVICE_LOST && !s_device_lost) {
    s_device_lost = true;
    s_ctx_ok = false;
    msg("device lost; the renderer stops");
  }
  return false;
}

// Returns the first memory type that the resource allows and that has all wanted properties, or
// -1. With type_bits 6 (types 1 and 2), a type 1 lacking a wanted flag is skipped and 2 is
// returned if it has them all. Callers must test for -1 before allocating.
int mem_type(uint32_t type_bits, VkMemoryPropertyFlags want) {
  for (uint32_t i = 0; i < s_memprops.memoryTypeCount && i < 32; ++i)
    if ((type_bits & (1u << i)) && (s_memprops.memoryTypes[i].propertyFlags & want) == want) return static_cast<int>(i);
  return -1;
}

// Gives the accesses and pipeline stages that go with a layout. img_to uses it for both sides of a
// transition, so a layout missing from the switch gets no access mask at all.
void layout_access(VkImageLayout layout, VkAccessFlags* access, VkPipelineStageFlags* stage) {
  switch (layout) {
    case VK_IMAGE_LAYOUT_GENERAL:
      *access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
      *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
      break;
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      *access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
      *stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      break;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      *access = VK_ACCESS_SHADER_READ_BIT;
      *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
      break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
      *access = VK_ACCESS_TRANSFER_READ_BIT;
      *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
      break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      *access = VK_ACCESS_TRANSFER_WRITE_BIT;
      *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
      break;
    // Right as a source for a fresh image: there are no earlier writes to make visible and nothing
    // to wait for.
    default:  // undefined and the depth-stencil layouts
      *access = 0;
      *stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
      break;
  }
}

// Covers exactly one mip level and one array layer, which is all that make_image creates.
void image_barrier(VkCommandBuffer cb, VkImage img, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
                   VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
                   VkPipelineStageFlags dst_stage) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = to;
  // No ownership moves between queue families; the renderer has a single queue.
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {aspect, 0, 1, 0, 1};
  p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Records the transition and updates the tracked layout at recording time, not when the GPU runs
// it. Command buffers must therefore be submitted in the order they were recorded, or the tracked
// layout stops matching the image.
void img_to(VkCommandBuffer cb, VkImage img, VkImageLayout* layout, VkImageLayout new_layout) {
  // No barrier is recorded when the layout already fits, so two uses in the same layout get no
  // ordering from here; a caller that needs it must record its own through image_barrier.
  if (*layout == new_layout) return;
  VkAccessFlags src_access, dst_access;
  VkPipelineStageFlags src_stage, dst_stage;
  layout_access(*layout, &src_access, &src_stage);
  layout_access(new_layout, &dst_access, &dst_stage);
  image_barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, *layout, new_layout, src_access, dst_access, src_stage, dst_stage);
  *layout = new_layout;
}

// Hands out the one shared work buffer, opening it on first use, so that many small operations go
// to the queue in one submit. Returns null without a device, after device loss or when allocation
// fails, and callers must check for that.
VkCommandBuffer begin_oneshot(void) {
  // Counts requests, not buffers: three calls before a sync add 3 but open one buffer.
  ++s_perf_cur.oneshot;
  if (s_work_cb != VK_NULL_HANDLE) return s_work_cb;
  if (s_dev == VK_NULL_HANDLE || s_device_lost) return VK_NULL_HANDLE;
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = s_work_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  if (p_vkAllocateCommandBuffers(s_dev, &ai, &cb) != VK_SUCCESS || cb == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  p_vkBeginCommandBuffer(cb, &bi);
  s_work_cb = cb;
  return cb;
}

// Submits the open work buffer, then releases pending staging buffers and moves the current vertex
// runs to the front of their maps. The clean-up runs even when a Vulkan call fails; the result
// only tells whether one did. Command buffers obtained from begin_oneshot earlier must not be
// recorded into afterwards.
bool vk_gpu_sync_internal(void) {
  ++s_perf_cur.sync;
  bool ok = true;
  if (s_work_cb != VK_NULL_HANDLE) {
    p_vkEndCommandBuffer(s_work_cb);
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &s_work_cb;
    if (!check_result(p_vkQueueSubmit(s_queue, 1, &si, VK_NULL_HANDLE))) ok = false;
    ++s_perf_cur.submit;
    // Cleared even after a failed submit, because the buffer has been ended and can't take more
    // commands; the next begin_oneshot opens a new one.
    s_work_cb = VK_NULL_HANDLE;
  }
  if (s_work_pending) {
    const uint64_t t0 = s_platform->counter();
    if (!check_result(p_vkQueueWaitIdle(s_queue))) ok = false;
    s_perf_cur.wait_us += us_since(t0);
    p_vkResetCommandPool(s_dev, s_work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
    s_work_pending = false;
  }
  for (int i = 0; i < s_pending_n; ++i) staging_release(s_pending_buf[i], s_pending_mem[i]);
  s_pending_n = 0;
  s_ds_blit_idx = 0;
  if (s_vmap != nullptr) {
    // Keeps the current run by sliding it to the start. With s_vbase 100 and s_vcount 10, bytes
    // 2400 to 2639 move to 0 to 239. memmove is needed because the ranges overlap when the run is
    // longer than its offset.
    if (s_vcount != 0 && s_vbase != 0) std::memmove(s_vmap, s_vmap + s_vbase * 24ull, s_vcount * 24ull);
    s_vbase = 0;
  }
  if (s_tmap != nullptr) {
    if (s_tcount != 0 && s_tbase != 0) std::memmove(s_tmap, s_tmap + s_tbase * 76ull, s_tcount * 76ull);
    s_tbase = 0;
  }
  return ok;
}

// Returns 1 with a mapped buffer of at least the given size, reusing a cached one if possible, or
// 0 on failure with the outputs untouched. The caller gives it back through pending_add when
// recorded commands use it, or through staging_release.
int make_staging(uint64_t size, VkBuffer* buf, VkDeviceMemory* mem, void** map) {
  int best = -1;
  for (int i = 0; i < kStagingCache; ++i) {
    const StagingEntry& e = s_staging_cache[i];
    if (e.buf == VK_NULL_HANDLE || e.in_use || e.capacity < size) continue;
    // Takes the tightest fit, which leaves large buffers for large requests: with 64, 256 and 1024
    // KB free, a request for 100 KB gets the 256 KB one.
    if (best < 0 || e.capacity < s_staging_cache[best].capacity) best = i;
  }
  if (best >= 0) {
    StagingEntry& e = s_staging_cache[best];
    e.in_use = 1;
    *buf = e.buf;
    *mem = e.mem;
    *map = e.map;
    return 1;
  }
  if (s_dev == VK_NULL_HANDLE || size == 0) return 0;
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = size;
  bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer b = VK_NULL_HANDLE;
  if (p_vkCreateBuffer(s_dev, &bci, nullptr, &b) != VK_SUCCESS) return 0;
  VkMemoryRequirements req;
  p_vkGetBufferMemoryRequirements(s_dev, b, &req);
  // Coherent memory makes CPU writes visible to the device without explicit flushes, so the
  // mapping can stay open for the life of the buffer.
  const int type = mem_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkDeviceMemory m = VK_NULL_HANDLE;
  VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = static_cast<uint32_t>(type);
  if (type < 0 || p_vkAllocateMemory(s_dev, &mai, nullptr, &m) != VK_SUCCESS) {
    p_vkDestroyBuffer(s_dev, b, nullptr);
    return 0;
  }
  p_vkBindBufferMemory(s_dev, b, m, 0);
  void* p = nullptr;
  if (p_vkMapMemory(s_dev, m, 0, size, 0, &p) != VK_SUCCESS || p == nullptr) {
    p_vkDestroyBuffer(s_dev, b, nullptr);
    p_vkFreeMemory(s_dev, m, nullptr);
    return 0;
  }
  // Takes the first empty cache slot and marks it in use. When the cache is full the buffer is
  // still returned, but staging_release will then destroy it instead of keeping it.
  for (int i = 0; i < kStagingCache; ++i) {
    if (s_staging_cache[i].buf != VK_NULL_HANDLE) continue;
    s_staging_cache[i] = StagingEntry{b, m, size, p, 1};
    break;
  }
  ++s_perf_cur.alloc;
  s_perf_cur.alloc_kb += static_cast<uint32_t>(size / 1024);
  *buf = b;
  *mem = m;
  *map = p;
  return 1;
}

// Frees the buffer for good, cached or not and even if marked in use, so the GPU must be finished
// with it. Clearing the entry makes its slot available to make_staging again.
void staging_destroy(VkBuffer buf, VkDeviceMemory mem) {
  if (buf == VK_NULL_HANDLE) return;
  for (StagingEntry& e : s_staging_cache) {
    if (e.buf == buf && e.mem == mem) {
      if (e.map != nullptr) p_vkUnmapMemory(s_dev, e.mem);
      p_vkDestroyBuffer(s_dev, e.buf, nullptr);
      p_vkFreeMemory(s_dev, e.mem, nullptr);
      e = StagingEntry{};
      return;
    }
  }
  p_vkUnmapMemory(s_dev, mem);
  p_vkDestroyBuffer(s_dev, buf, nullptr);
  p_vkFreeMemory(s_dev, mem, nullptr);
}

// A cached buffer is only marked free and keeps its memory and mapping for the next make_staging.
// One that never got a slot is destroyed on the spot.
void staging_release(VkBuffer buf, VkDeviceMemory mem) {
  if (buf == VK_NULL_HANDLE) return;
  for (StagingEntry& e : s_staging_cache) {
    if (e.buf == buf && e.mem == mem) {
      e.in_use = 0;
      return;
    }
  }
  p_vkUnmapMemory(s_dev, mem);
  p_vkDestroyBuffer(s_dev, buf, nullptr);
  p_vkFreeMemory(s_dev, mem, nullptr);
}

// Hands a staging buffer over to the next sync, which releases it. The caller must not release it
// as well.
void pending_add(VkBuffer buf, VkDeviceMemory mem) {
  // The sync empties the list, so the index below stays inside the arrays. It also submits the
  // open work buffer, so a caller must fetch a new one with begin_oneshot before recording more.
  if (s_pending_n >= kPendingMax) vk_gpu_sync_internal();
  s_pending_buf[s_pending_n] = buf;
  s_pending_mem[s_pending_n] = mem;
  ++s_pending_n;
}

// Makes a 2D image with device-local memory and, if view is not null, a view of it. On failure it
// returns 0 and leaves whatever was already made in the outputs, so the caller still has to
// release those handles.
int make_image(VkFormat format, int width, int height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* img, VkDeviceMemory* mem, VkImageView* view) {
  VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = format;
  ici.extent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
  ici.mipLevels = 1;
  ici.arrayLayers = 1;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = usage;
  ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (p_vkCreateImage(s_dev, &ici, nullptr, img) != VK_SUCCESS) {
    *img = VK_NULL_HANDLE;
    msg("image create failed");
    return 0;
  }
  VkMemoryRequirements req;
  p_vkGetImageMemoryRequirements(s_dev, *img, &req);
  const int type = mem_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = static_cast<uint32_t>(type);
  // The type is tested before the allocation runs, so the cast of -1 above never reaches Vulkan.
  if (type < 0 || p_vkAllocateMemory(s_dev, &mai, nullptr, mem) != VK_SUCCESS) {
    *mem = VK_NULL_HANDLE;
    msg("image memory alloc failed");
    return 0;
  }
  p_vkBindImageMemory(s_dev, *img, *mem, 0);
  if (view != nullptr) {
    VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vci.image = *img;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = format;
    vci.subresourceRange = {aspect, 0, 1, 0, 1};
    if (p_vkCreateImageView(s_dev, &vci, nullptr, view) != VK_SUCCESS) {
      *view = VK_NULL_HANDLE;
      msg("image view failed");
      return 0;
    }
  }
  return 1;
}

// Makes a vertex buffer the CPU writes directly. It bypasses the staging cache, so its handles
// belong to the caller, including those left behind by a failure.
int create_buffer_mapped(uint64_t size, VkBuffer* buf, VkDeviceMemory* mem, void** map) {
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = size;
  bci.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (p_vkCreateBuffer(s_dev, &bci, nullptr, buf) != VK_SUCCESS) {
    *buf = VK_NULL_HANDLE;
    msg("vertex buffer failed");
    return 0;
  }
  VkMemoryRequirements req;
  p_vkGetBufferMemoryRequirements(s_dev, *buf, &req);
  const int type = mem_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = static_cast<uint32_t>(type);
  if (type < 0 || p_vkAllocateMemory(s_dev, &mai, nullptr, mem) != VK_SUCCESS) {
    *mem = VK_NULL_HANDLE;
    msg("vertex buffer memory failed");
    return 0;
  }
  p_vkBindBufferMemory(s_dev, *buf, *mem, 0);
  p_vkMapMemory(s_dev, *mem, 0, size, 0, map);
  return 1;
}

// Resets only the window, the flags and the settings; Vulkan handles and the installed platform
// table stay as they are.
void reset_for_tests(void) {
  s_win = nullptr;
  s_ctx_ok = s_ready = s_device_lost = false;
  s_scale = 1;
  s_aspect_num = 4;
  s_aspect_den = 3;
  s_present_mode_req = 1;
}

}  // namespace vkr

using namespace vkr;

extern "C" {

// Calling it again while the context is up returns true and ignores the window argument.
bool vk_renderer_init_context(sdl::Window* window) {
  if (s_ctx_ok) return true;
  // Must come before init_steps, since begin_oneshot refuses to open a buffer while the flag is
  // set.
  s_device_lost = false;
  if (!init_steps(window)) {
    release_after_failed_init();
    return false;
  }
  s_ctx_ok = true;
  msg("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
  return true;
}

// Both numbers must be positive; otherwise the pair falls back to 4:3, so neither stored value is
// ever 0 or negative.
void vk_renderer_set_display_aspect(int num, int den) {
  if (num > 0 && den > 0) {
    s_aspect_num = num;
    s_aspect_den = den;
  } else {
    s_aspect_num = 4;
    s_aspect_den = 3;
  }
}

// Any non-zero mode is stored as 1.
void vk_renderer_set_present_mode(int mode) { s_present_mode_req = mode != 0 ? 1 : 0; }

// Releases children before parents: resources, swapchain and pools, then the device, the surface
// and last the instance. Handles are nulled on the way, and a second call returns at once because
// s_dev is null.
void vk_renderer_shutdown(void) {
  if (s_dev == VK_NULL_HANDLE) return;
  // Vulkan forbids destroying objects the GPU still uses, so this comes before every release.
  p_vkDeviceWaitIdle(s_dev);
  present_release_all();
  // Moves pending staging buffers back to the cache first, so the loop below destroys them along
  // with the idle ones.
  vk_gpu_sync_internal();
  for (StagingEntry& e : s_staging_cache)
    if (e.buf != VK_NULL_HANDLE) staging_destroy(e.buf, e.mem);
  wide_free_all();
  pipelines_release();
  targets_release();
  // Each handle is tested because a failed initialisation can arrive here with only some of them
  // made.
  for (int i = 0; i < 2; ++i) {
    if (s_sem_acquire[i]) p_vkDestroySemaphore(s_dev, s_sem_acquire[i], nullptr);
    if (s_sem_render[i]) p_vkDestroySemaphore(s_dev, s_sem_render[i], nullptr);
    if (s_fence[i]) p_vkDestroyFence(s_dev, s_fence[i], nullptr);
    s_sem_acquire[i] = s_sem_render[i] = VK_NULL_HANDLE;
    s_fence[i] = VK_NULL_HANDLE;
    s_cmd[i] = VK_NULL_HANDLE;
  }
  pp_release_swapchain();
  if (s_swapchain) p_vkDestroySwapchainKHR(s_dev, s_swapchain, nullptr);
  s_swapchain = VK_NULL_HANDLE;
  // Destroying a pool frees its command buffers, which is why s_cmd and s_work_cb are only set to
  // null.
  if (s_work_pool) p_vkDestroyCommandPool(s_dev, s_work_pool, nullptr);
  if (s_cmd_pool) p_vkDestroyCommandPool(s_dev, s_cmd_pool, nullptr);
  s_work_pool = s_cmd_pool = VK_NULL_HANDLE;
  s_work_cb = VK_NULL_HANDLE;
  s_work_pending = false;
  p_vkDestroyDevice(s_dev, nullptr);
  s_dev = VK_NULL_HANDLE;
  s_queue = VK_NULL_HANDLE;
  // The surface has to outlive the swapchain built on it and go before the instance that owns it.
  if (s_surface) p_vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
  s_surface = VK_NULL_HANDLE;
  if (s_instance) p_vkDestroyInstance(s_instance, nullptr);
  s_instance = VK_NULL_HANDLE;
  s_ctx_ok = false;
}

}  // extern "C"

GpuBackend* vk_backend_get(void) { return &VK_BACKEND; }
