// The interface between generated guest code and the runtime.
//
// Two halves:
//  - what every generated image provides: the BIOS dispatch table and backend,
//    the game executable's dispatch rows, index and code ranges, the static
//    overlay tables, and the continuation-passing markers. Every table comes
//    with an element-count symbol, and every bound the lookups need comes from
//    a symbol of the image, so the runtime never assumes a table size.
//  - every runtime service generated code calls.
//
// The image the program links today is generated/empty (zero-row tables);
// the guest test programs link images written by tools/recompiler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

// ---------------------------------------------------------------------------
// Records shared with generated code
// ---------------------------------------------------------------------------

// One row of the compiled BIOS's dispatch table, sorted by key, keys unique.
struct PsxBiosDispatchEntry {
  uint32_t key;
  uint32_t pad;  // 0
  PsxCompiledFn fn;
};

// One function-entry or resume-point row of the game executable's table.
struct PsxGameDispatchRow {
  uint32_t guest_addr;    // KSEG0 address of the entry or resume point
  uint32_t resume_token;  // 0 for a function entry, the address for a resume point
  uint32_t first_range;   // index into k_psx_game_code_ranges
  uint32_t range_count;   // 0 makes the row unusable
  PsxCompiledFn fn;
};

// A guest code range compiled code was translated from.
struct PsxCodeRange {
  uint32_t guest_addr;
  uint32_t length;  // bytes
};

// Static overlay tables: one entry per overlay entry or resume address.
struct PsxOverlayEntry {
  uint32_t guest_addr;
  uint32_t first_variant;
  uint32_t variant_count;
};

struct PsxOverlayVariant {
  const PsxCodeRange* ranges;
  uint32_t range_count;
  uint32_t expected_crc;  // CRC-32 of the concatenated range bytes
  PsxCompiledFn fn;
};

// The description of a BIOS ROM image.
struct PsxBiosImage {
  uint32_t kbless_ram_lo;      // first RAM address of the kernel copied from ROM
  uint32_t kbless_ram_hi;      // end of that window, exclusive
  uint32_t kbless_rom_off;     // ROM offset of the kernel's source bytes
  uint32_t shell_entry_phys;   // physical RAM address of the shell's entry; 0 = none
  uint32_t deliver_event_ret;  // return address inside DeliverEvent; 0 = unknown
  uint32_t size;               // image size in bytes
  uint32_t crc32;
  uint32_t image_wordsum;
  const char* sha256;          // 64 lower-case hex digits
  const char* image_id;        // "OPENBIOS" for the compiled-in OpenBIOS
  uint32_t bundled;            // 1 compiled into the program, 0 supplied by the player
};

struct PsxBiosKernelBody {
  uint32_t entry;    // kernel RAM address that is a dispatch key
  uint32_t body_lo;  // RAM range of the compiled function containing it
  uint32_t body_hi;
};

struct PsxKernelPatchRange {
  uint32_t lo;
  uint32_t hi;  // exclusive
};

struct PsxBiosBackend {
  const PsxBiosImage* image;
  void (*dispatch)(CPUState* ctx, uint32_t addr);
  void (*dispatch_call)(CPUState* ctx, uint32_t addr, uint32_t ret_addr);
  const PsxBiosKernelBody* kernel_bodies;
  uint32_t kernel_body_count;
  const PsxKernelPatchRange* patch_ranges;
  uint32_t patch_range_count;
};

// ---------------------------------------------------------------------------
// Provided by the generated image
// ---------------------------------------------------------------------------

// Compiled BIOS.
extern const PsxBiosDispatchEntry OpenBIOS_dispatch_table[];
extern const uint32_t OpenBIOS_dispatch_table_count;
// The BIOS shell: it runs from RAM at the image's shell_entry_phys and is keyed
// by its ROM address; size 0 when the image has no shell.
extern const uint32_t OpenBIOS_shell_rom_phys;
extern const uint32_t OpenBIOS_shell_size;
extern const PsxBiosImage OpenBIOS_bios_image;
extern const PsxBiosKernelBody OpenBIOS_kernel_bodies[];
extern const uint32_t OpenBIOS_kernel_body_count;
extern const PsxKernelPatchRange OpenBIOS_kernel_patch_ranges[];
extern const uint32_t OpenBIOS_kernel_patch_range_count;
extern const PsxBiosBackend OpenBIOS_psx_bios_backend;
// The compiled-in backends, in registration order.
extern const PsxBiosBackend* const psx_bios_builtin_registry[];
extern const uint32_t psx_bios_builtin_registry_count;

