// The OpenGL renderer's test fixture: a private Xvfb server, a hidden SDL
// window with a GL 3.3 core context on Mesa's llvmpipe, and the renderer
// brought up on it at a chosen internal scale. A KHR_debug callback fails
// the test on any GL error; a missing display or context fails the test,
// nothing is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "host/sdl/sdl_adapter.h"
#include "host/window_setup.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_backend_ops.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_vram.h"
#include "tests/support/xvfb_display.h"

namespace gltest {

inline void APIENTRY on_gl_debug(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                                 const void*) {
  if (type == GL_DEBUG_TYPE_ERROR || severity == GL_DEBUG_SEVERITY_HIGH)
    ADD_FAILURE() << "GL error: " << (message != nullptr ? message : "?");
}

class GlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    ASSERT_TRUE(xvfb_.started()) << xvfb_.error();
    ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
    sdl_install_render_platform();
    configure_core_gl_context_attributes();
    window_ = sdl::CreateWindow("velkarion gl test", 640, 480, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << sdl::GetError();
  }
  void TearDown() override {
    gl_renderer_shutdown();
    gl_renderer_set_proc_loader(nullptr);
    if (window_ != nullptr) sdl::DestroyWindow(window_);
    sdl::Quit();
  }

  // Brings the OpenGL backend up at scale S on a CPU VRAM of its own; the
  // debug callback watches every GL call from here on.
  void start_gl(int scale) {
    vram_.assign(1024 * 512, 0);
    start_gl_on(scale, vram_.data());
  }
  void start_gl_on(int scale, uint16_t* vram) {
    GpuBackend* b = gl_backend_get();
    ASSERT_NE(b, nullptr);
    b->init(vram);
    b->set_scale(scale);
    ASSERT_TRUE(gl_renderer_init_context(window_)) << "no OpenGL context on llvmpipe";
    watch_errors();
  }
  void watch_errors() {
    auto cb = reinterpret_cast<PFNGLDEBUGMESSAGECALLBACKPROC>(sdl::GL_GetProcAddress("glDebugMessageCallback"));
    ASSERT_NE(cb, nullptr) << "KHR_debug missing";
    glEnable(GL_DEBUG_OUTPUT);
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    cb(on_gl_debug, nullptr);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  xvfb::XvfbDisplay xvfb_{1024, 768};
  sdl::Window* window_ = nullptr;
  std::vector<uint16_t> vram_;
};

// VRAM words through the backend's transfer out.
inline std::vector<uint16_t> read_all(GpuBackend* b) {
  std::vector<uint16_t> out(1024 * 512);
  b->vram_transfer_out(0, 0, 1024, 512, out.data());
  return out;
}

// How two 1x VRAM images (software first, OpenGL second) differ: the count
// of differing words and the first of them; empty when equal.
inline std::string first_difference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  size_t n = 0, first = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && n++ == 0) first = i;
  if (n == 0) return "";
  char buf[128];
  std::snprintf(buf, sizeof buf, "%zu words differ; first at (%zu, %zu): sw %04X gl %04X", n, first % 1024,
                first / 1024, a[first], b[first]);
  return buf;
}

}  // namespace gltest
