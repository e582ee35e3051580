// The OpenGL presents on llvmpipe: the picture read back from the window
// against the software display render, the fit rule, the skip rule and its
// counters, the present event ring, the CPU picture and the settings.
#include <cmath>
#include <limits>

#include "tests/glpresent/present_fixture.h"
// After the fixture, which brings the SDL adapter before the GL headers.
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "gpu/gpu_ws.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_depth.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_probe.h"
#include "render/gl/gl_stereo.h"

namespace {

using gltest::PresentFixture;

std::vector<uint16_t> random_words(size_t n, uint32_t seed) {
  std::vector<uint16_t> v(n);
  for (auto& w : v) {
    seed = seed * 1664525u + 1013904223u;
    w = static_cast<uint16_t>(seed >> 16);
  }
  return v;
}

TEST(PresentFit, IntegerRuleCases) {
  const struct {
    int W, H, force, num, den, ox, oy, fw, fh;
  } cases[] = {
      {1920, 1080, 1, 4, 3, 240, 0, 1440, 1080},  // 4:3 pillarbox
      {1920, 1080, 0, 16, 9, 0, 0, 1920, 1080},   // 16:9 fills
      {1280, 1024, 1, 4, 3, 0, 32, 1280, 960},    // 4:3 letterbox
      {1280, 1024, 0, 4, 3, 0, 32, 1280, 960},    // display aspect 4:3
      {640, 480, 0, 4, 3, 0, 0, 640, 480},        // exact
      {1000, 1000, 0, 0, 0, 0, 125, 1000, 750},   // a bad aspect counts as 4:3
  };
  for (const auto& c : cases) {
    int ox = -1, oy = -1, fw = -1, fh = -1;
    present_fit(c.W, c.H, c.force, c.num, c.den, &ox, &oy, &fw, &fh);
    EXPECT_EQ(ox, c.ox) << c.W << "x" << c.H;
    EXPECT_EQ(oy, c.oy) << c.W << "x" << c.H;
    EXPECT_EQ(fw, c.fw) << c.W << "x" << c.H;
    EXPECT_EQ(fh, c.fh) << c.W << "x" << c.H;
  }
}

// A 320 x 240 picture at scale 1 in a 320 x 240 window: every pixel equals,
// after >> 3, the software display render.
TEST_F(PresentFixture, VramPictureEqualsSoftwareDisplay) {
  use_window(320, 240);
  start_gl(1);
  GpuBackend* b = gl_backend_get();
  const std::vector<uint16_t> words = random_words(320 * 240, 7);
  b->vram_transfer_in(64, 16, 320, 240, words.data());
  b->fill_rect(64, 16, 40, 30, 0x7C00);
  gl_renderer_present_vram(64, 16, 320, 240, 0, 0);
  ASSERT_EQ(fake_.frames, 1);
  std::vector<uint32_t> sw(320 * 240);
  ASSERT_GT(b->render_display(sw.data(), 320 * 4, 64, 16, 320, 240), 0);
  int bad = 0;
  for (int y = 0; y < 240 && bad < 5; ++y)
    for (int x = 0; x < 320 && bad < 5; ++x) {
      const uint32_t want = sw[size_t(y) * 320 + size_t(x)];
      uint8_t c[3];
      pixel(x, y, c);
      const int wr = (want >> 19) & 31, wg = (want >> 11) & 31, wb = (want >> 3) & 31;
      if ((c[0] >> 3) != wr || (c[1] >> 3) != wg || (c[2] >> 3) != wb) {
        ++bad;
        ADD_FAILURE() << "pixel " << x << "," << y << " got " << int(c[0]) << "," << int(c[1]) << "," << int(c[2])
                      << " want " << std::hex << want;
      }
    }
  PresentEvent r{};
  ASSERT_EQ(gl_renderer_pres_get(0, &r), 1);
  EXPECT_EQ(r.path, 0);
  EXPECT_EQ(r.src_x, 64);
  EXPECT_EQ(r.src_w, 320);
  EXPECT_EQ(r.dst_w, 320);
  EXPECT_EQ(r.dst_h, 240);
  EXPECT_EQ(fake_.geometry, (std::vector<int>{64, 16, 320, 240, 0, 0, 320, 240, 320, 240}));
  // Without PSX_GL_PRESENT_PROBE the probe fields stay 0.
  EXPECT_EQ(r.win_r | r.win_g | r.win_b | r.src_r | r.probe_valid, 0);
}

TEST_F(PresentFixture, LetterboxBandsAreBlack) {
  use_window(1280, 1024);
  start_gl(1);
  GpuBackend* b = gl_backend_get();
  b->fill_rect(0, 0, 320, 240, 0x7FFF);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(rgb_at(640, 10), 0u);
  EXPECT_EQ(rgb_at(640, 31), 0u);
  EXPECT_EQ(rgb_at(640, 32), 0xF8F8F8u);
  EXPECT_EQ(rgb_at(640, 991), 0xF8F8F8u);
  EXPECT_EQ(rgb_at(640, 992), 0u);
}

TEST_F(PresentFixture, IdenticalPresentIsSkippedUnlessSomethingAsks) {
  start_gl(1);
  GpuBackend* b = gl_backend_get();
  b->fill_rect(0, 0, 320, 240, 0x1234);
  gl_renderer_present_probe_reset();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  uint64_t skipped = 0, swapped = 0, marks = 0;
  int32_t force = -1;
  gl_renderer_present_probe_take(&skipped, &swapped, &marks, &force);
  EXPECT_EQ(skipped, 1u);
  EXPECT_EQ(swapped, 1u);
  EXPECT_EQ(fake_.frames, 1);
  // The take reset the counters.
  gl_renderer_present_probe_take(&skipped, &swapped, nullptr, nullptr);
  EXPECT_EQ(skipped + swapped, 0u);

  // Each of these makes the same present draw again.
  fake_.needs_present = 1;
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  fake_.needs_present = 0;
  fake_.vsync = 1;
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  fake_.vsync = 0;
  b->fill_rect(100, 100, 4, 4, 0x7FFF);  // a dirty cell inside the rectangle
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  b->fill_rect(600, 400, 4, 4, 0x7FFF);  // outside: still skipped
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_present_vram(0, 0, 320, 232, 0, 0);  // another rectangle
  gl_renderer_present_probe_take(&skipped, &swapped, &marks, nullptr);
  EXPECT_EQ(swapped, 4u);
  EXPECT_EQ(skipped, 1u);
  EXPECT_GE(marks, 2u);

  // Invalidation: every cell dirty, no last path, eight forced presents.
  gl_renderer_invalidate_present();
  EXPECT_EQ(gl_renderer_present_rect_dirty(1000, 500, 8, 8), 1);
  gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &force);
  EXPECT_EQ(force, 8);
  for (int i = 0; i < 10; ++i) gl_renderer_present_vram(0, 0, 320, 232, 0, 0);
  gl_renderer_present_probe_take(&skipped, &swapped, nullptr, &force);
  EXPECT_EQ(swapped, 8u);
  EXPECT_EQ(skipped, 2u);
  EXPECT_EQ(force, 0);
}

