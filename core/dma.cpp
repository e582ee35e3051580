// The DMA controller.
#include "core/dma.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/dma_gpu_ll.h"
#include "core/dma_gpu_ll_steps.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/mod_memory.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "devices/audio_trace.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "diag/debug_trace.h"
#include "diag/event_ring.h"
#include "diag/fatal.h"
#include "diag/gpu_timeline.h"
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "interp/data_shards.h"
#include "interp/dirty_ram_interp.h"
#include "interp/overlay_capture.h"
#include "support/bytes.h"
#include "support/frame_count.h"
#include "support/zero_pages.h"

const DmaDeviceOps dma_device_ops_real = {
    mdec_dma_write_ready,
    mdec_dma_write_word,
    mdec_dma_write_words,
    mdec_dma_read_ready,
    mdec_dma_read_word,
    mdec_debug_dma_in_start,
    mdec_debug_dma_in_end,
    mdec_debug_dma_out_start,
    mdec_debug_dma_out_end,
    cdrom_dma_ready,
    cdrom_dma_read,
    cdrom_dma_sector_word_count,
    cdrom_get_setloc_lba,
    cdrom_debug_snapshot,
    spu_dma_write,
    spu_dma_read,
    audio_trace_event,
    gpu_read_gpuread,
    gpu_write_gp0,
    gpu_set_gp0_source,
    gpu_ws_begin_linked_list,
    gpu_ws_end_linked_list,
    gpu_ws_prepass_linked_list,
    gpu_ws_restore_linked_list_rank,
    gpu_ws_validate_linked_list_header,
    gpu_ws_validate_linked_list_node,
    gpu_set_gp0_linked_list_node,
    overlay_capture_before_dma,
    overlay_capture_on_dma,
};

namespace {

constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr uint32_t kDpcrReset = 0x07654321u;
constexpr uint32_t kDicrWritable = 0x00FF807Fu;
constexpr uint32_t kDicrFlags = 0x7F000000u;
constexpr uint32_t kChcrStart = 1u << 24;
constexpr uint32_t kChcrTrigger = 1u << 28;
constexpr uint32_t kOtcChcrBits = 0x51000000u;
constexpr uint32_t kInsaneWords = 0x80000u;
constexpr uint32_t kWalkNodeLimit = 0x40000u;
constexpr uint32_t kSpuCyclesPerWord = 48;
constexpr uint32_t kCaptureWindowLo = 0x1C0000u;
constexpr uint32_t kCaptureWindowHi = 0x1FFFFFu;
constexpr uint32_t kCdLogRing = 65536;
constexpr uint32_t kSnapshotBytes = 253;

struct Channel {
  uint32_t madr, bcr, chcr;
};
struct Stream {
  uint8_t active, started;
  uint32_t total, remaining, banked, start;
};
struct Delayed {
  uint8_t pending;
  uint32_t words, cycles;
};
struct CdLogEntry {
  int32_t lba;
  uint32_t addr, len;
};

Channel s_ch[7];
uint32_t s_dpcr = kDpcrReset;
uint32_t s_dicr = 0;
Stream s_mdec[2];
Stream s_cdrom;
Delayed s_delayed[7];
// Bit c set while s_delayed[c] is pending, so that the per-cycle device
// steps and event queries skip the table when nothing is delayed (the
// common case). Every write of s_delayed goes through set_delayed or is
// followed by delayed_mask_refresh.
uint32_t s_delayed_mask = 0;
DmaGpuLinkedList s_walker;
uint32_t s_initiator_pc[7];
uint64_t s_walk_start_cycle = 0;
const DmaDeviceOps* s_ops = &dma_device_ops_real;

DmaTraceEntry s_trace[kDmaTraceRing];
uint64_t s_trace_seq = 0;
DmaCdromHistory s_cd_hist[kDmaCdromHistoryRing];
uint64_t s_cd_hist_seq = 0;
DmaCdromHistory* s_cd_hist_active = nullptr;
CdLogEntry s_cd_log[kCdLogRing];
uint64_t s_cd_log_total = 0;
DmaGpuOtStats s_ot = {};
uint64_t s_ot_polls_at_start = 0;
DmaGpuHoldStats s_hold_stats = {};
DmaGpuHoldEntry s_hold_ring[kDmaGpuHoldRing];
uint64_t s_hold_seq = 0;

inline bool channel_enabled(int c) { return (s_dpcr >> (4 * c + 3)) & 1; }
inline uint32_t sync_mode(uint32_t chcr) { return (chcr >> 9) & 3; }
void delayed_mask_refresh() {
  uint32_t m = 0;
  for (int c = 0; c < 7; ++c) {
    if (s_delayed[c].pending) m |= 1u << c;
  }
  s_delayed_mask = m;
}

inline void set_delayed(int c, const Delayed& d) {
  s_delayed[c] = d;
  if (d.pending) {
    s_delayed_mask |= 1u << c;
  } else {
    s_delayed_mask &= ~(1u << c);
  }
}

inline uint32_t dicr_read() {
  const bool master = (s_dicr & 0x8000u) || ((s_dicr & 0x800000u) && (s_dicr & kDicrFlags));
  return (s_dicr & 0x7FFFFFFFu) | (master ? 0x80000000u : 0);
}
inline bool master_flag() { return (dicr_read() >> 31) != 0; }
inline uint32_t ram_addr(uint32_t a) { return a & g_psx_ram_mask & 0x7FFFFCu; }
// The channels' address counter (MADR bits 0-23): word-aligned, stepping by
// 4 or -4 and wrapping at 24 bits, so that counting up from 0x7FFFFC goes
// on at 0x800000 and counting down from 0 at 0xFFFFFC. Only the first 8 MiB
// it counts through are main RAM (a smaller RAM repeated); a word at a
// counter beyond reaches no memory: a store there is lost, a read gives 0.
inline uint32_t counter(uint32_t a) { return a & 0xFFFFFCu; }
inline bool counter_in_ram(uint32_t a) { return a < 0x800000u; }
inline uint32_t read_at(uint32_t a) { return counter_in_ram(a) ? psx_read_word(a) : 0; }
inline void write_at(uint32_t a, uint32_t w) {
  if (counter_in_ram(a)) psx_write_word(a, w);
}
inline uint32_t step_of(uint32_t chcr) { return (chcr & 2) ? uint32_t(-4) : 4u; }
inline uint32_t sat_add(uint32_t a, uint32_t b) { return a + b < a ? kNever : a + b; }
inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }
inline bool in_capture_window(uint32_t a) { return a >= kCaptureWindowLo && a <= kCaptureWindowHi; }

