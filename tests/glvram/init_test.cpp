// Initialisation, entry points, programs, swap interval, shutdown and the
// allocation trace on Mesa's llvmpipe.
#include <cstring>
#include <string>

#include "tests/glvram/gl_fixture.h"

namespace {

using gltest::GlFixture;

// Name that hiding_loader refuses to resolve; null hides nothing, and "optional" hides the whole
// list inside the loader.
const char* s_hidden = nullptr;

// Gives null for the hidden names, as a driver without them would. No GL entry point is called
// "optional", so that value never matches the first test and only turns on the list; other names
// still resolve through SDL.
void* hiding_loader(const char* name) {
  if (s_hidden != nullptr && std::strcmp(name, s_hidden) == 0) return nullptr;
  if (s_hidden != nullptr && std::strcmp(s_hidden, "optional") == 0) {
    for (const char* opt : {"glGenQueries", "glDeleteQueries", "glBeginQuery", "glEndQuery", "glGetQueryObjectui64v",
                            "glGetQueryObjectiv", "glQueryCounter", "glDeleteProgram", "glMapBuffer",
                            "glUnmapBuffer", "glMapBufferRange", "glFenceSync", "glWaitSync", "glDeleteSync"})
      if (std::strcmp(name, opt) == 0) return nullptr;
  }
  return sdl::GL_GetProcAddress(name);
}

// Runs one init and shutdown on its own blank VRAM and returns what the init alone printed, since
// the capture ends before the shutdown.
std::string init_output(sdl::Window* w, bool* ok) {
  std::vector<uint16_t> vram(1024 * 512, 0);
  gl_backend_get()->init(vram.data());
  testing::internal::CaptureStdout();
  *ok = gl_renderer_init_context(w);
  std::string out = testing::internal::GetCapturedStdout();
  // Shutdown brings the CPU copy up to date, so it has to run while vram is still attached.
  // init(nullptr) then drops the pointer before the vector is freed.
  gl_renderer_shutdown();
  gl_backend_get()->init(nullptr);
  return out;
}

TEST_F(GlFixture, MissingRequiredEntryPointsFallBack) {
  for (const char* name : {"glBindFragDataLocationIndexed", "glBlitFramebuffer", "glRenderbufferStorage"}) {
    s_hidden = name;
    gl_renderer_set_proc_loader(hiding_loader);
    bool ok = true;
    const std::string out = init_output(window_, &ok);
    EXPECT_FALSE(ok) << name;
    EXPECT_NE(out.find("velkarion: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n"),
              std::string::npos)
        << name << ": " << out;
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2) << "no context is kept";
    EXPECT_EQ(gl_renderer_output_scale(), 0);
  }
}

TEST_F(GlFixture, MissingOptionalEntryPointsInitialise) {
  s_hidden = "optional";
  gl_renderer_set_proc_loader(hiding_loader);
  start_gl(2);
  EXPECT_EQ(p_glMapBufferRange, nullptr);
  EXPECT_EQ(p_glGenQueries, nullptr);
  EXPECT_EQ(p_glFenceSync, nullptr);
  EXPECT_EQ(p_glDeleteProgram, nullptr);
  EXPECT_EQ(p_glBindFramebuffer, gl_bind_fb_redirect);
  EXPECT_NE(p_glBindFramebuffer_raw, nullptr);
  // Drawing still works; the textured ring uploads without mapping.
  GpuBackend* b = gl_backend_get();
  b->fill_rect(16, 16, 32, 32, 0x1234);
  EXPECT_EQ(b->vram_read(20, 20), 0x1234);
}

TEST_F(GlFixture, SwapIntervalBeforeAndAfterInit) {
  EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
  // The wish is made before there is a context, so the init has to remember it and apply it.
  gl_renderer_set_swap_interval(-1);
  start_gl(1);
  // Xvfb offers no adaptive synchronisation: the interval the driver
  // refused becomes 1. What the driver then reports is its own (Mesa's
  // software rasteriser on Xvfb reports 0), never the refused -1.
  EXPECT_EQ(s_gl.swap_interval, 1);
  EXPECT_GE(gl_renderer_get_swap_interval(), 0);
  gl_renderer_set_swap_interval(0);
  EXPECT_EQ(gl_renderer_get_swap_interval(), 0);
}

