// The render-thread mode on llvmpipe under a private Xvfb server: the
// golden GP0 streams and the exactness streams of the VRAM and textured
// drawing tests run through the recording table with 1, 2 and 8 frames in
// flight give the same packed VRAM and the same window picture as the direct
// table; a 24-bit movie starting mid-frame; shutdown with the thread
// running; refused records carried out directly; the deferred peek; the
// entry points' reasons for taking the context; a request for HD-native
// authority during an upload.
#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/tools/gpu_replay.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_depth.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_probe.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_vram.h"
#include "tests/gldraw/textured_cases.h"
#include "tests/glpresent/present_fixture.h"
#include "tests/glvram/exact_cases.h"

namespace {

using gltest::FakeHost;
using gltest::PresentFixture;

// The window picture is read where a screenshot would be taken: after the
// overlays, before the swap, on whichever thread presents.
GlPresentHost reading_host(void) {
  GlPresentHost h = gltest::kFakeHost;
  h.osd_present_done = [] {};
  h.shot_take = [](char*, int) {
    FakeHost* f = gltest::g_fake;
    int W = 0, H = 0;
    present_window_size(&W, &H);
    f->frame_w = W;
    f->frame_h = H;
    f->frame.assign(static_cast<size_t>(W) * static_cast<size_t>(H) * 4, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, f->frame.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    ++f->frames;
    return 0;
  };
  return h;
}
const GlPresentHost kReadingHost = reading_host();

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

constexpr const char* kHeader =
    "gp1 00000000\n"
    "gp1 08000001\n"  // 320 wide, 15-bit
    "gp1 05000000\n"
    "gp1 03000000\n"
    "gp0 E1000000 E3000000 E407FFFF E5000000 E6000000\n";

struct Outcome {
  std::vector<uint16_t> vram;
  std::vector<uint8_t> frame;
  int frames = 0;
  uint64_t records = 0;
  uint64_t presents = 0;  // present records written
};

class RenderThread : public PresentFixture {
 protected:
  void SetUp() override {
    PresentFixture::SetUp();
    gl_present_set_host(&kReadingHost);
  }

  // Feeds the replay format's items; a frame boundary after every
  // `lines_per_frame` items (and at every vblank) when the thread runs.
  void feed(const std::string& text, int lines_per_frame) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      std::istringstream ls(line);
      std::string cmd, tok;
      if (!(ls >> cmd)) continue;
      if (cmd == "vblank") {
        gpu_vblank_tick();
        gl_renderer_render_thread_frame_boundary();
        continue;
      }
      if (cmd == "read") {
        ls >> tok;
        const long k = std::stol(tok);
        for (long i = 0; i < k; ++i) gpu_read_gpuread();
        continue;
      }
      while (ls >> tok) {
        const uint32_t w = static_cast<uint32_t>(std::stoul(tok, nullptr, 16));
        if (cmd == "gp0")
          gpu_write_gp0(w);
        else
          gpu_write_gp1(w);
      }
      if (++n % lines_per_frame == 0) gl_renderer_render_thread_frame_boundary();
    }
  }

