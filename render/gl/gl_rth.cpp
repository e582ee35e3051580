// The OpenGL renderer's render-thread mode: when it may run and when it
// must pause, the guard every main-thread entry point runs before touching
// GL, the hand-over of the CPU-side VRAM copies between the threads, the
// per-frame boundary, the executor that replays one record on the render
// thread, the measured cost of a guest frame there, and the status JSON.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/run_mode.h"
#include "enhance/hd_textures.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_ws.h"
#include "render/gl/gl_openxr.h"
#include "support/clock.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_backend_ops.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_dynres_internal.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_projected.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_wide.h"
#include "render/render_platform.h"

// Flush sites of this file (see GL_SITE).
static constexpr int kGlSiteFile = 30;

// Shared by both threads. The f_* measuring fields are worked by the replay, while f_want,
// f_swap_ns, costs and presents_stale are accessed atomically because both sides may touch them at
// once. The VRAM pointers change hands only around a start, stop, acquire or release of the ring.
GlRthState s_rth;

namespace {

// 1024 by 512 pixels of two bytes make 1,048,576 bytes. Each whole-copy memcpy between the public
// and the private VRAM uses this size, so both buffers must hold it in full.
constexpr size_t kVramBytes = 1024 * 512 * 2;
// 32 MiB, a power of two as the ring requires. Records above half of it, 16 MiB, are refused, so
// an upload of the whole VRAM still fits in one record.
constexpr uint64_t kRingBytes = 33554432;

// Points the renderer, the software rasteriser and the HD texture service
// at one of the two VRAM copies.
void point_vram(uint16_t* v) {
  // The three pointers must move together, or one user would work on the copy the other thread
  // owns. Callers do this only while the render thread cannot replay: before the start or release,
  // or after the acquire or stop.
  s_gl.vram = v;
  sw_renderer_rebind_vram(v);
  gpu_hd_textures_bind_vram(v);
}

// What the render thread read from GL into the private copy is missing from
// the public one: the CPU copy is stale there until it is read again.
void mark_priv_reads(void) {
  const VramRect r = s_rth.priv_read;
  if (r.valid == 0) return;
  // Cleared as it is taken, so a read area is handed over once and the next stretch on the render
  // thread starts empty.
  s_rth.priv_read = VramRect{};
  // A clean state becomes dirty with just this rectangle; one that already has a valid rectangle
  // grows to cover both. Dirty without a valid rectangle is left as it is.
  if (s_gl.gpu_dirty == 0) {
    s_gl.gpu_dirty = 1;
    s_gl.cpu_dirty = VramRect{r.x0, r.y0, r.x1, r.y1, 1};
  } else if (s_gl.cpu_dirty.valid != 0) {
    rect_add(&s_gl.cpu_dirty, r.x0, r.y0, r.x1, r.y1);
  }
}

// Everything the render thread cannot serve keeps the context on the main
// thread.
bool eligible(void) {
  // Asked at the start and again at each frame boundary: there a failed test brings the context to
  // the main thread, and a later pass gives it back.
  if (s_gl.ctx == nullptr || (s_gl.raster_ok & 1) == 0) return false;
  if (s_gl.depth24_skip_up != 0 || s_gl.cpu_auth_dual != 0) return false;
  if (s_gl.hd_native_authority != 0 && s_rth.a0_open != 0) return false;
  // rth_display_is_depth24 answers 0 on the render thread without asking, and relies on this test
  // to make that true.
  if (gpu_display_is_depth24() != 0) return false;
  if (interp_is_on() != 0 || (s_pass.active & 1) != 0) return false;
  if (psx_run_mode_netplay_active() != 0 || gl_openxr_session_active() != 0) return false;
  return gr_backend() == 1;
}

// ---- measured frames (render thread) ----

void ema(double* avg, int* n, double sample_s) {
  *avg = *n == 0 ? sample_s : 0.1 * sample_s + 0.9 * *avg;
  *n = 1;
}

void decide_queries(void) {
  // f_qok is -1 while undecided, then 0 or 1 until reset_measure. The decision waits for the first
  // measured frame because creating the query names needs the context current on this thread.
  if (s_rth.f_qok >= 0) return;
  const char* env = std::getenv("PSX_DYNRES_GPU_TIMER");
  const bool loaded = p_glGenQueries != nullptr && p_glBeginQuery != nullptr && p_glEndQuery != nullptr &&
                      p_glGetQueryObjectui64v != nullptr;
  // A value starting with '0' turns GPU timing off; an unset variable or another value leaves it
  // on, provided all four entry points were loaded.
  s_rth.f_qok = (loaded && (env == nullptr || env[0] != '0')) ? 1 : 0;
  // 32 names are eight frame slots of four segments each, filled as one block.
  if (s_rth.f_qok == 1) p_glGenQueries(32, &s_rth.f_q[0][0]);
}

// Runs at the first record after a boundary and stores baselines of the clock, the idle time and
// the swap time. frame_close works on the differences, so the running totals never need a reset.
void frame_open(void) {
  decide_queries();
  s_rth.f_open = 1;
  s_rth.f_taint = 0;
  s_rth.f_paused = 0;
  s_rth.f_excl = 0;
  s_rth.f_t0 = support_clock_ns();
  s_rth.f_idle0 = rt_render_idle_ns();
  s_rth.f_swap0 = s_rth.f_swap_ns.load(std::memory_order_relaxed);
  s_rth.f_has_q = 0;
  // Head and tail only count up and the low three bits pick the slot, so head 9 uses slot 1. With
  // eight results still unread no slot is free, and the frame is measured by CPU time alone.
  if (s_rth.f_qok == 1 && s_rth.f_head - s_rth.f_tail < 8) {
    const int slot = s_rth.f_head & 7;
    s_rth.f_nseg[slot] = 1;
    p_glBeginQuery(GL_TIME_ELAPSED, s_rth.f_q[slot][0]);
    s_rth.f_has_q = 1;
  }
}

// The indexes are: 0 frames measured, 1 summed frame cost, 2 CPU time, 3 GPU time, 4 frames with a
// GPU time, 5 frames thrown away. Times are in nanoseconds.
void add_cost(int i, uint64_t v) { s_rth.costs[i].fetch_add(v, std::memory_order_relaxed); }

// Reads finished slots from the oldest on and stops at the first one not ready, so the render
// thread does not stall waiting for the GPU. What is left is tried again at a later frame_close.
void collect_queries(void) {
  while (s_rth.f_tail != s_rth.f_head) {
    const int slot = s_rth.f_tail & 7;
    const int n = std::clamp(s_rth.f_nseg[slot], 1, 4);
    GLuint64 avail = 0;
    // Testing the last segment is enough: GL guarantees that once a query's result is available,
    // those of earlier queries of the same type are too.
    p_glGetQueryObjectui64v(s_rth.f_q[slot][n - 1], GL_QUERY_RESULT_AVAILABLE, &avail);
    if (avail == 0) break;
    uint64_t gpu = 0;
    for (int k = 0; k < n; ++k) {
      GLuint64 r = 0;
      p_glGetQueryObjectui64v(s_rth.f_q[slot][k], GL_QUERY_RESULT, &r);
      gpu += r;
    }
    const uint64_t cpu = s_rth.f_slot_cpu[slot];
    add_cost(2, cpu);
    add_cost(3, gpu);
    add_cost(4, 1);
    // CPU and GPU work overlap, so a frame costs the longer of the two: 4 ms of CPU and 7 ms of
    // GPU add 7 ms here, not 11.
    add_cost(1, std::max(cpu, gpu));
    add_cost(0, 1);
    // The first sample sets the average, later ones weigh a tenth: an average of 10 ms and a
    // sample of 20 ms give 11 ms.
    ema(&s_rth.real_ema, &s_rth.real_ema_n, static_cast<double>(cpu) * 1e-9);
    ema(&s_rth.real_gpu_ema, &s_rth.real_gpu_ema_n, static_cast<double>(gpu) * 1e-9);
    fg_note_real_costs(s_rth.real_ema, s_rth.real_gpu_ema);
    ++s_rth.f_tail;
  }
}

void frame_close(void) {
  if (s_rth.f_open == 0) return;
  // Must come before the taint test and the final glEndQuery: it adds a pending pause to f_excl,
  // restarts the query so that there is one to end, and may itself taint the frame.
  rth_measure_resume();
  s_rth.f_open = 0;
  const int slot = s_rth.f_head & 7;
  // The running query still has to be ended before another can begin. Moving the tail up to the
  // head then drops this frame together with all earlier results not yet read.
  if (s_rth.f_taint != 0) {
    if (s_rth.f_has_q != 0) {
      p_glEndQuery(GL_TIME_ELAPSED);
      ++s_rth.f_head;
    }
    s_rth.f_tail = s_rth.f_head;
    add_cost(5, 1);
    return;
  }
  const uint64_t now = support_clock_ns();
  // Time that is not replay work: sleep and swaps since frame_open, plus pauses. A span of 16 ms
  // with 9 ms idle, 2 ms of swaps and 1 ms paused leaves 4 ms of CPU time.
  const uint64_t other = (rt_render_idle_ns() + s_rth.f_swap_ns.load(std::memory_order_relaxed)) -
                         (s_rth.f_idle0 + s_rth.f_swap0) + s_rth.f_excl;
  const uint64_t span = now - s_rth.f_t0;
  // The times are unsigned, so a sum of exclusions above the span must give 0 instead of wrapping
  // to a huge cost.
  const uint64_t cpu = span > other ? span - other : 0;
  // Without a query the CPU time stands for the whole frame and is booked at once. The head stays
  // put because no slot was used.
  if (s_rth.f_has_q == 0) {
    add_cost(2, cpu);
    add_cost(1, cpu);
    add_cost(0, 1);
    ema(&s_rth.real_ema, &s_rth.real_ema_n, static_cast<double>(cpu) * 1e-9);
    fg_note_real_costs(s_rth.real_ema, s_rth.real_gpu_ema);
  } else {
    p_glEndQuery(GL_TIME_ELAPSED);
    // The GPU result usually arrives some frames later, so the CPU time waits in the slot for
    // collect_queries to book both together.
    s_rth.f_slot_cpu[slot] = cpu;
    ++s_rth.f_head;
  }
  // Also runs after a frame that had no query, which is how a full set of slots gets freed again.
  if (s_rth.f_qok == 1) collect_queries();
}

// Returns f_qok to undecided, so the next measured frame creates new query names. The totals in
// costs and the running averages are kept.
void reset_measure(void) {
  if (s_rth.f_qok == 1 && p_glDeleteQueries != nullptr && s_gl.ctx != nullptr) p_glDeleteQueries(32, &s_rth.f_q[0][0]);
  s_rth.f_qok = -1;
  s_rth.f_open = s_rth.f_paused = s_rth.f_taint = 0;
  s_rth.f_has_q = 0;
  s_rth.f_head = s_rth.f_tail = 0;
}

// ---- the present replay ----

void replay_present(int opcode, const uint8_t* payload) {
  // A present is dropped when more than one frame is queued, but not if the previous one was
  // dropped. Under a lasting backlog every second present therefore still reaches the screen.
  const bool stale = s_rth.skipped_last == 0 && rt_frames_ahead() > 1;
  if (stale) {
    s_rth.presents_stale.fetch_add(1, std::memory_order_relaxed);
    s_rth.skipped_last = 1;
    return;
  }
  s_rth.skipped_last = 0;
  rth_present_payload(opcode, payload);
}

// Frame generation's replay of a present record, overlays included.
int fg_present_record(int opcode, const void* payload) {
  // Goes around the stale test of replay_present, so a present that frame generation chose to show
  // is not dropped because of a backlog.
  rth_present_payload(opcode, static_cast<const uint8_t*>(payload));
  return 1;
}

// Each scalar argument takes a full 32-bit word in a record. half keeps the low 16 bits, and flt
// copies the bits instead of converting the number, so 0x3F800000 reads as 1.0.
int32_t word(const uint32_t* w, int i) { return static_cast<int32_t>(w[i]); }
uint16_t half(const uint32_t* w, int i) { return static_cast<uint16_t>(w[i]); }
float flt(const uint32_t* w, int i) {
  float f;
  std::memcpy(&f, &w[i], 4);
  return f;
}

// Appends to the JSON while the text so far is shorter than the buffer;
// the length counts the whole text, as snprintf does.
struct JsonOut {
  char* buf;
  int size;
  int len = 0;
  template <typename... A>
  void add(const char* fmt, A... a) {
    // With size 100 and len 90, a fragment of 25 characters writes nine and the terminator, and
    // len becomes 115. From then on room is 0 and snprintf only counts.
    const int room = len < size ? size - len : 0;
    const int n = std::snprintf(room > 0 ? buf + len : nullptr, static_cast<size_t>(room), fmt, a...);
    if (n > 0) len += n;
  }
};

}  // namespace

