// The OpenGL renderer's readers of its environment: the VRAM budget, the
// GPU dimension limit and the high-resolution window switch, fed to the
// internal-scale choice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "render/gl/gl_vram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const uint64_t budget = gl_scale_budget(text.c_str());
  // Digits are read until the value passes 16,777,216, so the largest budget
  // is one more digit on top of that: 167,772,169 MiB.
  if (budget > 167772169ull * 1048576ull) std::abort();
  const int dim = gl_scale_max_dim(16384, 16384, 16384, 16384, text.c_str());
  if (dim <= 0 || dim > 16384) std::abort();
  const int requested = size > 0 ? static_cast<int8_t>(data[0]) : 1;
  const GlScaleChoice c = gl_scale_choose(requested, dim, budget, text.c_str());
  if (c.surface_scale < 1 || c.surface_scale > 32 || c.out_scale < 1 || c.out_scale > 32) std::abort();
  if (c.window != 0 && c.surface_scale != 1) std::abort();
  return 0;
}
