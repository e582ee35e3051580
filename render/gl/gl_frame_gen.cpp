// Frame generation's control and capture: the switches, holds and rates the
// host sets, the source records of the GPU, the four capture lists the
// render-thread executor fills, the rotation of the lists, the planning
// step at every present (display buffers, duplicates, trips, budgets, the
// plan and the camera fit), and the status fragment of the diagnostics.
#include "render/gl/gl_frame_gen.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/gte.h"
#include "gpu/gpu_render.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_backend_ops.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_dynres_internal.h"
#include "render/gl/gl_frame_gen_internal.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_projected.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_wide.h"

// Turns each finished guest frame into an interval of presents: some in-between pictures first,
// then the real one, which is held back meanwhile. Drawing records are copied into one of four
// lists as they arrive. When drawing or display moves to another buffer, fg_rotate closes the list
// and makes its triangles relative to that buffer. A present of a new buffer then checks budgets,
// fits the camera between the last two closed lists, and schedules the interval. fg_tick steps
// through it and gives up early when guest work piles up. The indices, the plan and the
// s_fg_real_kept flag tie these steps together.
static constexpr int kGlSiteFile = 41;

using namespace fg_state;

namespace fg_state {

// ---- Reprojection state ----
GLuint s_rp_ls_fbo[2] = {0, 0}, s_rp_ls_tex[2] = {0, 0};
// The list index starts at -1 because 0 is a real list; fg_forget_gl_objects puts it back to -1
// for the same reason.
int s_rp_ls_w[2] = {0, 0}, s_rp_ls_h[2] = {0, 0}, s_rp_ls_S[2] = {0, 0}, s_rp_ls_li[2] = {-1, -1};
int s_rp_ls_new = 0;
GLuint s_rp_ztex = 0, s_rp_zfbo = 0;
int s_rp_zw = 0, s_rp_zh = 0;
uint64_t s_rp_key = 0;
float* s_rp_v = nullptr;
uint64_t s_rp_vcap = 0;
GLuint s_rp_vbo = 0, s_rp_vao = 0, s_rp_evao = 0;
GLuint s_rp_zprog = 0, s_rp_wprog = 0, s_rp_rprog = 0;
int s_rp_z_uSize = -1;
int s_rp_w_uZ = -1, s_rp_w_uZsize = -1, s_rp_w_uZs = -1, s_rp_w_uGrid = -1, s_rp_w_uSize = -1, s_rp_w_uOx = -1,
    s_rp_w_uView = -1, s_rp_w_uM = -1, s_rp_w_uSrc = -1, s_rp_w_uSrcOrg = -1, s_rp_w_uS = -1, s_rp_w_uDbg = -1;
int s_rp_r_uSrc = -1, s_rp_r_uZ = -1, s_rp_r_uZsize = -1, s_rp_r_uOrg = -1, s_rp_r_uSrcOrg = -1, s_rp_r_uS = -1,
    s_rp_r_uPrev = -1, s_rp_r_uHasPrev = -1, s_rp_r_uDbg = -1;
uint8_t* s_rp_needle = nullptr;
uint32_t s_rp_needle_n = 0, s_rp_needle_cap = 0;
int s_rp_dbg = 0, s_rp_noprev = 0;
int s_rp_ready = 0;
int s_fg_replay_objects_only = 0;
int s_fg_reprojected_now = 0;

// ---- Settings and inputs ----
int s_fg_on = 0;
// Read from the environment only when generation is switched on or off. When set, planning skips
// the hold, breaker, ceiling and cost checks, a failed camera fit no longer cancels the interval,
// and fg_tick does not stop for queued guest work.
int s_fg_force = 0;
int s_fg_reproject = 0;
std::atomic<double> s_fg_refresh_hz{0.0};
std::atomic<double> s_fg_guest_hz{59.94};
std::atomic<int> s_fg_flip_vb{1};
std::atomic<const char*> s_fg_hold_reason{nullptr};
// Absolute time in nanoseconds on the rt_now_ns clock; generation is held while it lies ahead of
// the present's time.
std::atomic<uint64_t> s_fg_hold_until{0};
const char* s_fg_hold_why = nullptr;
std::atomic<double> s_fg_swap_ema{0.0};
double s_fg_real_ema = 0.0, s_fg_real_gpu_ema = 0.0;

// ---- Plan in progress ----
bool s_fg_pending = false;
// The older and newer list of the running plan. While s_fg_pending is set, fg_rotate does not
// reuse these two for recording unless it ends the plan first.
int s_fg_pa = -1, s_fg_pb = -1;
int s_fg_src_older = 0;
// Planned in-between pictures, and the step that comes next. Steps 1 to n are generated and step n
// + 1 is the real frame, so k <= n at an early end means that pictures were given up.
int s_fg_n = 0, s_fg_k = 0;
uint64_t s_fg_step_ns = 0, s_fg_due = 0;
int s_fg_last_n = 0, s_fg_last_slots = 0;
// Zero means nothing was generated yet; the users of this value test for that before they
// subtract.
std::atomic<uint64_t> s_fg_last_gen_ns{0};
uint64_t s_fg_bp_seen = 0, s_fg_bp_ns_seen = 0;
std::atomic<int> s_fg_late{0};

// ---- Capture ----
FgList s_fg_l[4] = {};
// Three different indices into s_fg_l at any time; the fourth list is the spare that lets
// recording go on while a plan still holds its pair.
int s_fg_cur = 2, s_fg_newer = 1, s_fg_older = 0;
FgDisplayBuffer s_fg_buf[4] = {};
int s_fg_nbuf = 0, s_fg_cur_buf = -1;
int s_fg_have_last = 0, s_fg_last_dx = 0, s_fg_last_dy = 0, s_fg_vblanks = 0;
int s_fg_partial = 0, s_fg_broken = 0;
// Triangles of the current list in absolute coordinates. They wait here because the buffer's
// rectangle is applied only when fg_rotate closes the list.
FgRawPrim* s_fg_raw = nullptr;
uint32_t s_fg_nraw = 0, s_fg_rawcap = 0;
FgSource s_fg_src = {};
int s_fg_src_valid = 0;
uint32_t s_fg_src_seen = 0;
int s_fg_pc_valid = 0;
// Three x, y pairs in 16.16 fixed point, from the last opcode 5 record whose first word was not
// zero; 688128 stands for 10.5.
int32_t s_fg_pc[6] = {};

// ---- Camera fit and placement ----
FgCamVert* s_fg_verts = nullptr;
uint32_t s_fg_verts_cap = 0;
float* s_fg_px = nullptr;
float* s_fg_py = nullptr;
uint32_t s_fg_pos_cap = 0;
FgCamFit s_fg_fit = {};
// Seconds left for generated frames in one guest frame. fg_on_present recomputes it before it
// reads finished timers, because each cost sample is stored together with this value.
double s_fg_fit_s = 0.0;
float s_fg_margin[16] = {};

// ---- Held-back real frame ----
GLuint s_fg_real_fbo = 0, s_fg_real_tex = 0;
int s_fg_real_w = 0, s_fg_real_h = 0;
// Set while the copy holds a real frame that has not been shown. fg_present_real clears it, so one
// copy is shown at most once.
int s_fg_real_kept = 0;
// Raised only around the replay in fg_on_present; at other times fg_capture_real_swap declines and
// the swap goes ahead as usual.
int s_fg_capture_real = 0;
uint8_t* s_fg_real_p = nullptr;
uint64_t s_fg_real_cap = 0, s_fg_real_len = 0;
uint64_t s_fg_t0 = 0, s_fg_flip_ns = 0;

// Replays a present record: the executor's own (with its overlays) once it
// runs, else the direct present with the record's argument words.
int present_direct(int op, const void* payload) {
  int32_t a[8];
  // The argument words start 52 bytes into a present record, in the same place for both present
  // opcodes; fg_on_present reads them with the same offset.
  std::memcpy(a, static_cast<const uint8_t*>(payload) + 52, sizeof a);
  if (op == 31) {
    gl_renderer_present_vram(a[0], a[1], a[2], a[3], a[4], a[5]);
    return 1;
  }
  return gl_renderer_present_wide_fbo(a[0], a[1], a[2], a[3]) ? 1 : 0;
}
// Never null: fg_set_present_replay puts the direct present back when it is given a null pointer.
int (*s_fg_present_fn)(int op, const void* payload) = present_direct;

// ---- GPU timing of generated frames ----
GLuint s_fg_q[4] = {0, 0, 0, 0};
uint64_t s_fg_q_cpu[4] = {0, 0, 0, 0};
// Head and tail count up without being reduced; the slot is the count & 3 and the difference is
// the number of unread timers. With head 5 and tail 2, three are outstanding and the next one uses
// slot 1.
uint32_t s_fg_qh = 0, s_fg_qt = 0;
// -1 is not tried yet, 0 is no timer support, 1 is queries created. Back at -1, the next generated
// frame tests again and creates new names.
int s_fg_qok = -1;

// ---- Costs ----
std::atomic<double> s_fg_cost_ema_pub{0.0};
double s_fg_gen_cpu_ms = 0.0, s_fg_gen_gpu_ms = 0.0, s_fg_last_match_ms = 0.0;
// Odd while the two totals below are being changed, even when they belong together.
std::atomic<uint32_t> s_fg_gen_cost_seq{0};
std::atomic<uint64_t> s_fg_gen_measured{0}, s_fg_gen_cost_ns{0};

// ---- Counters ----
std::atomic<uint64_t> s_fg_generated{0}, s_fg_real_presents{0};
// The four np counters split s_fg_skipped_plan by cause: each plan of zero frames adds to exactly
// one of them. The end counters say why a running interval stopped early.
uint64_t s_fg_flips = 0, s_fg_dups = 0, s_fg_flushed = 0, s_fg_skipped_plan = 0, s_fg_ignored_late = 0,
         s_fg_ignored_bp = 0, s_fg_rejected = 0, s_fg_np_brk = 0, s_fg_np_stale = 0, s_fg_np_held = 0,
         s_fg_np_room = 0, s_fg_end_ahead = 0, s_fg_end_bp = 0, s_fg_end_phase = 0;
uint32_t s_fg_trip_late = 0, s_fg_trip_bp = 0, s_fg_trip_behind = 0;
const char* s_fg_reject_why = nullptr;
const char* s_fg_noplan_why = "";
// Static storage, because s_fg_noplan_why keeps pointing at this text after the present that wrote
// it has returned.
char s_fg_why_buf[96];

// ---- Records of the pacing maths ----
FgBreaker s_fg_brk = {};
int s_fg_brk_init = 0;
FgCostEstimator s_fg_cost = {};
int s_fg_cost_init = 0;
FgCeiling s_fg_ceil = {};
int s_fg_ceil_init = 0;
FgPaceNote s_fg_pace = {};

// ---- Reprojection statistics ----
double s_rp_t_z = 0.0, s_rp_t_w = 0.0;
uint32_t s_rp_zn = 0;
uint64_t s_rp_frames = 0, s_rp_fallback = 0;

// ---- Private surfaces of generated frames ----
GLuint s_fg_hr_fbo = 0, s_fg_hr_tex = 0, s_fg_hr_rb = 0;
int s_fg_hr_S = 0;
GLuint s_fg_w_fbo = 0, s_fg_w_tex = 0, s_fg_w_rb = 0;
int s_fg_w_S = 0, s_fg_w_w = 0;
int s_fg_drawing = 0;
int s_fg_presenting = 0;

double now_s(uint64_t ns) { return static_cast<double>(ns) * 1e-9; }

// Looks at the first character only: "1" and "10" switch the flag on, "true" does not, and neither
// does an unset variable.
int flag_env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '1' ? 1 : 0;
}

