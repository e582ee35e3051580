// The plain C interface that compiled-in plugins call: plan queries, the
// HD-texture pack, guest memory and arenas, named counters, widescreen
// cooperation and the display size. Every entry returns 1 on success and 0
// on refusal, never throws, and copies text into caller buffers by one
// rule: the buffer is emptied first, then the value is copied with its NUL
// only when it is not empty and fits whole (result 1); otherwise the result
// is 0 with an empty buffer.
#pragma once

#include <cstdint>

extern "C" {

// The effective value of an option over the committed plan.
int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* buffer,
                         uint32_t size);
// The same for the package and feature of the plugin whose callback runs.
int psx_mod_current_option_value(const char* option_id, char* buffer, uint32_t size);
// The path of the running plugin's feature resource of that name.
int psx_mod_current_resource_path(const char* name, char* buffer, uint32_t size);
int psx_mod_game_started(void);

// HD-texture pack: load the running plugin's pack resource, switch dumping,
// reload the current pack.
int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dumping);
int psx_mod_set_hd_texture_dump(int enabled);
int psx_mod_reload_hd_texture_pack(void);

// Guest memory through the hooked bus (reads) and host stores (writes).
uint8_t psx_mod_read_byte(uint32_t address);
uint16_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint8_t value);
void psx_mod_write_half(uint32_t address, uint16_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
// A word of code: stored, and the word is treated as changed code.
void psx_mod_write_code_word(uint32_t address, uint32_t word);
// Zero-filled guest memory that is never freed (0 when refused): the mod
// arena at 0x9F000000 and the GPU-DMA arena at 0x80800000.
uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment);

// Named diagnostic counters: at most 128 names (copied), later names only
// reach the overflow sum. The snapshot copies min(count, capacity) entries
// and returns the count in use.
void psx_mod_counter_add(const char* name, uint32_t delta);
int psx_mod_counters_snapshot(const char** names, uint64_t* totals, uint64_t* last_vblanks, int capacity,
                              uint64_t* overflow);

// Widescreen cooperation; packet addresses are ordering-table entries.
uint32_t psx_mod_widescreen_x_margin(void);
int psx_mod_widescreen_view_x_margin(void);
void psx_mod_tag_hud_primitive(uint32_t packet, int role);
void psx_mod_anchor_hud_primitive(uint32_t packet, int anchor);
void psx_mod_tag_screen_mask_quad(uint32_t packet);
float psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float value);
void psx_mod_tag_world_primitive(uint32_t packet, int flag);
void psx_mod_set_adaptive_backdrop_preload(int on);

// The displayed picture in guest pixels.
uint32_t psx_mod_display_width(void);
uint32_t psx_mod_display_height(void);

}  // extern "C"