TEST_F(GlFixture, BrokenShadersPrintTheirLogAndDeleteBothShaders) {
  start_gl(1);
  // Static, because a lambda converts to a plain function pointer only without captures, and it
  // can still reach statics.
  static int deletes = 0;
  static PFNGLDELETESHADERPROC real = nullptr;
  real = p_glDeleteShader;
  p_glDeleteShader = [](GLuint s) {
    ++deletes;
    real(s);
  };
  const char* vs = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
  // nonsense is never declared, so this source fails to compile, and the name must turn up in the
  // printed log.
  const char* bad = "#version 330 core\nout vec4 frag;\nvoid main() { frag = nonsense; }\n";
  // The driver reports the broken shader on the debug output too.
  glDisable(GL_DEBUG_OUTPUT);
  testing::internal::CaptureStdout();
  const GLuint p = build_program_ex(vs, bad, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  glEnable(GL_DEBUG_OUTPUT);
  p_glDeleteShader = real;
  EXPECT_EQ(p, 0u);
  EXPECT_NE(out.find("velkarion: GL shader compile failed: "), std::string::npos) << out;
  EXPECT_NE(out.find("nonsense"), std::string::npos) << out;
  EXPECT_EQ(deletes, 2) << "the compiled vertex shader and the failed fragment shader";
  const GLuint good = build_program_ex(vs, "#version 330 core\nout vec4 frag;\nvoid main() { frag = vec4(1.0); }\n", 0);
  EXPECT_NE(good, 0u);
}

TEST_F(GlFixture, ShutdownTwiceAndAgainAfterAFailedStart) {
  start_gl(2);
  GpuBackend* b = gl_backend_get();
  b->draw_flat_rect(10, 10, 20, 20, 0x7FFF);
  // The CPU copy is not current until something needs it...
  EXPECT_EQ(vram_[15 * 1024 + 15], 0);
  gl_renderer_shutdown();
  // ...and shutdown brings it up to date before the context goes.
  EXPECT_EQ(vram_[15 * 1024 + 15], 0x7FFF);
  EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
  gl_renderer_shutdown();
  EXPECT_EQ(gl_renderer_output_scale(), 0);
  // Without a context every call only touches the CPU copy.
  b->fill_rect(0, 0, 8, 8, 0x001F);
  EXPECT_EQ(vram_[0], 0x001F);
  // And the renderer comes up again.
  ASSERT_TRUE(gl_renderer_init_context(window_));
  // The rectangle from before the first shutdown survives, because that shutdown left it in the
  // CPU copy.
  EXPECT_EQ(b->vram_read(15, 15), 0x7FFF);
}

// Time in milliseconds, moved by hand so that the trace test needs no waiting.
uint64_t s_now = 0;
uint64_t fake_clock(void) { return s_now; }

// The start at 1000 opens the period. 2999 is 1999 ms later and stays quiet, 3000 completes the
// 2000 ms and prints, and the next line is not due before 5000, so 4999 is quiet again.
TEST_F(GlFixture, AllocationTracePrintsEveryTwoSecondsOfItsClock) {
  setenv("PSX_GL_ALLOC_TRACE", "1", 1);
  at_set_clock(fake_clock);
  s_now = 1000;
  testing::internal::CaptureStdout();
  start_gl(1);
  s_now = 2999;
  GLuint t = make_tex(GL_RGBA8, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE);
  const std::string quiet = testing::internal::GetCapturedStdout();
  EXPECT_EQ(quiet.find("GL alloc/2s"), std::string::npos) << quiet;
  testing::internal::CaptureStdout();
  s_now = 3000;
  // Moving s_now prints nothing by itself; the trace looks at the clock inside the allocation
  // calls, and this one finds the period over.
  at_DeleteTextures(1, &t);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("velkarion: GL alloc/2s tex gen "), std::string::npos) << out;
  EXPECT_NE(out.find("velkarion: GL sizes window "), std::string::npos) << out;
  // The next line waits for another two seconds.
  testing::internal::CaptureStdout();
  s_now = 4999;
  t = make_tex(GL_RGBA8, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE);
  at_DeleteTextures(1, &t);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("GL alloc/2s"), std::string::npos);
  at_set_clock(nullptr);
}

