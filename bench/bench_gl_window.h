// The OpenGL benchmarks' window: a hidden core-profile window on Mesa's
// software renderer, on a private Xvfb server the caller keeps alive.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/sdl/sdl_adapter.h"
#include "host/window_setup.h"
#include "render/gl/gl_renderer.h"
#include "tests/support/xvfb_display.h"

// Null, with a line on stderr naming `bench`, when the server, SDL or the
// window cannot be had.
inline sdl::Window* bench_gl_window(const xvfb::XvfbDisplay& display, const char* bench, const char* title, int w,
                                    int h) {
  if (!display.started()) {
    std::fprintf(stderr, "%s: %s\n", bench, display.error().c_str());
    return nullptr;
  }
  if (!sdl::Init(sdl::INIT_VIDEO)) {
    std::fprintf(stderr, "%s: SDL video did not start\n", bench);
    return nullptr;
  }
  sdl_install_render_platform();
  configure_core_gl_context_attributes();
  sdl::Window* window = sdl::CreateWindow(title, w, h, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
  if (window == nullptr) std::fprintf(stderr, "%s: no OpenGL window\n", bench);
  return window;
}

// A fresh OpenGL renderer on `window` at internal scale `scale`, swaps not
// waiting for the display; the benchmark `bench` ends when there is no context.
inline void bench_gl_start(const char* bench, int scale, sdl::Window* window) {
  gl_renderer_shutdown();
  gr_set_backend(1);
  gpu_init();
  gr_set_scale(scale);
  if (!gl_renderer_init_context(window)) {
    std::fprintf(stderr, "%s: no OpenGL context\n", bench);
    std::exit(1);
  }
  gl_renderer_set_swap_interval(0);
}
