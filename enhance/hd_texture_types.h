// Records shared by the texture-pack front end and both pack layouts.
#pragma once

#include <cstddef>
#include <cstdint>

// One textured draw as the packs see it. The texel box is already folded
// through the texture window.
struct HdTextureDrawQuery {
  uint16_t page_x;  // texture page x in VRAM halfwords: (texpage bits 0-3) * 64
  uint16_t page_y;  // 256 when texpage bit 4 is set, else 0
  uint8_t mode;     // 0 4-bit CLUT, 1 8-bit CLUT, 2 15-bit direct
  uint8_t u_min;
  uint8_t u_max;
  uint8_t v_min;
  uint8_t v_max;
  uint16_t clut_x;  // CLUT x in VRAM halfwords
  uint16_t clut_y;  // CLUT row
  const uint16_t* vram;   // the 1024 x 512 VRAM mirror
  size_t vram_halfwords;  // 524,288
};

// Keeps a replacement's pixels alive while a renderer uses them.
struct HdTextureLease;

// A replacement handed to a renderer. The renderer maps a texel (u, v) of
// the draw to ((u - x0) / texel_width, (v - y0) / texel_height) in the unit
// square of the image.
struct GpuHdTextureImage {
  const uint8_t* pixels;  // RGBA8 rows; null when the renderer already holds the image
  uint32_t width;
  uint32_t height;
  uint32_t stride;  // bytes per row
  uint64_t key;         // image identity within one session generation
  uint64_t generation;  // session generation at lookup
  int32_t x0;
  int32_t y0;
  int32_t texel_width;
  int32_t texel_height;
  // 1 "Hashes.ini" layout; 2 replacements-folder single part; 3 the same
  // marked for semi-transparent draws; 4 composition.
  int32_t kind;
  HdTextureLease* lease;
};

// The key a replacements-folder file name encodes.
struct DuckTextureKey {
  uint64_t texel_hash;  // XXH3-64 of the hashed VRAM region
  uint64_t clut_hash;   // XXH3-64 of the palette range; 0 for 15-bit
  uint16_t region_width;   // in VRAM words, 1-1024
  uint16_t region_height;  // in rows, 1-512
  uint16_t part_x;         // replaced rectangle inside the region, in texels
  uint16_t part_y;
  uint16_t part_width;
  uint16_t part_height;
  uint8_t kind;  // 0 texupload, 1 texpage
  uint8_t mode;  // 0 P4, 1 P8, 2 C16
  uint8_t semi_transparent;
  uint8_t clut_first;
  uint8_t clut_last;
};
