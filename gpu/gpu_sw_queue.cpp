#include "gpu/gpu_sw_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gpu/gpu_sw_renderer.h"

// Each count on a cache line of its own: the queueing thread writes one and
// the draw thread the other, and on one line every publish would take the
// line back from the draw thread reading its count.
alignas(64) std::atomic<uint64_t> g_sw_queue_pushed{0};
alignas(64) std::atomic<uint64_t> g_sw_queue_done{0};
alignas(64) std::atomic<uint32_t> g_sw_queue_known{0};

namespace {

enum Op : uint8_t {
  kSemi,
  kMask,
  kWindow,
  kModulation,
  kPrecise,
  kPerspective,
  kDrawArea,
  kFill,
  kCopy,
  kFlatTri,
  kGouraudTri,
  kTexturedTri,
  kShadedTexturedTri,
  kFlatRect,
  kTexturedRect,
  kTexturedRectScaled,
  kLine,
  kShadedLine,
  kVramWrite,
  kTransferIn,
  kWideView,
  kWideTarget,
  kWideNoTarget,
  kWideClear,
  kWideClearMargins,
};

// One call: the operation and its arguments (floats by their bits); a
// transfer in owns a copy of its pixels, freed once drawn (only a transfer in
// reads `pixels`, and it always sets it).
struct Call {
  uint16_t* pixels;
  int32_t a[19];
  uint8_t op;
};

// Calls; a power of two. A frame's drawing comes in bursts that the draw
// thread takes longer to run than the GPU's command front takes to queue: the
// ring holds a burst, so the queueing thread does not wait for room.
constexpr uint64_t kRing = 16384;
Call g_ring[kRing];

bool default_enabled() { return std::thread::hardware_concurrency() >= 2; }

bool g_enabled = default_enabled();
bool g_running = false;
std::thread g_thread;
thread_local bool t_draw_thread = false;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_draw_sleeping{false};
// Bumped to wake a sleeping draw thread (new calls, or the stop).
std::atomic<uint32_t> g_wake{0};
std::atomic<int> g_queue_waiting{0};  // threads waiting in a drain

// The draw area as the queued calls leave it, kept on the queueing side.
int g_area[4] = {0, 0, 1023, 511};

// Repeated setters. The queueing side keeps the arguments of the last queued
// call of each setter; a call with the same arguments leaves the renderer as
// it is and is not queued. A bit of g_sw_queue_known says that setter's copy
// is current. Every drain clears them all: any other route that sets renderer
// state (sw_renderer_init, the faithful switch, a backend switch, the OpenGL
// and Vulkan tables' mirrored sw_set_ calls, wide surfaces coming and going)
// drains first, so the copies never outlive it. A call run at once (queue
// off or wide surfaces) clears them too.
//
// The precise and perspective setters are skipped only when they switch the
// triangle's data off: each triangle drawn switches them off itself, so a
// repeated "on" call is not a repeat, and an "off" call repeated writes what
// the last one wrote.
enum Known : uint32_t {
  kKnowSemi = 1u << 0,
  kKnowMask = 1u << 1,
  kKnowWindow = 1u << 2,
  kKnowModulation = 1u << 3,
  kKnowPreciseOff = 1u << 4,
  kKnowPerspectiveOff = 1u << 5,
};
struct LastSet {
  int32_t semi[2];
  int32_t mask[2];
  int32_t window[1];
  int32_t modulation[4];
  int32_t precise[7];
  int32_t perspective[4];
};
LastSet g_last;

// How long an idle draw thread polls for the next call before it sleeps.
// The calls of a frame come in bursts with gaps of microseconds between
// them: polling through those saves the queueing thread the system call
// that wakes a sleeping draw thread; past them the poll only burns a core
// (4,000 pauses, the poll this replaces, took 150-230 us on a virtual
// machine where a pause takes 40-60 ns).
constexpr auto kIdleSpin = std::chrono::microseconds(20);

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void run_call(Call& c) {
  const int32_t* a = c.a;
  switch (c.op) {
    case kSemi: sw_set_semi_transparency(a[0], a[1]); break;
    case kMask: sw_set_mask_bits(a[0], a[1]); break;
    case kWindow: sw_set_texture_window(static_cast<uint32_t>(a[0])); break;
    case kModulation: sw_set_color_modulation(a[0], a[1], a[2], a[3]); break;
    case kPrecise: sw_set_precise_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); break;
    case kPerspective: {
      float w[3];
      std::memcpy(w, a + 1, sizeof w);
      sw_set_perspective_triangle(a[0], w[0], w[1], w[2]);
      break;
    }
    case kDrawArea: sw_set_draw_area(a[0], a[1], a[2], a[3]); break;
    case kFill: sw_fill_rect(a[0], a[1], a[2], a[3], static_cast<uint16_t>(a[4])); break;
    case kCopy: sw_copy_rect(a[0], a[1], a[2], a[3], a[4], a[5]); break;
    case kFlatTri: sw_draw_flat_triangle(a[0], a[1], a[2], a[3], a[4], a[5], static_cast<uint16_t>(a[6])); break;
    case kGouraudTri:
      sw_draw_gouraud_triangle(a[0], a[1], static_cast<uint32_t>(a[2]), a[3], a[4], static_cast<uint32_t>(a[5]),
                               a[6], a[7], static_cast<uint32_t>(a[8]));
      break;
    case kTexturedTri:
      sw_draw_textured_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                                a[13], a[14]);
      break;
    case kShadedTexturedTri:
      sw_draw_shaded_textured_triangle(a[0], a[1], a[2], a[3], static_cast<uint32_t>(a[4]), a[5], a[6], a[7], a[8],
                                       static_cast<uint32_t>(a[9]), a[10], a[11], a[12], a[13],
                                       static_cast<uint32_t>(a[14]), a[15], a[16], a[17], a[18]);
      break;
    case kFlatRect: sw_draw_flat_rect(a[0], a[1], a[2], a[3], static_cast<uint16_t>(a[4])); break;
    case kTexturedRect: sw_draw_textured_rect(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]); break;
    case kTexturedRectScaled:
      sw_draw_textured_rect_scaled(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], static_cast<uint16_t>(a[8]),
                                   static_cast<uint16_t>(a[9]), static_cast<uint16_t>(a[10]));
      break;
    case kLine: sw_draw_line(a[0], a[1], a[2], a[3], static_cast<uint16_t>(a[4])); break;
    case kShadedLine:
      sw_draw_shaded_line(a[0], a[1], static_cast<uint32_t>(a[2]), a[3], a[4], static_cast<uint32_t>(a[5]));
      break;
    case kVramWrite: sw_vram_write(a[0], a[1], static_cast<uint16_t>(a[2])); break;
    case kTransferIn:
      sw_vram_transfer_in(a[0], a[1], a[2], a[3], c.pixels);
      std::free(c.pixels);
      c.pixels = nullptr;
      break;
    case kWideView: sw_wide_set_view(a[0], a[1], a[2], a[3]); break;
    case kWideTarget: sw_wide_set_target(a[0]); break;
    case kWideNoTarget: sw_wide_disable_target(); break;
    case kWideClear: sw_wide_clear(a[0], a[1], a[2], static_cast<uint16_t>(a[3])); break;
    case kWideClearMargins: sw_wide_clear_margins(a[0], a[1], a[2], static_cast<uint16_t>(a[3]), a[4]); break;
    default: break;
  }
}

