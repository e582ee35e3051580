// Render-pass generations on llvmpipe with temporal interpolation's
// flip-aware source on an injected clock: a plan, passes that open a
// generation and add pictures in alpha order, the promotion when the
// matching real frame arrives and the presents of its pictures.
#include "tests/glpass/gen_fixture.h"

namespace {

using gentest::GenFixture;

TEST_F(GenFixture, PassesFillAGenerationThatIsPromotedAndPresented) {
  start_interp();
  frame(0x7C00);
  ASSERT_EQ(gl_renderer_pass_unavailable(), 0);
  uint32_t alphas[8];
  uint32_t wanted = 0;
  const int planned = gl_renderer_pass_plan(1, 0, alphas, 8, &wanted);
  EXPECT_GT(wanted, 0u);
  GlPassPlanDiag pd{};
  gl_renderer_pass_plan_diag(&pd);
  EXPECT_EQ(pd.plans, 1u);
  EXPECT_EQ(pd.wanted, wanted);
  EXPECT_EQ(pd.planned, uint32_t(planned));
  // A pass that does not open a generation needs an open one.
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, 0), 0);
  EXPECT_EQ(diag_reason(), "generation_state");
  const std::vector<uint16_t> words = gltest::read_all(gl_backend_get());
  pass(1, 40000);
  pass(0, 20000);
  pass(0, 20000);
  pass(0, 60000);
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
  EXPECT_TRUE(gltest::read_all(gl_backend_get()) == words);
  uint64_t bytes = 0;
  EXPECT_EQ(gl_renderer_pass_image_textures(&bytes), 5u);
  EXPECT_EQ(bytes, 5u * 320 * 240 * 4);
  // The next real frame at the same origin matches (flip shown 0) and is
  // promoted at its interval; its pictures are presented and dumped.
  passtest::InTempDir dir;
  gl_renderer_pass_dump_arm("gens", 1);
  frame(0x001F);
  for (const char* name : {"g000_00_a00000.png", "g000_01_a20000.png", "g000_02_a20000.png", "g000_03_a40000.png",
                           "g000_04_a60000.png"})
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "dumps" / "gens" / name)) << name;
  const GlPassDiag d = pdiag();
  EXPECT_EQ(d.promotions, 1u);
  EXPECT_EQ(d.frame_images, 5u);
  EXPECT_GT(d.pass_presents, 0u);
  EXPECT_EQ(d.unmatched_flips, 0u);
  // A generation opened with flip shown 1 does not match a frame at the same
  // origin: it is dropped and counted unmatched with the shown one.
  gl_renderer_pass_set_flip_shown(1);
  pass(1, 30000);
  frame(0x03E0);
  EXPECT_EQ(pdiag().promotions, 1u);
  EXPECT_EQ(pdiag().unmatched_flips, 1u);
  // With flip shown 1 a frame at another origin matches.
  pass(1, 30000);
  frame(0x03E0, 256);
  EXPECT_EQ(pdiag().promotions, 2u);
  // Only one generation was asked for.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "dumps" / "gens")) files += e.path().extension() == ".png";
  EXPECT_EQ(files, 5u);
}

// Every interpolation reset (here the one of a blank present) closes the
// generations: the next real frame promotes none, and a pass that adds to
// an open generation finds none.
TEST_F(GenFixture, InterpolationResetClosesTheGenerations) {
  start_interp();
  frame(0x7C00);
  uint32_t alphas[8];
  ASSERT_GT(gl_renderer_pass_plan(1, 0, alphas, 8, nullptr), 0);
  pass(1, 40000);
  gl_renderer_present_blank();
  frame(0x001F);
  EXPECT_EQ(pdiag().promotions, 0u);
  EXPECT_EQ(pdiag().unmatched_flips, 0u);
  const int begun = gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, 1);
  if (begun != 0) gl_renderer_pass_end(20000, 1);
  EXPECT_EQ(begun, 0);
  EXPECT_EQ(diag_reason(), "generation_state");
}

