// What the rasteriser's thread tests compare: a scene drawn from a seed on
// some number of threads against the same scene on one thread, pixel for
// pixel, in the 1x image, the high-resolution buffer and the dirty rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu_sw_bands.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vram_dirty.h"
#include "tests/speed/xorshift_rng.h"

// The image a scene leaves.
struct SwScenePicture {
  std::vector<uint16_t> vram, hires;
  std::vector<uint64_t> dirty;
};

// Fills vram from rng and starts the renderer on it at scale on threads
// (0: three to begin with, for a scene that changes the count between
// primitives), the dirty rows tracked from a clean start.
inline void sw_scene_begin(std::vector<uint16_t>& vram, Rng& rng, int scale, int threads) {
  for (uint16_t& p : vram) p = static_cast<uint16_t>(rng.next());
  sw_renderer_init(vram.data());
  sw_renderer_set_scale(scale);
  sw_bands_set_threads(threads == 0 ? 3 : threads);
  sw_vram_transfer_in(0, 0, 1024, 512, vram.data());
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
}

// Takes the picture the scene left in vram and the renderer, and ends the
// tracking of dirty rows.
inline void sw_scene_end(const std::vector<uint16_t>& vram, SwScenePicture* out) {
  out->vram = vram;
  int w = 0, h = 0;
  if (const uint16_t* hr = sw_hires_buffer(&w, &h)) out->hires.assign(hr, hr + static_cast<size_t>(w) * h);
  const uint64_t* mask = gpu_vram_dirty_mask();
  out->dirty.assign(mask, mask + 8);
  gpu_vram_dirty_set_tracking(0);
}

// The first pixel where a and b (rows of width pixels) differ, as
// "(x, y): a against b"; "" when they are equal.
inline std::string sw_scene_first_difference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b,
                                             int width) {
  if (a.size() != b.size()) return "sizes differ";
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return "(" + std::to_string(i % width) + ", " + std::to_string(i / width) + "): " + std::to_string(a[i]) +
             " against " + std::to_string(b[i]);
  return "";
}

// The case's name in a failure: scale, seed and thread count (0: changing).
inline std::string sw_scene_where(int scale, uint32_t seed, int threads) {
  return "scale " + std::to_string(scale) + ", seed " + std::to_string(seed) + ", " +
         (threads == 0 ? std::string("changing") : std::to_string(threads)) + " threads";
}

// Expects many, drawn at scale, to be the picture one is.
inline void sw_scene_expect_same(const SwScenePicture& one, const SwScenePicture& many, int scale,
                                 const std::string& where) {
  EXPECT_TRUE(one.vram == many.vram) << where << ": 1x pixel " << sw_scene_first_difference(one.vram, many.vram, 1024);
  EXPECT_TRUE(one.hires == many.hires)
      << where << ": high-resolution pixel " << sw_scene_first_difference(one.hires, many.hires, 1024 * scale);
  EXPECT_TRUE(one.dirty == many.dirty) << where << ": dirty rows";
}