// The shared transfer context, saved and restored around every data move.
struct Context {
  int32_t ch;
  uint32_t madr, bcr, pc;
};
Context enter(int c) {
  const Context saved = {g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr, g_dma_initiator_pc};
  ++g_dma_exec_depth;
  g_dma_cur_ch = c;
  g_dma_cur_madr = s_ch[c].madr;
  g_dma_cur_bcr = s_ch[c].bcr;
  g_dma_initiator_pc = s_initiator_pc[c];
  return saved;
}
void leave(const Context& saved) {
  --g_dma_exec_depth;
  g_dma_cur_ch = saved.ch;
  g_dma_cur_madr = saved.madr;
  g_dma_cur_bcr = saved.bcr;
  g_dma_initiator_pc = saved.pc;
}

void trace(uint32_t kind, int c, uint32_t words, uint32_t reg, uint32_t value, uint32_t lanes, uint32_t dicr_before,
           uint32_t istat_before) {
  DmaTraceEntry& e = s_trace[s_trace_seq % kDmaTraceRing];
  e.seq = s_trace_seq++;
  e.frame = uint32_t(frame_count());
  e.kind = kind;
  e.channel = c;
  e.words = words;
  e.reg_addr = reg;
  e.value = value;
  e.lanes = lanes;
  const Channel& ch = s_ch[c >= 0 ? c : 0];
  e.madr = c >= 0 ? ch.madr : 0;
  e.bcr = c >= 0 ? ch.bcr : 0;
  e.chcr = c >= 0 ? ch.chcr : 0;
  e.dpcr = s_dpcr;
  e.dicr_before = dicr_before;
  e.dicr_after = dicr_read();
  e.istat_before = istat_before;
  e.istat_after = i_stat;
  e.func_addr = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
}

void complete_transfer(int c) {
  const uint32_t dicr_before = dicr_read();
  const uint32_t istat_before = i_stat;
  s_ch[c].chcr &= 0xEEFFFFFFu;
  if ((s_dicr & 0x800000u) && (s_dicr & (1u << (16 + c)))) {
    const bool was = master_flag();
    s_dicr |= 1u << (24 + c);
    if (!was) psx_irq_raise(3, (s_dicr & kDicrFlags) >> 24);
  }
  trace(kDmaTraceComplete, c, 0, 0, 0, 0, dicr_before, istat_before);
  event_ring_record_aux(6, uint32_t(c), s_ch[c].chcr);
  event_ring_record_aux(10, uint32_t(c + 1), s_ch[c].chcr);
}

uint32_t word_count(int c) {
  const uint32_t bcr = s_ch[c].bcr;
  const uint32_t lo = bcr & 0xFFFF;
  const uint32_t hi = bcr >> 16;
  uint32_t n = lo != 0 ? lo : (c == 3 ? s_ops->cdrom_sector_words() : 0x10000u);
  if (sync_mode(s_ch[c].chcr) == 1) n *= hi != 0 ? hi : 1;
  return n;
}

// ---------------------------------------------------------------------------
// CD-ROM history
// ---------------------------------------------------------------------------

void cd_history_open(uint32_t words) {
  DmaCdromHistory& h = s_cd_hist[s_cd_hist_seq % kDmaCdromHistoryRing];
  std::memset(&h, 0, sizeof h);
  h.seq = s_cd_hist_seq++;
  h.frame_start = uint32_t(frame_count());
  h.addr_start = ram_addr(s_ch[3].madr);
  h.words_requested = words;
  h.bcr = s_ch[3].bcr;
  h.chcr = s_ch[3].chcr;
  h.dpcr = s_dpcr;
  h.dicr_start = dicr_read();
  h.istat_start = i_stat;
  h.func_addr = g_debug_current_func_addr;
  h.store_pc = g_debug_last_store_pc;
  h.lba = s_ops->cdrom_setloc_lba();
  CdromDebugSnapshot snap{};
  s_ops->cdrom_snapshot(&snap);
  h.sector_size = snap.slot_size;
  h.fifo_pos_start = snap.slot_pos;
  h.mode = snap.mode_reg;
  h.avail_start = uint8_t(snap.slot_has_unread != 0);
  s_cd_hist_active = &h;
}

void cd_history_word(uint32_t word) {
  DmaCdromHistory* h = s_cd_hist_active;
  if (h == nullptr) return;
  if (h->first_count < 16) h->first_words[h->first_count++] = word;
  h->last_words[h->words_moved % 16] = word;
  if (h->last_count < 16) ++h->last_count;
  ++h->words_moved;
}

void cd_history_close(uint8_t reason) {
  DmaCdromHistory* h = s_cd_hist_active;
  if (h == nullptr) return;
  s_cd_hist_active = nullptr;
  // The last words in the order they moved.
  if (h->words_moved > 16) {
    uint32_t tmp[16];
    for (uint32_t i = 0; i < 16; ++i) tmp[i] = h->last_words[(h->words_moved + i) % 16];
    std::memcpy(h->last_words, tmp, sizeof tmp);
  }
  h->frame_end = uint32_t(frame_count());
  h->addr_end = ram_addr(s_ch[3].madr);
  h->dicr_end = dicr_read();
  h->istat_end = i_stat;
  CdromDebugSnapshot snap{};
  s_ops->cdrom_snapshot(&snap);
  h->fifo_pos_end = snap.slot_pos;
  h->avail_end = uint8_t(snap.slot_has_unread != 0);
  h->completed = reason;
}

void cd_log(int32_t lba, uint32_t addr, uint32_t len) {
  CdLogEntry& e = s_cd_log[s_cd_log_total % kCdLogRing];
  e.lba = lba;
  e.addr = addr;
  e.len = len;
  ++s_cd_log_total;
}

// ---------------------------------------------------------------------------
// GPU linked list: the walker's callbacks
// ---------------------------------------------------------------------------

uint32_t ll_resolve(void*, uint32_t address) { return psx_mod_gpu_dma_resolve_address(address); }
void ll_observe(void*, uint32_t node, uint32_t header) { s_ops->ws_validate_header(node, header); }
int ll_begin(void*, uint32_t node, uint32_t words) {
  s_ops->ws_validate_node(node, words);
  s_ops->gpu_ll_node(node, words);
  return 1;
}
void ll_emit(void*, uint32_t address, uint32_t word) {
  s_ops->gpu_set_source(address);
  s_ops->gpu_write_gp0(word);
}
void ll_complete(void*, int stopped_early) {
  const uint64_t cycles = psx_get_cycle_count() - s_walk_start_cycle;
  ++s_ot.completes;
  s_ot.nodes_last = s_walker.nodes;
  s_ot.words_last = s_walker.steps;
  s_ot.cycles_last = cycles;
  if (s_walker.nodes > s_ot.nodes_max) s_ot.nodes_max = s_walker.nodes;
  if (s_walker.steps > s_ot.words_max) s_ot.words_max = s_walker.steps;
  if (cycles > s_ot.cycles_max) s_ot.cycles_max = cycles;
  gpu_timeline_note(5, s_walker.nodes, s_walker.steps);
  s_ch[2].madr = stopped_early ? s_walker.current_node : 0xFFFFFFu;
  s_ops->ws_end();
  complete_transfer(2);
}

