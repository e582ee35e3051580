// Frame generation's control and capture on synthetic record streams: the
// switches, holds and rates, the status fragment, the capture lists and
// their rotation, display buffers, duplicates and the planning step up to
// the camera fit. The executor is simulated: each record is captured and
// its draw-area records are applied to the live drawing state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_renderer.h"
#include "tests/framegen/fg_scene.h"

extern "C" void gl_renderer_frame_gen_hold(int kind, double seconds);
extern "C" void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns);

namespace {

std::string json(void) {
  char buf[4096];
  const int n = gl_renderer_frame_gen_json(buf, sizeof buf);
  EXPECT_GT(n, 0);
  EXPECT_LT(n, static_cast<int>(sizeof buf));
  return std::string(buf);
}

// The text after "key": up to the next comma.
std::string member(const std::string& j, const std::string& key) {
  const std::string k = "\"" + key + "\":";
  const size_t at = j.find(k);
  if (at == std::string::npos) return "<missing>";
  const size_t from = at + k.size();
  if (j[from] == '"') return j.substr(from, j.find('"', from + 1) + 1 - from);
  size_t to = from;
  int depth = 0;
  while (to < j.size() && (depth > 0 || j[to] != ',')) {
    if (j[to] == '[') ++depth;
    if (j[to] == ']') --depth;
    ++to;
  }
  return j.substr(from, to - from);
}

int g_replayed = 0;

class FrameGen : public ::testing::Test {
 protected:
  void SetUp() override {
    // No GL context here: the held-back present is only counted.
    fg_set_present_replay([](int, const void*) { return ++g_replayed; });
    unsetenv("PSX_FRAME_GEN_FORCE");
    gl_renderer_set_frame_generation_method(0);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(144.0, 59.94);
    now_ = 1000000000ull;
  }

  void rec(int op, std::vector<int32_t> words) {
    if (op == 20) {
      s_gl.area_x1 = words[0];
      s_gl.area_y1 = words[1];
      s_gl.area_x2 = words[2];
      s_gl.area_y2 = words[3];
    }
    fg_capture_record(op, 0, words.data(), static_cast<uint32_t>(words.size() * 4));
  }

  int present(int x, int y, int w, int h) {
    std::vector<uint8_t> p(92, 0);
    const int32_t args[6] = {x, y, w, h, 0, 0};
    std::memcpy(p.data() + 52, args, sizeof args);
    now_ += 16683333ull;
    return fg_on_present(31, p.data(), static_cast<uint32_t>(p.size()), now_, 0);
  }

  // One frame drawn into the buffer at (0, y): a clear, the triangles of the
  // scene with their sources, and one triangle drawn off-screen.
  void frame(int y, const std::vector<fgscene::Pt>& pts, int w = 320) {
    rec(20, {0, y, w - 1, y + 239});
    rec(7, {0, y, w, 240, 0});
    const int n = static_cast<int>(pts.size());
    for (int i = 0; i < n; ++i) {
      const fgscene::Pt* p[3] = {&pts[i], &pts[(i + 1) % n], &pts[(i + 2) % n]};
      int32_t sx[3], sy[3];
      for (int v = 0; v < 3; ++v) {
        sx[v] = static_cast<int32_t>(fgscene::sx_of(*p[v]));
        sy[v] = static_cast<int32_t>(fgscene::sy_of(*p[v])) + y;
      }
      FgSource s{};
      for (int v = 0; v < 3; ++v) {
        s.keys[v] = static_cast<uint32_t>(1 + (i + v) % n);
        s.screen[2 * v] = sx[v];
        s.screen[2 * v + 1] = sy[v];
        s.camera[3 * v] = static_cast<int32_t>(p[v]->x);
        s.camera[3 * v + 1] = static_cast<int32_t>(p[v]->y);
        s.camera[3 * v + 2] = static_cast<int32_t>(p[v]->z);
        s.dist[v] = static_cast<int32_t>(fgscene::kH);
      }
      fg_capture_record(38, 0, &s, sizeof s);
      rec(9, {sx[0], sy[0], sx[1], sy[1], sx[2], sy[2], 0x7FFF});
    }
    rec(20, {640, 0, 1023, 511});
    rec(9, {700, 10, 720, 10, 700, 30, 0x1F});
  }

