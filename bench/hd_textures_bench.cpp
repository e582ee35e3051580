// HD texture replacement: the per-draw lookup against the software renderer
// drawing the same quad, pack creation over many files, image decoding and
// dump writing.
#include <benchmark/benchmark.h>
#include <stb_image_write.h>
#include <unistd.h>
#include <webp/encode.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "enhance/duck_texture_pack_internal.h"
#include "enhance/hd_texture_pack.h"
#include "enhance/hd_textures.h"
#include "enhance/texture_image.h"
#include "gpu/gpu.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder removed when the benchmark ends.
struct Scratch {
  fs::path path;
  Scratch() {
    static int n = 0;
    // The process id and the counter make each folder unique: two benchmark processes, or two
    // Scratch objects in one process, do not write into each other's files.
    path = fs::temp_directory_path() / ("velk_bench_hd_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    fs::create_directories(path);
  }
  ~Scratch() {
    // The error_code overload reports a failure instead of throwing, which in a destructor would
    // end the program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::vector<uint8_t> pattern(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  // Takes bits 13 to 20 of a product that depends only on i, so every run sees the same bytes: 0,
  // 187, 119 for i = 0, 1, 2. The loop below then overwrites each fourth byte to make the image
  // opaque.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

// Write callback for stb_image_write, with the output vector as ctx. It adds to the end because
// the encoder may deliver a file in several pieces.
void append(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(ctx);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

std::vector<uint8_t> png(int w, int h) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> px = pattern(w, h);
  stbi_write_png_to_func(append, &out, w, h, 4, px.data(), w * 4);
  return out;
}

// An empty vector gives an empty file. The stream is a temporary, so the file is closed before the
// function returns and a pack scan that follows sees it whole.
void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<std::streamsize>(bytes.size()));
}

void send(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

// A 64 x 64 15-bit texture at (0, 0), uploaded through GP0.
void upload_texture() {
  // GP0 copy into VRAM: command, destination, then height and width. Each data word carries two
  // 16-bit pixels, so exactly 64 * 64 / 2 = 2048 words must follow; with fewer, the next command
  // would be taken as pixels.
  send({0xA0000000u, 0u, (64u << 16) | 64u});
  for (int i = 0; i < 64 * 64 / 2; ++i) gpu_write_gp0(static_cast<uint32_t>(i * 0x00010003u + 0x7F1F0001u));
}

// The last texel is included: 63, not 64, for the 64 x 64 texture.
const int kBox[4] = {0, 0, 63, 63};
constexpr uint16_t kTexpage = 2 << 7;  // page 0, 15-bit

// Configures a session on root and waits until the draw is ready.
bool ready_session(const fs::path& root) {
  char error[256] = "";
  if (gpu_hd_textures_configure(root.c_str(), 1, 0, error, sizeof error) != 1) return false;
  // Repeats the upload that callers made to compute their file names, because run_acquire has
  // called gpu_init since. The words are the same each time, so those hashes still fit.
  upload_texture();
  GpuHdTextureImage image{};
  // Polls with 1 ms sleeps, so it gives up after 5 seconds or somewhat more. A successful acquire
  // is released at once, since only readiness matters here.
  for (int i = 0; i < 5000; ++i) {
    if (gpu_hd_textures_acquire_draw(kTexpage, 0, 0, kBox, 0, 0, &image)) {
      gpu_hd_textures_release_image(&image);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void run_acquire(benchmark::State& state, const fs::path& root, bool expect_hit) {
  gpu_init();
  // ready_session must stay the left operand: it also configures the session, which the miss case
  // needs too. That case goes through all 5000 polls before its timing starts.
  if (!ready_session(root) && expect_hit) {
    state.SkipWithError("the replacement never became ready");
    return;
  }
  GpuHdTextureImage image{};
  for (auto _ : state) {
    const bool ok = gpu_hd_textures_acquire_draw(kTexpage, 0, 0, kBox, 0, 0, &image);
    benchmark::DoNotOptimize(ok);
    gpu_hd_textures_release_image(&image);
  }
  gpu_hd_textures_shutdown();
}

// Coordinates and sizes count 16-bit VRAM words, 1024 to a line and 512 lines.
uint64_t vram_hash(int x, int y, int w, int h) {
  return duck_texture_hash_rect(gpu_get_vram(), 1024 * 512, static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                                static_cast<uint16_t>(w), static_cast<uint16_t>(h));
}

// The part must be the same rectangle that was hashed. Page coordinates equal VRAM coordinates
// here only because the texture page starts at (0, 0).
std::string page_name(uint64_t hash, int px, int py, int pw, int ph) {
  DuckTextureKey k{};
  k.kind = 1;
  k.mode = 2;
  k.texel_hash = hash;
  k.region_width = 256;
  k.region_height = 256;
  k.part_x = static_cast<uint16_t>(px);
  k.part_y = static_cast<uint16_t>(py);
  k.part_width = static_cast<uint16_t>(pw);
  k.part_height = static_cast<uint16_t>(ph);
  return duck_pack::stem(k) + ".png";
}

void BM_SoftwareQuad(benchmark::State& state) {
  gpu_init();
  upload_texture();
  // Selects page 0 in 15-bit mode, opens the drawing area to all of VRAM (0, 0 to 1023, 511) and
  // clears the drawing offset.
  send({0xE1000000u | (2u << 7), 0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u});
  // An opaque, unshaded textured rectangle of 64 x 64 at (500, 300), clear of the texture at (0,
  // 0), so that drawing never changes its own source.
  for (auto _ : state) send({0x65808080u, (300u << 16) | 500u, 0u, (64u << 16) | 64u});
}
BENCHMARK(BM_SoftwareQuad);

void BM_AcquireHashesIniHit(benchmark::State& state) {
  Scratch s;
  gpu_init();
  upload_texture();
  std::vector<uint16_t> words(64 * 64);
  // Packs the rows together, since the CRC runs over consecutive words while VRAM rows lie 1024
  // words apart.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) words[y * 64 + x] = gpu_get_vram()[y * 1024 + x];
  char name[32];
  std::snprintf(name, sizeof name, "%08X-00000000.png", hd_texture_crc32_words_le(words.data(), words.size()));
  write(s.path / name, png(256, 256));
  write(s.path / "Hashes.ini", {});
  run_acquire(state, s.path, true);
}
BENCHMARK(BM_AcquireHashesIniHit);

void BM_AcquireDuckPart(benchmark::State& state) {
  Scratch s;
  gpu_init();
  upload_texture();
  write(s.path / "replacements" / page_name(vram_hash(0, 0, 64, 64), 0, 0, 64, 64), png(256, 256));
  run_acquire(state, s.path, true);
}
BENCHMARK(BM_AcquireDuckPart);

void BM_AcquireCompositionHit(benchmark::State& state) {
  Scratch s;
  gpu_init();
  upload_texture();
  // One file per 32 x 32 quadrant; i = 3 gives (32, 32). No single file covers kBox, so a hit has
  // to combine all four. At 128 x 128 each has the same 4x scale as the single 256 x 256 image of
  // BM_AcquireDuckPart.
  for (int i = 0; i < 4; ++i)
    write(s.path / "replacements" / page_name(vram_hash(i % 2 * 32, i / 2 * 32, 32, 32), i % 2 * 32, i / 2 * 32, 32, 32),
          png(128, 128));
  run_acquire(state, s.path, true);
  HdTextureDiag d{};
  gpu_hd_textures_get_diag(&d);
}
BENCHMARK(BM_AcquireCompositionHit);

void BM_AcquireMiss(benchmark::State& state) {
  Scratch s;
  fs::create_directories(s.path / "replacements");
  run_acquire(state, s.path, false);
}
BENCHMARK(BM_AcquireMiss);

void BM_PackCreate(benchmark::State& state) {
  Scratch s;
  const int files = static_cast<int>(state.range(0));
  const bool hashes = state.range(1) != 0;
  for (int i = 0; i < files; ++i) {
    char name[96];
    if (hashes)
      std::snprintf(name, sizeof name, "%08X-%08X.png", i * 2654435761u, i);
    else
      std::snprintf(name, sizeof name, "texupload-C16-%016llX-16x16-0-0-16x16.png",
                    static_cast<unsigned long long>(i) * 0x9E3779B97F4A7C15ull);
    const fs::path dir = hashes ? s.path : s.path / "replacements" / std::to_string(i % 64);
    // The first 64 files create all the subfolders; file 70 goes into folder 6, made for file 6.
    if (i < 64 || hashes) fs::create_directories(dir);
    // The images stay empty, so the benchmark measures work on names and folders, not on pixels.
    std::ofstream(dir / name);
  }
  if (hashes) std::ofstream(s.path / "Hashes.ini");
  for (auto _ : state) {
    if (hashes) {
      HdTexturePack* pack = nullptr;
      hd_texture_pack_create(s.path.c_str(), &pack, nullptr, 0);
      hd_texture_pack_destroy(pack);
    } else {
      DuckTexturePack* pack = nullptr;
      duck_texture_pack_create(s.path.c_str(), &pack, nullptr, 0);
      duck_texture_pack_destroy(pack);
    }
  }
  // Multiplied by the iterations and divided by the time: 10 iterations over 1000 files in 0.5 s
  // give 20,000 files/s.
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PackCreate)
    ->ArgNames({"files", "hashes_ini"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  const std::vector<uint8_t> px = pattern(1024, 1024);
  std::vector<uint8_t> file;
  switch (state.range(0)) {
    case 0:
      stbi_write_png_to_func(append, &file, 1024, 1024, 4, px.data(), 4096);
      break;
    case 1:
      stbi_write_jpg_to_func(append, &file, 1024, 1024, 4, px.data(), 90);
      break;
    default: {
      uint8_t* out = nullptr;
      // The encoder allocates out itself; the bytes are copied into file before WebPFree releases
      // it.
      const size_t n = WebPEncodeLosslessRGBA(px.data(), 1024, 1024, 4096, &out);
      file.assign(out, out + n);
      WebPFree(out);
    }
  }
  DecodedTextureImage image;
  std::string error;
  for (auto _ : state) {
    if (!texture_image_decode(file.data(), file.size(), 64u << 20, &image, &error)) state.SkipWithError(error.c_str());
  }
  state.SetLabel(state.range(0) == 0 ? "png" : state.range(0) == 1 ? "jpeg" : "webp lossless");
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DumpWrite(benchmark::State& state) {
  Scratch s;
  auto image = std::make_shared<duck_pack::Image>();
  image->width = image->height = static_cast<uint32_t>(state.range(0));
  image->rgba = pattern(static_cast<int>(image->width), static_cast<int>(image->height));
  int n = 0;
  for (auto _ : state) {
    // The counter gives each iteration a new name, so no write replaces an earlier file. The files
    // pile up until Scratch removes them.
    const std::string error =
        duck_pack::write_dump_file(duck_pack::Dump{(s.path / ("d" + std::to_string(n++) + ".png")).string(), image});
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
  // Counts raw RGBA bytes, not the size of the PNG: 256 x 256 x 4 = 262,144 per iteration at size
  // 256.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image->rgba.size()));
}
BENCHMARK(BM_DumpWrite)->Arg(64)->Arg(256)->Arg(1024);

// The PNG encoding alone, without the file system.
void BM_DumpEncode(benchmark::State& state) {
  duck_pack::Image image;
  image.width = image.height = static_cast<uint32_t>(state.range(0));
  image.rgba = pattern(static_cast<int>(image.width), static_cast<int>(image.height));
  std::vector<uint8_t> out;
  for (auto _ : state) {
    duck_pack::encode_png(image, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.rgba.size()));
}
BENCHMARK(BM_DumpEncode)->Arg(256)->Arg(1024);

}  // namespace
