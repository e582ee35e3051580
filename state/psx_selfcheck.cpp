// The determinism self-check (see psx_selfcheck.h).
#include "state/psx_selfcheck.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/psx_cycle_scale.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "interp/overlay_loader.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "state/state_frontend.h"
#include "support/frame_count.h"

namespace {

// Tests whether the guest replays identically from a snapshot. At intervals it opens a window: it
// saves the machine, records pads and state digests for a span of frames, then reloads the
// snapshot for optional priming passes and three counted replays fed with the recorded pads.
// psx_selfcheck_finish_frame moves the phases on at each frame's end, while psx_selfcheck_poll and
// psx_selfcheck_flush_load do the saving and reloading. Replay 2 against 1 is reported as cold and
// 3 against 2 as warm; the warm result alone decides pass or fail.
constexpr uint32_t kMaxSpan = 120;

// Raw values kept beside a frame's digests, so a mismatch can be logged with registers and cycle
// counts and not just with the names of the differing parts.
struct RefFrame {
  uint32_t gpr[32];
  uint64_t cycles;
  uint32_t csv;
  uint32_t raw_pc;
};

// 0 is off, 1 waits for the next window, 2 is armed for the snapshot, 3 records, 4 waits for a
// reload and 5 replays. Several functions test ranges of these numbers, so their order matters.
int s_phase = 0;
CPUState* s_cpu = nullptr;
uint32_t s_bios = 0, s_entry = 0;
uint32_t s_interval = 600, s_span = 32, s_prime = 1, s_rate = 75, s_seed = 12648430;
int s_fault = 0, s_mash = 0;

// The recording pass: its pads are fed to each replay, and its digests are what replay 1 is
// measured against for drift.
SelfcheckFrameRecord s_rec[kMaxSpan];
// Digests of the latest counted replay. Each one overwrites them after its comparison, so replay 3
// is judged against replay 2 and not against replay 1.
SelfcheckFrameRecord s_r1[kMaxSpan];
RefFrame s_r1_regs[kMaxSpan];
// Pads of the frame in progress; they move into s_rec when that frame ends.
PsxNetPad s_staged[8];

// The state right after the first counted reload.
NetplayCoreDigestParts s_post_parts;
uint32_t s_post_gpr[32];
uint32_t s_post_pc = 0;
uint64_t s_post_cycles = 0, s_post_host_frame = 0;

// Owned heap buffer with the window's snapshot. It has to outlive all passes, since each of them
// reloads it; free_blob releases it.
uint8_t* s_blob = nullptr;
size_t s_blob_len = 0;
uint32_t s_snap_boundary = 0, s_snap_csv = 0;
uint64_t s_snap_host_frame = 0;

// s_boundary counts finished frames, and the next window and the deadlines are given in that
// count.
uint32_t s_boundary = 0, s_next_window = 900, s_window_no = 0, s_arm_deadline = 0;
uint32_t s_pass = 0, s_prime_left = 0;
int s_warming = 0;
uint32_t s_replay_idx = 0;
// While this is 1 the pending reload belongs to psx_selfcheck_flush_load, and the poll leaves it
// alone.
int s_load_after_present = 0;
uint32_t s_warm_mis = 0, s_warm_first = 0, s_cold_mis = 0, s_cold_first = 0;
uint32_t s_drift = 0, s_drift_first = 0;
char s_drift_parts[96];
uint32_t s_windows_passed = 0, s_windows_failed = 0;
uint32_t s_mash_rng = 12648430, s_mash_word = 0xFFFF, s_mash_hold_left = 0, s_mash_edges = 0;
uint32_t s_mash_last_boundary = 0xFFFFFFFFu;

// Reads a decimal setting. An unset or empty variable, or one without a leading number, gives the
// default; text after the number is ignored and the result is clamped. With a range of 4 to 120,
// "500" gives 120 and "40x" gives 40.
uint32_t env_clamped(const char* name, uint32_t def, uint32_t lo, uint32_t hi) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return def;
  char* end = nullptr;
  const long long n = std::strtoll(v, &end, 10);
  if (end == v) return def;
  if (n < (long long)lo) return lo;
  if (n > (long long)hi) return hi;
  return uint32_t(n);
}

