// GTE projection adjustments: widescreen squash and its far-depth exemption,
// sky-dome widening, field-of-view scale, render view and pose, and the
// frame-generation source table.
#include <gtest/gtest.h>

#include "core/gte.h"
#include "core/gte_services.h"
#include "gte_test_util.h"
#include "support/frame_count.h"

using namespace gte_test;

namespace {

int g_present_43 = 0;

class GteProjection : public ::testing::Test {
 protected:
  void SetUp() override {
    g_present_43 = 0;
    services_ = *gte_services_default();
    services_.gpu_ws_present_native_43 = [] { return g_present_43; };
    gte_services_set(&services_);
    // Every adjustment back to its start value.
    gte_set_display_aspect(0, 0);
    gte_ws_set_suppress(0);
    gte_ws_set_far_threshold(900);
    gte_ws_set_dome_expand(0, 0, 0);
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_dome_probe(0, 4000);
    gte_set_fov_scale(1, 1);
    const int32_t pose[19] = {0, 4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    gte_render_pose_set(pose);
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override { gte_services_set(nullptr); }

  // Projects (x, y) at depth z with H = z, so the division is exactly 1.0
  // and SX2 = X (after any horizontal scaling); returns SXY2.
  uint32_t project(int32_t x, int32_t y, int32_t z, uint32_t h = 0) {
    ctx_ = identity_context(h != 0 ? h : static_cast<uint32_t>(z));
    set_vertex(&ctx_, 0, x, y, z);
    gte_execute(&ctx_, kRtps | kSf);
    return gte_read_data(&ctx_, 14);
  }

  GteServices services_;
  CPUState ctx_{};
};

TEST_F(GteProjection, DisplayAspectSquashesX) {
  struct {
    int w, h, present43;
    int32_t sx;
  } cases[] = {{16, 9, 0, 300}, {16, 9, 1, 400}, {0, 9, 0, 400}, {4, 3, 0, 400}, {21, 9, 0, 228}};
  for (auto c : cases) {
    gte_set_display_aspect(c.w, c.h);
    g_present_43 = c.present43;
    uint32_t sxy = project(400, 7, 0x200);
    EXPECT_EQ(sx_of(sxy), c.sx) << c.w << ":" << c.h << " present43 " << c.present43;
    EXPECT_EQ(sy_of(sxy), 7);
  }
  gte_set_display_aspect(16, 9);
  EXPECT_EQ(sx_of(project(-400, 0, 0x200)), -300) << "truncates toward zero";
}

TEST_F(GteProjection, FarDepthExemptionAtTheThreshold) {
  gte_set_display_aspect(16, 9);
  EXPECT_EQ(gte_ws_set_suppress(1), 1);
  gte_ws_set_far_threshold(0x200);
  EXPECT_EQ(gte_ws_get_far_threshold(), 0x200);
  EXPECT_EQ(sx_of(project(400, 0, 0x200)), 400) << "at the threshold: not squashed";
  EXPECT_EQ(sx_of(project(400, 0, 0x1FF)), 300);
  EXPECT_EQ(sx_of(project(400, 0, 0x300)), 400);

  int32_t smallest = 0, largest = 0;
  uint32_t count = 0, far_count = 0;
  gte_ws_get_sz_stats(&smallest, &largest, &count, &far_count);
  EXPECT_EQ(smallest, 0x1FF);
  EXPECT_EQ(largest, 0x300);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(far_count, 2u);
  gte_ws_get_sz_stats(&smallest, &largest, &count, &far_count);
  EXPECT_EQ(smallest, 0) << "reset after reading";
  EXPECT_EQ(count, 0u);

  ASSERT_EQ(gte_replay_side_effects_begin(), 1);
  project(400, 0, 0x200);
  gte_replay_side_effects_end();
  gte_ws_get_sz_stats(nullptr, nullptr, &count, nullptr);
  EXPECT_EQ(count, 0u) << "the sandbox keeps no statistics";
}

TEST_F(GteProjection, SkyDomeWidensFarVertices) {
  gte_ws_set_far_threshold(0x200);
  gte_ws_set_dome_expand(1, 16, 9);  // 48/36
  EXPECT_EQ(sx_of(project(360, 0, 0x200)), 480);
  EXPECT_EQ(sx_of(project(-360, 0, 0x200)), -480);
  EXPECT_EQ(sx_of(project(360, 0, 0x1FF)), 360) << "near vertices are left alone";
  g_present_43 = 1;
  EXPECT_EQ(sx_of(project(360, 0, 0x200)), 360) << "not on a 4:3 frame";
  g_present_43 = 0;
  gte_ws_set_dome_expand(1, 4, 3);  // 4b = 12 is not below 3a = 12: 1/1
  EXPECT_EQ(sx_of(project(360, 0, 0x200)), 360);

  // Squash and dome: far vertices are exempt from squash and widened instead.
  gte_set_display_aspect(16, 9);
  gte_ws_set_dome_expand(1, 16, 9);
  gte_ws_set_suppress(1);
  EXPECT_EQ(sx_of(project(360, 0, 0x200)), 480);
  EXPECT_EQ(sx_of(project(360, 0, 0x100)), 270);
  // A configured dome site skips the squash for every depth; the runtime's
  // call-site key is 0, so only the site 0x1FFFFFF8 matches.
  const uint32_t sites[] = {0x12345678, 0xFFFFFFF8};
  gte_ws_configure_dome_sites(sites, 2);
  EXPECT_EQ(sx_of(project(360, 0, 0x100)), 360);
  gte_ws_configure_dome_sites(sites, 0);
  EXPECT_EQ(sx_of(project(360, 0, 0x100)), 270);
}

TEST_F(GteProjection, DomeProbeCountsFarProjections) {
  gte_dome_probe(1, 0x300);
  project(1, 1, 0x2FF);
  project(1, 1, 0x300);
  project(1, 1, 0x400);
  int keys[4], counts[4], largest[4];
  ASSERT_EQ(gte_dome_probe_dump(keys, counts, largest, 4), 1);
  EXPECT_EQ(keys[0], 0);
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(largest[0], 0x400);
  gte_dome_probe(1, 0);  // switching on clears; the threshold stays
  EXPECT_EQ(gte_dome_probe_dump(keys, counts, largest, 4), 0);
  project(1, 1, 0x300);
  EXPECT_EQ(gte_dome_probe_dump(keys, counts, largest, 4), 1);
}

TEST_F(GteProjection, FieldOfViewScalesH) {
  EXPECT_EQ(gte_set_fov_scale(2, 1), 1);
  EXPECT_EQ(sx_of(project(100, 50, 0x200, 0x100)), 100) << "Hs = 0x200 over SZ3 = 0x200";
  EXPECT_EQ(gte_h_scaled(0x100), 0x200u);
  EXPECT_EQ(gte_h_scaled(0xF000), 0xFFFFu) << "at most 0xFFFF";
  EXPECT_EQ(gte_h_scaled(0), 0u);
  gte_set_fov_scale(1, 1000);
  EXPECT_EQ(gte_h_scaled(0x100), 1u) << "at least 1";
  gte_set_fov_scale(0, 5);
  EXPECT_EQ(gte_h_scaled(0x1234), 0x1234u);
}

TEST_F(GteProjection, RenderViewAndPose) {
  const uint32_t plain = project(30, -20, 0x300);
  const uint16_t plain_z = static_cast<uint16_t>(gte_read_data(&ctx_, 19));

  int32_t pose[19] = {1, 4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  gte_render_pose_set(pose);
  EXPECT_EQ(project(30, -20, 0x300), plain) << "identity pose, no offset: unchanged";

  pose[12] = 100;  // view offset Z
  gte_render_pose_set(pose);
  project(30, -20, 0x300, 0x300);
  EXPECT_EQ(gte_read_data(&ctx_, 19), plain_z + 100u) << "the offset is added to TRZ";
  int32_t view[3];
  gte_render_view_get(view);
  EXPECT_EQ(view[2], 100);
  const int32_t zero[3] = {0, 0, 0};
  gte_render_view_set(zero);
  EXPECT_EQ(project(30, -20, 0x300), plain);

  // A quarter turn about Z: camera (x, y, z) becomes (-y, x, z).
  int32_t turn[19] = {1, 0, -4096, 0, 4096, 0, 0, 0, 0, 4096};
  gte_render_pose_set(turn);
  uint32_t sxy = project(30, -20, 0x300);
  EXPECT_EQ(sx_of(sxy), 20);
  EXPECT_EQ(sy_of(sxy), 30);
  int32_t back[19];
  gte_render_pose_get(back);
  EXPECT_EQ(back[2], -4096);
}

TEST_F(GteProjection, PoseProjectionOverride) {
  int32_t pose[19] = {1, 4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  pose[13] = 1;           // override
  pose[15] = 0x200 << 16;  // focal X (16.16 screen units per depth unit)
  pose[16] = 0x100 << 16;
  pose[17] = 3 << 16;      // screen offset X
  pose[18] = 0;
  gte_render_pose_set(pose);
  uint32_t sxy = project(10, 10, 0x100);
  EXPECT_EQ(sx_of(sxy), 10 * 0x200 / 0x100 + 3);
  EXPECT_EQ(sy_of(sxy), 10);
  // SZ3 = 0: the normal projection applies (division overflow).
  pose[17] = 0;
  gte_render_pose_set(pose);
  sxy = project(2, 2, 0, 0x100);
  EXPECT_EQ(sx_of(sxy), 3);  // 2 * 0x1FFFF >> 16
  EXPECT_NE(gte_read_ctrl(&ctx_, 31) & (1u << 17), 0u);
}

uint32_t fnv_vertex(uint32_t site, int16_t x, int16_t y, int16_t z) {
  uint32_t h = 0x811C9DC5u;
  for (uint32_t w : {site, uint32_t(uint16_t(x)), uint32_t(uint16_t(y)), uint32_t(uint16_t(z))}) {
    for (int i = 0; i < 4; ++i) {
      h ^= (w >> (8 * i)) & 0xFF;
      h *= 0x01000193u;
    }
  }
  return h;
}

TEST_F(GteProjection, FrameGenerationSources) {
  ASSERT_EQ(gte_fg_source_set(1), 1);
  EXPECT_EQ(gte_fg_source_enabled(), 1);
  frame_count_restore(10);
  ctx_ = identity_context(0x100);
  ctx_.gpr[31] = 0x80012344;
  set_vertex(&ctx_, 0, 40, 50, 0x100);
  gte_execute(&ctx_, kRtps | kSf);
  const uint32_t pos = gte_read_data(&ctx_, 14);

  GteFgSource out[2];
  for (uint64_t frame : {10u, 14u}) {
    frame_count_restore(frame);
    ASSERT_EQ(gte_fg_source_lookup(pos, out), 1) << "frame " << frame;
    EXPECT_EQ(out[0].hash, fnv_vertex(0x00012344, 40, 50, 0x100));
    EXPECT_EQ(out[0].site, 0x00012344u);
    EXPECT_EQ(out[0].x, 40);
    EXPECT_EQ(out[0].y, 50);
    EXPECT_EQ(out[0].z, 0x100);
    EXPECT_EQ(out[0].h, 0x100u);
  }
  frame_count_restore(15);
  EXPECT_EQ(gte_fg_source_lookup(pos, out), 0) << "five frames old";

  // Two vertices far apart landing on one position in one frame: two
  // sources; a third one far from both marks a conflict.
  frame_count_restore(20);
  ctx_ = identity_context(0x100);
  set_vertex(&ctx_, 0, 40, 50, 0x100);
  gte_execute(&ctx_, kRtps | kSf);
  gte_write_ctrl(&ctx_, 26, 0x200);
  set_vertex(&ctx_, 0, 40, 50, 0x200);  // same screen position, other depth
  gte_execute(&ctx_, kRtps | kSf);
  ASSERT_EQ(gte_read_data(&ctx_, 14), pos);
  EXPECT_EQ(gte_fg_source_lookup(pos, out), 2);
  gte_write_ctrl(&ctx_, 26, 0x300);
  set_vertex(&ctx_, 0, 40, 50, 0x300);  // and a third one
  gte_execute(&ctx_, kRtps | kSf);
  ASSERT_EQ(gte_read_data(&ctx_, 14), pos);
  EXPECT_EQ(gte_fg_source_lookup(pos, out), 0) << "conflict";

  EXPECT_EQ(gte_fg_source_set(0), 0);
  EXPECT_EQ(gte_fg_source_lookup(pos, out), 0);
}

}  // namespace