// A rate of 1 or less falls back to 59.94, so callers can divide by the result without a zero
// check.
double guest_rate(void) {
  const double r = s_fg_guest_hz.load();
  return r > 1.0 ? r : 59.94;
}

void breaker_ensure(void) {
  // The marker holds the method plus one: 0 is not set up, 1 redrawing, 2 reprojection. A change
  // of method therefore sets the breaker up again with the other limits, which is why the method
  // setter need not touch it.
  if (s_fg_brk_init == s_fg_reproject + 1) return;
  if (s_fg_reproject != 0)
    fg_breaker_init(&s_fg_brk, 0.1, 1.0, 1.0);
  else
    fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
  s_fg_brk_init = s_fg_reproject + 1;
}

void cost_ensure(void) {
  if (s_fg_cost_init == 0) {
    fg_cost_init(&s_fg_cost, 2.0, 16.0);
    s_fg_cost_init = 1;
  }
  // Refreshed on every call and not only at setup, since the method can change while the cost
  // history is kept.
  s_fg_cost.clamp_jumps = s_fg_reproject;
}

void ceiling_ensure(void) {
  if (s_fg_ceil_init == 0) {
    fg_ceiling_init(&s_fg_ceil, 15, 2.0);
    s_fg_ceil_init = 1;
  }
}

// The 27 state words of the live drawing state, in the list's order.
void state_snapshot(int32_t out[kFgStateWords]) {
  // The words are positional, so whoever applies a list's state must use this same order. The
  // current wide surface is reduced to 0 or 1, which keeps a GL name that may later be replaced
  // out of the list.
  const int32_t w[kFgStateWords] = {s_gl.semi_en,
                                    s_gl.semi_mode,
                                    s_gl.mask_set,
                                    s_gl.mask_check,
                                    s_gl.tw_mask_x,
                                    s_gl.tw_mask_y,
                                    s_gl.tw_off_x,
                                    s_gl.tw_off_y,
                                    s_gl.mod_r,
                                    s_gl.mod_g,
                                    s_gl.mod_b,
                                    s_gl.mod_raw,
                                    s_gl.area_x1,
                                    s_gl.area_y1,
                                    s_gl.area_x2,
                                    s_gl.area_y2,
                                    s_gl.off_x,
                                    s_gl.off_y,
                                    s_gl.wide_cur != 0 ? 1 : 0,
                                    s_gl.wide_cur_base,
                                    s_ws.view_enabled,
                                    s_gl.wide_view_shift,
                                    s_ws.view_pad_left,
                                    s_ws.view_pad_right,
                                    s_rth.r_flat_bd,
                                    s_rth.r_vp_w,
                                    s_rth.r_bg_full};
  std::memcpy(out, w, sizeof w);
}

// Keeps the allocated memory and resets only the counts, so a recycled list normally records
// without allocating.
void list_empty(FgList* l) {
  l->used = 0;
  l->count = 0;
  l->complete = 0;
  fg_prims_reset(&l->prims);
}

// Copies through memcpy because a payload pointer need not have the alignment or type of an
// int32_t.
int32_t word_i(const void* payload, int i) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(payload) + 4 * i, 4);
  return v;
}

uint32_t word_u(const void* payload, int i) { return static_cast<uint32_t>(word_i(payload, i)); }

// Words a triangle record needs, by opcode.
uint32_t triangle_bytes(int op) {
  switch (op) {
    case 9: return 28;
    case 10: return 36;
    case 11: return 60;
    case 12: return 76;
    case 28: return 216;
    default: return 0;
  }
}

float clamp_float(double v) {
  if (!(v > -3.0e38)) return v != v ? v : -3.0e38f;  // keeps NaN, clamps -inf
  if (!(v < 3.0e38)) return 3.0e38f;
  return static_cast<float>(v);
}

// Floor of the value in sixteenths, as a bit pattern: 10.5 gives 168 and -0.5 gives -8, whose low
// half is 0xFFF8. NaN and values outside the int32_t range give 0, because converting them would
// be undefined.
uint32_t floor16(double v) {
  const double f = std::floor(16.0 * v);
  if (!(f > -2147483648.0 && f < 2147483648.0)) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(f));
}

