// Render-pass generations on llvmpipe with temporal interpolation's
// flip-aware source on an injected clock: a plan, passes that open a
// generation and add pictures in alpha order, the promotion when the
// matching real frame arrives and the presents of its pictures.
#include <string>

#include "tests/glpresent/present_fixture.h"
// After the fixture, which brings the SDL adapter before the GL headers.
#include "render/gl/gl_debug.h"
#include "render/gl/gl_pass_internal.h"
#include "tests/glpass/pass_fixture.h"

namespace {

uint64_t g_now = 1000000;
const GlInterpEnv kFakeClock = {
    []() { return g_now++; },
    []() -> uint64_t { return 1000000; },
    [](uint32_t us) { g_now += us; },
    []() { return 0; },
};

class GenFixture : public gltest::PresentFixture {
 protected:
  void SetUp() override {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    PresentFixture::SetUp();
    g_now = 1000000;
    gl_interp_set_env(&kFakeClock);
  }
  void TearDown() override {
    gl_renderer_set_interpolation(false, 0, 60.0, 0.0, 60.0);
    gl_renderer_set_interpolation_source(0);
    gl_interp_set_env(nullptr);
    PresentFixture::TearDown();
  }
  void start_interp(void) {
    start_gl(1);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(true, 0, 60.0, 240.0, 60.0);
    gl_renderer_set_interpolation_source(1);
    testing::internal::GetCapturedStdout();
    fake_.read_frames = false;
  }
  // A real guest frame shown at VRAM (0, oy).
  void frame(uint16_t colour, int oy = 0) {
    gl_backend_get()->fill_rect(0, oy, 320, 240, colour);
    gl_renderer_present_vram(0, oy, 320, 240, 0, 0);
  }
  // One pass over the displayed picture at alpha, drawing a band.
  void pass(int open, uint32_t alpha) {
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, open, 1, open == 0 ? 1 : 0), 1) << diag_reason();
    gl_backend_get()->fill_rect(0, 0, 320, 8, uint16_t(alpha >> 11));
    gl_renderer_pass_end(alpha, 1);
  }
  static std::string diag_reason(void) {
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    return d.reason != nullptr ? d.reason : "(none)";
  }
  static GlPassDiag pdiag(void) {
    GlPassDiag d{};
    gl_renderer_pass_diag(&d);
    return d;
  }
};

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
