/*
 * Logs to stderr how the machine moves during the 300 steps after arming, above all the stretches
 * in which the GP0 count stands still. post_load_probe_arm takes a base sample and opens the
 * window; each post_load_probe_step in it takes a new sample, works out the differences from the
 * one before and closes the window on the last step. Samples come through the g_plp_read pointer,
 * which starts as read_machine. Two small tables collect program counters while a stall lasts and
 * are printed when it ends. With the probe not enabled, arming leaves the window shut and a step
 * returns at once.
 */
#include "host/post_load_probe.h"

#include <cstdio>
#include <cstdlib>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/plp_cycle_diag.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/psx_vsync_query.h"
#include "core/scheduler.h"
#include "core/psx_dispatch.h"
#include "devices/cdrom.h"
#include "diag/debug_trace.h"
#include "gpu/gpu.h"
#include "host/sdl/sdl_adapter.h"
#include "render/gl/gl_probe.h"

namespace {

// What the running machine offers; the device service loop's cycle
// counters count only while cycle_diag_set has switched them on.
void read_machine(PlpSample* s) {
  *s = PlpSample{};
  s->gp0 = gpu_get_gp0_count();
  s->vb_raise = g_vblank_raise_count;
  s->stores = g_guest_store_count;
  s->cycles = psx_get_cycle_count();
  psx_interrupt_check_path_diag(s->chk);
  psx_vsync_query_hle_horizon_totals(&s->hz_hits, &s->hz_cycles);
  s->adv_calls = g_plp_adv_calls;
  s->adv_sum = g_plp_adv_sum;
  s->adv_max = g_plp_adv_max_chunk;
  g_plp_adv_max_chunk = 0;  // the largest advance is per step
  s->svc_calls = g_plp_svc_calls;
  s->host_ticks = sdl::GetPerformanceCounter();
  s->host_freq = sdl::GetPerformanceFrequency();
  // Without a CPU the fields below keep their values from PlpSample{}; without its read_word that
  // holds for the three read through it. Registers 31 and 28 are ra and gp, cop0 12 and 13 the
  // status and cause registers.
  if (CPUState* cpu = debug_cpu_ptr; cpu != nullptr) {
    s->pc = cpu->pc;
    s->ra = cpu->gpr[31];
    s->sr = cpu->cop0[12];
    s->cause = cpu->cop0[13];
    if (cpu->read_word != nullptr) {
      const uint32_t gp = cpu->gpr[28];
      s->gp9f8 = int32_t(cpu->read_word(gp + 0x9F8));
      s->gpa48 = int32_t(cpu->read_word(gp + 0xA48));
      s->tcb = psx_sched_current_tcb(cpu);
    }
  }
  s->irq_pc = psx_last_irq_check_pc();
  s->resume_pc = psx_compiled_irq_resume_pc();
  s->func = g_debug_current_func_addr;
  s->store_pc = g_debug_last_store_pc;
  s->disp = g_psx_dispatch_depth;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  s->fb_w = uint32_t(info.width);
  s->fb_h = uint32_t(info.height);
  s->fb_x = uint32_t(info.display_x);
  s->fb_y = uint32_t(info.display_y);
  s->fb_disabled = info.disabled;
  s->fb_24 = info.depth24;
  s->rect_dirty = gl_renderer_present_rect_dirty(info.display_x, info.display_y, info.width, info.height);
  CdromDebugSnapshot cd{};
  cdrom_debug_snapshot(&cd);
  s->cd_pending = cd.armed;
  s->cd_cmd = cd.armed_command;
  s->cd_delay = cd.armed_delay;
  s->cd_read = cd.reading;
  s->cd_read_delay = cd.read_delay;
  uint64_t checks = 0, dispatches = 0, cool = 0, entries = 0, blocks = 0;
  uint32_t in_exc = 0;
  psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cool, &entries, &blocks);
  s->exc = int32_t(in_exc);
  s->cool = int32_t(cool);
  s->istat = i_stat;
  s->imask = i_mask;
  // post_load_probe_step adds swaps, skips and dirty_marks to its totals without subtracting the
  // sample before, so a reader has to deliver them as counts for one step.
  gl_renderer_present_probe_take(&s->skips, &s->swaps, &s->dirty_marks, &s->forced);
}

void cycle_diag_set(int on) {
  if (on) {
    g_plp_adv_calls = g_plp_adv_sum = g_plp_svc_calls = 0;
    g_plp_adv_max_chunk = 0;
    gl_renderer_present_probe_reset();
  }
  g_plp_cycle_diag = on ? 1 : 0;
}

}  // namespace

