// Native-wide frames drawn from GP0 words by the software renderer and by
// OpenGL, directly and through the render thread, at scales 1 and 2: a
// backdrop-tagged textured quad stretched across the margins, a full-width
// flat band filling them and a textured polygon too near the camera that
// OpenGL redraws from its projections, all giving the software renderer's
// wide surface. Also the stretch factor's rule, the gate-0 skip, the applied
// stretches counted per frame, the full-width band's stencil and ablation
// rules, an immediate line drawn after what the queue holds, and a polygon
// crossing the near plane clipped there on the way through the render
// thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// The fixture first: it brings the SDL adapter in before the GL headers.
#include "tests/glvram/gl_fixture.h"
// clang-format off
#include "core/memory.h"
#include "enhance/pgxp.h"
#include "enhance/pgxp_internal.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/tools/gpu_replay.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_wide.h"
#include "support/frame_count.h"
// clang-format on

namespace {

using gltest::GlFixture;

// 16:9 on a 320-wide display: 53 columns of margin on each side.
constexpr int kW = 426, kOff = 53;

uint32_t yx(int x, int y) { return (static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF); }

// The texture page of the test textures: 15-bit texels at (512, 256).
constexpr uint32_t kPage = 8 | 16 | (2 << 7);

class NativeWide : public GlFixture {
 protected:
  void SetUp() override {
    GlFixture::SetUp();
    memory_init("/dev/zero");
    frame_count_restore(100);
  }
  void TearDown() override {
    gl_renderer_render_thread_stop();
    psx_mod_set_native_wide_projection_correction(0);
    gpu_texture_correction_set(0);
    gpu_ws_set_nw_flat_backdrop(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    gl_renderer_set_ws_ablate(0);
    GlFixture::TearDown();
    gr_set_backend(0);
  }

  // The GPU on renderer r at scale s, its display 320 x 240 at (0, 0), and
  // native-wide widescreen shown with the wide target on that display.
  void begin(ReplayRenderer r, int s) {
    std::string error;
    ASSERT_TRUE(gpu_replay_run_text("", s, &error, r, r == REPLAY_OPENGL ? window_ : nullptr)) << error;
    if (r == REPLAY_OPENGL) watch_errors();
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x05000000);
    gpu_write_gp1(0x03000000);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_write_gp0(0xE1000000 | kPage);
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE4000000 | (239u << 10) | 319u);
    gpu_write_gp0(0xE5000000);
  }
  static void gp0(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) gpu_write_gp0(w);
  }
  // A packet at header address p in guest RAM, fed to GP0 from there.
  static void write_packet(uint32_t p, const std::vector<uint32_t>& words) {
    psx_write_word(p, (static_cast<uint32_t>(words.size()) << 24) | 0xFFFFFF);
    for (size_t i = 0; i < words.size(); ++i) psx_write_word(p + 4 + 4 * static_cast<uint32_t>(i), words[i]);
  }
  static void feed_packet(uint32_t p, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) {
      gpu_set_gp0_source(p + 4 + 4 * static_cast<uint32_t>(i));
      gpu_write_gp0(words[i]);
    }
    gpu_set_gp0_source(0xFFFFFFFFu);
  }
  // A uniform texture of w x h texels at the test page.
  static void texture(int w, int h, uint16_t texel) {
    gp0({0xA0000000u, yx(512, 256), yx(w, h)});
    for (int i = 0; i < w * h; i += 2) gpu_write_gp0(static_cast<uint32_t>(texel) << 16 | texel);
  }
  // A raw-textured quad (no modulation) over the texture's texels.
  static std::vector<uint32_t> quad(const int xs[4], const int ys[4]) {
    const uint32_t uv[4] = {0x0000, 0x003F, 0x3F00, 0x3F3F};
    return {0x2D000000u, yx(xs[0], ys[0]), uv[0],          yx(xs[1], ys[1]), kPage << 16 | uv[1],
            yx(xs[2], ys[2]), uv[2],       yx(xs[3], ys[3]), uv[3]};
  }
  // Projections for the vertex words of a textured quad packet at p: each
  // vertex at its screen position with clip w (too near when below half_h).
  static void project(uint32_t p, const std::vector<uint32_t>& words, const double w[4], const double sx[4],
                      const double sy[4], float half_h) {
    for (int i = 0; i < 4; ++i) {
      const uint32_t a = p + 4 + 4 * static_cast<uint32_t>(1 + 2 * i);
      PGXPValue* e = pgxp_internal::ptr_w(a);
      ASSERT_NE(e, nullptr);
      *e = PGXPValue{};
      e->word = words[static_cast<size_t>(1 + 2 * i)];
      e->flags = PGXP_VALID_X | PGXP_VALID_Y | PGXP_VALID_PROJECTION;
      e->generation = pgxp_internal::g_gen;
      e->projection = PGXPProjection{static_cast<float>(sx[i] * w[i]), static_cast<float>(sy[i] * w[i]),
                                     static_cast<float>(w[i]), half_h};
    }
  }
  // The wide surface of display x 0, rows [0, 240), as 15-bit colours (the
  // CPU copy's encoding of either renderer's pixels).
  static std::vector<uint16_t> wide15(int s) {
    std::vector<uint32_t> px(static_cast<size_t>(kW * s) * 240 * s);
    EXPECT_GT(gr_render_wide_display(px.data(), kW * s * 4, 0, 0, 240), 0);
    std::vector<uint16_t> out(px.size());
    for (size_t i = 0; i < px.size(); ++i) {
      const uint32_t c = px[i];
      out[i] = static_cast<uint16_t>(((c >> 19) & 31) | ((c >> 11) & 31) << 5 | ((c >> 3) & 31) << 10);
    }
    return out;
  }
};

