// The one callback table every native overlay library and BIOS module
// receives. It is filled before the cache is first scanned and never changes
// afterwards, so a library may keep the pointer for the life of the process.
#include "interp/overlay_callbacks.h"

#include "core/gte.h"
#include "core/fn_hooks.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "enhance/pgxp.h"
#include "enhance/widescreen.h"
#include "gpu/gpu_ws.h"
#include "interp/overlay_exec.h"

namespace {

// The initializer is positional, so the order must follow OverlayPgxpHooks: load, store, alu,
// muldiv, cop2. Some of the members differ only in signature, some not at all: load and store
// could be swapped without a compile error.
const OverlayPgxpHooks s_pgxp_hooks = {
    psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2,
};

// Static storage gives the table one fixed address, which is what lets a library hold on to the
// pointer.
OverlayCallbacks s_callbacks = {};

}  // namespace

// Each call assigns the slots again in the same table. Only the two mod slots depend on state at
// the time of the call: a call after the mod runtime has registered its hooks stores those hooks
// directly. A new slot needs a line here as well as in the header, or it stays null from the zero
// initialization.
extern "C" const OverlayCallbacks* overlay_loader_callbacks(void) {
  OverlayCallbacks& c = s_callbacks;
  c.dispatch_call = overlay_dispatch_call_probed;
  c.check_interrupts = overlay_ci_wrapper;
  c.check_interrupts_at = overlay_ci_at_wrapper;
  c.cpu_charge = overlay_cpu_charge;
  c.gte_execute = gte_execute;
  c.syscall = psx_syscall;
  c.unknown_dispatch = psx_unknown_dispatch;
  c.reserved7 = nullptr;
  c.restore_state_escape = psx_restore_state_escape;
  // These three slots hold addresses of runtime variables, not their values, so native code reads
  // and writes the live flag and counters.
  c.call_bail = &g_psx_call_bail;
  c.bail_first = &g_psx_bail_first;
  c.bail_resolved = &g_psx_bail_resolved;
  c.ws_backdrop_x = psx_ws_backdrop_x;
  c.ws_x_margin = psx_ws_x_margin;
  c.ws_sprite_tag = psx_ws_sprite_tag;
  c.ws_backdrop_value = psx_ws_backdrop_value;
  c.native_bad_entry = psx_native_bad_entry;
  c.load_word_slow = psx_cyc_load_word_slow;
  c.load_half_slow = psx_cyc_load_half_slow;
  c.load_byte = psx_cyc_load_byte;
  c.lwc2_read = psx_cyc_lwc2_read;
  c.icache_fetch = psx_icache_fetch_fn;
  c.muldiv_set = psx_muldiv_set;
  c.muldiv_stall = psx_muldiv_stall;
  c.mult_latency_s = psx_mult_latency_s;
  c.mult_latency_u = psx_mult_latency_u;
  c.gte_stall = psx_gte_stall;
  c.gte_read = psx_gte_read;
  c.slice_block = psx_slice_block_impl;
  c.gte_read_data = gte_read_data;
  c.gte_read_ctrl = gte_read_ctrl;
  c.gte_write_data = gte_write_data;
  c.gte_write_ctrl = gte_write_ctrl;
  c.rfe_mark_escape = psx_rfe_mark_escape;
  c.ws_player_x_bound = psx_ws_player_x_bound;
  c.gte_precision_store_word = gte_precision_store_word;
  c.ws_depth_bound = psx_ws_depth_bound;
  c.ws_plane_nx = psx_ws_plane_nx;
  c.ws_xclip_bound = psx_ws_xclip_bound;
  c.ws_cull_keep_result = psx_ws_cull_keep_result;
  c.ws_aspect_cone_result = psx_ws_aspect_cone_result;
  c.ws_angle_widen = psx_ws_angle_widen;
  c.game_text_native_ok = psx_game_text_native_ok;
  c.pgxp = &s_pgxp_hooks;
  c.ws_screen_x_bound = psx_ws_screen_x_bound;
  // The mod runtime's entries themselves once registered; before that the
  // machine's forms, which reach them when they are.
  c.mod_function_entry = g_psx_fn_hooks.function_entry != nullptr ? g_psx_fn_hooks.function_entry
                                                                   : psx_fn_hook_function_entry;
  c.last_store_pc = &g_debug_last_store_pc;
  c.ws_masked_reject = psx_ws_masked_reject;
  c.ws_nclip_branch = psx_ws_nclip_branch;
  c.ws_cull_scale = psx_ws_cull_scale;
  c.gte_nclip_exact_sign = gte_nclip_exact_sign;
  // Same choice as for mod_function_entry: the registered hook when there is one, otherwise the
  // machine's own form, so this slot is never left null.
  c.mod_instruction = g_psx_fn_hooks.instruction != nullptr ? g_psx_fn_hooks.instruction : psx_fn_hook_instruction;
  return &s_callbacks;
}
