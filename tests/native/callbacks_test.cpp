// The callback table native libraries receive: every slot holds the runtime
// service of its number, the reserved slot is null and the table never
// moves or changes.
#include <gtest/gtest.h>

#include <cstring>

#include "core/gte.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "enhance/pgxp.h"
#include "enhance/widescreen.h"
#include "interp/overlay_callbacks.h"
#include "interp/overlay_exec.h"
#include "mods/mod_runtime.h"

// The definition is compiled as C, so the C linkage here keeps the name unmangled and lets the two
// objects link.
extern "C" int velk_overlay_callbacks_c_slots(void);

namespace {

// Views the table as a plain array of pointers: slot n is the pointer at byte n * sizeof(void*),
// so with 8-byte pointers slot 43 starts at byte 344. Copying the bytes reads function and data
// members alike without naming them. Nothing checks n, which has to stay below
// OVERLAY_CALLBACK_SLOTS.
void* slot(const OverlayCallbacks* t, int n) {
  void* p;
  std::memcpy(&p, reinterpret_cast<const char*>(t) + n * sizeof(void*), sizeof p);
  return p;
}

// The template deduces each service's own pointer type, so functions of different signatures fit
// the one void* column of the rows.
template <typename F>
void* addr(F f) {
  return reinterpret_cast<void*>(f);
}

TEST(OverlayCallbacks, EverySlotHoldsItsServiceInTheFixedOrder) {
  const OverlayCallbacks* t = overlay_loader_callbacks();
  ASSERT_NE(t, nullptr);
  // Each row carries its slot number explicitly, so a swapped pair of members in the header shows
  // up as two wrong slots. Slot 43 has no row because it points at a further table.
  const struct {
    int n;
    void* want;
  } rows[] = {
      {0, addr(overlay_dispatch_call_probed)},
      {1, addr(overlay_ci_wrapper)},
      {2, addr(overlay_ci_at_wrapper)},
      {3, addr(overlay_cpu_charge)},
      {4, addr(gte_execute)},
      {5, addr(psx_syscall)},
      {6, addr(psx_unknown_dispatch)},
      {7, nullptr},
      {8, addr(psx_restore_state_escape)},
      {9, &g_psx_call_bail},
      {10, &g_psx_bail_first},
      {11, &g_psx_bail_resolved},
      {12, addr(psx_ws_backdrop_x)},
      {13, addr(psx_ws_x_margin)},
      {14, addr(psx_ws_sprite_tag)},
      {15, addr(psx_ws_backdrop_value)},
      {16, addr(psx_native_bad_entry)},
      {17, addr(psx_cyc_load_word_slow)},
      {18, addr(psx_cyc_load_half_slow)},
      {19, addr(psx_cyc_load_byte)},
      {20, addr(psx_cyc_lwc2_read)},
      {21, addr(psx_icache_fetch_fn)},
      {22, addr(psx_muldiv_set)},
      {23, addr(psx_muldiv_stall)},
      {24, addr(psx_mult_latency_s)},
      {25, addr(psx_mult_latency_u)},
      {26, addr(psx_gte_stall)},
      {27, addr(psx_gte_read)},
      {28, addr(psx_slice_block_impl)},
      {29, addr(gte_read_data)},
      {30, addr(gte_read_ctrl)},
      {31, addr(gte_write_data)},
      {32, addr(gte_write_ctrl)},
      {33, addr(psx_rfe_mark_escape)},
      {34, addr(psx_ws_player_x_bound)},
      {35, addr(gte_precision_store_word)},
      {36, addr(psx_ws_depth_bound)},
      {37, addr(psx_ws_plane_nx)},
      {38, addr(psx_ws_xclip_bound)},
      {39, addr(psx_ws_cull_keep_result)},
      {40, addr(psx_ws_aspect_cone_result)},
      {41, addr(psx_ws_angle_widen)},
      {42, addr(psx_game_text_native_ok)},
      {44, addr(psx_ws_screen_x_bound)},
      {45, addr(psx_mod_function_entry)},
      {46, &g_debug_last_store_pc},
      {47, addr(psx_ws_masked_reject)},
      {48, addr(psx_ws_nclip_branch)},
      {49, addr(psx_ws_cull_scale)},
      {50, addr(gte_nclip_exact_sign)},
      {51, addr(psx_mod_instruction)},
  };
  // EXPECT keeps the loop going, so one run reports every slot that moved rather than the first.
  for (const auto& r : rows) EXPECT_EQ(slot(t, r.n), r.want) << "slot " << r.n;
  // Slot 43 points at the five precise-geometry notes: load, store, ALU,
  // multiply/divide, COP2.
  auto* pg = static_cast<void* const*>(slot(t, 43));
  // Has to stop the test on null, since the lines below read through the pointer.
  ASSERT_NE(pg, nullptr);
  EXPECT_EQ(pg[0], addr(psx_pgxp_load));
  EXPECT_EQ(pg[1], addr(psx_pgxp_store));
  EXPECT_EQ(pg[2], addr(psx_pgxp_alu));
  EXPECT_EQ(pg[3], addr(psx_pgxp_muldiv));
  EXPECT_EQ(pg[4], addr(psx_pgxp_cop2));
}

TEST(OverlayCallbacks, TheTableIsOneInstanceWithTheSameValuesEveryTime) {
  const OverlayCallbacks* a = overlay_loader_callbacks();
  OverlayCallbacks copy;
  // The snapshot is taken before the second call. Comparing addresses alone would miss a table
  // that is refilled in place with other values.
  std::memcpy(&copy, a, sizeof copy);
  const OverlayCallbacks* b = overlay_loader_callbacks();
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::memcmp(&copy, b, sizeof copy), 0);
  // The members are all pointer-sized, 52 in number. Adding or removing one changes this size, the
  // C count below and the rows above together.
  EXPECT_EQ(sizeof(OverlayCallbacks), 52 * sizeof(void*));
  EXPECT_EQ(OVERLAY_LIBRARY_ABI, 30u);
  EXPECT_EQ(velk_overlay_callbacks_c_slots(), 52) << "the C view of the table";
  // Every slot but the reserved one is filled.
  for (int n = 0; n < OVERLAY_CALLBACK_SLOTS; ++n) {
    if (n != 7) EXPECT_NE(slot(b, n), nullptr) << "slot " << n;
  }
}

}  // namespace
