// The render-pass generation tests' fixture: the presentation fixture's
// renderer on llvmpipe with temporal interpolation's flip-aware source on an
// injected clock, so that render passes are available once a real frame was
// presented. The renderer's CPU copy is the fixture's own or, for tests that
// drive the GPU's GP0 port, the GPU's VRAM with the OpenGL backend current.
#pragma once

#include <string>

#include "tests/glpresent/present_fixture.h"
// After the fixture, which brings the SDL adapter before the GL headers.
#include "gpu/gpu.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_pass_internal.h"
#include "tests/glpass/pass_fixture.h"

namespace gentest {

inline uint64_t g_now = 1000000;
inline const GlInterpEnv kFakeClock = {
    []() { return g_now++; },
    []() -> uint64_t { return 1000000; },
    [](uint32_t us) { g_now += us; },
    []() { return 0; },
};

// Why the last begin was refused, "(none)" when it was not.
inline std::string diag_reason(void) {
  GlPassBeginDiag d{};
  gl_renderer_pass_begin_diag(&d);
  return d.reason != nullptr ? d.reason : "(none)";
}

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
    if (gpu_driven_) gr_set_table_for_tests(nullptr, 0);
    PresentFixture::TearDown();
  }
  void start_interp(void) {
    start_gl(1);
    interp_on();
  }
  // The GPU with the OpenGL backend on the GPU's own VRAM: GP0 commands
  // reach the renderer as the game's do.
  void start_interp_on_gpu(int scale) {
    gpu_init();
    gpu_driven_ = true;
    start_gl_on(scale, gpu_get_vram());
    gr_set_table_for_tests(gl_backend_get(), 1);
    interp_on();
  }
  void interp_on(void) {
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
  static std::string diag_reason(void) { return gentest::diag_reason(); }
  static GlPassDiag pdiag(void) {
    GlPassDiag d{};
    gl_renderer_pass_diag(&d);
    return d;
  }

  bool gpu_driven_ = false;
};

}  // namespace gentest
