// Generated frames on llvmpipe under Xvfb: a synthetic guest draws a mesh
// with geometry sources into two alternating display buffers (or their
// native-wide surfaces) through the direct backend while the executor's
// capture sees the same records; after the plan, one generated frame is
// drawn by replay and compared with the real frames around it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_hd_textures.h"
#include "tests/framegen/fg_scene.h"
#include "tests/glpresent/present_fixture.h"
// After the fixture: these bring the GL headers, which the SDL adapter must precede.
#include "render/gl/gl_rth.h"
#include "render/gl/gl_frame_gen_internal.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gl_wide.h"

namespace {

using gltest::PresentFixture;

constexpr uint16_t kGrey = 0x4210, kRed = 0x001F, kBlue = 0x5000;

class FrameGenGl : public PresentFixture {
 protected:
  void start(int method = 0, int scale = 1) {
    use_window(320, 240);
    start_gl(scale);
    gl_renderer_set_frame_generation_method(method);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(144.0, 59.94);
    b_ = gl_backend_get();
  }

  // With the render thread running the records reach the capture through
  // the ring and the executor; otherwise the test captures them itself.
  void capture(int op, const void* payload, uint32_t bytes) {
    if (!threaded_) fg_capture_record(op, 0, payload, bytes);
  }

  void area(int x1, int y1, int x2, int y2) {
    b_->set_draw_area(x1, y1, x2, y2);
    const int32_t w[4] = {x1, y1, x2, y2};
    capture(20, w, sizeof w);
  }

  void fill(int x, int y, int w, int h, uint16_t c) {
    b_->fill_rect(x, y, w, h, c);
    const int32_t r[5] = {x, y, w, h, c};
    capture(7, r, sizeof r);
  }

  // A triangle with its geometry source, as the GPU reports it.
  void tri(const fgscene::Pt* p[3], const uint32_t keys[3], int y, uint16_t c, int x = 0) {
    int32_t sx[3], sy[3];
    FgSource s{};
    for (int v = 0; v < 3; ++v) {
      sx[v] = static_cast<int32_t>(std::lround(fgscene::sx_of(*p[v]))) + x;
      sy[v] = static_cast<int32_t>(std::lround(fgscene::sy_of(*p[v]))) + y;
      s.keys[v] = keys[v];
      s.screen[2 * v] = sx[v];
      s.screen[2 * v + 1] = sy[v];
      s.camera[3 * v] = static_cast<int32_t>(std::lround(p[v]->x));
      s.camera[3 * v + 1] = static_cast<int32_t>(std::lround(p[v]->y));
      s.camera[3 * v + 2] = static_cast<int32_t>(std::lround(p[v]->z));
      s.dist[v] = static_cast<int32_t>(fgscene::kH);
    }
    if (threaded_)
      gl_renderer_fg_source(s.keys, s.camera, s.dist, sx, sy);
    else
      fg_capture_record(38, 0, &s, sizeof s);
    b_->draw_flat_triangle(sx[0], sy[0], sx[1], sy[1], sx[2], sy[2], c);
    const int32_t r[7] = {sx[0], sy[0], sx[1], sy[1], sx[2], sy[2], c};
    capture(9, r, sizeof r);
  }

