// A launcher App drawing into a 1280 x 1024 window of SDL's dummy video
// driver with the software renderer, so every pixel is exact, and read back
// after drawing. The font is either a small made one with known cells or
// the font and art of a kit disc.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_launcher.h"
#include "launcher/kr_screens.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"

namespace ui_test {

namespace fs = std::filesystem;

inline uint64_t g_now = 0;
inline uint64_t test_clock() { return g_now; }

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// A solid strip of one colour, w x h.
inline kr::Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  kr::Image img;
  img.w = w;
  img.h = h;
  img.rgba.resize(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    img.rgba[i * 4] = r;
    img.rgba[i * 4 + 1] = g;
    img.rgba[i * 4 + 2] = b;
    img.rgba[i * 4 + 3] = a;
  }
  return img;
}

// The made font: line height 8, F = 1; space 3 wide, A 5, B 4, É 6, ÷ 2.
inline kr::Font made_font() {
  kr::Font f;
  f.line_h = 8;
  f.scale = 1.0f;
  f.cells[U' '] = {0, 3};
  f.cells[U'A'] = {4, 5};
  f.cells[U'B'] = {10, 4};
  f.cells[0xC9] = {15, 6};
  f.cells[0xF7] = {22, 2};
  f.yellow = solid(32, 8, 255, 255, 0);
  f.orange = solid(32, 8, 255, 128, 0);
  f.blue = solid(32, 8, 0, 0, 255);
  return f;
}

class Ui : public ::testing::Test {
 protected:
  disc_builder::TempDir home;
  kr::App app;

  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("TZ", "UTC", 1);
    ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
    app.window = sdl::CreateWindow("launcher test", 1280, 1024, 0);
    ASSERT_NE(app.window, nullptr) << sdl::GetError();
    app.renderer = sdl::CreateRenderer(app.window, "software");
    ASSERT_NE(app.renderer, nullptr) << sdl::GetError();
    app.home = home.path();
    app.dir = home.path();
    app.store.path = home / "launcher.ini";
    app.store.values["language"] = "en";
    app.art.font = made_font();
    kr::screens_set_clock(&test_clock);
    g_now = 100000;
    clear();
  }

  void TearDown() override {
    app.drop_textures();
    if (app.renderer != nullptr) sdl::DestroyRenderer(app.renderer);
    if (app.window != nullptr) sdl::DestroyWindow(app.window);
    kr::screens_set_clock(nullptr);
    sdl::Quit();
  }

  // The art of the English kit disc, with its font.
  void kit_art(const std::string& id = "SCES-04471") {
    fs::create_directories(home / "discs");
    const fs::path p = launcher_kit::write_image(home / "discs", id, [&] {
      disc_builder::TreeSpec spec;
      spec.files = launcher_kit::release_files(id);
      return disc_builder::build_tree_iso(spec);
    }(), launcher_kit::Format::Iso);
    kr::remember_disc(app, p, id);
    kr::use_release(app, id);
    app.store.path = home / "launcher.ini";
    ASSERT_TRUE(app.load_disc_art());
  }

  void clear(uint8_t r = 0, uint8_t g = 0, uint8_t b = 0) {
    sdl::SetRenderViewport(app.renderer, nullptr);
    sdl::SetRenderDrawColor(app.renderer, r, g, b, 255);
    sdl::RenderClear(app.renderer);
    app.hits.clear();
  }

  // The target read back, 0xAARRGGBB words, row by row.
  std::vector<uint32_t> read() {
    std::vector<uint32_t> px;
    // SDL2 reads inside the viewport: read the whole target.
    sdl::Rect view{};
    const bool had = sdl::GetRenderViewport(app.renderer, &view);
    sdl::SetRenderViewport(app.renderer, nullptr);
    sdl::Surface* s = sdl::RenderReadPixels(app.renderer, nullptr);
    if (had) sdl::SetRenderViewport(app.renderer, &view);
    if (s == nullptr) return px;
    int w = 0, h = 0, pitch = 0;
    void* data = nullptr;
    if (sdl::GetSurfaceData(s, &w, &h, &pitch, &data) && w == 1280 && h == 1024) {
      px.resize(size_t(w) * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          px[size_t(y) * w + x] = static_cast<const uint32_t*>(data)[size_t(y) * (pitch / 4) + x];
    }
    sdl::DestroySurface(s);
    return px;
  }

  static Rgb at(const std::vector<uint32_t>& px, int x, int y) {
    const uint32_t v = px.at(size_t(y) * 1280 + size_t(x));
    return Rgb{int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
  }

  // The hit area that takes the pointer at (x, y): the last registered one
  // whose half-open rectangle holds it.
  const kr::Hit* hit_at(float x, float y) const {
    for (auto it = app.hits.rbegin(); it != app.hits.rend(); ++it)
      if (x >= it->x && x < it->x + it->w && y >= it->y && y < it->y + it->h) return &*it;
    return nullptr;
  }
};

}  // namespace ui_test
