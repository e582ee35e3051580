// libFuzzer target: the tracking and residency blobs a savestate slot
// carries: "HDT1" (check and load), "DKTR" (load into a pack) and "PHDR"
// (the residency load of a session over both layouts, with the input's VRAM
// checksum patched to match so that the parts behind it are reached).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "enhance/duck_texture_pack.h"
#include "enhance/hd_texture_pack.h"
#include "enhance/hd_textures.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint16_t> g_vram(1024 * 512, 0);

// A pack root with one numeric PNG and Hashes.ini, removed at exit.
const fs::path& scratch_root() {
  static const fs::path root = [] {
    const fs::path p = fs::temp_directory_path() / ("velk_fuzz_hd_blobs_" + std::to_string(getpid()));
    fs::create_directories(p / "pack");
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    FILE* f = std::fopen((p / "pack" / "0-0.png").c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(png, 1, sizeof png, f);
      std::fclose(f);
    }
    f = std::fopen((p / "pack" / "Hashes.ini").c_str(), "wb");
    if (f != nullptr) std::fclose(f);
    return p;
  }();
  // Registered once the path exists, so that it is still alive at exit.
  static const bool cleanup = std::atexit([] {
    gpu_hd_textures_shutdown();
    std::error_code ec;
    fs::remove_all(scratch_root(), ec);
  }) == 0;
  (void)cleanup;
  return root;
}

DuckTexturePack* duck_pack() {
  static DuckTexturePack* pack = [] {
    DuckTexturePack* p = nullptr;
    duck_texture_pack_create((scratch_root() / "missing").c_str(), &p, nullptr, 0);
    return p;
  }();
  return pack;
}

void session() {
  static const bool ready = [] {
    gpu_hd_textures_set_vram(g_vram.data());
    return gpu_hd_textures_configure((scratch_root() / "pack").c_str(), 1, 0, nullptr, 0) == 1;
  }();
  (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hd_texture_pack_tracking_state_check(data, size);
  hd_texture_pack_tracking_state_load(nullptr, data, size);
  duck_texture_pack_tracking_state_load(duck_pack(), data, size);
  session();
  static const uint32_t vram_crc = hd_texture_crc32_words_le(g_vram.data(), g_vram.size());
  std::vector<uint8_t> block(data, data + size);
  if (block.size() >= 12) std::memcpy(block.data() + 8, &vram_crc, 4);
  if (gpu_hd_textures_residency_load(block.data(), block.size()) == 1) {
    // Whatever was loaded saves again.
    uint8_t* saved = nullptr;
    size_t length = 0;
    if (gpu_hd_textures_residency_save(&saved, &length) != 1) std::abort();
    std::free(saved);
  }
  return 0;
}