TEST_F(PresentFixture, RectDirtyCells) {
  start_gl(1);
  gl_renderer_invalidate_present();
  gl_renderer_present_vram(0, 0, 1024, 512, 0, 0);  // shows and clears everything
  EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 1024, 512), 0);
  present_dirty_rect(1008, 0, 1023, 0, 1);  // column cell 63 of band 0
  EXPECT_EQ(gl_renderer_present_rect_dirty(1020, 0, 10, 1), 1);
  EXPECT_EQ(gl_renderer_present_rect_dirty(1000, 0, 8, 1), 0);
  EXPECT_EQ(gl_renderer_present_rect_dirty(1024, 0, 10, 1), 0);
  EXPECT_EQ(gl_renderer_present_rect_dirty(1020, 0, 0, 1), 0);
  EXPECT_EQ(gl_renderer_present_rect_dirty(1020, 16, 4, 4), 0);
  uint64_t marks = 0;
  gl_renderer_present_probe_take(nullptr, nullptr, &marks, nullptr);
  present_dirty_rect(20, 0, 10, 5, 1);  // x1 < x0: nothing, no mark
  gl_renderer_present_probe_take(nullptr, nullptr, &marks, nullptr);
  EXPECT_EQ(marks, 0u);
  EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 32, 8), 0);
}

