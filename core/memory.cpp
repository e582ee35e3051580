// The guest memory bus.
#include "core/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/diag_rings.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/mmio.h"
#include "core/mod_memory.h"
#include "core/poll_forward.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "core/ram_store.h"
#include "core/render_pass_store.h"
#include "diag/card_data_writes.h"
#include "diag/debug_trace.h"
#include "diag/parity_trace.h"
#include "enhance/pgxp.h"
#include "interp/data_shards.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "interp/overlay_loader.h"
#include "support/frame_count.h"
#include "support/zero_pages.h"

extern "C" {
uint32_t* g_psx_sr_ptr = nullptr;
}

namespace {

constexpr uint32_t kRamBufferBytes = 0x800000;
constexpr uint32_t kScratchBytes = 1024;
constexpr uint32_t kBiosBytes = 524288;
constexpr uint32_t kCacheCtrlAddr = 0xFFFE0130u;
constexpr uint32_t kSrIsolateCache = 1u << 16;

alignas(64) uint8_t s_ram[kRamBufferBytes];
alignas(64) uint8_t s_scratchpad[kScratchBytes];
alignas(64) uint8_t s_bios_rom[kBiosBytes];
uint32_t s_bios_checksum = 0;
uint32_t s_cache_ctrl = 0;
uint32_t*& s_sr_ptr = g_psx_sr_ptr;
int s_ram_8mb_requested = 0;
int s_ls_op_active = 0;

// Guest TTY.
constexpr uint32_t kTtyRing = 65536;
constexpr uint32_t kTtyLine = 256;
char s_tty_ring[kTtyRing];
uint64_t s_tty_total = 0;
char s_tty_line[kTtyLine + 1];
uint32_t s_tty_line_len = 0;

inline bool dma_moving() { return g_dma_exec_depth > 0; }
inline bool host_storing() { return g_host_store_depth > 0; }
inline uint32_t current_sr() { return s_sr_ptr != nullptr ? *s_sr_ptr : 0; }

inline uint32_t load_le(const uint8_t* p, uint32_t width) {
  switch (width) {
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default:
      return p[0];
  }
}

inline void store_le(uint8_t* p, uint32_t value, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) p[i] = uint8_t(value >> (8 * i));
}

inline uint32_t all_ones(uint32_t width) { return width == 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu); }

// Offset of an arena access when the whole access lies inside the used part.
inline bool arena_hit(uint32_t phys, uint32_t base, uint32_t used, uint32_t width, uint32_t* off) {
  const uint32_t o = phys - base;
  if (o >= used || used - o < width) return false;
  *off = o;
  return true;
}

inline uint32_t ram_word(uint32_t off) {
  uint32_t v;
  std::memcpy(&v, s_ram + (off & (kRamBufferBytes - 4)), 4);
  return v;
}

inline uint32_t rom_word(uint32_t off) {
  uint32_t v;
  std::memcpy(&v, s_bios_rom + (off & (kBiosBytes - 4)), 4);
  return v;
}

uint32_t mmio_read_w(uint32_t phys, uint32_t width) {
  switch (width) {
    case 4:
      return mmio_read32(phys);
    case 2:
      return mmio_read16(phys);
    default:
      return mmio_read8(phys);
  }
}

void mmio_write_w(uint32_t phys, uint32_t value, uint32_t width) {
  switch (width) {
    case 4:
      mmio_write32(phys, value);
      break;
    case 2:
      mmio_write16(phys, value);
      break;
    default:
      mmio_write8(phys, value);
      break;
  }
}

