// Mod render passes, stereo eyes and local views as guest transactions.
//
// A mod's callback runs guest code (usually the game's own drawing routine
// with adjusted inputs) to draw an extra picture. It must not change the
// game's simulation, so each run is a transaction: the machine is
// checkpointed, guest time is frozen under a guest-cycle watchdog, the
// renderer captures what is drawn, and afterwards the checkpoint is restored
// in full. A read of a device register the checkpoint does not cover, or
// running over the watchdog, aborts the callback on the spot by a jump back
// to the abort point set here.
#include "renderpass/render_pass.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/gte.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/psx_video_timing.h"
#include "gpu/gpu_ws_internal.h"
#include "host/host_api.h"
#include "interp/dirty_ram_interp.h"
#include "interp/overlay_loader.h"
#include "interp/precise_slice.h"
#include "mods/mod_render_hooks.h"
#include "renderpass/projection_tracking.h"
#include "renderpass/render_pass_checkpoint.h"
#include "renderpass/render_pass_gl.h"
#include "state/netplay.h"
#include "state/psx_rewind.h"
#include "state/selfcheck.h"

namespace {

enum Kind : int { kPass = 0, kEye = 1, kLocalView = 2 };

constexpr uint32_t kFaultLimit = 8;
constexpr uint64_t kSpanBudget = 1000000;
constexpr double kGuestCyclesPerMs = 33868.8;

const RenderPassGlApi* s_gl = &render_pass_gl_renderer;

RenderPassStats s_stats;
RenderPassFailure s_attempt;
RenderStereoStats s_stereo;

// Set from a saved checkpoint until its restore. It refuses a transaction inside another and
// admits the calls that only make sense in a callback, such as psx_mod_render_view.
uint8_t s_nesting = 0;
uint8_t s_local_scope = 0;
CPUState* s_pass_cpu = nullptr;
jmp_buf s_abort_jmp;
// Nonzero only while run_guarded's frame is live; a jump to s_abort_jmp at any other time would
// land in a frame that has returned.
volatile int s_abort_armed = 0;
uint8_t s_device_read_fault = 0;
// Raised by a successful plan and dropped by the first pass the renderer opens, so one opened pass
// per plan carries the flag.
uint8_t s_open_generation = 0;
uint64_t s_plan_serial = 0;
uint32_t s_plan_period = 0;
bool s_restored_valid = false;
// The plan, cycle and store counts as they stood after the last restore; while they match, a
// transaction may report the guest state as unchanged.
uint64_t s_restored_plan = 0, s_restored_cycle = 0, s_restored_stores = 0;
const char* s_checkpoint_failure = nullptr;
PsxCycleFreezeState s_freeze;
char s_abort_detail[192];
uint32_t s_netplay_allowed = 0;
uint8_t s_pair_busy = 0;
uint32_t s_pair_retry = 0;
const char* s_pair_reason = nullptr;
int s_verify = -1;
double s_ms_per_tick = 0.0;
uint64_t s_watchdog_limit = 0;  // 0 until read
bool s_timed = false;           // the moving averages hold a first sample
bool s_pair_timed = false;

// Message limits: the first four watchdog, device-read and rollback lines
// and the first eight verification mismatches.
uint32_t s_watchdog_lines = 0, s_device_lines = 0, s_rollback_lines = 0, s_verify_lines = 0;

// Reads the environment once. Unset, empty or starting with 0 means off, so 01 is off as well.
bool verifying() {
  if (s_verify < 0) {
    const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
    s_verify = v != nullptr && v[0] != '\0' && v[0] != '0' ? 1 : 0;
  }
  return s_verify != 0;
}

// The parser answers 0 for anything unusable, and the built-in limit applies then; the choice is
// kept for the life of the process.
uint64_t watchdog_limit() {
  if (s_watchdog_limit == 0) {
    const uint64_t lowered = render_pass_watchdog_parse(std::getenv("PSX_RENDER_PASS_WATCHDOG"));
    if (lowered != 0) {
      std::fprintf(stderr,
                   "velkarion: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                   static_cast<unsigned long long>(lowered));
      s_watchdog_limit = lowered;
    } else {
      s_watchdog_limit = kRenderPassWatchdogCycles;
    }
  }
  return s_watchdog_limit;
}

// Gives a new sample a tenth of the weight: 10 followed by 20 yields 11. The first sample stands
// alone, so the average does not climb from zero.
double average(double old, double sample, bool first) { return first ? sample : sample * 0.1 + old * 0.9; }

uint64_t ticks() { return s_gl->perf_ticks(); }

double ms_between(uint64_t a, uint64_t b) { return b >= a ? double(b - a) * s_ms_per_tick : 0.0; }

void set_text(char* dst, size_t cap, const char* text) {
  std::strncpy(dst, text != nullptr ? text : "", cap - 1);
  dst[cap - 1] = '\0';
}

// Ends the attempt as failed: its reason and status go into the statistics.
void fail_attempt(const char* reason, uint32_t status) {
  set_text(s_attempt.reason, sizeof s_attempt.reason, reason);
  s_attempt.status = status;
  // Copies the whole attempt, so fill_gl_diag has to run before this for its fields to be
  // included.
  s_stats.last_failure = s_attempt;
}

// Copies the renderer's explanation of its last refusal into the attempt.
GlPassBeginDiag fill_gl_diag() {
  GlPassBeginDiag d{};
  s_gl->pass_begin_diag(&d);
  set_text(s_attempt.gl_reason, sizeof s_attempt.gl_reason, d.reason);
  set_text(s_attempt.gl_resource, sizeof s_attempt.gl_resource, d.resource);
  s_attempt.gl_status = d.status;
  s_attempt.active = d.active;
  s_attempt.open_gen = d.open_gen;
  s_attempt.generation = d.generation;
  s_attempt.valid = d.valid;
  s_attempt.promoted = d.promoted;
  s_attempt.hr_scale = d.hr_scale;
  s_attempt.out_scale = d.out_scale;
  s_attempt.source_path = d.source_path;
  s_attempt.wide = d.wide;
  s_attempt.requested_w = d.requested_w;
  s_attempt.requested_h = d.requested_h;
  s_attempt.capture_w = d.capture_w;
  s_attempt.capture_h = d.capture_h;
  s_attempt.gen_x = d.gen_x;
  s_attempt.gen_y = d.gen_y;
  s_attempt.gen_w = d.gen_w;
  s_attempt.gen_h = d.gen_h;
  s_attempt.fbo_status = d.fbo_status;
  s_attempt.gl_error_before = d.gl_error_before;
  s_attempt.gl_error = d.gl_error;
  return d;
}

// The first reason that applies wins: 3 switched off after faults, 4 netplay, resimulation or
// rewind among others, 5 fast forward or a shed local view, then the renderer's own answer, and 6
// when called from inside another transaction, frozen time, an exception or a linked-list DMA. 0
// means a transaction may start.
uint32_t transaction_status(int kind) {
  if (s_stats.disabled) return 3;
  const bool netplay = psx_netplay_active() != 0;
  // Local views run only in netplay; passes and eyes are refused there unless a mod has allowed
  // them.
  if (kind == kLocalView ? !netplay : (netplay && s_netplay_allowed == 0)) return 4;
  if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || psx_rewind_is_open() || g_ls_mode != 0 ||
      g_ls_replay_active != 0) {
    return 4;
  }
  if (psx_presentation_fast_forward()) return 5;
  int answer;
  if (kind == kLocalView) {
    if (psx_netplay_local_view_shed()) return 5;
    answer = s_gl->local_view_unavailable();
  } else if (kind == kEye) {
    answer = s_gl->stereo_unavailable();
  } else {
    answer = s_gl->pass_unavailable();
  }
  if (answer != 0) return uint32_t(answer);
  if (s_nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active()) return 6;
  return 0;
}

void flush_pending_cycles() {
  if (g_overlay_flush_pending_cycles != nullptr) g_overlay_flush_pending_cycles();
}

// Leaves the running callback for the abort point, when one is armed.
void abort_to_transaction() {
  // Returns normally when nothing is armed, so callers need an answer for that case as well.
  if (!s_abort_armed) return;
  s_abort_armed = 0;
  std::longjmp(s_abort_jmp, 1);
}

void on_watchdog() {
  ++s_stats.watchdog;
  s_stats.watchdog_fired = 1;
  if (s_pass_cpu != nullptr && s_watchdog_lines < 4) {
    ++s_watchdog_lines;
    std::fprintf(stderr, "velkarion: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                 s_pass_cpu->pc, g_psx_last_fn_entry, s_pass_cpu->gpr[31], g_debug_last_store_pc);
  }
  abort_to_transaction();
}

// Runs the callback with the abort point set. The jump back from the cycle
// code or the bus skips every frame between them and this one, so neither
// this frame nor the transaction around it keeps anything that needs
// destroying; everything the callback leaves half-done on the host side is
// put back by the checkpoint or reported by the nesting description.
__attribute__((noinline)) int run_guarded(PSXModRenderPassFn fn, CPUState* cpu, void* user, uint32_t arg,
                                          int* aborted) {
  // setjmp answers 0 on the direct call and 1 after an abort. Keeping it in a separate frame that
  // is not inlined matters: after longjmp, changed locals of the function that called setjmp are
  // indeterminate, while those of render_transaction keep their values.
  if (setjmp(s_abort_jmp) != 0) {
    s_abort_armed = 0;
    *aborted = 1;
    return 0;
  }
  s_abort_armed = 1;
  const int answer = fn(cpu, user, arg);
  s_abort_armed = 0;
  return answer;
}

void note_fault(const char* reason) {
  ++s_stats.aborted;
  if (s_rollback_lines < 4) {
    ++s_rollback_lines;
    const bool detail = s_abort_detail[0] != '\0';
    std::fprintf(stderr, "velkarion: render pass rolled back (%s%s%s)\n", reason,
                 detail ? "; restored skipped exits: " : "", detail ? s_abort_detail : "");
  }
  s_abort_detail[0] = '\0';
  // A leaking run adds its whole leak count, so a single pass with 8 leaks reaches the limit at
  // once.
  const uint64_t faults = s_stats.vram_leaks + s_stats.watchdog + s_stats.device_reads;
  if (faults >= kFaultLimit && !s_stats.disabled) {
    // transaction_status answers 3 from now on, until render_pass_reset_session zeroes the
    // statistics.
    s_stats.disabled = 1;
    std::fprintf(stderr, "velkarion: render passes disabled for this session after %u faults\n", kFaultLimit);
  }
}

void end_renderer(int kind, uint32_t phase, int eye, int commit, int* ended) {
  if (kind == kEye) {
    *ended = s_gl->stereo_end(eye, commit);
  } else if (kind == kLocalView) {
    *ended = s_gl->local_view_end(commit);
  } else {
    // pass_end gives no verdict, so a plain pass counts as ended; the other two kinds can still
    // fail here.
    s_gl->pass_end(phase, commit);
    *ended = 1;
  }
}

// One transaction: a render pass (phase), an eye (eye index) or a local
// view. Returns 1 when what the callback drew was kept.
int render_transaction(int kind, CPUState* cpu, const PSXModRenderRect* rect, PSXModRenderPassFn fn, void* user,
                       int eye) {
  // The order is fixed: check, open the renderer's target, save the checkpoint, freeze time, run
  // the callback, close the target, restore, unfreeze, and only then count and report. A return
  // before the freeze has to undo just what was done up to there. A refusal, a discard and a fault
  // all return 0.
  s_attempt = RenderPassFailure{};
  ++s_stats.pass_attempts;
  s_attempt.attempt = s_stats.pass_attempts;
  s_attempt.plan = s_plan_serial;
  s_attempt.guest_cycle = psx_get_cycle_count();
  PSXModRenderRect r{};
  if (rect != nullptr) {
    s_attempt.struct_size = rect->struct_size;
    // A caller's shorter struct is never read past its end; r then stays zero and the arguments
    // are refused.
    if (rect->struct_size >= sizeof(PSXModRenderRect)) {
      r = *rect;
      s_attempt.alpha_q16 = r.phase;
      s_attempt.rect_x = r.x;
      s_attempt.rect_y = r.y;
      s_attempt.rect_w = r.w;
      s_attempt.rect_h = r.h;
    }
  }
  // Phases 0 and 65536 would be the two guest frames themselves, so a pass takes 1 to 65535; eyes
  // and local views come with phase 0.
  const bool args_ok = cpu != nullptr && fn != nullptr && rect != nullptr &&
                       rect->struct_size >= sizeof(PSXModRenderRect) && r.w != 0 && r.h != 0 &&
                       (kind != kPass || (r.phase >= 1 && r.phase <= 65535));
  if (!args_ok) {
    ++s_stats.argument_refused;
    fail_attempt("arguments", transaction_status(kind));
    return 0;
  }
  const uint32_t status = transaction_status(kind);
  if (status != 0) {
    ++s_stats.status_refused;
    fail_attempt("status", status);
    return 0;
  }

  // Pending cycles are settled first, because the reuse test relies on the cycle count.
  flush_pending_cycles();
  const uint64_t t_start = ticks();
  if (s_ms_per_tick == 0.0) {
    const uint64_t freq = s_gl->perf_frequency();
    s_ms_per_tick = freq != 0 ? 1000.0 / double(freq) : 0.0;
  }

  // The first pass of a plan cannot reuse anything. Later passes and the second eye can tell the
  // renderer that neither the cycle count nor the guest store count has moved since the last
  // restore, as long as the plan is the same.
  const bool may_reuse = (kind == kPass && !s_open_generation) || kind == kEye;
  const int unchanged = may_reuse && s_restored_valid && s_restored_plan == s_plan_serial &&
                                s_restored_cycle == psx_get_cycle_count() && s_restored_stores == g_guest_store_count
                            ? 1
                            : 0;
  int opened;
  if (kind == kEye) {
    opened = s_gl->stereo_begin(r.x, r.y, r.w, r.h, unchanged);
  } else if (kind == kLocalView) {
    opened = s_gl->local_view_begin(r.x, r.y, r.w, r.h);
  } else {
    opened = s_gl->pass_begin(r.x, r.y, r.w, r.h, s_open_generation, s_plan_period, unchanged);
  }
  if (!opened) {
    // Nothing has been saved yet, so there is nothing to roll back, and s_open_generation stays
    // set for the next pass to use.
    const GlPassBeginDiag d = fill_gl_diag();
    ++s_stats.begin_refused;
    fail_attempt(d.reason != nullptr ? d.reason : "gl_begin", d.status);
    return 0;
  }

  s_open_generation = 0;
  const uint32_t leaks_before = s_gl->pass_leaks();
  s_checkpoint_failure = nullptr;
  if (!render_checkpoint_save(cpu, &s_checkpoint_failure)) {
    fill_gl_diag();
    ++s_stats.checkpoint_refused;
    int ended = 0;
    // The target is already open and must be closed without keeping it, or the renderer would be
    // left with an unfinished run.
    end_renderer(kind, r.phase, eye, 0, &ended);
    fail_attempt(s_checkpoint_failure != nullptr ? s_checkpoint_failure : "checkpoint", transaction_status(kind));
    return 0;
  }

  const bool verify = verifying();
  // Hashed before the callback can touch anything; the same hash is taken after the restore and
  // the two must agree.
  const uint64_t hash_before = verify ? render_checkpoint_state_hash(cpu) : 0;
  s_nesting = 1;
  s_device_read_fault = 0;
  if (kind == kEye) {
    s_stereo.eye_cycles[eye] = psx_get_cycle_count();
    s_stereo.eye_hashes[eye] = hash_before;
  }
  psx_cycle_freeze_begin(&s_freeze, watchdog_limit(), on_watchdog);
  if (kind == kLocalView) {
    s_local_scope = 1;
    gpu_ws_set_local_view_scope(1);
  }

  const uint64_t t_callback = ticks();
  int aborted = 0;
  s_pass_cpu = cpu;
  int answer = run_guarded(fn, cpu, user, kind == kEye ? uint32_t(eye) : r.phase, &aborted);
  bool eye_failed = false;
  if (!aborted) {
    if (answer == 0) ++s_stats.discarded;
    if (verify && !render_checkpoint_nesting_balanced()) {
      ++s_stats.verify_mismatch;
      std::fprintf(stderr, "velkarion: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
      if (kind == kEye) eye_failed = true;
    }
  } else {
    flush_pending_cycles();
    // The skipped exits have to be listed before the restore puts the nesting back; note_fault
    // prints the text.
    if (render_checkpoint_describe_nesting(&s_freeze, s_abort_detail, sizeof s_abort_detail) > 0) {
      ++s_stats.nesting_repairs;
    }
    set_text(s_stats.last_abort_detail, sizeof s_stats.last_abort_detail, s_abort_detail);
    answer = 0;
  }
  // Cycles the callback used, including those still in the batch, against the count saved at the
  // freeze; this has to be read before the freeze ends.
  s_stats.guest_cycles_last = psx_cycle_count + g_psx_cyc_batch - s_freeze.cycle_count;
  if (kind == kEye) gte_render_view_get(s_stereo.eye_view[eye]);
  s_pass_cpu = nullptr;
  const uint64_t t_returned = ticks();

  const uint32_t leaks = s_gl->pass_leaks() - leaks_before;
  int commit = 1;
  if (leaks != 0) {
    s_stats.vram_leaks += leaks;
    commit = 0;
  }
  // A device read discards the picture whatever the callback answered; an aborted run comes here
  // with answer 0.
  if (s_device_read_fault || answer == 0) commit = 0;
  int ended = 0;
  end_renderer(kind, r.phase, eye, commit, &ended);
  int result = commit && ended ? 1 : 0;
  if (kind == kEye && commit && !ended) s_pair_reason = "eye_capture";
  const uint64_t t_end = ticks();

  if (s_local_scope) {
    s_local_scope = 0;
    gpu_ws_set_local_view_scope(0);
  }
  // The renderer is closed by now and the guest state goes back while time is still frozen;
  // lowering s_nesting comes last, so no transaction can start on half-restored state.
  render_checkpoint_restore(cpu);
  psx_cycle_freeze_end(&s_freeze);
  s_nesting = 0;
  // A kept local view is the exception: the next transaction must not claim an unchanged state
  // after it.
  s_restored_valid = !(kind == kLocalView && result);
  s_restored_plan = s_plan_serial;
  s_restored_cycle = psx_get_cycle_count();
  s_restored_stores = g_guest_store_count;
  const uint64_t t_restored = ticks();

  s_stats.avg_begin_ms = average(s_stats.avg_begin_ms, ms_between(t_start, t_callback), !s_timed);
  s_stats.avg_guest_ms = average(s_stats.avg_guest_ms, ms_between(t_callback, t_returned), !s_timed);
  s_stats.avg_end_ms = average(s_stats.avg_end_ms, ms_between(t_returned, t_end), !s_timed);
  s_stats.avg_restore_ms = average(s_stats.avg_restore_ms, ms_between(t_end, t_restored), !s_timed);

  if (verify) {
    const uint64_t hash_after = render_checkpoint_state_hash(cpu);
    ++s_stats.verify_checks;
    if (hash_after != hash_before || !s_gl->pass_verify_vram()) {
      ++s_stats.verify_mismatch;
      if (kind == kEye) {
        eye_failed = true;
        s_pair_reason = "restore_verify";
      }
      if (s_verify_lines < 8) {
        ++s_verify_lines;
        std::fprintf(stderr, "velkarion: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                     static_cast<unsigned long long>(hash_before), static_cast<unsigned long long>(hash_after));
      }
    }
  }
  // The picture has been committed already; only the answer changes, which makes
  // psx_mod_render_stereo drop the pair.
  if (eye_failed) result = 0;

  const uint64_t t_done = ticks();
  s_stats.last_pass_ms = ms_between(t_start, t_done);
  s_stats.avg_pass_ms = average(s_stats.avg_pass_ms, s_stats.last_pass_ms, !s_timed);
  s_timed = true;
  if (kind == kPass) s_gl->pass_note_cost(t_done - t_start);
  // A kept local view leaves early: it is counted apart from passes and services no presents.
  if (kind == kLocalView && result) {
    ++s_stats.local_views;
    psx_netplay_local_view_clear();
    s_stats.watchdog_fired = 0;
    return 1;
  }

  // One reason is reported, the first that applies; a callback that merely answered 0 falls
  // through all of them.
  if (commit) {
    ++s_stats.passes;
  } else if (leaks != 0) {
    note_fault("VRAM write outside the pass rect");
  } else if (s_stats.watchdog_fired) {
    note_fault("guest-cycle watchdog");
  } else if (s_device_read_fault) {
    note_fault("read from an uncheckpointed device");
  }
  s_stats.watchdog_fired = 0;
  if (kind == kPass) s_gl->pass_service_presents();
  return result;
}

bool rect_inside_vram(const PSXModRenderRect* rect) {
  // Edges may touch the border: x 1000 with w 24 fits, w 25 does not.
  return uint32_t(rect->x) + rect->w <= 1024 && uint32_t(rect->y) + rect->h <= 512;
}

}  // namespace

// ---------------------------------------------------------------------------
// The renderer table
// ---------------------------------------------------------------------------

const RenderPassGlApi render_pass_gl_renderer = {
    gl_renderer_pass_unavailable,
    gl_renderer_stereo_unavailable,
    gl_renderer_local_view_unavailable,
    gl_renderer_pass_plan,
    gl_renderer_pass_begin,
    gl_renderer_pass_begin_diag,
    gl_renderer_pass_end,
    gl_renderer_pass_leaks,
    gl_renderer_pass_note_cost,
    gl_renderer_pass_service_presents,
    gl_renderer_pass_set_flip_shown,
    gl_renderer_pass_verify_vram,
    gl_renderer_stereo_begin,
    gl_renderer_stereo_end,
    gl_renderer_stereo_publish,
    gl_renderer_stereo_set_presentation,
    gl_renderer_stereo_stage_reset,
    gl_renderer_stereo_reset,
    gl_renderer_local_view_begin,
    gl_renderer_local_view_end,
    gl_renderer_perf_ticks,
    gl_renderer_perf_frequency,
};

void render_pass_set_gl_api(const RenderPassGlApi* api) {
  s_gl = api != nullptr ? api : &render_pass_gl_renderer;
  // Tick lengths belong to the renderer, so the next transaction asks the new one.
  s_ms_per_tick = 0.0;
}

// Accepts plain decimal below the built-in limit and at least 1000; all else gives 0, so 999 and
// 5000x both do. Stopping at the limit also keeps v from growing further.
uint64_t render_pass_watchdog_parse(const char* text) {
  if (text == nullptr || text[0] < '0' || text[0] > '9') return 0;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + uint64_t(*p - '0');
    if (v >= kRenderPassWatchdogCycles) return 0;
  }
  return v >= 1000 ? v : 0;
}

extern "C" {

uint32_t psx_mod_render_pass_status(void) { return transaction_status(kPass); }
uint32_t psx_mod_render_local_view_status(void) { return transaction_status(kLocalView); }
// Between the two eyes s_nesting is down, so the pair needs its own busy test.
uint32_t psx_mod_render_stereo_status(void) { return s_pair_busy ? 6 : transaction_status(kEye); }
int psx_mod_local_view_scope(void) { return s_local_scope ? 1 : 0; }

uint32_t psx_mod_render_pass_plan(uint32_t period, uint32_t lead, uint32_t* phases, uint32_t capacity) {
  // Dropped before the checks, so a refused plan cannot leave an older plan's flag for the next
  // pass.
  s_open_generation = 0;
  if (lead > 8 || period == 0 || period > 8 || phases == nullptr || capacity == 0) return 0;
  if (transaction_status(kPass) != 0) return 0;
  uint32_t dropped = 0;
  int n = s_gl->pass_plan(period, lead, phases, capacity, &dropped);
  s_stats.wanted += dropped;
  if (n > int(capacity)) n = int(capacity);
  if (n <= 0) {
    if (dropped != 0) ++s_stats.refused;
    return 0;
  }
  ++s_plan_serial;
  ++s_stats.plans;
  s_stats.planned += uint64_t(n);
  s_open_generation = 1;
  s_plan_period = period;
  return uint32_t(n);
}

int psx_mod_render_pass(CPUState* cpu, const PSXModRenderRect* rect, PSXModRenderPassFn fn, void* user) {
  return render_transaction(kPass, cpu, rect, fn, user, -1);
}

int psx_mod_render_local_view(CPUState* cpu, const PSXModRenderRect* rect, PSXModRenderPassFn fn, void* user) {
  ++s_stats.local_attempts;
  // Checked here because render_transaction does not test the rectangle against VRAM. The attempt
  // record is filled by hand, as that function is not reached, and pass_attempts does not move.
  if (rect == nullptr || rect->struct_size < sizeof(PSXModRenderRect) || !rect_inside_vram(rect)) {
    s_attempt = RenderPassFailure{};
    ++s_stats.argument_refused;
    s_attempt.attempt = s_stats.pass_attempts;
    s_attempt.plan = s_plan_serial;
    s_attempt.guest_cycle = psx_get_cycle_count();
    s_attempt.struct_size = rect != nullptr ? rect->struct_size : 0;
    fail_attempt("arguments", transaction_status(kLocalView));
    return 0;
  }
  PSXModRenderRect copy = *rect;
  copy.phase = 0;
  return render_transaction(kLocalView, cpu, &copy, fn, user, -1);
}

// Draws both eyes from the same guest state and publishes them together or not at all. Here
// rect->phase is no fraction but the number of vertical blanks, 1 to 8, that the time budget is
// worked out from.
int psx_mod_render_stereo(CPUState* cpu, const PSXModRenderRect* rect, PSXModRenderStereoFn fn, void* user) {
  if (s_pair_busy) return 0;
  ++s_stereo.attempts;
  s_stereo.last_eye = -1;
  const uint64_t attempt = s_stereo.attempts;
  if (cpu == nullptr || rect == nullptr || fn == nullptr || rect->struct_size < sizeof(PSXModRenderRect) ||
      rect->w == 0 || rect->h == 0 || rect->phase < 1 || rect->phase > 8 || !rect_inside_vram(rect)) {
    ++s_stereo.refused;
    s_stereo.last_failure = "arguments";
    return 0;
  }
  if (transaction_status(kEye) != 0) {
    ++s_stereo.refused;
    s_stereo.last_failure = "status";
    return 0;
  }
  // Four fifths of the time available: at 564480 cycles per blank and phase 2 that is 33.3 ms
  // times 0.8, or 26.7 ms.
  const double budget_ms = double(rect->phase) * double(g_psx_vblank_cycles) / kGuestCyclesPerMs * 0.8;
  if (s_pair_timed && s_stereo.avg_pair_ms > budget_ms) {
    ++s_pair_retry;
    // After 29 skipped calls the 30th is drawn anyway; without a new sample the average could
    // never fall below the budget again.
    if (s_pair_retry < 30) {
      ++s_stereo.shed;
      return 0;
    }
  }
  s_pair_retry = 0;

  flush_pending_cycles();
  const uint64_t cycle0 = psx_get_cycle_count();
  const uint64_t stores0 = g_guest_store_count;
  const uint64_t mismatches0 = s_stats.verify_mismatch;
  const uint64_t rollbacks0 = s_stats.aborted;
  s_pair_reason = nullptr;
  s_stereo.eye_cycles[0] = s_stereo.eye_cycles[1] = 0;
  s_stereo.eye_hashes[0] = s_stereo.eye_hashes[1] = 0;
  s_gl->stereo_stage_reset();
  s_pair_busy = 1;
  // The new serial keeps the first eye from matching an older restore; the second eye can match
  // the one left by the first.
  ++s_plan_serial;
  const uint64_t t0 = ticks();
  if (s_ms_per_tick == 0.0) {
    const uint64_t freq = s_gl->perf_frequency();
    s_ms_per_tick = freq != 0 ? 1000.0 / double(freq) : 0.0;
  }

  PSXModRenderRect eye_rect = *rect;
  eye_rect.struct_size = sizeof(PSXModRenderRect);
  eye_rect.phase = 0;
  for (int eye = 0; eye < 2 && s_pair_reason == nullptr; ++eye) {
    // Both eyes must start from the same cycle and store count, or the pictures could show
    // different moments.
    if (psx_get_cycle_count() != cycle0 || g_guest_store_count != stores0) {
      s_pair_reason = "checkpoint_changed";
      break;
    }
    s_stereo.last_eye = eye;
    if (!render_transaction(kEye, cpu, &eye_rect, fn, user, eye) && s_pair_reason == nullptr) {
      // Used only if the transaction left no reason of its own; a grown rollback count separates
      // an abort from a refusal or discard.
      s_pair_reason = s_stats.aborted == rollbacks0 ? "eye_refused_or_discarded" : "eye_abort";
    }
  }
  // Both eyes were kept, yet a verify mismatch, unequal start cycles or, when verifying, unequal
  // hashes still void the pair.
  if (s_pair_reason == nullptr &&
      (s_stats.verify_mismatch != mismatches0 || s_stereo.eye_cycles[0] != s_stereo.eye_cycles[1] ||
       (verifying() && s_stereo.eye_hashes[0] != s_stereo.eye_hashes[1]))) {
    s_pair_reason = "eye_checkpoint_mismatch";
  }
  s_stereo.last_pair_ms = ms_between(t0, ticks());
  s_stereo.avg_pair_ms = average(s_stereo.avg_pair_ms, s_stereo.last_pair_ms, !s_pair_timed);
  s_pair_timed = true;

  if (s_pair_reason == nullptr) {
    if (s_gl->stereo_publish(attempt, cycle0, s_stereo.eye_view)) {
      ++s_stereo.pairs;
      s_stereo.last_pair_id = attempt;
      s_stereo.last_guest_cycle = cycle0;
      s_stereo.last_failure = nullptr;
      s_pair_busy = 0;
      return 1;
    }
    s_pair_reason = "pair_publish";
  }
  // The staged eyes are dropped, and last_pair_id still names the last pair that was published.
  ++s_stereo.failed;
  s_stereo.last_failure = s_pair_reason;
  s_stereo.last_failed_attempt = attempt;
  s_stereo.last_failed_eye = s_stereo.last_eye;
  s_stereo.last_failed_reason = s_pair_reason;
  s_stereo.retained_pair_id = s_stereo.last_pair_id;
  s_gl->stereo_stage_reset();
  s_pair_busy = 0;
  return 0;
}

// Takes effect only inside a callback and rejects an out-of-range view before the engine sees any
// of it. Rotation elements are limited to 1.0 in 4.12 form, which is 4096.
int psx_mod_render_view(const PSXModRenderView* view) {
  if (!s_nesting || view == nullptr || view->struct_size < sizeof(PSXModRenderView)) return 0;
  for (int i = 0; i < 9; ++i) {
    if (view->rotation[i] < -4096 || view->rotation[i] > 4096) return 0;
  }
  for (int i = 0; i < 3; ++i) {
    if (view->translation[i] < -65536 || view->translation[i] > 65536) return 0;
  }
  if (view->mode != 0 && view->mode != 1) return 0;
  if (view->ref_h > 0xFFFFu) return 0;
  if (view->mode == 1 && (view->fx <= 0 || view->fy <= 0)) return 0;
  int32_t pose[19];
  // Takes the first 76 bytes of the view as they lie, so the order of its leading fields must stay
  // what gte_render_pose_set expects.
  std::memcpy(pose, view, sizeof pose);
  gte_render_pose_set(pose);
  return 1;
}

int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z) {
  if (!s_nesting) return 0;
  const int32_t view[3] = {x, y, z};
  gte_render_view_set(view);
  return 1;
}

int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t end) {
  // Guest code may be run this way only under a checkpoint; kSpanBudget is handed over as the
  // bound for the span.
  if (!s_nesting || cpu == nullptr) return 0;
  if (dirty_ram_run_span(cpu, start, end, kSpanBudget)) {
    ++s_stats.spans;
    return 1;
  }
  ++s_stats.span_failures;
  return 0;
}

int psx_mod_set_render_pass_netplay(int allowed) {
  s_netplay_allowed = allowed != 0 ? 1 : 0;
  return 1;
}

int psx_mod_set_render_pass_flip(int shown) {
  if (shown != 0 && shown != 1) return 0;
  s_gl->pass_set_flip_shown(shown);
  return 1;
}

int psx_mod_set_stereo_presentation(int mode) {
  if (mode != 0 && mode != 1) return 0;
  return s_gl->stereo_set_presentation(mode);
}

uint32_t render_pass_netplay_enabled(void) { return s_netplay_allowed; }

// Lets everything through outside a pass. Inside one it refuses the controller and serial ports,
// the CD-ROM, the MDEC and the sound processor. The segment bits are masked off first, so
// 0xBF801800 is caught as 0x1F801800.
int render_pass_mmio_read_allowed(uint32_t addr, uint32_t width) {
  if (!g_psx_render_pass_active && !s_nesting) return 1;
  const uint32_t a = addr & 0x1FFFFFFFu;
  const bool refused = (a >= 0x1F801040u && a <= 0x1F80105Fu) || (a >= 0x1F801800u && a <= 0x1F801803u) ||
                       (a >= 0x1F801820u && a <= 0x1F801827u) || (a >= 0x1F801C00u && a <= 0x1F801FFFu);
  if (!refused) return 1;
  // The fault is noted before the jump, since nothing after it runs; the line that returns 0 is
  // reached only with no abort point armed.
  s_device_read_fault = 1;
  ++s_stats.device_reads;
  s_stats.last_device_read = addr;
  s_stats.last_device_read_width = width;
  if (s_pass_cpu != nullptr && s_device_lines < 4) {
    ++s_device_lines;
    std::fprintf(stderr,
                 "velkarion: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                 addr, s_pass_cpu->pc, g_psx_last_fn_entry, s_pass_cpu->gpr[31], g_debug_last_store_pc);
  }
  set_text(s_attempt.reason, sizeof s_attempt.reason, "device_read");
  s_stats.last_failure = s_attempt;
  abort_to_transaction();
  return 0;
}

// Statistics start over, which also lifts a switch-off after faults; the environment settings and
// the message limits last for the whole process. The netplay permission is withdrawn and has to be
// given again.
void render_pass_reset_session(void) {
  // The bus asks this layer about every device read made during a pass.
  mmio_set_render_pass_read_gate(render_pass_mmio_read_allowed);
  s_netplay_allowed = 0;
  s_stats = RenderPassStats{};
  std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
  s_open_generation = 0;
  s_device_read_fault = 0;
  s_restored_valid = false;
  s_restored_plan = s_restored_cycle = s_restored_stores = 0;
  s_attempt = RenderPassFailure{};
  s_stereo = RenderStereoStats{};
  // 0 is a real eye, so -1 has to say that none was drawn.
  s_stereo.last_eye = -1;
  s_stereo.last_failed_eye = -1;
  s_pair_busy = 0;
  s_pair_retry = 0;
  s_pair_reason = nullptr;
  s_timed = false;
  s_pair_timed = false;
  s_gl->stereo_reset();
  s_gl->pass_set_flip_shown(0);
}

void render_pass_get_stats(RenderPassStats* out) {
  if (out == nullptr) return;
  *out = s_stats;
  // Dropped writes are counted outside s_stats, in one array slot per device group, and are merged
  // only into the copy.
  out->dropped_spu = g_render_pass_dropped_writes[0];
  out->dropped_cd = g_render_pass_dropped_writes[1];
  out->dropped_timer = g_render_pass_dropped_writes[2];
  out->dropped_dma = g_render_pass_dropped_writes[3];
  out->dropped_gpu = g_render_pass_dropped_writes[4];
  out->dropped_other = g_render_pass_dropped_writes[5];
}

void render_stereo_get_stats(RenderStereoStats* out) {
  if (out != nullptr) *out = s_stereo;
}

}  // extern "C"

void render_pass_register_mod_hooks(void) {
  // Filled by position: the scope query first, then the reset of the projection histories.
  const ModRenderHooks hooks = {psx_mod_local_view_scope, psx_projection_reset_session};
  mod_render_hooks_set(&hooks);
}

namespace {
// The mod runtime sees the render passes from the program's load, before any
// start-up step or a test that activates plugins without start-up.
const bool s_registered_at_load = (render_pass_register_mod_hooks(), true);
}  // namespace
