// Render-pass generations: the picture cap, the order of pass pictures, the
// budget setting and the plan's refusals.
#include <gtest/gtest.h>

#include <string>

#include "render/gl/gl_debug.h"
#include "render/gl/gl_pass_internal.h"

namespace {

// At 4 bytes a pixel a 1024x768 picture takes 3 MiB, so three slots could hold 28 each and the
// limit of 17 applies. At 2048x1536 it takes 12 MiB, and 256 / (3 x 12) leaves 7. At 8192x4096 it
// takes 128 MiB, so not even one per slot fits. A zero size yields the limit.
TEST(PassGeneration, ImageCapFitsThreeSlotsInTwoHundredFiftySixMiB) {
  EXPECT_EQ(pass_gen_image_cap(1024, 768), 17);
  EXPECT_EQ(pass_gen_image_cap(2048, 1536), 7);  // a plan then yields at most 6 alphas
  EXPECT_EQ(pass_gen_image_cap(0, 768), 17);
  EXPECT_EQ(pass_gen_image_cap(8192, 4096), 0);
}

TEST(PassGeneration, PicturesTakeTheirPlaceInAlphaOrder) {
  int32_t alphas[17] = {0};
  int n = 1;
  for (int32_t a : {40000, 20000, 20000, 60000}) {
    const int pos = pass_gen_insert_pos(alphas, n, a);
    for (int i = n; i > pos; --i) alphas[i] = alphas[i - 1];
    alphas[pos] = a;
    ++n;
  }
  const int32_t expect[] = {0, 20000, 20000, 40000, 60000};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(alphas[i], expect[i]) << i;
  // The second 20000 went after the first: inserted at position 2.
  const int32_t two[] = {0, 20000, 40000};
  EXPECT_EQ(pass_gen_insert_pos(two, 3, 20000), 2);
  EXPECT_EQ(pass_gen_insert_pos(two, 3, 1), 1);
  // Only the first n entries are looked at: with n = 1 the 20000 and 40000 behind them play no
  // part.
  EXPECT_EQ(pass_gen_insert_pos(two, 1, 5), 1);
}

TEST(PassGeneration, BudgetOutsideItsRangePrintsAndKeepsEighty) {
  struct Case {
    const char* text;
    int pct;
    bool message;
  } cases[] = {{"3", 80, true},    {"100", 100, false}, {"5", 5, false},   {"101", 80, true},
               {"50%", 80, true},  {"", 80, false},     {"abc", 80, true}, {"-20", 80, true}};
  // An empty or missing text keeps 80 silently. "50%" is refused as a whole, not read as 50, and
  // the message must quote the text as it was given.
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass_budget_pct_parse(c.text), c.pct) << c.text;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(!err.empty(), c.message) << c.text << ": " << err;
    if (c.message) {
      EXPECT_NE(err.find(std::string("PSX_RENDER_PASS_BUDGET=") + c.text), std::string::npos) << err;
    }
  }
  EXPECT_EQ(pass_budget_pct_parse(nullptr), 80);
}

TEST(PassGeneration, PlanAndPassesRefusedWithoutARenderer) {
  uint32_t alphas[4];
  // The nonzero presets of wanted and bytes show that a refused call writes 0 to its outputs
  // instead of leaving them alone.
  uint32_t wanted = 7;
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, alphas, 4, &wanted), 0);
  EXPECT_EQ(wanted, 0u);
  EXPECT_EQ(gl_renderer_pass_unavailable(), 1);
  GlPassPlanDiag d{};
  gl_renderer_pass_plan_diag(&d);
  EXPECT_EQ(d.plans, 0u);
  uint64_t bytes = 9;
  EXPECT_EQ(gl_renderer_pass_image_textures(&bytes), 0u);
  EXPECT_EQ(bytes, 0u);
}

}  // namespace
