// The empty generated image: what the program links while the game's and the
// BIOS's generated code are not part of the build. Written by velk-recompiler
// ("velk-recompiler empty generated/empty"); do not edit.
//
// Every table has zero rows (C++ has no empty arrays, so each holds one unused
// zero row and its count says 0), and the one compiled-in BIOS backend is an
// empty bundled image whose dispatch table is empty. Nothing here marks
// continuation passing: no compiled code is present.
#include "core/psx_generated.h"

extern "C" {

const PsxBiosDispatchEntry OpenBIOS_dispatch_table[1] = {};
const uint32_t OpenBIOS_dispatch_table_count = 0;
const uint32_t OpenBIOS_shell_rom_phys = 0;
const uint32_t OpenBIOS_shell_size = 0;
const PsxBiosKernelBody OpenBIOS_kernel_bodies[1] = {};
const uint32_t OpenBIOS_kernel_body_count = 0;
const PsxKernelPatchRange OpenBIOS_kernel_patch_ranges[1] = {};
const uint32_t OpenBIOS_kernel_patch_range_count = 0;
const PsxBiosImage OpenBIOS_bios_image = {0, 0, 0, 0, 0, 0, 0, 0, "", "EMPTY", 1};
const PsxBiosBackend OpenBIOS_psx_bios_backend = {
    &OpenBIOS_bios_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call,
    OpenBIOS_kernel_bodies, 0, OpenBIOS_kernel_patch_ranges, 0,
};
const PsxBiosBackend* const psx_bios_builtin_registry[1] = {&OpenBIOS_psx_bios_backend};
const uint32_t psx_bios_builtin_registry_count = 1;

const PsxGameDispatchRow k_psx_game_dispatch[1] = {};
const uint32_t k_psx_game_dispatch_count = 0;
const uint16_t k_psx_game_dispatch_index[1] = {};
const uint32_t k_psx_game_dispatch_index_count = 0;
const uint32_t k_psx_game_dispatch_index_base = 0x80010000u;
const PsxCodeRange k_psx_game_code_ranges[1] = {};
const uint32_t k_psx_game_code_range_count = 0;
const uint32_t k_psx_game_text_lo = 0;
const uint32_t k_psx_game_text_hi = 0;
const uint32_t k_psx_game_entry = 0;

const PsxOverlayEntry psx_ov_entries[1] = {};
const uint32_t psx_ov_entry_count = 0;
const PsxOverlayVariant psx_ov_variants[1] = {};
const uint32_t psx_ov_variant_count = 0;
const uint32_t psx_ov_hash_addr[1] = {0};
const uint32_t psx_ov_hash_idx[1] = {0};
const uint32_t psx_ov_hash_slots = 1;

}  // extern "C"