  // A grey plane at depth 1000 seen shifted by `shift` view units, with a
  // red marker triangle in its middle; drawn into the buffer at (0, y).
  void frame(int y, double shift) {
    area(0, y, 319, y + 239);
    fill(0, y, 320, 240, 0);
    const int cols = 16, rows = 12;
    std::vector<fgscene::Pt> g;
    for (int r = 0; r <= rows; ++r)
      for (int c = 0; c <= cols; ++c) g.push_back(fgscene::Pt{-360.0 + 45.0 * c + shift, -270.0 + 45.0 * r, 1000.0});
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const int i0 = r * (cols + 1) + c, i1 = i0 + 1, i2 = i0 + cols + 1, i3 = i2 + 1;
        const fgscene::Pt* t0[3] = {&g[i0], &g[i1], &g[i2]};
        const fgscene::Pt* t1[3] = {&g[i1], &g[i3], &g[i2]};
        const uint32_t k0[3] = {1u + i0, 1u + i1, 1u + i2}, k1[3] = {1u + i1, 1u + i3, 1u + i2};
        tri(t0, k0, y, kGrey);
        tri(t1, k1, y, kGrey);
      }
    const fgscene::Pt m[3] = {{-20 + shift, -20, 1000}, {20 + shift, -20, 1000}, {shift, 20, 1000}};
    const fgscene::Pt* tm[3] = {&m[0], &m[1], &m[2]};
    const uint32_t km[3] = {5001, 5002, 5003};
    tri(tm, km, y, kRed);
    if (sprite_) {
      // A 15-bit sprite left of the plane that samples the plane just drawn
      // (its texture page holds this buffer's rows), so drawing it packs the
      // colour surface first.
      const int page_y = y >= 256 ? 256 : 0;
      const int tpage = (page_y != 0 ? 16 : 0) | 2 << 7;
      const int32_t r[9] = {8, y + 8, 40, 40, 60, y + 50 - page_y, 0, 0, tpage};
      b_->draw_textured_rect(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]);
      capture(14, r, sizeof r);
    }
  }

  // A wide frame into the wide surface of the buffer at (x, 0): the plane
  // reaches past both edges of the 4:3 picture into the margins.
  void wide_frame(int x, double shift) {
    b_->wide_set_target(x);
    const int32_t t[1] = {x};
    capture(24, t, sizeof t);
    area(x, 0, x + 319, 239);
    fill(x, 0, 320, 240, 0);
    b_->wide_clear(x, 0, 240, 0);
    const int32_t c[4] = {x, 0, 240, 0};
    capture(26, c, sizeof c);
    const int cols = 40, rows = 12;
    std::vector<fgscene::Pt> g;
    for (int r = 0; r <= rows; ++r)
      for (int k = 0; k <= cols; ++k) g.push_back(fgscene::Pt{-900.0 + 45.0 * k + shift, -270.0 + 45.0 * r, 1000.0});
    for (int r = 0; r < rows; ++r)
      for (int k = 0; k < cols; ++k) {
        const int i0 = r * (cols + 1) + k, i1 = i0 + 1, i2 = i0 + cols + 1, i3 = i2 + 1;
        const fgscene::Pt* t0[3] = {&g[i0], &g[i1], &g[i2]};
        const fgscene::Pt* t1[3] = {&g[i1], &g[i3], &g[i2]};
        const uint32_t k0[3] = {1u + i0, 1u + i1, 1u + i2}, k1[3] = {1u + i1, 1u + i3, 1u + i2};
        tri(t0, k0, 0, (r + k) % 2 != 0 ? kGrey : kBlue, x);
        tri(t1, k1, 0, (r + k) % 2 != 0 ? kBlue : kGrey, x);
      }
    // The red marker stands in the left margin.
    const fgscene::Pt m[3] = {{-640 + shift, -20, 1000}, {-600 + shift, -20, 1000}, {-620 + shift, 20, 1000}};
    const fgscene::Pt* tm[3] = {&m[0], &m[1], &m[2]};
    const uint32_t km[3] = {9001, 9002, 9003};
    tri(tm, km, 0, kRed, x);
  }

  // The planning step, then (unless it handled the present) the present
  // replayed as usual. 1 when the planning step handled it. A present
  // record may carry an on-screen display image.
  int present(int y, const std::vector<uint32_t>* osd = nullptr, int osd_w = 0) {
    std::vector<uint8_t> p(92, 0);
    RthPresentHead head{};
    head.args[0] = 0;
    head.args[1] = y;
    head.args[2] = 320;
    head.args[3] = 240;
    head.nargs = 6;
    if (osd != nullptr) {
      head.overlay_bits = 1;
      head.ov_w[0] = osd_w;
      head.ov_h[0] = static_cast<int32_t>(osd->size()) / osd_w;
      p.resize(92 + osd->size() * 4);
      std::memcpy(p.data() + 92, osd->data(), osd->size() * 4);
    }
    std::memcpy(p.data(), &head, sizeof head);
    now_ += 16683333ull;
    if (fg_on_present(31, p.data(), static_cast<uint32_t>(p.size()), now_, 0) != 0) return 1;
    gl_renderer_present_vram(0, y, 320, 240, 0, 0);
    return 0;
  }

  int present_wide(int x) {
    std::vector<uint8_t> p(92, 0);
    const int32_t args[4] = {x, 0, 240, 0};
    std::memcpy(p.data() + 52, args, sizeof args);
    now_ += 16683333ull;
    if (fg_on_present(32, p.data(), static_cast<uint32_t>(p.size()), now_, 0) != 0) return 1;
    EXPECT_TRUE(gl_renderer_present_wide_fbo(x, 0, 240, 0));
    return 0;
  }

  // Pixels of the last window picture that differ from `ref`.
  size_t differing(const std::vector<uint8_t>& ref) const {
    size_t diff = 0;
    for (size_t i = 0; i < ref.size() && i < fake_.frame.size(); ++i) diff += ref[i] != fake_.frame[i] ? 1 : 0;
    return diff;
  }

  // The raw surface's 16-bit words as the GPU holds them.
  static std::vector<uint16_t> raw_surface(void) {
    std::vector<uint16_t> out(1024 * 512);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return out;
  }

  static size_t words_differing(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i] ? 1 : 0;
    return n;
  }

  // Three real frames, alternating display buffers, with the scene moving
  // kMoveStep a frame: xs gets the red marker's centre in each presented
  // picture.
  static constexpr double kMoveStep = 8.0 * 1000.0 / fgscene::kH;
  void three_moving_frames(double xs[3]) {
    for (int i = 0; i < 3; ++i) {
      frame(240 * (i % 2), kMoveStep * i);
      present(240 * (i % 2));
      xs[i] = red_x();
    }
  }

  // Centre x of the red pixels of the last window picture; -1 without any.
  double red_x(void) const {
    double sum = 0.0;
    int n = 0;
    for (int y = 0; y < fake_.frame_h; ++y)
      for (int x = 0; x < fake_.frame_w; ++x) {
        uint8_t c[3];
        pixel(x, y, c);
        if (c[0] > 200 && c[1] < 50 && c[2] < 50) {
          sum += x;
          ++n;
        }
      }
    return n > 0 ? sum / n : -1.0;
  }

  GpuBackend* b_ = nullptr;
  bool threaded_ = false;
  bool sprite_ = false;
  uint64_t now_ = 1000000000ull;
};