  uint64_t now_ = 0;
};

TEST_F(FrameGen, SwitchesRatesAndHolds) {
  EXPECT_EQ(gl_renderer_frame_generation(), 1);
  EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
  gl_renderer_set_frame_generation_method(1);
  EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
  gl_renderer_set_frame_generation_method(7);  // anything but 1 is replay
  EXPECT_EQ(gl_renderer_frame_generation_method(), 0);

  // Without a render thread nothing records and the real frame keeps it all.
  EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);
  const uint32_t keys[3] = {1, 2, 3};
  const int32_t cam[9] = {}, dist[3] = {}, xs[3] = {}, ys[3] = {};
  gl_renderer_fg_source(keys, cam, dist, xs, ys);
  EXPECT_EQ(member(json(), "src_triangles"), "0");

  gl_renderer_frame_gen_configure(144.0, 0.5);  // the guest rate is kept
  std::string j = json();
  EXPECT_EQ(member(j, "refresh_hz"), "144.0");
  EXPECT_EQ(member(j, "enabled"), "1");
  EXPECT_EQ(member(j, "active"), "0");  // no render thread
  EXPECT_EQ(member(j, "noplan_why"), "\"\"");

  // Holds: kind 1 does nothing with reprojection; reprojection holds 0.05 s
  // at most, its default of 0.1 s included; a hold of 0 is 0.1 s; a shorter
  // hold never shortens one.
  gl_renderer_set_frame_generation_method(1);
  gl_renderer_frame_gen_hold(1, 5.0);
  EXPECT_EQ(member(json(), "held_s"), "0.00");
  gl_renderer_frame_gen_hold(0, 2.0);
  double held = std::atof(member(json(), "held_s").c_str());
  EXPECT_GT(held, 0.0);
  EXPECT_LE(held, 0.05);
  gl_renderer_frame_gen_hold(0, 0.0);
  held = std::atof(member(json(), "held_s").c_str());
  EXPECT_GT(held, 0.0);
  EXPECT_LE(held, 0.05);
  gl_renderer_set_frame_generation_method(0);
  gl_renderer_frame_gen_hold(0, 0.0);
  held = std::atof(member(json(), "held_s").c_str());
  EXPECT_GT(held, 0.05);
  EXPECT_LE(held, 0.1);
  gl_renderer_frame_gen_hold(0, 3.0);
  gl_renderer_frame_gen_hold(1, 0.5);
  held = std::atof(member(json(), "held_s").c_str());
  EXPECT_GT(held, 2.5);

  // Off: no holds are taken.
  gl_renderer_set_frame_generation(0);
  EXPECT_EQ(gl_renderer_frame_generation(), 0);
  EXPECT_EQ(member(json(), "enabled"), "0");
  uint64_t g = 9, m = 9, c = 9;
  gl_renderer_frame_gen_costs(&g, &m, &c);
  EXPECT_EQ(g + m + c, 0u);
  gl_renderer_frame_gen_counts(&g, nullptr);
  EXPECT_EQ(g, 0u);
}

// The frame boundary's pace note flags a late guest frame for the next
// plan (ignored while no generated frame was shown lately); the measured
// real-frame cost and the swap average reach the budgets the plan reports.
TEST_F(FrameGen, LateGuestFramesAndMeasuredCostsReachThePlan) {
  const uint64_t s = 1000000000ull, frame = 16683333ull;
  fg_boundary_note(s);
  fg_boundary_note(s + frame);  // on time
  present(0, 0, 320, 240);
  EXPECT_EQ(member(json(), "ignored_late"), "0");
  fg_boundary_note(s + 5 * frame);  // two frames overdue
  present(0, 240, 320, 240);
  EXPECT_EQ(member(json(), "ignored_late"), "1");
  // Off: the boundary notes nothing.
  gl_renderer_set_frame_generation(0);
  fg_boundary_note(s + 10 * frame);
  gl_renderer_set_frame_generation(1);
  present(0, 0, 320, 240);
  EXPECT_EQ(member(json(), "ignored_late"), "1");

  fg_note_real_costs(0.004, 0.002);
  fg_note_swap(0.001);
  fg_note_swap(0.002);  // folded in: 0.1 x new + 0.9 x old
  const std::string j = json();
  EXPECT_EQ(member(j, "real_cpu_ms"), "4.000");
  EXPECT_EQ(member(j, "real_gpu_ms"), "2.000");
  EXPECT_EQ(member(j, "swap_ms"), "1.100");
}