// A header read ahead of the walk: straight from main RAM, where reading has
// no effect, and refused while any mode notes or replays reads (load/store
// recording and replay, the data-shard recorder, the RAM read watch).
int ll_peek(void*, uint32_t address, uint32_t* word) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (g_ls_mode != 0 || g_ds_recording != 0 || g_ram_read_watch_active != 0 || address >= 0xC0000000u ||
      phys >= 0x800000u) {
    return 0;
  }
  std::memcpy(word, g_psx_ram + (phys & g_psx_ram_mask & ~3u), 4);
  return 1;
}
// The walk reads plain main RAM alone and no mode notes reads: the mod
// GPU-DMA arena is unused, so ll_resolve is the word-aligned RAM offset
// (ll_ram_offset) and ll_peek reads RAM there.
inline bool ll_plain_ram() {
  return mod_gpu_dma_memory_used == 0 && g_ls_mode == 0 && g_ds_recording == 0 && g_ram_read_watch_active == 0;
}
inline uint32_t ll_ram_mask() { return g_psx_ram_mask & 0x7FFFFCu; }
// A word of the walk: plain main RAM read straight (as ll_peek reads it,
// the same bytes psx_read_word returns there), everything else through the
// bus with its notes and hooks.
uint32_t ll_read(void* ctx, uint32_t address) {
  uint32_t word;
  if (ll_peek(ctx, address, &word) != 0) return word;
  return psx_read_word(address);
}
const DmaGpuLlOps gpu_ll_ops = {ll_resolve, ll_read, ll_observe, ll_begin, ll_emit, ll_complete};
// The same callbacks for the walker's steps called directly: the walk the
// controller drives runs them in line rather than through the table.
struct GpuLlDirect {
  uint32_t resolve(uint32_t address) const { return ll_resolve(nullptr, address); }
  uint32_t read(uint32_t address) const { return ll_read(nullptr, address); }
  void observe(uint32_t node, uint32_t header) const { ll_observe(nullptr, node, header); }
  int begin(uint32_t node, uint32_t words) const { return ll_begin(nullptr, node, words); }
  void emit(uint32_t address, uint32_t word) const { ll_emit(nullptr, address, word); }
  void complete(int stopped_early) const { ll_complete(nullptr, stopped_early); }
};
// dma_gpu_ll_advance with gpu_ll_ops.
void walker_advance(uint32_t cycles) {
  if (cycles == 0 || !s_walker.active) return;
  GpuLlDirect direct;
  dma_gpu_ll_steps::advance(&s_walker, cycles, direct);
}

// The cycles on which the walker surely steps (see dma_gpu_ll_cycles_sure).
// While nothing but the walk moves RAM (no other stream, no delayed
// completion) and the CPU is held, the headers ahead stay as they are until
// the walk reads them: the count then runs on across nodes, over headers
// read before the next VBlank (where the host's frame step runs).
// A caller that takes no more than cap cycles of the count lets it stop
// there: the count ahead only grows node by node, so one stopped at cap
// (or past it, at the end of a node) gives the same cycles up to cap.
constexpr uint32_t kSureAheadLimit = 4096;
uint32_t walker_cycles_sure(uint32_t cap = kSureAheadLimit) {
  if (s_mdec[0].active || s_mdec[1].active || s_cdrom.active || s_delayed_mask != 0) {
    return dma_gpu_ll_cycles_sure(&s_walker);
  }
  const uint32_t limit = min_u32(min_u32(kSureAheadLimit, cap), interrupts_vblank_service_distance(0));
  if (ll_plain_ram()) return dma_gpu_ll_cycles_sure_ahead_ram(&s_walker, g_psx_ram, ll_ram_mask(), limit);
  return dma_gpu_ll_cycles_sure_ahead(&s_walker, &gpu_ll_ops, nullptr, ll_peek, limit);
}

void advance_walker(uint32_t cycles) {
  const Context saved = enter(2);
  walker_advance(cycles);
  leave(saved);
}

inline bool walker_running() {
  return s_walker.active && (s_ch[2].chcr & kChcrStart) && channel_enabled(2);
}

// The guest continues only after the walk has finished: guest time is
// charged step by step and every device serviced as the walk proceeds.
void hold_cpu_for_walk() {
  if (g_psx_render_pass_active && s_walker.active) advance_walker(kNever);
  if (psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen) return;
  if (!walker_running()) return;
  const auto wall_start = std::chrono::steady_clock::now();
  const uint64_t start_cycle = psx_get_cycle_count();
  const uint32_t steps_start = s_walker.steps;
  uint32_t loops = 0;
  while (walker_running()) {
    const uint32_t before = s_walker.steps;
    // The words of a node go one a cycle with a service on each; a run of
    // them is charged at once where that gives the same steps (counted as
    // as many rounds of this loop).
    const uint32_t event = dma_gpu_ll_cycles_to_event(&s_walker);
    const uint32_t span = event == 1 ? psx_devices_walk_span(walker_cycles_sure()) : 1;
    psx_advance_cycles(span > 1 ? span : event);
    psx_devices_service_unless_current();
    loops += span;
    if (s_walker.active && s_walker.steps == before) break;
  }
  const uint64_t us = uint64_t(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - wall_start).count());
  const uint64_t held = psx_get_cycle_count() - start_cycle;
  const uint32_t steps = s_walker.steps - steps_start;
  DmaGpuHoldEntry& e = s_hold_ring[s_hold_seq % kDmaGpuHoldRing];
  e.seq = s_hold_seq++;
  e.start_cycle = start_cycle;
  e.cycles = held > kNever ? kNever : uint32_t(held);
  e.words = steps;
  e.steps = loops;
  e.host_us = us > kNever ? kNever : uint32_t(us);
  e.frame = uint32_t(frame_count());
  e.store_pc = g_debug_last_store_pc;
  e.madr = s_ch[2].madr;
  e.in_exception = psx_get_in_exception() ? 1 : 0;
  e.still_active = s_walker.active;
  ++s_hold_stats.holds;
  s_hold_stats.cycles += held;
  s_hold_stats.host_us += us;
  s_hold_stats.words += steps;
  s_hold_stats.steps += loops;
  if (e.in_exception) {
    ++s_hold_stats.exc_holds;
    s_hold_stats.exc_cycles += held;
    s_hold_stats.exc_host_us += us;
  }
}