TEST_F(FrameGenGl, StaticSceneGeneratesTheRealFrame) {
  start();
  EXPECT_EQ(fg_generate_frame(0.5), 0);  // nothing planned yet
  for (int i = 0; i < 3; ++i) {
    frame(240 * (i % 2), 0.0);
    EXPECT_EQ(present(240 * (i % 2)), 0);
  }
  // Both buffers hold the same picture: the last real one is the reference.
  const std::vector<uint8_t> real = fake_.frame;
  const int frames = fake_.frames;
  const uint64_t swaps = s_pres.swaps_total;
  frame(240, 0.0);
  ASSERT_EQ(present(240), 1) << fg_noplan_why() << " / " << fg_reject_why();
  ASSERT_EQ(fg_last_plan(), 1);
  ASSERT_EQ(fg_last_fit()->ok, 1);
  // The real frame was drawn and kept, then the first generated frame shown.
  EXPECT_EQ(fake_.frames, frames + 2);
  EXPECT_EQ(s_pres.swaps_total, swaps + 1);
  uint64_t generated = 0, real_presents = 0;
  gl_renderer_frame_gen_counts(&generated, &real_presents);
  EXPECT_EQ(generated, 1u);
  EXPECT_EQ(real_presents, 0u);
  auto same = [&]() {
    size_t diff = 0;
    for (size_t i = 0; i < real.size() && i < fake_.frame.size(); ++i) diff += real[i] != fake_.frame[i] ? 1 : 0;
    return diff;
  };
  ASSERT_EQ(fake_.frame.size(), real.size());
  EXPECT_EQ(same(), 0u);
  ASSERT_EQ(fg_generate_frame(0.5), 1);
  EXPECT_EQ(same(), 0u);

  // A tick before the due time changes nothing; at the due time the plan's
  // frames are done and the held-back real frame is shown.
  const uint64_t due = fg_tick(nullptr, now_ + 1000);
  EXPECT_GT(due, now_ + 1000);
  EXPECT_EQ(fg_tick(nullptr, now_ + 2000), due);
  EXPECT_EQ(fg_tick(nullptr, due), 0u);
  gl_renderer_frame_gen_counts(&generated, &real_presents);
  EXPECT_EQ(real_presents, 1u);
  EXPECT_EQ(s_pres.swaps_total, swaps + 3);
  EXPECT_EQ(fg_tick(nullptr, due + 1), 0u);  // nothing pending

  // The guest's drawing state and VRAM are as before: the next real frame
  // draws and shows as usual.
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  b_->get_draw_area(&x1, &y1, &x2, &y2);
  EXPECT_EQ(y1, 240);
  frame(0, 0.0);
  present(0);
  EXPECT_NEAR(red_x(), 160.0, 1.0);
}