// Arming and stepping call through these two pointers unchecked, so a replacement must not be
// null.
void (*g_plp_read)(PlpSample* out) = read_machine;
void (*g_plp_cycle_diag_set)(int on) = cycle_diag_set;

namespace {

// The armed message spells out 300 as well, so both must change together.
constexpr int kProbeFrames = 300;
constexpr int kPcSlots = 8;

struct PcTable {
  uint32_t pc[kPcSlots];
  uint32_t n[kPcSlots];
  int used;
};

// -1 until the environment is read, then 0 or 1; post_load_probe_reset puts -1 back so that the
// next arming reads it again.
int s_post_load_probe_enabled = -1;
int s_post_load_probe_left = 0;
int s_post_load_probe_i = 0;
PlpSample s_base{};
uint64_t s_tot_swaps = 0, s_tot_skips = 0, s_tot_dirty = 0, s_tot_gp0 = 0;
int s_stall_run = 0;
bool s_in_stall = false;
PcTable s_stall_pc{};
PcTable s_live_pc{};

bool probe_enabled(void) {
  if (s_post_load_probe_enabled < 0) {
    const char* v = std::getenv("PSX_POST_LOAD_PROBE");
    // Looks at the first character alone: "1" and "10" switch the probe on, "true" does not.
    s_post_load_probe_enabled = v != nullptr && v[0] == '1' ? 1 : 0;
  }
  return s_post_load_probe_enabled == 1;
}

void count_pc(PcTable* t, uint32_t pc) {
  for (int i = 0; i < t->used; ++i) {
    if (t->pc[i] == pc) {
      if (t->n[i] != 0xFFFFFFFFu) t->n[i] += 1;
      return;
    }
  }
  // With eight addresses stored a new one is dropped, while those already in the table go on
  // counting.
  if (t->used >= kPcSlots) return;
  t->pc[t->used] = pc;
  t->n[t->used] = 1;
  t->used += 1;
}

void dump(const PcTable& t, const char* name, const char* tag) {
  if (t.used == 0) return;
  std::fprintf(stderr, "post_load_probe %s (%s):", name, tag != nullptr ? tag : "");
  for (int i = 0; i < t.used; ++i) std::fprintf(stderr, " 0x%08X\xC3\x97%u", t.pc[i], t.n[i]);
  std::fputc('\n', stderr);
}

using ull = unsigned long long;
// Unsigned subtraction stays right when a 64-bit counter wraps between two samples. The cast is
// there because %llu wants unsigned long long, which uint64_t need not be.
ull d(uint64_t now, uint64_t before) { return ull(now - before); }

}  // namespace

void post_load_probe_stall_pc_dump(const char* tag) { dump(s_stall_pc, "stall_pcs", tag); }
void post_load_probe_live_pc_dump(const char* tag) { dump(s_live_pc, "live_pcs", tag); }

int post_load_probe_left(void) { return s_post_load_probe_left; }

void post_load_probe_reset(void) {
  s_post_load_probe_enabled = -1;
  s_post_load_probe_left = 0;
}