// Builds the comparable form of one triangle: a hash of its appearance, its screen positions and,
// when a source fits, its camera-space vertices. The caller has checked the payload length, so the
// fixed word offsets here stay inside it. The hash leaves out positions, so a triangle that moved
// between two frames can still match.
void add_raw_prim(int op, const void* p, int32_t record) {
  // Without memory the triangle gets no raw entry. Its record stays in the list and its map entry
  // stays -1, so only the matching misses it.
  if (!grow(&s_fg_raw, &s_fg_rawcap, static_cast<uint64_t>(s_fg_nraw) + 1, 4096)) return;
  FgRawPrim r{};
  r.record = record;
  uint32_t key[8];
  uint32_t nk = 0;
  float sx[3], sy[3];
  // Word offsets of x0, y0, x1, y1, x2, y2, one row per opcode from 9 to 12. The vertices lie 2,
  // 3, 4 and 5 words apart because each format carries more per vertex than the one before.
  static const int kXY[5][6] = {{0, 1, 2, 3, 4, 5}, {0, 1, 3, 4, 6, 7}, {0, 1, 4, 5, 8, 9}, {0, 1, 5, 6, 10, 11}};
  switch (op) {
    case 9:
      key[0] = 9;
      key[1] = word_u(p, 6);
      nk = 2;
      break;
    case 10:
      key[0] = 10;
      // The opcode is the whole key, so triangles of this kind all get the same hash and differ
      // only in area, source and position.
      nk = 1;
      break;
    case 11:
      // Packs the low halves of two vertex words into one key word: 5 and 7 become 0x00070005. The
      // shift drops the upper half of the second word.
      for (int v = 0; v < 3; ++v) key[v] = (word_u(p, 4 * v + 2) & 0xFFFFu) | word_u(p, 4 * v + 3) << 16;
      key[3] = 11;
      key[4] = word_u(p, 12);
      key[5] = word_u(p, 13);
      key[6] = word_u(p, 14);
      nk = 7;
      break;
    case 12:
      for (int v = 0; v < 3; ++v) key[v] = (word_u(p, 5 * v + 2) & 0xFFFFu) | word_u(p, 5 * v + 3) << 16;
      key[3] = 12;
      for (int k = 0; k < 4; ++k) key[4 + k] = word_u(p, 15 + k);
      nk = 8;
      break;
    default: {  // 28: the projected-vertex block, then the call's words
      double vx[3][8];
      std::memcpy(vx, p, sizeof vx);
      // Same packing as for opcodes 11 and 12, but from doubles and in sixteenths, so fractional
      // values still separate two triangles.
      for (int v = 0; v < 3; ++v) key[v] = (floor16(vx[v][3]) & 0xFFFFu) | floor16(vx[v][4]) << 16;
      key[3] = 28;
      for (int k = 0; k < 4; ++k) key[4 + k] = word_u(p, 48 + k);
      nk = 8;
      for (int v = 0; v < 3; ++v) {
        sx[v] = clamp_float(vx[v][0]);
        sy[v] = clamp_float(vx[v][1]);
      }
      break;
    }
  }
  r.hash = fg_hash(kFnvBasis, key, nk);
  if (op != 28) {
    const int* xy = kXY[op == 9 ? 0 : op == 10 ? 1 : op == 11 ? 2 : 3];
    for (int v = 0; v < 3; ++v) {
      // Positions from a preceding opcode 5 record win over the record's whole pixels, since
      // rounded positions would make slow movement look like jumps.
      if (s_fg_pc_valid != 0) {
        sx[v] = static_cast<float>(s_fg_pc[2 * v] / 65536.0);
        sy[v] = static_cast<float>(s_fg_pc[2 * v + 1] / 65536.0);
      } else {
        sx[v] = static_cast<float>(word_i(p, xy[2 * v]));
        sy[v] = static_cast<float>(word_i(p, xy[2 * v + 1]));
      }
    }
  }
  for (int v = 0; v < 3; ++v) {
    r.sx[v] = sx[v];
    r.sy[v] = sy[v];
  }
  // A source is believed only when all three of its screen points lie within 1.5 pixels of the
  // triangle drawn. The tests are written as "not <=", so a NaN position fails as well. Without a
  // fit the keys and camera positions stay zero from the initialiser.
  if (s_fg_src_valid != 0) {
    bool near = true;
    for (int v = 0; v < 3; ++v) {
      if (!(std::fabs(sx[v] - static_cast<float>(s_fg_src.screen[2 * v])) <= 1.5f) ||
          !(std::fabs(sy[v] - static_cast<float>(s_fg_src.screen[2 * v + 1])) <= 1.5f))
        near = false;
    }
    if (near) {
      for (int v = 0; v < 3; ++v) {
        r.vkey[v] = s_fg_src.keys[v];
        r.dist[v] = static_cast<float>(s_fg_src.dist[v]);
      }
      for (int k = 0; k < 9; ++k) r.pos[k] = static_cast<float>(s_fg_src.camera[k]);
    }
  }
  // The drawing area in force at this moment, still absolute; later state changes must not affect
  // a triangle already recorded.
  r.area[0] = s_gl.area_x1;
  r.area[1] = s_gl.area_y1;
  r.area[2] = s_gl.area_x2;
  r.area[3] = s_gl.area_y2;
  s_fg_raw[s_fg_nraw++] = r;
}

// Restarts the current list for a new frame.
void current_restart(void) {
  // Drops whatever was recorded so far and starts from the live state. Used when no buffer was
  // being followed, so there is no finished frame worth closing.
  FgList* l = &s_fg_l[s_fg_cur];
  list_empty(l);
  state_snapshot(l->state);
  s_fg_nraw = 0;
  s_fg_pc_valid = 0;
  s_fg_src_valid = 0;
  s_fg_partial = 0;
}

// Presents (31 and 32) and the source record 38 are left out: the first two end a frame and the
// last is consumed by the next triangle.
bool captured_opcode(int op) {
  return (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 || (op >= 23 && op <= 28) ||
         op == 33 || op == 39;
}

// The payload bytes of each captured opcode: a shorter record is not
// captured, so the replay can read every word it needs.
uint32_t payload_bytes(int op) {
  // Indexed by opcode; a zero marks an opcode that captured_opcode refuses too. Opcode 9, for
  // example, needs 28 bytes because add_raw_prim reads up to its seventh word. The two functions
  // and this table must be changed together.
  static const uint16_t kBytes[40] = {0,  8,  8,  4,  16, 28, 16, 20, 0,  28, 36, 60,  76, 20,
                                      36, 44, 20, 24, 0,  0,  16, 8,  0,  16, 4,  4,   16, 20,
                                      216, 0, 0,  0,  0,  12, 0,  0,  0,  0,  0,  16};
  return op > 0 && op < 40 ? kBytes[op] : 0;
}

// Takes one finished measurement into the estimator and the public totals. Raising the sequence
// before and after the two additions lets gl_renderer_frame_gen_costs notice a half-made change
// and read again.
void cost_publish_sample(uint64_t cost_ns) {
  cost_ensure();
  fg_cost_add(&s_fg_cost, static_cast<double>(cost_ns) * 1e-9, s_fg_fit_s);
  s_fg_cost_ema_pub.store(s_fg_cost.ema);
  s_fg_gen_cost_seq.fetch_add(1);
  s_fg_gen_cost_ns.fetch_add(cost_ns);
  s_fg_gen_measured.fetch_add(1);
  s_fg_gen_cost_seq.fetch_add(1);
}

// Reads the finished GPU timers of generated frames, oldest first, without waiting.
void read_generated_costs(void) {
  if (s_fg_qok != 1 || p_glGetQueryObjectiv == nullptr || p_glGetQueryObjectui64v == nullptr) return;
  while (s_fg_qt != s_fg_qh) {
    const GLuint q = s_fg_q[s_fg_qt & 3];
    GLint ready = 0;
    p_glGetQueryObjectiv(q, GL_QUERY_RESULT_AVAILABLE, &ready);
    // Stops at the first unfinished query, because results are consumed in order and the tail can
    // only move past finished ones. The rest are tried at the next present.
    if (ready == 0) break;
    GLuint64 gpu = 0;
    p_glGetQueryObjectui64v(q, GL_QUERY_RESULT, &gpu);
    const uint64_t cpu = s_fg_q_cpu[s_fg_qt & 3];
    // The slower side counts: 2 ms of CPU and 5 ms of GPU time are a cost of 5 ms, as the two
    // overlap rather than add up.
    cost_publish_sample(std::max<uint64_t>(cpu, gpu));
    s_fg_gen_cpu_ms = static_cast<double>(cpu) * 1e-6;
    s_fg_gen_gpu_ms = static_cast<double>(gpu) * 1e-6;
    s_fg_qt += 1;
  }
}

// Also forgets a held frame, since the picture goes with the texture. Works on a half-built copy,
// which is how fg_capture_real_swap cleans up after a failed allocation.
void free_real_copy(void) {
  if (s_fg_real_fbo != 0) {
    at_tick();
    at_DeleteFramebuffers(1, &s_fg_real_fbo);
    s_fg_real_fbo = 0;
  }
  if (s_fg_real_tex != 0) {
    at_tick();
    at_DeleteTextures(1, &s_fg_real_tex);
    s_fg_real_tex = 0;
  }
  s_fg_real_w = s_fg_real_h = 0;
  s_fg_real_kept = 0;
}

bool grow_verts(uint32_t prims) {
  return grow(&s_fg_verts, &s_fg_verts_cap, static_cast<uint64_t>(prims) * 3, 3 * 1024);
}

// Both position arrays grow together; a failed growth keeps the old capacity.
bool grow_positions(uint32_t prims) {
  const uint64_t need = static_cast<uint64_t>(prims) * 3;
  if (need <= s_fg_pos_cap) return true;
  uint64_t n = s_fg_pos_cap == 0 ? 3 * 1024 : s_fg_pos_cap;
  while (n < need) n *= 2;
  // The capacity is kept in 32 bits. It doubles from 3072, so 10000 floats get an array of 12288.
  if (n > 0xFFFFFFFFull) return false;
  float* x = static_cast<float*>(std::realloc(s_fg_px, n * sizeof(float)));
  if (x == nullptr) return false;
  // Stored before the second array is tried: realloc has already released the old block, so the
  // old pointer must not survive a failure below.
  s_fg_px = x;
  float* y = static_cast<float*>(std::realloc(s_fg_py, n * sizeof(float)));
  if (y == nullptr) return false;
  s_fg_py = y;
  s_fg_pos_cap = static_cast<uint32_t>(n);
  return true;
}

}  // namespace fg_state

// ---- Public -------------------------------------------------------------------

int gl_renderer_frame_generation(void) { return s_fg_on; }

int fg_drawing(void) { return s_fg_drawing; }

