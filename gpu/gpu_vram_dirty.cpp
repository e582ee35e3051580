/*
 * Keeps one dirty bit for each of 512 VRAM rows, in eight 64-bit words. Marking sets bits; the any
 * and count queries rely on them only once gpu_vram_dirty_clear has set a baseline with tracking
 * on, and until then report everything as changed. Queries of this state, clearing and switching
 * tracking drain the queue first.
 */
#include "gpu/gpu_vram_dirty.h"

#include <cstring>

#include "core/psx_env.h"
#include "gpu/gpu_sw_queue.h"

int g_psx_vram_dirty_tracking = 0;

namespace {
uint64_t s_mask[8];
// 1 when a baseline exists and the mask lists exactly the rows changed since.
uint8_t s_all = 0;
PsxEnvSwitch s_verify = {"PSX_NET_VRAM_DIRTY_VERIFY", PSX_ENV_FLAG};

void set_mask_all(uint64_t v) {
  for (uint64_t& w : s_mask) w = v;
}

void mark_every_row() {
  set_mask_all(~0ull);
  // Drops the baseline too, so the count stays 512 until the next clear.
  s_all = 0;
}
}  // namespace

extern "C" {

void gpu_vram_dirty_set_tracking(int on) {
  sw_queue_drain();
  set_mask_all(on ? ~0ull : 0ull);
  g_psx_vram_dirty_tracking = on != 0;
  s_all = on ? 0 : 1;
}

int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking; }

// Does not test the tracking flag. Rows wrap: 582 becomes 70, bit 6 of word 1.
void gpu_vram_dirty_mark_row_impl(unsigned row) {
  row &= 511;
  s_mask[row >> 6] |= 1ull << (row & 63);
}

void gpu_vram_dirty_mark_rows(unsigned y, unsigned count) {
  if (count == 0 || !g_psx_vram_dirty_tracking) return;
  if (count >= 512) {
    mark_every_row();
    return;
  }
  for (unsigned i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(y + i);
}

void gpu_vram_dirty_mark_all(void) {
  if (g_psx_vram_dirty_tracking) mark_every_row();
}

void gpu_vram_dirty_mark_rect(int x, unsigned y, int w, int h) {
  (void)x;
  if (h <= 0 || w <= 0 || !g_psx_vram_dirty_tracking) return;
  if (h >= 512) {
    mark_every_row();
    return;
  }
  for (int i = 0; i < h; ++i) gpu_vram_dirty_mark_row_impl(y + static_cast<unsigned>(i));
}

void gpu_vram_dirty_clear(void) {
  sw_queue_drain();
  if (!g_psx_vram_dirty_tracking) return;
  set_mask_all(0);
  s_all = 1;
}

int gpu_vram_dirty_any(void) {
  sw_queue_drain();
  if (!g_psx_vram_dirty_tracking || !s_all) return 1;
  for (uint64_t w : s_mask)
    if (w) return 1;
  return 0;
}

unsigned gpu_vram_dirty_row_count(void) {
  sw_queue_drain();
  if (!g_psx_vram_dirty_tracking || !s_all) return 512;
  unsigned n = 0;
  for (uint64_t w : s_mask) n += static_cast<unsigned>(__builtin_popcountll(w));
  return n;
}

// Returns the live words, not a copy, so later marks show through. Switching tracking off zeroes
// them, though the row count then says 512.
const uint64_t* gpu_vram_dirty_mask(void) {
  sw_queue_drain();
  return s_mask;
}

int gpu_vram_dirty_verify_enabled(void) { return psx_env_switch(&s_verify); }

}  // extern "C"
