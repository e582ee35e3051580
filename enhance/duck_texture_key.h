// Replacements-folder packs: the key a file name encodes, the name's two
// textual forms, and the XXH3-64 hashes computed from the VRAM mirror.
// Pure functions; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "enhance/hd_texture_types.h"

#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY  // the state lives on the stack
#endif
#include <xxhash.h>

extern "C" {
// 1 and the key (written whole) when the name parses, else 0.
int duck_texture_parse_name(const char* name, DuckTextureKey* key);
// 1 when the canonical stem of a valid key fits the buffer with its NUL.
int duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size);
// XXH3-64 of a VRAM rectangle (no wrap), 0 when it does not fit.
uint64_t duck_texture_hash_rect(const uint16_t* vram, size_t length, uint16_t x, uint16_t y,
                                uint16_t width, uint16_t height);
// XXH3-64 of words as little-endian bytes; 0 above 524,288 words.
uint64_t duck_texture_hash_words_le(const uint16_t* words, size_t count);
}

namespace duck_pack {

constexpr size_t kVramWords = 1024 * 512;
constexpr size_t kNameBuffer = 192;

// A VRAM rectangle in words and rows.
struct Rect {
  uint32_t x, y, width, height;
};

inline bool operator==(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
// Half-open intersection test; empty rectangles meet nothing.
inline bool intersects(const Rect& a, const Rect& b) {
  return a.width != 0 && a.height != 0 && b.width != 0 && b.height != 0 && a.x < b.x + b.width &&
         b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
inline bool contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// Texels per VRAM word: 4, 2 or 1 for modes 0, 1, 2.
inline uint32_t texels_per_word(uint8_t mode) { return mode == 0 ? 4 : mode == 1 ? 2 : 1; }
inline uint32_t page_words(uint8_t mode) { return mode == 0 ? 64 : mode == 1 ? 128 : 256; }

bool valid_key(const DuckTextureKey& key);
std::string stem(const DuckTextureKey& key);
// ".png", ".jpg", ".jpeg" or ".webp" in any letter case.
bool image_extension(const std::string& path);
// The VRAM rectangle a draw's texel box reads.
bool query_rect(const HdTextureDrawQuery* query, Rect* rect);
// The clut_hash a key must carry for this draw; *applies is false when the
// range cannot be read.
uint64_t palette_hash(const HdTextureDrawQuery* query, uint32_t first, uint32_t last, bool* applies);

// Streaming XXH3-64 over 16-bit words fed as little-endian bytes.
class WordHasher {
 public:
  WordHasher();
  ~WordHasher();
  WordHasher(const WordHasher&) = delete;
  WordHasher& operator=(const WordHasher&) = delete;
  void update(const uint16_t* words, size_t count);
  uint64_t digest();

 private:
  XXH3_state_t state_;
  uint8_t staging_[2048];
};

}  // namespace duck_pack