TEST_F(FrameGen, StatusFragmentHasEveryKeyInOrder) {
  const std::string j = json();
  const char* keys[] = {"enabled", "active", "forced", "generated", "real", "flips", "dups", "flushed",
                        "not_planned", "last_n", "slots", "flip_vblanks", "refresh_hz", "real_ms", "gen_ms",
                        "gen_cpu_ms", "gen_gpu_ms", "swap_ms", "match_ms", "prims", "views", "pairs", "inliers",
                        "src_triangles", "breaker_s", "trips", "last_trip", "held_s", "last_hold", "swaps",
                        "gen_samples", "gen_cold", "gen_probes", "ignored_late", "ignored_bp", "real_cpu_ms",
                        "real_gpu_ms", "ceiling", "trips_late", "trips_backed_up", "trips_behind", "place_camera",
                        "place_object", "place_neighbour", "place_unchanged", "cam_angle_deg", "cam_shift",
                        "clamped", "guessed", "verdict_ok", "rejected", "reject_why", "noplan_why", "rp_ms",
                        "rp_zn", "reprojected", "reproject_fallback", "reproject", "np", "end_ahead", "end_bp",
                        "end_phase"};
  size_t at = 0;
  for (const char* k : keys) {
    const size_t f = j.find(std::string("\"") + k + "\":", at);
    ASSERT_NE(f, std::string::npos) << k;
    at = f;
  }
  EXPECT_EQ(j.front(), '"');
  EXPECT_EQ(member(j, "rp_ms"), "[0.000,0.000,0.000]");
  EXPECT_EQ(member(j, "np"), "[0,0,0,0]");
  EXPECT_EQ(member(j, "ceiling"), "15");
  // A short buffer still reports the whole length.
  char small[16];
  EXPECT_EQ(gl_renderer_frame_gen_json(small, sizeof small), static_cast<int>(j.size()));
  EXPECT_EQ(std::strlen(small), 15u);
}

TEST_F(FrameGen, CaptureListsRotateAtTheirPresents) {
  const std::vector<fgscene::Pt> pts = fgscene::points(30, 3);
  frame(0, pts);
  EXPECT_EQ(present(0, 0, 320, 240), 0);
  frame(240, pts);
  EXPECT_EQ(present(0, 240, 320, 240), 0);
  int nbuf = 0, cur = 0;
  fg_display_buffers(&nbuf, &cur);
  EXPECT_EQ(nbuf, 2);
  EXPECT_EQ(cur, -1);

  // The first frame that lands in a known buffer starts a list, which its
  // present completes.
  s_gl.semi_mode = 2;
  frame(0, pts);
  fg_display_buffers(&nbuf, &cur);
  EXPECT_EQ(cur, 0);
  const int started = fg_list_index(0);
  EXPECT_EQ(fg_list(started)->state[1], 2);  // the snapshot of the live state
  present(0, 0, 320, 240);
  EXPECT_EQ(fg_list_index(1), started);
  const FgList* l = fg_list(started);
  EXPECT_EQ(l->complete, 1);
  EXPECT_EQ(l->x, 0);
  EXPECT_EQ(l->w, 320);
  // Records: the fill that started the list (the draw area before it is in
  // the state snapshot), 30 triangles, draw area, the off-screen one.
  EXPECT_EQ(l->count, 33u);
  EXPECT_EQ(l->state[14], 319);
  EXPECT_EQ(l->prims.count, 30u);  // the off-screen triangle is not in the display
  EXPECT_EQ(l->map[1], 0);
  EXPECT_EQ(l->map[32], -1);
  const FgPrim& p = l->prims.items[0];
  EXPECT_EQ(p.id, 1u);
  EXPECT_EQ(p.vkey[0], 1u);
  EXPECT_FLOAT_EQ(p.pos[0][2], static_cast<float>(static_cast<int32_t>(pts[0].z)));
  EXPECT_FLOAT_EQ(p.area[2], 319.0f);
  const uint32_t rel[4] = {0, 0, 319, 239};
  EXPECT_EQ(p.view_key, fg_hash(0x811C9DC5u, rel, 4));
  const uint32_t content[2] = {9, 0x7FFF};
  EXPECT_EQ(p.draw_key, fg_hash(fg_hash(0x811C9DC5u, content, 2), rel, 4));
  const FgEntry* e = reinterpret_cast<const FgEntry*>(l->bytes + l->offsets[0]);
  EXPECT_EQ(e->op, 7);
  EXPECT_EQ(e->bytes, 20u);

  // The next frame in the other buffer: now two complete lists of one size,
  // a plan of one frame (no cost estimate yet) and a camera fit.
  frame(240, pts);
  present(0, 240, 320, 240);
  const std::string j = json();
  EXPECT_EQ(member(j, "noplan_why"), "\"\"") << j;
  EXPECT_EQ(member(j, "slots"), "3");
  EXPECT_EQ(member(j, "last_n"), "1");
  EXPECT_EQ(member(j, "verdict_ok"), "1");
  EXPECT_EQ(member(j, "prims"), "30");
  EXPECT_EQ(member(j, "inliers"), "30");
  EXPECT_EQ(member(j, "src_triangles"), "120");
  EXPECT_EQ(member(j, "flips"), "4");
}