// ---- the measured frame's pause ----

void rth_measure_pause(void) {
  // Does nothing outside a measured frame or when already paused, so pauses do not nest: the first
  // resume ends them.
  if (s_rth.f_open == 0 || s_rth.f_paused != 0) return;
  s_rth.f_paused = 1;
  s_rth.f_pause_t0 = support_clock_ns();
  s_rth.f_pause_swap = s_rth.f_swap_ns.load(std::memory_order_relaxed);
  // Only one GL_TIME_ELAPSED query can be active at a time, so the segment is closed here and the
  // work done during the pause is not counted.
  if (s_rth.f_has_q != 0) p_glEndQuery(GL_TIME_ELAPSED);
}

void rth_measure_resume(void) {
  if (s_rth.f_open == 0 || s_rth.f_paused == 0) return;
  s_rth.f_paused = 0;
  const uint64_t now = support_clock_ns();
  if (now > s_rth.f_pause_t0) s_rth.f_excl += now - s_rth.f_pause_t0;
  // The paused time already holds the swaps made meanwhile.
  s_rth.f_swap_ns.store(s_rth.f_pause_swap, std::memory_order_relaxed);
  if (s_rth.f_has_q != 0) {
    // The GPU time continues in the slot's next segment; a frame that runs
    // out of segments is not measured.
    const int slot = s_rth.f_head & 7;
    int seg = s_rth.f_nseg[slot];
    if (seg >= 4) {
      // The last segment is begun again although its earlier result is lost, because frame_close
      // or the next pause will end a query. The taint keeps the wrong sum out of the costs.
      seg = 3;
      s_rth.f_taint = 1;
    } else {
      s_rth.f_nseg[slot] = seg + 1;
    }
    p_glBeginQuery(GL_TIME_ELAPSED, s_rth.f_q[slot][seg]);
  }
}

