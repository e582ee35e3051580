// BIOS modules: compiled code for a real console BIOS image, built once from
// the player's own dump by the external toolchain and cached below the
// executable folder as a shared library that registers a BIOS backend.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"
#include "core/psx_generated.h"

extern "C" {

// The module contract: the ABI number and code-generator hash a module must
// report, and the names of its four exports.
#define PSX_BIOS_MODULE_ABI 1u
#define PSX_BIOS_MODULE_CODEGEN_HASH 0x0BEA7895u
#define PSX_BIOS_MODULE_ARCH "linux-x64"

// The second table handed to psx_bios_module_init: 22 pointer-sized slots
// whose order is part of the module ABI.
struct PsxBiosModuleHostTable {
  uint64_t size;  // 0: 176 (the table's size in bytes)
  void (*arith_overflow)(CPUState* ctx);                                   // 1
  void (*break_trap)(CPUState* ctx, uint32_t code, uint32_t pc);          // 2
  void (*unaligned_access)(CPUState* ctx, uint32_t addr, uint32_t pc);    // 3
  void (*rfe_escape_check)(CPUState* ctx);                                 // 4
  int (*dirty_ram_dispatch)(CPUState* ctx, uint32_t addr, uint32_t bail_ra);  // 5
  int (*dirty_ram_is_dirty)(uint32_t addr);                                // 6
  int (*dirty_ram_text_native_ok)(uint32_t addr);                          // 7
  int (*kernel_bless_dispatchable)(uint32_t offset);                       // 8
  int (*game_address_in_text)(uint32_t addr);                              // 9
  int (*is_game_started)(void);                                            // 10
  void (*fntrace_record)(CPUState* ctx, uint32_t target, uint32_t bail_ra);  // 11
  void (*trace_dispatch)(uint32_t key);                                    // 12
  void (*log_probe)(void);                                                 // 13
  void (*segment_miss_record_kind)(uint32_t addr, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                   uint32_t kind);                         // 14
  void* bios_hle_hook;        // 15: address of g_psx_bios_hle_hook
  int* dispatch_depth;        // 16: g_psx_dispatch_depth
  uint64_t* static_hits;      // 17: g_dispatch_static_hits
  uint32_t* current_func;     // 18: g_debug_current_func_addr
  uint64_t* bail_flattened;   // 19: g_psx_bail_flattened
  uint32_t* ram_mask;         // 20: g_psx_ram_mask
  const uint64_t* frame_count;  // 21: the host frame counter (read only)
};
static_assert(sizeof(PsxBiosModuleHostTable) == 176, "22 pointer-sized slots");
static_assert(offsetof(PsxBiosModuleHostTable, arith_overflow) == 8);
static_assert(offsetof(PsxBiosModuleHostTable, log_probe) == 13 * 8);
static_assert(offsetof(PsxBiosModuleHostTable, bios_hle_hook) == 15 * 8);
static_assert(offsetof(PsxBiosModuleHostTable, frame_count) == 21 * 8);

// Non-zero when the compiled-in BIOS backend is present and a module build
// toolchain with a usable compiler lies beside the executable folder.
int psx_bios_module_supported(const char* exe_dir);
// The display name ("SCPH-1001", ...) of the known real image with that
// CRC-32 and size, or null.
const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size);
// Non-zero when the file is a known image whose module is already built in
// the cache below the executable folder.
int psx_bios_module_is_cached(const char* bios_path, const char* exe_dir);
// A backend for the image: a registered backend of the same CRC-32 and
// size, else the cached module, else one built now when building is allowed
// (blocking). Null on failure, with a one-line reason cut to fit the buffer.
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* exe_dir, int allow_build,
                                              char* reason, size_t reason_size);
// Opens a module file, checks it and registers its backend; null with a
// reason.
const PsxBiosBackend* psx_bios_module_load(const char* module_path, char* reason, size_t reason_size);
// The module path of an image; 1 when it fits the buffer (and is shorter
// than 1,400 characters).
int psx_bios_module_cache_path(const char* exe_dir, const char* stem, uint32_t crc32, char* out, size_t out_size);
// Fills the host table handed to a module.
void psx_bios_module_fill_callbacks(PsxBiosModuleHostTable* table);
// Progress of a build: (context, text, fraction 0..1, or -1 for a line
// without a step).
typedef void (*PsxBiosModuleProgress)(void* context, const char* text, float fraction);
void psx_bios_module_set_progress(PsxBiosModuleProgress callback, void* context);
// The last progress message of this module (512 characters at most).
const char* psx_bios_module_last_message(void);

// The module build toolchain beside an executable folder.
struct PsxBiosToolchain {
  char dir[1024];       // the "overlay_toolchain" folder
  char python[1100];    // python/bin/python3
  char builder[1100];   // bios_module_build.py
  char compiler[8];     // "gcc" or "tcc"
  char tcc[1100];       // tcc/tcc, when the compiler is tcc
  char gcc[1100];       // the compiler compiler.txt names, when it names one
  int usable;           // required items present and a compiler available
};
// Finds the toolchain folder and decides whether it is usable.
void psx_bios_module_toolchain(const char* exe_dir, PsxBiosToolchain* out);
// Runs the builder for an image; 0 when it exited with 0 and the module file
// exists, else -1 with a reason. Its output is echoed line by line and
// feeds the progress callback.
int psx_bios_module_build(const PsxBiosToolchain* tc, const char* bios_path, const char* stem,
                          const char* module_path, char* reason, size_t reason_size);
// The progress step a builder output line gives: the fraction (-1 for none
// but the line itself, -2 for no progress at all) and the text to show.
float psx_bios_module_progress_of(const char* line, char* text, size_t text_size);
}
