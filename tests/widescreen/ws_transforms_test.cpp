// Native-wide HUD shift, screen transforms, backdrop stretch, radial masks,
// the projective redraw of clamped polygons and the backdrop coverage grid.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "enhance/pgxp.h"
#include "enhance/pgxp_internal.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "support/frame_count.h"

namespace {

// Checks the geometry changes made for a wide picture by loading one GPU command at a time into
// the decode state and calling the transforms directly. Most results depend on the packet's source
// address, since tags and roles set for a packet are looked up again from it, so a command has to
// be made current before its transform is called. The fixture sets up a 320x240 view in
// native-wide 16:9, which adds 53 pixels on each side; one test switches to the scaled mode, where
// x is squeezed by 3/4 instead.
class Transforms : public ::testing::Test {
 protected:
  GpuBackend table = SW_BACKEND;
  void SetUp() override {
    memory_init("/dev/zero");
    gr_set_table_for_tests(&table, 0);
    frame_count_restore(100);
    gpu_init();
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x05000000);
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE4000000 | (239u << 10) | 319u);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
  }
  void TearDown() override { gr_set_table_for_tests(nullptr, 0); }
  // Puts the words in the command buffer and, unless the source is 0xFFFFFFFF, in guest RAM too,
  // because the tagging calls work from the packet in memory. The source is the address of the
  // first command word, so a packet's header lies 4 bytes below it.
  static void current(uint32_t src, std::vector<uint32_t> words) {
    gp0_cmd_source_addr = src;
    gp0_words_needed = static_cast<int32_t>(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      gp0_cmd_buf[i] = words[i];
      if (src != 0xFFFFFFFFu) psx_write_word(src + 4 * static_cast<uint32_t>(i), words[i]);
    }
  }
};

TEST_F(Transforms, HudShiftByThirdsRolesAndAnchors) {
  current(0x80010004, {0x60808080, 0, 0x00100010});
  EXPECT_EQ(ws_nw_hud_shift(90, 20), 0) << "the edge rule needs HUD corners or the left-HUD range";
  gpu_ws_set_nw_hud_corners(1);
  // The centre picks the third: 90 + 10 = 100 is left of 320 / 3 and moves by -53, 160 stays, and
  // 220 is right of 640 / 3 and moves by +53.
  EXPECT_EQ(ws_nw_hud_shift(90, 20), -53);
  EXPECT_EQ(ws_nw_hud_shift(150, 20), 0);
  EXPECT_EQ(ws_nw_hud_shift(210, 20), 53);
  // A role with sign 0 falls through; a role with a sign decides.
  gpu_ws_tag_hud_primitive(0x80010000, 0);
  EXPECT_EQ(ws_nw_hud_shift(90, 20), -53);
  gpu_ws_tag_hud_primitive(0x80010000, 1);
  EXPECT_EQ(ws_nw_hud_shift(90, 20), 53);
  // The left-HUD packet range without corners.
  gpu_ws_set_nw_hud_corners(0);
  gpu_ws_tag_hud_primitive(0x80010000, 0);
  gpu_ws_set_nw_left_hud_packet_range(0x80010000, 0x80010100);
  EXPECT_EQ(ws_nw_hud_shift(90, 20), -53);
  int x[3] = {90, 100, 110};
  // The three vertices share one shift, taken from their common extent of 90 to 110, so the shape
  // is moved without being stretched.
  ws_nw_hud_shift_vertices(x, 3);
  EXPECT_EQ(x[0], 37);
  EXPECT_EQ(x[2], 57);
  // Shown at 4:3: nothing.
  gpu_ws_set_full_2d(0);
  EXPECT_EQ(ws_nw_hud_shift(90, 20), 0);
}