void draw_loop() {
  uint64_t done = g_sw_queue_done.load(std::memory_order_relaxed);
  for (;;) {
    uint64_t pushed = g_sw_queue_pushed.load(std::memory_order_acquire);
    if (pushed == done) {
      // Polls for kIdleSpin before it sleeps, the clock read every 32
      // pauses (a pause takes a few to over a hundred cycles, by processor).
      const auto spin_end = std::chrono::steady_clock::now() + kIdleSpin;
      for (int spin = 1; pushed == done; ++spin) {
        if ((spin & 31) == 0 && std::chrono::steady_clock::now() >= spin_end) break;
        cpu_pause();
        pushed = g_sw_queue_pushed.load(std::memory_order_acquire);
      }
      if (pushed == done) {
        if (g_stop.load(std::memory_order_acquire)) return;
        g_draw_sleeping.store(true, std::memory_order_seq_cst);
        const uint32_t wake = g_wake.load(std::memory_order_seq_cst);
        pushed = g_sw_queue_pushed.load(std::memory_order_seq_cst);
        if (pushed == done && !g_stop.load(std::memory_order_seq_cst)) g_wake.wait(wake, std::memory_order_acquire);
        g_draw_sleeping.store(false, std::memory_order_relaxed);
        continue;
      }
    }
    // The count of calls run is published every 16 calls and when the
    // thread catches up, not after each call: the queueing thread reads it
    // on every call it queues, and a line written after every call would
    // miss its cache each time.
    while (done != pushed) {
      run_call(g_ring[done & (kRing - 1)]);
      ++done;
      if ((done & 15) == 0 || done == pushed) {
        g_sw_queue_done.store(done, std::memory_order_seq_cst);
        if (g_queue_waiting.load(std::memory_order_seq_cst) != 0) g_sw_queue_done.notify_all();
      }
    }
  }
}