TEST_F(FrameGenGl, TranslatedSceneStandsHalfWay) {
  start();
  // 8 pixels a frame at depth 1000 with a projection distance of 300.
  const double step = kMoveStep;
  double xs[3];
  three_moving_frames(xs);
  EXPECT_NEAR(xs[2] - xs[1], 8.0, 0.5);
  frame(240, step * 3);
  ASSERT_EQ(present(240), 1) << fg_noplan_why() << " / " << fg_reject_why();
  // The first generated frame stands where it will be seen: one display
  // refresh after the real frame arrived.
  const double first = (1e9 / 144.0) / (1e9 / 59.94);
  EXPECT_NEAR(red_x(), xs[2] + 8.0 * first, 1.0);
  ASSERT_EQ(fg_generate_frame(0.5), 1);
  EXPECT_NEAR(red_x(), xs[2] + 4.0, 1.0);
  ASSERT_EQ(fg_generate_frame(0.25), 1);
  EXPECT_NEAR(red_x(), xs[2] + 2.0, 1.0);
}

TEST_F(FrameGenGl, DuplicateWhilePendingAndThePhaseLimit) {
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  start();
  unsetenv("PSX_FRAME_GEN_FORCE");
  for (int i = 0; i < 4; ++i) {
    frame(240 * (i % 2), 0.0);
    present(240 * (i % 2));
  }
  ASSERT_EQ(fg_last_plan(), 2);  // forced: 3 slots, 2 frames
  // The same picture again while frames are pending: nothing is shown.
  const int frames = fake_.frames;
  const uint64_t swaps = s_pres.swaps_total;
  EXPECT_EQ(present(240), 1);
  EXPECT_EQ(fake_.frames, frames);
  EXPECT_EQ(s_pres.swaps_total, swaps);

  // A tick's phase is that of the moment its frame is seen, one step after
  // the tick: the first time after the real frame's arrival at which that
  // reaches 0.985 of the planned interval.
  auto phase_limit = []() {
    const uint64_t step = fg_state::s_fg_step_ns, flip = fg_state::s_fg_flip_ns;
    auto seen_at = [&](uint64_t e) { return static_cast<double>(e + step) / static_cast<double>(flip); };
    uint64_t e = static_cast<uint64_t>(0.985 * static_cast<double>(flip)) - step;
    while (seen_at(e) < 0.985) ++e;
    while (seen_at(e - 1) >= 0.985) --e;
    return e;
  };
  const uint64_t e = phase_limit();
  ASSERT_GE(e - 1, fg_state::s_fg_due - fg_state::s_fg_t0);  // the second frame is due by then

  // Just before it the second planned frame is still drawn.
  char js[4096];
  uint64_t generated = 0, real = 0;
  gl_renderer_frame_gen_counts(&generated, nullptr);
  EXPECT_NE(fg_tick(nullptr, fg_state::s_fg_t0 + e - 1), 0u);
  uint64_t now_generated = 0;
  gl_renderer_frame_gen_counts(&now_generated, &real);
  EXPECT_EQ(now_generated, generated + 1);
  EXPECT_EQ(real, 0u);
  gl_renderer_frame_gen_json(js, sizeof js);
  EXPECT_NE(std::strstr(js, "\"end_phase\":0"), nullptr) << js;

  // The next guest frame (two VBlanks after the last, with the duplicate)
  // shows the held-back one and plans again; a tick at 0.985 of its
  // interval ends it with the real frame while planned frames remain.
  frame(0, 0.0);
  ASSERT_EQ(present(0), 1);
  ASSERT_LE(fg_state::s_fg_k, fg_state::s_fg_n);
  const uint64_t e2 = phase_limit();
  ASSERT_GE(e2, fg_state::s_fg_due - fg_state::s_fg_t0);
  const uint64_t swaps_b = s_pres.swaps_total;
  EXPECT_EQ(fg_tick(nullptr, fg_state::s_fg_t0 + e2), 0u);
  gl_renderer_frame_gen_json(js, sizeof js);
  EXPECT_NE(std::strstr(js, "\"end_phase\":1"), nullptr) << js;
  EXPECT_NE(std::strstr(js, "\"flushed\":1,"), nullptr) << js;
  EXPECT_NE(std::strstr(js, "\"real\":2,"), nullptr) << js;
  EXPECT_EQ(s_pres.swaps_total, swaps_b + 1);
}