// Arming again during a window starts over with 300 steps; if the probe is off, it shuts the
// window and the diagnostics instead.
void post_load_probe_arm(void) {
  if (!probe_enabled()) {
    s_post_load_probe_left = 0;
    g_plp_cycle_diag_set(0);
    return;
  }
  g_plp_read(&s_base);
  g_plp_cycle_diag_set(1);
  s_post_load_probe_left = kProbeFrames;
  s_post_load_probe_i = 0;
  s_tot_swaps = s_tot_skips = s_tot_dirty = s_tot_gp0 = 0;
  s_stall_run = 0;
  s_in_stall = false;
  s_stall_pc = PcTable{};
  s_live_pc = PcTable{};
  std::fprintf(stderr,
               "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

void post_load_probe_step(int turbo, int reached) {
  if (s_post_load_probe_left <= 0) return;
  s_post_load_probe_i += 1;
  s_post_load_probe_left -= 1;
  const int i = s_post_load_probe_i;
  PlpSample s;
  g_plp_read(&s);
  // The new sample becomes the base at once, so differences span one step and not the time since
  // arming.
  const PlpSample b = s_base;
  s_base = s;
  s_tot_swaps += s.swaps;
  s_tot_skips += s.skips;
  s_tot_dirty += s.dirty_marks;
  const uint64_t gp0 = s.gp0 - b.gp0;
  s_tot_gp0 += gp0;

  // GP0 counts of 500, 500, 500 and 540 on successive samples give two stalled steps, then a
  // STALL_END after 2 vblanks.
  const bool stall = gp0 == 0;
  if (stall) {
    s_stall_run += 1;
    s_in_stall = true;
    // One stalled step can count two addresses here: that of the last interrupt check, or the
    // resume address when it is 0, and the current function. The live pc goes to its own table.
    count_pc(&s_stall_pc, s.irq_pc != 0 ? s.irq_pc : s.resume_pc);
    if (s.func != 0) count_pc(&s_stall_pc, s.func);
    count_pc(&s_live_pc, s.pc);
  } else if (s_in_stall) {
    // The addresses in this line are from the step that ended the stall; those from inside it are
    // in the two tables, which are cleared below for the next stall.
    std::fprintf(stderr,
                 "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                 "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                 i, s_stall_run, s.irq_pc, s.resume_pc, s.func, s.pc, s.ra, s.unit, s.disp);
    post_load_probe_stall_pc_dump("end");
    post_load_probe_live_pc_dump("end");
    s_stall_run = 0;
    s_in_stall = false;
    s_stall_pc = PcTable{};
    s_live_pc = PcTable{};
  }

  const bool last = s_post_load_probe_left == 0;
  // A run without stalls prints 50 lines: steps 1 to 32, then 45, 60 and so on to 300.
  if (stall || i <= 32 || i % 15 == 0 || last) {
    // Keeps the division below defined when the frequency is 0. At 10,000,000 ticks a second a
    // difference of 166,667 prints as 16.67 ms.
    const double freq = s.host_freq != 0 ? double(s.host_freq) : 1.0;
    std::fprintf(
        stderr,
        "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
        "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
        "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d "
        "wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X gp9f8=%d "
        "gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X cyc=%llu "
        "host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) ci(unit=%llu supp=%llu none=%llu "
        "sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) idle_skip(n=%llu cyc=%llu) "
        "hz(n=%llu cyc=%llu)\n",
        i, s.pc, s.ra, s.irq_pc, s.resume_pc, s.func, s.store_pc, s.idle_pc, s.unit, s.disp, turbo, reached,
        ull(s.swaps), ull(s.skips), ull(s.dirty_marks), s.forced, s.rect_dirty, s.fb_w, s.fb_h, s.fb_x, s.fb_y,
        s.fb_disabled, s.fb_24, ull(gp0), s.cd_pending, unsigned(s.cd_cmd & 0xFF), s.cd_delay, s.cd_read,
        s.cd_read_delay, s.cd_xa, s.cd_wait, s.cd_boost, s.exc, s.cool, s.istat, s.imask, d(s.vb_raise, b.vb_raise),
        d(s.vb_deliver, b.vb_deliver), d(s.vb_ack, b.vb_ack), s.tcb, s.gp9f8, s.gpa48,
        d(s.dirty_blocks, b.dirty_blocks), d(s.dirty_insns, b.dirty_insns), d(s.dirty_pumps, b.dirty_pumps),
        d(s.stores, b.stores), s.sr, int(s.sr & 1u), (s.sr & 0x400u) != 0 ? 1 : 0, s.cause, d(s.cycles, b.cycles),
        double(s.host_ticks - b.host_ticks) * 1000.0 / freq, d(s.chk[0], b.chk[0]), d(s.chk[1], b.chk[1]),
        d(s.chk[2], b.chk[2]), d(s.chk[3], b.chk[3]), d(s.chk[4], b.chk[4]), d(s.chk[5], b.chk[5]),
        d(s.ci[0], b.ci[0]), d(s.ci[1], b.ci[1]), d(s.ci[2], b.ci[2]), d(s.ci[3], b.ci[3]), d(s.ci[4], b.ci[4]),
        d(s.ci[5], b.ci[5]), d(s.adv_calls, b.adv_calls), d(s.adv_sum, b.adv_sum), s.adv_max,
        d(s.svc_calls, b.svc_calls), d(s.idle_skips, b.idle_skips), d(s.idle_skip_cycles, b.idle_skip_cycles),
        d(s.hz_hits, b.hz_hits), d(s.hz_cycles, b.hz_cycles));
  }
  if (last) {
    // A stall that outlasts the window gets no STALL_END, so its tables are printed here.
    if (s_in_stall) {
      post_load_probe_stall_pc_dump("done-still-stalled");
      post_load_probe_live_pc_dump("done-still-stalled");
    }
    g_plp_cycle_diag_set(0);
    std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", i,
                 ull(s_tot_swaps), ull(s_tot_skips), ull(s_tot_dirty), ull(s_tot_gp0));
  }
}