// "10" counts like "1", and "2" like "0": the values here that begin with 1 suspend, the others
// and an unset variable do not.
TEST_F(GlFixture, InterpolationSuspendSwitch) {
  struct Case {
    const char* value;
    int suspended;
  } cases[] = {{"1", 1}, {"10", 1}, {"0", 0}, {"2", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    // Cleared each round, so a 1 found afterwards was set by this init and not left by the last
    // case.
    s_gl.interp_suspended = 0;
    if (c.value != nullptr)
      setenv("PSX_GL_INTERP_SUSPEND", c.value, 1);
    else
      unsetenv("PSX_GL_INTERP_SUSPEND");
    bool ok = false;
    init_output(window_, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s_gl.interp_suspended, c.suspended) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(GlFixture, ScaleReportAndBudgetWindow) {
  // The trailing x makes the value invalid, so the default of 2048 MiB applies, as gl_budget_mib
  // shows below.
  setenv("PSX_GL_VRAM_BUDGET_MB", "512x", 1);
  start_gl(2);
  GlScaleInfo info{};
  EXPECT_EQ(gl_renderer_scale_info(nullptr), 0);
  ASSERT_EQ(gl_renderer_scale_info(&info), 1);
  EXPECT_EQ(info.requested_scale, 2);
  EXPECT_EQ(info.effective_scale, 2);
  EXPECT_EQ(info.gl_budget_mib, 2048);
  EXPECT_EQ(info.fbo_w, 2048);
  EXPECT_EQ(info.fbo_h, 1024);
  EXPECT_EQ(info.hr_scale, 2);
  EXPECT_EQ(info.windowed, 0);
  EXPECT_GT(info.gl_max_dim, 0);
  gl_renderer_shutdown();
  // The window at PSX_GL_MAX_DIM = 4096: request 8 keeps VRAM at 1x.
  setenv("PSX_GL_MAX_DIM", "4096", 1);
  // The scale is chosen at init, so it is set between the shutdown and the next start. At 8x the
  // full VRAM would be 8192 wide, but 4096 / 1024 allows only 4; a 512 wide window at 8x is
  // exactly 4096 and fits.
  gl_backend_get()->set_scale(8);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(gl_renderer_init_context(window_));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("velkarion: GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max texture 4096, "
                     "budget 2048 MiB); keeping VRAM at 1x and the displayed area at 8x (high-resolution window)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("internal scale 8x windowed"), std::string::npos) << out;
  ASSERT_EQ(gl_renderer_scale_info(&info), 1);
  EXPECT_EQ(info.windowed, 1);
  // hr_scale and fbo_w describe the VRAM surface, which stays at 1x, while effective_scale gives
  // the 8x of the displayed area.
  EXPECT_EQ(info.hr_scale, 1);
  EXPECT_EQ(info.effective_scale, 8);
  EXPECT_EQ(info.fbo_w, 1024);
  EXPECT_EQ(info.gl_max_dim, 4096);
  // Drawing at 1x under the window is exact.
  GpuBackend* b = gl_backend_get();
  b->draw_flat_rect(100, 100, 8, 8, 0x03E0);
  // Eight pixels from 100 end at 107, so 108 is the first one outside.
  EXPECT_EQ(b->vram_read(107, 107), 0x03E0);
  EXPECT_EQ(b->vram_read(108, 108), 0);
  // The environment outlives the test, so both limits are removed for the tests that follow.
  unsetenv("PSX_GL_MAX_DIM");
  unsetenv("PSX_GL_VRAM_BUDGET_MB");
}

}  // namespace