uint64_t rth_swap_ns_total(void) { return s_rth.f_swap_ns.load(std::memory_order_relaxed); }

void rth_note_swap_ns(uint64_t ns) {
  s_rth.f_swap_ns.fetch_add(ns, std::memory_order_relaxed);
  fg_note_swap(static_cast<double>(ns) * 1e-9);
}

// ---- the guard ----

void gl_rth_acquire(const char* reason) {
  // Safe to call from shared code: it returns at once when the mode is off, on the render thread
  // itself, or when the main thread already has the context.
  if (s_rth.on != 1 || rt_on_render_thread() != 0 || rt_held() != 0) return;
  rt_acquire(reason);
  // Under HD-native authority the private copy holds the current pixels and must be brought over.
  // This has to follow rt_acquire, which drains the ring, or the render thread could still be
  // writing to it.
  if (s_gl.hd_native_authority != 0 && s_rth.vram_pub != nullptr && s_rth.vram_priv != nullptr)
    std::memcpy(s_rth.vram_pub, s_rth.vram_priv, kVramBytes);
  mark_priv_reads();
  point_vram(s_rth.vram_pub);
}

void rth_note_priv_read(int x0, int y0, int x1, int y1) {
  // Reads made by the main thread while it holds the context go to the public copy and need no
  // note.
  if (s_rth.on != 1 || rt_on_render_thread() == 0) return;
  rect_add(&s_rth.priv_read, x0, y0, x1, y1);
}

