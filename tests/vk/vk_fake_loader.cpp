/*
 * Stands between the renderer and the real Vulkan loader by answering its function lookups. The
 * renderer gets f_GetInstanceProcAddr from the platform table, and each lookup yields either a
 * wrapper or the driver's own pointer. Wrappers read the shared configuration, note arguments in
 * the shared record, and then fail, invent an answer or forward the call. Order matters: p_proc
 * stores the real instance lookup before anything can be resolved, and looking up
 * vkGetDeviceProcAddr stores the real device lookup that the device-level wrappers need.
 */
#include "tests/vk/vk_fake_loader.h"

#include <cstring>

#include "host/sdl/sdl_adapter.h"

namespace vkfake {
namespace {

// Wrappers read this when they are called, not when they are looked up, so a test can arm or clear
// a failure after init has already resolved its pointers. The device list is the exception: see
// f_GetInstanceProcAddr.
Config g_config;
Record g_record;
PFN_vkGetInstanceProcAddr g_real_gipa = nullptr;
PFN_vkGetDeviceProcAddr g_real_gdpa = nullptr;
// Owns the characters that g_ext_ptrs points to; both stay valid until the next p_exts call.
std::vector<std::string> g_ext_names;
std::vector<const char*> g_ext_ptrs;

// Resolves the real entry point afresh on each call. The cast is unchecked, so F must be the
// function type that belongs to name.
template <typename F>
F real_i(VkInstance inst, const char* name) {
  return reinterpret_cast<F>(g_real_gipa(inst, name));
}

// Tells invented handles from real ones by value: 0xFA000 to 0xFA00F give 0 to 15, so 0xFA001 is
// device 1, and -1 means a real device. This limits a test to 16 invented devices.
int fake_index(VkPhysicalDevice d) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(d);
  return v >= 0xFA000 && v < 0xFA000 + 16 ? static_cast<int>(v - 0xFA000) : -1;
}

VkResult VKAPI_CALL f_CreateInstance(const VkInstanceCreateInfo* ci, const VkAllocationCallbacks* a, VkInstance* out) {
  g_record.instance_extensions = ci->enabledExtensionCount;
  std::vector<const char*> keep;
  // The real vkCreateInstance rejects extensions it does not know, so the invented names are taken
  // out here. With 2 names from SDL and 14 fake ones, the record says 16 and the driver sees 2.
  for (uint32_t i = 0; i < ci->enabledExtensionCount; ++i)
    if (std::strncmp(ci->ppEnabledExtensionNames[i], "VK_FAKE_", 8) != 0) keep.push_back(ci->ppEnabledExtensionNames[i]);
  // A shallow copy keeps the application info, layers and pNext chain of the caller, whose
  // structure is const; only the extension list is swapped.
  VkInstanceCreateInfo c = *ci;
  c.enabledExtensionCount = static_cast<uint32_t>(keep.size());
  c.ppEnabledExtensionNames = keep.data();
  return real_i<PFN_vkCreateInstance>(VK_NULL_HANDLE, "vkCreateInstance")(&c, a, out);
}

// Last non-null instance seen in a lookup. The physical-device wrappers receive no instance of
// their own, yet need one to resolve the real function.
VkInstance g_instance = VK_NULL_HANDLE;

// Follows Vulkan's two-call pattern: a null array asks for the count, the second call fills at
// most *n handles and writes back how many it filled.
VkResult VKAPI_CALL f_EnumeratePhysicalDevices(VkInstance, uint32_t* n, VkPhysicalDevice* out) {
  if (out == nullptr) {
    *n = static_cast<uint32_t>(g_config.devices.size());
    return VK_SUCCESS;
  }
  const uint32_t k = std::min<uint32_t>(*n, static_cast<uint32_t>(g_config.devices.size()));
  for (uint32_t i = 0; i < k; ++i) out[i] = fake_device(static_cast<int>(i));
  *n = k;
  return VK_SUCCESS;
}

void VKAPI_CALL f_GetPhysicalDeviceProperties(VkPhysicalDevice d, VkPhysicalDeviceProperties* p) {
  const int i = fake_index(d);
  if (i < 0) return real_i<PFN_vkGetPhysicalDeviceProperties>(g_instance, "vkGetPhysicalDeviceProperties")(d, p);
  *p = VkPhysicalDeviceProperties{};
  p->deviceType = g_config.devices[static_cast<size_t>(i)].type;
  // The structure was zeroed above and one byte is held back, so even a name that is cut off ends
  // in a terminator.
  std::strncpy(p->deviceName, g_config.devices[static_cast<size_t>(i)].name, sizeof p->deviceName - 1);
}

void VKAPI_CALL f_GetQueueFamilies(VkPhysicalDevice d, uint32_t* n, VkQueueFamilyProperties* out) {
  const int i = fake_index(d);
  if (i < 0)
    return real_i<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(g_instance, "vkGetPhysicalDeviceQueueFamilyProperties")(
        d, n, out);
  const auto& fams = g_config.devices[static_cast<size_t>(i)].families;
  if (out == nullptr) {
    *n = static_cast<uint32_t>(fams.size());
    return;
  }
  const uint32_t k = std::min<uint32_t>(*n, static_cast<uint32_t>(fams.size()));
  for (uint32_t f = 0; f < k; ++f) {
    out[f] = VkQueueFamilyProperties{};
    out[f].queueFlags = fams[f].first;
    out[f].queueCount = 1;
  }
  *n = k;
}

// For an invented device, fam indexes the family list directly and must be below the count that
// f_GetQueueFamilies reported.
VkResult VKAPI_CALL f_SurfaceSupport(VkPhysicalDevice d, uint32_t fam, VkSurfaceKHR s, VkBool32* out) {
  const int i = fake_index(d);
  if (i < 0)
    return real_i<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>(g_instance, "vkGetPhysicalDeviceSurfaceSupportKHR")(d, fam, s,
                                                                                                              out);
  *out = g_config.devices[static_cast<size_t>(i)].families[fam].second ? VK_TRUE : VK_FALSE;
  return VK_SUCCESS;
}

// An invented handle is no real object, so it must not reach the driver, which would follow it as
// a pointer. The answer is a device with no memory types or heaps.
void VKAPI_CALL f_MemoryProperties(VkPhysicalDevice d, VkPhysicalDeviceMemoryProperties* p) {
  if (fake_index(d) >= 0) {
    *p = VkPhysicalDeviceMemoryProperties{};
    return;
  }
  real_i<PFN_vkGetPhysicalDeviceMemoryProperties>(g_instance, "vkGetPhysicalDeviceMemoryProperties")(d, p);
}

VkResult VKAPI_CALL f_CreateDevice(VkPhysicalDevice d, const VkDeviceCreateInfo* ci, const VkAllocationCallbacks* a,
                                   VkDevice* out) {
  // Noted before the refusal, because for an invented device these two values are the whole result
  // a test can look at. Only the first queue request is recorded.
  g_record.created_on = d;
  g_record.created_family = ci->pQueueCreateInfos[0].queueFamilyIndex;
  if (fake_index(d) >= 0) return VK_ERROR_INITIALIZATION_FAILED;
  return real_i<PFN_vkCreateDevice>(g_instance, "vkCreateDevice")(d, ci, a, out);
}

void VKAPI_CALL f_FormatProperties(VkPhysicalDevice d, VkFormat f, VkFormatProperties* p) {
  real_i<PFN_vkGetPhysicalDeviceFormatProperties>(g_instance, "vkGetPhysicalDeviceFormatProperties")(d, f, p);
  // Cleared after the real query: no feature flags means no support for any use, which sends the
  // renderer to its other depth-stencil format.
  if (g_config.no_d24 && f == VK_FORMAT_D24_UNORM_S8_UINT) *p = VkFormatProperties{};
}

VkResult VKAPI_CALL f_PresentModes(VkPhysicalDevice d, VkSurfaceKHR s, uint32_t* n, VkPresentModeKHR* out) {
  if (!g_config.fifo_only)
    return real_i<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(g_instance,
                                                                  "vkGetPhysicalDeviceSurfacePresentModesKHR")(d, s, n, out);
  // FIFO is the one mode that Vulkan requires of every surface, so a list holding it alone is
  // still a valid answer.
  if (out != nullptr && *n >= 1) out[0] = VK_PRESENT_MODE_FIFO_KHR;
  *n = 1;
  return VK_SUCCESS;
}

VkResult VKAPI_CALL f_SurfaceCaps(VkPhysicalDevice d, VkSurfaceKHR s, VkSurfaceCapabilitiesKHR* caps) {
  const VkResult r = real_i<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
      g_instance, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(d, s, caps);
  // Only the current extent is replaced; the limits and the result code stay those of the real
  // surface.
  if (g_config.zero_extent) caps->currentExtent = {0, 0};
  return r;
}

// ---- device level ----
VkDevice g_device = VK_NULL_HANDLE;
// Device-level counterpart of real_i. Works only after f_GetDeviceProcAddr has run, which sets
// g_device, and after vkGetDeviceProcAddr itself was looked up through the fake.
template <typename F>
F real_d(const char* name) {
  return reinterpret_cast<F>(g_real_gdpa(g_device, name));
}

VkResult VKAPI_CALL f_CreateSwapchain(VkDevice d, const VkSwapchainCreateInfoKHR* ci, const VkAllocationCallbacks* a,
                                      VkSwapchainKHR* out) {
  // The mode is kept even for a refused attempt, while swapchains counts only the calls passed on
  // to the driver.
  g_record.present_mode = ci->presentMode;
  if (g_config.fail_swapchain) return VK_ERROR_INITIALIZATION_FAILED;
  ++g_record.swapchains;
  return real_d<PFN_vkCreateSwapchainKHR>("vkCreateSwapchainKHR")(d, ci, a, out);
}

VkResult VKAPI_CALL f_AllocateCommandBuffers(VkDevice d, const VkCommandBufferAllocateInfo* ai, VkCommandBuffer* out) {
  // Matches single-buffer allocations from the renderer's work pool and lets the others through,
  // so the remaining command buffers can still be made while the failure is armed.
  if (g_config.fail_work_cb && ai->commandBufferCount == 1 && ai->commandPool == vkr::s_work_pool)
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return real_d<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(d, ai, out);
}

// A refused submission never reaches the queue, so its fence and semaphores are not signalled.
VkResult VKAPI_CALL f_QueueSubmit(VkQueue q, uint32_t n, const VkSubmitInfo* si, VkFence f) {
  if (g_config.fail_submit) {
    ++g_record.submits_refused;
    return VK_ERROR_DEVICE_LOST;
  }
  return real_d<PFN_vkQueueSubmit>("vkQueueSubmit")(q, n, si, f);
}

VkResult VKAPI_CALL f_CreateGraphicsPipelines(VkDevice d, VkPipelineCache c, uint32_t n,
                                              const VkGraphicsPipelineCreateInfo* ci, const VkAllocationCallbacks* a,
                                              VkPipeline* out) {
  if (g_config.fail_graphics_pipelines) return VK_ERROR_OUT_OF_HOST_MEMORY;
  return real_d<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(d, c, n, ci, a, out);
}

VkResult VKAPI_CALL f_AcquireNextImage(VkDevice d, VkSwapchainKHR s, uint64_t t, VkSemaphore sem, VkFence f,
                                       uint32_t* idx) {
  // A countdown rather than a flag: 2 would refuse two acquisitions in a row. A refused one leaves
  // idx unwritten and sem unsignalled.
  if (g_config.out_of_date_once > 0) {
    --g_config.out_of_date_once;
    return VK_ERROR_OUT_OF_DATE_KHR;
  }
  return real_d<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR")(d, s, t, sem, f, idx);
}

VkResult VKAPI_CALL f_CreateBuffer(VkDevice d, const VkBufferCreateInfo* ci, const VkAllocationCallbacks* a,
                                   VkBuffer* out) {
  // Each call uses up at most one counter. With skip_buffers 2 and fail_buffers 1, the first two
  // calls reach the driver, the third fails and the fourth succeeds again.
  if (g_config.skip_buffers > 0) {
    --g_config.skip_buffers;
  } else if (g_config.fail_buffers > 0) {
    --g_config.fail_buffers;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  return real_d<PFN_vkCreateBuffer>("vkCreateBuffer")(d, ci, a, out);
}

// Device functions are intercepted only here. One looked up through f_GetInstanceProcAddr instead
// would get the real pointer and escape the injected failures.
PFN_vkVoidFunction VKAPI_CALL f_GetDeviceProcAddr(VkDevice d, const char* name) {
  g_device = d;
  const std::string n = name;
  if (n == "vkCreateSwapchainKHR") return reinterpret_cast<PFN_vkVoidFunction>(f_CreateSwapchain);
  if (n == "vkAllocateCommandBuffers") return reinterpret_cast<PFN_vkVoidFunction>(f_AllocateCommandBuffers);
  if (n == "vkQueueSubmit") return reinterpret_cast<PFN_vkVoidFunction>(f_QueueSubmit);
  if (n == "vkCreateGraphicsPipelines") return reinterpret_cast<PFN_vkVoidFunction>(f_CreateGraphicsPipelines);
  if (n == "vkAcquireNextImageKHR") return reinterpret_cast<PFN_vkVoidFunction>(f_AcquireNextImage);
  if (n == "vkCreateBuffer") return reinterpret_cast<PFN_vkVoidFunction>(f_CreateBuffer);
  return g_real_gdpa(d, name);
}

PFN_vkVoidFunction VKAPI_CALL f_GetInstanceProcAddr(VkInstance inst, const char* name) {
  // vkCreateInstance is looked up with a null instance, which must not wipe a handle stored
  // earlier.
  if (inst != VK_NULL_HANDLE) g_instance = inst;
  const std::string n = name;
  // Decided at lookup time, so a test has to fill the device list before init. The other
  // physical-device wrappers are handed out regardless and choose by handle on each call.
  const bool fake_devs = !g_config.devices.empty();
  if (n == "vkCreateInstance") return reinterpret_cast<PFN_vkVoidFunction>(f_CreateInstance);
  if (n == "vkGetDeviceProcAddr") {
    g_real_gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(g_real_gipa(inst, name));
    return reinterpret_cast<PFN_vkVoidFunction>(f_GetDeviceProcAddr);
  }
  if (fake_devs && n == "vkEnumeratePhysicalDevices") return reinterpret_cast<PFN_vkVoidFunction>(f_EnumeratePhysicalDevices);
  if (n == "vkGetPhysicalDeviceProperties") return reinterpret_cast<PFN_vkVoidFunction>(f_GetPhysicalDeviceProperties);
  if (n == "vkGetPhysicalDeviceQueueFamilyProperties") return reinterpret_cast<PFN_vkVoidFunction>(f_GetQueueFamilies);
  if (n == "vkGetPhysicalDeviceSurfaceSupportKHR") return reinterpret_cast<PFN_vkVoidFunction>(f_SurfaceSupport);
  if (n == "vkGetPhysicalDeviceMemoryProperties") return reinterpret_cast<PFN_vkVoidFunction>(f_MemoryProperties);
  if (n == "vkCreateDevice") return reinterpret_cast<PFN_vkVoidFunction>(f_CreateDevice);
  if (n == "vkGetPhysicalDeviceFormatProperties") return reinterpret_cast<PFN_vkVoidFunction>(f_FormatProperties);
  if (n == "vkGetPhysicalDeviceSurfacePresentModesKHR") return reinterpret_cast<PFN_vkVoidFunction>(f_PresentModes);
  if (n == "vkGetPhysicalDeviceSurfaceCapabilitiesKHR") return reinterpret_cast<PFN_vkVoidFunction>(f_SurfaceCaps);
  return g_real_gipa(inst, name);
}

bool p_load(void) { return sdl::Vulkan_LoadLibrary(nullptr); }
// Returns null when SDL has no loader to offer, so the renderer sees that at once instead of
// getting a wrapper with nothing behind it.
PFN_vkGetInstanceProcAddr p_proc(void) {
  g_real_gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(sdl::Vulkan_GetVkGetInstanceProcAddr());
  return g_real_gipa != nullptr ? f_GetInstanceProcAddr : nullptr;
}
const char* const* p_exts(uint32_t* count) {
  uint32_t n = 0;
  const char* const* real = sdl::Vulkan_GetInstanceExtensions(&n);
  if (real == nullptr) return nullptr;
  g_ext_names.assign(real, real + n);
  // Fake names go last, so a list cut at its end loses these before SDL's own.
  for (int i = 0; i < g_config.extra_extensions; ++i) g_ext_names.push_back("VK_FAKE_extension_" + std::to_string(i));
  g_ext_ptrs.clear();
  // Pointers are taken only once the names are complete: a push_back could move the strings and
  // leave earlier c_str() results dangling.
  for (const std::string& s : g_ext_names) g_ext_ptrs.push_back(s.c_str());
  *count = static_cast<uint32_t>(g_ext_ptrs.size());
  return g_ext_ptrs.data();
}
// The SDL adapter passes Vulkan handles as 64-bit integers, hence the casts. On failure *out is
// left as it was.
bool p_surface(sdl::Window* w, VkInstance inst, VkSurfaceKHR* out) {
  uint64_t s = 0;
  if (!sdl::Vulkan_CreateSurface(w, reinterpret_cast<uint64_t>(inst), nullptr, &s)) return false;
  *out = reinterpret_cast<VkSurfaceKHR>(s);
  return true;
}
bool p_size(sdl::Window* w, int* x, int* y) { return sdl::GetWindowSizeInPixels(w, x, y); }
uint64_t p_counter(void) { return sdl::GetPerformanceCounter(); }
uint64_t p_freq(void) { return sdl::GetPerformanceFrequency(); }

// Filled by position, so the order must match the members of VkPlatform.
const vkr::VkPlatform kFake = {p_load, p_proc, p_exts, p_surface, p_size, p_counter, p_freq};

}  // namespace

Config& config() { return g_config; }
Record& record() { return g_record; }
void install() { vkr::set_platform_for_tests(&kFake); }
void uninstall() { vkr::set_platform_for_tests(nullptr); }
// Inverse of fake_index for i from 0 to 15.
VkPhysicalDevice fake_device(int i) { return reinterpret_cast<VkPhysicalDevice>(static_cast<uintptr_t>(0xFA000 + i)); }

}  // namespace vkfake