uint32_t raw_read(uint32_t addr, uint32_t width) {
  if (addr >= 0xC0000000u) {
    if (addr == kCacheCtrlAddr && width == 4) return s_cache_ctrl;
    ++g_kseg2_ignored_reads;
    return 0;
  }
  uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys < 0x800000u) {
    phys &= g_psx_ram_mask & ~(width - 1);
    const uint32_t v = load_le(s_ram + phys, width);
    if (width == 4 && g_ram_read_watch_active) debug_server_trace_ram_read_watch(phys, v);
    return v;
  }
  uint32_t off;
  if (phys < 0x1000000u) {
    return arena_hit(phys, 0x800000u, mod_gpu_dma_memory_used, width, &off)
               ? load_le(mod_gpu_dma_memory + off, width)
               : 0;
  }
  if (phys >= 0x1F000000u && phys < 0x1F800000u) {
    return arena_hit(phys, 0x1F000000u, mod_memory_used, width, &off) ? load_le(mod_memory + off, width)
                                                                      : all_ones(width);
  }
  if (phys >= 0x1F800000u && phys < 0x1F800400u) return load_le(s_scratchpad + ((phys & 0x3FF) & ~(width - 1)), width);
  if (phys >= 0x1F801000u && phys < 0x1F804000u) return mmio_read_w(phys, width);
  if (phys >= 0x1FC00000u && phys < 0x1FC80000u) return load_le(s_bios_rom + ((phys & 0x7FFFF) & ~(width - 1)), width);
  return 0;
}

// This title's store filters: word stores to RAM that the BIOS or game code
// makes at known PCs and that must not land (after the game has started).
bool scph1001_active() { return psx_bios_image.crc32 == 0x37157331u; }
bool code_intact(uint32_t ram_off, uint32_t rom_off) { return ram_word(ram_off) == rom_word(rom_off); }

bool title_filter_drops(uint32_t phys, uint32_t value) {
  if (!fntrace_is_game_started()) return false;
  const uint32_t pc = g_debug_last_store_pc;
  if (pc == 0x00000F00u) return phys < 16 && scph1001_active() && code_intact(0xF00, 0x10A00);
  if (phys == 0) {
    switch (pc) {
      case 0x80012434u: case 0x800125ACu: case 0xBFC04E90u:
      case 0xBFC04EF0u: case 0xBFC05164u: case 0xBFC0D634u:
        return true;
      case 0x80056EB4u: return scph1001_active() && code_intact(0x56EB4, 0x3EEB4);
      case 0x800585E4u: return scph1001_active() && code_intact(0x585E4, 0x405E4);
      case 0x80058788u: return scph1001_active() && code_intact(0x58788, 0x40788);
      case 0x80059C50u: return scph1001_active() && code_intact(0x59C50, 0x41C50);
      default: break;
    }
  }
  if (pc == 0x00001CE4u && value == 0x2000u && phys >= 4 && phys <= 0x7FFFF7u &&
      phys + 12 <= kRamBufferBytes) {
    static PsxEnvSwitch s_protect = {"PSX_QELM_CARD_EVCB_PROTECT", PSX_ENV_ONE};
    if (!psx_env_switch(&s_protect) || !scph1001_active() || !code_intact(0x1CE4, 0x117E4)) return false;
    const uint32_t next = ram_word(phys + 4);
    return ram_word(phys - 4) == 0xF0000011u && ram_word(phys) == 0x4000u &&
           (next == 0x4 || next == 0x100 || next == 0x200 || next == 0x2000 || next == 0x8000) &&
           ram_word(phys + 8) == 0x2000u;
  }
  return false;
}

// A word store to the watched word: its note in the debug server's ring.
void note_watch(uint32_t phys, uint32_t value) {
  PsxD44Record& n = g_d44_ring[g_d44_seq & 31];
  n.seq = g_d44_seq++;
  n.new_value = value;
  n.old_value = ram_word(phys);
  n.store_pc = g_debug_last_store_pc;
  n.dma_depth = g_dma_exec_depth;
  n.dma_ch = g_dma_cur_ch;
  n.dma_madr = g_dma_cur_madr;
  n.dma_bcr = g_dma_cur_bcr;
  n.frame = uint32_t(frame_count());
}

// A store while the cache is isolated goes to the instruction-cache model
// and, with the scratchpad enabled as data cache, into the scratchpad.
void isolated_store(uint32_t addr, uint32_t value, uint32_t width) {
  psx_icache_isc_store(s_cache_ctrl, addr, value);
  if ((s_cache_ctrl & 0x81u) == 0x80u) {
    for (uint32_t i = 0; i < width; ++i) s_scratchpad[(addr + i) & 0x3FF] = uint8_t(value >> (8 * i));
  }
}