TEST_F(PresentFixture, EventRingKeepsTheNewest4096) {
  use_window(32, 24);
  start_gl(1);
  fake_.read_frames = false;
  for (int i = 0; i < 4097; ++i) gl_renderer_present_blank();
  const uint64_t total = gl_renderer_pres_total();
  ASSERT_EQ(total, 4097u);
  PresentEvent r{};
  EXPECT_EQ(gl_renderer_pres_get(total - 4096, &r), 1);
  EXPECT_EQ(r.path, 3);
  EXPECT_EQ(r.dst_w, 32);
  EXPECT_EQ(gl_renderer_pres_get(total - 4097, &r), 0);
  EXPECT_EQ(gl_renderer_pres_get(total, &r), 0);
  EXPECT_EQ(gl_renderer_pres_get(total - 1, nullptr), 0);
}

// A short CPU picture keeps its share of a 240-line screen.
TEST_F(PresentFixture, ShortCpuPictureIsCentred) {
  use_window(1280, 960);
  start_gl(1);
  std::vector<uint32_t> px(320 * 176, 0xFF20C040u);
  gl_renderer_present(px.data(), 320, 176, 0, 1, 0);
  EXPECT_EQ(rgb_at(640, 127), 0u);
  EXPECT_EQ(rgb_at(640, 128), 0x20C040u);
  EXPECT_EQ(rgb_at(640, 831), 0x20C040u);
  EXPECT_EQ(rgb_at(640, 832), 0u);
  PresentEvent r{};
  ASSERT_EQ(gl_renderer_pres_get(0, &r), 1);
  EXPECT_EQ(r.path, 2);
  EXPECT_EQ(r.dst_h, 704);
  // Only the first columns: the viewport narrows from the left.
  gl_renderer_present(px.data(), 320, 176, 0, 1, 160);
  EXPECT_EQ(rgb_at(639, 400), 0x20C040u);
  EXPECT_EQ(rgb_at(640, 400), 0u);
}

TEST_F(PresentFixture, GammaSetterClampsAndForces) {
  const struct {
    float in, out;
  } cases[] = {{1.004f, 1.0f}, {0.2f, 0.5f}, {std::numeric_limits<float>::infinity(), 1.0f},
               {std::numeric_limits<float>::quiet_NaN(), 1.0f}, {9.f, 3.0f}, {2.2f, 2.2f}};
  start_gl(1);
  for (const auto& c : cases) {
    gl_renderer_set_post_gamma(c.in);
    EXPECT_FLOAT_EQ(gl_renderer_get_post_gamma(), c.out) << c.in;
  }
  int32_t force = -1;
  gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &force);
  EXPECT_EQ(force, 2);
  gl_renderer_present_blank();
  gl_renderer_set_post_gamma(2.2f);  // unchanged: forces nothing
  gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &force);
  EXPECT_EQ(force, 1);
  gl_renderer_set_display_aspect(16, 0);
  gl_renderer_set_fmv_filter(2);
  gl_renderer_set_fmv_filter(4);  // ignored
  EXPECT_EQ(s_pres.aspect_num, 4);
  EXPECT_EQ(s_pres.aspect_den, 3);
  EXPECT_EQ(s_pres.fmv_filter, 2);
  gl_renderer_set_scanlines(1, 7.f);
  float strength = 0.f;
  EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1);
  EXPECT_EQ(strength, 1.f);
  gl_renderer_set_crt(1, -1.f, 0.5f);
  EXPECT_EQ(s_pres.crt_mask, 0.f);
  gl_renderer_set_post_aa(3);
  EXPECT_EQ(gl_renderer_post_aa(), 0);
}

// Gamma 2 brightens mid grey: out = in^(1/2).
TEST_F(PresentFixture, GammaCurveApplies) {
  start_gl(1);
  std::vector<uint32_t> px(320 * 240, 0xFF404040u);
  gl_renderer_set_post_gamma(2.0f);
  gl_renderer_present(px.data(), 320, 240, 0, 0, 0);
  uint8_t c[3];
  pixel(320, 240, c);
  EXPECT_NEAR(c[0], 255.0 * std::sqrt(64.0 / 255.0), 2.0);
}

