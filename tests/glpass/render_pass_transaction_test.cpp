// Render-pass transactions on llvmpipe: what a pass draws outside and inside
// its rectangle is rolled back exactly, writes outside are journaled once,
// backups are reused, refusals are counted, and a committed local view keeps
// its picture while VRAM reads give the words from before the pass.
#include <cstring>
#include <string>

#include "tests/glpass/pass_fixture.h"

namespace passtest {
namespace {

TEST_F(PassFixture, PassThatFillsOutsideAndDrawsInsideRestoresEverything) {
  start(2);
  const Surfaces before = read_surfaces();
  const uint32_t leaks = run(kGlPassStereo, 64, 64, 128, 96, [&] {
    b_->fill_rect(150, 80, 100, 20, 0x7C00);         // partly outside
    b_->fill_rect(150, 80, 100, 20, 0x03E0);         // the same again: covered
    b_->draw_flat_rect(70, 70, 40, 40, 0x001F);      // inside
    b_->fill_rect(80, 100, 16, 16, 0x7FFF);          // inside
    std::vector<uint16_t> words(8 * 4, 0x1234);
    b_->vram_transfer_in(60, 60, 8, 4, words.data());  // partly outside
    b_->vram_write(500, 400, 0x4321);                // outside
    b_->copy_rect(64, 64, 600, 10, 32, 32);          // outside
  });
  EXPECT_EQ(leaks, 0u);
  EXPECT_EQ(gl_renderer_pass_journaled(), 4u);
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
  const Surfaces after = read_surfaces();
  EXPECT_TRUE(after.colour == before.colour);
  EXPECT_TRUE(after.raw == before.raw);
  EXPECT_TRUE(after.cpu == before.cpu);
  // The eye picture holds what was drawn inside.
  EXPECT_EQ(s_stereo.pair[1].eye_mask, 1u);
  EXPECT_EQ(s_stereo.pair[1].eye_w[0], 256);
}

TEST_F(PassFixture, FillInsideNeitherJournalsNorCountsAndAFillPartlyOutsideJournalsOnce) {
  start(1);
  EXPECT_EQ(run(kGlPassStereo, 0, 0, 256, 256, [&] { b_->fill_rect(10, 10, 50, 50, 0x7C00); }), 0u);
  EXPECT_EQ(gl_renderer_pass_journaled(), 0u);
  EXPECT_EQ(run(kGlPassStereo, 0, 0, 256, 256,
                [&] {
                  b_->fill_rect(200, 200, 100, 100, 0x7C00);
                  b_->fill_rect(200, 200, 100, 100, 0x7C00);
                }),
            0u);
  EXPECT_EQ(gl_renderer_pass_journaled(), 1u);
}

TEST_F(PassFixture, RectanglesOutsideVramFailRectRange) {
  start(1);
  GlPassBeginDiag d{};
  struct Case {
    int x, y, w, h, ok;
  } cases[] = {{0, 0, 1024, 512, 1}, {1, 0, 1024, 512, 0}, {0, 1, 1024, 512, 0},
               {-1, 0, 8, 8, 0},     {0, 0, 0, 8, 0},      {1020, 508, 4, 4, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(gl_renderer_stereo_begin(c.x, c.y, c.w, c.h, 0), c.ok) << c.x << "," << c.y << " " << c.w;
    gl_renderer_pass_begin_diag(&d);
    if (c.ok != 0) {
      EXPECT_EQ(d.reason, nullptr);
      EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
    } else {
      ASSERT_NE(d.reason, nullptr);
      EXPECT_STREQ(d.reason, "rect_range");
    }
  }
  // A second begin while one is open.
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 8, 8, 0), 1);
  EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 8, 8, 0), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "gl_active");
  EXPECT_EQ(d.active, 1);
  gl_renderer_stereo_end(0, 0);
}

