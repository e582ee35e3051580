// Lays the overlay game's two native libraries out in an overlay cache.
#pragma once

#include <filesystem>
#include <string>

namespace overlay_game_cache {

// Creates root/GAME/gcc/linux-x64/<tag>/ with both libraries named for the
// overlay region, and returns the root.
inline std::string lay_out(const std::filesystem::path& root, uint32_t config_hash) {
  namespace fs = std::filesystem;
  char tag[64];
  std::snprintf(tag, sizeof tag, "cg18_0bea7895_gc%08x_f0", config_hash);
  const fs::path dir = root / "GAME" / "gcc" / "linux-x64" / tag;
  fs::create_directories(dir);
  for (fs::path p = dir; p != root; p = p.parent_path()) fs::permissions(p, fs::perms(0755));
  fs::permissions(root, fs::perms(0755));
  const struct {
    const char* lib;
    const char* ranges;
    const char* stem;
  } libs[] = {{VELK_OVG1_LIB, VELK_OVG1_RANGES, "00098000_00000001"},
              {VELK_OVG2_LIB, VELK_OVG2_RANGES, "00098000_00000002"}};
  for (const auto& l : libs) {
    fs::copy_file(l.lib, dir / (std::string(l.stem) + ".so"), fs::copy_options::overwrite_existing);
    fs::copy_file(l.ranges, dir / (std::string(l.stem) + ".ranges"), fs::copy_options::overwrite_existing);
    fs::permissions(dir / (std::string(l.stem) + ".so"), fs::perms(0755));
    fs::permissions(dir / (std::string(l.stem) + ".ranges"), fs::perms(0644));
  }
  return root.string();
}

}  // namespace overlay_game_cache
