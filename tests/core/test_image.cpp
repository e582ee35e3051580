#include "tests/core/test_image.h"

#include "core/psx_generated.h"

std::vector<ImageCall> g_image_calls;
void (*g_image_body)(CPUState* ctx, uint32_t row) = nullptr;

namespace {
template <uint32_t Row>
void fn(CPUState* ctx) {
  g_image_calls.push_back({Row, ctx->pc});
  ctx->pc = 0;
  if (g_image_body != nullptr) g_image_body(ctx, Row);
}
}  // namespace

extern "C" {

const PsxBiosDispatchEntry OpenBIOS_dispatch_table[] = {
    {kImgKernelFn, 0, fn<kImgKernelFn>},
    {kImgKernelResume, 0, fn<kImgKernelResume>},
    {kImgReset, 0, fn<kImgReset>},
    {kImgShell, 0, fn<kImgShell>},
};
const uint32_t OpenBIOS_dispatch_table_count = 4;
const uint32_t OpenBIOS_shell_rom_phys = 0x1FC0A500u;
const uint32_t OpenBIOS_shell_size = 0x13D44u;
const PsxBiosKernelBody OpenBIOS_kernel_bodies[] = {
    {0x540, 0x540, 0x560},
    {0x548, 0x540, 0x560},
};
const uint32_t OpenBIOS_kernel_body_count = 2;
const PsxKernelPatchRange OpenBIOS_kernel_patch_ranges[] = {{0x27B4, 0x27E4}};
const uint32_t OpenBIOS_kernel_patch_range_count = 1;

const PsxBiosImage OpenBIOS_bios_image = {
    0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 0, 0, "", "TESTBIOS", 1,
};

const PsxBiosBackend OpenBIOS_psx_bios_backend = {
    &OpenBIOS_bios_image,        OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, OpenBIOS_kernel_bodies, 2,
    OpenBIOS_kernel_patch_ranges, 1,
};
const PsxBiosBackend* const psx_bios_builtin_registry[] = {&OpenBIOS_psx_bios_backend};
const uint32_t psx_bios_builtin_registry_count = 1;

const PsxGameDispatchRow k_psx_game_dispatch[] = {
    {kImgGameEntry, 0, 0, 1, fn<kImgGameEntry>},
    {kImgGameResume, kImgGameResume, 0, 1, fn<kImgGameEntry>},
};
const uint32_t k_psx_game_dispatch_count = 2;
const uint16_t k_psx_game_dispatch_index[8] = {1, 0, 0, 0, 2, 0, 0, 0};
const uint32_t k_psx_game_dispatch_index_count = 8;
const uint32_t k_psx_game_dispatch_index_base = 0x80010000u;
const PsxCodeRange k_psx_game_code_ranges[] = {{0x80010000u, 0x20}};
const uint32_t k_psx_game_code_range_count = 1;
const uint32_t k_psx_game_text_lo = 0x10000;
const uint32_t k_psx_game_text_hi = 0x11000;
const uint32_t k_psx_game_entry = 0x80010000u;

const PsxOverlayEntry psx_ov_entries[1] = {};
const uint32_t psx_ov_entry_count = 0;
const PsxOverlayVariant psx_ov_variants[1] = {};
const uint32_t psx_ov_variant_count = 0;
const uint32_t psx_ov_hash_addr[1] = {0};
const uint32_t psx_ov_hash_idx[1] = {0};
const uint32_t psx_ov_hash_slots = 1;

}  // extern "C"