// Takes the context first, because switching off deletes GL objects. Clearing the query names and
// setting s_fg_qok to -1 makes a later switch-on create them afresh. Capture restarts in either
// case, so no plan is built from lists recorded before the change.
extern "C" void gl_renderer_set_frame_generation(int on) {
  gl_rth_acquire("frame_generation");
  s_fg_on = on != 0 ? 1 : 0;
  s_fg_force = flag_env("PSX_FRAME_GEN_FORCE");
  if (s_fg_on == 0 && s_gl.ctx != nullptr) {
    free_real_copy();
    free_private_surfaces();
    rp_free();
    if (s_fg_qok == 1 && p_glDeleteQueries != nullptr) p_glDeleteQueries(4, s_fg_q);
    for (GLuint& q : s_fg_q) q = 0;
    s_fg_qh = s_fg_qt = 0;
    s_fg_qok = -1;
  }
  fg_capture_reset();
}

// Any value other than 1 selects redrawing. Choosing the current method again changes nothing and
// keeps the captured lists; a real change discards them.
extern "C" void gl_renderer_set_frame_generation_method(int method) {
  gl_rth_acquire("frame_generation_method");
  const int rp = method == 1 ? 1 : 0;
  if (rp == s_fg_reproject) return;
  if (s_fg_reproject != 0) rp_free();
  s_fg_reproject = rp;
  fg_capture_reset();
}

extern "C" int gl_renderer_frame_generation_method(void) { return s_fg_reproject; }

// The refresh rate is stored as given, zero included, while a guest rate of 1 or less keeps the
// previous one.
extern "C" void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) {
  s_fg_refresh_hz.exchange(refresh_hz);
  if (guest_hz > 1.0) s_fg_guest_hz.exchange(guest_hz);
}

extern "C" void gl_renderer_frame_gen_hold(int kind, double seconds) {
  if (s_fg_on == 0) return;
  // Reprojection ignores the over-budget hold altogether and accepts only the step-down hold.
  if (kind == 1 && s_fg_reproject != 0) return;
  s_fg_hold_reason.exchange(kind == 1 ? "dynres over budget" : "dynres stepped down");
  // A hold of no length is the default 0.1 s; under reprojection every hold
  // is at most 0.05 s, the default included.
  double d = seconds > 0.0 ? seconds : 0.1;
  if (s_fg_reproject != 0) d = std::min(d, 0.05);
  // The upper limit keeps the conversion to nanoseconds within 64 bits even for an infinite
  // request.
  d = std::min(d, 3600.0);
  const uint64_t until = rt_now_ns() + static_cast<uint64_t>(d * 1e9);
  uint64_t cur = s_fg_hold_until.load();
  // A hold only ever moves forward.
  while (until > cur && !s_fg_hold_until.compare_exchange_weak(cur, until)) {
  }
}

extern "C" void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
  if (generated != nullptr) *generated = s_fg_generated.load();
  if (real != nullptr) *real = s_fg_real_presents.load();
}

extern "C" void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns) {
  uint64_t m = 0, c = 0;
  for (;;) {
    const uint32_t s0 = s_fg_gen_cost_seq.load();
    // An odd sequence means that a sample is being written, and a changed one that a sample
    // arrived between the loads; both cases read the pair again, so count and cost belong to the
    // same samples.
    if ((s0 & 1u) != 0) continue;
    m = s_fg_gen_measured.load();
    c = s_fg_gen_cost_ns.load();
    if (s_fg_gen_cost_seq.load() == s0) break;
  }
  if (generated != nullptr) *generated = s_fg_generated.load();
  if (measured != nullptr) *measured = m;
  if (cost_ns != nullptr) *cost_ns = c;
}

// The share of a guest frame left for real rendering, with 1.0 meaning no reduction. Two periods
// at 59.94 Hz are 33.4 ms, of which 85 percent is 28.4 ms. With four slots, 2 ms per generated
// frame and 0.5 ms per swap, 7.5 ms go to the three generated ones and the share is about 0.63. It
// never drops below 0.35, however dear generation is.
extern "C" double gl_renderer_frame_gen_real_share(void) {
  const int vb = s_fg_flip_vb.load();
  if (s_fg_on == 0 || rth_main_recording() == 0 || vb < 2) return 1.0;
  const double dt = vb / guest_rate();
  const double hz = s_fg_refresh_hz.load();
  if (!(dt > 0.0) || !(hz > 0.0)) return 1.0;
  const int slots = fg_slots(dt, hz);
  const double c = s_fg_cost_ema_pub.load();
  if (!(c > 0.0) || slots < 2) return 1.0;
  const double share = (0.85 * dt - (c + s_fg_swap_ema.load()) * (slots - 1)) / dt;
  return std::clamp(share, 0.35, 1.0);
}

// Sends the three vertex sources ahead of their triangle as record 38, which fg_capture_record
// keeps until the next captured triangle uses it. A lost record costs that triangle only its
// camera position.
void gl_renderer_fg_source(const uint32_t keys[3], const int32_t camera[9], const int32_t distances[3],
                           const int32_t xs[3], const int32_t ys[3]) {
  // The recording decision of every recorded call: nothing while the
  // display is 24-bit (the main thread then draws itself), and the mode
  // values go ahead of the record when they changed.
  if (s_fg_on == 0 || rth_record_mode() == 0) return;
  FgSource s{};
  for (int v = 0; v < 3; ++v) {
    s.keys[v] = keys[v];
    s.screen[2 * v] = xs[v];
    s.screen[2 * v + 1] = ys[v];
    s.dist[v] = distances[v];
  }
  for (int k = 0; k < 9; ++k) s.camera[k] = camera[k];
  void* p = rt_cmd_begin(38, 0, sizeof s);
  if (p == nullptr) return;  // a refused record is dropped
  std::memcpy(p, &s, sizeof s);
  rt_cmd_commit();
}

// The GPU's call: the geometry coprocessor's remembered source of each
// vertex, or none.
void gl_renderer_fg_source(const GteFgSource* sources[3], const int* x, const int* y) {
  uint32_t keys[3];
  int32_t camera[9], dist[3], xs[3], ys[3];
  for (int v = 0; v < 3; ++v) {
    const GteFgSource* s = sources[v];
    // A vertex without a source gets key 0 and zero coordinates, while its screen position is
    // still sent, so the nearness test in add_raw_prim works for mixed triangles.
    keys[v] = s != nullptr ? s->hash : 0;
    camera[3 * v] = s != nullptr ? s->x : 0;
    camera[3 * v + 1] = s != nullptr ? s->y : 0;
    camera[3 * v + 2] = s != nullptr ? s->z : 0;
    dist[v] = s != nullptr ? static_cast<int32_t>(s->h) : 0;
    xs[v] = x[v];
    ys[v] = y[v];
  }
  gl_renderer_fg_source(keys, camera, dist, xs, ys);
}

// Writes a list of members without surrounding braces, for the caller to embed. The result is
// snprintf's: the full length even when the buffer was too small, so a value of size or more means
// a cut text.
extern "C" int gl_renderer_frame_gen_json(char* buf, int size) {
  const uint64_t now = rt_now_ns();
  const double t = now_s(now);
  // Open means that generation is allowed. A breaker that was never set up has not tripped and
  // counts as open.
  const int brk_open = s_fg_brk_init == 0 || fg_breaker_open(&s_fg_brk, t) != 0;
  const int active = s_fg_on != 0 && rt_running() != 0 && brk_open ? 1 : 0;
  const double breaker_s = s_fg_brk_init != 0 && !brk_open ? s_fg_brk.open_at - t : 0.0;
  const uint64_t hold = s_fg_hold_until.load();
  const double held_s = hold > now ? static_cast<double>(hold - now) * 1e-9 : 0.0;
  const FgCamView& v0 = s_fg_fit.views[0];
  // Turns the quaternion's first component into degrees: 0.99996 is about one degree. The limit of
  // 1.0 absorbs rounding, which would otherwise make acos return NaN.
  const double angle = 2.0 * std::acos(std::min(std::fabs(v0.q[0]), 1.0)) * 57.29578;
  const double shift = std::sqrt(v0.t[0] * v0.t[0] + v0.t[1] * v0.t[1] + v0.t[2] * v0.t[2]);
  const int ceiling = s_fg_ceil_init != 0 ? s_fg_ceil.cur : 15;
  using ull = unsigned long long;
  return std::snprintf(
      buf, static_cast<size_t>(std::max(size, 0)),
      "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
      "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
      "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
      "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,"
      "\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,"
      "\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,"
      "\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,\"place_camera\":%u,"
      "\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,"
      "\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d,\"rejected\":%llu,\"reject_why\":\"%s\","
      "\"noplan_why\":\"%s\",\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,\"reprojected\":%llu,"
      "\"reproject_fallback\":%llu,\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],\"end_ahead\":%llu,"
      "\"end_bp\":%llu,\"end_phase\":%llu",
      s_fg_on, active, s_fg_force, static_cast<ull>(s_fg_generated.load()), static_cast<ull>(s_fg_real_presents.load()),
      static_cast<ull>(s_fg_flips), static_cast<ull>(s_fg_dups), static_cast<ull>(s_fg_flushed),
      static_cast<ull>(s_fg_skipped_plan), s_fg_last_n, s_fg_last_slots, s_fg_flip_vb.load(), s_fg_refresh_hz.load(),
      s_fg_real_ema * 1000.0, (s_fg_cost_init != 0 ? s_fg_cost.ema : 0.0) * 1000.0, s_fg_gen_cpu_ms, s_fg_gen_gpu_ms,
      s_fg_swap_ema.load() * 1000.0, s_fg_last_match_ms, s_fg_fit.tri_count, s_fg_fit.view_count, v0.pairs,
      v0.inliers, s_fg_src_seen, breaker_s, s_fg_brk.trips, s_fg_brk.reason != nullptr ? s_fg_brk.reason : "", held_s,
      s_fg_hold_why != nullptr ? s_fg_hold_why : "", static_cast<ull>(s_pres.swaps_total), s_fg_cost.samples,
      s_fg_cost.cold_skipped, s_fg_cost.probes, static_cast<ull>(s_fg_ignored_late),
      static_cast<ull>(s_fg_ignored_bp), s_fg_real_ema * 1000.0, s_fg_real_gpu_ema * 1000.0, ceiling,
      s_fg_trip_late, s_fg_trip_bp, s_fg_trip_behind, s_fg_fit.n_camera, s_fg_fit.n_object, s_fg_fit.n_neighbour,
      s_fg_fit.n_unchanged, angle, shift, s_fg_fit.clamped, s_fg_fit.guessed, s_fg_fit.ok,
      static_cast<ull>(s_fg_rejected), s_fg_reject_why != nullptr ? s_fg_reject_why : "", s_fg_noplan_why, 0.0,
      s_rp_t_z, s_rp_t_w, s_rp_zn, static_cast<ull>(s_rp_frames), static_cast<ull>(s_rp_fallback), s_fg_reproject,
      static_cast<ull>(s_fg_np_brk), static_cast<ull>(s_fg_np_stale), static_cast<ull>(s_fg_np_held),
      static_cast<ull>(s_fg_np_room), static_cast<ull>(s_fg_end_ahead), static_cast<ull>(s_fg_end_bp),
      static_cast<ull>(s_fg_end_phase));
}