// Game executable.
extern const PsxGameDispatchRow k_psx_game_dispatch[];
extern const uint32_t k_psx_game_dispatch_count;
// One u16 per guest word from k_psx_game_dispatch_index_base: 0 = no row,
// otherwise the 1-based row number.
extern const uint16_t k_psx_game_dispatch_index[];
extern const uint32_t k_psx_game_dispatch_index_count;
extern const uint32_t k_psx_game_dispatch_index_base;  // KSEG0 address of index word 0
extern const PsxCodeRange k_psx_game_code_ranges[];
extern const uint32_t k_psx_game_code_range_count;
// Game text: the physical 4 KiB pages [lo, hi) the executable's code occupies.
extern const uint32_t k_psx_game_text_lo;
extern const uint32_t k_psx_game_text_hi;
// The executable's entry point (KSEG0); 0 when the image has no game.
extern const uint32_t k_psx_game_entry;

// Static overlay variants.
extern const PsxOverlayEntry psx_ov_entries[];
extern const uint32_t psx_ov_entry_count;
extern const PsxOverlayVariant psx_ov_variants[];
extern const uint32_t psx_ov_variant_count;
// Open-addressed hash of entry addresses (0 = empty slot); the slot count is
// a power of two.
extern const uint32_t psx_ov_hash_addr[];
extern const uint32_t psx_ov_hash_idx[];
extern const uint32_t psx_ov_hash_slots;

// Continuation-passing marks: 1 when the linked image uses continuation
// passing. The BIOS and game dispatch units set it from static constructors.
extern int g_psx_cps_mode;
void psx_cps_mark_bios_ctor(void);
void psx_cps_mark_game_ctor(void);

// ---------------------------------------------------------------------------
// Globals shared with generated code (main thread only)
// ---------------------------------------------------------------------------

extern int g_psx_cyc_bb_defer;        // nesting of running generated functions
extern uint32_t g_psx_last_fn_entry;  // entry of the generated function entered last
extern uint32_t g_debug_last_store_pc;
extern int g_psx_precise_slice;
extern int g_psx_load_delay;          // -1 unread, 0 off, 1 on

// ---------------------------------------------------------------------------
// Runtime services called by generated code
// ---------------------------------------------------------------------------

// Cycle accounting and the load-latency scoreboard.
void psx_cyc_step(CPUState* ctx, uint32_t mask);
uint32_t psx_cyc_load_word(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t mask);
uint32_t psx_cyc_load_half(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t mask);
uint32_t psx_cyc_load_byte(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t mask);
uint32_t psx_lwl(CPUState* ctx, uint32_t addr, uint32_t old_value, uint32_t dest, uint32_t mask);
uint32_t psx_lwr(CPUState* ctx, uint32_t addr, uint32_t old_value, uint32_t dest, uint32_t mask);
void psx_swl(CPUState* ctx, uint32_t addr, uint32_t value);
void psx_swr(CPUState* ctx, uint32_t addr, uint32_t value);
void psx_cyc_charge(uint32_t cycles);
void psx_cpu_charge(uint32_t cycles);
void psx_advance_cycles(uint32_t cycles);
void psx_cyc_batch_flush(void);
int psx_load_delay_enabled(void);
void psx_icache_fetch(CPUState* ctx, uint32_t pc);
int psx_slice_block_impl(CPUState* ctx, uint32_t block_pc, uint32_t insn_count, uint32_t reserved);
void psx_check_interrupts_at(CPUState* ctx, uint32_t resume_pc);
int psx_game_text_native_ok(uint32_t addr);

// Multiply/divide and GTE timing.
void psx_muldiv_set(CPUState* ctx, uint32_t latency);
uint32_t psx_mult_latency_s(int32_t rs);
uint32_t psx_mult_latency_u(uint32_t rs);
void psx_muldiv_stall(CPUState* ctx);
void psx_gte_stall(CPUState* ctx);
void psx_gte_read(CPUState* ctx, uint32_t dest);
uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t addr);