TEST_F(Transforms, FullViewRectsAndBackdropQuads) {
  current(0xFFFFFFFFu, {0x28808080, 0, 0, 0, 0});
  int rx = 0, ry = 0, rw = 320, rh = 240;
  ws_expand_fullscreen_rect(&rx, &ry, &rw, &rh);
  // The rectangle grows by 53 on both sides: 320 + 2 * 53 = 426.
  EXPECT_EQ(rx, -53);
  EXPECT_EQ(rw, 426);
  rx = 1, rw = 320;
  ws_expand_fullscreen_rect(&rx, &ry, &rw, &rh);
  EXPECT_EQ(rx, 1) << "does not cover the view";
  gpu_ws_set_nw_backdrop(1);
  int x[4] = {0, 320, 0, 320}, y[4] = {0, 0, 100, 100};
  // Only the outer edges move, to 0 - 53 and 320 + 53, which stretches the quad across the wide
  // view.
  ws_nw_backdrop_stretch_quad(x, y);
  EXPECT_EQ(x[0], -53);
  EXPECT_EQ(x[1], 373);
  int x2[4] = {0, 320, 0, 320}, y2[4] = {0, 0, 63, 63};
  ws_nw_backdrop_stretch_quad(x2, y2);
  EXPECT_EQ(x2[0], 0) << "63 pixels tall";
  int x3[4] = {25, 320, 25, 320}, y3[4] = {0, 0, 100, 100};
  ws_nw_backdrop_stretch_quad(x3, y3);
  EXPECT_EQ(x3[0], 25) << "left edge at B + 25";
}

TEST_F(Transforms, ScaledModeScreenTagsAndSprites) {
  gpu_ws_configure(16, 9, 0x80001000, 1, 1);
  const std::vector<uint32_t> quad = {0x2C808080, 0x00000000, 0, 0x00000064, 0, 0x00100000, 0, 0x00100064, 0};
  psx_write_word(0x80020000, 0x09000000);
  current(0x80020004, quad);
  gpu_ws_tag_stretched_prim(0x80020000, 0, 100, 50, 50);
  int x[4] = {0, 50, 100, 100}, y[4] = {0, 0, 0, 0};
  // Points are squeezed by 3/4 about 50, and the offset is rounded half away from zero: 0 gives 50
  // - 37.5, so 12, and 100 gives 50 + 37.5, so 88.
  ws_screen_transform_quad(x, y);
  EXPECT_EQ(x[0], 12);
  EXPECT_EQ(x[1], 50);
  EXPECT_EQ(x[2], 88);
  gpu_ws_tag_screen_prim(0x80020000, 100);
  int xs[4] = {0, 100, 200, 300};
  // The newer tag on the same packet now decides, with 100 as the centre: 0 becomes 100 - 75 = 25
  // and 200 becomes 100 + 75 = 175.
  ws_screen_transform_quad(xs, y);
  EXPECT_EQ(xs[0], 25);
  EXPECT_EQ(xs[2], 175);
  // Sprites: with the HUD sprite flag, by thirds about an edge.
  current(0x80030004, {0x74808080, 0x00100120, 0x00000000});
  int sx = 288, sy = 16, sh = 8;
  // The sprite is centred at 292, in the right third, so it is squeezed about the right edge 320.
  // The returned value is its new width, 8 * 3 / 4 = 6.
  EXPECT_EQ(ws_sprt_fixed_transform(&sx, &sy, 8, &sh), 6);
  EXPECT_EQ(sx, 320 + (288 - 320) * 3 / 4);
}

TEST_F(Transforms, RadialMasksScaleAboutTheCentre) {
  const std::vector<uint32_t> quad = {0x28000000, 0x00000000, 0x00000140, 0x00F00000, 0x00F00140};
  psx_write_word(0x80040000, 0x05000000);
  current(0x80040004, quad);
  EXPECT_FLOAT_EQ(gpu_ws_tag_radial_screen_mask_quad(0x80040000, 2.0f), 2.0f);
  int x[4] = {0, 160, 0, 320}, y[4] = {0, 120, 240, 240};
  // Scaling by 2 about (160, 120) doubles each distance from the centre: x 0 becomes -160 and y 0
  // becomes -120, while the centre itself stays.
  EXPECT_EQ(ws_nw_radial_mask_transform(x, y), 1);
  EXPECT_EQ(x[0], -160);
  EXPECT_EQ(x[1], 160);
  EXPECT_EQ(y[0], -120);
  current(0x80040104, quad);
  EXPECT_EQ(ws_nw_radial_mask_transform(x, y), 0) << "no tag";
}

