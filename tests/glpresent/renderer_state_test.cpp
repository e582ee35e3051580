// Renderer state on llvmpipe under Xvfb that the host and the debug server
// read: the setters' returned values, the swap interval while the present
// thread runs and the interpolation suspension from the environment, the
// CPU copy left alone by a readback asked for on the render thread, the
// runtime upload counters read while the render thread uploads, the
// presenter named in the GPU timeline, the restage answer of a renderer that
// is not ready, and the render thread's fallback count in its JSON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/glpresent/present_fixture.h"
// clang-format off
#include "diag/gpu_timeline.h"
#include "gpu/gpu.h"
#include "render/gl/gl_backend_ops.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_depth.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_wide.h"
// clang-format on

namespace {

using gltest::PresentFixture;

class RendererState : public PresentFixture {
 protected:
  void TearDown() override {
    gl_renderer_render_thread_stop();
    pt_end();
    gl_renderer_set_present_thread(0, 3);
    gl_set_hd_note_service(nullptr);
    if (gpu_driven_) gr_set_table_for_tests(nullptr, 0);
    PresentFixture::TearDown();
  }
  // The GPU's VRAM as the renderer's CPU copy and the OpenGL table current,
  // so that the render thread may start.
  void start_on_gpu(int scale) {
    gpu_init();
    start_gl_on(scale, gpu_get_vram());
    gr_set_table_for_tests(gl_backend_get(), 1);
    gpu_driven_ = true;
  }
  bool gpu_driven_ = false;
};

// Each setter returns what the matching getter reads afterwards, a value
// the renderer normalises included; the depth switch returns whether any
// precise-geometry rendering is wanted.
TEST_F(RendererState, SettersReturnWhatTheyStore) {
  start_gl(1);
  for (int v : {1, 0, 7, -3}) {
    const int fast = gl_renderer_set_wide_fast(v);
    EXPECT_EQ(fast, gl_renderer_get_wide_fast()) << v;
    EXPECT_EQ(fast, v != 0 ? 1 : 0) << v;
    const int twin = gl_renderer_set_texture_window_batching(v);
    EXPECT_EQ(twin, gl_renderer_get_texture_window_batching()) << v;
    EXPECT_EQ(twin, v != 0 ? 1 : 0) << v;
  }
  gl_renderer_set_pgxp_seam(0);
  gl_renderer_set_pgxp_color_perspective(0);
  EXPECT_EQ(gl_renderer_set_pgxp_depth(1), 1);
  EXPECT_EQ(gl_renderer_set_pgxp_depth(0), 0);
  gl_renderer_set_pgxp_seam(1);
  EXPECT_EQ(gl_renderer_set_pgxp_depth(0), 1) << "seams are still wanted";
  EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
  EXPECT_EQ(gl_renderer_get_pgxp_depth(), 0);
  gl_renderer_set_pgxp_seam(0);
  gl_renderer_set_wide_fast(1);
}

// While the present thread runs the interval lives on its context: a set
// interval reads back as set, not as the renderer's own context has it.
TEST_F(RendererState, SwapIntervalWithThePresentThread) {
  EXPECT_EQ(gl_renderer_get_swap_interval(), -2) << "no context";
  start_gl(1);
  gl_renderer_set_present_thread(1, 3);
  testing::internal::CaptureStdout();
  ASSERT_EQ(pt_setup(), 1);
  testing::internal::GetCapturedStdout();
  // The renderer's own context is given another interval than the one
  // asked for (where the driver takes it) and reports what it has.
  int differed = 0;
  for (int v : {0, 1}) {
    gl_renderer_set_swap_interval(v);
    sdl::GL_SetSwapInterval(1 - v);
    int own = -9;
    ASSERT_TRUE(sdl::GL_GetSwapInterval(&own));
    differed += own != v ? 1 : 0;
    EXPECT_EQ(gl_renderer_get_swap_interval(), v);
  }
  EXPECT_GE(differed, 1);
  pt_end();
  // Without the present thread the context's own interval answers.
  int own = -9;
  ASSERT_TRUE(sdl::GL_GetSwapInterval(&own));
  EXPECT_EQ(gl_renderer_get_swap_interval(), own);
}

// PSX_GL_INTERP_SUSPEND: a value beginning with 1 suspends interpolation
// from the first frame; 0, any other first character or no variable does
// not.
TEST_F(RendererState, InterpolationSuspendedFromTheEnvironment) {
  struct Case {
    const char* value;
    uint32_t suspended;
  };
  const Case cases[] = {{"1", 1}, {"10", 1}, {"0", 0}, {"yes", 0}, {"", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    if (c.value != nullptr)
      setenv("PSX_GL_INTERP_SUSPEND", c.value, 1);
    else
      unsetenv("PSX_GL_INTERP_SUSPEND");
    gl_renderer_set_interpolation_suspended(0);
    start_gl(1);
    uint32_t suspended = 9;
    gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(suspended, c.suspended) << (c.value != nullptr ? c.value : "unset");
    gl_renderer_shutdown();
  }
  unsetenv("PSX_GL_INTERP_SUSPEND");
  gl_renderer_set_interpolation_suspended(0);
}

// What a readback asked for on the render thread found and left behind.
struct OnRenderThread {
  int calls = 0;
  int on_thread = 0;
  int dirty_before = 0, dirty_after = 0;
  uint16_t word = 0xFFFF;
};
OnRenderThread g_seen;

// The HD texture service's upload note runs on the render thread while it
// replays; this one asks the renderer to make its CPU copy current there.
void note_ensures(int x, int y, int, int, const uint16_t*) {
  g_seen.calls += 1;
  g_seen.on_thread = rt_on_render_thread();
  g_seen.dirty_before = s_gl.gpu_dirty;
  ensure_cpu();
  g_seen.dirty_after = s_gl.gpu_dirty;
  g_seen.word = s_gl.vram[y * 1024 + x];
}
void note_none4(int, int, int, int) {}
void note_none6(int, int, int, int, int, int) {}
void note_none0(void) {}
const GlHdNoteService kEnsuringNotes = {note_ensures, note_none4, note_none6, note_none0, note_none4};

// On the running render thread ensure_cpu reads nothing back and leaves the
// GPU content pending; the main thread, once it has borrowed the context,
// reads it back into the public copy.
TEST_F(RendererState, EnsureCpuDoesNothingOnTheRenderThread) {
  start_on_gpu(2);
  gl_set_hd_note_service(&kEnsuringNotes);
  g_seen = OnRenderThread{};
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  GpuBackend* b = gl_backend_get();
  ASSERT_EQ(b, &GL_RT_BACKEND);
  b->draw_flat_rect(100, 100, 20, 20, 0x7C1F);
  b->hd_texture_note(GR_HD_NOTE_UPLOAD_COMMIT, 105, 105, 1, 1, 0, 0);
  gl_renderer_render_thread_frame_boundary();
  rt_drain();
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.on_thread, 1);
  EXPECT_EQ(g_seen.dirty_before, 1);
  EXPECT_EQ(g_seen.dirty_after, 1) << "the GPU content stays pending";
  EXPECT_EQ(g_seen.word, 0u) << "nothing was read into the render thread's copy";
  gl_renderer_sync_cpu();
  EXPECT_EQ(s_gl.gpu_dirty, 0);
  EXPECT_EQ(gpu_get_vram()[105 * 1024 + 105], 0x7C1F);
}

// A copy too wide for the GPU's copy scratch is made on the CPU copy and
// uploaded; on the render thread too it first reads the GPU content the
// copy takes, so the result is the direct table's.
TEST_F(RendererState, CopyWithoutGpuRoomIsExactOnTheRenderThread) {
  std::vector<uint16_t> direct;
  for (int frames : {0, 2}) {
    SCOPED_TRACE(frames == 0 ? "direct" : "render thread");
    start_on_gpu(4);
    s_gl.gl_max_dim = 2048;  // the scratch cannot grow past 2048 pixels
    if (frames > 0) ASSERT_EQ(gl_renderer_render_thread_start(frames), 1);
    GpuBackend* b = gl_backend_get();
    b->draw_flat_rect(0, 0, 600, 100, 0x001F);  // on the GPU only
    b->draw_flat_rect(100, 20, 30, 30, 0x7C00);
    b->copy_rect(0, 0, 0, 200, 600, 100);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_sync_cpu();
    const std::vector<uint16_t> words = gltest::read_all(b);
    EXPECT_EQ(words[250 * 1024 + 300], 0x001F);
    EXPECT_EQ(words[230 * 1024 + 110], 0x7C00);
    if (frames == 0)
      direct = words;
    else
      EXPECT_TRUE(words == direct);
    gl_renderer_render_thread_stop();
    gl_renderer_shutdown();
  }
}

// With PSX_RUNTIME_PERF_DIAG on, uploads the render thread makes count, and
// the main thread reads the counters while it runs without taking the
// context.
TEST_F(RendererState, UploadCountersReadableWhileTheRenderThreadUploads) {
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
  s_gl.rt_up_diag_on = -1;  // the switch is read again at the next flush
  start_on_gpu(1);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  GpuBackend* b = gl_backend_get();
  uint64_t c0[6];
  gl_renderer_runtime_diag(c0);
  std::vector<uint16_t> words(16 * 8, 0x1234);
  b->vram_transfer_in(100, 100, 16, 8, words.data());
  b->draw_flat_rect(300, 300, 4, 4, 0x001F);  // the draw takes the upload first
  gl_renderer_render_thread_frame_boundary();
  rt_drain();
  RtStats st{};
  rt_get_stats(&st);
  const uint64_t acquires = st.acquires;
  uint64_t c1[6];
  gl_renderer_runtime_diag(c1);
  rt_get_stats(&st);
  EXPECT_EQ(st.acquires, acquires) << "no guard";
  EXPECT_EQ(rt_held(), 0);
  EXPECT_EQ(c1[0] - c0[0], 1u);
  EXPECT_EQ(c1[1] - c0[1], 1u);
  EXPECT_EQ(c1[2] - c0[2], 128u);
  EXPECT_GE(c1[3], c0[3]);
  unsetenv("PSX_RUNTIME_PERF_DIAG");
}

// The timeline's present notes name the presenter: 2 the VRAM present, 1
// the wide surface.
TEST_F(RendererState, TimelineNamesThePresenter) {
  start_gl(1);
  GpuBackend* b = gl_backend_get();
  b->fill_rect(0, 0, 320, 240, 0x7C00);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  GpuTimelineEntry e{};
  ASSERT_EQ(gpu_timeline_get(gpu_timeline_total() - 1, &e), 1);
  EXPECT_EQ(e.kind, 6);
  EXPECT_EQ(e.detail, 2u);
  b->wide_configure(448, 64);
  b->wide_set_target(0);
  b->wide_clear(0, 0, 512, 0x001F);
  ASSERT_TRUE(gl_renderer_present_wide_fbo(0, 0, 240, 0));
  ASSERT_EQ(gpu_timeline_get(gpu_timeline_total() - 1, &e), 1);
  EXPECT_EQ(e.kind, 6);
  EXPECT_EQ(e.detail, 1u);
}

// Before the renderer is ready the restage answers 0, even while a
// CPU-authoritative mode is on; once ready it answers that the mode holds.
TEST_F(RendererState, RestageAnswersZeroBeforeTheRendererIsReady) {
  gl_renderer_set_hd_texture_mode(1);
  EXPECT_EQ(gl_renderer_restage_vram_after_savestate(), 0);
  start_gl(1);
  EXPECT_EQ(gl_renderer_restage_vram_after_savestate(), 1);
  gl_renderer_set_hd_texture_mode(0);
  EXPECT_EQ(gl_renderer_restage_vram_after_savestate(), 0);
}

// The render thread's JSON carries the records carried out directly for
// want of room in the ring, summed over their kinds.
TEST_F(RendererState, RenderThreadJsonCountsOversizeFallbacks) {
  start_on_gpu(1);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  // A transfer larger than half the ring cannot be recorded.
  std::vector<uint16_t> words(1024 * 512 * 16, 0x0421);
  gl_backend_get()->vram_transfer_in(0, 0, 1024, 8192, words.data());
  uint64_t fb[7];
  gl_renderer_render_thread_fallbacks(fb);
  uint64_t sum = 0;
  for (uint64_t f : fb) sum += f;
  EXPECT_GE(sum, 1u);
  char json[4096];
  const int n = gl_renderer_render_thread_json(json, sizeof json);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, static_cast<int>(sizeof json));
  EXPECT_NE(std::string(json).find("\"oversize_fallbacks\":" + std::to_string(sum) + ","), std::string::npos) << json;
}

}  // namespace
