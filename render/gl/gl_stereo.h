// Stereo pairs and local views inside the OpenGL renderer: the two pair
// records (published and staging), the presentation switch and the dumps.
// Only render/gl/ and its tests include this header.
#pragma once

#include <cstdint>

#include "render/gl/gl_debug.h"
#include "render/gl/gl_internal.h"

enum : int { kGlStereoCaptures = 100 };

struct GlStereoPair {
  GLuint eye_tex[2] = {0, 0}, eye_fbo[2] = {0, 0};
  int eye_w[2] = {0, 0}, eye_h[2] = {0, 0};
  int x = 0, y = 0, w = 0, h = 0;
  uint32_t eye_mask = 0;
  uint64_t serial = 0, guest_cycle = 0;
  int32_t views[2][3] = {{0, 0, 0}, {0, 0, 0}};
};

struct GlStereoState {
  GlStereoPair pair[2];
  int current = 0;  // the published pair; the other one is staging
  uint8_t valid = 0;
  int mode = 0;  // 0 none, 1 side by side
  uint64_t presents = 0;
  char dump_dir[400] = {};
  int dump_left = 0;
  int capture_count = 0;
  GlStereoCapture captures[kGlStereoCaptures];
  uint64_t local_commits = 0;
};
extern GlStereoState s_stereo;

// The published pair is no longer valid and both eye masks are cleared
// (the cached presentation was dropped).
void stereo_invalidate(void);
// 1 when the published pair is no more than 24 VBlanks old.
int stereo_published_fresh(uint64_t guest_cycle, uint64_t cycles_per_vblank);