struct Drawn {
  double v[3][8];
};
// Global because the recording callback captures nothing and needs somewhere to leave its
// triangles.
std::vector<Drawn> g_drawn;

TEST_F(Transforms, ProjectiveRedrawOfClampedQuads) {
  gr_set_table_for_tests(&table, 1);  // the OpenGL backend
  static const GpuWsProjectiveOps ops = {
      [] { return 1; },
      [](const double* a, const double* b, const double* c, int, int, int, int, int, int) {
        Drawn d{};
        std::memcpy(d.v[0], a, sizeof d.v[0]);
        std::memcpy(d.v[1], b, sizeof d.v[1]);
        std::memcpy(d.v[2], c, sizeof d.v[2]);
        g_drawn.push_back(d);
      }};
  psx_mod_set_native_wide_projection_correction(1);
  // Textured quad: vertex words at 1, 3, 5, 7.
  std::vector<uint32_t> quad = {0x2C808080, 0x00100010, 0x7D000000, 0x00100020, 0x00080000,
                                0x00200010, 0, 0x00200020, 0};
  current(0x80050004, quad);
  // Gives each vertex word a projected position, keyed by the word's RAM address. The stored word
  // and generation must agree with the current packet for the entry to count. The projected x is
  // 10 times the vertex index, so the recorded triangles show which vertex went where.
  auto seed = [&](float w, float half_h) {
    for (int i = 0; i < 4; ++i) {
      PGXPValue* e = pgxp_internal::ptr_w(0x80050004 + 4 * static_cast<uint32_t>(1 + 2 * i));
      *e = PGXPValue{};
      e->word = quad[static_cast<size_t>(1 + 2 * i)];
      e->flags = PGXP_VALID_X | PGXP_VALID_Y | PGXP_VALID_PROJECTION;
      e->generation = pgxp_internal::g_gen;
      e->projection = PGXPProjection{static_cast<float>(10 * i), 5.0f, w, half_h};
    }
  };
  seed(500.0f, 100.0f);
  gpu_ws_set_projective_ops(&ops);
  EXPECT_EQ(native_wide_projective_draw(), 0) << "nothing clamped, nothing near";
  // 1023 is the largest x a signed 11-bit vertex can hold, so the quad now looks clamped and is
  // worth redrawing.
  quad[5] = 0x002003FF;  // vertex 2 at x = 1023
  current(0x80050004, quad);
  // Seeded again because the entry for vertex 2 still holds the old word.
  seed(500.0f, 100.0f);
  g_drawn.clear();
  EXPECT_EQ(native_wide_projective_draw(), 1);
  ASSERT_EQ(g_drawn.size(), 2u);
  EXPECT_EQ(g_drawn[0].v[2][0], 20.0) << "triangle (0, 1, 2)";
  EXPECT_EQ(g_drawn[1].v[0][0], 20.0) << "triangle (2, 1, 3)";
  EXPECT_EQ(g_drawn[1].v[2][0], 30.0);
  // The page comes from the quad itself, from the upper half of its word 4.
  EXPECT_EQ(texpage_x, 8);
  gpu_ws_set_projective_ops(nullptr);
  EXPECT_EQ(native_wide_projective_draw(), 0);
}