uint32_t xorshift(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  // Zero is the one state xorshift cannot leave, so it is replaced by a fixed nonzero value.
  return x != 0 ? x : 0xA5A5A5A5u;
}

constexpr uint16_t kMashButtons[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                       0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

// Keeps the current button word until its hold runs out, then draws a new one: about s_rate in 100
// draws press one to three table buttons, the others release everything. Each draw follows from
// s_mash_rng, so the same seed gives the same sequence.
void mash_step() {
  if (s_mash_hold_left > 0) {
    --s_mash_hold_left;
    return;
  }
  const uint32_t before = s_mash_word;
  const uint32_t r1 = xorshift(s_mash_rng);
  if (r1 % 100 < s_rate) {
    const uint32_t r2 = xorshift(r1);
    const uint32_t k = r2 % 3;
    uint32_t last = xorshift(r2);
    uint32_t bits = kMashButtons[last % 12];
    for (uint32_t i = 0; i < k; ++i) {
      last = xorshift(last);
      bits |= kMashButtons[last % 12];
    }
    const uint32_t g = xorshift(last);
    // This bit is not in the table and has its own chance of 8 in 100 per press.
    if (g % 100 < 8) bits |= 0x0008;
    // Pad words are active low: pressed bits are collected as ones and then inverted. Bits 0x0010
    // and 0x0040 together give 0xFFAF, and 0xFFFF means nothing is held.
    s_mash_word = ~bits & 0xFFFFu;
    s_mash_rng = xorshift(g);
    // Counts the further calls that keep this word, so a press lasts two to four frames and a
    // release one to three.
    s_mash_hold_left = s_mash_rng % 3 + 1;
  } else {
    s_mash_word = 0xFFFF;
    s_mash_rng = xorshift(r1);
    s_mash_hold_left = s_mash_rng % 3;
  }
  if (s_mash_word != before) ++s_mash_edges;
}

// Fills in the digests from a prepared copy of the CPU and leaves r->pads alone; recording stores
// the pads just before this call, and replays copy them from the recording afterwards.
void take_record(SelfcheckFrameRecord* r) {
  CPUState copy;
  psx_netplay_rb_cpu_for_present_digest(&copy, s_cpu);
  netplay_core_digest_parts(&copy, &r->core);
  r->av = netplay_av_digest();
  r->aux = netplay_aux_digest();
  r->cd = netplay_cdrom_digest();
  r->spad = netplay_spad_digest();
  r->dma = netplay_dma_digest();
  netplay_sio_digest_parts(r->sio);
}

// The differing parts, comma-separated ("-" when none); their number.
int diff_parts(const SelfcheckFrameRecord& a, const SelfcheckFrameRecord& b, char* out, size_t size) {
  struct Part {
    const char* name;
    uint32_t x, y;
  } parts[] = {{"cpu", a.core.cpu, b.core.cpu}, {"clk", a.core.clk, b.core.clk}, {"tim", a.core.tim, b.core.tim},
               {"ram", a.core.ram, b.core.ram}, {"dirty", a.core.dirty, b.core.dirty}, {"av", a.av, b.av},
               {"aux", a.aux, b.aux},           {"cd", a.cd, b.cd},                     {"spad", a.spad, b.spad},
               {"dma", a.dma, b.dma},           {"sioR", a.sio[0], b.sio[0]},           {"sioP", a.sio[1], b.sio[1]},
               {"sioM", a.sio[2], b.sio[2]},    {"sioT", a.sio[3], b.sio[3]}};
  int n = 0;
  size_t used = 0;
  if (out != nullptr && size > 0) out[0] = '\0';
  for (const Part& p : parts) {
    if (p.x == p.y) continue;
    if (out != nullptr && size > 0) {
      const int w = std::snprintf(out + used, size - used, "%s%s", n ? "," : "", p.name);
      // A name that does not fit leaves used where it was, so the next one is written over the cut
      // text. It is still counted in n.
      if (w > 0 && used + size_t(w) < size) used += size_t(w);
    }
    ++n;
  }
  if (n == 0 && out != nullptr && size > 1) std::snprintf(out, size, "-");
  return n;
}

void dump_gpr_diff(const uint32_t* recorded, const CPUState* cpu, const char* label) {
  char list[400];
  size_t used = 0;
  int n = 0;
  list[0] = '\0';
  // Stops after twelve registers. An entry takes at most 22 characters, so 264 in all, and the
  // 400-byte list is never cut short.
  for (int r = 0; r < 32 && n < 12; ++r) {
    if (recorded[r] == cpu->gpr[r]) continue;
    const int w = std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", n ? " " : "", r, recorded[r],
                                cpu->gpr[r]);
    if (w > 0 && used + size_t(w) < sizeof list) used += size_t(w);
    ++n;
  }
  std::fprintf(stderr, "velkarion: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)",
               n == 12 ? " ..." : "");
  interrupts_log_last_vblank_irqctx(label);
}