inline bool cache_isolated() { return (current_sr() & kSrIsolateCache) && !dma_moving() && !host_storing(); }

// value: the store's whole source register; memory keeps its low width
// bytes, the I/O registers get it whole (mmio_write16, mmio_write8).
void raw_store(uint32_t addr, uint32_t source, uint32_t width) {
  ++g_guest_store_count;
  const uint32_t value = source & all_ones(width);
  if (cache_isolated()) {
    if (g_ls_mode == 1) ls_shadow_record_unreplayable();
    isolated_store(addr, value, width);
    return;
  }
  if (addr >= 0xC0000000u) {
    if (addr == kCacheCtrlAddr && width == 4) {
      s_cache_ctrl = value;
    } else {
      ++g_kseg2_ignored_writes;
    }
    return;
  }
  uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys < 0x800000u) {
    phys &= g_psx_ram_mask & ~(width - 1);
    if (width == 4) {
      if (title_filter_drops(phys, value)) return;
      if (phys == 0x79D44u) note_watch(phys, value);
    }
    const uint32_t pc = (dma_moving() && g_dma_initiator_pc != 0) ? g_dma_initiator_pc : g_debug_last_store_pc;
    parity_trace_note_write(phys, width, pc);
    card_data_writes_check(phys, value, width);
    dirty_ram_mark_kernel_write(phys);
    text_guard_note_write(phys, value, width);
    overlay_watch_note_write(phys, width);
    if (dma_moving() || host_storing()) pgxp_invalidate_word(phys);
    store_le(s_ram + phys, value, width);
    return;
  }
  uint32_t off;
  if (phys < 0x1000000u) {
    if (arena_hit(phys, 0x800000u, mod_gpu_dma_memory_used, width, &off)) store_le(mod_gpu_dma_memory + off, value, width);
    return;
  }
  if (phys >= 0x1F000000u && phys < 0x1F800000u) {
    if (arena_hit(phys, 0x1F000000u, mod_memory_used, width, &off)) store_le(mod_memory + off, value, width);
    return;
  }
  if (phys >= 0x1F800000u && phys < 0x1F800400u) {
    if (dma_moving() || host_storing()) pgxp_invalidate_word(phys);
    store_le(s_scratchpad + ((phys & 0x3FF) & ~(width - 1)), value, width);
    return;
  }
  if (phys >= 0x1F801000u && phys < 0x1F804000u) mmio_write_w(phys, source, width);
  // ROM and open addresses drop the store.
}

void render_pass_mmio_write(uint32_t addr, uint32_t value, uint32_t width) { mmio_write_w(addr, value, width); }

// Stores made while a mod render pass runs never reach the machine directly.
// value: the store's whole source register, as raw_store takes it.
void render_pass_store(uint32_t addr, uint32_t value, uint32_t width) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  uint32_t off;
  if (addr < 0xC0000000u && phys >= 0x800000u) {
    // Arena stores land at once; the page's contents from before the pass
    // are journalled first so the pass can be rolled back.
    uint8_t* p = nullptr;
    if (phys < 0x1000000u && arena_hit(phys, 0x800000u, mod_gpu_dma_memory_used, width, &off)) {
      p = mod_gpu_dma_memory + off;
    } else if (phys >= 0x1F000000u && phys < 0x1F800000u && arena_hit(phys, 0x1F000000u, mod_memory_used, width, &off)) {
      p = mod_memory + off;
    }
    if (p != nullptr) {
      if (render_pass_mod_arenas_note_store(p, width)) store_le(p, value, width);
      return;
    }
  }
  const bool isolated = cache_isolated();
  if (isolated) isolated_store(addr, value & all_ones(width), width);
  RenderPassStoreTarget target = {s_ram, g_psx_ram_size, s_scratchpad, kScratchBytes, isolated ? 1 : 0,
                                  render_pass_mmio_write};
  const int reason = render_pass_store_to(&target, addr, value, width);
  if (reason >= 0 && reason < 6) ++g_render_pass_dropped_writes[reason];
  // The pass's RAM stores bypass the text guard's notes: a kept verdict on
  // the bytes they wrote no longer holds.
  if (!isolated && addr < 0xC0000000u && phys < 0x800000u) {
    dirty_ram_text_guard_ram_written(phys & g_psx_ram_mask, width);
  }
}