// Geometry coprocessor.
void gte_execute(CPUState* ctx, uint32_t command);
uint32_t gte_read_data(CPUState* ctx, uint8_t reg);
uint32_t gte_read_ctrl(CPUState* ctx, uint8_t reg);
void gte_write_data(CPUState* ctx, uint8_t reg, uint32_t value);
void gte_write_ctrl(CPUState* ctx, uint8_t reg, uint32_t value);
void gte_precision_store_word(uint32_t addr, uint8_t reg);

// Traps and reports.
int psx_syscall(CPUState* ctx, uint32_t ignored);
[[noreturn]] void psx_break(CPUState* ctx, uint32_t code, uint32_t pc);
[[noreturn]] void psx_arith_overflow(CPUState* ctx);
void psx_unaligned_access(CPUState* ctx, uint32_t addr, uint32_t pc);
void psx_rfe_mark_escape(void);
void psx_native_bad_entry(CPUState* ctx, uint32_t entry, uint32_t token);
void psx_unknown_dispatch(CPUState* ctx, uint32_t guest_pc, uint32_t key);

// Mod hooks at sites listed in the game description.
int psx_mod_function_entry(CPUState* ctx, uint32_t entry);
void psx_mod_instruction(CPUState* ctx, uint32_t pc, uint32_t insn);

// The compiled OpenBIOS backend's dispatchers (runtime side).
void OpenBIOS_psx_dispatch(CPUState* ctx, uint32_t addr);
void OpenBIOS_psx_dispatch_call(CPUState* ctx, uint32_t addr, uint32_t ret_addr);

}  // extern "C"

// MTC0/CTC0 as compiled code and the interpreter perform it: Cause takes
// only its two software-interrupt bits (8 and 9), the rest of Cause belongs
// to the hardware; every other COP0 register is written whole.
inline void psx_cop0_write(CPUState* ctx, uint32_t reg, uint32_t value) {
  if (reg == PSX_COP0_CAUSE) {
    ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & ~0x300u) | (value & 0x300u);
  } else {
    ctx->cop0[reg & 31] = value;
  }
}

static_assert(sizeof(PsxBiosDispatchEntry) == 16);
static_assert(offsetof(PsxBiosDispatchEntry, fn) == 8);
static_assert(sizeof(PsxGameDispatchRow) == 24);
static_assert(offsetof(PsxGameDispatchRow, resume_token) == 4);
static_assert(offsetof(PsxGameDispatchRow, first_range) == 8);
static_assert(offsetof(PsxGameDispatchRow, range_count) == 12);
static_assert(offsetof(PsxGameDispatchRow, fn) == 16);
static_assert(sizeof(PsxCodeRange) == 8);
static_assert(sizeof(PsxOverlayEntry) == 12);
static_assert(offsetof(PsxOverlayEntry, variant_count) == 8);
static_assert(sizeof(PsxOverlayVariant) == 24);
static_assert(offsetof(PsxOverlayVariant, range_count) == 8);
static_assert(offsetof(PsxOverlayVariant, expected_crc) == 12);
static_assert(offsetof(PsxOverlayVariant, fn) == 16);
static_assert(sizeof(PsxBiosKernelBody) == 12);
static_assert(sizeof(PsxKernelPatchRange) == 8);
static_assert(offsetof(PsxBiosImage, sha256) == 32);
static_assert(offsetof(PsxBiosImage, image_id) == 40);
static_assert(offsetof(PsxBiosImage, bundled) == 48);
static_assert(sizeof(PsxBiosImage) == 56);
static_assert(offsetof(PsxBiosBackend, dispatch) == 8);
static_assert(offsetof(PsxBiosBackend, dispatch_call) == 16);
static_assert(offsetof(PsxBiosBackend, kernel_bodies) == 24);
static_assert(offsetof(PsxBiosBackend, kernel_body_count) == 32);
static_assert(offsetof(PsxBiosBackend, patch_ranges) == 40);
static_assert(offsetof(PsxBiosBackend, patch_range_count) == 48);
static_assert(sizeof(PsxBiosBackend) == 56);
