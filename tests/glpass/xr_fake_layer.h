// A fake of the host's OpenXR layer for the renderer's OpenXR wrapper: it
// reports the statistics a test sets, records the frame calls it gets, and
// its end call fills one target texture through the callback it was
// handed, as a layer with a swapchain would. Include it after the GL test
// fixture (the SDL adapter's names come before the GL headers).
#pragma once

#include <cstdint>
#include <vector>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_openxr.h"
#include "vr/psx_openxr.h"

namespace xrtest {

struct FakeLayer {
  PsxOpenXrStats stats{};
  int quad_answer = 1, end_answer = 1;
  // What the wrapper asked.
  int begins = 0, quads = 0, ends = 0, pair_metas = 0, native_metas = 0;
  uint32_t begin_w = 0, begin_h = 0;
  double begin_value = 0;
  double quad_distance = 0, quad_width = 0, quad_height = 0;
  PsxOpenXrCopyFn copy = nullptr;
  uint64_t pair_id = 0, pair_cycle = 0, native_frame = 0;
  // The swapchain image the end call fills (0: none) and the callback's
  // answer.
  uint32_t target = 0;
  int target_w = 0, target_h = 0, copy_eye = 0;
  int copy_result = -1;
};

inline FakeLayer* g_layer = nullptr;

inline const GlOpenXrLayer kFakeLayer = {
    [](PsxOpenXrStats* out) { *out = g_layer->stats; },
    [](uint32_t w, uint32_t h, double value) {
      ++g_layer->begins;
      g_layer->begin_w = w;
      g_layer->begin_h = h;
      g_layer->begin_value = value;
      return 1;
    },
    [](double distance, double width, double height) {
      ++g_layer->quads;
      g_layer->quad_distance = distance;
      g_layer->quad_width = width;
      g_layer->quad_height = height;
      return g_layer->quad_answer;
    },
    [](PsxOpenXrCopyFn copy) {
      ++g_layer->ends;
      g_layer->copy = copy;
      if (copy != nullptr && g_layer->target != 0)
        g_layer->copy_result = copy(g_layer->copy_eye, g_layer->target, g_layer->target_w, g_layer->target_h);
      return g_layer->end_answer;
    },
    [](uint64_t pair_id, uint64_t guest_cycle) {
      ++g_layer->pair_metas;
      g_layer->pair_id = pair_id;
      g_layer->pair_cycle = guest_cycle;
    },
    [](uint64_t frame) {
      ++g_layer->native_metas;
      g_layer->native_frame = frame;
    },
};

// Installs the fake for the scope's life; the layer is compiled in.
class LayerScope {
 public:
  LayerScope() {
    layer.stats.compiled = 1;
    g_layer = &layer;
    gl_openxr_set_layer(&kFakeLayer);
  }
  ~LayerScope() {
    gl_openxr_set_layer(nullptr);
    g_layer = nullptr;
  }
  FakeLayer layer;
};

// An RGBA8 (or sRGB) texture of w x h for the layer to have filled.
inline GLuint make_target(GLenum internal_format, int w, int h) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

// The texture's rows, bottom first, as 0xRRGGBB.
inline std::vector<uint32_t> read_texture(GLuint tex, int w, int h) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  GLuint fbo = 0;
  p_glGenFramebuffers(1, &fbo);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glDeleteFramebuffers(1, &fbo);
  std::vector<uint32_t> out(size_t(w) * size_t(h));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = uint32_t(px[i * 4]) << 16 | uint32_t(px[i * 4 + 1]) << 8 | px[i * 4 + 2];
  return out;
}

}  // namespace xrtest
