// A fake vkGetInstanceProcAddr in front of the real loader (lavapipe): the
// entry points a test arms are answered by fakes (invented devices and queue
// families, reduced format and present-mode lists, injected failures); every
// other call goes to the real driver.
#pragma once

#include <string>
#include <vector>

#include "render/vk/vk_internal.h"

namespace vkfake {

struct FakeDevice {
  VkPhysicalDeviceType type;
  const char* name;
  // Per family: its queue flags and whether it can present.
  std::vector<std::pair<VkQueueFlags, bool>> families;
};

struct Config {
  // Invented physical devices instead of the real ones (vkCreateDevice then
  // fails, recording its arguments).
  std::vector<FakeDevice> devices;
  // Extra instance extensions after SDL's (fake names, dropped before the
  // real vkCreateInstance).
  int extra_extensions = 0;
  bool no_d24 = false;          // D24_UNORM_S8_UINT reports no depth-stencil support
  bool fifo_only = false;       // the surface offers FIFO alone
  bool fail_swapchain = false;  // vkCreateSwapchainKHR fails
  bool fail_work_cb = false;    // work command buffers cannot be allocated
  bool fail_submit = false;     // vkQueueSubmit reports a lost device
  bool fail_graphics_pipelines = false;
  int out_of_date_once = 0;     // the next acquisitions report OUT_OF_DATE
  bool zero_extent = false;     // the surface is 0 x 0 (a minimised window)
  // vkCreateBuffer: after skip_buffers calls that succeed, the next
  // fail_buffers calls fail (out of device memory).
  int skip_buffers = 0;
  int fail_buffers = 0;
};

struct Record {
  VkPhysicalDevice created_on = VK_NULL_HANDLE;
  uint32_t created_family = ~0u;
  uint32_t instance_extensions = 0;
  VkPresentModeKHR present_mode = VK_PRESENT_MODE_MAX_ENUM_KHR;
  int swapchains = 0;
  int submits_refused = 0;
};

Config& config();
Record& record();
// Puts the fake platform in place (SDL underneath) / the SDL one back.
void install();
void uninstall();
// The handle of invented device i.
VkPhysicalDevice fake_device(int i);

}  // namespace vkfake