// At one output line per source line the scanline gate is shut: the same
// picture as without scanlines.
TEST_F(PresentFixture, ScanlinesOffAtScaleOne) {
  use_window(320, 240);
  start_gl(1);
  std::vector<uint32_t> px(320 * 240);
  for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  gl_renderer_present(px.data(), 320, 240, 0, 0, 0);
  const std::vector<uint8_t> plain = fake_.frame;
  gl_renderer_set_scanlines(1, 1.0f);
  gl_renderer_present(px.data(), 320, 240, 0, 0, 0);
  EXPECT_EQ(fake_.frame, plain);
  // At two output lines per source line they darken between the lines.
  gl_renderer_set_scanlines(0, 0.f);
  switch_window(320, 480);
  std::vector<uint32_t> white(320 * 240, 0xFFFFFFFFu);
  gl_renderer_set_scanlines(1, 1.0f);
  gl_renderer_present(white.data(), 320, 240, 0, 0, 0);
  int darker = 0;
  for (int y = 0; y < 480; ++y) darker += rgb_at(160, y) != 0xFFFFFFu ? 1 : 0;
  EXPECT_GT(darker, 100);
}

TEST_F(PresentFixture, SmoothedFiltersAndPostAaDraw) {
  start_gl(2);
  GpuBackend* b = gl_backend_get();
  b->fill_rect(0, 0, 320, 240, 0x0000);
  b->fill_rect(100, 100, 50, 50, 0x7FFF);
  gl_renderer_set_post_aa(2);
  gl_renderer_set_crt(1, 0.5f, 0.35f);
  gl_renderer_set_scanlines(1, 0.5f);
  gl_renderer_present_vram(0, 0, 320, 240, 1, 0);
  EXPECT_EQ(gl_renderer_post_aa_passes(), 1u);
  EXPECT_NE(rgb_at(250, 250), 0u);
  std::vector<uint32_t> px(64 * 48, 0xFF808080u);
  for (int f = 0; f <= 3; ++f) {
    gl_renderer_set_fmv_filter(f);
    gl_renderer_present(px.data(), 64, 48, 1, 0, 0);
  }
  gl_renderer_set_fmv_chroma_smoothing(1);
  gl_renderer_note_present_depth24(1);
  gl_renderer_present(px.data(), 64, 48, 1, 0, 0);
  EXPECT_EQ(gl_renderer_fmv_chroma_frames(), 1u);
}

}  // namespace

namespace {

using gltest::PresentFixture;

TEST_F(PresentFixture, ProbesReadTheWindowAndTheSurface) {
  setenv("PSX_GL_PRESENT_PROBE", "1", 1);
  start_gl(2);
  gl_backend_get()->fill_rect(0, 0, 320, 240, 0x03E0);
  gl_backend_get()->fill_rect(150, 110, 20, 20, 0x001F);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  unsetenv("PSX_GL_PRESENT_PROBE");
  PresentEvent r{};
  ASSERT_EQ(gl_renderer_pres_get(0, &r), 1);
  EXPECT_EQ(r.probe_valid, 1);
  EXPECT_EQ(r.src_r, 0xF8);
  EXPECT_EQ(r.src_g, 0);
  EXPECT_EQ(r.win_r, 0xF8);
  EXPECT_EQ(r.win_g, 0);
  EXPECT_EQ(r.gl_error, 0);
}

}  // namespace