uint32_t hooked_read(uint32_t addr, uint32_t width, bool shard_note) {
  if (g_ls_mode == 2) return ls_read_hook(addr, int(width), 0);
  if (shard_note && g_ds_recording && !dma_moving() && !psx_get_in_exception()) ds_note_read(addr, width);
  if (g_ls_mode != 1 || s_ls_op_active || g_ls_suppress_record > 0 || dma_moving()) return raw_read(addr, width);
  s_ls_op_active = 1;
  const uint32_t v = raw_read(addr, width);
  s_ls_op_active = 0;
  if (!psx_get_in_exception()) ls_read_hook(addr, int(width), v);
  return v;
}

// The masked RAM offset of a store inside the text guard's reference window
// (a game's data beside its code, in the pages of its text image) that the
// plain store's address tests refuse only for the window, or UINT32_MAX.
inline uint32_t text_window_offset(uint32_t addr, uint32_t width) {
  if (g_text_guard_ref == nullptr || addr >= 0xC0000000u || (addr & 0x1FFFFFFFu) >= 0x800000u) return UINT32_MAX;
  const uint32_t off = psx_ram_store_offset(addr, width);
  if (off < g_text_guard_lo || uint64_t(off) + width > g_text_guard_hi || off < kPsxPlainStoreFloor ||
      (off & ~3u) == kPsxWatchedStoreWord || g_debug_last_store_pc == kPsxWatchedStorePc) {
    return UINT32_MAX;
  }
  const uint32_t page = off >> 12;
  if (((g_dirty_ram_exec_page_bitmap[page >> 5] | g_overlay_watch_page_bitmap[page >> 5]) >> (page & 31)) & 1u) {
    return UINT32_MAX;
  }
  return off;
}

// A store that the plain store refuses only because it lies inside the
// text guard's reference window: every other note of raw_store does nothing
// for it (the plain store's other conditions hold, and this title's filters
// look below the plain floor), so it is counted, noted by the text guard
// and written, as raw_store does, without the other notes' calls. False,
// with nothing done, for any other store.
inline bool text_window_store(uint32_t addr, uint32_t value, uint32_t width) {
  const uint32_t off = text_window_offset(addr, width);
  if (off == UINT32_MAX || !psx_ram_store_modes_plain()) return false;
  ++g_guest_store_count;
  text_guard_note_write(off, value, width);
  store_le(s_ram + off, value, width);
  return true;
}

// A DMA transfer's store into RAM (an ordering-table clear, words a device
// sends into RAM) that would be plain, or a text-window store, but for the
// transfer under way: of raw_store's notes only the precision geometry's
// (the word a transfer moved loses its precise vertex) and, inside the
// window, the text guard's act on it, so it is counted and written with
// those two. False, with nothing done, for any other store.
inline bool transfer_ram_store(uint32_t addr, uint32_t value, uint32_t width) {
  if (!dma_moving() || host_storing() || !psx_ram_store_modes_plain_but_transfers()) return false;
  uint32_t off = psx_ram_store_plain_at(addr, width, g_debug_last_store_pc);
  const bool in_window = off == UINT32_MAX;
  if (in_window) {
    off = text_window_offset(addr, width);
    if (off == UINT32_MAX) return false;
  }
  ++g_guest_store_count;
  if (in_window) text_guard_note_write(off, value, width);
  pgxp_invalidate_word(off);
  store_le(s_ram + off, value, width);
  return true;
}