// ---------------------------------------------------------------------------
// Starting transfers
// ---------------------------------------------------------------------------

void start_stream(Stream* s, uint32_t words, uint32_t start) {
  s->active = 1;
  s->started = 0;
  s->total = words;
  s->remaining = words;
  s->banked = 0;
  s->start = start;
}

// Channel 2. Returns whether the CPU must be held for a linked list.
bool start_gpu(uint32_t words) {
  Channel& ch = s_ch[2];
  const uint32_t chcr = ch.chcr;
  if ((chcr & 0x601u) == 0x401u) {
    if (s_walker.active) {
      ++s_ot.starts_dropped;
    } else {
      const uint32_t address = psx_mod_gpu_dma_resolve_address(ch.madr);
      s_ops->ws_begin();
      s_ops->ws_prepass(address);
      dma_gpu_ll_start(&s_walker, address, kWalkNodeLimit);
      gpu_timeline_note(4, address, 0);
      event_ring_record_aux(8, 2, chcr);
      ++s_ot.starts;
      s_ot.initiator_pc = s_initiator_pc[2];
      s_ot_polls_at_start = s_ot.reads_total;
      s_walk_start_cycle = psx_get_cycle_count();
    }
    return true;
  }
  const bool to_gpu = (chcr & 1) != 0;
  const uint32_t sync = sync_mode(chcr);
  if (!to_gpu && sync != 1) {
    complete_transfer(2);
    return false;
  }
  uint32_t n;
  if (sync == 1) {
    n = (ch.bcr >> 16) * (ch.bcr & 0xFFFF);
  } else {
    n = (ch.bcr & 0xFFFF) != 0 ? (ch.bcr & 0xFFFF) : 0x10000u;
  }
  uint32_t a = counter(ch.madr);
  const uint32_t step = step_of(chcr);
  for (uint32_t i = 0; i < n; ++i) {
    if (to_gpu) {
      const uint32_t w = read_at(a);
      s_ops->gpu_set_source(ram_addr(a));
      s_ops->gpu_write_gp0(w);
    } else {
      write_at(a, s_ops->gpu_read());
    }
    a = counter(a + step);
  }
  if (n > 0) ch.madr = a;
  if (n == 0 || g_psx_render_pass_active) {
    complete_transfer(2);
  } else {
    set_delayed(2, {1, n, n});
    event_ring_record_aux(8, 2, chcr);
  }
  return false;
}

void start_spu(uint32_t n) {
  Channel& ch = s_ch[4];
  const uint32_t start = ram_addr(ch.madr);
  const bool to_spu = (ch.chcr & 1) != 0;
  const uint32_t step = step_of(ch.chcr);
  uint32_t a = counter(ch.madr);
  for (uint32_t i = 0; i < n; ++i) {
    if (to_spu) {
      s_ops->spu_write(read_at(a));
    } else {
      write_at(a, s_ops->spu_read());
    }
    a = counter(a + step);
  }
  s_ops->audio_trace(to_spu ? 8 : 11, n, start);
  ch.madr = a;
  if (g_psx_render_pass_active) {
    complete_transfer(4);
  } else {
    set_delayed(4, {1, n, n * kSpuCyclesPerWord});
    event_ring_record_aux(8, 4, ch.chcr);
  }
}

// The ordering-table clear counts its 24-bit address down from MADR: each
// word receives the address below it, the last one the end marker. Counting
// down past 0 wraps to 0xFFFFFC, beyond RAM, so the words after the wrap
// reach no memory (RAM mirrors below 8 MiB fold as for any store).
void start_ot_clear() {
  Channel& ch = s_ch[6];
  const uint32_t n = (ch.bcr & 0xFFFF) != 0 ? (ch.bcr & 0xFFFF) : 0x10000u;
  uint32_t a = ch.madr & 0xFFFFFCu;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t below = (a - 4) & 0xFFFFFCu;
    if (a < 0x800000u) psx_write_word(a, i + 1 < n ? below : 0xFFFFFFu);
    a = below;
  }
  complete_transfer(6);
}

void try_execute(int c) {
  Channel& ch = s_ch[c];
  if (!(ch.chcr & kChcrStart) || !channel_enabled(c)) return;
  // The ordering-table clear has no device to request it: it starts only
  // when bit 28 forces the start.
  if (c == 6 && !(ch.chcr & kChcrTrigger)) return;
  const bool forced = (ch.chcr & kChcrTrigger) != 0;
  ch.chcr &= ~kChcrTrigger;
  const uint32_t words = word_count(c);
  trace(kDmaTraceStart, c, words, 0, 0, 0, dicr_read(), i_stat);
  event_ring_record_aux(5, uint32_t(c), ch.chcr);
  event_ring_record_aux(9, uint32_t(c + 1), words);
  const bool linked_list = c == 2 && sync_mode(ch.chcr) == 2;
  if (!linked_list && words > kInsaneWords &&
      (sync_mode(ch.chcr) == 1 || (c == 3 && (ch.bcr & 0xFFFF) == 0))) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", c,
                  words, ch.madr, ch.bcr, ch.chcr);
    psx_fatal_halt(msg);
  }
  s_initiator_pc[c] = g_debug_last_store_pc;
  const Context saved = enter(c);
  bool hold = false;
  switch (c) {
    case 0:
    case 1: {
      Stream& s = s_mdec[c];
      if (!s.active) {
        start_stream(&s, words, 0);
        if (c == 0) {
          s_ops->mdec_in_start(ram_addr(ch.madr));
        } else {
          s_ops->mdec_out_start(ram_addr(ch.madr));
        }
        // 2: MDEC out forced by CHCR bit 28, which moves its first block
        // without waiting for the MDEC's request; kept in savestates.
        s.started = c == 1 && forced ? 2 : 1;
      }
      break;
    }
    case 2:
      hold = start_gpu(words);
      break;
    case 3:
      if (ch.chcr & 1) {
        ch.chcr &= ~(kChcrStart | kChcrTrigger);
        break;
      }
      if (!s_cdrom.active) {
        start_stream(&s_cdrom, words, ram_addr(ch.madr));
        // 2: a forced burst (CHCR bit 28) started while the drive held no
        // data; kept in savestates.
        s_cdrom.started = forced && !s_ops->cdrom_ready() ? 2 : 1;
        cd_history_open(words);
        if (words == 0) {
          cd_history_close(1);
          s_cdrom = {};
          complete_transfer(3);
        }
      }
      break;
    case 4:
      start_spu(words);
      break;
    case 5: {
      uint32_t a = counter(ch.madr);
      const uint32_t step = step_of(ch.chcr);
      for (uint32_t i = 0; i < words; ++i) {
        if (ch.chcr & 1) {
          (void)read_at(a);
        } else {
          write_at(a, 0);
        }
        a = counter(a + step);
      }
      ch.madr = a;
      complete_transfer(5);
      break;
    }
    default:
      start_ot_clear();
      break;
  }
  leave(saved);
  if (hold) hold_cpu_for_walk();
}