void free_blob() {
  std::free(s_blob);
  s_blob = nullptr;
  s_blob_len = 0;
}

// Gives up the window from whatever phase it is in: the snapshot is freed, the overlay load freeze
// is lifted and a full interval passes before the next try. Neither tally changes, so an aborted
// window counts as neither passed nor failed.
void cancel(const char* reason) {
  std::fprintf(stderr, "velkarion: selfcheck win#%u aborted (%s)\n", s_window_no, reason);
  free_blob();
  overlay_loader_set_load_freeze(0);
  s_load_after_present = 0;
  s_warming = 0;
  s_phase = 1;
  s_next_window = s_boundary + s_interval;
}

void report() {
  char drift[160];
  if (s_drift > 0) {
    std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_span, s_drift_first,
                  s_drift_parts);
  } else {
    std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_span);
  }
  char mash[32] = "";
  if (s_mash) std::snprintf(mash, sizeof mash, " mash_edges=%u", s_mash_edges);
  // Drift and cold mismatches are printed but do not decide: cold 5/32 with warm 0/32 is still a
  // PASS.
  if (s_warm_mis > 0) {
    ++s_windows_failed;
    std::fprintf(stderr,
                 "velkarion: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) "
                 "mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)%s\n",
                 s_window_no, s_warm_mis, s_span, s_warm_first, s_cold_mis, s_span, s_cold_first, drift,
                 s_windows_passed, s_windows_failed, mash);
  } else {
    ++s_windows_passed;
    std::fprintf(stderr,
                 "velkarion: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                 "(pass=%u fail=%u)%s\n",
                 s_window_no, s_span, s_span, s_cold_mis, s_span, drift, s_windows_passed, s_windows_failed, mash);
  }
  overlay_loader_set_load_freeze(0);
}