// source: the store's whole source register (raw_store).
void hooked_store(uint32_t addr, uint32_t source, uint32_t width) {
  if (psx_ram_store_if_plain(addr, source, width, g_debug_last_store_pc)) return;
  const uint32_t value = source & all_ones(width);
  if (text_window_store(addr, value, width) || transfer_ram_store(addr, value, width)) return;
  if (g_overlay_flush_pending_cycles != nullptr) g_overlay_flush_pending_cycles();
  if (g_psx_render_pass_active) {
    render_pass_store(addr, source, width);
    return;
  }
  if (g_ls_mode == 2) {
    ls_write_hook(addr, int(width), value);
    return;
  }
  if (width != 1 && g_ds_recording) {
    if (dma_moving()) {
      ds_note_dma_write(addr, width);
    } else if (!psx_get_in_exception()) {
      ds_note_write(addr, width);
    }
  }
  if (g_ls_mode != 1 || s_ls_op_active || g_ls_suppress_record > 0 || dma_moving()) {
    raw_store(addr, source, width);
    return;
  }
  if (!psx_get_in_exception()) ls_write_hook(addr, int(width), value);
  s_ls_op_active = 1;
  raw_store(addr, source, width);
  s_ls_op_active = 0;
}

// ---------------------------------------------------------------------------
// Slow-path load timing
// ---------------------------------------------------------------------------

int mmio_wait_on() {
  static PsxEnvSwitch s_wait = {"PSX_MMIO_WAIT", PSX_ENV_ON_UNLESS_ZERO};
  return psx_env_switch(&s_wait);
}

uint32_t poll_proof_cycles() {
  static int s_value = -1;
  if (s_value < 0) {
    const char* v = std::getenv("PSX_POLL_PROOF");
    long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
    s_value = n > 0 ? int(n > 1000000 ? 1000000 : n) : 0;
  }
  return uint32_t(s_value);
}

// Device wait of a register read (cycles beyond the base cost). The
// interrupt controller, which polling loops read most, is tested first (the
// ranges do not overlap, so the order changes no answer).
inline uint32_t device_wait(uint32_t phys, uint32_t width) {
  if ((phys & ~7u) == 0x1F801070u) return 1;
  if ((phys & 0x1F803C00u) == 0x1F801C00u) return width == 4 ? 36 : 16;
  if (phys >= 0x1F801800u && phys <= 0x1F80180Fu) return 6 * width;
  if ((phys >= 0x1F801810u && phys <= 0x1F801817u) || (phys >= 0x1F801820u && phys <= 0x1F801827u) ||
      (phys >= 0x1F801040u && phys <= 0x1F80105Fu) || (phys >= 0x1F801070u && phys <= 0x1F801077u) ||
      (phys >= 0x1F801080u && phys <= 0x1F8010FFu) || (phys >= 0x1F801000u && phys < 0x1F801024u) ||
      (phys >= 0x1F801100u && phys <= 0x1F80113Fu)) {
    return 1;
  }
  return 0;
}

// A charge of a slow load: where psx_cyc_charge would only add to the open
// batch (or to a compiled frame's batch), the add is made here without the
// call; everything else goes through psx_cyc_charge.
inline void load_charge(uint32_t n) {
  const uint32_t b = g_psx_cyc_batch;
  const uint32_t s = b + n;
  if (s >= b && g_psx_gcs_recip_q16 == 0x10000u && psx_in_device_service == 0 && g_event_step_conservative == 0 &&
      g_ls_replay_active == 0 && (g_psx_cyc_bb_defer >= 1 || (b != 0 && s < g_psx_cyc_batch_limit))) {
    g_psx_cyc_batch = s;
    return;
  }
  psx_cyc_charge(n);
}