TEST_F(FrameGen, PreciseCornersAndSourcesApplyToOneTriangle) {
  present(0, 0, 320, 240);
  present(0, 240, 320, 240);
  rec(20, {0, 0, 319, 239});
  rec(9, {1, 2, 3, 2, 1, 4, 1});  // starts the list
  rec(5, {1, 10 << 16 | 0x8000, 20 << 16, 30 << 16, 20 << 16, 10 << 16, 40 << 16});
  rec(9, {10, 20, 30, 20, 10, 40, 1});
  rec(9, {50, 60, 70, 60, 50, 80, 1});
  FgSource s{{5, 6, 7}, {50, 60, 70, 60, 51, 81}, {1, 2, 100, 3, 4, 100, 5, 6, 100}, {300, 300, 300}};
  fg_capture_record(38, 0, &s, sizeof s);
  rec(10, {50, 60, 0, 70, 60, 0, 50, 80, 0});
  s.screen[0] = 53;  // more than 1.5 pixels away: no source
  fg_capture_record(38, 0, &s, sizeof s);
  rec(9, {50, 60, 70, 60, 50, 80, 1});
  present(0, 0, 320, 240);
  const FgList* l = fg_list(fg_list_index(1));
  ASSERT_EQ(l->prims.count, 5u);
  EXPECT_FLOAT_EQ(l->prims.items[1].sx[0], 10.5f);
  EXPECT_FLOAT_EQ(l->prims.items[1].sx[1], 30.0f);
  EXPECT_FLOAT_EQ(l->prims.items[1].sy[2], 40.0f);
  EXPECT_FLOAT_EQ(l->prims.items[2].sx[0], 50.0f);
  EXPECT_EQ(l->prims.items[2].vkey[0], 0u);
  EXPECT_EQ(l->prims.items[3].vkey[2], 7u);
  EXPECT_FLOAT_EQ(l->prims.items[3].pos[2][2], 100.0f);
  EXPECT_FLOAT_EQ(l->prims.items[3].scale[1], 300.0f);
  EXPECT_EQ(l->prims.items[4].vkey[0], 0u);
  const uint32_t k10 = 10;
  const uint32_t rel[4] = {0, 0, 319, 239};
  EXPECT_EQ(l->prims.items[3].draw_key, fg_hash(fg_hash(0x811C9DC5u, &k10, 1), rel, 4));
  EXPECT_EQ(l->prims.items[3].view_key, l->prims.items[2].view_key);
}

