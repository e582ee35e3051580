// The OpenGL renderer's render-thread mode: while it is on, the GPU
// emulation reaches the renderer through the recording table GL_RT_BACKEND,
// whose operations write records into the render thread's ring (or take the
// context back and draw directly); the render thread replays them through
// GL_BACKEND. Only render/gl/ and the tests include this header.
#pragma once

#include <atomic>
#include <cstdint>

#include "render/gl/gl_rt_ring.h"
#include "render/gl/gl_vram.h"

struct GpuBackend;

// Record opcodes (payloads in gl_rt_records.cpp).
enum RthOpcode : int {
  kRthSemi = 1,
  kRthMask = 2,
  kRthTexWindow = 3,
  kRthModulation = 4,
  kRthPrecise = 5,
  kRthPerspective = 6,
  kRthFill = 7,
  kRthCopy = 8,
  kRthFlatTri = 9,
  kRthGouraudTri = 10,
  kRthTexTri = 11,
  kRthShadedTexTri = 12,
  kRthFlatRect = 13,
  kRthTexRect = 14,
  kRthTexRectScaled = 15,
  kRthLine = 16,
  kRthShadedLine = 17,
  kRthVramWrite = 18,
  kRthTransferIn = 19,
  kRthDrawArea = 20,
  kRthDrawOffset = 21,
  kRthWideConfigure = 22,
  kRthWideView = 23,
  kRthWideTarget = 24,
  kRthWideDisable = 25,
  kRthWideClear = 26,
  kRthWideMargins = 27,
  kRthProjected = 28,
  kRthWideRecovery = 29,
  kRthInterpSuspend = 30,
  kRthPresentVram = 31,
  kRthPresentWide = 32,
  kRthModeValues = 33,
  kRthPeek = 34,
  kRthDynStep = 36,
  kRthFrameBoundary = 37,
  kRthFgSource = 38,
  kRthDepthTri = 39,
  kRthHdNote = 40,
};

// The present record's 92-byte head; the overlay pixel blocks follow.
struct RthPresentHead {
  int32_t needs_present;
  int32_t overlay_bits;
  int32_t ov_w[5];
  int32_t ov_h[5];
  float rewind_slide;
  int32_t args[8];
  int32_t nargs;
  int32_t menu_hint;
};
static_assert(sizeof(RthPresentHead) == 92, "present head is 92 bytes");

// The replayed overlay set the presentation takes while it is active.
struct RthOverlays {
  int32_t active;
  int32_t needs_present;
  const uint32_t* px[5];
  int32_t w[5], h[5];
  float rewind_slide;
  int32_t menu_hint;
  int32_t origin_x, origin_y;  // the displayed VRAM origin at the present
  int32_t attached;            // attached for generated frames, on any thread
};

// The render-thread mode's state (one instance, s_rth).
struct GlRthState {
  uint8_t on = 0;
  uint16_t* vram_pub = nullptr;
  uint16_t* vram_priv = nullptr;
  int a0_open = 0;
  uint64_t presents = 0;
  std::atomic<uint64_t> presents_stale{0};
  uint8_t skipped_last = 0;
  int max_frames = 1;

  // Recording-side copies (main thread).
  int m_scale = 1;
  int m_wide_w = 0, m_wide_off = 0, m_cur = 0;
  int m_base[4] = {-1, -1, -1, -1};
  int m_area[4] = {0, 0, 1023, 511};
  int e_flat_bd = -1, e_vp_w = -1, e_bg_full = -1;
  // The render thread's copy of the last opcode-33 values.
  int r_flat_bd = 0, r_vp_w = 0, r_bg_full = 0;
  // Primitive context of the record being executed.
  int x_prim = 0, x_tagged = 0, x_backdrop = 0;

  // Records the ring refused that were carried out directly instead, by
  // kind: state, draw, wide, transfer, present, projected, peek (main thread).
  uint64_t fallbacks[7] = {0, 0, 0, 0, 0, 0, 0};
  // VRAM the render thread read back into the private copy since the last
  // hand-over: the public copy lacks it until it is read again.
  VramRect priv_read{};