// Whether the channel's transfer has begun and not yet completed (a start
// request it keeps while disabled has not begun).
bool in_progress(int c) {
  switch (c) {
    case 0:
    case 1:
      return s_mdec[c].active != 0;
    case 2:
      return s_walker.active || s_delayed[2].pending;
    case 3:
      return s_cdrom.active != 0;
    case 4:
      return s_delayed[4].pending != 0;
    default:
      return false;  // channels 5 and 6 complete as they start
  }
}

void cancel(int c) {
  switch (c) {
    case 0:
    case 1:
      s_mdec[c] = {};
      break;
    case 2:
      if (s_walker.active) {
        ++s_ot.cancels;
        DmaGpuOtCancel& r = s_ot.cancel_ring[s_ot.cancel_count % 8];
        r.pc = g_debug_last_store_pc;
        r.chcr = s_ch[2].chcr;
        r.nodes = s_walker.nodes;
        r.words = s_walker.steps;
        r.cycles = uint32_t(psx_get_cycle_count() - s_walk_start_cycle);
        r.polls = uint32_t(s_ot.reads_total - s_ot_polls_at_start);
        ++s_ot.cancel_count;
        s_ops->ws_end();
        dma_gpu_ll_cancel(&s_walker);
      }
      break;
    case 3:
      cd_history_close(2);
      s_cdrom = {};
      break;
    default:
      break;
  }
  set_delayed(c, {});
}

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------

void end_mdec_stream(int c, uint32_t words) {
  const uint32_t end = ram_addr(s_ch[c].madr);
  const uint32_t start = ram_addr(end - step_of(s_ch[c].chcr) * words);
  if (c == 0) {
    s_ops->mdec_in_end(start, s_mdec[c].total);
  } else {
    s_ops->mdec_out_end(start, s_mdec[c].total);
  }
  s_mdec[c] = {};
  complete_transfer(c);
}

// Words of a forced MDEC-out stream that still move without the MDEC's
// request: what is left of its first block (the whole transfer outside
// sync mode 1). The MDEC hands out what its output FIFO holds, nothing once
// it is empty.
uint32_t mdec_out_forced_words() {
  const Stream& s = s_mdec[1];
  if (s.started != 2) return 0;
  const uint32_t bcr = s_ch[1].bcr;
  const uint32_t block =
      sync_mode(s_ch[1].chcr) == 1 ? ((bcr & 0xFFFF) != 0 ? (bcr & 0xFFFF) : 0x10000u) : s.total;
  const uint32_t moved = s.total - s.remaining;
  return moved < block ? block - moved : 0;
}

void advance_mdec(int c, uint32_t cycles) {
  Stream& s = s_mdec[c];
  Channel& ch = s_ch[c];
  if (!s.active || !(ch.chcr & kChcrStart) || !channel_enabled(c)) return;
  const bool to_mdec = (ch.chcr & 1) != 0;
  if ((c == 0) != to_mdec) {
    end_mdec_stream(c, s.total - s.remaining);
    return;
  }
  auto ready = [c] {
    return c == 0 ? s_ops->mdec_write_ready() != 0 : (s_ops->mdec_read_ready() != 0 || mdec_out_forced_words() > 0);
  };
  if (!ready()) return;
  s.banked = sat_add(s.banked, cycles);
  const uint32_t cost = c == 0 ? 1 : 14;
  const uint32_t n = s.banked / cost;
  if (n == 0) return;
  const uint32_t step = step_of(ch.chcr);
  uint32_t a = counter(ch.madr);
  uint32_t moved = 0;
  const Context saved = enter(c);
  if (c == 1) {
    while (moved < n && s.remaining > 0 && (s_ops->mdec_read_ready() || mdec_out_forced_words() > 0)) {
      write_at(a, s_ops->mdec_read_word());
      a = counter(a + step);
      ++moved;
      --s.remaining;
    }
  } else {
    const uint32_t* ram = reinterpret_cast<const uint32_t*>(memory_get_ram_ptr());
    while (moved < n && s.remaining > 0 && s_ops->mdec_write_ready()) {
      if (step == 4 && counter_in_ram(a)) {
        // Forward through RAM: runs of words straight from the RAM block,
        // each up to the end of the RAM copy the counter is in.
        const uint32_t off = ram_addr(a);
        const uint32_t run = min_u32(min_u32(s.remaining, n - moved), (g_psx_ram_size - off) / 4);
        const uint32_t took = min_u32(s_ops->mdec_write_words(ram + off / 4, run), run);
        if (took == 0) break;
        a = counter(a + 4 * took);
        moved += took;
        s.remaining -= took;
      } else {
        s_ops->mdec_write_word(read_at(a));
        a = counter(a + step);
        ++moved;
        --s.remaining;
      }
    }
  }
  leave(saved);
  s.banked -= moved * cost;
  ch.madr = a;
  if (s.remaining == 0) end_mdec_stream(c, s.total);
}

// Whether the CD-ROM stream moves its next word now. A forced start (CHCR
// bit 28) does not wait for the drive: started while the drive holds no
// data, it bursts through the empty data FIFO (reading 0) and completes.
// A transfer that began with data waits whenever the drive has none ready.
bool cdrom_word_ready() { return s_cdrom.started == 2 || s_ops->cdrom_ready(); }

