// Texture packs in the "Hashes.ini" layout: a folder of PNGs named
// "<texture CRC>-<CLUT CRC>.png", matched by the CRC-32 of the CPU-to-VRAM
// upload a draw samples and of the palette it uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "enhance/hd_texture_types.h"

class HdTexturePack;

struct HdTexturePackInfo {
  const char* root;
  const char* replacement_dir;
  uint64_t png_files;
  uint64_t replacements;  // keys that are not ambiguous
  uint64_t ambiguous;
  uint64_t hashes_entries;
};

struct HdTextureEntryInfo {
  uint32_t tex_crc;
  uint32_t clut_crc;
  const char* path;
  const char* name;  // "" when Hashes.ini names no value
};

struct HdTextureMatch {
  uint32_t tex_crc;
  uint32_t clut_crc;
  const char* path;
  const char* name;
  uint64_t upload_id;
  uint16_t upload_width;
  uint16_t upload_height;
  uint16_t offset_x;  // column inside the upload of the draw's first sampled pixel
  uint16_t offset_y;
};

struct HdTexturePixels {
  const uint8_t* rgba;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  void* lease;  // null when the record holds nothing
};

extern "C" {

// Catalogue.
int hd_texture_pack_create(const char* root, HdTexturePack** out, char* error, size_t error_size);
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info);
// -1 null pack, 0 not catalogued, 2 ambiguous, 1 found.
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t tex_crc, uint32_t clut_crc,
                           HdTextureEntryInfo* info);
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t tex_crc);

// Upload tracking.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count);
int hd_texture_pack_track_upload(HdTexturePack* pack, uint32_t x, uint32_t y, uint16_t width,
                                 uint16_t height, const uint16_t* words, size_t word_count,
                                 uint32_t* crc_out);
void hd_texture_pack_invalidate(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t width,
                                uint32_t height);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);

// Draw matching: -1 invalid, 0 none, 1 matched, 2 ambiguous.
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query,
                          HdTextureMatch* match);
int hd_texture_pack_match_draw(const HdTexturePack* pack, uint32_t texpage, uint16_t clut_x,
                               uint16_t clut_y, uint8_t u_min, uint8_t u_max, uint8_t v_min,
                               uint8_t v_max, const uint16_t* vram, size_t vram_halfwords,
                               HdTextureMatch* match);
uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_halfwords, uint16_t clut_x,
                              uint16_t clut_y, uint8_t mode);

// Decode cache.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t tex_crc, uint32_t clut_crc);
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t tex_crc, uint32_t clut_crc,
                                    HdTexturePixels* out);
void hd_texture_pixels_release(HdTexturePixels* pixels);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes);

// Tracking blob "HDT1".
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** blob, uint64_t* size);
int hd_texture_pack_tracking_state_check(const uint8_t* blob, uint64_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* blob, uint64_t size);

}  // extern "C"