  // Brings the renderer up at scale S (frames 0: direct), runs the stream,
  // presents VRAM (0, 0, 320, 240) and reads the CPU copy back.
  Outcome run(const std::string& stream, int scale, int frames, bool stop_by_shutdown = false,
              int lines_per_frame = 7) {
    std::string error;
    fake_.frames = 0;
    fake_.frame.clear();
    EXPECT_TRUE(gpu_replay_run_text(kHeader, scale, &error, REPLAY_OPENGL, window_)) << error;
    watch_errors();
    if (frames > 0) {
      EXPECT_TRUE(gl_renderer_render_thread_start(frames));
      EXPECT_EQ(gl_backend_get(), &GL_RT_BACKEND);
    }
    feed(stream, lines_per_frame);
    // Forcing the present takes the context for the frame; the boundary
    // hands it back, so the present itself is recorded.
    gl_renderer_invalidate_present();
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_render_thread_frame_boundary();
    Outcome o;
    o.presents = s_rth.presents;
    RtStats st{};
    rt_get_stats(&st);
    o.records = st.records;
    if (stop_by_shutdown) {
      gl_renderer_shutdown();
    } else {
      gl_renderer_sync_cpu();
      gl_renderer_render_thread_stop();
    }
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    o.vram.assign(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    o.frame = fake_.frame;
    o.frames = fake_.frames;
    return o;
  }
};

// The golden streams (transfers with a VRAM-to-CPU read, textures, blending,
// shapes) and a 24-bit display, direct and with the render thread.
TEST_F(RenderThread, StreamsEqualTheDirectTable) {
  for (const char* name : {"transfers", "textures", "blending", "shapes", "display24"}) {
    const std::string text = slurp(std::string(VELK_REPLAY_DIR) + "/" + name + ".txt");
    for (int scale : {1, 2}) {
      const Outcome direct = run(text, scale, 0);
      ASSERT_EQ(direct.frames, 1) << name;
      for (int frames : {1, 2, 8}) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(scale) + " with " + std::to_string(frames) +
                     " frame(s) in flight");
        const Outcome t = run(text, scale, frames);
        // A 24-bit display keeps the context on the main thread throughout.
        if (std::string(name) == "display24") {
          EXPECT_EQ(t.records, 0u);
          EXPECT_EQ(t.presents, 0u);
        } else {
          EXPECT_GT(t.records, 0u);
          EXPECT_EQ(t.presents, 1u);
        }
        EXPECT_TRUE(t.vram == direct.vram);
        EXPECT_EQ(t.frames, 1);
        EXPECT_TRUE(t.frame == direct.frame);
      }
    }
  }
}

// The exactness streams of the VRAM tests (masks, wrapping fills and copies,
// overlapping copies, a GPUREAD readback) and of the textured drawing tests
// (three colour modes, texture windows, mask bits, semi-transparency), at
// scales 1, 2 and 4: through the recording table with 1, 2 and 8 frames in
// flight, byte for byte what the direct table gives.
class RenderThreadScales : public RenderThread, public ::testing::WithParamInterface<int> {
 protected:
  void expect_equal(const char* name, const std::string& text, int lines_per_frame) {
    const int scale = GetParam();
    const Outcome direct = run(text, scale, 0, false, lines_per_frame);
    ASSERT_EQ(direct.frames, 1) << name;
    for (int frames : {1, 2, 8}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(scale) + " with " + std::to_string(frames) +
                   " frame(s) in flight");
      const Outcome t = run(text, scale, frames, false, lines_per_frame);
      EXPECT_GT(t.records, 0u);
      EXPECT_EQ(t.presents, 1u);
      EXPECT_TRUE(t.vram == direct.vram);
      EXPECT_EQ(t.frames, 1);
      EXPECT_TRUE(t.frame == direct.frame);
    }
  }
};

TEST_P(RenderThreadScales, VramExactnessStreamsEqualTheDirectTable) {
  for (const gltest::ExactCase& c : gltest::exact_cases()) expect_equal(c.name, c.stream, 7);
}

// These streams are mostly upload words: a frame ends every 512 lines, so
// uploads still span frame boundaries.
TEST_P(RenderThreadScales, TexturedExactnessStreamsEqualTheDirectTable) {
  const gldraw::Textures tex;
  for (const gldraw::TexturedCase& c : gldraw::textured_cases(tex)) expect_equal(c.name, c.stream, 512);
}

INSTANTIATE_TEST_SUITE_P(Scales, RenderThreadScales, ::testing::Values(1, 2, 4));

// The stream is recorded, not drawn directly: the GPU reset at its start
// takes the context for that frame ("init"), the boundary hands it back and
// the rest goes through the ring until the readback takes it again.
TEST_F(RenderThread, RecordsReachTheRingAndTheJsonCountsThem) {
  std::string error;
  ASSERT_TRUE(gpu_replay_run_text(kHeader, 1, &error, REPLAY_OPENGL, window_)) << error;
  ASSERT_TRUE(gl_renderer_render_thread_start(2));
  feed(slurp(std::string(VELK_REPLAY_DIR) + "/textures.txt"), 7);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  gl_renderer_render_thread_frame_boundary();
  char json[4096];
  const int n = gl_renderer_render_thread_json(json, sizeof json);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, static_cast<int>(sizeof json));
  const std::string j(json);
  EXPECT_NE(j.find("\"active\":1,\"held\":0,\"max_frames\":2,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"presents\":1,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"acquires\":1,\"releases\":1,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"reason\":\"init\"}],\"present_thread\":{"), std::string::npos) << j;
  EXPECT_EQ(j.find("\"records\":0,"), std::string::npos) << j;
  // A too-small buffer gets what fits and the full length.
  char small[16];
  EXPECT_EQ(gl_renderer_render_thread_json(small, sizeof small), n);
  gl_renderer_sync_cpu();
  const int m = gl_renderer_render_thread_json(json, sizeof json);
  ASSERT_LT(m, static_cast<int>(sizeof json));
  EXPECT_NE(std::string(json).find("\"reason\":\"sync_cpu\"},{"), std::string::npos) << json;
}

