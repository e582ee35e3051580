// Decoding of replacement images (PNG, JPEG, WebP) held in memory into
// RGBA8. Every limit is checked from the header before pixel memory is
// allocated. Stateless; safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TextureImageProbe {
  uint32_t width;   // 1-8192
  uint32_t height;  // 1-8192
  uint32_t format;  // 0 PNG, 1 JPEG, 2 WebP
};

struct DecodedTextureImage {
  uint32_t width = 0;
  uint32_t height = 0;
  // width * height * 4 bytes, rows top to bottom, R G B A, straight alpha.
  std::vector<uint8_t> pixels;
};

// Encoded files above this size are refused.
constexpr size_t kTextureImageMaxEncoded = 64u << 20;
constexpr uint32_t kTextureImageMaxSide = 8192;
constexpr uint64_t kTextureImageMaxPixels = 16u << 20;

// Header check only: on success the probe holds width, height and format;
// on failure it is all zero and error holds the reason. Allocates nothing.
bool texture_image_probe(const uint8_t* data, size_t length, uint64_t byte_budget,
                         TextureImageProbe* probe, std::string* error);
// Header check, then decode into image (replaced whole; empty on failure).
bool texture_image_decode(const uint8_t* data, size_t length, uint64_t byte_budget,
                          DecodedTextureImage* image, std::string* error);