// Reloads the window's snapshot and resumes the guest at its pc; returns
// only when it cancelled. Nothing here owns a destructor (the resume is a
// long jump).
void do_load(const char* via) {
  if (s_cpu == nullptr) {
    cancel("load with null cpu");
    return;
  }
  if (s_blob == nullptr) {
    cancel("no snap blob");
    return;
  }
  s_load_after_present = 0;
  uint64_t bless[8] = {};
  psx_kernel_bless_stats(bless);
  std::fprintf(stderr,
               "velkarion: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
               "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
               "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
               s_window_no, s_warming ? 0 : int(s_pass + 1), via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
               psx_last_irq_check_pc(), (unsigned long long)psx_last_irq_check_cycle(),
               (unsigned long long)psx_interrupt_total_checks(), unsigned(psx_interrupt_fast_maintenance()),
               g_dirty_ram_code_gen, (unsigned long long)0, (unsigned long long)0, g_ls_suppress_record, g_ls_mode,
               g_idle_skip_enabled, overlay_loader_registered_count(), dirty_ram_text_diverged_pages(),
               (unsigned long long)bless[0], (unsigned long long)bless[1]);
  if (boot_state_load_buffer(s_blob, s_blob_len, s_bios, s_entry, s_cpu) != 1) {
    cancel("snap load failed");
    return;
  }
  // These restores and resets all come before take_record below, so the post-load digests describe
  // the state from which the replay really starts.
  psx_cycles_resync_after_restore(s_cpu);
  interrupts_resync_after_restore();
  // The cycles since vblank and the host frame count were saved beside the blob; putting them back
  // starts each pass at the same point of the same frame number.
  interrupts_set_cycles_since_vblank(s_snap_csv);
  frame_count_restore(s_snap_host_frame);
  overlay_loader_clear_lazy_miss();
  spu_cd_audio_reset();
  state_frontend_on_rb_snap_loaded();
  gpu_vblank_release_present_flush_guard();
  gpu_vblank_clear_deferred_present();
  s_replay_idx = 0;
  if (s_warming) {
    s_phase = 5;
    std::fprintf(stderr, "velkarion: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no,
                 s_cpu->pc, s_span, via);
  } else {
    // s_pass still holds the number of counted loads already made. Zero means that the first
    // counted replay is about to start, so the previous window's mismatch counts are cleared here.
    if (s_pass == 0) {
      s_warm_mis = s_warm_first = s_cold_mis = s_cold_first = 0;
      s_drift = s_drift_first = 0;
      s_drift_parts[0] = '\0';
    }
    ++s_pass;
    s_phase = 5;
    SelfcheckFrameRecord now;
    std::memset(&now, 0, sizeof now);
    take_record(&now);
    // The first counted reload becomes the reference for the later two. This separates a restore
    // that already differs at the start from a replay that drifts apart afterwards.
    if (s_pass == 1) {
      s_post_parts = now.core;
      std::memcpy(s_post_gpr, s_cpu->gpr, sizeof s_post_gpr);
      s_post_pc = s_cpu->pc;
      s_post_cycles = psx_cycle_count;
      s_post_host_frame = frame_count();
      std::fprintf(stderr,
                   "velkarion: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                   "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                   s_window_no, s_cpu->pc, s_span, now.core.core, now.core.ram, now.core.cpu, now.core.clk,
                   (unsigned long long)psx_cycle_count, (unsigned long long)frame_count(),
                   overlay_loader_registered_count(), overlay_loader_load_frozen());
    } else {
      // Only the core parts are filled in. The other fields stay zero on both sides, so diff_parts
      // can name only cpu, clk, tim, ram and dirty here.
      SelfcheckFrameRecord a, b;
      std::memset(&a, 0, sizeof a);
      std::memset(&b, 0, sizeof b);
      a.core = s_post_parts;
      b.core = now.core;
      char parts[128];
      const int n = diff_parts(a, b, parts, sizeof parts);
      std::fprintf(stderr,
                   "velkarion: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                   "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d "
                   "freeze=%d\n",
                   s_window_no, int(s_pass), s_cpu->pc, s_span, n ? "MISMATCH" : "MATCH", parts, s_post_parts.core,
                   now.core.core, s_post_parts.ram, now.core.ram, s_post_parts.cpu, now.core.cpu, s_post_parts.clk,
                   now.core.clk, (unsigned long long)s_post_cycles, (unsigned long long)psx_cycle_count,
                   (unsigned long long)s_post_host_frame, (unsigned long long)frame_count(),
                   overlay_loader_registered_count(), overlay_loader_load_frozen());
      // The digests come from a prepared copy of the CPU, so the live registers are compared as
      // well and dumped even when the digests match.
      const bool gpr_differ = std::memcmp(s_post_gpr, s_cpu->gpr, sizeof s_post_gpr) != 0;
      char label[48];
      if (n > 0 || gpr_differ) {
        std::snprintf(label, sizeof label, n > 0 ? "win#%u post_load" : "win#%u post_load_gpr", s_window_no);
        dump_gpr_diff(s_post_gpr, s_cpu, label);
      }
      if (s_post_pc != s_cpu->pc) {
        std::fprintf(stderr, "velkarion: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no, s_post_pc,
                     s_cpu->pc);
      }
    }
  }
  // This leaves by a long jump, so the phase and all counters must be final before it.
  psx_scheduler_resume_at(s_cpu->pc);
}