// A 24-bit movie starting in the middle of a frame: the first recorded call
// takes the context, the boundaries stay held while the display is 24-bit,
// and the first boundary after it ends hands the context back.
TEST_F(RenderThread, DepthTwentyFourMidFrame) {
  const std::string before = slurp(std::string(VELK_REPLAY_DIR) + "/textures.txt");
  const std::string movie =
      "gp1 08000011\n"                       // 24-bit from here
      "gp0 A0000000 00000000 00100020\n"     // a 32 x 16 upload: a movie frame
      + std::string(256, ' ') + "\n";
  std::string movie_px;
  for (int i = 0; i < 256; ++i) movie_px += "gp0 " + std::to_string(10000000 + i * 7919) + "\n";
  const std::string after = "gp1 08000001\ngp0 02102030 00100010 00200030\n";

  auto run_movie = [&](int frames, int* held_during, int* held_after) {
    std::string error;
    EXPECT_TRUE(gpu_replay_run_text(kHeader, 1, &error, REPLAY_OPENGL, window_)) << error;
    if (frames > 0) {
      EXPECT_TRUE(gl_renderer_render_thread_start(frames));
    }
    feed(before, 1000000);
    feed(movie + movie_px, 1000000);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_frame_boundary();
    *held_during = rt_held();
    feed(after, 1000000);
    gl_renderer_render_thread_frame_boundary();
    *held_after = rt_held();
    gl_renderer_sync_cpu();
    gl_renderer_render_thread_stop();
    return std::vector<uint16_t>(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
  };
  int hd = 0, ha = 0;
  const std::vector<uint16_t> direct = run_movie(0, &hd, &ha);
  const std::vector<uint16_t> threaded = run_movie(2, &hd, &ha);
  EXPECT_EQ(hd, 1);
  EXPECT_EQ(ha, 0);
  EXPECT_TRUE(threaded == direct);
}

// Shutdown while the thread runs (no readback before): the CPU copy holds
// what the render thread drew.
TEST_F(RenderThread, ShutdownWithTheThreadRunningLeavesTheCpuCopyCurrent) {
  const std::string text = slurp(std::string(VELK_REPLAY_DIR) + "/textures.txt");
  const Outcome direct = run(text, 2, 0, true);
  const Outcome t = run(text, 2, 2, true);
  EXPECT_TRUE(t.vram == direct.vram);
  EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
}

// A present whose overlays do not fit in half the ring, and a transfer
// larger than that, are carried out directly and counted; the picture and
// VRAM are what the direct table gives.
TEST_F(RenderThread, RefusedPresentAndTransferRunDirectlyAndAreCounted) {
  std::string error;
  ASSERT_TRUE(gpu_replay_run_text(kHeader, 1, &error, REPLAY_OPENGL, window_)) << error;
  ASSERT_TRUE(gl_renderer_render_thread_start(2));
  // 2048 x 2049 pixels of 4 bytes: more than 16 MiB.
  fake_.dbgov.px.assign(2048u * 2049u, 0xFF00FF00u);
  fake_.dbgov.w = 2048;
  fake_.dbgov.h = 2049;
  fake_.dbgov.on = true;
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  uint64_t fb[7];
  gl_renderer_render_thread_fallbacks(fb);
  EXPECT_EQ(fb[kRthFbPresent], 1u);
  EXPECT_EQ(rt_held(), 1);
  EXPECT_EQ(fake_.frames, 1);
  fake_.dbgov.on = false;
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(rt_held(), 0);

  // 4096 x 2048 words: 16 MiB + 16 bytes of payload, over the limit.
  std::vector<uint16_t> px(4096u * 2048u, 0x1234);
  GL_RT_BACKEND.vram_transfer_in(0, 0, 4096, 2048, px.data());
  gl_renderer_render_thread_fallbacks(fb);
  EXPECT_EQ(fb[kRthFbTransfer], 1u);
  EXPECT_EQ(rt_held(), 1);
  gl_renderer_sync_cpu();
  EXPECT_EQ(gpu_get_vram()[0], 0x1234);
  EXPECT_EQ(gpu_get_vram()[1024 * 512 - 1], 0x1234);
  RtStats st{};
  rt_get_stats(&st);
  EXPECT_EQ(st.oversize, 2u);
}

// The reason of the newest acquire in the status JSON ("" when none).
std::string newest_acquire(void) {
  char json[4096];
  gl_renderer_render_thread_json(json, sizeof json);
  const std::string j(json);
  const size_t list = j.find("\"recent_acquires\":[");
  if (list == std::string::npos) return "";
  const std::string key = "\"reason\":\"";
  const size_t r = j.find(key, list);
  if (r == std::string::npos) return "";
  const size_t b = r + key.size();
  return j.substr(b, j.find('"', b) - b);
}

// Every entry point of the presentation that the main thread may call while
// the render thread runs borrows the context under its own reason; the next
// frame boundary hands it back. A background picture that is already
// uploaded borrows nothing.
TEST_F(RenderThread, PresentationEntryPointsGuardUnderTheirOwnReasons) {
  std::string error;
  ASSERT_TRUE(gpu_replay_run_text(kHeader, 1, &error, REPLAY_OPENGL, window_)) << error;
  ASSERT_TRUE(gl_renderer_render_thread_start(2));
  gl_renderer_render_thread_frame_boundary();
  ASSERT_EQ(rt_held(), 0);
  std::vector<uint32_t> picture(32 * 24, 0xFF808080u);
  std::vector<uint32_t> display(64 * 64);
  std::vector<uint8_t> bezel(4 * 4 * 4, 0x80);
  std::vector<uint32_t> background(32 * 16, 0xFF0000FFu);
  PresentEvent ev{};
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"present", [&] { gl_renderer_present(picture.data(), 32, 24, 0, 0, 0); }},
      {"present_rect_dirty", [] { gl_renderer_present_rect_dirty(0, 0, 16, 16); }},
      {"present_probe_reset", [] { gl_renderer_present_probe_reset(); }},
      {"present_probe_take", [] { gl_renderer_present_probe_take(nullptr, nullptr, nullptr, nullptr); }},
      {"pres_total", [] { gl_renderer_pres_total(); }},
      {"pres_get", [&] { gl_renderer_pres_get(0, &ev); }},
      {"post_aa", [] { gl_renderer_set_post_aa(1); }},
      {"post_aa", [] { gl_renderer_post_aa(); }},
      {"post_aa_stats", [] { gl_renderer_post_aa_passes(); }},
      {"fmv_chroma", [] { gl_renderer_set_fmv_chroma_smoothing(1); }},
      {"fmv_chroma_stats", [] { gl_renderer_fmv_chroma_frames(); }},
      {"set_fmv_filter", [] { gl_renderer_set_fmv_filter(1); }},
      {"set_display_aspect", [] { gl_renderer_set_display_aspect(4, 3); }},
      {"set_scanlines", [] { gl_renderer_set_scanlines(0, 0.5f); }},
      {"set_crt", [] { gl_renderer_set_crt(0, 0.5f, 0.35f); }},
      {"set_post_gamma", [] { gl_renderer_set_post_gamma(1.0f); }},
      {"set_bezel", [&] { gl_renderer_set_bezel(bezel.data(), 4, 4); }},
      {"bg_from_rgba", [&] { gl_renderer_bg_from_rgba(background.data(), 32, 16, 9); }},
      {"read_display_hires",
       [&] { gl_renderer_read_display_hires(0, 0, 64, 64, display.data(), 64 * 64, nullptr, nullptr); }},
      {"set_interpolation", [] { gl_renderer_set_interpolation(false, 0, 60.0, 0.0, 60.0); }},
      {"set_interpolation_blend", [] { gl_renderer_set_interpolation_blend(0); }},
      {"set_interpolation_source", [] { gl_renderer_set_interpolation_source(0); }},
      {"interpolation_diag", [&] { gl_renderer_interpolation_diag(&u32, nullptr, nullptr, nullptr, nullptr, &u64); }},
      {"interpolation_source_diag",
       [&] { gl_renderer_interpolation_source_diag(&u32, nullptr, &u64, nullptr); }},
  };
  testing::internal::CaptureStdout();
  for (const auto& [reason, call] : calls) {
    call();
    EXPECT_EQ(rt_held(), 1) << reason;
    EXPECT_EQ(newest_acquire(), reason);
    gl_renderer_render_thread_frame_boundary();
    ASSERT_EQ(rt_held(), 0) << reason;
  }
  testing::internal::GetCapturedStdout();
  gl_renderer_bg_from_rgba(background.data(), 32, 16, 9);
  EXPECT_EQ(rt_held(), 0);
  gl_renderer_set_bezel(nullptr, 0, 0);
}

