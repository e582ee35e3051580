// The presentation tests' fixture: the OpenGL renderer on llvmpipe under a
// private Xvfb server (from the VRAM tests' fixture), a window of the size a
// test asks for, and a fake host whose overlay images, screenshot queue and
// facts the test sets. The fake's present-done call reads the finished back
// buffer (after the overlays, before the swap) so tests see what the window
// shows.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/sdl/sdl_adapter.h"
#include "render/gl/gl_present_internal.h"
#include "tests/glvram/gl_fixture.h"

namespace gltest {

struct FakeImage {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  bool on = false;
};

struct FakeHost {
  FakeImage osd, volume, rewind, game_menu, savestate_menu, hint, dbgov;
  float slide = 0.f;
  std::vector<std::vector<int>> marks;  // {answer, x, y, w, h}
  int needs_present = 0;
  int vsync = 0;
  int origin_x = 0, origin_y = 0;
  std::vector<std::string> shot_paths;
  std::vector<int> shot_results;
  // The window as last read: RGBA rows bottom first.
  std::vector<uint8_t> frame;
  int frame_w = 0, frame_h = 0;
  int frames = 0;
  bool read_frames = true;
  std::vector<int> geometry;  // the last picture geometry handed over
  // The window's centre pixel of every present (RGB).
  std::vector<uint32_t> centres;
  // Called first by every present-done call (tests move their clock here).
  std::function<void()> on_present_done;
};

inline FakeHost* g_fake = nullptr;

inline int img(const FakeImage& i, const uint32_t** px, int* w, int* h) {
  if (!i.on) return 0;
  *px = i.px.data();
  *w = i.w;
  *h = i.h;
  return 1;
}

inline const GlPresentHost kFakeHost = {
    [](const uint32_t** p, int* w, int* h) { return img(g_fake->osd, p, w, h); },
    [](const uint32_t** p, int* w, int* h) { return img(g_fake->volume, p, w, h); },
    [](const uint32_t** p, int* w, int* h) { return img(g_fake->rewind, p, w, h); },
    []() { return g_fake->slide; },
    [](const uint32_t** p, int* w, int* h) { return img(g_fake->game_menu, p, w, h); },
    [](const uint32_t** p, int* w, int* h) { return img(g_fake->savestate_menu, p, w, h); },
    [](const uint32_t** p, int* w, int* h) { return img(g_fake->hint, p, w, h); },
    [](const uint32_t** p, int* w, int* h) { return img(g_fake->dbgov, p, w, h); },
    []() {},
    [](int i, int* x, int* y, int* w, int* h) {
      if (i >= static_cast<int>(g_fake->marks.size())) return 0;
      const std::vector<int>& m = g_fake->marks[static_cast<size_t>(i)];
      *x = m[1];
      *y = m[2];
      *w = m[3];
      *h = m[4];
      return m[0];
    },
    [](int*, int*, int*, int*, uint32_t*) { return 0; },
    [](int, int, const sdl::Vertex**) { return 0; },
    []() {
      if (g_fake->on_present_done) g_fake->on_present_done();
      ++g_fake->frames;
      if (!g_fake->read_frames) return;
      int W = 0, H = 0;
      present_window_size(&W, &H);
      g_fake->frame_w = W;
      g_fake->frame_h = H;
      g_fake->frame.assign(static_cast<size_t>(W) * static_cast<size_t>(H) * 4, 0);
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, g_fake->frame.data());
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      const size_t c = (static_cast<size_t>(H / 2) * static_cast<size_t>(W) + static_cast<size_t>(W / 2)) * 4;
      if (W > 0 && H > 0)
        g_fake->centres.push_back((uint32_t(g_fake->frame[c]) << 16) | (uint32_t(g_fake->frame[c + 1]) << 8) |
                                  g_fake->frame[c + 2]);
    },
    [](char* buf, int size) {
      if (g_fake->shot_paths.empty()) return 0;
      std::snprintf(buf, static_cast<size_t>(size), "%s", g_fake->shot_paths.front().c_str());
      g_fake->shot_paths.erase(g_fake->shot_paths.begin());
      return 1;
    },
    [](int ok) { g_fake->shot_results.push_back(ok); },
    []() { return g_fake->needs_present; },
    []() { return g_fake->vsync; },
    [](int* x, int* y) {
      *x = g_fake->origin_x;
      *y = g_fake->origin_y;
    },
    [](int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh, int W, int H) {
      g_fake->geometry = {sx, sy, sw, sh, vx, vy, vw, vh, W, H};
    },
};

class PresentFixture : public GlFixture {
 protected:
  void SetUp() override {
    GlFixture::SetUp();
    g_fake = &fake_;
    gl_present_set_host(&kFakeHost);
  }
  void TearDown() override {
    gl_renderer_shutdown();
    for (sdl::Window* w : extra_) sdl::DestroyWindow(w);
    gl_present_set_host(nullptr);
    g_fake = nullptr;
    GlFixture::TearDown();
  }
  // Replaces the fixture's window by one of W x H before the context exists.
  void use_window(int W, int H) {
    sdl::DestroyWindow(window_);
    window_ = sdl::CreateWindow("velkarion present test", W, H, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << sdl::GetError();
  }
  // Another window of W x H that the running context then presents to.
  void switch_window(int W, int H) {
    sdl::Window* w = sdl::CreateWindow("velkarion present test 2", W, H, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr) << sdl::GetError();
    extra_.push_back(w);
    ASSERT_TRUE(sdl::GL_MakeCurrent(w, s_gl.ctx)) << sdl::GetError();
    s_gl.win = w;
  }
  // The window pixel at (x, y) counted from the top left (RGB).
  void pixel(int x, int y, uint8_t rgb[3]) const {
    const size_t i = (static_cast<size_t>(fake_.frame_h - 1 - y) * static_cast<size_t>(fake_.frame_w) +
                      static_cast<size_t>(x)) * 4;
    rgb[0] = fake_.frame[i];
    rgb[1] = fake_.frame[i + 1];
    rgb[2] = fake_.frame[i + 2];
  }
  uint32_t rgb_at(int x, int y) const {
    uint8_t c[3];
    pixel(x, y, c);
    return (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2];
  }

  FakeHost fake_;
  std::vector<sdl::Window*> extra_;
};

}  // namespace gltest