// Accepts a nonzero, word-aligned, dispatchable address in the 0xBFC range or in RAM from 0x1000
// up, and refuses the three MIPS exception vectors. For example, 0x80010000 masks to 0x00010000
// and passes the range test, while 0x80000080 is refused.
bool snapshot_pc_ok(uint32_t pc) {
  if (pc == 0 || (pc & 3) != 0 || !psx_is_dispatchable(pc)) return false;
  if (pc == 0xBFC00180u || pc == 0x80000000u || pc == 0x80000080u) return false;
  if ((pc >> 20) == 0xBFC) return true;
  const uint32_t phys = pc & 0x1FFFFFFCu;
  return phys >= 0x1000 && phys < memory_get_ram_bytes();
}

void do_snapshot(CPUState* ctx, uint32_t hint) {
  // The resume PC the save slots and rewind take: the CPU's own pc comes
  // before the return-address register, which in interpreted code points
  // past the rest of the running function.
  uint32_t pc = savestate_pick_resume_pc(ctx, hint, nullptr);
  if (!snapshot_pc_ok(pc)) {
    // Tried in this order when the picked address is refused. If none passes, the phase stays 2
    // and later polls try again, until psx_selfcheck_finish_frame cancels the window at its
    // deadline.
    const uint32_t cands[5] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), ctx->gpr[PSX_REG_RA],
                               ctx->pc};
    pc = 0;
    for (uint32_t c : cands) {
      if (snapshot_pc_ok(c)) {
        pc = c;
        break;
      }
    }
  }
  if (pc == 0) return;  // wait for the next poll
  // The resume address goes into a copy, so the running CPU keeps its own pc.
  CPUState copy = *ctx;
  copy.pc = pc;
  free_blob();
  if (!boot_state_save_buffer_raw(&copy, s_bios, s_entry, &s_blob, &s_blob_len)) {
    cancel("snap save failed");
    return;
  }
  // The frame now running becomes index 0. With a snapshot at boundary 905 and a span of 32, the
  // recorded frames end at boundaries 905 to 936.
  s_snap_boundary = s_boundary;
  s_snap_csv = interrupts_get_cycles_since_vblank();
  s_snap_host_frame = frame_count();
  s_phase = 3;
  std::fprintf(stderr, "velkarion: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
               s_window_no, s_boundary, pc, s_blob_len, s_span, s_snap_csv, (unsigned long long)s_snap_host_frame,
               pc != hint ? " (picked)" : "");
}