TEST_F(GenFixture, CaptureSizeMustEqualTheInterpolationCapture) {
  start_interp();
  frame(0x7C00);
  ASSERT_EQ(gl_renderer_pass_unavailable(), 0);
  // The displayed crop must lie inside the pass rectangle.
  ASSERT_EQ(s_pres.crop_w, 320);
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 256, 240, 1, 1, 0), 0);
  EXPECT_EQ(diag_reason(), "present_crop");
  // Without a crop the pass rectangle is captured, and its size must be the
  // interpolation's.
  s_pres.crop_w = s_pres.crop_h = 0;
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 256, 240, 1, 1, 0), 0);
  EXPECT_EQ(diag_reason(), "capture_size");
  GlPassBeginDiag d{};
  gl_renderer_pass_begin_diag(&d);
  EXPECT_EQ(d.requested_w, 256);
  EXPECT_EQ(d.capture_w, 320);
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 2000, 240, 1, 1, 0), 0);
  EXPECT_EQ(diag_reason(), "rect_range");
}

}  // namespace

namespace {

// The shown generation's pictures by position: within the interval, late
// past it, still shown at 3.99 intervals and dropped as expired past 4; the
// presents due while passes run are made early, up to one source period
// past the interval.
TEST_F(GenFixture, GenerationPresentsAreEarlyLateOrExpired) {
  start_interp();
  frame(0x7C00);
  pass(1, 32768);
  frame(0x001F);  // matches (same origin, flip shown 0) and is promoted
  ASSERT_EQ(pdiag().promotions, 1u);
  ASSERT_EQ(pdiag().frame_images, 2u);
  // The promotion took the interval the frame began: one guest frame of 1/60 s.
  GlInterpPassView iv{};
  interp_pass_view(&iv);
  const double start = iv.schedule->start, duration = iv.schedule->phase_end - iv.schedule->start;
  ASSERT_GT(duration, 0.0);
  const double period = 1000000.0 / 60.0;
  // Early presents: passes available and nothing open. The schedule's
  // next presents come due as the clock moves half a source period on.
  gentest::g_now = uint64_t(iv.schedule->phase_end + period / 2);
  const GlPassDiag d0 = pdiag();
  EXPECT_DOUBLE_EQ(gl_renderer_pass_service_presents(), iv.schedule->phase_end + period);
  const GlPassDiag d1 = pdiag();
  EXPECT_GT(d1.early_presents, d0.early_presents);
  EXPECT_EQ(d1.pass_presents - d0.pass_presents, d1.early_presents - d0.early_presents);
  EXPECT_GT(d1.late_presents, d0.late_presents);  // they lie past the interval
  // Nothing is presented while a transaction is open.
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 8, 8, 0), 1);
  EXPECT_EQ(gl_renderer_pass_service_presents(), 0.0);
  gl_renderer_stereo_end(0, 0);

  struct Case {
    double position;
    int shown, late;
  } cases[] = {{0.25, 1, 0}, {1.0, 1, 0}, {1.5, 1, 1}, {3.99, 1, 1}};
  for (const Case& c : cases) {
    const GlPassDiag before = pdiag();
    EXPECT_EQ(pass_gen_present(start + c.position * duration), c.shown) << c.position;
    const GlPassDiag after = pdiag();
    EXPECT_EQ(after.pass_presents - before.pass_presents, uint64_t(c.shown)) << c.position;
    EXPECT_EQ(after.late_presents - before.late_presents, uint64_t(c.late)) << c.position;
    EXPECT_EQ(after.expired, before.expired) << c.position;
  }
  // Halfway between the base picture (alpha 0) and the pass picture
  // (0.5): a blend.
  const uint64_t blends = pdiag().blended_presents;
  EXPECT_EQ(pass_gen_present(start + 0.25 * duration), 1);
  EXPECT_EQ(pdiag().blended_presents, blends + 1);
  // Past four intervals the generation expires: the slot is cleared, so
  // nothing of it is shown any more and interpolation presents its own.
  EXPECT_EQ(pass_gen_present(start + 4.01 * duration), 0);
  EXPECT_EQ(pdiag().expired, 1u);
  EXPECT_EQ(pdiag().frame_images, 0u);
  EXPECT_EQ(pass_gen_present(start + 0.5 * duration), 0);
  EXPECT_EQ(pdiag().expired, 1u);
  // Passes unavailable: no early presents either.
  gl_renderer_set_interpolation_source(0);
  EXPECT_EQ(gl_renderer_pass_service_presents(), 0.0);
}

}  // namespace