// Memory timing of a load: latency of the pending load and the cycles
// charged for the access. Both timing steps are built into each load (the
// width and base fold into them; a device register poll otherwise pays two
// calls on top of the model itself).
__attribute__((always_inline)) inline void cyc_readmem(CPUState* ctx, uint32_t phys, uint32_t width, uint32_t base,
                                                       uint32_t dest) {
  ctx->load_countdown[ctx->absorb_index] = 0;
  ctx->absorb_index = 0;
  if ((phys & 0x1FFFFC00u) == 0x1F800000u) {
    ctx->pending_load_latency = 0;
    ctx->pending_load_reg = uint8_t(dest);
    return;
  }
  uint32_t cost = phys < 0x800000u ? 3 : 0;
  if (phys >= 0x1F801000u && phys <= 0x1F802FFFu && mmio_wait_on()) cost = device_wait(phys, width);
  cost += base;
  ctx->pending_load_latency = cost;
  load_charge(cost + (ctx->last_retired_load == PSX_LOAD_SLOT_NONE ? 2 : 0));
  ctx->pending_load_reg = uint8_t(dest);
  if (phys < 0x800000u) {
    const uint32_t extra = poll_proof_cycles();
    if (extra > 0 && !g_ls_replay_active) psx_cyc_charge(extra);
  }
}

__attribute__((always_inline)) inline void cyc_load_timing(CPUState* ctx, uint32_t addr, uint32_t width, uint32_t dest,
                                                           uint32_t written) {
  if (g_psx_load_delay == 0 || (g_psx_load_delay < 0 && !psx_load_delay_enabled())) return;
  uint8_t& cd = ctx->load_countdown[ctx->absorb_index];
  if (cd != 0) {
    --cd;
  } else {
    load_charge(1);
  }
  written &= ~1u;
  while (written != 0) {
    ctx->load_countdown[__builtin_ctz(written)] = 0;
    written &= written - 1;
  }
  const uint8_t pending = ctx->pending_load_reg;
  const uint8_t slot = pending == dest ? 0 : pending;
  ctx->load_countdown[slot] = uint8_t(ctx->pending_load_latency);
  ctx->last_retired_load = slot;
  ctx->absorb_index |= uint8_t(slot & 31);
  ctx->pending_load_reg = PSX_LOAD_SLOT_NONE;
  cyc_readmem(ctx, addr & 0x1FFFFFFFu, width, 2, dest);
}

// The read of a slow load: a device register goes straight to the MMIO
// dispatch when neither the lockstep verifier nor the data-shard recorder
// watches the bus (the hooked read would do the same); everything else
// takes the hooked read.
inline uint32_t load_read(uint32_t addr, uint32_t width, bool shard_note) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (g_ls_mode == 0 && !g_ds_recording && addr < 0xC0000000u && phys >= 0x1F801000u && phys < 0x1F804000u) {
    return mmio_read_w(phys, width);
  }
  return hooked_read(addr, width, shard_note);
}

// The read of a slow word or halfword load: an interrupt-controller read
// that took the quick route is offered to the poll fast-forward, which may
// account for rounds of a pure polling loop at once. The load's guest
// address, set by the caller, is used up here.
inline uint32_t polled_read(CPUState* ctx, uint32_t addr, uint32_t width) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if ((phys & ~7u) != 0x1F801070u || addr >= 0xC0000000u) {
    g_psx_load_pc = 0;
    return load_read(addr, width, true);
  }
  g_mmio_last_read_quick = 0;
  const uint32_t v = load_read(addr, width, true);
  if (g_mmio_last_read_quick != 0) psx_poll_forward_note(ctx, phys, width, v);
  g_psx_load_pc = 0;
  return v;
}

// The direct RAM read of the slow byte and LWC2 loads is allowed when no
// recording, watch or DMA transfer needs the hooked read.
inline bool direct_ram_ok(uint32_t addr) {
  return g_ls_mode == 0 && !g_ls_replay_active && !g_ds_recording && !g_ram_read_watch_active && !dma_moving() &&
         addr < 0xC0000000u && (addr & 0x1FFFFFFFu) < 0x800000u;
}

}  // namespace