// Handles the end of one replayed frame: applies its recorded pads, takes the digests and compares
// them with the reference for the current pass. The pads go in first, so the sio digests are taken
// with the recorded input in place.
void replay_frame(uint32_t idx) {
  for (int port = 0; port < 8; ++port) {
    if (s_rec[idx].pads[port].valid) psx_pad_apply_to_sio(port, &s_rec[idx].pads[port]);
  }
  SelfcheckFrameRecord now;
  std::memset(&now, 0, sizeof now);
  take_record(&now);
  char parts[128];
  // A priming pass needs the same pads but compares and stores nothing.
  if (s_warming) return;
  if (s_pass == 1) {
    std::memcpy(now.pads, s_rec[idx].pads, sizeof now.pads);
    s_r1[idx] = now;
    std::memcpy(s_r1_regs[idx].gpr, s_cpu->gpr, sizeof s_r1_regs[idx].gpr);
    s_r1_regs[idx].cycles = psx_cycle_count;
    s_r1_regs[idx].csv = interrupts_get_cycles_since_vblank();
    s_r1_regs[idx].raw_pc = s_cpu->pc;
    // Replay 1 is compared with the recording for the drift figure only; its own digests are
    // already stored as the reference for replay 2.
    if (diff_parts(s_rec[idx], now, parts, sizeof parts) > 0) {
      if (s_drift++ == 0) {
        s_drift_first = idx;
        std::snprintf(s_drift_parts, sizeof s_drift_parts, "%s", parts);
      }
    }
    return;
  }
  const int n = diff_parts(s_r1[idx], now, parts, sizeof parts);
  // Replay 2 logs only its first mismatch; replay 3 logs each one but dumps the registers just for
  // the first.
  if (s_pass == 2) {
    if (n > 0) {
      if (s_cold_mis++ == 0) {
        s_cold_first = idx;
        std::fprintf(stderr, "velkarion: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window_no, idx,
                     parts, s_r1_regs[idx].raw_pc, s_cpu->pc);
        char label[48];
        std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_window_no, idx);
        dump_gpr_diff(s_r1_regs[idx].gpr, s_cpu, label);
      }
    }
  } else if (n > 0) {
    const RefFrame& ref = s_r1_regs[idx];
    const SelfcheckFrameRecord& r = s_r1[idx];
    if (s_warm_mis++ == 0) s_warm_first = idx;
    std::fprintf(stderr,
                 "velkarion: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                 "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                 "host_f=%llu raw_pc=%08x/%08x\n",
                 s_window_no, idx, parts, r.core.core, now.core.core, r.core.ram, now.core.ram, r.core.cpu, now.core.cpu,
                 r.core.clk, now.core.clk, r.av, now.av, r.cd, now.cd, r.sio[3], now.sio[3],
                 (unsigned long long)ref.cycles, (unsigned long long)psx_cycle_count,
                 (long long)(psx_cycle_count - ref.cycles), ref.csv, interrupts_get_cycles_since_vblank(),
                 (unsigned long long)frame_count(), ref.raw_pc, s_cpu->pc);
    if (s_warm_mis == 1) {
      char label[48];
      std::snprintf(label, sizeof label, "win#%u idx=%u", s_window_no, idx);
      dump_gpr_diff(ref.gpr, s_cpu, label);
    }
  }
  // The new record is the reference of the next pass.
  std::memcpy(now.pads, s_rec[idx].pads, sizeof now.pads);
  s_r1[idx] = now;
  std::memcpy(s_r1_regs[idx].gpr, s_cpu->gpr, sizeof s_r1_regs[idx].gpr);
  s_r1_regs[idx].cycles = psx_cycle_count;
  s_r1_regs[idx].csv = interrupts_get_cycles_since_vblank();
  s_r1_regs[idx].raw_pc = s_cpu->pc;
}

// Chooses what follows a complete span: another priming pass, the next counted replay or the
// report. With s_prime at 1 the same snapshot is loaded four times, once for priming and three
// times counted.
void end_of_replay() {
  if (s_warming) {
    if (s_prime_left > 0) --s_prime_left;
    if (s_prime_left > 0) {
      std::fprintf(stderr, "velkarion: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no,
                   s_prime_left);
    } else {
      std::fprintf(stderr, "velkarion: selfcheck win#%u ambient-prime done \xE2\x80\x94 starting counted resims\n",
                   s_window_no);
      s_warming = 0;
      s_pass = 0;
    }
    s_phase = 4;
    s_load_after_present = 1;
    // Gives the reload ten boundaries to happen; after that, phase 4 cancels the window.
    s_arm_deadline = s_boundary + 10;
    return;
  }
  if (s_pass == 1 && s_fault) {
    // Flips one bit in replay 1's stored digest, halfway through the span. With a span of 32, a
    // guest that replays identically then shows a cold mismatch at index 16.
    const uint32_t idx = s_span / 2;
    s_r1[idx].core.ram ^= 1;
    std::fprintf(stderr, "velkarion: selfcheck win#%u fault injected idx=%u\n", s_window_no, idx);
  }
  if (s_pass < 3) {
    s_phase = 4;
    s_load_after_present = 1;
    s_arm_deadline = s_boundary + 10;
    return;
  }
  report();
  free_blob();
  s_phase = 1;
  s_next_window = s_boundary + s_interval;
}

}  // namespace

