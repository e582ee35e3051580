// libFuzzer target: the text a texture pack carries. The first byte picks
// the reader: replacement names, "Hashes.ini", "config.yaml" or
// "layers.txt"; the rest is the text. Files go to a scratch pack folder
// removed at exit. Every outcome is a pack, notes or a creation message.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "enhance/duck_texture_key.h"
#include "enhance/duck_texture_pack.h"
#include "enhance/hd_texture_pack.h"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
  static const fs::path root = [] {
    const fs::path p = fs::temp_directory_path() / ("velk_fuzz_pack_text_" + std::to_string(getpid()));
    fs::create_directories(p / "packs" / "pack" / "replacements");
    fs::create_directories(p / "packs" / "hd");
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    FILE* f = std::fopen((p / "packs" / "hd" / "1-2.png").c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(png, 1, sizeof png, f);
      std::fclose(f);
    }
    f = std::fopen((p / "packs" / "pack" / "replacements" / "a.png").c_str(), "wb");
    if (f != nullptr) std::fclose(f);
    return p;
  }();
  // Registered once the path exists, so that it is still alive at exit.
  static const bool cleanup = std::atexit([] {
    std::error_code ec;
    fs::remove_all(scratch(), ec);
  }) == 0;
  (void)cleanup;
  return root;
}

void write(const fs::path& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const fs::path pack_root = scratch() / "packs" / "pack";
  std::error_code ec;
  fs::remove(pack_root / "config.yaml", ec);
  fs::remove(pack_root / "layers.txt", ec);
  const uint8_t which = data[0] % 4;
  ++data;
  --size;
  switch (which) {
    case 0: {
      const std::string name(reinterpret_cast<const char*>(data), size);
      DuckTextureKey key{};
      if (duck_texture_parse_name(name.c_str(), &key) == 1) {
        char again[192];
        if (duck_texture_format_name(&key, again, sizeof again) != 1) std::abort();
        DuckTextureKey round{};
        if (duck_texture_parse_name(again, &round) != 1) std::abort();
      }
      return 0;
    }
    case 1: {
      write(scratch() / "packs" / "hd" / "Hashes.ini", data, size);
      HdTexturePack* pack = nullptr;
      char error[256];
      if (hd_texture_pack_create((scratch() / "packs" / "hd").c_str(), &pack, error, sizeof error) != 1) std::abort();
      hd_texture_pack_destroy(pack);
      return 0;
    }
    default:
      write(pack_root / (which == 2 ? "config.yaml" : "layers.txt"), data, size);
      DuckTexturePack* pack = nullptr;
      char error[256];
      if (duck_texture_pack_create(pack_root.c_str(), &pack, error, sizeof error) == 1) {
        DuckTexturePackInfo info{};
        duck_texture_pack_get_info(pack, &info);
      }
      duck_texture_pack_destroy(pack);
      return 0;
  }
}