  // The replayed overlays (render thread).
  RthOverlays ov{};

  // Measured frames (render thread, but the request and the counters).
  std::atomic<int> f_want{0};
  int f_qok = -1;
  uint32_t f_q[8][4] = {};
  int f_nseg[8] = {};
  uint64_t f_slot_cpu[8] = {};
  int f_head = 0, f_tail = 0;
  uint8_t f_open = 0, f_paused = 0, f_taint = 0;
  int f_has_q = 0;
  uint64_t f_t0 = 0, f_idle0 = 0, f_swap0 = 0, f_excl = 0, f_pause_t0 = 0, f_pause_swap = 0;
  std::atomic<uint64_t> f_swap_ns{0};
  // frames, cost, cpu, gpu, gpu frames, dropped.
  std::atomic<uint64_t> costs[6] = {};
  double real_ema = 0.0, real_gpu_ema = 0.0;
  int real_ema_n = 0, real_gpu_ema_n = 0;
};

extern GlRthState s_rth;
extern GpuBackend GL_RT_BACKEND;

// Fallback kinds (indices of GlRthState::fallbacks).
enum RthFallback { kRthFbState = 0, kRthFbDraw, kRthFbWide, kRthFbTransfer, kRthFbPresent, kRthFbProjected, kRthFbPeek };

// 1 when the mode is on, the caller is not the render thread and the
// context is not held by the main thread: the recording-side copies answer.
int rth_main_recording(void);
// 1 = record, 0 = run the direct operation now (see gl_rt_records.cpp).
int rth_record_mode(void);
// Builds and records a present record (opcode 31 or 32); 0 when refused.
int rth_record_present(int opcode, int nargs, const int32_t* args);
// Replays a present record on the render thread.
void rth_present_payload(int opcode, const uint8_t* payload);
// While a present record is replayed on the render thread, the table the
// presentation reads its overlays from (null otherwise); `base` serves the
// rest.
struct PresentServices;
const PresentServices* rth_present_host_override(const PresentServices* base);
// Attaches the overlay images of a present record (its head and images,
// `bytes` long) so that the next swaps draw them, as frame generation does
// for the frames it shows in place of that present; 0 when the record is
// too short for what its head describes. Detach ends it.
int rth_overlays_attach(const uint8_t* payload, uint64_t bytes);
void rth_overlays_detach(void);
// The measured frame's pause around the work for generated frames, so that
// the real frame's cost leaves it out (render thread).
void rth_measure_pause(void);
void rth_measure_resume(void);
// Nanoseconds spent in buffer swaps on the render thread so far, and one
// swap's duration to add.
uint64_t rth_swap_ns_total(void);
void rth_note_swap_ns(uint64_t ns);
// Takes the recording-side copies from the live renderer state.
void rth_take_copies(void);

// The guard: borrows the context for the main thread (drain, park the
// render thread) and points the renderer at the public VRAM copy.
void gl_rth_acquire(const char* reason);
// The ring's callbacks.
void gl_rth_exec(void* user, const RtRecordHeader* header, const void* payload);
int gl_rth_ctx(void* user, int on);

// Hooks of the renderer's own entry points (1: handled, the caller returns).
int rth_present_vram_hook(int x, int y, int w, int h, int smooth, int force_4_3);
// The same for the wide present: 1 when recorded or answered (*shown is the
// present's result), 0 when the caller presents directly.
int rth_present_wide_hook(int base_x, int y, int h, int smooth, bool* shown);
int rth_dyn_record_step(int n);
int rth_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out, int* result);
int rth_record_projected(const void* vertices192, int tpage, int clut_x, int clut_y, int raw, int a, int b);
int rth_record_small(int opcode, int value);
// A read of GL into the CPU copy made on the render thread.
void rth_note_priv_read(int x0, int y0, int x1, int y1);
// What the widescreen module says, as the render thread must see it.
int rth_ws_local_viewport_width(void);
int rth_ws_background_requires_full_composite(void);
// The GPU displays 24-bit colour, as the thread that asks must see it: the
// render thread only replays what was recorded while it did not.
int rth_display_is_depth24(void);