TEST_F(FrameGenGl, ReprojectionWarpsTheRealPicture) {
  start(1);
  EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
  const double step = kMoveStep;
  double xs[3];
  three_moving_frames(xs);
  frame(240, step * 3);
  ASSERT_EQ(present(240), 1) << fg_noplan_why() << " / " << fg_reject_why();
  char js[4096];
  gl_renderer_frame_gen_json(js, sizeof js);
  EXPECT_NE(std::strstr(js, "\"reprojected\":1,"), nullptr) << js;
  EXPECT_NE(std::strstr(js, "\"reproject_fallback\":0,"), nullptr) << js;
  ASSERT_EQ(fg_generate_frame(0.5), 1);
  EXPECT_NEAR(red_x(), xs[2] + 4.0, 1.0);
  ASSERT_EQ(fg_generate_frame(1.0), 1);
  EXPECT_NEAR(red_x(), xs[2] + 8.0, 0.5);
}

TEST_F(FrameGenGl, StaticSceneReprojectsToTheRealFrame) {
  start(1);
  for (int i = 0; i < 3; ++i) {
    frame(240 * (i % 2), 0.0);
    present(240 * (i % 2));
  }
  const std::vector<uint8_t> real = fake_.frame;
  frame(240, 0.0);
  ASSERT_EQ(present(240), 1) << fg_noplan_why() << " / " << fg_reject_why();
  ASSERT_EQ(fg_generate_frame(0.5), 1);
  ASSERT_EQ(fake_.frame.size(), real.size());
  size_t diff = 0;
  for (size_t i = 0; i < real.size(); ++i) diff += real[i] != fake_.frame[i] ? 1 : 0;
  EXPECT_EQ(diff, 0u);
}

TEST_F(FrameGenGl, SourceCapturedBeforeAScaleChangeFallsBack) {
  gl_renderer_set_dynamic_resolution(true);
  start(1, 2);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  for (int i = 0; i < 4; ++i) {
    frame(240 * (i % 2), 0.0);
    present(240 * (i % 2));
  }
  // The kept picture is at scale 1; the colour surface now is not.
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  ASSERT_EQ(s_gl.hr_scale, 2);
  ASSERT_EQ(fg_generate_frame(0.5), 1);
  char js[4096];
  gl_renderer_frame_gen_json(js, sizeof js);
  EXPECT_NE(std::strstr(js, "\"reproject_fallback\":1,"), nullptr) << js;
  EXPECT_NEAR(red_x(), 160.0, 1.0);  // drawn by the full replay instead
  gl_renderer_set_dynamic_resolution(false);
}