int rth_ws_local_viewport_width(void) {
  // The render thread answers with the values last replayed from a kRthModeValues record. They
  // match the calls around it, while the live value may already belong to a later frame.
  return (s_rth.on == 1 && rt_on_render_thread() != 0) ? s_rth.r_vp_w : gpu_ws_netplay_local_viewport_width();
}
int rth_ws_background_requires_full_composite(void) {
  return (s_rth.on == 1 && rt_on_render_thread() != 0) ? s_rth.r_bg_full
                                                       : gpu_ws_background_requires_full_composite();
}
int rth_display_is_depth24(void) {
  return (s_rth.on == 1 && rt_on_render_thread() != 0) ? 0 : gpu_display_is_depth24();
}

// ---- the ring's callbacks ----

int gl_rth_ctx(void*, int on) {
  if (on != 0) return render_platform()->gl_make_current(s_gl.win, s_gl.ctx) ? 1 : 0;
  // With frame generation on, a held-back frame is shown before the context
  // goes, and the capture lists are not trusted afterwards.
  if (rt_on_render_thread() != 0 && gl_renderer_frame_generation() != 0) fg_context_left();
  // Hands the queued GL commands to the driver before the context leaves this thread.
  glFlush();
  const int ok = render_platform()->gl_make_current(s_gl.win, nullptr) ? 1 : 0;
  if (rt_on_render_thread() != 0) {
    // The measured frame would otherwise include the time and GPU work of whoever borrows the
    // context, so frame_close throws it away.
    if (s_rth.f_open != 0) s_rth.f_taint = 1;
    // The platform never frees the storage it keeps for a thread it did not
    // create; it is made again when the context comes back.
    render_platform()->thread_storage_cleanup();
  }
  return ok;
}