// How two wide pictures of width w differ: empty when equal.
std::string first_difference(const std::vector<uint16_t>& sw, const std::vector<uint16_t>& gl, int w) {
  if (sw.size() != gl.size()) return "sizes differ";
  size_t n = 0, first = 0;
  for (size_t i = 0; i < sw.size(); ++i)
    if (sw[i] != gl[i] && n++ == 0) first = i;
  if (n == 0) return "";
  char buf[160];
  std::snprintf(buf, sizeof buf, "%zu pixels differ; first at (%zu, %zu): sw %04X gl %04X", n,
                first % static_cast<size_t>(w), first / static_cast<size_t>(w), sw[first], gl[first]);
  return buf;
}

// The frame: a textured backdrop quad over the whole 4:3 picture tagged as
// the 2D background (stretched by 426/320 about the centre, onto the whole
// wide width), a flat band from 10 left of the display across it (the wide
// rows filled), and an untagged textured quad whose projections put it too
// near the camera (redrawn by OpenGL from them).
TEST_F(NativeWide, FrameEqualsTheSoftwareWideSurfaceDirectlyAndThroughTheRenderThread) {
  const int bx[4] = {0, 320, 0, 320}, by[4] = {20, 20, 60, 60};
  const int nx[4] = {100, 180, 100, 180}, ny[4] = {150, 150, 200, 200};
  const std::vector<uint32_t> backdrop = quad(bx, by), near_quad = quad(nx, ny);
  auto frame = [&]() {
    texture(64, 64, 0x03FF);
    write_packet(0x80040000, backdrop);
    gpu_ws_tag_background_prim(0x80040000);
    feed_packet(0x80040000, backdrop);
    gp0({0x6000FF00u, yx(-10, 100), yx(340, 20)});
    write_packet(0x80050000, near_quad);
    const double w[4] = {50, 50, 50, 50};
    const double sx[4] = {100, 180, 100, 180}, sy[4] = {150, 150, 200, 200};
    project(0x80050000, near_quad, w, sx, sy, 100.f);
    feed_packet(0x80050000, near_quad);
  };
  for (int s : {1, 2}) {
    SCOPED_TRACE("scale " + std::to_string(s));
    begin(REPLAY_SOFTWARE, s);
    psx_mod_set_native_wide_projection_correction(1);
    ASSERT_EQ(gr_wide_supported(), 1);
    frame();
    const std::vector<uint16_t> sw = wide15(s);
    // The software renderer stretched the backdrop onto both margins and
    // filled the band's rows across them.
    EXPECT_EQ(sw[static_cast<size_t>(30 * s) * kW * s + 2], 0x03FF);
    EXPECT_EQ(sw[static_cast<size_t>(30 * s) * kW * s + (kW - 2) * s], 0x03FF);
    EXPECT_EQ(sw[static_cast<size_t>(110 * s) * kW * s + 1], 0x03E0);
    for (int frames : {0, 2}) {
      SCOPED_TRACE(frames == 0 ? "direct" : "render thread");
      begin(REPLAY_OPENGL, s);
      psx_mod_set_native_wide_projection_correction(1);
      if (frames > 0) ASSERT_EQ(gl_renderer_render_thread_start(frames), 1);
      frame();
      if (frames > 0) {
        gl_renderer_render_thread_frame_boundary();
        // The projected triangles were recorded, not drawn on the main
        // thread after taking the context.
        EXPECT_EQ(s_rth.fallbacks[kRthFbProjected], 0u);
        EXPECT_EQ(rt_held(), 0);
      }
      const std::vector<uint16_t> gl = wide15(s);
      EXPECT_EQ(first_difference(sw, gl, kW * s), "");
      gl_renderer_render_thread_stop();
      gl_renderer_shutdown();
    }
  }
}