// A wide stream: the generated frame of a still scene is the real wide
// picture, margins included; a moving one stands half-way in the margin too.
TEST_F(FrameGenGl, WideFramesGenerateFromTheWideSurfaces) {
  // Forced: every present plans, whatever this machine's load makes of the
  // measured cost of generated frames.
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  start();
  unsetenv("PSX_FRAME_GEN_FORCE");
  b_->wide_configure(432, 56);
  const double step = kMoveStep;
  for (int i = 0; i < 3; ++i) {
    wide_frame(320 * (i % 2), 0.0);
    EXPECT_EQ(present_wide(320 * (i % 2)), 0);
  }
  const std::vector<uint8_t> real = fake_.frame;
  // The left margin shows the red marker, which only the wide surface holds.
  const double margin_red = red_x();
  ASSERT_GT(margin_red, 0.0);
  ASSERT_LT(margin_red, 160.0 - 0.5 * 320.0 * 320.0 / 432.0);
  wide_frame(320, 0.0);
  ASSERT_EQ(present_wide(320), 1) << fg_noplan_why() << " / " << fg_reject_why();
  EXPECT_EQ(fg_list(fg_list_index(1))->wide, 1);
  EXPECT_EQ(fg_list(fg_list_index(1))->wide_w, 432);
  uint64_t generated = 0;
  gl_renderer_frame_gen_counts(&generated, nullptr);
  EXPECT_EQ(generated, 1u);
  ASSERT_EQ(fake_.frame.size(), real.size());
  EXPECT_EQ(differing(real), 0u);
  ASSERT_EQ(fg_generate_frame(0.5), 1);
  EXPECT_EQ(differing(real), 0u);

  // The real wide surfaces and the drawing state were left as they were.
  EXPECT_EQ(gl_wide_slot_count(), 2);
  fg_tick(nullptr, now_ + 16683333ull);
  wide_frame(0, 0.0);
  EXPECT_EQ(present_wide(0), 1);
  EXPECT_NEAR(red_x(), margin_red, 0.5);

  // Moving: the marker in the margin moves 8 window pixels of the wide
  // picture a frame, squeezed into the window's 4:3 box.
  const double scale = 320.0 / 432.0;
  for (int i = 1; i < 4; ++i) {
    fg_tick(nullptr, now_ + 16683333ull);
    wide_frame(320 * (i % 2), step * i);
    present_wide(320 * (i % 2));
  }
  ASSERT_GE(fg_last_plan(), 1) << fg_noplan_why() << " / " << fg_reject_why();
  ASSERT_EQ(fg_generate_frame(0.5), 1);
  EXPECT_NEAR(red_x(), margin_red + (3.0 - 0.5) * 8.0 * scale, 1.0);
}

// Generated frames show the overlays of the present they stand in for, and
// only they: the real frames before and after show the host's own.
TEST_F(FrameGenGl, GeneratedFramesCarryTheHeldPresentsOverlays) {
  start();
  const std::vector<uint32_t> green(16 * 16, 0xFF00FF00u);
  auto green_at_osd = [&]() {
    uint8_t c[3];
    pixel(14, 14, c);
    return c[0] < 50 && c[1] > 200 && c[2] < 50;
  };
  for (int i = 0; i < 3; ++i) {
    frame(240 * (i % 2), 0.0);
    present(240 * (i % 2), &green, 16);
    EXPECT_FALSE(green_at_osd());
  }
  frame(240, 0.0);
  ASSERT_EQ(present(240, &green, 16), 1) << fg_noplan_why() << " / " << fg_reject_why();
  EXPECT_TRUE(green_at_osd());
  EXPECT_EQ(s_rth.ov.active, 0);  // detached after the frame
  ASSERT_EQ(fg_generate_frame(0.5), 1);
  EXPECT_TRUE(green_at_osd());
  // The next guest frame shows the held-back one and replays as usual.
  frame(0, 0.0);
  EXPECT_EQ(present(0), 1);
  EXPECT_FALSE(green_at_osd());
}

// The work for a generated frame is left out of the render thread's
// measured frame, and the measured frame goes on afterwards.
TEST_F(FrameGenGl, GenerationPausesTheMeasuredFrame) {
  start();
  for (int i = 0; i < 3; ++i) {
    frame(240 * (i % 2), 0.0);
    present(240 * (i % 2));
  }
  frame(240, 0.0);
  s_rth.f_open = 1;
  s_rth.f_has_q = 0;
  s_rth.f_excl = 0;
  s_rth.f_swap_ns.store(5000);
  ASSERT_EQ(present(240), 1) << fg_noplan_why() << " / " << fg_reject_why();
  EXPECT_EQ(s_rth.f_paused, 0);
  EXPECT_GT(s_rth.f_excl, 0u);
  EXPECT_EQ(s_rth.f_swap_ns.load(), 5000u);
  // A pause keeps the swap total of its start; a resume without a pause
  // changes nothing.
  rth_measure_pause();
  EXPECT_EQ(s_rth.f_paused, 1);
  rth_note_swap_ns(700);
  EXPECT_EQ(rth_swap_ns_total(), 5700u);
  rth_measure_resume();
  EXPECT_EQ(rth_swap_ns_total(), 5000u);
  const uint64_t excl = s_rth.f_excl;
  rth_measure_resume();
  EXPECT_EQ(s_rth.f_excl, excl);
  s_rth.f_open = 0;
}