void gl_rth_exec(void*, const RtRecordHeader* header, const void* payload) {
  const int flags = header->flags;
  // Bit 0 is the primitive flag, bit 1 the tag, bits 2 and 3 the backdrop value: flags of 13 give
  // 1, 0 and 3.
  s_rth.x_prim = flags & 1;
  s_rth.x_tagged = (flags >> 1) & 1;
  s_rth.x_backdrop = (flags >> 2) & 3;
  const int op = header->opcode;
  // Returns before the test that opens a frame, so the next measured frame starts with its own
  // first record and not with the marker.
  if (op == kRthFrameBoundary) {
    frame_close();
    s_rth.x_prim = 0;
    return;
  }
  if (s_rth.f_open == 0 && (s_rth.f_want.load(std::memory_order_relaxed) != 0 || gl_renderer_frame_generation() != 0))
    frame_open();
  if (op < 40) fg_capture_record(op, flags, payload, header->payload);
  const uint32_t* w = static_cast<const uint32_t*>(payload);
  const GpuBackend& b = GL_BACKEND;
  switch (op) {
    case kRthSemi: b.set_semi_transparency(word(w, 0), word(w, 1)); break;
    case kRthMask: b.set_mask_bits(word(w, 0), word(w, 1)); break;
    case kRthTexWindow: b.set_texture_window(w[0]); break;
    case kRthModulation: b.set_color_modulation(word(w, 0), word(w, 1), word(w, 2), word(w, 3)); break;
    case kRthPrecise:
      b.set_precise_triangle(word(w, 0), word(w, 1), word(w, 2), word(w, 3), word(w, 4), word(w, 5), word(w, 6));
      break;
    case kRthPerspective: b.set_perspective_triangle(word(w, 0), flt(w, 1), flt(w, 2), flt(w, 3)); break;
    case kRthFill: b.fill_rect(word(w, 0), word(w, 1), word(w, 2), word(w, 3), half(w, 4)); break;
    case kRthCopy: b.copy_rect(word(w, 0), word(w, 1), word(w, 2), word(w, 3), word(w, 4), word(w, 5)); break;
    case kRthFlatTri:
      b.draw_flat_triangle(word(w, 0), word(w, 1), word(w, 2), word(w, 3), word(w, 4), word(w, 5), half(w, 6));
      break;
    case kRthGouraudTri:
      b.draw_gouraud_triangle(word(w, 0), word(w, 1), w[2], word(w, 3), word(w, 4), w[5], word(w, 6), word(w, 7),
                              w[8]);
      break;
    case kRthTexTri:
      b.draw_textured_triangle(word(w, 0), word(w, 1), word(w, 2), word(w, 3), word(w, 4), word(w, 5), word(w, 6),
                               word(w, 7), word(w, 8), word(w, 9), word(w, 10), word(w, 11), half(w, 12),
                               half(w, 13), half(w, 14));
      break;
    case kRthShadedTexTri:
      b.draw_shaded_textured_triangle(word(w, 0), word(w, 1), word(w, 2), word(w, 3), w[4], word(w, 5), word(w, 6),
                                      word(w, 7), word(w, 8), w[9], word(w, 10), word(w, 11), word(w, 12),
                                      word(w, 13), w[14], half(w, 15), half(w, 16), half(w, 17), word(w, 18));
      break;
    case kRthFlatRect: b.draw_flat_rect(word(w, 0), word(w, 1), word(w, 2), word(w, 3), half(w, 4)); break;
    case kRthTexRect:
      b.draw_textured_rect(word(w, 0), word(w, 1), word(w, 2), word(w, 3), word(w, 4), word(w, 5), half(w, 6),
                           half(w, 7), half(w, 8));
      break;
    case kRthTexRectScaled:
      b.draw_textured_rect_scaled(word(w, 0), word(w, 1), word(w, 2), word(w, 3), word(w, 4), word(w, 5),
                                  word(w, 6), word(w, 7), half(w, 8), half(w, 9), half(w, 10));
      break;
    case kRthLine: b.draw_line(word(w, 0), word(w, 1), word(w, 2), word(w, 3), half(w, 4)); break;
    case kRthShadedLine:
      b.draw_shaded_line(word(w, 0), word(w, 1), w[2], word(w, 3), word(w, 4), w[5]);
      break;
    case kRthVramWrite: b.vram_write(word(w, 0), word(w, 1), half(w, 2)); break;
    case kRthTransferIn: {
      const int tw = word(w, 2), th = word(w, 3);
      // Four words, 16 bytes, come before the pixels. A record without pixels or with an empty
      // size passes null instead of a pointer past its payload.
      const bool has_px = tw >= 1 && th >= 1 && header->payload > 16;
      b.vram_transfer_in(word(w, 0), word(w, 1), tw, th,
                         has_px ? reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(payload) + 16)
                                : nullptr);
      break;
    }
    case kRthDrawArea: b.set_draw_area(word(w, 0), word(w, 1), word(w, 2), word(w, 3)); break;
    case kRthDrawOffset: b.set_draw_offset(word(w, 0), word(w, 1)); break;
    case kRthWideConfigure: b.wide_configure(word(w, 0), word(w, 1)); break;
    case kRthWideView: b.wide_set_view(word(w, 0), word(w, 1), word(w, 2), word(w, 3)); break;
    case kRthWideTarget: b.wide_set_target(word(w, 0)); break;
    case kRthWideDisable: b.wide_disable_target(); break;
    case kRthWideClear: b.wide_clear(word(w, 0), word(w, 1), word(w, 2), half(w, 3)); break;
    case kRthWideMargins: b.wide_clear_margins(word(w, 0), word(w, 1), word(w, 2), half(w, 3), word(w, 4)); break;
    case kRthProjected: {
      GlProjVertex v[3];
      std::memcpy(v, payload, sizeof v);
      // The other arguments start at word 48, byte 192, so the three vertices must fill 64 bytes
      // each. A change to GlProjVertex has to be matched here and where the record is written.
      const uint32_t* a = w + 48;
      gl_renderer_draw_projected_triangle(v, half(a, 0), half(a, 1), half(a, 2), word(a, 3), word(a, 4),
                                          word(a, 5));
      break;
    }
    case kRthWideRecovery: gl_renderer_note_wide_triangle_recovery(word(w, 0)); break;
    case kRthInterpSuspend: gl_renderer_set_interpolation_suspended(word(w, 0)); break;
    case kRthPresentVram:
    case kRthPresentWide:
      // Frame generation may hold the real frame back and schedule generated
      // ones; the present is then handled.
      if (fg_on_present(op, payload, header->payload, rt_now_ns(), s_rth.skipped_last) != 0) {
        // A present handled by frame generation counts as not dropped, so the next one may be
        // skipped if it is stale.
        s_rth.skipped_last = 0;
        break;
      }
      replay_present(op, static_cast<const uint8_t*>(payload));
      break;
    case kRthModeValues:
      s_rth.r_flat_bd = word(w, 0);
      s_rth.r_vp_w = word(w, 1);
      s_rth.r_bg_full = word(w, 2);
      break;
    case kRthPeek: {
      // The address travels as two words, low half first: 0x1000 and 1 give 0x100001000. The
      // caller's buffer must stay valid until this record has been replayed.
      const uint64_t ptr = static_cast<uint64_t>(w[4]) | (static_cast<uint64_t>(w[5]) << 32);
      gl_renderer_fbo_peek(word(w, 0), word(w, 1), word(w, 2), word(w, 3),
                           reinterpret_cast<uint16_t*>(static_cast<uintptr_t>(ptr)));
      break;
    }
    case kRthDynStep: {
      const int disp[5] = {word(w, 1), word(w, 2), word(w, 3), word(w, 4), word(w, 5)};
      dyn_rth_step(word(w, 0), disp);
      break;
    }
    case kRthDepthTri: b.set_depth_triangle(word(w, 0), flt(w, 1), flt(w, 2), flt(w, 3)); break;
    case kRthHdNote:
      hd_note_exec(word(w, 0), word(w, 1), word(w, 2), word(w, 3), word(w, 4), word(w, 5), word(w, 6));
      break;
    default: break;  // 35 and 38: nothing to replay here
  }
  s_rth.x_prim = 0;
}

