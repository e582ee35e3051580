// OpenGL renderer and render-pass commands without a context: the switches
// stored and read back with their cuts, the rings (the host present ring for
// real), the fixed errors of the raw surface reads and of the timing
// aggregate, the render-pass statistics line and the silent synth_recurse.
#include <gtest/gtest.h>

#include <string>

#include "diag/debug_server_internal.h"
#include "host/present_records.h"
#include "tests/debug_commands/command_fixture.h"

namespace {

using debug_commands_test::run;

// The rows run in order and share the server's state, so several replies depend on the row before.
// For post_aa, 2 is stored, -1 leaves it at 2, and 7 is out of range and falls back to 0. For
// texture_lod, an aniso of 32 is cut to 16 while the mode stays 1, and the next row changes the
// mode and keeps the 16. Moving or removing a row can break the ones after it.
TEST(Gl, SwitchesStoreAndCut) {
  const struct {
    const char* request;
    // The whole reply is compared, including member order, number format and the closing newline.
    const char* reply;
  } cases[] = {
      {R"({"cmd":"post_aa","mode":2})", "{\"id\":0,\"ok\":true,\"mode\":2,\"passes\":0,\"gpu_us\":0.0}\n"},
      {R"({"cmd":"post_aa","mode":-1})", "{\"id\":0,\"ok\":true,\"mode\":2,\"passes\":0,\"gpu_us\":0.0}\n"},
      {R"({"cmd":"post_aa","mode":7})", "{\"id\":0,\"ok\":true,\"mode\":0,\"passes\":0,\"gpu_us\":0.0}\n"},
      {R"({"cmd":"gl_ws_ablate","mode":3})", "{\"id\":0,\"ok\":true,\"mode\":3}\n"},
      {R"({"cmd":"gl_ws_ablate","mode":4})", "{\"id\":0,\"ok\":true,\"mode\":0}\n"},
      {R"({"cmd":"texture_lod","mode":1,"aniso":4})", "{\"id\":0,\"ok\":true,\"mode\":1,\"aniso\":4}\n"},
      {R"({"cmd":"texture_lod","aniso":32})", "{\"id\":0,\"ok\":true,\"mode\":1,\"aniso\":16}\n"},
      {R"({"cmd":"texture_lod","mode":0})", "{\"id\":0,\"ok\":true,\"mode\":0,\"aniso\":16}\n"},
      {R"({"cmd":"fmv_chroma","on":5})", "{\"id\":0,\"ok\":true,\"on\":1,\"frames\":0}\n"},
      {R"({"cmd":"accurate_blending","on":"x"})", "{\"id\":0,\"ok\":true,\"on\":1}\n"},  // not a number: stays on
      {R"({"cmd":"gl_wide_fast","on":1})", "{\"id\":0,\"ok\":true,\"on\":1}\n"},
      {R"({"cmd":"gl_texwin_batch","on":0})", "{\"id\":0,\"ok\":true,\"on\":0}\n"},
      {R"({"cmd":"render_pass_refuse"})", "{\"id\":0,\"ok\":true,\"on\":1,\"status\":1}\n"},
      {R"({"cmd":"render_pass_dump","count":0,"path":"passes"})", "{\"id\":0,\"ok\":true,\"count\":0}\n"},
      {R"({"cmd":"render_pass_dump","count":2})", "{\"id\":0,\"ok\":false,\"error\":\"missing path\"}\n"},
      {R"({"cmd":"frame_perf"})",
       "{\"id\":0,\"ok\":false,\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL frames "
       "yet)\"}\n"},
      {R"({"cmd":"gl_fbo_peek","x":1020,"w":8})",
       "{\"id\":0,\"ok\":false,\"error\":\"GL pipeline inactive or rect out of range\"}\n"},
      {R"({"cmd":"gl_vram_diff"})", "{\"id\":0,\"ok\":false,\"error\":\"GL pipeline inactive\"}\n"},
      {R"({"cmd":"gl_coh_ring","n":0,"frame_min":99})", "{\"id\":0,\"ok\":true,\"total\":0,\"events\":[]}\n"},
      {R"({"cmd":"batch_sites"})", "{\"id\":0,\"ok\":true,\"tex\":[],\"flat\":[]}\n"},
      {R"({"cmd":"gl_interp"})",
       "{\"id\":0,\"ok\":true,\"enabled\":0,\"suspended\":0,\"history\":0,\"host_hz\":0.000,\"target_hz\":0.000,"
       "\"swaps\":0,\"source\":\"vblank\",\"flip_period\":0,\"captures\":0,\"duplicates\":0}\n"},
  };
  // EXPECT carries on after a mismatch, so one wrong row can make later ones fail too; the first
  // request printed is the one to look at.
  for (const auto& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
  // The dump folder is a path the server writes below: checked when armed.
  EXPECT_EQ(run(R"({"cmd":"render_pass_dump","count":1,"path":"../out"})").find("\"ok\":false"), 8u);
}

// Not even a newline or the id comes back, so a client waiting for a reply line would get none.
TEST(Gl, SynthRecurseAnswersNothing) { EXPECT_EQ(run(R"({"cmd":"synth_recurse","id":3})"), ""); }

// The total of 3 assumes that nothing else in the process has committed a present.
TEST(Gl, HostPresentRingNewestFirstWindow) {
  for (int i = 0; i < 3; ++i) {
    // The three records differ in the second argument, 320 to 322, so a reply shows which one it
    // holds. The first argument, 2, comes out as "wide", and the last, 426, is printed ahead of
    // the two sizes.
    PresentRingRecord* r = present_ring_commit(2, 320 + i, 240, 426);
    ASSERT_NE(r, nullptr);
  }
  // An n of 0 is raised to 1 and gives the newest record: number 2, with width 322.
  const std::string one = run(R"({"cmd":"present_ring","n":0})");
  EXPECT_EQ(one.rfind("{\"id\":0,\"ok\":true,\"total\":3,\"events\":[[2,", 0), 0u) << one;
  EXPECT_NE(one.find(",\"wide\",426,322,240,"), std::string::npos) << one;
  // An oversized n gives the whole ring. The window is counted back from the newest record, but
  // its rows are listed oldest first, starting at 0.
  const std::string all = run(R"({"cmd":"present_ring","n":10000})");
  EXPECT_NE(all.find("[[0,"), std::string::npos) << all;
  EXPECT_NE(run(R"({"cmd":"gl_present_ring","n":10000})").find(",\"events\":[]}\n"), std::string::npos);
}

TEST(Gl, RenderPassStatisticsLine) {
  const std::string r = run(R"({"cmd":"render_pass_stats","id":9})");
  EXPECT_EQ(r.rfind("{\"id\":9,\"ok\":true,\"plans\":0,\"planned\":0,", 0), 0u) << r;
  EXPECT_NE(r.find("\"admission\":{\"plans\":0,"), std::string::npos);
  EXPECT_NE(r.find("\"last_failure\":null,\"last_abort_detail\":\"\",\"span_fail\":{\"reason\":"), std::string::npos)
      << r;
  // Together these two checks require exactly one newline, at the very end, so the long statistics
  // reply can be read as a single line.
  EXPECT_EQ(r.back(), '\n');
  EXPECT_EQ(r.find('\n'), r.size() - 1);
}

}  // namespace