extern "C" {

uint8_t* g_psx_ram = s_ram;
uint32_t g_psx_ram_size = 0x200000;
uint32_t g_psx_ram_mask = 0x1FFFFF;
uint32_t mem_ctrl[16];
uint32_t ram_size_reg = 0;
int32_t g_host_store_depth = 0;
uint64_t g_guest_store_count = 0;
uint64_t g_d44_seq = 0;
PsxD44Record g_d44_ring[32] = {};
uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
uint64_t g_render_pass_dropped_writes[6];
uint8_t mod_memory[0x100000];
uint32_t mod_memory_used = 0;
uint8_t mod_gpu_dma_memory[0x800000];
uint32_t mod_gpu_dma_memory_used = 0;

uint32_t psx_read_word(uint32_t addr) { return hooked_read(addr, 4, true); }
uint32_t psx_read_half(uint32_t addr) { return hooked_read(addr, 2, true); }
uint32_t psx_read_byte(uint32_t addr) { return hooked_read(addr, 1, false); }
void psx_write_word(uint32_t addr, uint32_t value) { hooked_store(addr, value, 4); }
void psx_write_half(uint32_t addr, uint32_t value) { hooked_store(addr, value, 2); }
void psx_write_byte(uint32_t addr, uint32_t value) { hooked_store(addr, value, 1); }

void psx_host_write_word(uint32_t addr, uint32_t value) {
  ++g_host_store_depth;
  psx_write_word(addr, value);
  --g_host_store_depth;
}
void psx_host_write_half(uint32_t addr, uint32_t value) {
  ++g_host_store_depth;
  psx_write_half(addr, value);
  --g_host_store_depth;
}
void psx_host_write_byte(uint32_t addr, uint32_t value) {
  ++g_host_store_depth;
  psx_write_byte(addr, value);
  --g_host_store_depth;
}

uint32_t psx_guest_read_word(uint32_t addr) { return psx_read_word(addr); }
uint32_t psx_guest_read_half(uint32_t addr) { return psx_read_half(addr); }
uint32_t psx_guest_read_byte(uint32_t addr) { return psx_read_byte(addr); }

int psx_peek_word(uint32_t addr, uint32_t* out) {
  if ((addr & 3) != 0 || addr >= 0xC0000000u || out == nullptr) return 0;
  uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys < 0x800000u) {
    *out = ram_word(phys & g_psx_ram_mask);
    return 1;
  }
  if (phys >= 0x1F800000u && phys + 4 <= 0x1F800400u) {
    std::memcpy(out, s_scratchpad + (phys - 0x1F800000u), 4);
    return 1;
  }
  if (phys >= 0x1FC00000u && phys + 4 <= 0x1FC80000u) {
    *out = rom_word(phys - 0x1FC00000u);
    return 1;
  }
  if (phys >= 0x1F000000u && phys < 0x1F800000u) {
    // Expansion region 1 as the bus reads it: the mod arena, else nothing
    // drives the bus (all ones).
    uint32_t off;
    *out = arena_hit(phys, 0x1F000000u, mod_memory_used, 4, &off) ? load_le(mod_memory + off, 4) : 0xFFFFFFFFu;
    return 1;
  }
  return 0;
}

uint8_t* memory_get_ram_ptr(void) { return s_ram; }
uint8_t* memory_get_scratchpad_ptr(void) { return s_scratchpad; }
uint8_t* memory_get_bios_rom_ptr(void) { return s_bios_rom; }
uint32_t memory_get_ram_bytes(void) { return g_psx_ram_size; }

int psx_ram_8mb_active(void) { return g_psx_ram_size > 0x200000u ? 1 : 0; }
int psx_mod_set_main_ram_8mb(int flag) {
  s_ram_8mb_requested = flag != 0 ? 1 : 0;
  return 1;
}
void psx_ram_reset_size_request(void) { s_ram_8mb_requested = 0; }
void psx_ram_apply_size_request(void) {
  g_psx_ram_size = s_ram_8mb_requested ? 0x800000u : 0x200000u;
  g_psx_ram_mask = g_psx_ram_size - 1;
}