// The stretch factor: W / (W - 2 off) about base + (W - 2 off) / 2, or the
// percentage; for textured edges negated (or the edge percentage); 1 and 0
// for gate 0, the stretch off or a margin covering the surface.
TEST_F(NativeWide, StretchFactorRule) {
  start_gl(1);
  GpuBackend* b = gl_backend_get();
  struct Row {
    int width, off, base, pct, edge_pct, stretch_on, gate;
    float scale, centre;
  };
  const Row rows[] = {
      {640, 64, 0, 0, 0, 1, 1, 1.25f, 256.f},      {640, 64, 320, 0, 0, 1, 1, 1.25f, 576.f},
      {640, 64, 0, 150, 0, 1, 1, 1.5f, 256.f},     {640, 64, 0, 0, 0, 1, 2, -1.25f, 256.f},
      {640, 64, 0, 0, 120, 1, 2, -1.2f, 256.f},    {640, 64, 0, 0, 0, 1, 0, 1.f, 0.f},
      {640, 64, 0, 0, 0, 0, 1, 1.f, 0.f},          {640, 320, 0, 0, 0, 1, 1, 1.f, 0.f},
      {640, 64, 0, 100, 0, 1, 1, 1.f, 256.f},
  };
  const int saved_on = g_ws_bd_stretch_on, saved_pct = g_ws_bd_stretch_pct;
  for (const Row& r : rows) {
    b->wide_configure(r.width, r.off);
    b->wide_set_target(r.base);
    g_ws_bd_stretch_on = r.stretch_on;
    g_ws_bd_stretch_pct = r.pct;
    gpu_ws_set_nw_textured_edges(0, r.edge_pct);
    float scale = 0.f, centre = -1.f;
    gl_wide_stretch(r.gate, &scale, &centre);
    EXPECT_FLOAT_EQ(scale, r.scale) << r.width << " " << r.off << " gate " << r.gate;
    EXPECT_FLOAT_EQ(centre, r.centre) << r.width << " " << r.off << " gate " << r.gate;
  }
  g_ws_bd_stretch_on = saved_on;
  g_ws_bd_stretch_pct = saved_pct;
  gpu_ws_set_nw_textured_edges(0, 0);
}