extern "C" {

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry) {
  const char* on = std::getenv("PSX_RB_SELFCHECK");
  s_phase = 0;
  // Any value that does not begin with 0 turns the check on.
  if (on == nullptr || on[0] == '\0' || on[0] == '0') return;
  s_interval = env_clamped("PSX_RB_SELFCHECK_INTERVAL", 600, 120, 1000000);
  s_span = env_clamped("PSX_RB_SELFCHECK_SPAN", 32, 4, 120);
  s_fault = int(env_clamped("PSX_RB_SELFCHECK_FAULT", 0, 0, 1));
  s_prime = env_clamped("PSX_RB_SELFCHECK_PRIME", 1, 0, 4);
  s_mash = int(env_clamped("PSX_RB_SELFCHECK_MASH", 0, 0, 1));
  s_rate = env_clamped("PSX_RB_SELFCHECK_MASH_RATE", 75, 1, 100);
  s_seed = env_clamped("PSX_RB_SELFCHECK_MASH_SEED", 12648430, 1, 4294967295u);
  // The phase is still 0 here, so returning leaves the other entry points idle.
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "velkarion: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
    return;
  }
  s_cpu = cpu;
  s_bios = bios_checksum;
  s_entry = entry;
  s_phase = 1;
  s_boundary = 0;
  // The first window opens after 900 finished frames at the earliest; later ones follow
  // s_interval.
  s_next_window = 900;
  s_window_no = 0;
  s_windows_passed = s_windows_failed = 0;
  s_mash_rng = s_seed;
  s_mash_word = 0xFFFF;
  s_mash_hold_left = 0;
  s_mash_edges = 0;
  s_mash_last_boundary = 0xFFFFFFFFu;
  free_blob();
  // Stays off for the whole run, between windows too.
  if (g_idle_skip_enabled) {
    g_idle_skip_enabled = 0;
    std::fprintf(stderr, "velkarion: selfcheck \xE2\x80\x94 idle_skip forced off\n");
  }
  std::fprintf(stderr, "velkarion: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
               s_interval, s_span, s_fault, s_prime, s_mash, s_rate, s_seed);
}

bool psx_selfcheck_enabled(void) { return s_phase != 0; }
// The ranges differ in where they begin: 2 once a window is armed, 3 once the snapshot exists and
// 4 once the recording is complete.
int psx_selfcheck_defer_present(void) { return s_phase >= 2 && s_phase <= 5; }
int psx_selfcheck_resim_active(void) { return s_phase >= 3 && s_phase <= 5; }
int psx_selfcheck_replay_input(void) { return s_phase >= 4 && s_phase <= 5; }
int psx_selfcheck_input_locked(void) { return s_phase >= 3 && s_phase <= 5; }
int psx_selfcheck_phase(void) { return s_phase; }
void psx_selfcheck_tally(uint32_t* passed, uint32_t* failed) {
  if (passed != nullptr) *passed = s_windows_passed;
  if (failed != nullptr) *failed = s_windows_failed;
}

// The last call for a port within a frame wins. Phase 2 counts too, because the snapshot can come
// in the middle of a frame and pads noted earlier in that frame still belong to index 0. The final
// 1 marks the pad valid; replay_frame skips ports without it.
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry,
                            uint8_t type) {
  if ((s_phase != 2 && s_phase != 3) || port < 0 || port > 7) return;
  s_staged[port] = PsxNetPad{buttons, lx, ly, rx, ry, type, 1};
}