void stop_thread();

void start_thread() {
  if (g_running) return;
  g_stop.store(false);
  try {
    g_thread = std::thread([] {
      t_draw_thread = true;
      draw_loop();
    });
  } catch (...) {
    g_enabled = false;
    return;
  }
  g_running = true;
  // The draw thread must be idle before exit destroys what it draws with
  // (the renderer's buffers, the band workers): stopped by a handler that
  // runs before the destructors of everything made before the thread began.
  static const bool stop_at_exit = std::atexit([] { stop_thread(); }) == 0;
  (void)stop_at_exit;
}

void stop_thread() {
  // An exit run on the draw thread itself cannot wait for it: the thread
  // is the one leaving, and the process ends with it.
  if (!g_running || t_draw_thread) return;
  sw_queue_drain();
  g_stop.store(true, std::memory_order_seq_cst);
  g_wake.fetch_add(1, std::memory_order_seq_cst);
  g_wake.notify_all();
  g_thread.join();
  g_running = false;
}

struct AtExit {
  ~AtExit() { stop_thread(); }
} g_at_exit;

// Queued drawing needs no wide surfaces (their drawing reads widescreen
// state of the queueing thread). At internal scale 2-4 the draw thread is the
// one that hands high-resolution rows to the band workers and settles them.
// The draw thread starts with the first call queued; when it cannot start,
// the queue is switched off and the call runs at once.
inline bool active() {
  if (!g_enabled || sw_wide_width() > 0) return false;
  if (!g_running) start_thread();
  return g_running;
}

// The next free record, waiting while the ring is full.
Call& reserve() {
  const uint64_t pushed = g_sw_queue_pushed.load(std::memory_order_relaxed);
  uint64_t done = g_sw_queue_done.load(std::memory_order_acquire);
  if (pushed == done) {
    // The draw thread is idle: the renderer's own draw area is current.
    sw_get_draw_area(&g_area[0], &g_area[1], &g_area[2], &g_area[3]);
  }
  while (pushed - done >= kRing) {
    cpu_pause();
    done = g_sw_queue_done.load(std::memory_order_acquire);
  }
  return g_ring[pushed & (kRing - 1)];
}

// Only this thread writes the count, so a plain release store publishes the
// record: a locked add would wait for the count's cache line, which the draw
// thread reads all the time, on every call queued. The sleeping flag is read
// without a fence, so a draw thread just going to sleep can miss this call
// until the next one; a drain always wakes it (sw_queue_drain_wait). The
// first call queued while the thread sleeps takes the flag down as it
// wakes the thread: the calls queued before the thread runs again (tens of
// microseconds on a busy machine) then make no system call each.
void publish() {
  g_sw_queue_pushed.store(g_sw_queue_pushed.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  if (g_draw_sleeping.load(std::memory_order_relaxed) && g_draw_sleeping.exchange(false, std::memory_order_seq_cst)) {
    g_wake.fetch_add(1, std::memory_order_seq_cst);
    g_wake.notify_one();
  }
}

template <typename... Args>
inline void push(Op op, Args... args) {
  Call& c = reserve();
  c.op = op;
  if constexpr (sizeof...(args) > 0) {
    const int32_t v[] = {static_cast<int32_t>(args)...};
    std::memcpy(c.a, v, sizeof v);
  }
  publish();
}

template <typename... Args>
inline bool queue(Op op, Args... args) {
  if (!active()) return false;
  push(op, args...);
  return true;
}

// A setter: queued unless its arguments repeat the last queued call of the
// same setter (see LastSet). `repeatable` false queues the call and forgets
// the copy. False when the queue is not active: the caller runs the setter at
// once.
template <size_t N, typename... Args>
inline bool queue_setter(Op op, Known bit, int32_t (&last)[N], bool repeatable, Args... args) {
  static_assert(sizeof...(args) == N);
  if (!active()) {
    g_sw_queue_known.store(0, std::memory_order_relaxed);
    return false;
  }
  const int32_t v[] = {static_cast<int32_t>(args)...};
  const uint32_t known = g_sw_queue_known.load(std::memory_order_relaxed);
  if (repeatable && (known & bit) != 0 && std::memcmp(last, v, sizeof v) == 0) return true;
  push(op, args...);
  std::memcpy(last, v, sizeof v);
  g_sw_queue_known.store(repeatable ? (known | bit) : (known & ~static_cast<uint32_t>(bit)), std::memory_order_relaxed);
  return true;
}

}  // namespace

