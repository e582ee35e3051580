// The mod runtime as the rest of the runtime uses it. Every service acts only
// while a mod plan is committed or a hook is registered; without one they
// are neutral. The machine reaches the services it calls through hooks it
// owns (core/fn_hooks.h and the hook counts there, gpu/gpu_mod_hooks.h,
// devices/disc_sector_hooks.h), which mods/mod_machine_hooks registers.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/cpu_state.h"
#include "core/fn_hooks.h"

extern "C" {

// 1 + the number of mod CD-DA tracks (track 1 stands for the data track); 0 without.
int32_t mod_runtime_cdda_track_count(void);
// Track 0: end LBA of the last mod track; track 1: 0; track n >= 2: start
// LBA of mod track n - 2 (0 when out of range).
uint32_t mod_runtime_cdda_track_start(int32_t track);
// First LBA of the committed plan's disc extent; 0 when there is none.
uint32_t mod_runtime_disc_extent_start(void);
// The larger of n and the end of the last mod disc extent.
uint32_t mod_runtime_disc_sector_count(uint32_t n);
// Applies the plan's byte patches to sector lba just read (raw 0: 2,048
// user bytes; raw 1: 2,352 bytes).
void mod_runtime_patch_disc_sector(int32_t lba, int32_t raw, char* data, int32_t size);
// 0: no mod track covers lba; 1: the sector was copied to out; 2: the track
// redirects to disc sector *redirect.
int32_t mod_runtime_read_cdda_sector(uint32_t lba, char* out, uint32_t out_size, int32_t* redirect);
// 1 when a mod disc extent covers lba and the sector (cooked or raw) was
// written to out; 0 otherwise.
int32_t mod_runtime_read_disc_extent(uint32_t lba, int32_t raw, void* out, uint32_t out_size);

// Runs the function-entry hooks at entry: non-zero when a hook finished the
// function (pc already holds its return address).
int psx_mod_function_entry(CPUState* ctx, uint32_t entry);
// Runs the instruction hooks at pc registered for insn, before it executes.
void psx_mod_instruction(CPUState* ctx, uint32_t pc, uint32_t insn);
// Asks, from inside an entry hook, that the hooked function return at once.
int psx_mod_finish_function(CPUState* ctx);
// The game's own netplay function hooks (kept apart from plan hooks).
int psx_game_register_netplay_function_entry(uint32_t address, void (*fn)(CPUState*, uint32_t));
int psx_game_register_netplay_function_filter(uint32_t address, int (*fn)(CPUState*, uint32_t));
// Hooks on every guest dispatch: the boot apply of the plan's main-executable
// writes at the boot entry.
void mod_runtime_on_dispatch(uint32_t addr);
// After every savestate or rewind restore: the plan's main-executable writes
// again, and each plan plugin's restore callback.
void mod_runtime_on_savestate_loaded(void);
void text_xlate_on_dispatch(CPUState* ctx, uint32_t addr);

// After a CPU upload, applies translated-text VRAM patches inside the rectangle.
void text_xlate_vram_upload(int x, int y, int w, int h);
// Per VBlank: the mod VBlank counter and each plan plugin's VBlank callback.
void mod_runtime_on_vblank(void);
// Texture bank id carried by a GPU packet (0 none).
int mod_texture_packet_bank(uint32_t source, const uint32_t* words, int count);
// Non-zero with the float vertices (x, y pairs) and w values of a texture packet.
int mod_texture_packet_precision(uint32_t source, float xy[6], float w[3]);

// Runs a mod's host function registered at addr: 1 (pc = ra) or 0.
int psx_mod_dispatch_guest_function(CPUState* ctx, uint32_t addr);

void mod_runtime_function_entry_context_save(FunctionEntryContext* save);
void mod_runtime_function_entry_context_restore(const FunctionEntryContext* save);
// True while a function-entry hook callback runs.
bool psx_mod_function_entry_active(void);

// The internal-resolution line count a mod requested (0: none), and its reset.
int psx_mod_internal_resolution_request(void);
void psx_mod_internal_resolution_reset(void);
// The mods' adaptive backdrop preload switch, passed to the widescreen layer.
void psx_mod_set_adaptive_backdrop_preload(int on);
}  // extern "C"

namespace VelkarionV4 {
// The netplay content-negotiation switch.
void mod_runtime_set_netplay_content_negotiation(bool on);
}  // namespace VelkarionV4

// Start-up of the mod runtime, the plan commit for the chosen disc and the
// plug-ins it activates.
#include <string>

namespace VelkarionV4 {
// Rebuilds the runtime's record on the mods folder: scans the catalogue,
// reads "state.toml", binds default texture-pack folders and fingerprints
// the game executable. False (with the reason) when the scan or the state
// file fails; the run then has no mods.
bool mod_runtime_initialize(const std::string& mods_root, const std::string& serial, uint32_t entry,
                            const std::string& exe_path, std::string* error);
// Commits the mod plan for the disc: fingerprints the image, prepares
// resources, resolves the plan and installs it (stock overlay ranges and
// disc-write guards checked, a derived disc built or reused, the state
// file saved when offline). False with the reason; the previous plan stays.
bool mod_runtime_commit(const char* disc_path, std::string* error, bool offline);
bool mod_runtime_prepare_resources(const std::string& disc_path, std::string* error);
// The same commit as start-up's, for a front end; nothing calls it here.
bool mod_runtime_prepare_for_launcher(const std::string& disc_path, std::string* error);
// No cached preparation exists in this system: always false.
bool mod_runtime_try_prepare_cached(const std::string& disc_path);
// The disc image the committed plan mounts instead of the chosen one; empty
// when the plan keeps the chosen disc.
std::string mod_runtime_effective_disc_path(void);
// The committed plan's fingerprint (empty before a commit) and the mods root.
const std::string& mod_runtime_fingerprint(void);
const std::filesystem::path& mod_runtime_root(void);
// Empties the active hook tables (plugin activation).
void clear_function_entry_hooks(void);
}  // namespace VelkarionV4

extern "C" {
// Adds delta to the named mod counter.
void psx_mod_counter_add(const char* name, uint32_t delta);
}

extern "C" {
void mod_runtime_activate_plugins(void);
void mod_runtime_enable_disc_patches(void);
// Text translation: the project folder's "translations" in the language
// (PSX_LANG wins when set and non-empty).
void text_xlate_init(const char* project_dir, const char* language);
void text_xlate_set_language(const char* language);
// The translation module's debug JSON for a sub-command ("stats" for null,
// "reload", "vpatch", "glyph", "todo") into buf (size bytes, terminated);
// returns the length written.
int text_xlate_debug_json(const char* sub, char* buf, int size);
// The title's netplay profile asks.
int psx_mod_netplay_renderer_allowed(int backend);
int psx_mod_netplay_requires_texture_banks(void);
// Whether a title netplay profile is active; whether it supplies a state
// digest (and its value); whether it allows rollback and save states.
int psx_mod_netplay_is_active(void);
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);
int psx_mod_netplay_rollback_supported(void);
int psx_mod_netplay_savestates_supported(void);
}