// ---- Render thread ------------------------------------------------------------

void fg_capture_reset(void) {
  for (FgList& l : s_fg_l) l.complete = 0;
  s_fg_have_last = 0;
  s_fg_cur_buf = -1;
  s_fg_partial = 0;
  s_fg_broken = 0;
  FgList* l = &s_fg_l[s_fg_cur];
  list_empty(l);
  state_snapshot(l->state);
}

// Finds out which display buffer a record draws into, changes lists when that buffer changes, then
// appends the record. Records without a position, or outside the known buffers, join the current
// list, so state changes and off-screen drawing are replayed in order.
void fg_capture_record(int op, int flags, const void* payload, uint32_t bytes) {
  if (s_fg_on == 0 || op <= 0 || op >= 40) return;
  if (op == 38) {
    if (bytes < sizeof(FgSource)) return;
    std::memcpy(&s_fg_src, payload, sizeof s_fg_src);
    s_fg_src_valid = 1;
    s_fg_src_seen += 1;
    return;
  }
  if (!captured_opcode(op) || bytes < payload_bytes(op)) return;

  // The display buffer the record draws into.
  int px = 0, py = 0, has_point = 0;
  // Triangles and the other drawing opcodes are placed by the corner of the drawing area, not by
  // their vertices, which may lie outside the buffer. Opcode 7 carries its own position.
  if ((op >= 9 && op <= 17) || op == 28) {
    px = s_gl.area_x1;
    py = s_gl.area_y1;
    has_point = 1;
  } else if (op == 7 && bytes >= 8) {
    px = word_i(payload, 0);
    py = word_i(payload, 1);
    has_point = 1;
  }
  int j = -1;
  if (has_point != 0) {
    for (int i = 0; i < s_fg_nbuf; ++i) {
      const FgDisplayBuffer& b = s_fg_buf[i];
      // Right and bottom edges are exclusive: a buffer at y 240 with height 240 holds rows 240 to
      // 479, so two stacked buffers never both claim a point.
      if (b.x <= px && px < b.x + b.w && b.y <= py && py < b.y + b.h) {
        j = i;
        break;
      }
    }
  }
  // Runs before the record is stored, so the first draw into a new buffer already belongs to the
  // new list.
  if (j >= 0 && j != s_fg_cur_buf) {
    if (s_fg_cur_buf < 0)
      current_restart();
    else
      fg_rotate();
    s_fg_cur_buf = j;
  }

  FgList* l = &s_fg_l[s_fg_cur];
  // Rounds up to whole words so that the next entry stays aligned: 10 bytes take 12, and the two
  // spare ones are zeroed.
  const uint64_t padded = (static_cast<uint64_t>(bytes) + 3) & ~3ull;
  // Offsets are kept in 32 bits, hence the limit on the used size besides the two growth checks.
  if (!grow(&l->bytes, &l->cap, l->used + sizeof(FgEntry) + padded, 1048576) ||
      !grow(&l->offsets, &l->offsets_cap, static_cast<uint64_t>(l->count) + 1, 8192) || l->used > 0xFFFFFFFFull) {
    s_fg_partial = 1;  // the list misses a record: it cannot be used
    return;
  }
  const FgEntry e{static_cast<uint16_t>(op), static_cast<uint16_t>(flags), bytes};
  std::memcpy(l->bytes + l->used, &e, sizeof e);
  if (bytes > 0) std::memcpy(l->bytes + l->used + sizeof e, payload, bytes);
  if (padded > bytes) std::memset(l->bytes + l->used + sizeof e + bytes, 0, padded - bytes);
  l->offsets[l->count] = static_cast<uint32_t>(l->used);
  const int32_t record = static_cast<int32_t>(l->count);
  l->count += 1;
  l->used += sizeof e + padded;

  if (op == 5 && bytes >= 28) {
    s_fg_pc_valid = word_i(payload, 0) != 0 ? 1 : 0;
    if (s_fg_pc_valid != 0)
      for (int k = 0; k < 6; ++k) s_fg_pc[k] = word_i(payload, 1 + k);
  }
  // The triangle is noted after its record was appended, because it stores that record's index.
  if (op == 9 || op == 10 || op == 11 || op == 12 || op == 28) {
    if (bytes >= triangle_bytes(op)) add_raw_prim(op, payload, record);
    // Precise positions and a source apply to one triangle only.
    s_fg_pc_valid = 0;
    s_fg_src_valid = 0;
  }
}

// Closes the current list, turns its raw triangles into buffer-relative ones and picks the next
// list to record into. A list counts as complete only if its buffer is known, no record was missed
// and every allocation succeeded.
void fg_rotate(void) {
  FgList* l = &s_fg_l[s_fg_cur];
  if (s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf) {
    const FgDisplayBuffer& b = s_fg_buf[s_fg_cur_buf];
    l->complete = 1;
    l->x = b.x;
    l->y = b.y;
    l->w = b.w;
    l->h = b.h;
    l->wide_w = s_gl.wide_w;
    l->wide_margin = s_gl.wide_off;
    l->out_scale = s_gl.out_scale;
    fg_prims_reset(&l->prims);
    if (!grow(&l->map, &l->map_cap, l->count, 8192)) {
      l->complete = 0;
    } else {
      // -1 marks a record that has no triangle for matching; triangles that pass the area test
      // below overwrite their entry.
      for (uint32_t i = 0; i < l->count; ++i) l->map[i] = -1;
      for (uint32_t i = 0; i < s_fg_nraw; ++i) {
        const FgRawPrim& r = s_fg_raw[i];
        // The area's right and bottom edges are inclusive, so an area that ends exactly on the
        // buffer's first column still touches it. Triangles drawn for other parts of VRAM are left
        // out.
        if (!(r.area[2] >= b.x && r.area[0] < b.x + b.w && r.area[3] >= b.y && r.area[1] < b.y + b.h)) continue;
        // Subtracting the origin makes double buffers comparable: area 0,240 to 319,479 in the
        // buffer at y 240 becomes 0,0 to 319,239, the same as in the buffer at y 0. Both keys then
        // agree from one frame to the next.
        const int32_t rel[4] = {r.area[0] - b.x, r.area[1] - b.y, r.area[2] - b.x, r.area[3] - b.y};
        uint32_t relw[4];
        std::memcpy(relw, rel, sizeof rel);
        FgPrim p{};
        p.id = static_cast<uint32_t>(r.record);
        p.draw_key = fg_hash(r.hash, relw, 4);
        p.view_key = fg_hash(kFnvBasis, relw, 4);
        for (int k = 0; k < 4; ++k) p.area[k] = static_cast<float>(rel[k]);
        for (int v = 0; v < 3; ++v) {
          p.vkey[v] = r.vkey[v];
          p.sx[v] = r.sx[v] - static_cast<float>(b.x);
          p.sy[v] = r.sy[v] - static_cast<float>(b.y);
          for (int c = 0; c < 3; ++c) p.pos[v][c] = r.pos[3 * v + c];
          p.scale[v] = r.dist[v];
        }
        if (fg_prims_add(&l->prims, &p) == 0) {
          l->complete = 0;
          break;
        }
        if (r.record >= 0 && static_cast<uint32_t>(r.record) < l->count)
          l->map[r.record] = static_cast<int32_t>(l->prims.count - 1);
      }
    }
  } else {
    l->complete = 0;
  }
  if (s_fg_partial != 0) {
    l->complete = 0;
    s_fg_partial = 0;
  }
  s_fg_older = s_fg_newer;
  s_fg_newer = s_fg_cur;
  // With list 0 recording and a plan on 1 and 2, the next rotation makes 2 older and 0 newer and
  // takes 3. One rotation later 3 is newer and 0 older, both others belong to the plan, and none
  // is free.
  int next = -1;
  for (int i = 0; i < 4 && next < 0; ++i)
    if (i != s_fg_newer && i != s_fg_older && (!s_fg_pending || (i != s_fg_pa && i != s_fg_pb))) next = i;
  if (next < 0) {
    // The running plan holds the only free list: its interval ends first.
    if (s_fg_k <= s_fg_n) s_fg_flushed += 1;
    fg_present_real();
    for (int i = 0; i < 4 && next < 0; ++i)
      if (i != s_fg_newer && i != s_fg_older) next = i;
  }
  s_fg_cur = next;
  FgList* c = &s_fg_l[s_fg_cur];
  list_empty(c);
  state_snapshot(c->state);
  // The raw triangles belonged to the list just closed; their record numbers would point at the
  // wrong records in the new one.
  s_fg_nraw = 0;
}