// The surface's own pixel (the centre copy from VRAM not applied), ARGB.
uint32_t slot_pixel(int col, int row) {
  const int o = s_gl.out_scale;
  uint8_t c[4] = {0, 0, 0, 0};
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_wide_slot_fbo(0));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(col * o, row * o, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, c);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return uint32_t(c[3]) << 24 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

// In wide-fast mode a textured batch of gate 0 inside the 4:3 centre is not
// redrawn into the wide surface (the centre comes from VRAM), while the
// backdrop's batch is, stretched; the frame's present reports the one
// applied stretch.
TEST_F(NativeWide, GateZeroBatchInTheCentreIsNotRedrawnAndStretchesAreCounted) {
  begin(REPLAY_OPENGL, 1);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // the frame's counters start afresh
  texture(64, 64, 0x03FF);
  const int cx[4] = {100, 160, 100, 160}, cy[4] = {150, 150, 190, 190};
  gp0(quad(cx, cy));  // no source address: not the backdrop
  gl_renderer_flush_cpu_uploads();
  EXPECT_EQ(slot_pixel(kOff + 130, 170), 0u);
  const int bx[4] = {0, 320, 0, 320}, by[4] = {20, 20, 60, 60};
  const std::vector<uint32_t> backdrop = quad(bx, by);
  write_packet(0x80040000, backdrop);
  gpu_ws_tag_background_prim(0x80040000);
  feed_packet(0x80040000, backdrop);
  gl_renderer_flush_cpu_uploads();
  hiw_flush_queue();
  // Stretched from VRAM x 0 to wide column 0.
  EXPECT_EQ(slot_pixel(1, 30) & 0xFFFFFF, 0xF8F800u);
  EXPECT_EQ(slot_pixel(kW - 2, 30) & 0xFFFFFF, 0xF8F800u);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(g_bdg_applied, 1);
  EXPECT_EQ(g_bdg_prims, 4);
}

