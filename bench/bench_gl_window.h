// The OpenGL benchmarks' window: a hidden core-profile window on Mesa's
// software renderer, on a private Xvfb server the caller keeps alive.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "host/sdl_adapter.h"
#include "host/window_setup.h"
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
  configure_core_gl_context_attributes();
  sdl::Window* window = sdl::CreateWindow(title, w, h, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
  if (window == nullptr) std::fprintf(stderr, "%s: no OpenGL window\n", bench);
  return window;
}
