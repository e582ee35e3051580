// The level screen's light beams on a real window: SDL's OpenGL renderer on
// Mesa's llvmpipe under a private Xvfb server, which does the composed
// screen blend (the software renderer refuses custom blend modes and keeps
// the ordinary blend).
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_screens.h"
#include "tests/launcher_ui/ui_fixture.h"
#include "tests/support/xvfb_display.h"

namespace {

TEST(LauncherGl, LevelBeamsScreenBlendOnLlvmpipe) {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  xvfb::XvfbDisplay display(1280, 1024);
  ASSERT_TRUE(display.started()) << display.error();
  ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
  {
    kr::App app;
    app.store.values["language"] = "en";
    app.window = sdl::CreateWindow("launcher gl test", 1280, 1024, 0);
    ASSERT_NE(app.window, nullptr) << sdl::GetError();
    app.renderer = sdl::CreateRenderer(app.window, "opengl");
    ASSERT_NE(app.renderer, nullptr) << sdl::GetError();
    app.art.font = ui_test::made_font();
    app.art.images["room"] = ui_test::solid(160, 120, 100, 50, 0);
    app.art.images["beams"] = ui_test::solid(128, 96, 200, 100, 50);
    sdl::SetRenderDrawColor(app.renderer, 0, 0, 0, 255);
    sdl::RenderClear(app.renderer);
    kr::g_levels.render(app);
    sdl::Surface* s = sdl::RenderReadPixels(app.renderer, nullptr);
    ASSERT_NE(s, nullptr) << sdl::GetError();
    int w = 0, h = 0, pitch = 0;
    void* data = nullptr;
    ASSERT_TRUE(sdl::GetSurfaceData(s, &w, &h, &pitch, &data));
    // A corner that nothing but the two backdrops covers.
    const uint32_t v = static_cast<const uint32_t*>(data)[size_t(500) * size_t(pitch / 4) + 8];
    sdl::DestroySurface(s);
    // Beams modulated by 217: (170, 85, 43) screened over (100, 50, 0):
    // src + dst x (1 - src).
    auto screen = [](int src, int dst) { return src + dst * (255 - src) / 255; };
    const int r = int((v >> 16) & 255), g = int((v >> 8) & 255), b = int(v & 255);
    EXPECT_NEAR(r, screen(200 * 217 / 255, 100), 2);
    EXPECT_NEAR(g, screen(100 * 217 / 255, 50), 2);
    EXPECT_NEAR(b, screen(50 * 217 / 255, 0), 2);
    app.drop_textures();
    sdl::DestroyRenderer(app.renderer);
    sdl::DestroyWindow(app.window);
  }
  sdl::Quit();
}

}  // namespace