// Replaces the buttons only; sticks and type stay as they were. It also works between windows, but
// not in phases 4 and 5, where the recorded pads are used.
int psx_selfcheck_mash_override(PsxNetPad* pad) {
  if (pad == nullptr || !s_mash || s_phase < 1 || s_phase > 3) return 0;
  pad->buttons = uint16_t(s_mash_word);
  return 1;
}

// Advances the phases at the end of a frame. before is the number of the frame that has just ended
// and indexes the recording, while s_boundary is already one higher and is what deadlines are
// compared with.
void psx_selfcheck_finish_frame(int hold) {
  if (s_phase == 0) return;
  // Netplay ends the check altogether; only a new psx_selfcheck_init can start it again.
  if (psx_netplay_active()) {
    std::fprintf(stderr, "velkarion: selfcheck off (netplay active)\n");
    free_blob();
    overlay_loader_set_load_freeze(0);
    s_phase = 0;
    return;
  }
  if (s_phase == 5) psx_scheduler_top_level_resume_clear();
  const uint32_t before = s_boundary++;
  if (s_mash && s_phase >= 1 && s_phase <= 3 && s_mash_last_boundary != before) {
    s_mash_last_boundary = before;
    mash_step();
  }
  switch (s_phase) {
    case 1:
      // A due window is not lost when one of these conditions fails; they are tested again at each
      // following frame.
      if (hold == 0 && s_boundary >= s_next_window && fntrace_is_game_started() && !gpu_display_is_depth24() &&
          !savestate_pending()) {
        ++s_window_no;
        std::memset(s_staged, 0, sizeof s_staged);
        // Stays in force through recording and all replays, until the report, a cancel or netplay
        // lifts it.
        overlay_loader_set_load_freeze(1);
        s_phase = 2;
        s_arm_deadline = s_boundary + 10;
      }
      break;
    case 2:
      // The frame ended without a snapshot, so its pads belong to no recorded frame.
      std::memset(s_staged, 0, sizeof s_staged);
      if (s_boundary > s_arm_deadline) cancel("no BB-edge save opportunity");
      break;
    case 3: {
      if (savestate_pending()) {
        cancel("user savestate during record");
        break;
      }
      const uint32_t idx = before - s_snap_boundary;
      if (idx < s_span) {
        std::memcpy(s_rec[idx].pads, s_staged, sizeof s_staged);
        take_record(&s_rec[idx]);
      }
      std::memset(s_staged, 0, sizeof s_staged);
      if (idx + 1 >= s_span) {
        s_pass = 0;
        s_prime_left = s_prime;
        // With s_prime at 0 the first reload is already counted replay 1.
        s_warming = s_prime != 0;
        s_phase = 4;
        s_load_after_present = 1;
        s_arm_deadline = s_boundary + 10;
      }
      break;
    }
    case 4:
      if (s_boundary > s_arm_deadline) cancel("no BB-edge load opportunity");
      break;
    case 5:
      if (savestate_pending()) {
        cancel("user savestate during replay");
        break;
      }
      // The last frame has to be compared before end_of_replay, which may print the report from
      // these counts.
      if (s_replay_idx < s_span) replay_frame(s_replay_idx);
      if (++s_replay_idx >= s_span) end_of_replay();
      break;
    default:
      break;
  }
}

// Saves the snapshot in phase 2. In phase 4 it leaves a reload marked for after the present to
// psx_selfcheck_flush_load.
void psx_selfcheck_poll(CPUState* ctx, uint32_t resume_pc) {
  if (s_phase != 2 && s_phase != 4) return;
  if (ctx == nullptr || psx_netplay_active()) return;
  if (s_phase == 2) {
    do_snapshot(ctx, resume_pc);
  } else if (!s_load_after_present) {
    do_load("poll");
  }
}

// Returns when there is nothing to load or the load was cancelled; otherwise do_load jumps into
// the guest, so code after this call does not run.
void psx_selfcheck_flush_load(void) {
  if (s_phase == 4 && s_load_after_present && !psx_netplay_active()) do_load("present");
}

}  // extern "C"