// The deferred peek is replayed on the render thread and the caller has the
// pixels when it returns; the context never moved.
TEST_F(RenderThread, DeferredPeekReturnsFilledAndKeepsTheThread) {
  std::string error;
  ASSERT_TRUE(gpu_replay_run_text(kHeader, 2, &error, REPLAY_OPENGL, window_)) << error;
  ASSERT_TRUE(gl_renderer_render_thread_start(8));
  feed("gp0 02102030 00100010 00200030\n", 1000000);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint16_t> out(32 * 16, 0xFFFF);
    ASSERT_EQ(gl_renderer_fbo_peek_deferred(16, 16, 32, 16, out.data()), 1);
    const uint16_t want = static_cast<uint16_t>((0x30 >> 3) | ((0x20 >> 3) << 5) | ((0x10 >> 3) << 10));
    EXPECT_EQ(out.front(), want);
    EXPECT_EQ(out.back(), want);
  }
  EXPECT_EQ(rt_held(), 0);
  RtStats st{};
  rt_get_stats(&st);
  EXPECT_EQ(st.acquires, 0u);
  std::vector<uint16_t> out(4);
  EXPECT_EQ(gl_renderer_fbo_peek_deferred(1023, 0, 2, 2, out.data()), 0);
}

// Every settings, query and diagnostics entry point the main thread may
// call while the render thread runs takes the context first, under its own
// reason, so that it never reads or changes renderer state the render
// thread is using.
TEST_F(RenderThread, EntryPointsTakeTheContextUnderTheirOwnReason) {
  std::string error;
  ASSERT_TRUE(gpu_replay_run_text(kHeader, 1, &error, REPLAY_OPENGL, window_)) << error;
  ASSERT_TRUE(gl_renderer_render_thread_start(2));
  const struct {
    const char* reason;
    void (*call)(void);
  } cases[] = {
      {"get_swap_interval", [] { (void)gl_renderer_get_swap_interval(); }},
      {"set_swap_interval", [] { gl_renderer_set_swap_interval(0); }},
      {"scale_info",
       [] {
         GlScaleInfo info{};
         (void)gl_renderer_scale_info(&info);
       }},
      {"coh_total", [] { (void)gl_renderer_coh_total(); }},
      {"coh_get",
       [] {
         uint8_t rec[16];
         (void)gl_renderer_coh_get(0, rec);
       }},
      {"diag", [] { gl_renderer_diag(nullptr, nullptr, nullptr); }},
      {"perf_prim_split", [] { (void)gl_renderer_perf_prim_split(); }},
      {"perf_aggregate", [] { (void)gl_renderer_perf_aggregate(-1, nullptr); }},
      {"set_pgxp_depth", [] { gl_renderer_set_pgxp_depth(gl_renderer_get_pgxp_depth()); }},
      {"set_pgxp_color_perspective",
       [] { gl_renderer_set_pgxp_color_perspective(gl_renderer_get_pgxp_color_perspective()); }},
      {"set_pgxp_seam", [] { gl_renderer_set_pgxp_seam(gl_renderer_get_pgxp_seam()); }},
      {"set_pgxp_depth_threshold", [] { gl_renderer_set_pgxp_depth_threshold(0.f); }},
      {"pgxp_depth_clear_reasons",
       [] {
         uint64_t r[5];
         gl_renderer_pgxp_depth_clear_reasons(r);
       }},
      {"pgxp_render_stats", [] { gl_renderer_pgxp_render_stats(nullptr, nullptr, nullptr); }},
      {"batch_diag",
       [] {
         uint64_t b[9];
         gl_renderer_batch_diag(b);
       }},
      {"batch_sites", [] { (void)gl_renderer_batch_sites(0, nullptr, nullptr, 0); }},
      {"set_texture_window_batching",
       [] { gl_renderer_set_texture_window_batching(gl_renderer_get_texture_window_batching()); }},
      {"texture_lod", [] { gl_renderer_set_texture_lod(gl_renderer_texture_lod(), gl_renderer_anisotropy()); }},
      {"accurate_blending", [] { gl_renderer_set_accurate_blending(gl_renderer_accurate_blending()); }},
      {"clear_hd_texture_cache", [] { gl_renderer_clear_hd_texture_cache(); }},
      {"set_wide_fast", [] { gl_renderer_set_wide_fast(gl_renderer_get_wide_fast()); }},
      {"set_ws_ablate", [] { gl_renderer_set_ws_ablate(gl_renderer_get_ws_ablate()); }},
      {"select_texture_bank", [] { (void)gl_renderer_select_texture_bank(0); }},
      {"select_texture_bank_live_clut", [] { (void)gl_renderer_select_texture_bank_live_clut(0); }},
      {"set_cpu_auth_dual", [] { gl_renderer_set_cpu_auth_dual(false); }},
      {"restage_vram_after_savestate", [] { (void)gl_renderer_restage_vram_after_savestate(); }},
      {"set_dynamic_resolution", [] { (void)gl_renderer_set_dynamic_resolution(false); }},
      {"present_d24", [] { gl_renderer_note_present_depth24(1); }},
      {"present_d24", [] { gl_renderer_note_present_depth24(0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    gl_renderer_render_thread_frame_boundary();
    ASSERT_EQ(rt_held(), 0);
    c.call();
    EXPECT_EQ(rt_held(), 1);
    RtAcquireEvent ev[1];
    ASSERT_EQ(rt_acquire_events(ev, 1), 1);
    EXPECT_STREQ(ev[0].reason, c.reason);
  }
  gl_renderer_render_thread_stop();
}

// A request to enter HD-native authority while a CPU-to-VRAM upload is open
// waits for the upload to close, for the backend to be initialised again,
// or for the render thread to stop (the direct table has no bracket).
TEST_F(RenderThread, HdAuthorityRequestWaitsForTheOpenUpload) {
  std::string error;
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    ASSERT_TRUE(gpu_replay_run_text(kHeader, 1, &error, REPLAY_OPENGL, window_)) << error;
    ASSERT_TRUE(gl_renderer_render_thread_start(2));
    GL_RT_BACKEND.vram_upload_open(1);
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(s_gl.hd_native_authority, 0);
    EXPECT_EQ(s_gl.hd_authority_pending, 1);
    RtAcquireEvent ev[1];
    ASSERT_EQ(rt_acquire_events(ev, 1), 1);
    EXPECT_STREQ(ev[0].reason, "set_hd_texture_mode");
    if (way == 0) {
      const uint16_t px[4] = {1, 2, 3, 4};
      GL_RT_BACKEND.vram_transfer_in(0, 0, 2, 2, px);
      GL_RT_BACKEND.vram_upload_open(0);
    } else if (way == 1) {
      GL_RT_BACKEND.init(gpu_get_vram());
    } else {
      gl_renderer_render_thread_stop();
    }
    EXPECT_EQ(s_gl.hd_native_authority, 1);
    EXPECT_EQ(s_gl.hd_authority_pending, 0);
    EXPECT_EQ(s_rth.a0_open, 0);
    // Leaving is never deferred.
    if (way != 2) GL_RT_BACKEND.vram_upload_open(1);
    gl_renderer_set_hd_texture_mode(0);
    EXPECT_EQ(s_gl.hd_native_authority, 0);
    gl_renderer_render_thread_stop();
  }
}

// Starting: frames in flight clamp to 1..8; refused while temporal
// interpolation is on, leaving the direct table.
TEST_F(RenderThread, StartClampsFramesAndRefusesWhileInterpolating) {
  std::string error;
  for (const auto& [asked, runs] : std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {20, 8}}) {
    ASSERT_TRUE(gpu_replay_run_text(kHeader, 1, &error, REPLAY_OPENGL, window_)) << error;
    ASSERT_TRUE(gl_renderer_render_thread_start(asked));
    RtStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.max_frames, runs) << asked;
    gl_renderer_render_thread_stop();
  }
  ASSERT_TRUE(gpu_replay_run_text(kHeader, 1, &error, REPLAY_OPENGL, window_)) << error;
  gl_renderer_set_interpolation(true, 0, 144.0, 144.0, 50.0);
  EXPECT_FALSE(gl_renderer_render_thread_start(2));
  EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
  gl_renderer_set_interpolation(false, 0, 60.0, 60.0, 60.0);
}