void memory_init(const char* bios_path) {
  psx_ram_apply_size_request();
  support_zero_pages(s_ram, sizeof s_ram);
  std::memset(s_scratchpad, 0, sizeof s_scratchpad);
  std::memset(mem_ctrl, 0, sizeof mem_ctrl);
  ram_size_reg = 0;
  i_stat = 0;
  i_mask = 0;
  psx_irq_refresh_cause_ip2();
  dirty_ram_reset_for_boot();
  psx_kernel_bless_reset_for_boot();

  std::FILE* f = bios_path != nullptr ? std::fopen(bios_path, "rb") : nullptr;
  if (f == nullptr) {
    std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", bios_path != nullptr ? bios_path : "(null)");
    std::exit(1);
  }
  const size_t got = std::fread(s_bios_rom, 1, kBiosBytes, f);
  std::fclose(f);
  if (got < kBiosBytes) {
    std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, got, int(kBiosBytes));
    std::exit(1);
  }
  uint32_t sum = 0;
  for (uint32_t off = 0; off < kBiosBytes; off += 4) sum += rom_word(off);
  s_bios_checksum = sum;
}

void memory_set_sr_ptr(uint32_t* sr) { s_sr_ptr = sr; }
uint32_t memory_get_sr(void) { return current_sr(); }
uint32_t memory_get_bios_checksum(void) { return s_bios_checksum; }
void memory_clear_low_boot_scratch(void) { std::memset(s_ram, 0, 16); }

int psx_load_delay_enabled(void) {
  if (g_psx_load_delay < 0) {
    g_psx_load_delay = psx_env_reading_apply(PSX_ENV_ON_UNLESS_ZERO, std::getenv("PSX_LOAD_DELAY"));
  }
  return g_psx_load_delay;
}

uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t written) {
  cyc_load_timing(ctx, addr, 4, dest, written);
  return polled_read(ctx, addr, 4);
}

uint32_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t written) {
  cyc_load_timing(ctx, addr, 2, dest, written);
  return polled_read(ctx, addr, 2);
}

uint32_t psx_cyc_load_byte(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t written) {
  cyc_load_timing(ctx, addr, 1, dest, written);
  if (direct_ram_ok(addr)) return s_ram[(addr & 0x1FFFFFFFu) & g_psx_ram_mask];
  return load_read(addr, 1, false);
}

uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t addr) {
  if (psx_load_delay_enabled()) cyc_readmem(ctx, addr & 0x1FFFFFFFu, 4, 1, PSX_LOAD_SLOT_NONE);
  if (direct_ram_ok(addr)) {
    const uint32_t off = (addr & 0x1FFFFFFFu) & g_psx_ram_mask;
    if (off <= g_psx_ram_mask - 3) return ram_word(off);
  }
  return psx_read_word(addr);
}

void psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t written) {
  cyc_load_timing(ctx, addr, 4, dest, written);
}

uint32_t psx_poll_proof_cycles(void) { return poll_proof_cycles(); }

// ---------------------------------------------------------------------------
// Guest TTY
// ---------------------------------------------------------------------------

static void tty_emit_line() {
  s_tty_line[s_tty_line_len] = '\0';
  std::fprintf(stderr, "tty: %s\n", s_tty_line);
  s_tty_line_len = 0;
}

void psx_guest_tty_putchar(int ch) {
  const char c = char(ch);
  s_tty_ring[s_tty_total & (kTtyRing - 1)] = c;
  ++s_tty_total;
  if (c == '\n') {
    tty_emit_line();
    return;
  }
  if (s_tty_line_len >= kTtyLine) tty_emit_line();
  if (c == '\r') return;
  s_tty_line[s_tty_line_len++] = c;
}

size_t psx_guest_tty_snapshot(char* buf, size_t cap, uint64_t* total_out) {
  if (total_out != nullptr) *total_out = s_tty_total;
  if (buf == nullptr) return 0;
  uint64_t n = s_tty_total;
  if (n > cap) n = cap;
  if (n > kTtyRing) n = kTtyRing;
  const uint64_t start = s_tty_total - n;
  for (uint64_t i = 0; i < n; ++i) buf[i] = s_tty_ring[(start + i) & (kTtyRing - 1)];
  return size_t(n);
}

void psx_guest_tty_reset(void) {
  s_tty_total = 0;
  s_tty_line_len = 0;
}

}  // extern "C"