// ---- mode ----

extern "C" {

int gl_renderer_render_thread_start(int frames_in_flight) {
  // A second start reports success but leaves the running frame limit unchanged.
  if (s_rth.on == 1) return 1;
  if (s_gl.ctx == nullptr || (s_gl.raster_ok & 1) == 0 || s_gl.vram == nullptr) return 0;
  if (!eligible()) return 0;
  uint16_t* priv = static_cast<uint16_t*>(std::malloc(kVramBytes));
  if (priv == nullptr) return 0;
  render_platform()->set_hint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1");
  // Batched primitives and pending CPU uploads are finished while this thread still has the
  // context and before the VRAM is copied, so the render thread starts from a settled state.
  GL_FLUSH_FLAT();
  GL_FLUSH_TEX();
  flush_cpu_upload();
  std::memcpy(priv, s_gl.vram, kVramBytes);
  s_rth.vram_pub = s_gl.vram;
  s_rth.vram_priv = priv;
  s_rth.priv_read = VramRect{};
  s_rth.skipped_last = 0;
  // The counters describe this run of the mode.
  s_rth.presents = 0;
  s_rth.presents_stale.store(0, std::memory_order_relaxed);
  for (uint64_t& f : s_rth.fallbacks) f = 0;
  rth_take_copies();
  point_vram(priv);
  s_rth.on = 1;
  fg_capture_reset();
  fg_set_present_replay(fg_present_record);
  reset_measure();
  // Requests outside 1 to 8 are pulled in: 0 becomes 1 and 20 becomes 8.
  s_rth.max_frames = std::clamp(frames_in_flight, 1, 8);
  // The present thread, when wanted, shares the context from here on; its
  // failure leaves the swaps on the render thread.
  pt_setup();
  RtConfig c{};
  c.ring_bytes = kRingBytes;
  c.max_frames = s_rth.max_frames;
  c.exec = gl_rth_exec;
  c.context = gl_rth_ctx;
  c.user = nullptr;
  c.tick = fg_tick;
  if (rt_start(&c) != 0) {
    gr_refresh_backend();
    return 1;
  }
  // The ring did not start, so the steps above are undone: the renderer points at the public copy
  // again before the private one is freed.
  pt_end();
  s_rth.on = 0;
  point_vram(s_rth.vram_pub);
  std::free(priv);
  s_rth.vram_priv = nullptr;
  return 0;
}

void gl_renderer_render_thread_stop(void) {
  if (s_rth.on != 1) return;
  // Read before rt_stop. If the main thread already held the context, the public copy is the newer
  // one, and copying the private one over it would lose what was written since the acquire.
  const int held = rt_held();
  rt_stop();
  pt_end();
  if (held == 0 && s_gl.hd_native_authority != 0) std::memcpy(s_rth.vram_pub, s_rth.vram_priv, kVramBytes);
  s_rth.on = 0;
  mark_priv_reads();
  // Must come before the free, or the renderer, rasteriser and HD textures would keep a pointer to
  // released memory.
  point_vram(s_rth.vram_pub);
  std::free(s_rth.vram_priv);
  s_rth.vram_priv = nullptr;
  reset_measure();
  s_rth.ov = RthOverlays{};
  gr_refresh_backend();
  // The direct table reports no upload bracket, so none is open any more; a
  // request to enter HD-native authority that waited for one is applied.
  s_rth.a0_open = 0;
  hd_authority_apply_pending();
}

int gl_renderer_render_thread_active(void) { return s_rth.on; }

void gl_renderer_render_thread_frame_boundary(void) {
  if (s_rth.on != 1) return;
  fg_boundary_note(rt_now_ns());
  if (rt_held() != 0) {
    if (eligible()) {
      // While the context was held the main thread worked on the public copy, so the private one
      // is brought up to date first. After rt_release the render thread may read it at once.
      std::memcpy(s_rth.vram_priv, s_rth.vram_pub, kVramBytes);
      point_vram(s_rth.vram_priv);
      rth_take_copies();
      rt_release();
    }
  } else if (!eligible()) {
    gl_rth_acquire("ineligible");
  }
  // Tested after the hand-over above, so a context just given back already gets its marker, and
  // one just taken gets none.
  if (rt_held() == 0 && (s_rth.f_want.load(std::memory_order_relaxed) != 0 || gl_renderer_frame_generation() != 0)) {
    void* p = rt_cmd_begin(kRthFrameBoundary, 0, 4);
    // If no record can be had the marker is left out, and the frame being measured runs on to the
    // next boundary.
    if (p != nullptr) {
      std::memset(p, 0, 4);
      rt_cmd_commit();
    }
  }
  rt_frame_end();
}

void gl_renderer_render_thread_sync(const char* tag) { gl_rth_acquire(tag); }

// Returns the previous setting, so a caller can put it back afterwards.
int gl_renderer_render_thread_measure(int on) { return s_rth.f_want.exchange(on != 0 ? 1 : 0); }

void gl_renderer_render_thread_costs(uint64_t out[6]) {
  // Same order as the indexes of add_cost. Each value is loaded on its own, so the six may not all
  // belong to the same moment while frames are being booked.
  if (out == nullptr) return;
  for (int i = 0; i < 6; ++i) out[i] = s_rth.costs[i].load(std::memory_order_relaxed);
}

void gl_renderer_render_thread_fallbacks(uint64_t out[7]) {
  if (out == nullptr) return;
  for (int i = 0; i < 7; ++i) out[i] = s_rth.fallbacks[i];
}

// Writes members without the enclosing braces, for the caller to embed. The result is the full
// length needed: a value of size or more means the text was cut, and a null buffer just measures.
int gl_renderer_render_thread_json(char* buf, int size) {
  if (buf == nullptr || size < 0) size = 0;
  RtStats st{};
  rt_get_stats(&st);
  uint64_t fb = 0;
  for (uint64_t f : s_rth.fallbacks) fb += f;
  JsonOut o{buf, size};
  auto ms = [](uint64_t ns) { return static_cast<double>(ns) / 1e6; };
  using ull = unsigned long long;
  o.add("\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
        "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
        "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
        "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
        "\"ring_high_water\":%llu,\"oversize_fallbacks\":%llu,\"recent_acquires\":[",
        static_cast<int>(s_rth.on), st.held, st.max_frames, ull(st.records), ull(st.bytes), ull(st.frames_produced),
        ull(st.frames_consumed), ull(s_rth.presents), ull(s_rth.presents_stale.load(std::memory_order_relaxed)),
        ull(st.acquires), ull(st.releases), ull(st.oversize), ull(st.frame_waits), ms(st.frame_wait_ns),
        ull(st.ring_full_waits), ms(st.ring_full_wait_ns), ms(st.acquire_ns), ms(st.busy_ns), ms(st.idle_ns),
        ull(st.high_water), ull(fb));
  RtAcquireEvent ev[16];
  const int n = rt_acquire_events(ev, 16);
  for (int i = 0; i < n; ++i) {
    // Reason texts are the callers' constants; quotes and backslashes would
    // break the JSON, so such a reason is shown as "?".
    const char* r = ev[i].reason != nullptr ? ev[i].reason : "?";
    if (std::strpbrk(r, "\"\\") != nullptr) r = "?";
    o.add("%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i == 0 ? "" : ",", ull(ev[i].frame),
          static_cast<double>(ev[i].wait) / 1e3, r);
  }
  o.add("],");
  // The present thread's part is written behind the text so far if there is room; otherwise it is
  // only counted, which keeps the returned length complete.
  if (o.len < size) {
    const int n2 = gl_renderer_present_thread_json(buf + o.len, size - o.len);
    if (n2 > 0) o.len += n2;
  } else {
    o.len += gl_renderer_present_thread_json(nullptr, 0);
  }
  return o.len;
}

}  // extern "C"
