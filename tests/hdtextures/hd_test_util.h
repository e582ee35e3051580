// Fixtures of the HD-texture tests: images encoded in the test, files in a
// temporary folder, and a recording fake of the OpenGL renderer's side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "enhance/hd_textures.h"

namespace hdtest {

// width * height RGBA8 pixels of one colour.
std::vector<uint8_t> solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// A gradient that makes every pixel different.
std::vector<uint8_t> pattern(uint32_t width, uint32_t height);
std::vector<uint8_t> encode_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);
std::vector<uint8_t> encode_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);
std::vector<uint8_t> encode_webp_lossless(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);
std::vector<uint8_t> encode_webp_animated(uint32_t width, uint32_t height);
// A PNG signature and IHDR chunk claiming width x height, and nothing else.
std::vector<uint8_t> png_header_only(uint32_t width, uint32_t height);

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
std::vector<uint8_t> read_file(const std::filesystem::path& path);

// RGBA8 of a PNG read with libpng; false when libpng refuses the file.
bool libpng_read(const std::filesystem::path& path, uint32_t* width, uint32_t* height, std::vector<uint8_t>* rgba);

// A recording fake of the OpenGL side.
struct GlFake {
  std::vector<std::string> syncs;
  int clears = 0;
  std::vector<int> modes;
  // cached() answers for this key and generation.
  uint64_t cached_key = ~uint64_t{0};
  uint64_t cached_generation = 0;
  uint32_t cached_width = 0, cached_height = 0;
  int cached_queries = 0;
};
// Installs the fake for the life of the object.
class GlFakeScope {
 public:
  GlFakeScope();
  ~GlFakeScope();
  GlFake& fake();
};

// 15-bit VRAM colour.
inline uint16_t rgb15(int r, int g, int b, bool mask = false) {
  return static_cast<uint16_t>((r & 31) | ((g & 31) << 5) | ((b & 31) << 10) | (mask ? 0x8000 : 0));
}

}  // namespace hdtest
