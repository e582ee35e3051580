/*
 * Finds the icon file, reads it whole, decodes it to RGBA and hands it to SDL as a surface. The
 * path is settled once per process, while the file is read and decoded afresh on each call that
 * sets an icon. Every failure along the way simply returns early.
 */
#include "host/psx_window_icon.h"

#include <stb_image.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kIconFile = "velkarion.png";

// The folder of the absolute form of p; false when p cannot be made absolute.
bool folder_of(const char* p, fs::path* out) {
  std::error_code ec;
  // A bare name is resolved against the working folder: "game" run from /opt/x becomes
  // /opt/x/game, so the parent is /opt/x and not an empty path.
  const fs::path abs = fs::absolute(fs::path(p), ec);
  if (ec) return false;
  *out = abs.parent_path();
  return true;
}

fs::path icon_base_folder(const char* argv0) {
  fs::path base;
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage != nullptr && appimage[0] != '\0' && folder_of(appimage, &base)) return base;
  if (argv0 != nullptr && argv0[0] != '\0' && folder_of(argv0, &base)) return base;
  if (const char* sdl_base = sdl::GetBasePath()) return fs::path(sdl_base);
  return fs::path(".");
}

bool regular_file_exists(const fs::path& p) {
  // With an error code the query does not throw; a missing or unreachable path counts as no file.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The whole file, or empty when it is empty, cannot be read in full, or is
// too large to hand to the decoder.
std::vector<unsigned char> read_whole(const char* path) {
  std::vector<unsigned char> bytes;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return bytes;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  // A failed seek or ftell leaves -1, which this test rejects together with empty files. INT_MAX
  // is the bound because stb_image takes the length as an int.
  if (size > 0 && size <= INT_MAX && std::fseek(f, 0, SEEK_SET) == 0) {
    bytes.resize(static_cast<size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
  }
  std::fclose(f);
  return bytes;
}

}  // namespace

std::string psx_window_icon_search(const char* argv0) {
  const fs::path base = icon_base_folder(argv0);
  const fs::path candidates[] = {
      base / "assets" / kIconFile,
      base / kIconFile,
      base / ".." / "assets" / kIconFile,
  };
  for (const fs::path& c : candidates)
    if (regular_file_exists(c)) return c.string();
  return std::string();
}

const char* psx_window_icon_path(const char* argv0) {
  // The static string keeps the returned pointer valid on later calls.
  static const std::string s_icon_path = psx_window_icon_search(argv0);
  return s_icon_path.c_str();
}

void psx_apply_window_icon(sdl::Window* window, const char* argv0) {
  if (window == nullptr) return;
  const char* path = psx_window_icon_path(argv0);
  if (path[0] == '\0') return;
  const std::vector<unsigned char> bytes = read_whole(path);
  if (bytes.empty()) return;
  int w = 0, h = 0, channels = 0;
  // The final 4 forces four channels whatever the file holds, so the w * 4 pitch below is right
  // even for an RGB image.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (pixels == nullptr) return;
  if (sdl::Surface* icon = sdl::CreateSurfaceFrom(w, h, sdl::PIXELFORMAT_ABGR8888, pixels, w * 4)) {
    sdl::SetWindowIcon(window, icon);
    // The surface borrows the pixels, so it goes before they are freed.
    sdl::DestroySurface(icon);
  }
  stbi_image_free(pixels);
}