TEST_F(FrameGen, DisplayBuffersDuplicatesAndSizes) {
  const std::vector<fgscene::Pt> pts = fgscene::points(30, 4);
  present(0, 0, 320, 240);
  EXPECT_EQ(present(0, 0, 320, 240), 0);  // a duplicate without a plan is replayed
  EXPECT_EQ(member(json(), "dups"), "1");
  // A fifth display buffer drops the oldest and forgets the current one.
  present(0, 240, 320, 240);
  present(320, 0, 320, 240);
  frame(0, pts);  // (0, 0) is current
  int nbuf = 0, cur = 0;
  fg_display_buffers(&nbuf, &cur);
  EXPECT_EQ(cur, 0);
  present(320, 240, 320, 240);
  present(640, 0, 320, 240);
  const FgDisplayBuffer* b = fg_display_buffers(&nbuf, &cur);
  EXPECT_EQ(nbuf, 4);
  EXPECT_EQ(cur, -1);
  EXPECT_EQ(b[0].x, 0);
  EXPECT_EQ(b[0].y, 240);
  EXPECT_EQ(b[3].x, 640);
  // A known origin takes the new size.
  present(320, 0, 256, 240);
  b = fg_display_buffers(&nbuf, &cur);
  EXPECT_EQ(b[1].w, 256);

}

TEST_F(FrameGen, DifferentSizesAreNotPlanned) {
  const std::vector<fgscene::Pt> pts = fgscene::points(30, 4);
  frame(0, pts);
  present(0, 0, 320, 240);
  frame(240, pts, 256);
  present(0, 240, 256, 240);
  frame(0, pts);
  present(0, 0, 320, 240);
  EXPECT_EQ(member(json(), "noplan_why"), "\"older list invalid\"");
  frame(240, pts, 256);
  present(0, 240, 256, 240);
  EXPECT_EQ(member(json(), "noplan_why"), "\"display size changed 320x240@0,0 -> 256x240@0,240\"");
  EXPECT_EQ(member(json(), "last_n"), "0");
}

TEST_F(FrameGen, ForcedModeBrokenChainAndHolds) {
  const std::vector<fgscene::Pt> pts = fgscene::points(30, 5);
  auto run_frames = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      frame(240 * (i % 2), pts);
      present(0, 240 * (i % 2), 320, 240);
    }
  };
  // A hold keeps plans away and is counted.
  gl_renderer_frame_gen_hold(0, 5.0);
  run_frames(4);
  std::string j = json();
  EXPECT_EQ(member(j, "last_n"), "0");
  EXPECT_EQ(member(j, "np"), "[0,0,1,0]");
  EXPECT_EQ(member(j, "last_hold"), "\"dynres stepped down\"");

  // Forced: 3 slots give 2 frames even without sources.
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  gl_renderer_set_frame_generation(1);
  run_frames(4);
  j = json();
  EXPECT_EQ(member(j, "forced"), "1");
  EXPECT_EQ(member(j, "slots"), "3");
  EXPECT_EQ(member(j, "last_n"), "2");
  unsetenv("PSX_FRAME_GEN_FORCE");

  // The context left the render thread: the lists are invalid at the next present.
  gl_renderer_set_frame_generation(1);
  run_frames(4);
  fg_context_left();
  frame(0, pts);
  present(0, 0, 320, 240);
  EXPECT_EQ(member(json(), "noplan_why"), "\"older list invalid\"");
}

TEST_F(FrameGen, FailedFitIsRejected) {
  // Triangles without sources: the fit finds no projections.
  for (int i = 0; i < 4; ++i) {
    const int y = 240 * (i % 2);
    rec(20, {0, y, 319, y + 239});
    for (int t = 0; t < 30; ++t) rec(9, {t, y + 1, t + 20, y + 1, t, y + 20, 3});
    present(0, y, 320, 240);
  }
  const std::string j = json();
  EXPECT_EQ(member(j, "rejected"), "1");
  EXPECT_EQ(member(j, "reject_why"), "\"no projections\"");
  EXPECT_EQ(member(j, "last_n"), "0");
  EXPECT_STREQ(fg_reject_why(), "no projections");
}

}  // namespace