TEST_F(PassFixture, ReusedBackupsCreateNoFramebuffer) {
  start(2);
  const Surfaces before = read_surfaces();
  auto draw = [&] { b_->fill_rect(20, 20, 8, 8, 0x7C00); };
  EXPECT_EQ(run(kGlPassStereo, 16, 16, 64, 64, draw, 1), 0u);
  const int allocs = s_pass.allocs;
  EXPECT_EQ(gl_renderer_pass_backups_reused(), 0u);
  EXPECT_EQ(run(kGlPassStereo, 16, 16, 64, 64, draw, 1), 0u);
  EXPECT_EQ(run(kGlPassStereo, 16, 16, 64, 64, draw, 1), 0u);
  EXPECT_EQ(s_pass.allocs, allocs);
  EXPECT_EQ(gl_renderer_pass_backups_reused(), 2u);
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
  EXPECT_TRUE(read_surfaces() == before);
  // Another rectangle, or no reuse asked: a fresh backup.
  EXPECT_EQ(run(kGlPassStereo, 16, 16, 32, 64, draw, 1), 0u);
  EXPECT_EQ(gl_renderer_pass_backups_reused(), 2u);
}

TEST_F(PassFixture, NinthRefusalIsSilentButCounted) {
  start(1);
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 64, 0), 1);
  // Without a CPU copy to journal from, every write outside is refused.
  uint16_t* vram = s_gl.vram;
  s_gl.vram = nullptr;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(pass_refuse_write("fill", 100 + i, 100, 4, 4), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  s_gl.vram = vram;
  EXPECT_EQ(gl_renderer_pass_leaks(), 9u);
  size_t lines = 0;
  for (char c : err) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 8u) << err;
  EXPECT_NE(err.find("velkarion: render pass refused fill 100,100 4x4 outside 0,0 64x64\n"), std::string::npos);
  EXPECT_EQ(err.find("fill 108,100"), std::string::npos);
  // The driver sees the changed count; the writes did nothing.
  EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
}

TEST_F(PassFixture, CommittedLocalViewKeepsItsPictureWhileVramReadsGivePrePassWords) {
  start(2);
  EXPECT_EQ(gl_renderer_local_view_unavailable(), 2);  // only in CPU-authoritative dual mode
  EXPECT_EQ(gl_renderer_local_view_begin(0, 0, 64, 64), 0);
  gl_renderer_set_cpu_auth_dual(true);
  ASSERT_EQ(gl_renderer_local_view_unavailable(), 0);
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 2);
  const std::vector<uint16_t> words_before = gltest::read_all(b_);
  const uint32_t outside_before = colour_at(300, 300);
  std::memset(s_gl.present_dirty, 0, sizeof s_gl.present_dirty);
  EXPECT_EQ(run(kGlPassLocal, 32, 32, 64, 64, [&] { b_->fill_rect(40, 40, 16, 16, 0x001F); }), 0u);
  EXPECT_EQ(s_stereo.local_commits, 1u);
  // The picture stays on the colour surface and its cells are marked.
  EXPECT_GE(colour_at(45, 45) >> 16, 0xF0u);
  EXPECT_EQ(colour_at(45, 45) & 0xFFFFu, 0u);
  EXPECT_EQ(colour_at(300, 300), outside_before);
  EXPECT_NE(s_gl.present_dirty[2] & (1ull << 2), 0u);
  EXPECT_NE(s_gl.present_dirty[5] & (1ull << 5), 0u);
  // The emulated machine never sees it.
  EXPECT_TRUE(gltest::read_all(b_) == words_before);
  EXPECT_EQ(gl_renderer_local_view_end(1), 0);  // nothing open
}

TEST_F(PassFixture, ForcedRefusalAndRenderPassesWithoutInterpolation) {
  start(1);
  // Render passes need the flip-aware interpolation source.
  EXPECT_EQ(gl_renderer_pass_unavailable(), 1);
  EXPECT_EQ(gl_renderer_pass_ready(), 0);
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 64, 64, 1, 1, 0), 0);
  GlPassBeginDiag d{};
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "gl_status");
  EXPECT_EQ(d.status, 1u);
  uint32_t alphas[8];
  uint32_t wanted = 9;
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, alphas, 8, &wanted), 0);
  EXPECT_EQ(wanted, 0u);
  gl_renderer_pass_force_refuse(1);
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 2);
  EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 8, 8, 0), 0);
  gl_renderer_pass_force_refuse(0);
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 0);
}

TEST(PassRefuseEnv, EnvironmentRefusesWithAMessage) {
  setenv("PSX_RENDER_PASS_REFUSE", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(pass_forced_refusal(), 1);
  EXPECT_EQ(pass_forced_refusal(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "velkarion: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
  unsetenv("PSX_RENDER_PASS_REFUSE");
}

}  // namespace
}  // namespace passtest