void sw_queue_drain_wait(void) {
  if (!g_running || t_draw_thread) return;
  const uint64_t target = g_sw_queue_pushed.load(std::memory_order_relaxed);
  // A draw thread that went to sleep as the last call was published may not
  // have been woken (publish reads its flag without a fence): wake it here,
  // after a fence, so a drain never waits on a sleeping thread.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (g_draw_sleeping.exchange(false, std::memory_order_seq_cst)) {
    g_wake.fetch_add(1, std::memory_order_seq_cst);
    g_wake.notify_one();
  }
  // The count run moves in steps of up to 16 calls, so it can pass the
  // target when another thread drains while calls are still being queued.
  for (int spin = 0; spin < 20000; ++spin) {
    if (g_sw_queue_done.load(std::memory_order_acquire) >= target) return;
    cpu_pause();
  }
  g_queue_waiting.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    const uint64_t done = g_sw_queue_done.load(std::memory_order_seq_cst);
    if (done >= target) break;
    g_sw_queue_done.wait(done, std::memory_order_acquire);
  }
  g_queue_waiting.fetch_sub(1, std::memory_order_relaxed);
}

void sw_queue_set_enabled(int on) {
  if (on == 0) {
    stop_thread();
    g_enabled = false;
  } else {
    g_enabled = true;
  }
}

int sw_queue_enabled(void) { return g_enabled ? 1 : 0; }

uint64_t sw_queue_count(void) { return g_sw_queue_pushed.load(std::memory_order_relaxed); }

// ---- calls that drain and run at once ----

int swq_set_texture_filter(int mode) {
  sw_queue_drain();
  return sw_set_texture_filter(mode);
}

int swq_texture_filter(void) {
  sw_queue_drain();
  return sw_texture_filter();
}

int swq_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
  sw_queue_drain();
  return sw_render_display(out, pitch, x, y, w, h);
}

int swq_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
  sw_queue_drain();
  return sw_render_display_hires(out, pitch, x, y, w, h);
}

uint16_t swq_vram_read(int x, int y) {
  sw_queue_drain();
  return sw_vram_read(x, y);
}

void swq_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
  sw_queue_drain();
  sw_vram_transfer_out(x, y, w, h, out);
}

void swq_get_draw_area(int* left, int* top, int* right, int* bottom) {
  if (g_sw_queue_pushed.load(std::memory_order_relaxed) == g_sw_queue_done.load(std::memory_order_acquire)) {
    sw_get_draw_area(left, top, right, bottom);
    return;
  }
  if (left) *left = g_area[0];
  if (top) *top = g_area[1];
  if (right) *right = g_area[2];
  if (bottom) *bottom = g_area[3];
}

void swq_wide_configure(int width, int offset) {
  sw_queue_drain();
  sw_wide_configure(width, offset);
}


int swq_render_wide_display(uint32_t* out, int pitch, int base_x, int y, int h) {
  sw_queue_drain();
  return sw_render_wide_display(out, pitch, base_x, y, h);
}

int swq_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base_x) {
  sw_queue_drain();
  return sw_wide_dump_full(out, capacity, out_w, out_h, base_x);
}

// ---- queued calls ----

void swq_set_semi_transparency(int enabled, int mode) {
  if (!queue_setter(kSemi, kKnowSemi, g_last.semi, true, enabled, mode)) sw_set_semi_transparency(enabled, mode);
}

void swq_set_mask_bits(int set_mask, int check_mask) {
  if (!queue_setter(kMask, kKnowMask, g_last.mask, true, set_mask, check_mask)) sw_set_mask_bits(set_mask, check_mask);
}

void swq_set_texture_window(uint32_t value) {
  if (!queue_setter(kWindow, kKnowWindow, g_last.window, true, value)) sw_set_texture_window(value);
}

void swq_set_color_modulation(int r, int g, int b, int raw) {
  if (!queue_setter(kModulation, kKnowModulation, g_last.modulation, true, r, g, b, raw))
    sw_set_color_modulation(r, g, b, raw);
}

void swq_set_precise_triangle(int enabled, int x0, int y0, int x1, int y1, int x2, int y2) {
  if (!queue_setter(kPrecise, kKnowPreciseOff, g_last.precise, enabled == 0, enabled, x0, y0, x1, y1, x2, y2))
    sw_set_precise_triangle(enabled, x0, y0, x1, y1, x2, y2);
}

