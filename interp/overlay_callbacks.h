/* The contract between the runtime and native code built outside it: the
 * table of 52 pointer-sized slots handed to overlay_init of every native
 * overlay library and to the init of every BIOS module. The executable
 * exports no symbols, so this table is the library's only way into the
 * runtime. The slot order is part of the library ABI and never changes; the
 * layout is pinned below.
 *
 * This header is C-compatible: the recompiler's overlay prelude includes it,
 * and so may code written in C. */
#ifndef VELK_INTERP_OVERLAY_CALLBACKS_H
#define VELK_INTERP_OVERLAY_CALLBACKS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define VELK_OVERLAY_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define VELK_OVERLAY_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* The ABI number a library's overlay_abi must return. */
#define OVERLAY_LIBRARY_ABI 30u
/* Number of slots in the table. */
#define OVERLAY_CALLBACK_SLOTS 52

struct CPUState;

/* Slot 43 points at the five precise-geometry notes, in this order. */
typedef struct OverlayPgxpHooks {
  void (*load)(struct CPUState* ctx, uint32_t word, uint32_t addr, uint32_t value);
  void (*store)(struct CPUState* ctx, uint32_t word, uint32_t addr, uint32_t value);
  void (*alu)(struct CPUState* ctx, uint32_t word, uint32_t result, uint32_t op1, uint32_t op2);
  void (*muldiv)(struct CPUState* ctx, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
  void (*cop2)(struct CPUState* ctx, uint32_t word, uint32_t value, uint32_t addr);
} OverlayPgxpHooks;

typedef struct OverlayCallbacks {
  /* 0: synchronous guest call from native code (target, return address) */
  void (*dispatch_call)(struct CPUState* ctx, uint32_t target, uint32_t ret_addr);
  /* 1, 2: interrupt check at a block exit, plain and with the block target */
  void (*check_interrupts)(struct CPUState* ctx);
  void (*check_interrupts_at)(struct CPUState* ctx, uint32_t target);
  /* 3: charges guest cycles spent in native code */
  void (*cpu_charge)(uint32_t cycles);
  /* 4: COP2 command word */
  void (*gte_execute)(struct CPUState* ctx, uint32_t command);
  /* 5: SYSCALL */
  int (*syscall)(struct CPUState* ctx, uint32_t ignored);
  /* 6: a target with no code to run */
  void (*unknown_dispatch)(struct CPUState* ctx, uint32_t guest_pc, uint32_t key);
  /* 7: reserved, always null */
  void* reserved7;
  /* 8: leaves a delivered exception by the restore escape */
  void (*restore_state_escape)(void);
  /* 9-11: bail flag and bookkeeping of synchronous calls */
  int* call_bail;
  uint64_t* bail_first;
  uint64_t* bail_resolved;
  /* 12-15: widescreen hooks */
  int (*ws_backdrop_x)(int value);
  int (*ws_x_margin)(void);
  void (*ws_sprite_tag)(struct CPUState* ctx);
  int (*ws_backdrop_value)(int src, int is_camera, int magnitude);
  /* 16: a function entered with a resume token it cannot serve */
  void (*native_bad_entry)(struct CPUState* ctx, uint32_t entry, uint32_t token);
  /* 17-20: loads with load timing, then the hooked bus read */
  uint32_t (*load_word_slow)(struct CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t mask);
  uint32_t (*load_half_slow)(struct CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t mask);
  uint32_t (*load_byte)(struct CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t mask);
  uint32_t (*lwc2_read)(struct CPUState* ctx, uint32_t addr);
  /* 21: instruction-cache fetch at a block start or line change */
  void (*icache_fetch)(struct CPUState* ctx, uint32_t pc);
  /* 22-27: multiply/divide and GTE timing */
  void (*muldiv_set)(struct CPUState* ctx, uint32_t latency);
  void (*muldiv_stall)(struct CPUState* ctx);
  uint32_t (*mult_latency_s)(int32_t rs);
  uint32_t (*mult_latency_u)(uint32_t rs);
  void (*gte_stall)(struct CPUState* ctx);
  void (*gte_read)(struct CPUState* ctx, uint32_t dest);
  /* 28: precise-slice hook at block starts */
  int (*slice_block)(struct CPUState* ctx, uint32_t block_pc, uint32_t insn_count, uint32_t reserved);
  /* 29-32: MFC2, CFC2, MTC2/LWC2, CTC2 */
  uint32_t (*gte_read_data)(struct CPUState* ctx, uint8_t reg);
  uint32_t (*gte_read_ctrl)(struct CPUState* ctx, uint8_t reg);
  void (*gte_write_data)(struct CPUState* ctx, uint8_t reg, uint32_t value);
  void (*gte_write_ctrl)(struct CPUState* ctx, uint8_t reg, uint32_t value);
  /* 33: RFE inside a delivered exception */
  void (*rfe_mark_escape)(void);
  /* 34: widescreen player x bound */
  int (*ws_player_x_bound)(int v);
  /* 35: SWC2 of a screen-XY register, for precise vertices */
  void (*gte_precision_store_word)(uint32_t addr, uint8_t reg);
  /* 36-41: widescreen hooks */
  int (*ws_depth_bound)(int imm);
  int (*ws_plane_nx)(int v);
  int (*ws_xclip_bound)(int v);
  int (*ws_cull_keep_result)(int vanilla, int keep);
  int (*ws_aspect_cone_result)(uint32_t addr, int vanilla, uint32_t object, int x, int z, int y);
  int (*ws_angle_widen)(int angle);
  /* 42: is the compiled game function at an address still valid */
  int (*game_text_native_ok)(uint32_t addr);
  /* 43: data: the precise-geometry notes */
  const OverlayPgxpHooks* pgxp;
  /* 44: widescreen screen x bound */
  int (*ws_screen_x_bound)(int v);
  /* 45: mod hook at configured function entries (non-zero skips the body) */
  int (*mod_function_entry)(struct CPUState* ctx, uint32_t entry);
  /* 46: data: guest pc of the last store */
  uint32_t* last_store_pc;
  /* 47-49: widescreen hooks */
  int (*ws_masked_reject)(int value, int mask);
  int (*ws_nclip_branch)(uint32_t pc, uint32_t word, int v, int taken);
  int (*ws_cull_scale)(int value, int half_extent);
  /* 50: exact NCLIP sign for precise geometry */
  int (*gte_nclip_exact_sign)(int32_t native_mac0, uint32_t site);
  /* 51: mod hook at configured instruction sites */
  void (*mod_instruction)(struct CPUState* ctx, uint32_t pc, uint32_t insn);
} OverlayCallbacks;

#define VELK_OVERLAY_SLOT(field, n) \
  VELK_OVERLAY_STATIC_ASSERT(offsetof(OverlayCallbacks, field) == (n) * sizeof(void*), "slot " #n " moved")
VELK_OVERLAY_STATIC_ASSERT(sizeof(void*) == 8, "the library ABI is 64-bit");
VELK_OVERLAY_STATIC_ASSERT(sizeof(OverlayCallbacks) == OVERLAY_CALLBACK_SLOTS * sizeof(void*),
                           "OverlayCallbacks holds 52 slots");
VELK_OVERLAY_STATIC_ASSERT(sizeof(OverlayPgxpHooks) == 5 * sizeof(void*), "five precise-geometry notes");
VELK_OVERLAY_SLOT(dispatch_call, 0);
VELK_OVERLAY_SLOT(check_interrupts, 1);
VELK_OVERLAY_SLOT(check_interrupts_at, 2);
VELK_OVERLAY_SLOT(cpu_charge, 3);
VELK_OVERLAY_SLOT(gte_execute, 4);
VELK_OVERLAY_SLOT(syscall, 5);
VELK_OVERLAY_SLOT(unknown_dispatch, 6);
VELK_OVERLAY_SLOT(reserved7, 7);
VELK_OVERLAY_SLOT(restore_state_escape, 8);
VELK_OVERLAY_SLOT(call_bail, 9);
VELK_OVERLAY_SLOT(bail_first, 10);
VELK_OVERLAY_SLOT(bail_resolved, 11);
VELK_OVERLAY_SLOT(ws_backdrop_x, 12);
VELK_OVERLAY_SLOT(ws_x_margin, 13);
VELK_OVERLAY_SLOT(ws_sprite_tag, 14);
VELK_OVERLAY_SLOT(ws_backdrop_value, 15);
VELK_OVERLAY_SLOT(native_bad_entry, 16);
VELK_OVERLAY_SLOT(load_word_slow, 17);
VELK_OVERLAY_SLOT(load_half_slow, 18);
VELK_OVERLAY_SLOT(load_byte, 19);
VELK_OVERLAY_SLOT(lwc2_read, 20);
VELK_OVERLAY_SLOT(icache_fetch, 21);
VELK_OVERLAY_SLOT(muldiv_set, 22);
VELK_OVERLAY_SLOT(muldiv_stall, 23);
VELK_OVERLAY_SLOT(mult_latency_s, 24);
VELK_OVERLAY_SLOT(mult_latency_u, 25);
VELK_OVERLAY_SLOT(gte_stall, 26);
VELK_OVERLAY_SLOT(gte_read, 27);
VELK_OVERLAY_SLOT(slice_block, 28);
VELK_OVERLAY_SLOT(gte_read_data, 29);
VELK_OVERLAY_SLOT(gte_read_ctrl, 30);
VELK_OVERLAY_SLOT(gte_write_data, 31);
VELK_OVERLAY_SLOT(gte_write_ctrl, 32);
VELK_OVERLAY_SLOT(rfe_mark_escape, 33);
VELK_OVERLAY_SLOT(ws_player_x_bound, 34);
VELK_OVERLAY_SLOT(gte_precision_store_word, 35);
VELK_OVERLAY_SLOT(ws_depth_bound, 36);
VELK_OVERLAY_SLOT(ws_plane_nx, 37);
VELK_OVERLAY_SLOT(ws_xclip_bound, 38);
VELK_OVERLAY_SLOT(ws_cull_keep_result, 39);
VELK_OVERLAY_SLOT(ws_aspect_cone_result, 40);
VELK_OVERLAY_SLOT(ws_angle_widen, 41);
VELK_OVERLAY_SLOT(game_text_native_ok, 42);
VELK_OVERLAY_SLOT(pgxp, 43);
VELK_OVERLAY_SLOT(ws_screen_x_bound, 44);
VELK_OVERLAY_SLOT(mod_function_entry, 45);
VELK_OVERLAY_SLOT(last_store_pc, 46);
VELK_OVERLAY_SLOT(ws_masked_reject, 47);
VELK_OVERLAY_SLOT(ws_nclip_branch, 48);
VELK_OVERLAY_SLOT(ws_cull_scale, 49);
VELK_OVERLAY_SLOT(gte_nclip_exact_sign, 50);
VELK_OVERLAY_SLOT(mod_instruction, 51);
#undef VELK_OVERLAY_SLOT

/* Fills the process-wide table (once; the same values every time) and
 * returns its address. BIOS modules receive it this way. */
const OverlayCallbacks* overlay_loader_callbacks(void);

#ifdef __cplusplus
}
#endif
#undef VELK_OVERLAY_STATIC_ASSERT

#endif
