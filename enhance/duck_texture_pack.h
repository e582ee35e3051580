// Texture packs in the replacements-folder layout: images under
// "replacements" named by the XXH3 hash of the upload or texture page they
// replace, texture dumps under "dumps", options in "config.yaml" and optional
// layers in "layers.txt".
#pragma once

#include <cstddef>
#include <cstdint>

#include "enhance/hd_texture_types.h"

class DuckTexturePack;

// One matched part of a draw. Positions are texels relative to the texture
// page origin.
struct DuckTextureMatch {
  DuckTextureKey key;
  uint64_t entry_number;  // catalogue index + 1; the image key
  const char* path;
  int32_t place_x;
  int32_t place_y;
  uint16_t place_width;
  uint16_t place_height;
  int32_t visible_x;
  int32_t visible_y;
  uint16_t visible_width;
  uint16_t visible_height;
};

struct DuckTexturePackConfig {
  uint16_t max_vram_write_splits;
  uint16_t max_vram_write_coalesce_width;
  uint16_t max_vram_write_coalesce_height;
  uint16_t dump_texture_width_threshold;
  uint16_t dump_texture_height_threshold;
  uint16_t dump_vram_write_width_threshold;
  uint16_t dump_vram_write_height_threshold;
  uint8_t dump_texture_pages;
  uint8_t dump_full_texture_pages;
  uint8_t dump_texture_force_alpha_channel;
  uint8_t dump_vram_write_force_alpha_channel;
  uint8_t dump_c16_textures;
  uint8_t reduce_palette_range;
  uint8_t convert_copies_to_writes;
  uint8_t replacement_scale_linear_filter;
};

struct DuckTexturePackInfo {
  const char* root;
  const char* message;
  uint64_t replacements;
  uint64_t ambiguous;
  uint64_t ignored;
  uint64_t dumps_queued;
  uint64_t pending_sources;
  uint64_t pending_records;
  uint64_t snapshot_bytes;
  uint64_t decodes;
  uint64_t evictions;
  uint64_t decoded_bytes;
};

struct DuckPixelLease {
  const uint8_t* pixels;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  void* holder;  // one shared reference to the image; null when empty
};

extern "C" {

// Catalogue and settings.
int duck_texture_pack_create(const char* root, DuckTexturePack** out, char* error, size_t error_size);
void duck_texture_pack_destroy(DuckTexturePack* pack);
int duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* message, size_t size);
void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* info);
void duck_texture_pack_get_config(const DuckTexturePack* pack, DuckTexturePackConfig* config);
int duck_texture_pack_linear_filter(const DuckTexturePack* pack);
uint64_t duck_texture_pack_revision(const DuckTexturePack* pack);

// Matching: 1 parts, 0 none, 2 ambiguous, -1 invalid or over a limit.
int duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                  DuckTextureMatch* parts, size_t capacity, size_t* count);
int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out);
int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                 DuckTextureMatch* out);

// Upload and page-source tracking.
int duck_texture_pack_track_upload(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                   const uint16_t* vram, size_t vram_words);
void duck_texture_pack_invalidate(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
int duck_texture_pack_begin_copy(DuckTexturePack* pack, uint16_t src_x, uint16_t src_y, uint16_t dst_x,
                                 uint16_t dst_y, uint16_t width, uint16_t height, const uint16_t* vram,
                                 size_t vram_words);
int duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, size_t vram_words);
void duck_texture_pack_reset_tracking(DuckTexturePack* pack);
int duck_texture_pack_explain(DuckTexturePack* pack, const HdTextureDrawQuery* query, char* text, size_t size);
int duck_texture_pack_tracking_summary(DuckTexturePack* pack, char* text, size_t size);

// Tracking blob "DKTR" and the carry-over on reload.
int duck_texture_pack_tracking_state_save(DuckTexturePack* pack, uint8_t** blob, uint64_t* size);
int duck_texture_pack_tracking_state_load(DuckTexturePack* pack, const uint8_t* blob, uint64_t size);
int duck_texture_pack_copy_tracking(DuckTexturePack* dst, DuckTexturePack* src);

// Decode worker and dumps.
int duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t entry_number);
int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t entry_number, DuckPixelLease* lease);
int duck_texture_pack_decode_now(DuckTexturePack* pack, uint64_t entry_number, uint64_t max_file_bytes);
void duck_texture_pixels_release(DuckPixelLease* lease);
void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes);
int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                char* message, size_t size);
int duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* message, size_t size);
void duck_texture_pack_reset_dump(DuckTexturePack* pack);

}  // extern "C"