void swq_set_perspective_triangle(int enabled, float w0, float w1, float w2) {
  int32_t bits[3];
  const float w[3] = {w0, w1, w2};
  std::memcpy(bits, w, sizeof bits);
  if (!queue_setter(kPerspective, kKnowPerspectiveOff, g_last.perspective, enabled == 0, enabled, bits[0], bits[1],
                    bits[2]))
    sw_set_perspective_triangle(enabled, w0, w1, w2);
}

void swq_set_draw_area(int left, int top, int right, int bottom) {
  if (!queue(kDrawArea, left, top, right, bottom)) {
    sw_set_draw_area(left, top, right, bottom);
    return;
  }
  // The same clamping as the renderer's.
  g_area[0] = std::clamp(left, 0, 1023);
  g_area[1] = std::clamp(top, 0, 511);
  g_area[2] = std::clamp(right, 0, 1023);
  g_area[3] = std::clamp(bottom, 0, 511);
}

void swq_fill_rect(int x, int y, int w, int h, uint16_t color) {
  if (!queue(kFill, x, y, w, h, color)) sw_fill_rect(x, y, w, h, color);
}

void swq_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!queue(kCopy, sx, sy, dx, dy, w, h)) sw_copy_rect(sx, sy, dx, dy, w, h);
}

void swq_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color) {
  if (!queue(kFlatTri, x0, y0, x1, y1, x2, y2, color)) sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, color);
}

void swq_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                               uint32_t c2) {
  if (!queue(kGouraudTri, x0, y0, c0, x1, y1, c1, x2, y2, c2))
    sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

void swq_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, int clut_x, int clut_y, int texpage) {
  if (!queue(kTexturedTri, x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage))
    sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
}

void swq_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                       int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                       int clut_x, int clut_y, int texpage, int raw) {
  if (!queue(kShadedTexturedTri, x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
             texpage, raw))
    sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                     texpage, raw);
}

void swq_draw_flat_rect(int x, int y, int w, int h, uint16_t color) {
  if (!queue(kFlatRect, x, y, w, h, color)) sw_draw_flat_rect(x, y, w, h, color);
}

void swq_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage) {
  if (!queue(kTexturedRect, x, y, w, h, u, v, clut_x, clut_y, texpage))
    sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
}

void swq_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage) {
  if (!queue(kTexturedRectScaled, x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage))
    sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

void swq_draw_line(int x0, int y0, int x1, int y1, uint16_t color) {
  if (!queue(kLine, x0, y0, x1, y1, color)) sw_draw_line(x0, y0, x1, y1, color);
}

void swq_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  if (!queue(kShadedLine, x0, y0, c0, x1, y1, c1)) sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
}

// The wide-surface view, target and clears are ordered with the draws (the
// GPU sets the view every frame whether or not there are wide surfaces).
void swq_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  if (!queue(kWideView, enabled, shift, pad_left, pad_right)) sw_wide_set_view(enabled, shift, pad_left, pad_right);
}

void swq_wide_set_target(int base_x) {
  if (!queue(kWideTarget, base_x)) sw_wide_set_target(base_x);
}

void swq_wide_disable_target(void) {
  if (!queue(kWideNoTarget)) sw_wide_disable_target();
}

void swq_wide_clear(int base_x, int y, int h, uint16_t color) {
  if (!queue(kWideClear, base_x, y, h, color)) sw_wide_clear(base_x, y, h, color);
}

void swq_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides) {
  if (!queue(kWideClearMargins, base_x, y, h, color, sides)) sw_wide_clear_margins(base_x, y, h, color, sides);
}

void swq_vram_write(int x, int y, uint16_t pixel) {
  if (!queue(kVramWrite, x, y, pixel)) sw_vram_write(x, y, pixel);
}

void swq_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
  if (!active() || w <= 0 || h <= 0 || pixels == nullptr || w > 4096 || h > 4096) {
    sw_queue_drain();
    sw_vram_transfer_in(x, y, w, h, pixels);
    return;
  }
  const size_t bytes = sizeof(uint16_t) * static_cast<size_t>(w) * static_cast<size_t>(h);
  auto* copy = static_cast<uint16_t*>(std::malloc(bytes));
  if (copy == nullptr) {
    sw_queue_drain();
    sw_vram_transfer_in(x, y, w, h, pixels);
    return;
  }
  std::memcpy(copy, pixels, bytes);
  Call& c = reserve();
  c.op = kTransferIn;
  c.pixels = copy;
  c.a[0] = x;
  c.a[1] = y;
  c.a[2] = w;
  c.a[3] = h;
  publish();
}