void advance_cdrom(uint32_t cycles) {
  Stream& s = s_cdrom;
  Channel& ch = s_ch[3];
  if (!s.active || !(ch.chcr & kChcrStart) || (ch.chcr & 1) || !channel_enabled(3) || !cdrom_word_ready()) return;
  s.banked = sat_add(s.banked, cycles);
  const uint64_t room = s.start < g_psx_ram_size ? g_psx_ram_size - s.start : 0;
  const uint32_t length = uint32_t(uint64_t(s.total) * 4 < room ? uint64_t(s.total) * 4 : room);
  // Before the first word (data is ready and a cycle is banked, so one moves).
  if (s.remaining == s.total && s.total > 0 && s.banked > 0 && !in_capture_window(s.start)) {
    s_ops->capture_before(s.start, length);
  }
  const uint32_t step = step_of(ch.chcr);
  uint32_t a = counter(ch.madr);
  uint32_t moved = 0;
  const Context saved = enter(3);
  while (s.remaining > 0 && moved < s.banked && cdrom_word_ready()) {
    const uint32_t w = s_ops->cdrom_ready() ? s_ops->cdrom_read() : 0;
    if (counter_in_ram(a)) {
      psx_write_word(a, w);
      dirty_ram_mark_executable_range(ram_addr(a), 4);
    }
    cd_history_word(w);
    a = counter(a + step);
    ++moved;
    --s.remaining;
  }
  leave(saved);
  s.banked -= moved;
  ch.madr = a;
  if (s.remaining != 0) return;
  cd_history_close(1);
  if (step == 4 && length != 0 && !in_capture_window(s.start)) {
    const int32_t lba = s_ops->cdrom_setloc_lba();
    if (lba >= 0) cd_log(lba, s.start, length);
    s_ops->capture_on(s.start, length, memory_get_ram_ptr() + s.start);
  }
  s_cdrom = {};
  set_delayed(3, {});
  complete_transfer(3);
}

// ---------------------------------------------------------------------------
// Event queries
// ---------------------------------------------------------------------------

uint32_t cycles_to_irq(uint32_t mask, bool deliverable) {
  if (!(mask & 8)) return kNever;
  auto counts = [deliverable](int c) {
    return !deliverable || ((s_dicr & 0x800000u) && (s_dicr & (1u << (16 + c))));
  };
  uint32_t next = kNever;
  auto stream = [&](const Stream& s, int c) {
    if (s.active && s.remaining > 0 && counts(c)) next = min_u32(next, s.remaining > s.banked ? s.remaining - s.banked : 0);
  };
  stream(s_mdec[0], 0);
  stream(s_mdec[1], 1);
  stream(s_cdrom, 3);
  if (s_walker.active && counts(2)) next = min_u32(next, dma_gpu_ll_cycles_to_event(&s_walker));
  for (uint32_t m = s_delayed_mask; m != 0; m &= m - 1) {
    const int c = __builtin_ctz(m);
    if (counts(c)) next = min_u32(next, s_delayed[c].cycles);
  }
  return next;
}

// Snapshot field access, little-endian.
struct Writer {
  uint8_t* p;
  void u8(uint8_t v) { *p++ = v; }
  void u32(uint32_t v) {
    psx_put_le32(p, v);
    p += 4;
  }
  void stream(const Stream& s) {
    u8(s.active);
    u8(s.started);
    u32(s.total);
    u32(s.remaining);
    u32(s.banked);
    u32(s.start);
  }
};
struct Reader {
  const uint8_t* p;
  uint8_t u8() { return *p++; }
  uint32_t u32() {
    const uint32_t v = psx_get_le32(p);
    p += 4;
    return v;
  }
  Stream stream() {
    Stream s;
    s.active = u8();
    s.started = u8();
    s.total = u32();
    s.remaining = u32();
    s.banked = u32();
    s.start = u32();
    return s;
  }
};

}  // namespace

extern "C" {

int32_t g_dma_exec_depth = 0;
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
uint32_t g_dma_initiator_pc = 0;

void dma_init(void) {
  std::memset(s_ch, 0, sizeof s_ch);
  s_dpcr = kDpcrReset;
  s_dicr = 0;
  std::memset(s_mdec, 0, sizeof s_mdec);
  s_cdrom = {};
  std::memset(s_delayed, 0, sizeof s_delayed);
  s_delayed_mask = 0;
  dma_gpu_ll_cancel(&s_walker);
  std::memset(s_initiator_pc, 0, sizeof s_initiator_pc);
  dma_debug_clear_trace();
  dma_debug_clear_cdrom_history();
}

uint32_t dma_read(uint32_t addr) {
  if (addr == 0x1F8010F0u) return s_dpcr;
  if (addr == 0x1F8010F4u) return dicr_read();
  if (addr >= 0x1F801080u && addr < 0x1F8010F0u) {
    const int c = int((addr - 0x1F801080u) >> 4);
    switch (addr & 0xC) {
      case 0:
        return s_ch[c].madr;
      case 4:
        return s_ch[c].bcr;
      case 8:
        if (c == 2) {
          ++s_ot.reads_total;
          if (s_walker.active) ++s_ot.reads_in_walk;
        }
        // Channel 6 keeps only bits 24, 28 and 30; bit 1 (step -4) reads 1.
        if (c == 6) return (s_ch[6].chcr & kOtcChcrBits) | 2u;
        return s_ch[c].chcr;
      default:
        return 0;
    }
  }
  ++g_io_openbus_reads;
  return 0;
}

void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

void dma_write_masked(uint32_t addr, uint32_t value, uint32_t lanes) {
  auto merge = [value, lanes](uint32_t old) { return old ^ (lanes & (value ^ old)); };
  if (addr == 0x1F8010F0u) {
    const uint32_t before = s_dpcr;
    s_dpcr = merge(s_dpcr);
    // A channel runs once both its start bit and its enable bit are set,
    // whichever came last: a start the disabled channel kept waiting now
    // begins.
    for (int c = 0; c < 7; ++c) {
      const uint32_t enable = 8u << (4 * c);
      if ((s_dpcr & enable) && !(before & enable) && (s_ch[c].chcr & kChcrStart) && !in_progress(c)) {
        try_execute(c);
      }
    }
    return;
  }
  if (addr == 0x1F8010F4u) {
    const uint32_t before = dicr_read();
    const uint32_t istat_before = i_stat;
    const uint32_t w = lanes & kDicrWritable;
    s_dicr = (s_dicr & ~w) | (value & w);
    s_dicr &= ~(value & lanes & kDicrFlags);
    if (!(before >> 31)) {
      const bool forced = (value & lanes & 0x8000u) != 0;
      const bool flagged = (s_dicr & 0x800000u) && (s_dicr & kDicrFlags);
      if (forced || flagged) psx_irq_raise(3, (s_dicr & kDicrFlags) >> 24);
    }
    trace(kDmaTraceDicrWrite, -1, 0, addr, value, lanes, before, istat_before);
    return;
  }
  if (addr >= 0x1F801080u && addr < 0x1F8010F0u) {
    const int c = int((addr - 0x1F801080u) >> 4);
    Channel& ch = s_ch[c];
    switch (addr & 0xC) {
      case 0:
        // Bits 24-31 do not exist (they read 0).
        ch.madr = merge(ch.madr) & 0x00FFFFFFu;
        return;
      case 4:
        ch.bcr = merge(ch.bcr);
        return;
      case 8:
        ch.chcr = merge(ch.chcr);
        if (c == 6) ch.chcr = (ch.chcr & kOtcChcrBits) | 2u;
        if (lanes & kChcrStart) {
          if (value & kChcrStart) {
            try_execute(c);
          } else {
            cancel(c);
          }
        }
        return;
      default:
        return;
    }
  }
  ++g_io_openbus_writes;
}

void dma_advance(uint32_t n) {
  // Each stream's step begins by returning when the stream is not active.
  if (s_mdec[0].active) advance_mdec(0, n);
  if (s_mdec[1].active) advance_mdec(1, n);
  if (walker_running()) advance_walker(n);
  if (s_cdrom.active) advance_cdrom(n);
  // Channels in rising order, the mask read again after each one: an entry
  // a completion sets for a later channel is stepped in the same pass.
  for (uint32_t m = s_delayed_mask; m != 0;) {
    const int c = __builtin_ctz(m);
    Delayed& d = s_delayed[c];
    if (d.cycles > n) {
      d.cycles -= n;
    } else {
      set_delayed(c, {});
      complete_transfer(c);
    }
    m = s_delayed_mask & ~((2u << c) - 1u);
  }
}

uint32_t dma_cycles_to_internal_event(void) {
  uint32_t next = kNever;
  const Stream& m0 = s_mdec[0];
  if (m0.active && m0.remaining > 0 && (s_ch[0].chcr & kChcrStart) && channel_enabled(0)) {
    if (!(s_ch[0].chcr & 1) || s_ops->mdec_write_ready()) next = 1;
  }
  const Stream& m1 = s_mdec[1];
  if (m1.active && m1.remaining > 0 && (s_ch[1].chcr & kChcrStart) && channel_enabled(1)) {
    if (s_ch[1].chcr & 1) {
      next = 1;
    } else if (s_ops->mdec_read_ready() || mdec_out_forced_words() > 0) {
      next = min_u32(next, m1.banked >= 14 ? 1 : 14 - m1.banked);
    }
  }
  if (s_cdrom.active && s_cdrom.remaining > 0 && (s_ch[3].chcr & kChcrStart) && channel_enabled(3)) {
    if ((s_ch[3].chcr & 1) || cdrom_word_ready()) next = 1;
  }
  if (walker_running()) next = min_u32(next, dma_gpu_ll_cycles_to_event(&s_walker));
  for (uint32_t m = s_delayed_mask; m != 0; m &= m - 1) next = min_u32(next, s_delayed[__builtin_ctz(m)].cycles);
  return next;
}

uint32_t dma_cycles_to_irq(uint32_t mask) { return cycles_to_irq(mask, false); }
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask) { return cycles_to_irq(mask, true); }

