// The launcher's disc art on a disc of the synthetic kit (English release,
// cooked image):
// - App::load_disc_art whole, and its three parts: the sprite files (read and
//   decoded), the font (strip read and built) and the logo (cut and shadow);
//   "ms" per load and "of_60hz_frame" as a fraction of one 60 Hz frame
//   (16.67 ms), the time by which the launcher's frame is late;
// - decode_sprites alone over the kit's eight sprite files, in MB/s of file.
#include <benchmark/benchmark.h>

#include <chrono>

#include "launcher/kr_launcher.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;
const char* const kRelease = "SCES-04471";

struct KitDisc {
  disc_builder::TempDir dir;
  std::filesystem::path image;
  KitDisc() {
    disc_builder::TreeSpec spec;
    spec.files = launcher_kit::release_files(kRelease);
    image = launcher_kit::write_image(dir.path(), "kit", disc_builder::build_tree_iso(spec), launcher_kit::Format::Iso);
  }
};

KitDisc& disc() {
  static KitDisc d;
  return d;
}

template <typename F>
void timed(benchmark::State& state, F&& body) {
  double ms = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  const double per = ms / double(state.iterations());
  state.counters["ms"] = per;
  state.counters["of_60hz_frame"] = per / kFrameMs;
}

void BM_LoadDiscArt(benchmark::State& state) {
  kr::App app;
  app.home = disc().dir.path();
  app.release = kRelease;
  app.disc = disc().image;
  timed(state, [&] {
    if (!app.load_disc_art()) state.SkipWithError("load_disc_art failed");
  });
}

void BM_ArtSprites(benchmark::State& state) {
  kr::Disc d;
  d.open(disc().image);
  timed(state, [&] {
    kr::Bytes engine, file;
    d.read("EX/ENGINE1.", engine);
    for (const std::string& name : launcher_kit::sprite_files()) {
      kr::SpriteFrames frames;
      d.read(name, file);
      kr::decode_sprites(file, engine, 0x8006AB4F, frames);
      benchmark::DoNotOptimize(frames.frames.size());
    }
  });
}

void BM_ArtFont(benchmark::State& state) {
  kr::Disc d;
  d.open(disc().image);
  timed(state, [&] {
    kr::Bytes strip;
    kr::Font font;
    d.read("STP/STP1.", strip);
    kr::build_font(strip, font, nullptr, kRelease);
    benchmark::DoNotOptimize(font.cells.size());
  });
}

void BM_ArtLogo(benchmark::State& state) {
  kr::Disc d;
  d.open(disc().image);
  kr::Bytes file;
  d.read("TI/TME.0", file);
  const kr::Image menu = kr::decode_fullscreen(file).at(0);
  timed(state, [&] {
    int x = 0, y = 0;
    const kr::Image logo = kr::cut_logo(menu, &x, &y);
    benchmark::DoNotOptimize(kr::logo_shadow(logo).w);
  });
}

void BM_DecodeSprites(benchmark::State& state) {
  const kr::Bytes engine = launcher_kit::engine_file(0x8006AB4F);
  std::vector<kr::Bytes> files;
  size_t bytes = 0;
  for (const std::string& name : launcher_kit::sprite_files()) {
    files.push_back(launcher_kit::sprite_file(launcher_kit::sprites_of(name), launcher_kit::kit_dist()));
    bytes += files.back().size();
  }
  for (auto _ : state)
    for (const kr::Bytes& f : files) {
      kr::SpriteFrames frames;
      kr::decode_sprites(f, engine, 0x8006AB4F, frames);
      benchmark::DoNotOptimize(frames.frames.size());
    }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace

BENCHMARK(BM_LoadDiscArt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArtSprites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArtFont)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArtLogo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSprites)->Unit(benchmark::kMicrosecond);