// A flat rectangle from 10 left of the display across the 4:3 width fills
// its rows over every column of the wide surface; rows past the drawing
// area stay untouched; without the mask check the filled rows go stale in
// the wide stencil, with it nothing is registered; with ablation 1 nothing
// reaches the wide surface.
TEST_F(NativeWide, FullWidthBandFillsTheMargins) {
  struct Case {
    const char* name;
    int scale, mask_check, ablate;
  };
  const Case cases[] = {{"1x", 1, 0, 0}, {"2x", 2, 0, 0}, {"2x mask check", 2, 1, 0}, {"ablation 1", 2, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_gl(c.scale);
    GpuBackend* b = gl_backend_get();
    b->set_draw_area(0, 0, 1023, 109);
    b->wide_configure(kW, kOff);
    b->wide_set_target(320);
    b->wide_clear(320, 0, 512, 0x0000);
    gl_wide_set_stale(0, VramRect{});
    b->set_mask_bits(0, c.mask_check);
    gl_wide_set_stale(0, VramRect{});
    gl_renderer_set_ws_ablate(c.ablate);
    b->draw_flat_rect(310, 100, 340, 20, 0x001F);
    gl_renderer_flush_cpu_uploads();
    const uint32_t want = c.ablate == 1 ? 0u : 0xF80000u;
    for (int col : {0, 20, kOff + 100, kW - 1}) EXPECT_EQ(slot_pixel(col, 105) & 0xFFFFFF, want) << col;
    EXPECT_EQ(slot_pixel(0, 112) & 0xFFFFFF, 0u) << "below the drawing area";
    EXPECT_EQ(slot_pixel(0, 99) & 0xFFFFFF, 0u);
    const VramRect st = gl_wide_stale(0);
    if (c.mask_check == 0 && c.ablate == 0) {
      EXPECT_EQ(st.valid, 1);
      EXPECT_EQ(st.x0, 0);
      EXPECT_EQ(st.x1, kW - 1);
      EXPECT_EQ(st.y0, 100);
      EXPECT_EQ(st.y1, 119);
    } else {
      EXPECT_EQ(st.valid, 0);
    }
    // VRAM has the rectangle itself.
    EXPECT_EQ(gltest::read_all(b)[105 * 1024 + 400], 0x001F);
    gl_renderer_set_ws_ablate(0);
    gl_renderer_shutdown();
  }
}

// A triangle waiting in the queue for its wide redraw and then an immediate
// (gated) line across it: the line lies on top in the colour surface and in
// the wide surface.
TEST_F(NativeWide, ImmediateLineLiesOnTopOfAQueuedTriangle) {
  start_gl(1);
  GpuBackend* b = gl_backend_get();
  b->wide_configure(kW, kOff);
  b->wide_set_target(0);
  gpu_ws_set_nw_flat_backdrop(1);  // untextured primitives are backdrop: gated
  b->draw_flat_triangle(-40, 10, 60, 10, -40, 90, 0x001F);
  b->draw_line(-40, 30, 40, 30, 0x03E0);
  gl_renderer_flush_cpu_uploads();
  hiw_flush_queue();
  std::vector<uint16_t> v = gltest::read_all(b);
  EXPECT_EQ(v[30 * 1024 + 10], 0x03E0);
  EXPECT_EQ(v[20 * 1024 + 10], 0x001F);
  // In the wide surface the stretch moves both alike; the line's row holds
  // the line where the triangle is beneath it.
  float scale = 1.f, centre = 0.f;
  gl_wide_stretch(1, &scale, &centre);
  const int col = kOff + static_cast<int>((10 - centre) * scale + centre);
  EXPECT_EQ(slot_pixel(col, 30) & 0xFFFFFF, 0x00F800u);
  EXPECT_EQ(slot_pixel(col, 20) & 0xFFFFFF, 0xF80000u);
}

// A textured quad with one vertex behind the camera (w below 1, its screen
// x clamped to 1023) goes through the render thread as projected triangles
// cut at the near plane: the wide surface shows the part in front and not
// the clamped one.
TEST_F(NativeWide, PolygonCrossingTheNearPlaneIsClippedThroughTheRenderThread) {
  for (int frames : {0, 2}) {
    SCOPED_TRACE(frames == 0 ? "direct" : "render thread");
    begin(REPLAY_OPENGL, 1);
    psx_mod_set_native_wide_projection_correction(1);
    texture(64, 64, 0x7C00);
    if (frames > 0) ASSERT_EQ(gl_renderer_render_thread_start(frames), 1);
    const int xs[4] = {100, 200, 100, 1023}, ys[4] = {100, 100, 200, 200};
    const std::vector<uint32_t> q = quad(xs, ys);
    write_packet(0x80060000, q);
    // Vertex 3 lies behind the camera; the others in front at their screen
    // positions.
    const double w[4] = {40, 40, 40, -20};
    const double sx[4] = {100, 200, 100, 150}, sy[4] = {100, 100, 200, 200};
    project(0x80060000, q, w, sx, sy, 100.f);
    RtStats before{};
    rt_get_stats(&before);
    feed_packet(0x80060000, q);
    if (frames > 0) {
      gl_renderer_render_thread_frame_boundary();
      RtStats after{};
      rt_get_stats(&after);
      EXPECT_GT(after.records, before.records);
      EXPECT_EQ(s_rth.fallbacks[kRthFbProjected], 0u);
    }
    std::vector<uint32_t> px(static_cast<size_t>(kW) * 240);
    ASSERT_GT(gr_render_wide_display(px.data(), kW * 4, 0, 0, 240), 0);
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * kW + static_cast<size_t>(x + kOff)] & 0xFFFFFF; };
    EXPECT_EQ(at(110, 110), 0x0000F8u) << "the part in front";
    EXPECT_EQ(at(300, 190), 0u) << "nothing towards the clamped vertex";
    EXPECT_EQ(at(120, 230), 0u);
    gl_renderer_render_thread_stop();
    gl_renderer_shutdown();
  }
}

}  // namespace