uint32_t dma_get_dicr(void) { return dicr_read(); }
uint32_t dma_get_dpcr(void) { return s_dpcr; }
int dma_gpu_linked_list_active(void) { return s_walker.active ? 1 : 0; }
uint32_t dma_gpu_walk_words_sure(uint32_t limit) {
  if (!walker_running() || s_mdec[0].active || s_mdec[1].active || s_cdrom.active) return 0;
  // limit words are sure when limit + 1 cycles are (the last cycle is
  // left out below).
  const uint32_t sure = walker_cycles_sure(limit >= 2 && limit < kSureAheadLimit ? limit + 1 : kSureAheadLimit);
  uint32_t n = sure > 1 ? sure - 1 : 0;
  for (uint32_t m = s_delayed_mask; m != 0; m &= m - 1) {
    const uint32_t d = s_delayed[__builtin_ctz(m)].cycles;
    n = min_u32(n, d > 0 ? d - 1 : 0);
  }
  return n;
}

uint32_t dma_gpu_walk_words(uint32_t n) {
  uint64_t raises = 0, now_raises = 0;
  interrupts_raise_digest(&raises);
  const Context saved = enter(2);
  uint32_t done = 0;
  while (done < n) {
    ++done;
    ++psx_cycle_count;
    if (dma_gpu_ll_word_inside(&s_walker)) {
      // A word inside its node: the walker's step with its callbacks
      // called directly.
      const uint32_t at = dma_gpu_ll_word_address(&s_walker);
      uint32_t address, word;
      if (ll_plain_ram()) {
        address = at & ll_ram_mask();
        std::memcpy(&word, g_psx_ram + address, 4);
      } else {
        address = ll_resolve(nullptr, at);
        word = ll_read(nullptr, address);
      }
      ll_emit(nullptr, address, word);
      GpuLlDirect direct;
      dma_gpu_ll_steps::word_sent(&s_walker, direct);
    } else {
      walker_advance(1);
    }
    interrupts_raise_digest(&now_raises);
    if (now_raises != raises) break;
  }
  leave(saved);
  // No delayed completion falls within the words: each only comes nearer.
  for (uint32_t m = s_delayed_mask; m != 0; m &= m - 1) s_delayed[__builtin_ctz(m)].cycles -= done;
  return done;
}

int dma_cdrom_transfer_active(void) {
  return s_cdrom.active && (s_ch[3].chcr & kChcrStart) && channel_enabled(3) && !(s_ch[3].chcr & 1) ? 1 : 0;
}

int dma_host_cdrom_write(uint32_t addr, const void* words, uint32_t length, int32_t lba) {
  if ((addr & 3) != 0 || (length & 3) != 0 || (words == nullptr && length != 0)) return 0;
  const uint32_t dest = ram_addr(addr);
  if (uint64_t(dest) + length > g_psx_ram_size) return 0;
  if (length == 0) return 1;
  const bool captured = !in_capture_window(dest);
  const Context saved = {g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr, g_dma_initiator_pc};
  ++g_dma_exec_depth;
  g_dma_cur_ch = 3;
  g_dma_cur_madr = dest;
  g_dma_cur_bcr = length / 4;
  if (captured) s_ops->capture_before(dest, length);
  const uint8_t* src = static_cast<const uint8_t*>(words);
  for (uint32_t i = 0; i < length; i += 4) {
    uint32_t w;
    std::memcpy(&w, src + i, 4);
    psx_write_word(dest + i, w);
  }
  dirty_ram_mark_executable_range(dest, length);
  if (captured) {
    if (lba >= 0) cd_log(lba, dest, length);
    s_ops->capture_on(dest, length, memory_get_ram_ptr() + dest);
  }
  leave(saved);
  return 1;
}

