// The host's choice of renderer: which backend table a renderer number
// means, the fallback to software when a renderer is unavailable and its
// message. The GPU keeps the software renderer until this installs another
// table through gr_install_backend.
#pragma once

// 0 software, 1 OpenGL, 2 Vulkan. An unavailable renderer falls back to
// software with a message; any other number selects software silently.
void host_renderer_choose(int number);
// Hands host_renderer_choose to the GPU as its chooser, so that
// gr_set_backend selects by this rule. Done when this module is loaded, and
// again by start-up, which makes the program link this module.
void host_renderer_choice_install(void);