// Ends the running interval by showing the held picture. The plan is cleared even when no picture
// was kept, as happens when the copy could not be made and the frame was swapped directly, so
// callers need not tell the cases apart.
void fg_present_real(void) {
  s_fg_pending = false;
  if (s_fg_real_kept == 0) return;
  s_fg_real_kept = 0;
  int W = 0, H = 0;
  present_window_size(&W, &H);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fg_real_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The scissor test would cut off both the clear and the blit to the window.
  glDisable(GL_SCISSOR_TEST);
  // The copy is shown unscaled. If the window changed size since, the clear blackens whatever the
  // copy does not cover.
  if (W != s_fg_real_w || H != s_fg_real_h) {
    glViewport(0, 0, W, H);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  at_BlitFramebuffer(0, 0, s_fg_real_w, s_fg_real_h, 0, 0, s_fg_real_w, s_fg_real_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  gl_swap_now();
  s_fg_real_presents.fetch_add(1);
  s_fg_due = fg_next_due(s_fg_due, rt_now_ns(), s_fg_step_ns);
}

// The first letter picks the counter: "guest late" counts as late, anything else, null included,
// as backed up. The ceiling is told the frame count that was running, or the last planned one when
// no interval is active.
void fg_trip(const char* reason) {
  breaker_ensure();
  if (reason != nullptr && reason[0] == 'g')
    s_fg_trip_late += 1;
  else
    s_fg_trip_bp += 1;
  const uint64_t now = rt_now_ns();
  fg_breaker_trip(&s_fg_brk, reason, now_s(now));
  ceiling_ensure();
  fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : s_fg_last_n, now_s(now));
}

void fg_context_left(void) {
  if (s_fg_pending) {
    if (s_fg_k <= s_fg_n) s_fg_flushed += 1;
    fg_present_real();
  }
  // Drawing done elsewhere does not reach the lists, so the next present invalidates them.
  s_fg_broken = 1;
}

// Given 1 / 59.94, the two limits are 16.7 and 33.4 ms. Only a flag is left here; fg_on_present
// takes it and decides whether generation is to blame.
void fg_boundary_note(uint64_t now) {
  if (s_fg_on == 0) return;
  const double rate = s_fg_guest_hz.load();
  if (!(rate > 1.0)) return;
  if (fg_pace_note(&s_fg_pace, now_s(now), 1.0 / rate, 2.0 / rate) != 0) s_fg_late.store(1);
}

void fg_note_real_costs(double cpu_s, double gpu_s) {
  s_fg_real_ema = cpu_s;
  s_fg_real_gpu_ema = gpu_s;
}

void fg_note_swap(double seconds) {
  // The first sample is taken whole, later ones folded in.
  const double old = s_fg_swap_ema.load();
  // One tenth of the new value is mixed in: an average of 1 ms and a swap of 2 ms give 1.1 ms.
  s_fg_swap_ema.store(old == 0.0 ? seconds : 0.1 * seconds + 0.9 * old);
}

void fg_set_present_replay(int (*fn)(int opcode, const void* payload)) {
  s_fg_present_fn = fn != nullptr ? fn : present_direct;
}

// 1 tells the swap that the picture has been kept for later; 0 leaves it to show the picture now.
// The copy is rebuilt when the window size differs from the last one.
int fg_capture_real_swap(int W, int H) {
  if (s_fg_capture_real == 0 || W <= 0 || H <= 0) return 0;
  if (s_fg_real_tex == 0 || s_fg_real_w != W || s_fg_real_h != H) {
    free_real_copy();
    at_tick();
    s_fg_real_tex = make_tex(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
    if (s_fg_real_tex == 0 || make_fbo(&s_fg_real_fbo, s_fg_real_tex, 0) == 0) {
      free_real_copy();
      return 0;  // the frame is swapped directly
    }
    s_fg_real_w = W;
    s_fg_real_h = H;
  }
  fg_blit2(0, s_fg_real_fbo, 0, 0, 0, 0, W, H);
  s_fg_real_kept = 1;
  return 1;
}

// Takes the next step of the interval and returns the time of the one after it, or 0 when the
// interval is over. The real frame is shown on every way out, whether on time or early, so a held
// picture is not lost.
uint64_t fg_tick(void* user, uint64_t now) {
  (void)user;
  if (!s_fg_pending) return 0;
  const uint64_t bp = rt_backpressure_events();
  const int64_t ahead = rt_frames_ahead();
  if (s_fg_force == 0 && (ahead > 0 || bp != s_fg_bp_seen)) {
    // Newer guest work waits, or the main thread waited for the ring.
    const uint64_t last_gen = s_fg_last_gen_ns.load();
    // More than one frame behind, without a new wait of the main thread and within half a second
    // of a generated frame, is put down to generation, so the ceiling is told.
    if (ahead > 1 && bp == s_fg_bp_seen && last_gen != 0 && now >= last_gen && now - last_gen < 500000000ull) {
      s_fg_trip_behind += 1;
      ceiling_ensure();
      fg_ceiling_trip(&s_fg_ceil, s_fg_n, now_s(now));
    }
    if (s_fg_k <= s_fg_n) {
      if (bp == s_fg_bp_seen)
        s_fg_end_ahead += 1;
      else
        s_fg_end_bp += 1;
      s_fg_flushed += 1;
    }
    s_fg_bp_seen = bp;
    fg_present_real();
    return 0;
  }
  if (now < s_fg_due) return s_fg_due;
  // All generated steps are done and the real frame's turn has come.
  if (s_fg_k > s_fg_n) {
    fg_present_real();
    return 0;
  }
  const double phase = fg_clock_phase(now - s_fg_t0, s_fg_step_ns, s_fg_flip_ns);
  // Phase 0 means that no usable point of the guest frame is left for a generated picture.
  if (phase == 0.0) {
    s_fg_flushed += 1;
    s_fg_end_phase += 1;
    fg_present_real();
    return 0;
  }
  // The real frame's measured cost leaves out the work for generated ones.
  rth_measure_pause();
  if (s_fg_pb >= 0 && s_gl.ctx != nullptr && s_gl.raster_ok == 1) {
    fg_surfaces_ensure(s_fg_l[s_fg_pb].wide);
    if (s_fg_reproject != 0) rp_resources();
  }
  // GPU timing through a ring of four queries, read later without waiting;
  // a fifth outstanding frame is not timed.
  if (s_fg_qok == -1 && s_gl.ctx != nullptr) {
    // The results are read by availability first, so glGetQueryObjectiv is
    // needed as much as the 64-bit result.
    s_fg_qok = p_glGenQueries != nullptr && p_glBeginQuery != nullptr && p_glEndQuery != nullptr &&
                       p_glGetQueryObjectiv != nullptr && p_glGetQueryObjectui64v != nullptr
                   ? 1
                   : 0;
    if (s_fg_qok == 1) {
      at_tick();
      p_glGenQueries(4, s_fg_q);
    }
  }
  // Unsigned subtraction keeps the count right even after the counters wrap.
  const bool timed = s_fg_qok == 1 && s_gl.ctx != nullptr && s_fg_qh - s_fg_qt < 4;
  if (timed) p_glBeginQuery(GL_TIME_ELAPSED, s_fg_q[s_fg_qh & 3]);
  const uint64_t swap0 = rth_swap_ns_total();
  const auto t0 = std::chrono::steady_clock::now();
  const int shown = fg_generate_frame(phase);
  const uint64_t span = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
  // The swap's wait for the display is not the frame's cost.
  const uint64_t swapped = rth_swap_ns_total() - swap0;
  // A 6 ms call with 4 ms inside the swap costs 2 ms. Two clocks are involved, so a swap time
  // above the span gives 0 instead of wrapping around.
  const uint64_t cpu = span > swapped ? span - swapped : 0;
  if (timed) {
    p_glEndQuery(GL_TIME_ELAPSED);
    // The CPU time goes into the query's slot before the head moves on, so read_generated_costs
    // finds both halves of the same frame.
    s_fg_q_cpu[s_fg_qh & 3] = cpu;
    s_fg_qh += 1;
  } else if (shown != 0 && s_fg_qok != 1) {
    // Without GPU timers the cost of a generated frame is its CPU time.
    s_fg_gen_cpu_ms = static_cast<double>(cpu) * 1e-6;
    cost_publish_sample(cpu);
  }
  rth_measure_resume();
  // Advances even if nothing was shown; a picture that could not be made uses up its step and does
  // not delay the real frame.
  s_fg_k += 1;
  s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
  return s_fg_due;
}

// Returns 1 when the picture is taken care of here, drawn and held back or repeated during a
// running interval, and 0 when the caller presents it as usual. Every early 0 after planning
// started leaves no new plan behind.
int fg_on_present(int op, const void* payload, uint32_t bytes, uint64_t now, int skipped_last) {
  if (s_fg_on == 0 || (op != 31 && op != 32) || bytes < 92) return 0;
  int32_t a[8];
  std::memcpy(a, static_cast<const uint8_t*>(payload) + 52, sizeof a);
  int x, y, w, h, smooth, force_4_3 = 0;
  if (op == 31) {
    x = a[0];
    y = a[1];
    w = a[2];
    h = a[3];
    smooth = a[4];
    force_4_3 = a[5];
  } else {
    x = a[0];
    y = a[1];
    h = a[2];
    smooth = a[3];
    // Opcode 32 carries no width, so the display's is the wide surface without its margins: 426
    // with 53 on each side gives 320, which is also the fallback when no wide surface is set.
    w = s_gl.wide_w - 2 * s_gl.wide_off;
    if (w <= 0) w = 320;
  }
  const int stale = skipped_last == 0 && rt_frames_ahead() > 1 ? 1 : 0;

  // 1. The context left the render thread: the lists no longer follow the frame.
  if (s_fg_broken != 0) {
    s_fg_broken = 0;
    for (int i = 0; i < 4; ++i)
      if (i != s_fg_cur) s_fg_l[i].complete = 0;
    s_fg_have_last = 0;
    // The current list cannot be marked right away, because fg_rotate would set it complete again;
    // this flag makes that rotation reject it.
    s_fg_partial = 1;
  }

  // 2. Display buffers.
  bool known = false;
  for (int i = 0; i < s_fg_nbuf && !known; ++i) {
    FgDisplayBuffer& b = s_fg_buf[i];
    // Matched by origin alone, so a changed size updates the entry instead of adding a second
    // buffer at the same place.
    if (b.x == x && b.y == y) {
      b.w = w;
      b.h = h;
      known = true;
    }
  }
  if (!known) {
    if (s_fg_nbuf == 4) {
      // Drops the buffer learned first. The others move down one place, so the current index would
      // name the wrong buffer and is reset.
      std::memmove(&s_fg_buf[0], &s_fg_buf[1], 3 * sizeof(FgDisplayBuffer));
      s_fg_nbuf = 3;
      s_fg_cur_buf = -1;
    }
    s_fg_buf[s_fg_nbuf++] = FgDisplayBuffer{x, y, w, h};
  }

  // 3. The same picture presented again.
  if (s_fg_have_last != 0 && x == s_fg_last_dx && y == s_fg_last_dy) {
    s_fg_dups += 1;
    s_fg_vblanks += 1;
    return s_fg_pending ? 1 : 0;
  }

  // 4. A new guest frame.
  s_fg_vblanks += 1;
  if (s_fg_pending) {
    if (s_fg_k <= s_fg_n) s_fg_flushed += 1;
    fg_present_real();
  }
  s_fg_flips += 1;
  // A flip, one repeat and the next flip count two periods, a 30 Hz game on a 60 Hz display.
  // Limited to 4, so a long pause does not stretch the interval; the first frame counts as 1.
  s_fg_flip_vb.store(s_fg_have_last != 0 ? std::clamp(s_fg_vblanks, 1, 4) : 1);
  s_fg_vblanks = 0;
  s_fg_have_last = 1;
  s_fg_last_dx = x;
  s_fg_last_dy = y;
  // If drawing has already moved to another buffer, fg_capture_record rotated at that point, and
  // the finished frame is the newer list already.
  if (s_fg_cur_buf >= 0 && s_fg_buf[s_fg_cur_buf].x == x && s_fg_buf[s_fg_cur_buf].y == y) {
    fg_rotate();
    s_fg_cur_buf = -1;
  }

  // 5. The newer list is this present's frame.
  FgList* newer = &s_fg_l[s_fg_newer];
  bool allowed = true;
  // An incomplete list passes here and is turned away in step 10 with its own reason.
  if (newer->complete == 0 || (newer->x == x && newer->y == y)) {
    newer->wide = op == 32 ? 1 : 0;
    newer->smooth = smooth;
    newer->force_4_3 = force_4_3;
  } else {
    s_fg_noplan_why = "newer list is another buffer";
    allowed = false;
  }

  // 6. Trips.
  const uint64_t last_gen = s_fg_last_gen_ns.load();
  const bool recent = last_gen != 0 && now >= last_gen && now - last_gen < 500000000ull;
  if (s_fg_late.exchange(0) != 0) {
    // Lateness is blamed on generation only if a frame was generated in the last half second;
    // under reprojection it must also have taken at least 3 ms of CPU time.
    if (recent && !(s_fg_reproject != 0 && s_fg_gen_cpu_ms < 3.0))
      fg_trip("guest late");
    else
      s_fg_ignored_late += 1;
  }
  if (const char* r = s_fg_hold_reason.exchange(nullptr)) s_fg_hold_why = r;

  // 7. Back-pressure: the main thread waited for the ring.
  const uint64_t bp_events = rt_backpressure_events();
  s_fg_bp_seen = bp_events;
  RtStats rs{};
  rt_get_stats(&rs);
  const uint64_t bp = rs.frame_wait_ns + rs.ring_full_wait_ns;
  // The wait added since the last present, in seconds. A total that went backwards counts as no
  // wait instead of a huge one.
  const double delta = bp >= s_fg_bp_ns_seen ? static_cast<double>(bp - s_fg_bp_ns_seen) * 1e-9 : 0.0;
  s_fg_bp_ns_seen = bp;
  const double rate = guest_rate();
  const int flip_vb = s_fg_flip_vb.load();
  // A quarter of the guest frame: for two periods at 59.94 Hz, waits above 8.3 ms trip the breaker
  // and shorter ones are only counted.
  if (delta > flip_vb * 0.25 / rate) {
    if (recent)
      fg_trip("queue backed up");
    else
      s_fg_ignored_bp += 1;
  } else if (delta > 0.0) {
    s_fg_ignored_bp += 1;
  }
  if (recent && stale != 0) {
    s_fg_trip_behind += 1;
    ceiling_ensure();
    fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : s_fg_last_n, now_s(now));
  }
  const bool behind = stale != 0;

  // 8. Budgets.
  breaker_ensure();
  const double dt = flip_vb / rate;
  const double refresh = s_fg_refresh_hz.load();
  s_fg_last_slots = fg_slots(dt, refresh);
  const double swap = s_fg_swap_ema.load();
  const double real_cost = flip_vb * s_fg_real_ema + swap;
  // With two periods (33.4 ms), 3 ms of real cost per period and 1 ms per swap, 28.4 - 7 - 1
  // leaves about 20.4 ms.
  s_fg_fit_s = 0.85 * dt - real_cost - swap;

  // 9. What generated frames cost.
  read_generated_costs();

  // Checked only here, so trips, waits and finished timers are still taken in at a present that
  // cannot be planned.
  if (!allowed) return 0;

  // 10. The plan.
  const FgList* lo = &s_fg_l[s_fg_older];
  const FgList* ln = &s_fg_l[s_fg_newer];
  if (lo->complete == 0) {
    s_fg_noplan_why = "older list invalid";
  } else if (ln->complete == 0) {
    s_fg_noplan_why = "newer list invalid";
  } else if (lo->w != ln->w || lo->h != ln->h) {
    std::snprintf(s_fg_why_buf, sizeof s_fg_why_buf, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", lo->w,
                  lo->h, lo->x, lo->y, ln->w, ln->h, ln->x, ln->y);
    s_fg_noplan_why = s_fg_why_buf;
  } else if (lo->wide_w != ln->wide_w) {
    s_fg_noplan_why = "wide width changed";
  } else {
    s_fg_noplan_why = lo->out_scale < 1 ? "no scale" : "";
  }
  if (s_fg_noplan_why[0] != '\0') {
    s_fg_last_n = 0;
    return 0;
  }
  if (s_gl.hiw == 0 && s_gl.ctx != nullptr && s_gl.raster_ok == 1) fg_surfaces_ensure(ln->wide);

  int n = 0;
  if (s_fg_force != 0) {
    // One slot belongs to the real frame: four slots give three generated ones. The lower limit
    // keeps at least one even if the display has no room.
    n = std::max(s_fg_last_slots, 2) - 1;
  } else {
    const double t = now_s(now);
    const bool held = s_fg_hold_until.load() > now;
    // The breaker is open (fg_breaker_open answers 1) while generation is
    // allowed; after a trip it stays shut for its back-off.
    const bool breaker_open = fg_breaker_open(&s_fg_brk, t) != 0;
    if (!held && !behind && breaker_open) {
      cost_ensure();
      const double estimate = fg_cost_estimate(&s_fg_cost, t, s_fg_fit_s);
      s_fg_cost_ema_pub.store(s_fg_cost.ema);
      const double hz = fg_plan_hz(dt, refresh);
      // An estimate of zero or less is passed on as 0, not as the bare swap time, which would look
      // like a real and very cheap measurement.
      const double gen_cost = estimate > 0.0 ? estimate + swap : 0.0;
      ceiling_ensure();
      const int ceiling = fg_ceiling_get(&s_fg_ceil, t);
      n = fg_plan(ceiling, dt, hz, real_cost, gen_cost, 0.85);
    }
    if (n == 0) {
      s_fg_skipped_plan += 1;
      // The order decides the cause when several apply: a shut breaker is counted even if a hold
      // was active too.
      if (!breaker_open)
        s_fg_np_brk += 1;
      else if (held)
        s_fg_np_held += 1;
      else if (behind)
        s_fg_np_stale += 1;
      else
        s_fg_np_room += 1;
      s_fg_last_n = 0;
      return 0;
    }
  }

  // 11. Fit the camera and place the vertices.
  s_fg_last_n = n;
  const auto t_fit = std::chrono::steady_clock::now();
  // Sized for the larger list, because the fit below may run in either direction.
  if (!grow_verts(std::max(lo->prims.count, ln->prims.count))) return 0;
  FgCamConfig cfg;
  fg_cam_defaults(&cfg);
  cfg.partial = static_cast<uint32_t>(s_fg_reproject);
  cfg.small_views = static_cast<uint32_t>(s_fg_reproject);
  if (s_fg_reproject != 0) cfg.min_inlier_frac = 0.3f;
  const FgList* src = ln;
  int ok = 0;
  if (s_fg_reproject == 0) {
    // The list passed second is the one whose vertices get placed. This first fit takes the older
    // list as source, to learn which way the view with the most vertices moved.
    ok = fg_cam_fit(&ln->prims, &lo->prims, &cfg, &s_fg_fit, s_fg_verts);
    if (ok != 0) {
      uint32_t best = 0;
      for (uint32_t k = 1; k < s_fg_fit.view_count; ++k)
        if (s_fg_fit.views[k].vertices > s_fg_fit.views[best].vertices) best = k;
      // The camera moved away: drawing the older frame forwards uncovers less.
      if (s_fg_fit.views[best].t[2] > 0.0) src = lo;
    }
  }
  // If the newer list is to be the source, the fit runs in the other direction and overwrites the
  // result of the first. Reprojection skips the first fit and always uses the newer frame.
  if (src == ln) ok = fg_cam_fit(&lo->prims, &ln->prims, &cfg, &s_fg_fit, s_fg_verts);
  s_fg_src_older = src == lo ? 1 : 0;
  // A frame shown from a wide surface: views spanning the display reach
  // into its margins.
  if (src->wide != 0 && src->wide_w >= 1) {
    for (uint32_t k = 0; k < s_fg_fit.view_count; ++k) {
      float* ar = s_fg_fit.views[k].area;
      // A view from 0 to 319 on a 320 wide display with a margin of 53 becomes -53 to 372;
      // narrower views keep their limits.
      if (ar[0] <= 0.0f && ar[2] >= static_cast<float>(src->w - 1)) {
        ar[0] -= static_cast<float>(src->wide_margin);
        ar[2] += static_cast<float>(src->wide_margin);
      }
    }
  }
  s_fg_last_match_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_fit).count();
  if (ok != 0 && grow_positions(src->prims.count)) {
    // The last argument is the step between two pictures as a fraction of the guest frame: three
    // generated frames give 0.25.
    fg_cam_place(&src->prims, &s_fg_fit, s_fg_verts, s_fg_px, s_fg_py, s_fg_margin, 1.0 / (n + 1));
    if (s_fg_fit.clamped != 0) {
      ok = 0;
      s_fg_fit.ok = 0;
      s_fg_fit.reason = "camera passes through geometry";
    }
  }
  // Rejecting here costs nothing visible: the real frame has not been touched yet, and the caller
  // presents it normally.
  if (ok == 0 && s_fg_force == 0) {
    s_fg_rejected += 1;
    s_fg_reject_why = s_fg_fit.reason;
    s_fg_last_n = 0;
    return 0;
  }
  // Hold the real frame back: it is drawn now, and the swap copies the
  // finished picture instead of showing it.
  if (!grow(&s_fg_real_p, &s_fg_real_cap, bytes, bytes)) {
    s_fg_last_n = 0;
    return 0;
  }
  // The record is copied, so the interval does not depend on the caller's payload.
  std::memcpy(s_fg_real_p, payload, bytes);
  s_fg_real_len = bytes;
  // Cleared before the replay, so that afterwards it says whether this very frame was captured.
  s_fg_real_kept = 0;
  s_fg_capture_real = 1;
  s_fg_present_fn(op, s_fg_real_p);
  s_fg_capture_real = 0;
  // Reprojection warps this picture: keep the display rows.
  if (s_fg_reproject != 0 && s_gl.ctx != nullptr && s_gl.raster_ok == 1) rp_capture_source(s_fg_newer);

  // Schedule the interval and run the tick at once.
  s_fg_pa = s_fg_older;
  s_fg_pb = s_fg_newer;
  s_fg_n = n;
  s_fg_k = 1;
  s_fg_t0 = now;
  s_fg_flip_ns = static_cast<uint64_t>(dt * 1e9);
  s_fg_step_ns = static_cast<uint64_t>(fg_step_s(n, dt, refresh) * 1e9);
  // A due time left from the previous interval is kept if it falls within the first step, which
  // keeps the rhythm steady. One in the past, or more than a step ahead, is replaced by the
  // present's own time.
  if (s_fg_due < s_fg_t0 || s_fg_due > s_fg_t0 + s_fg_step_ns) s_fg_due = s_fg_t0;
  s_fg_pending = true;
  // Waits up to this present were dealt with in step 7; only new ones may end the interval.
  s_fg_bp_seen = bp_events;
  const uint64_t next = fg_tick(nullptr, now);
  if (next != 0) rt_tick_at(next);
  return 1;
}

