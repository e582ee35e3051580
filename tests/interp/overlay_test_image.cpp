// A generated image for the static overlay tests: the empty image with
// overlay tables of its own.
#include "core/psx_generated.h"

extern "C" {

// C++ has no zero-length arrays, so an empty table keeps one zeroed element and a count of 0.
// Readers must go by the count, never by the array's size.
const PsxBiosDispatchEntry OpenBIOS_dispatch_table[1] = {};
const uint32_t OpenBIOS_dispatch_table_count = 0;
const uint32_t OpenBIOS_shell_rom_phys = 0;
const uint32_t OpenBIOS_shell_size = 0;
const PsxBiosKernelBody OpenBIOS_kernel_bodies[1] = {};
const uint32_t OpenBIOS_kernel_body_count = 0;
const PsxKernelPatchRange OpenBIOS_kernel_patch_ranges[1] = {};
const uint32_t OpenBIOS_kernel_patch_range_count = 0;

// The initialisers are positional, so their order has to follow the fields of PsxBiosImage.
const PsxBiosImage OpenBIOS_bios_image = {
    /*kbless_ram_lo=*/0,
    /*kbless_ram_hi=*/0,
    /*kbless_rom_off=*/0,
    /*shell_entry_phys=*/0,
    /*deliver_event_ret=*/0,
    /*size=*/0,
    /*crc32=*/0,
    /*image_wordsum=*/0,
    /*sha256=*/"",
    /*image_id=*/"EMPTY",
    /*bundled=*/1,
};

// The two literal zeros repeat the kernel body and patch range counts above; a row added to either
// table needs its number changed here too.
const PsxBiosBackend OpenBIOS_psx_bios_backend = {
    &OpenBIOS_bios_image,
    OpenBIOS_psx_dispatch,
    OpenBIOS_psx_dispatch_call,
    OpenBIOS_kernel_bodies,
    0,
    OpenBIOS_kernel_patch_ranges,
    0,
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

// Three overlay entries: 0x80040000 with two versions of its code, 0x80050000
// whose range runs past the end of RAM, 0x80060000 with one version.
int g_test_overlay_calls[3] = {0, 0, 0};
// Each body leaves its own pc value, so a test can tell from ctx alone which one ran.
static void ov_a(CPUState* ctx) { ++g_test_overlay_calls[0]; ctx->pc = 0xA; }
static void ov_b(CPUState* ctx) { ++g_test_overlay_calls[1]; ctx->pc = 0xB; }
static void ov_c(CPUState* ctx) { ++g_test_overlay_calls[2]; ctx->pc = 0xC; }
static const PsxCodeRange k_range_a[1] = {{0x80040000u, 16}};
// Same bytes as k_range_a: only the CRC in the variant row tells the two versions apart.
static const PsxCodeRange k_range_b[1] = {{0x80040000u, 16}};
static const PsxCodeRange k_range_past_end[1] = {{0x801FFFF0u, 0x20}};
static const PsxCodeRange k_range_c[1] = {{0x80060000u, 16}};
// Each row holds the address, the first index into psx_ov_variants and the number of variants.
// 0x80040000 owns variants 0 and 1, 0x80050000 owns 2, 0x80060000 owns 3.
const PsxOverlayEntry psx_ov_entries[3] = {{0x80040000u, 0, 2}, {0x80050000u, 2, 1}, {0x80060000u, 3, 1}};
const uint32_t psx_ov_entry_count = 3;
// The order matters, since the entries refer to these rows by index. Variants 2 and 3 share ov_c,
// so its counter cannot tell them apart.
const PsxOverlayVariant psx_ov_variants[4] = {
    {k_range_a, 1, 0x76F3B1FBu, ov_a},
    {k_range_b, 1, 0xDD5B86B1u, ov_b},
    {k_range_past_end, 1, 0u, ov_c},
    {k_range_c, 1, 0x2FE24B91u, ov_c},
};
const uint32_t psx_ov_variant_count = 4;
// Parallel to psx_ov_hash_idx: slot 2 leads to entry 0, slot 3 to entry 2, slot 10 to entry 1. An
// empty slot also has index 0, so only the address shows whether a slot is used.
const uint32_t psx_ov_hash_addr[16] = {0, 0, 0x80040000u, 0x80060000u, 0, 0, 0, 0, 0, 0, 0x80050000u, 0, 0, 0, 0, 0};
const uint32_t psx_ov_hash_idx[16] = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
const uint32_t psx_ov_hash_slots = 16;

}  // extern "C"