// Measured frames without GPU timer queries: CPU time only; a guard during
// a frame drops it.
TEST_F(RenderThread, MeasuredFramesAndDroppedOnHandOver) {
  setenv("PSX_DYNRES_GPU_TIMER", "0", 1);
  std::string error;
  ASSERT_TRUE(gpu_replay_run_text(kHeader, 1, &error, REPLAY_OPENGL, window_)) << error;
  ASSERT_TRUE(gl_renderer_render_thread_start(1));
  gl_renderer_render_thread_measure(1);
  for (int f = 0; f < 4; ++f) {
    feed("gp0 02102030 00100010 00200030\n", 1000000);
    gl_renderer_render_thread_frame_boundary();
  }
  feed("gp0 02102030 00100010 00200030\n", 1000000);
  gl_renderer_sync_cpu();  // the context is handed over inside a measured frame
  gl_renderer_render_thread_frame_boundary();
  feed("gp0 02102030 00100010 00200030\n", 1000000);
  gl_renderer_render_thread_frame_boundary();
  gl_renderer_sync_cpu();
  uint64_t c[6];
  gl_renderer_render_thread_costs(c);
  gl_renderer_render_thread_measure(0);
  unsetenv("PSX_DYNRES_GPU_TIMER");
  EXPECT_GE(c[0], 4u);  // frames measured
  EXPECT_EQ(c[3], 0u);  // no GPU time
  EXPECT_EQ(c[4], 0u);
  EXPECT_GE(c[5], 1u);  // the handed-over frame was dropped
}