const FgList* fg_list(int index) { return index >= 0 && index < 4 ? &s_fg_l[index] : nullptr; }

// 0 is the list being recorded and 1 the newer one; any other value gives the older one.
int fg_list_index(int which) { return which == 0 ? s_fg_cur : which == 1 ? s_fg_newer : s_fg_older; }

const FgDisplayBuffer* fg_display_buffers(int* count, int* current) {
  if (count != nullptr) *count = s_fg_nbuf;
  if (current != nullptr) *current = s_fg_cur_buf;
  return s_fg_buf;
}

const FgCamFit* fg_last_fit(void) { return &s_fg_fit; }
const char* fg_noplan_why(void) { return s_fg_noplan_why; }
const char* fg_reject_why(void) { return s_fg_reject_why != nullptr ? s_fg_reject_why : ""; }
int fg_last_plan(void) { return s_fg_last_n; }

// Only zeroes the names and deletes nothing, because names from a lost context may belong to other
// objects in a new one. The plan is dropped too, as its held picture was in one of these textures.
// Lists and other host memory stay.
void fg_forget_gl_objects(void) {
  s_fg_pending = false;
  for (int i = 0; i < 2; ++i) {
    s_rp_ls_fbo[i] = s_rp_ls_tex[i] = 0;
    s_rp_ls_w[i] = s_rp_ls_h[i] = s_rp_ls_S[i] = 0;
    s_rp_ls_li[i] = -1;
  }
  s_rp_ztex = s_rp_zfbo = 0;
  s_rp_zw = s_rp_zh = 0;
  s_rp_key = 0;
  s_rp_vbo = s_rp_vao = s_rp_evao = 0;
  s_rp_zprog = s_rp_wprog = s_rp_rprog = 0;
  s_rp_ready = 0;
  s_fg_hr_fbo = s_fg_hr_tex = s_fg_hr_rb = 0;
  s_fg_hr_S = 0;
  s_fg_w_fbo = s_fg_w_tex = s_fg_w_rb = 0;
  s_fg_w_S = s_fg_w_w = 0;
  s_fg_real_fbo = s_fg_real_tex = 0;
  s_fg_real_w = s_fg_real_h = 0;
  s_fg_real_kept = 0;
  for (GLuint& q : s_fg_q) q = 0;
  s_fg_qh = s_fg_qt = 0;
  s_fg_qok = -1;
}
