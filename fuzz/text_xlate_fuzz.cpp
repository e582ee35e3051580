// libFuzzer target: the translation loader on an arbitrary translation
// file. The load either succeeds or, for an element that is not a table,
// throws; every table it keeps must hold the limits the writers rely on,
// and the debug answers stay inside a small buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "mods/text_xlate.h"
#include "mods/text_xlate_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velk_fuzz_text_xlate_" + std::to_string(getpid()));
  static const bool made = [] {
    std::filesystem::create_directories(dir / "translations");
    return std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }) == 0;
  }();
  (void)made;
  FILE* f = std::fopen((dir / "translations" / "t.toml").c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    text_xlate_init(dir.c_str(), size > 0 && (data[0] & 1) ? "de" : "en");
  } catch (const std::exception&) {
    return 0;
  }
  using namespace text_xlate;
  for (const GlyphLabel& g : g_glyph_labels) {
    if (g.addr == 0 || g.width < g.src.size() || g.src.empty() || g.text.empty()) std::abort();
  }
  for (const VramPatch& p : g_vram_patches) {
    if (p.x < 0 || p.y < 0 || p.w < 1 || p.h < 1 || p.x + p.w > 1024 || p.y + p.h > 512) std::abort();
    if (p.src.size() != size_t(p.w) * p.h || p.dst.size() != p.src.size()) std::abort();
  }
  for (const NulSep& s : g_msg_seps) {
    if (s.addr == 0) std::abort();
  }
  char buf[300];
  std::memset(buf, 0x5A, sizeof buf);
  for (const char* sub : {"stats", "glyph", "vpatch", "todo"}) {
    text_xlate_debug_json(sub, buf, 256);
    if (std::strlen(buf) >= 256) std::abort();
    for (size_t i = 256; i < sizeof buf; ++i) {
      if (buf[i] != 0x5A) std::abort();
    }
  }
  return 0;
}