// The whole road on the render thread: recorded draws and presents are
// captured by the executor, the presents planned (forced, so that this
// machine's load does not decide) and generated frames shown with the
// recorded on-screen display; the host's own overlay images are never read
// there, and with frame generation on every guest frame is measured.
std::atomic<int> g_osd_reads_on_render_thread{0};
std::atomic<int> g_shown{0}, g_shown_generated{0}, g_generated_with_osd{0};

TEST_F(FrameGenGl, RenderThreadGeneratesWithTheRecordedOverlays) {
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  start();
  unsetenv("PSX_FRAME_GEN_FORCE");
  static GlPresentHost host = gltest::kFakeHost;
  host.osd_image = [](const uint32_t** p, int* w, int* h) {
    if (rt_on_render_thread() != 0) g_osd_reads_on_render_thread.fetch_add(1);
    return gltest::img(gltest::g_fake->osd, p, w, h);
  };
  host.osd_present_done = [] {};
  // Every picture shown (or kept) is looked at where a screenshot would be.
  host.shot_take = [](char*, int) {
    int W = 0, H = 0;
    present_window_size(&W, &H);
    std::vector<uint8_t> px(4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(14, H - 1 - 14, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    const bool green = px[0] < 50 && px[1] > 200 && px[2] < 50;
    g_shown.fetch_add(1);
    if (fg_state::s_fg_presenting != 0) {
      g_shown_generated.fetch_add(1);
      if (green) g_generated_with_osd.fetch_add(1);
    }
    return 0;
  };
  gl_present_set_host(&host);
  fake_.osd.px.assign(16 * 16, 0xFF00FF00u);
  fake_.osd.w = fake_.osd.h = 16;
  fake_.osd.on = true;

  gr_set_backend(1);  // the render thread serves the OpenGL backend only
  ASSERT_TRUE(gl_renderer_render_thread_start(2));
  threaded_ = true;
  b_ = gl_backend_get();
  uint64_t costs0[6];
  gl_renderer_render_thread_costs(costs0);
  for (int i = 0; i < 6; ++i) {
    frame(240 * (i % 2), 0.0);
    gl_renderer_present_vram(0, 240 * (i % 2), 320, 240, 0, 0);
    gl_renderer_render_thread_frame_boundary();
  }
  gl_rth_acquire("test");  // drains the ring
  uint64_t costs[6];
  gl_renderer_render_thread_costs(costs);
  gl_renderer_render_thread_stop();
  threaded_ = false;

  uint64_t generated = 0, real = 0;
  gl_renderer_frame_gen_counts(&generated, &real);
  EXPECT_GE(generated, 1u);
  EXPECT_GE(real, 1u);
  EXPECT_EQ(g_shown_generated.load(), static_cast<int>(generated));
  EXPECT_EQ(g_generated_with_osd.load(), g_shown_generated.load());
  EXPECT_EQ(g_osd_reads_on_render_thread.load(), 0);
  // Measured frames plus dropped ones (the hand-overs) cover the guest frames.
  EXPECT_GE(costs[0] + costs[5] - costs0[0] - costs0[5], 5u);
  gl_present_set_host(&gltest::kFakeHost);
  gr_set_backend(0);
}

// A generated frame is drawn into private surfaces only. Real VRAM (the
// raw surface and the CPU copy) is the same after it as before, even when
// the replayed frame holds a sprite that samples what was drawn before it,
// and in the modes that keep the CPU copy as the reference, where the
// frame is generated as in the others.
enum VramMode { kGpuAuthority = 0, kDualRaster, kHdNativeAuthority };

class FrameGenRealVram : public FrameGenGl, public ::testing::WithParamInterface<VramMode> {};

TEST_P(FrameGenRealVram, GeneratedFramesLeaveRealVramAsItWas) {
  start();
  if (GetParam() == kDualRaster) gl_renderer_set_cpu_auth_dual(true);
  if (GetParam() == kHdNativeAuthority) gl_renderer_set_hd_texture_mode(1);
  sprite_ = true;
  const double step = kMoveStep;
  double xs[3];
  three_moving_frames(xs);
  frame(240, step * 3);
  // Real VRAM as a generated frame finds it: drawn, uploaded and packed.
  gl_renderer_flush_cpu_uploads();
  pack_flush();
  const std::vector<uint16_t> raw = raw_surface();
  const std::vector<uint16_t> cpu = vram_;
  if (GetParam() != kGpuAuthority) {
    // The software rasteriser drew the frame too: the plane's middle is grey.
    ASSERT_EQ(cpu[static_cast<size_t>(240 + 120) * 1024 + 100], kGrey);
  }
  ASSERT_EQ(present(240), 1) << fg_noplan_why() << " / " << fg_reject_why();
  ASSERT_EQ(fg_generate_frame(0.5), 1);
  EXPECT_NEAR(red_x(), xs[2] + 4.0, 1.0);
  EXPECT_EQ(words_differing(raw, raw_surface()), 0u);
  EXPECT_EQ(words_differing(cpu, vram_), 0u);
  uint64_t generated = 0;
  gl_renderer_frame_gen_counts(&generated, nullptr);
  EXPECT_EQ(generated, 2u);
}

std::string vram_mode_name(const ::testing::TestParamInfo<VramMode>& i) {
  static const char* const kNames[] = {"GpuAuthority", "DualRaster", "HdNativeAuthority"};
  return kNames[i.param];
}

INSTANTIATE_TEST_SUITE_P(Modes, FrameGenRealVram, ::testing::Values(kGpuAuthority, kDualRaster, kHdNativeAuthority),
                         vram_mode_name);

// Without the query that says whether a timer's result is ready, the GPU
// timers are not used: every generated frame's CPU time is a cost sample.
TEST_F(FrameGenGl, WithoutTheAvailabilityQueryCostsAreCpuTimes) {
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  start();
  unsetenv("PSX_FRAME_GEN_FORCE");
  const auto available = p_glGetQueryObjectiv;
  p_glGetQueryObjectiv = nullptr;
  for (int i = 0; i < 5; ++i) {
    frame(240 * (i % 2), 0.0);
    present(240 * (i % 2));
  }
  p_glGetQueryObjectiv = available;
  EXPECT_EQ(fg_state::s_fg_qok, 0);
  uint64_t generated = 0, measured = 0, cost_ns = 0;
  gl_renderer_frame_gen_costs(&generated, &measured, &cost_ns);
  EXPECT_GE(generated, 2u);
  EXPECT_EQ(measured, generated);
  EXPECT_GT(cost_ns, 0u);
}

// A source record takes the decision every recorded call takes: the mode
// values go ahead of it when they changed, and while the display is 24-bit
// nothing is recorded (the main thread takes the context and draws itself).
TEST_F(FrameGenGl, SourceRecordsFollowTheRecordingDecision) {
  start();
  b_->wide_configure(432, 56);  // with a wide width the mode values are sent
  gr_set_backend(1);
  ASSERT_TRUE(gl_renderer_render_thread_start(2));
  const uint32_t keys[3] = {1, 2, 3};
  const int32_t cam[9] = {}, dist[3] = {}, xs[3] = {}, ys[3] = {};
  ASSERT_EQ(s_rth.e_flat_bd, -1);  // nothing sent yet
  gl_renderer_fg_source(keys, cam, dist, xs, ys);
  EXPECT_EQ(s_rth.e_flat_bd, gpu_ws_nw_flat_backdrop_enabled() != 0 ? 1 : 0);
  EXPECT_EQ(s_rth.e_vp_w, gpu_ws_netplay_local_viewport_width());
  EXPECT_EQ(rt_held(), 0);
  gpu_write_gp1(0x08000011);  // a 24-bit display
  gl_renderer_fg_source(keys, cam, dist, xs, ys);
  EXPECT_EQ(rt_held(), 1);  // taken by the guard; the ring has drained
  char js[4096];
  gl_renderer_frame_gen_json(js, sizeof js);
  EXPECT_NE(std::strstr(js, "\"src_triangles\":1,"), nullptr) << js;
  gpu_write_gp1(0x08000001);
  gl_renderer_render_thread_stop();
  gr_set_backend(0);
}

}  // namespace