namespace {

using gltest::PresentFixture;

PresentEvent last_event(void) {
  PresentEvent r{};
  EXPECT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  return r;
}

// One eye pass over the rectangle that fills it with a colour.
int stereo_eye(int which, int x, int y, int w, int h, uint16_t colour) {
  if (gl_renderer_stereo_begin(x, y, w, h, 0) == 0) return -1;
  gl_backend_get()->fill_rect(x, y, w, h, colour);
  return gl_renderer_stereo_end(which, 1);
}

// A published pair over the displayed 320 x 240 is shown side by side in a
// box of twice the display aspect while it is at most 24 VBlanks old, the
// presentation is side by side and the displayed size is the pair's; the
// picture of VRAM is shown otherwise.
TEST_F(PresentFixture, StereoPairIsShownSideBySideWhileFresh) {
  use_window(640, 240);
  start_gl(1);
  gl_backend_get()->fill_rect(0, 0, 320, 240, 0x03E0);  // green VRAM
  psx_cycle_count = 10000000;
  const uint64_t pair_cycle = psx_get_cycle_count();
  const int32_t views[2][3] = {{-3, 0, 0}, {3, 0, 0}};
  gl_renderer_stereo_stage_reset();
  ASSERT_EQ(stereo_eye(0, 0, 0, 320, 240, 0x001F), 1);  // left red
  ASSERT_EQ(stereo_eye(1, 0, 0, 320, 240, 0x7C00), 1);  // right blue
  ASSERT_EQ(gl_renderer_stereo_publish(1, pair_cycle, views), 1);

  // Presentation 0: the VRAM picture, 4:3 in the middle of the window.
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(last_event().path, 0);
  EXPECT_EQ(rgb_at(320, 120), 0x00F800u);

  ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
  gl_renderer_present_probe_reset();
  psx_cycle_count += 24ull * g_psx_vblank_cycles;  // 24 VBlanks old: still fresh
  present_dirty_rect(0, 0, 319, 239, 1);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  // 8:3 fills the 640 x 240 window; the left eye in the left half.
  EXPECT_EQ(rgb_at(10, 10), 0xF80000u);
  EXPECT_EQ(rgb_at(319, 239), 0xF80000u);
  EXPECT_EQ(rgb_at(320, 0), 0x0000F8u);
  EXPECT_EQ(rgb_at(630, 230), 0x0000F8u);
  const PresentEvent e = last_event();
  EXPECT_EQ(e.path, 5);
  EXPECT_EQ(e.src_x, 0);
  EXPECT_EQ(e.src_w, 320);
  EXPECT_EQ(e.src_h, 240);
  EXPECT_EQ(e.dst_x, 0);
  EXPECT_EQ(e.dst_w, 640);
  EXPECT_EQ(e.dst_h, 240);
  EXPECT_EQ(fake_.geometry, (std::vector<int>{0, 0, 320, 240, 0, 0, 640, 240, 640, 240}));
  GlStereoDiag d{};
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.presents, 1u);
  uint64_t skipped = 0, swapped = 0;
  gl_renderer_present_probe_take(&skipped, &swapped, nullptr, nullptr);
  EXPECT_EQ(swapped, 1u);
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 320, 240), 0);

  // Another displayed size: the VRAM picture.
  gl_renderer_present_vram(0, 0, 256, 240, 0, 0);
  EXPECT_EQ(last_event().path, 0);
  // One cycle past 24 VBlanks: stale, the VRAM picture again.
  psx_cycle_count += 1;
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(last_event().path, 0);
  EXPECT_EQ(rgb_at(320, 120), 0x00F800u);
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.presents, 1u);
}

// The bookkeeping of every VRAM present: the frame's backdrop-gate counters
// reach the diagnostics and start afresh (the applied stretches are counted
// by the native-wide drawing tests), the widescreen gate snapshots its
// match counters, and once the depth buffer was used the next depth-tested
// triangle clears it for the reason "present".
TEST_F(PresentFixture, PresentBookkeepingPublishesCountersAndAsksForADepthClear) {
  start_gl(1);
  gl_depth_reset_for_tests();
  GpuBackend* b = gl_backend_get();
  auto tri = [b](int x, float z, uint16_t c) {
    auto fx = [](int v) { return v * 65536; };
    b->set_precise_triangle(1, fx(x), fx(10), fx(x + 40), fx(10), fx(x), fx(50));
    b->set_depth_triangle(1, z, z, z);
    b->draw_flat_triangle(x, 10, x + 40, 10, x, 50, c);
  };
  auto reason = [](int i) {
    uint64_t r[5];
    gl_renderer_pgxp_depth_clear_reasons(r);
    return r[i];
  };
  gl_renderer_set_pgxp_depth(1);
  // Before any depth use a present asks for no clear.
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  tri(10, 3000.f, 0x001F);  // the first clear is the switch's
  EXPECT_EQ(reason(0), 1u);
  EXPECT_EQ(reason(4), 0u);
  tri(60, 3000.f, 0x03E0);
  tri(110, 3000.f, 0x7C00);
  g_dbg_match_n = 99;
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(g_bdg_prims, 3);
  EXPECT_EQ(g_dbg_match_n, 0u);
  tri(160, 3000.f, 0x001F);
  EXPECT_EQ(reason(4), 1u);
  // A skipped present does its bookkeeping too.
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  uint64_t skipped = 0;
  gl_renderer_present_probe_take(&skipped, nullptr, nullptr, nullptr);
  EXPECT_GE(skipped, 1u);
  EXPECT_EQ(g_bdg_prims, 0);
  tri(210, 3000.f, 0x001F);
  EXPECT_EQ(reason(4), 2u);
}

}  // namespace