TEST_F(Transforms, CoverageGridMarksColumnsAndConfirmsShorts) {
  // The front's setup for W 320, H 240, offset 53.
  std::memset(&ws_bdx, 0, sizeof ws_bdx);
  // Starts a new frame's grid by hand: 8-pixel columns from x = -53 and at most 32 bands, so that
  // one column's bands fit in a 32-bit mask. The extent starts inverted so the first rectangle
  // sets it. The result is left alone, because confirmation needs the shorts of earlier frames.
  auto setup = [](uint32_t frame) {
    ws_bdx.frame = frame;
    ws_bdx.active = 1;
    ws_bdx.pending = 1;
    ws_bdx.disp_w = 320;
    ws_bdx.disp_h = 240;
    ws_bdx.offset = 53;
    ws_bdx.start_x = -53;
    ws_bdx.columns = (320 + 106 + 7) / 8;
    ws_bdx.band_h = (240 + 31) / 32;
    ws_bdx.bands = (240 + ws_bdx.band_h - 1) / ws_bdx.band_h;
    ws_bdx.min_x = 0x7FFFFFFF;
    ws_bdx.max_x = static_cast<int32_t>(0x80000000u);
    ws_bdx.count = 0;
    std::memset(ws_bdx.map, 0, sizeof ws_bdx.map);
  };
  setup(100);
  ASSERT_EQ(ws_bdx.columns, 54);
  ASSERT_EQ(ws_bdx.band_h, 8);
  ASSERT_EQ(ws_bdx.bands, 30);
  ws_bdx_rect(-53, 0, 0, 240);
  const uint32_t* cols = reinterpret_cast<const uint32_t*>(ws_bdx.map);
  // Seven columns from -53 reach x = 3, so the last one is marked although the rectangle ends at
  // 0. Each marked column has its 30 band bits set.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(cols[k], k < 7 ? 0x3FFFFFFFu : 0u) << k;
  // A backdrop covering only the 4:3 picture: full but short.
  setup(100);
  ws_bdx_rect(0, 0, 320, 240);
  ws_bdx_evaluate();
  // Points at the live result, so the later evaluations show through it without another call.
  const ws_internal::WsBdxResult* r = ws_internal::ws_bdx_result();
  EXPECT_EQ(r->full, 1);
  EXPECT_EQ(r->canon_pct, 100u);
  EXPECT_EQ(r->short_flag, 1);
  EXPECT_EQ(r->left_pct, 0u);
  EXPECT_EQ(r->confirmed, 0);
  setup(106);
  ws_bdx_rect(0, 0, 320, 240);
  ws_bdx_evaluate();
  EXPECT_EQ(r->confirmed, 1) << "6 frames apart";
  EXPECT_EQ(r->confirmed_frame, 106u);
  frame_count_restore(112);
  WidescreenDebugInfo d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.backdrop_veto, 1);
  EXPECT_EQ(d.backdrop_short_frames, 2u);
  frame_count_restore(113);
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.backdrop_veto, 0) << "7 frames after the last short";
  // The presentation decision vetoes the wide picture while it is recent.
  frame_count_restore(106);
  ws_sust_ovh_stamp = 106;
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "full 2D forces wide before the veto";
  // Clears the earlier shorts, so that frames 200 and 207 are judged only against each other.
  std::memset(ws_bdx.result, 0, sizeof ws_bdx.result);
  setup(200);
  ws_bdx_rect(0, 0, 320, 240);
  ws_bdx_evaluate();
  setup(207);
  ws_bdx_rect(0, 0, 320, 240);
  ws_bdx_evaluate();
  EXPECT_EQ(r->confirmed, 0) << "7 frames apart";
  EXPECT_EQ(r->short_frames, 2u);
  // The widened backdrop is not short.
  setup(300);
  // The third argument is the right edge, not a width. 380 lies past the end of the last column,
  // -53 + 54 * 8 = 379, so the whole grid is covered.
  ws_bdx_rect(-53, 0, 380, 240);
  ws_bdx_evaluate();
  EXPECT_EQ(r->short_flag, 0);
  EXPECT_EQ(r->left_pct, 100u);
}

TEST_F(Transforms, ExtentsAndDrawAreaMargin) {
  current(0xFFFFFFFFu, {0x2C808080, 0x00100010, 0, 0x00100050, 0, 0x00200005, 0, 0x00200020, 0});
  int lo = 0, hi = 0;
  prim_sx_extent(0x2C, &lo, &hi);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 80);
  current(0xFFFFFFFFu, {0x60808080, 0x00100030, 0x00100010});
  prim_sx_extent(0x60, &lo, &hi);
  EXPECT_EQ(lo, 48);
  // A rectangle gives only its left x, 48, for both ends; its width of 16 is not added.
  EXPECT_EQ(hi, 48);
  EXPECT_EQ(draw_area_wide_x_margin(), 53);
  gpu_write_gp0(0xE3000000 | 640);
  gpu_write_gp0(0xE4000000 | (239u << 10) | 959u);
  EXPECT_EQ(draw_area_wide_x_margin(), 0) << "not displayed, not a recent base";
}

}  // namespace