// With the render thread more than one frame behind, presents alternate
// between shown and dropped, never two dropped in a row; the dropped ones
// are counted. The render thread is held inside the first present (where
// the window is read) until six frames are queued.
std::atomic<int> g_gate{0};
std::atomic<int> g_shown{0};

TEST_F(RenderThread, StalePresentsAlternate) {
  GlPresentHost h = gltest::kFakeHost;
  h.osd_present_done = [] {};
  h.shot_take = [](char*, int) {
    g_shown.fetch_add(1);
    while (g_gate.load() == 0) std::this_thread::yield();
    return 0;
  };
  g_gate.store(0);
  g_shown.store(0);
  gl_present_set_host(&h);
  std::string error;
  ASSERT_TRUE(gpu_replay_run_text(kHeader, 1, &error, REPLAY_OPENGL, window_)) << error;
  ASSERT_TRUE(gl_renderer_render_thread_start(8));
  for (int f = 0; f < 6; ++f) {
    char line[64];
    std::snprintf(line, sizeof line, "gp0 02%06X 00000000 00100010\n", 0x102030 + f);
    feed(line, 1000000);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_render_thread_frame_boundary();
  }
  g_gate.store(1);
  gl_renderer_render_thread_stop();
  EXPECT_EQ(s_rth.presents, 6u);
  EXPECT_EQ(s_rth.presents_stale.load(), 2u);
  EXPECT_EQ(g_shown.load(), 4);
  gl_present_set_host(&kReadingHost);
}

}  // namespace
