// The launcher's frame: one full render and present of the main menu and of
// the options screen (art and font of the English kit disc), into a
// 1280 x 1024 window, with SDL's software renderer (dummy video driver) and
// with its OpenGL renderer on Mesa's llvmpipe under a private Xvfb server.
// Reports milliseconds per frame and the share of one 60 Hz frame.
//
//   velk_bench_launcher_ui [frames]   (default 200 per case)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_screens.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/xvfb_display.h"

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;

void run(const char* renderer_name, const char* label, int frames, const std::filesystem::path& home,
         const std::filesystem::path& image) {
  if (!sdl::Init(sdl::INIT_VIDEO)) {
    std::printf("%-10s no video: %s\n", label, sdl::GetError());
    return;
  }
  kr::App app;
  app.home = home;
  app.store.path = home / "launcher.ini";
  app.store.values["language"] = "en";
  kr::remember_disc(app, image, "SCES-04471");
  kr::use_release(app, "SCES-04471");
  app.window = sdl::CreateWindow("launcher bench", 1280, 1024, 0);
  app.renderer = app.window != nullptr ? sdl::CreateRenderer(app.window, renderer_name) : nullptr;
  if (app.renderer == nullptr || !app.load_disc_art()) {
    std::printf("%-10s cannot start: %s\n", label, sdl::GetError());
  } else {
    sdl::SetRenderDrawBlendMode(app.renderer, sdl::BLENDMODE_BLEND);
    kr::Screen* screens[] = {&kr::g_main, &kr::g_options};
    const char* names[] = {"main_menu", "options"};
    for (int s = 0; s < 2; ++s) {
      auto frame = [&] {
        app.hits.clear();
        sdl::SetRenderDrawColor(app.renderer, 0, 0, 0, 255);
        sdl::RenderClear(app.renderer);
        screens[s]->render(app);
        sdl::RenderPresent(app.renderer);
      };
      for (int i = 0; i < 5; ++i) frame();  // textures made, caches filled
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < frames; ++i) frame();
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
      std::printf("%-10s %-10s %8.3f ms/frame  %6.3f of_60hz_frame\n", label, names[s], ms, ms / kFrameMs);
    }
  }
  app.drop_textures();
  if (app.renderer != nullptr) sdl::DestroyRenderer(app.renderer);
  if (app.window != nullptr) sdl::DestroyWindow(app.window);
  app.renderer = nullptr;
  app.window = nullptr;
  sdl::Quit();
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  disc_builder::TempDir home;
  disc_builder::TreeSpec spec;
  spec.files = launcher_kit::release_files("SCES-04471");
  std::filesystem::create_directories(home.path() / "discs");
  const auto image =
      launcher_kit::write_image(home.path() / "discs", "kit", disc_builder::build_tree_iso(spec), launcher_kit::Format::Iso);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  run("software", "software", frames, home.path(), image);
  {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    xvfb::XvfbDisplay display(1280, 1024);
    if (!display.started()) {
      std::printf("opengl     no Xvfb: %s\n", display.error().c_str());
      return 0;
    }
    run("opengl", "llvmpipe", frames, home.path(), image);
  }
  return 0;
}