uint32_t dma_snapshot_bytes(void) { return kSnapshotBytes; }

void dma_snapshot_write(uint8_t* buf) {
  if (buf == nullptr) return;
  Writer w{buf};
  for (const Channel& ch : s_ch) {
    w.u32(ch.madr);
    w.u32(ch.bcr);
    w.u32(ch.chcr);
  }
  w.u32(s_dpcr);
  w.u32(s_dicr);
  w.stream(s_mdec[0]);
  w.stream(s_mdec[1]);
  w.stream(s_cdrom);
  const DmaGpuLinkedList& l = s_walker;
  w.u8(l.active);
  w.u8(l.state);
  w.u8(l.node_accepted);
  w.u8(l.stopped_early);
  for (uint32_t v : {l.start, l.current_node, l.next_node, l.node_words, l.word_index, l.cycles_to_next_step, l.nodes,
                     l.node_limit, l.steps, l.rank}) {
    w.u32(v);
  }
  for (const Delayed& d : s_delayed) {
    w.u8(d.pending);
    w.u32(d.words);
    w.u32(d.cycles);
  }
}

int dma_snapshot_read(const uint8_t* buf, uint32_t size) {
  if (buf == nullptr || size != kSnapshotBytes) return 0;
  // Everything is decoded and checked before anything is replaced, so a
  // refused section leaves the running state as it was.
  Reader r{buf};
  Channel ch[7];
  for (Channel& c : ch) {
    c.madr = r.u32();
    c.bcr = r.u32();
    c.chcr = r.u32();
  }
  const uint32_t dpcr = r.u32();
  const uint32_t dicr = r.u32();
  const Stream m0 = r.stream();
  const Stream m1 = r.stream();
  const Stream cd = r.stream();
  DmaGpuLinkedList l{};
  l.active = r.u8();
  l.state = r.u8();
  l.node_accepted = r.u8();
  l.stopped_early = r.u8();
  for (uint32_t* f : {&l.start, &l.current_node, &l.next_node, &l.node_words, &l.word_index, &l.cycles_to_next_step,
                      &l.nodes, &l.node_limit, &l.steps, &l.rank}) {
    *f = r.u32();
  }
  Delayed delayed[7];
  for (Delayed& d : delayed) {
    d.pending = r.u8();
    d.words = r.u32();
    d.cycles = r.u32();
  }
  // A node holds at most 255 words and a walk at most 0x40000 headers; a
  // section beyond them would let a restored walk run without end.
  if (l.word_index > l.node_words || l.state >= 4 || l.node_words > 0xFF || l.node_limit > kWalkNodeLimit) return 0;
  // No transfer the controller starts moves more than 0x80000 words; a
  // stream beyond that (or with more words left than it had) would make one
  // restored advance feed a device for minutes.
  for (const Stream* st : {&m0, &m1, &cd}) {
    if (st->total > kInsaneWords || st->remaining > st->total) return 0;
  }

  const bool was_walking = s_walker.active != 0;
  cd_history_close(2);
  std::memcpy(s_ch, ch, sizeof s_ch);
  s_dpcr = dpcr;
  s_dicr = dicr & 0x7FFFFFFFu;
  s_mdec[0] = m0;
  s_mdec[1] = m1;
  s_cdrom = cd;
  s_walker = l;
  std::memcpy(s_delayed, delayed, sizeof s_delayed);
  delayed_mask_refresh();
  if (was_walking) s_ops->ws_end();
  if (s_walker.active) {
    s_ops->ws_begin();
    s_ops->ws_prepass(s_walker.start);
    s_ops->ws_restore_rank(s_walker.rank);
  }
  return 1;
}

uint64_t cd_dma_log_get_total(void) { return s_cd_log_total; }

int cd_dma_log_get_entry(uint64_t i, int32_t* lba, uint32_t* addr, uint32_t* len) {
  const bool kept = i < s_cd_log_total && s_cd_log_total - i <= kCdLogRing;
  const CdLogEntry e = kept ? s_cd_log[i % kCdLogRing] : CdLogEntry{-1, 0, 0};
  if (lba != nullptr) *lba = e.lba;
  if (addr != nullptr) *addr = e.addr;
  if (len != nullptr) *len = e.len;
  return kept ? 1 : 0;
}

void dma_debug_get_state(DmaDebugState* out) {
  if (out == nullptr) return;
  out->dpcr = s_dpcr;
  out->dicr = dicr_read();
  for (int c = 0; c < 7; ++c) {
    DmaDebugChannel& d = out->ch[c];
    d.madr = s_ch[c].madr;
    d.bcr = s_ch[c].bcr;
    d.chcr = s_ch[c].chcr;
    const Stream* s = c < 2 ? &s_mdec[c] : c == 3 ? &s_cdrom : nullptr;
    d.active = 0;
    d.remaining = 0;
    d.banked = 0;
    if (s != nullptr && s->active) {
      d.active = 1;
      d.remaining = s->remaining;
      d.banked = s->banked;
    } else if (c == 2 && s_walker.active) {
      d.active = 1;
    } else if (s_delayed[c].pending) {
      d.active = 1;
      d.remaining = s_delayed[c].words;
      d.banked = s_delayed[c].cycles;
    }
  }
}

uint64_t dma_debug_get_trace(const DmaTraceEntry** ring) {
  if (ring != nullptr) *ring = s_trace;
  return s_trace_seq;
}

void dma_debug_clear_trace(void) {
  support_zero_pages(s_trace, sizeof s_trace);
  s_trace_seq = 0;
}

uint64_t dma_debug_get_cdrom_history(const DmaCdromHistory** ring) {
  if (ring != nullptr) *ring = s_cd_hist;
  return s_cd_hist_seq;
}

void dma_debug_clear_cdrom_history(void) {
  support_zero_pages(s_cd_hist, sizeof s_cd_hist);
  s_cd_hist_seq = 0;
  s_cd_hist_active = nullptr;
}

void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* out) {
  if (out == nullptr) return;
  *out = s_ot;
  out->active = s_walker.active;
  out->initiator_pc = s_initiator_pc[2];
}

void dma_debug_get_gpu_hold(DmaGpuHoldStats* stats, const DmaGpuHoldEntry** ring) {
  if (stats != nullptr) *stats = s_hold_stats;
  if (ring != nullptr) *ring = s_hold_ring;
}

}  // extern "C"

void dma_set_device_ops(const DmaDeviceOps* ops) { s_ops = ops != nullptr ? ops : &dma_device_ops_real; }
