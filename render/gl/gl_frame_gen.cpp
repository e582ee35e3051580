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
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_projected.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gl_wide.h"

// Keeps the newer real frame's picture for reprojection (defined below).
void rp_capture_source(int list);

namespace {

constexpr int kGlSiteFile = 41;

void free_private_surfaces(void);

// ---- Reprojection state ----
GLuint s_rp_ls_fbo[2] = {0, 0}, s_rp_ls_tex[2] = {0, 0};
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
int s_fg_force = 0;
int s_fg_reproject = 0;
std::atomic<double> s_fg_refresh_hz{0.0};
std::atomic<double> s_fg_guest_hz{59.94};
std::atomic<int> s_fg_flip_vb{1};
std::atomic<const char*> s_fg_hold_reason{nullptr};
std::atomic<uint64_t> s_fg_hold_until{0};
const char* s_fg_hold_why = nullptr;
std::atomic<double> s_fg_swap_ema{0.0};
double s_fg_real_ema = 0.0, s_fg_real_gpu_ema = 0.0;

// ---- Plan in progress ----
bool s_fg_pending = false;
int s_fg_pa = -1, s_fg_pb = -1;
int s_fg_src_older = 0;
int s_fg_n = 0, s_fg_k = 0;
uint64_t s_fg_step_ns = 0, s_fg_due = 0;
int s_fg_last_n = 0, s_fg_last_slots = 0;
std::atomic<uint64_t> s_fg_last_gen_ns{0};
uint64_t s_fg_bp_seen = 0, s_fg_bp_ns_seen = 0;
std::atomic<int> s_fg_late{0};

// ---- Capture ----
FgList s_fg_l[4] = {};
int s_fg_cur = 2, s_fg_newer = 1, s_fg_older = 0;
FgDisplayBuffer s_fg_buf[4] = {};
int s_fg_nbuf = 0, s_fg_cur_buf = -1;
int s_fg_have_last = 0, s_fg_last_dx = 0, s_fg_last_dy = 0, s_fg_vblanks = 0;
int s_fg_partial = 0, s_fg_broken = 0;
FgRawPrim* s_fg_raw = nullptr;
uint32_t s_fg_nraw = 0, s_fg_rawcap = 0;
FgSource s_fg_src = {};
int s_fg_src_valid = 0;
uint32_t s_fg_src_seen = 0;
int s_fg_pc_valid = 0;
int32_t s_fg_pc[6] = {};

// ---- Camera fit and placement ----
FgCamVert* s_fg_verts = nullptr;
uint32_t s_fg_verts_cap = 0;
float* s_fg_px = nullptr;
float* s_fg_py = nullptr;
uint32_t s_fg_pos_cap = 0;
FgCamFit s_fg_fit = {};
double s_fg_fit_s = 0.0;
float s_fg_margin[16] = {};

// ---- Held-back real frame ----
GLuint s_fg_real_fbo = 0, s_fg_real_tex = 0;
int s_fg_real_w = 0, s_fg_real_h = 0;
int s_fg_real_kept = 0;
int s_fg_capture_real = 0;
uint8_t* s_fg_real_p = nullptr;
uint64_t s_fg_real_cap = 0;
uint64_t s_fg_t0 = 0, s_fg_flip_ns = 0;

// Replays a present record: the executor's own (with its overlays) once it
// runs, else the direct present with the record's argument words.
int present_direct(int op, const void* payload) {
  int32_t a[8];
  std::memcpy(a, static_cast<const uint8_t*>(payload) + 52, sizeof a);
  if (op == 31) {
    gl_renderer_present_vram(a[0], a[1], a[2], a[3], a[4], a[5]);
    return 1;
  }
  return gl_renderer_present_wide_fbo(a[0], a[1], a[2], a[3]) ? 1 : 0;
}
int (*s_fg_present_fn)(int op, const void* payload) = present_direct;

// ---- GPU timing of generated frames ----
GLuint s_fg_q[4] = {0, 0, 0, 0};
uint64_t s_fg_q_cpu[4] = {0, 0, 0, 0};
uint32_t s_fg_qh = 0, s_fg_qt = 0;
int s_fg_qok = -1;

// ---- Costs ----
std::atomic<double> s_fg_cost_ema_pub{0.0};
double s_fg_gen_cpu_ms = 0.0, s_fg_gen_gpu_ms = 0.0, s_fg_last_match_ms = 0.0;
std::atomic<uint32_t> s_fg_gen_cost_seq{0};
std::atomic<uint64_t> s_fg_gen_measured{0}, s_fg_gen_cost_ns{0};

// ---- Counters ----
std::atomic<uint64_t> s_fg_generated{0}, s_fg_real_presents{0};
uint64_t s_fg_flips = 0, s_fg_dups = 0, s_fg_flushed = 0, s_fg_skipped_plan = 0, s_fg_ignored_late = 0,
         s_fg_ignored_bp = 0, s_fg_rejected = 0, s_fg_np_brk = 0, s_fg_np_stale = 0, s_fg_np_held = 0,
         s_fg_np_room = 0, s_fg_end_ahead = 0, s_fg_end_bp = 0, s_fg_end_phase = 0;
uint32_t s_fg_trip_late = 0, s_fg_trip_bp = 0, s_fg_trip_behind = 0;
const char* s_fg_reject_why = nullptr;
const char* s_fg_noplan_why = "";
char s_fg_why_buf[96];

// ---- Records of the pacing maths ----
FgBreaker s_fg_brk = {};
int s_fg_brk_init = 0;
FgCostEstimator s_fg_cost = {};
int s_fg_cost_init = 0;
FgCeiling s_fg_ceil = {};
int s_fg_ceil_init = 0;

// ---- Reprojection statistics (reported; zero while only replay exists) ----
double s_rp_t_z = 0.0, s_rp_t_w = 0.0;
uint32_t s_rp_zn = 0;
uint64_t s_rp_frames = 0, s_rp_fallback = 0;

constexpr uint32_t kFnvBasis = 0x811C9DC5u;

double now_s(uint64_t ns) { return static_cast<double>(ns) * 1e-9; }

int flag_env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '1' ? 1 : 0;
}

// The main thread records renderer calls: the render thread runs and holds
// the context.
int fg_records(void) { return rt_running() != 0 && rt_held() == 0 && rt_on_render_thread() == 0 ? 1 : 0; }

double guest_rate(void) {
  const double r = s_fg_guest_hz.load();
  return r > 1.0 ? r : 59.94;
}

void breaker_ensure(void) {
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
                                    0,
                                    0,
                                    0};
  std::memcpy(out, w, sizeof w);
}

void list_empty(FgList* l) {
  l->used = 0;
  l->count = 0;
  l->complete = 0;
  fg_prims_reset(&l->prims);
}

// Grows a buffer to at least `need` elements: `first` at first, then doubling.
template <typename T, typename C>
bool grow(T** p, C* cap, uint64_t need, uint64_t first) {
  if (need <= *cap) return true;
  uint64_t n = *cap == 0 ? first : *cap;
  while (n < need) n *= 2;
  if (n > static_cast<uint64_t>(static_cast<C>(-1)) || n > (1ull << 40) / sizeof(T)) return false;
  void* q = std::realloc(*p, n * sizeof(T));
  if (q == nullptr) return false;
  *p = static_cast<T*>(q);
  *cap = static_cast<C>(n);
  return true;
}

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

uint32_t floor16(double v) {
  const double f = std::floor(16.0 * v);
  if (!(f > -2147483648.0 && f < 2147483648.0)) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(f));
}

void add_raw_prim(int op, const void* p, int32_t record) {
  if (!grow(&s_fg_raw, &s_fg_rawcap, static_cast<uint64_t>(s_fg_nraw) + 1, 4096)) return;
  FgRawPrim r{};
  r.record = record;
  uint32_t key[8];
  uint32_t nk = 0;
  float sx[3], sy[3];
  static const int kXY[5][6] = {{0, 1, 2, 3, 4, 5}, {0, 1, 3, 4, 6, 7}, {0, 1, 4, 5, 8, 9}, {0, 1, 5, 6, 10, 11}};
  switch (op) {
    case 9:
      key[0] = 9;
      key[1] = word_u(p, 6);
      nk = 2;
      break;
    case 10:
      key[0] = 10;
      nk = 1;
      break;
    case 11:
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
  r.area[0] = s_gl.area_x1;
  r.area[1] = s_gl.area_y1;
  r.area[2] = s_gl.area_x2;
  r.area[3] = s_gl.area_y2;
  s_fg_raw[s_fg_nraw++] = r;
}

// Restarts the current list for a new frame.
void current_restart(void) {
  FgList* l = &s_fg_l[s_fg_cur];
  list_empty(l);
  state_snapshot(l->state);
  s_fg_nraw = 0;
  s_fg_pc_valid = 0;
  s_fg_src_valid = 0;
  s_fg_partial = 0;
}

bool captured_opcode(int op) {
  return (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 || (op >= 23 && op <= 28) ||
         op == 33 || op == 39;
}

// The payload bytes of each captured opcode: a shorter record is not
// captured, so the replay can read every word it needs.
uint32_t payload_bytes(int op) {
  static const uint16_t kBytes[40] = {0,  8,  8,  4,  16, 28, 16, 20, 0,  28, 36, 60,  76, 20,
                                      36, 44, 20, 24, 0,  0,  16, 8,  0,  16, 4,  4,   16, 20,
                                      216, 0, 0,  0,  0,  12, 0,  0,  0,  0,  0,  16};
  return op > 0 && op < 40 ? kBytes[op] : 0;
}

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
    if (ready == 0) break;
    GLuint64 gpu = 0;
    p_glGetQueryObjectui64v(q, GL_QUERY_RESULT, &gpu);
    const uint64_t cpu = s_fg_q_cpu[s_fg_qt & 3];
    cost_publish_sample(std::max<uint64_t>(cpu, gpu));
    s_fg_gen_cpu_ms = static_cast<double>(cpu) * 1e-6;
    s_fg_gen_gpu_ms = static_cast<double>(gpu) * 1e-6;
    s_fg_qt += 1;
  }
}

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
  if (n > 0xFFFFFFFFull) return false;
  float* x = static_cast<float*>(std::realloc(s_fg_px, n * sizeof(float)));
  if (x == nullptr) return false;
  s_fg_px = x;
  float* y = static_cast<float*>(std::realloc(s_fg_py, n * sizeof(float)));
  if (y == nullptr) return false;
  s_fg_py = y;
  s_fg_pos_cap = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

// ---- Public -------------------------------------------------------------------

int gl_renderer_frame_generation(void) { return s_fg_on; }

extern "C" void gl_renderer_set_frame_generation(int on) {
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

extern "C" void gl_renderer_set_frame_generation_method(int method) {
  const int rp = method == 1 ? 1 : 0;
  if (rp == s_fg_reproject) return;
  if (s_fg_reproject != 0) rp_free();
  s_fg_reproject = rp;
  fg_capture_reset();
}

extern "C" int gl_renderer_frame_generation_method(void) { return s_fg_reproject; }

extern "C" void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) {
  s_fg_refresh_hz.exchange(refresh_hz);
  if (guest_hz > 1.0) s_fg_guest_hz.exchange(guest_hz);
}

extern "C" void gl_renderer_frame_gen_hold(int kind, double seconds) {
  if (s_fg_on == 0) return;
  if (kind == 1 && s_fg_reproject != 0) return;
  s_fg_hold_reason.exchange(kind == 1 ? "dynres over budget" : "dynres stepped down");
  double d = seconds;
  if (s_fg_reproject != 0) d = std::min(d, 0.05);
  if (!(d > 0.0)) d = 0.1;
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
    if ((s0 & 1u) != 0) continue;
    m = s_fg_gen_measured.load();
    c = s_fg_gen_cost_ns.load();
    if (s_fg_gen_cost_seq.load() == s0) break;
  }
  if (generated != nullptr) *generated = s_fg_generated.load();
  if (measured != nullptr) *measured = m;
  if (cost_ns != nullptr) *cost_ns = c;
}

extern "C" double gl_renderer_frame_gen_real_share(void) {
  const int vb = s_fg_flip_vb.load();
  if (s_fg_on == 0 || fg_records() == 0 || vb < 2) return 1.0;
  const double dt = vb / guest_rate();
  const double hz = s_fg_refresh_hz.load();
  if (!(dt > 0.0) || !(hz > 0.0)) return 1.0;
  const int slots = fg_slots(dt, hz);
  const double c = s_fg_cost_ema_pub.load();
  if (!(c > 0.0) || slots < 2) return 1.0;
  const double share = (0.85 * dt - (c + s_fg_swap_ema.load()) * (slots - 1)) / dt;
  return std::clamp(share, 0.35, 1.0);
}

void gl_renderer_fg_source(const uint32_t keys[3], const int32_t camera[9], const int32_t distances[3],
                           const int32_t xs[3], const int32_t ys[3]) {
  if (s_fg_on == 0 || fg_records() == 0) return;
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

extern "C" int gl_renderer_frame_gen_json(char* buf, int size) {
  const uint64_t now = rt_now_ns();
  const double t = now_s(now);
  const int brk_open = s_fg_brk_init == 0 || fg_breaker_open(&s_fg_brk, t) != 0;
  const int active = s_fg_on != 0 && rt_running() != 0 && brk_open ? 1 : 0;
  const double breaker_s = s_fg_brk_init != 0 && !brk_open ? s_fg_brk.open_at - t : 0.0;
  const uint64_t hold = s_fg_hold_until.load();
  const double held_s = hold > now ? static_cast<double>(hold - now) * 1e-9 : 0.0;
  const FgCamView& v0 = s_fg_fit.views[0];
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
      if (b.x <= px && px < b.x + b.w && b.y <= py && py < b.y + b.h) {
        j = i;
        break;
      }
    }
  }
  if (j >= 0 && j != s_fg_cur_buf) {
    if (s_fg_cur_buf < 0)
      current_restart();
    else
      fg_rotate();
    s_fg_cur_buf = j;
  }

  FgList* l = &s_fg_l[s_fg_cur];
  const uint64_t padded = (static_cast<uint64_t>(bytes) + 3) & ~3ull;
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
  if (op == 9 || op == 10 || op == 11 || op == 12 || op == 28) {
    if (bytes >= triangle_bytes(op)) add_raw_prim(op, payload, record);
    // Precise positions and a source apply to one triangle only.
    s_fg_pc_valid = 0;
    s_fg_src_valid = 0;
  }
}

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
      for (uint32_t i = 0; i < l->count; ++i) l->map[i] = -1;
      for (uint32_t i = 0; i < s_fg_nraw; ++i) {
        const FgRawPrim& r = s_fg_raw[i];
        if (!(r.area[2] >= b.x && r.area[0] < b.x + b.w && r.area[3] >= b.y && r.area[1] < b.y + b.h)) continue;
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
  s_fg_nraw = 0;
}

void fg_present_real(void) {
  s_fg_pending = false;
  if (s_fg_real_kept == 0) return;
  s_fg_real_kept = 0;
  int W = 0, H = 0;
  present_window_size(&W, &H);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fg_real_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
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
  if (s_fg_pending) fg_present_real();
  s_fg_broken = 1;
}

void fg_set_present_replay(int (*fn)(int opcode, const void* payload)) {
  s_fg_present_fn = fn != nullptr ? fn : present_direct;
}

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

uint64_t fg_tick(void* user, uint64_t now) {
  (void)user;
  if (!s_fg_pending) return 0;
  const uint64_t bp = rt_backpressure_events();
  const int64_t ahead = rt_frames_ahead();
  if (s_fg_force == 0 && (ahead > 0 || bp != s_fg_bp_seen)) {
    // Newer guest work waits, or the main thread waited for the ring.
    const uint64_t last_gen = s_fg_last_gen_ns.load();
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
  if (s_fg_k > s_fg_n) {
    fg_present_real();
    return 0;
  }
  const double phase = fg_clock_phase(now - s_fg_t0, s_fg_step_ns, s_fg_flip_ns);
  if (phase == 0.0) {
    s_fg_flushed += 1;
    s_fg_end_phase += 1;
    fg_present_real();
    return 0;
  }
  // GPU timing through a ring of four queries, read later without waiting;
  // a fifth outstanding frame is not timed.
  if (s_fg_qok == -1 && s_gl.ctx != nullptr) {
    s_fg_qok = p_glGenQueries != nullptr && p_glBeginQuery != nullptr && p_glEndQuery != nullptr &&
                       p_glGetQueryObjectui64v != nullptr
                   ? 1
                   : 0;
    if (s_fg_qok == 1) {
      at_tick();
      p_glGenQueries(4, s_fg_q);
    }
  }
  const bool timed = s_fg_qok == 1 && s_gl.ctx != nullptr && s_fg_qh - s_fg_qt < 4;
  if (timed) p_glBeginQuery(GL_TIME_ELAPSED, s_fg_q[s_fg_qh & 3]);
  const auto t0 = std::chrono::steady_clock::now();
  const int shown = fg_generate_frame(phase);
  const uint64_t cpu = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
  if (timed) {
    p_glEndQuery(GL_TIME_ELAPSED);
    s_fg_q_cpu[s_fg_qh & 3] = cpu;
    s_fg_qh += 1;
  } else if (shown != 0 && s_fg_qok != 1) {
    // Without GPU timers the cost of a generated frame is its CPU time.
    s_fg_gen_cpu_ms = static_cast<double>(cpu) * 1e-6;
    cost_publish_sample(cpu);
  }
  s_fg_k += 1;
  s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
  return s_fg_due;
}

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
    s_fg_partial = 1;
  }

  // 2. Display buffers.
  bool known = false;
  for (int i = 0; i < s_fg_nbuf && !known; ++i) {
    FgDisplayBuffer& b = s_fg_buf[i];
    if (b.x == x && b.y == y) {
      b.w = w;
      b.h = h;
      known = true;
    }
  }
  if (!known) {
    if (s_fg_nbuf == 4) {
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
  s_fg_flip_vb.store(s_fg_have_last != 0 ? std::clamp(s_fg_vblanks, 1, 4) : 1);
  s_fg_vblanks = 0;
  s_fg_have_last = 1;
  s_fg_last_dx = x;
  s_fg_last_dy = y;
  if (s_fg_cur_buf >= 0 && s_fg_buf[s_fg_cur_buf].x == x && s_fg_buf[s_fg_cur_buf].y == y) {
    fg_rotate();
    s_fg_cur_buf = -1;
  }

  // 5. The newer list is this present's frame.
  FgList* newer = &s_fg_l[s_fg_newer];
  bool allowed = true;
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
    if (recent && !(s_fg_reproject != 0 && s_fg_gen_cpu_ms < 3.0))
      fg_trip("guest late");
    else
      s_fg_ignored_late += 1;
  }
  if (const char* r = s_fg_hold_reason.exchange(nullptr)) s_fg_hold_why = r;

  // 7. Back-pressure: the main thread waited for the ring.
  const uint64_t bp_events = rt_backpressure_events();
  s_fg_bp_seen = bp_events;
  RtRingStats rs{};
  rt_get_ring_stats(&rs);
  const uint64_t bp = rs.frame_wait_ns + rs.ring_full_wait_ns;
  const double delta = bp >= s_fg_bp_ns_seen ? static_cast<double>(bp - s_fg_bp_ns_seen) * 1e-9 : 0.0;
  s_fg_bp_ns_seen = bp;
  const double rate = guest_rate();
  const int flip_vb = s_fg_flip_vb.load();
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
  s_fg_fit_s = 0.85 * dt - real_cost - swap;

  // 9. What generated frames cost.
  read_generated_costs();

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
    n = std::max(s_fg_last_slots, 2) - 1;
  } else {
    const double t = now_s(now);
    const bool held = s_fg_hold_until.load() > now;
    const bool brk_closed = fg_breaker_open(&s_fg_brk, t) == 0;
    if (!held && !behind && !brk_closed) {
      cost_ensure();
      const double estimate = fg_cost_estimate(&s_fg_cost, t, s_fg_fit_s);
      s_fg_cost_ema_pub.store(s_fg_cost.ema);
      const double hz = fg_plan_hz(dt, refresh);
      const double gen_cost = estimate > 0.0 ? estimate + swap : 0.0;
      ceiling_ensure();
      const int ceiling = fg_ceiling_get(&s_fg_ceil, t);
      n = fg_plan(ceiling, dt, hz, real_cost, gen_cost, 0.85);
    }
    if (n == 0) {
      s_fg_skipped_plan += 1;
      if (brk_closed)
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
  if (!grow_verts(std::max(lo->prims.count, ln->prims.count))) return 0;
  FgCamConfig cfg;
  fg_cam_defaults(&cfg);
  cfg.partial = static_cast<uint32_t>(s_fg_reproject);
  cfg.small_views = static_cast<uint32_t>(s_fg_reproject);
  if (s_fg_reproject != 0) cfg.min_inlier_frac = 0.3f;
  const FgList* src = ln;
  int ok = 0;
  if (s_fg_reproject == 0) {
    ok = fg_cam_fit(&ln->prims, &lo->prims, &cfg, &s_fg_fit, s_fg_verts);
    if (ok != 0) {
      uint32_t best = 0;
      for (uint32_t k = 1; k < s_fg_fit.view_count; ++k)
        if (s_fg_fit.views[k].vertices > s_fg_fit.views[best].vertices) best = k;
      // The camera moved away: drawing the older frame forwards uncovers less.
      if (s_fg_fit.views[best].t[2] > 0.0) src = lo;
    }
  }
  if (src == ln) ok = fg_cam_fit(&lo->prims, &ln->prims, &cfg, &s_fg_fit, s_fg_verts);
  s_fg_src_older = src == lo ? 1 : 0;
  if (src->wide_w >= 1) {
    for (uint32_t k = 0; k < s_fg_fit.view_count; ++k) {
      float* ar = s_fg_fit.views[k].area;
      if (ar[0] <= 0.0f && ar[2] >= static_cast<float>(src->w - 1)) {
        ar[0] -= static_cast<float>(src->wide_margin);
        ar[2] += static_cast<float>(src->wide_margin);
      }
    }
  }
  s_fg_last_match_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_fit).count();
  if (ok != 0 && grow_positions(src->prims.count)) {
    fg_cam_place(&src->prims, &s_fg_fit, s_fg_verts, s_fg_px, s_fg_py, s_fg_margin, 1.0 / (n + 1));
    if (s_fg_fit.clamped != 0) {
      ok = 0;
      s_fg_fit.ok = 0;
      s_fg_fit.reason = "camera passes through geometry";
    }
  }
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
  std::memcpy(s_fg_real_p, payload, bytes);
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
  if (s_fg_due < s_fg_t0 || s_fg_due > s_fg_t0 + s_fg_step_ns) s_fg_due = s_fg_t0;
  s_fg_pending = true;
  s_fg_bp_seen = bp_events;
  const uint64_t next = fg_tick(nullptr, now);
  if (next != 0) rt_tick_at(next);
  return 1;
}

const FgList* fg_list(int index) { return index >= 0 && index < 4 ? &s_fg_l[index] : nullptr; }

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

// ---- Replay, composition and one generated frame -------------------------------

namespace {

// The private colour surface generated frames are drawn into.
GLuint s_fg_hr_fbo = 0, s_fg_hr_tex = 0, s_fg_hr_rb = 0;
int s_fg_hr_S = 0;
int s_fg_drawing = 0;
int s_fg_presenting = 0;

bool meets(const FgList* s, int x1, int y1, int x2, int y2) {
  return s->x <= x2 && x1 < s->x + s->w && s->y <= y2 && y1 < s->y + s->h;
}

void free_private_surfaces(void) {
  if (s_fg_hr_fbo != 0) {
    at_tick();
    at_DeleteFramebuffers(1, &s_fg_hr_fbo);
  }
  if (s_fg_hr_tex != 0) {
    at_tick();
    at_DeleteTextures(1, &s_fg_hr_tex);
  }
  if (s_fg_hr_rb != 0) {
    at_tick();
    at_DeleteRenderbuffers(1, &s_fg_hr_rb);
  }
  s_fg_hr_fbo = s_fg_hr_tex = s_fg_hr_rb = 0;
  s_fg_hr_S = 0;
}

}  // namespace

void fg_blit2(GLuint src_fbo, GLuint dst_fbo, int sx, int sy, int dx, int dy, int w, int h) {
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst_fbo);
  glDisable(GL_SCISSOR_TEST);
  at_BlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void fg_surface_warm(GLuint fbo) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClearStencil(0);
  glClearDepth(1.0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glFlush();
  cost_ensure();
  fg_cost_cold(&s_fg_cost, 2);
}

int fg_surfaces_ensure(int wide) {
  if (wide != 0) return 0;  // generation from wide surfaces is not built
  const int S = s_gl.hr_scale;
  if (S != s_fg_hr_S || s_fg_hr_fbo == 0) {
    free_private_surfaces();
    if (hr_alloc_surface(S, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo) == 0) return 0;
    s_fg_hr_S = S;
    fg_surface_warm(s_fg_hr_fbo);
  }
  return 1;
}

void fg_state_apply(const int32_t state[kFgStateWords], int wide_current) {
  s_gl.semi_en = state[0];
  s_gl.semi_mode = state[1];
  s_gl.mask_set = state[2];
  s_gl.mask_check = state[3];
  s_gl.tw_mask_x = state[4];
  s_gl.tw_mask_y = state[5];
  s_gl.tw_off_x = state[6];
  s_gl.tw_off_y = state[7];
  s_gl.mod_r = state[8];
  s_gl.mod_g = state[9];
  s_gl.mod_b = state[10];
  s_gl.mod_raw = state[11];
  s_gl.area_x1 = state[12];
  s_gl.area_y1 = state[13];
  s_gl.area_x2 = state[14];
  s_gl.area_y2 = state[15];
  s_gl.off_x = state[16];
  s_gl.off_y = state[17];
  s_gl.wide_cur = static_cast<GLuint>(wide_current);
  s_gl.pc_valid = 0;
  s_gl.pq_valid = 0;
  s_gl.projected_uv_valid = 0;
  s_gl.pz_valid = 0;
}

void fg_replay(const FgList* other, const FgList* source, GLuint wide_fbo, double phase) {
  (void)wide_fbo;
  std::memset(s_fg_margin, 0, sizeof s_fg_margin);
  const uint32_t np = source->prims.count;
  const bool objects_only = s_fg_replay_objects_only != 0;
  bool placed = false, needles = false;
  bool seen[5] = {false, false, false, false, false};
  if (objects_only) {
    if (other != nullptr && s_rp_needle != nullptr && s_rp_needle_n == np && grow_positions(np)) {
      for (uint32_t i = 0; i < np; ++i)
        for (int v = 0; v < 3; ++v) {
          s_fg_px[3 * static_cast<size_t>(i) + v] = source->prims.items[i].sx[v];
          s_fg_py[3 * static_cast<size_t>(i) + v] = source->prims.items[i].sy[v];
        }
      fg_hud_lerp(1.0 - phase, 24.0f, &source->prims, &other->prims, s_fg_px, s_fg_py);
      needles = true;
    }
  } else if (s_fg_verts != nullptr && s_fg_verts_cap >= 3ull * np && s_fg_fit.tri_count == np &&
             grow_positions(np)) {
    fg_cam_place(&source->prims, &s_fg_fit, s_fg_verts, s_fg_px, s_fg_py, s_fg_margin, phase);
    if (other != nullptr) fg_hud_lerp(1.0 - phase, 24.0f, &source->prims, &other->prims, s_fg_px, s_fg_py);
    placed = true;
  }
  fg_state_apply(source->state, 0);
  const GpuBackend& b = GL_BACKEND;
  bool drawn = false;
  for (uint32_t r = 0; r < source->count; ++r) {
    FgEntry e;
    std::memcpy(&e, source->bytes + source->offsets[r], sizeof e);
    const uint8_t* p = source->bytes + source->offsets[r] + sizeof e;
    auto w = [p](int i) { return word_i(p, i); };
    auto f = [p](int i) {
      float v;
      std::memcpy(&v, p + 4 * i, 4);
      return v;
    };
    const bool inside = !objects_only && meets(source, s_gl.area_x1, s_gl.area_y1, s_gl.area_x2, s_gl.area_y2);
    const int op = e.op;
    switch (op) {
      case 1: b.set_semi_transparency(w(0), w(1) & 3); break;
      case 2: b.set_mask_bits(w(0), w(1)); break;
      case 3: b.set_texture_window(word_u(p, 0)); break;
      case 4: b.set_color_modulation(w(0), w(1), w(2), w(3)); break;
      case 6: b.set_perspective_triangle(w(0) != 0 && f(1) > 0 && f(2) > 0 && f(3) > 0, f(1), f(2), f(3)); break;
      case 7:
        // The frame's opening clears are not repeated over the seeded picture.
        if (objects_only || !drawn) break;
        if (meets(source, w(0), w(1), w(0) + w(2) - 1, w(1) + w(3) - 1))
          b.fill_rect(w(0), w(1), w(2), w(3), static_cast<uint16_t>(w(4)));
        break;
      case 13:
        if (inside) b.draw_flat_rect(w(0), w(1), w(2), w(3), static_cast<uint16_t>(w(4)));
        drawn = drawn || inside;
        break;
      case 14:
        if (inside) b.draw_textured_rect(w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7), w(8));
        drawn = drawn || inside;
        break;
      case 15:
        if (inside)
          b.draw_textured_rect_scaled(w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7), static_cast<uint16_t>(w(8)),
                                      static_cast<uint16_t>(w(9)), static_cast<uint16_t>(w(10)));
        drawn = drawn || inside;
        break;
      case 16:
        if (inside) b.draw_line(w(0), w(1), w(2), w(3), static_cast<uint16_t>(w(4)));
        drawn = drawn || inside;
        break;
      case 17:
        if (inside)
          b.draw_shaded_line(w(0), w(1), static_cast<uint16_t>(w(2)), w(3), w(4), static_cast<uint16_t>(w(5)));
        drawn = drawn || inside;
        break;
      case 20: b.set_draw_area(w(0), w(1), w(2), w(3)); break;
      case 21: b.set_draw_offset(w(0), w(1)); break;
      case 39: b.set_depth_triangle(w(0) != 0 && f(1) > 0 && f(2) > 0 && f(3) > 0, f(1), f(2), f(3)); break;
      case 9:
      case 10:
      case 11:
      case 12:
      case 28: {
        const int32_t pi = source->map != nullptr && r < source->map_cap ? source->map[r] : -1;
        if (pi < 0 || static_cast<uint32_t>(pi) >= np) {
          b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
          break;
        }
        const FgPrim& pr = source->prims.items[pi];
        float fx[3], fy[3];
        if (objects_only && needles && s_rp_needle[pi] != 0) {
          // A small interface piece moving on its own: its interpolated place.
          for (int v = 0; v < 3; ++v) {
            fx[v] = s_fg_px[3 * static_cast<size_t>(pi) + v];
            fy[v] = s_fg_py[3 * static_cast<size_t>(pi) + v];
          }
        } else if (objects_only) {
          // Only objects moving by themselves are drawn over the warped picture,
          // once their view has shown camera geometry, re-projected by their own motion.
          const FgCamVert* tv = s_fg_verts != nullptr && s_fg_verts_cap >= 3ull * np ? s_fg_verts + 3 * static_cast<size_t>(pi) : nullptr;
          if (tv == nullptr) {
            b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
            break;
          }
          int view = 4;
          for (int v = 0; v < 3 && view == 4; ++v)
            if (tv[v].view >= 0 && tv[v].view < 4) view = tv[v].view;
          if (!seen[view]) {
            if (tv[0].cls == kFgCamera || tv[1].cls == kFgCamera || tv[2].cls == kFgCamera) seen[view] = true;
            b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
            break;
          }
          const float bw = std::max({pr.sx[0], pr.sx[1], pr.sx[2]}) - std::min({pr.sx[0], pr.sx[1], pr.sx[2]});
          const float bh = std::max({pr.sy[0], pr.sy[1], pr.sy[2]}) - std::min({pr.sy[0], pr.sy[1], pr.sy[2]});
          bool draw = (op == 11 || op == 12 || op == 28) && bw <= 64.0f && bh <= 96.0f &&
                      rp_is_car(&source->prims, static_cast<uint32_t>(pi)) != 0;
          for (int v = 0; v < 3 && draw; ++v) {
            const double P[3] = {pr.pos[v][0], pr.pos[v][1], pr.pos[v][2]};
            const double Q[3] = {tv[v].other[0], tv[v].other[1], tv[v].other[2]};
            if (!(P[2] >= 1.0)) {
              draw = false;
              break;
            }
            double Pt[3];
            for (int c = 0; c < 3; ++c) Pt[c] = Q[c] + (P[c] - Q[c]) * phase;
            if (!(Pt[2] >= 1.0)) {
              draw = false;
              break;
            }
            const double d = pr.scale[v];
            fx[v] = static_cast<float>(pr.sx[v] + d * (Pt[0] / Pt[2] - P[0] / P[2]));
            fy[v] = static_cast<float>(pr.sy[v] + d * (Pt[1] / Pt[2] - P[1] / P[2]));
          }
          if (!draw) {
            b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
            break;
          }
        } else {
          for (int v = 0; v < 3; ++v) {
            const size_t n = 3 * static_cast<size_t>(pi) + v;
            fx[v] = placed ? s_fg_px[n] : pr.sx[v];
            fy[v] = placed ? s_fg_py[n] : pr.sy[v];
          }
        }
        int ix[3], iy[3], whole_i = 0;
        double xs[3], ys[3];
        // A coordinate that is not a number or far outside any surface drops the triangle.
        if (fg_round_positions(fx, fy, source->x, source->y, ix, iy, xs, ys, &whole_i) == 0) {
          b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
          break;
        }
        const bool whole = whole_i != 0;
        if (op == 28) {
          GlProjVertex vx[3];
          std::memcpy(vx, p, sizeof vx);
          for (int v = 0; v < 3; ++v) {
            vx[v].x = xs[v];
            vx[v].y = ys[v];
          }
          gl_renderer_draw_projected_triangle(vx, w(48), w(49), w(50), w(51), w(52), w(53));
        } else {
          if (!whole || s_gl.pz_valid != 0) {
            int q[6];
            for (int v = 0; v < 3; ++v) {
              q[2 * v] = static_cast<int>(std::nearbyint(xs[v] * 65536.0));
              q[2 * v + 1] = static_cast<int>(std::nearbyint(ys[v] * 65536.0));
            }
            b.set_precise_triangle(1, q[0], q[1], q[2], q[3], q[4], q[5]);
          }
          switch (op) {
            case 9: b.draw_flat_triangle(ix[0], iy[0], ix[1], iy[1], ix[2], iy[2], static_cast<uint16_t>(w(6))); break;
            case 10:
              b.draw_gouraud_triangle(ix[0], iy[0], static_cast<uint16_t>(w(2)), ix[1], iy[1],
                                      static_cast<uint16_t>(w(5)), ix[2], iy[2], static_cast<uint16_t>(w(8)));
              break;
            case 11:
              b.draw_textured_triangle(ix[0], iy[0], w(2), w(3), ix[1], iy[1], w(6), w(7), ix[2], iy[2], w(10), w(11),
                                       w(12), w(13), w(14));
              break;
            default:
              b.draw_shaded_textured_triangle(ix[0], iy[0], w(2), w(3), word_u(p, 4), ix[1], iy[1], w(7), w(8),
                                              word_u(p, 9), ix[2], iy[2], w(12), w(13), word_u(p, 14), w(15), w(16),
                                              w(17), w(18));
              break;
          }
        }
        b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        drawn = true;
        break;
      }
      default: break;  // wide records, notes, copies and transfers are not replayed
    }
  }
  GL_FLUSH_BATCHES();
}

void fg_compose(const FgList* source, GLuint wide_fbo, GLuint wide_tex, int smooth, int force_4_3) {
  (void)wide_fbo;
  (void)wide_tex;
  int W = 0, H = 0;
  present_window_size(&W, &H);
  int ox = 0, oy = 0, fw = 0, fh = 0;
  present_fit(W, H, force_4_3, s_pres.aspect_num, s_pres.aspect_den, &ox, &oy, &fw, &fh);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, W, H);
  if (fw != W || fh != H) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  present_bezel(W, H, ox, oy, fw, fh);
  present_side_mirror(s_gl.hr_tex, source->x, source->y, source->w, source->h, smooth, 1024.0f, 512.0f, ox, oy, fw,
                      fh, s_gl.out_scale);
  present_target_quad(s_gl.hr_tex, static_cast<float>(source->x), static_cast<float>(source->y),
                      static_cast<float>(source->w), static_cast<float>(source->h), smooth, 1024.0f, 512.0f, ox, oy,
                      fw, fh, 1, 1, s_gl.out_scale);
}

int fg_generate_frame(double phase) {
  if (s_gl.ctx == nullptr || s_gl.raster_ok != 1 || s_fg_pa < 0 || s_fg_pb < 0) return 0;
  const FgList* pa = &s_fg_l[s_fg_pa];
  const FgList* pb = &s_fg_l[s_fg_pb];
  if (pa->complete == 0 || pb->complete == 0 || s_gl.hiw != 0 || pb->wide != 0) return 0;
  // CPU-authoritative modes draw every primitive into the CPU copy too.
  if (gl_mirror_condition() != 0) return 0;
  GL_FLUSH_BATCHES();
  flush_cpu_upload();
  pack_flush();
  if (fg_surfaces_ensure(0) == 0) return 0;

  int32_t saved[kFgStateWords];
  state_snapshot(saved);
  const GLuint wide_saved = s_gl.wide_cur;
  const int pc = s_gl.pc_valid, pq = s_gl.pq_valid, pz = s_gl.pz_valid, puv = s_gl.projected_uv_valid;
  const VramRect pack_dirty = s_gl.pack_dirty, stale = s_gl.stencil_stale, cpu_dirty = s_gl.cpu_dirty;
  const int stencil_valid = s_gl.stencil_valid, gpu_dirty = s_gl.gpu_dirty;
  uint64_t present_dirty[32];
  std::memcpy(present_dirty, s_gl.present_dirty, sizeof present_dirty);

  const FgList* src = s_fg_src_older != 0 ? pa : pb;
  const FgList* other = src == pa ? pb : pa;
  if (s_fg_src_older != 0) phase = 1.0 - phase;
  const int S = s_gl.hr_scale;
  const int y0 = std::max(pb->y, 0), y1 = std::min(pb->y + pb->h, 512);
  const int sy0 = std::max(src->y, 0), sy1 = std::min(src->y + src->h, 512);
  int drew = 0;
  if (src->x == pb->x && sy1 - sy0 == y1 - y0 && src->w == pb->w && y1 > y0) {
    // Reprojection draws the background itself when the newer frame's
    // picture was kept; otherwise seed with the real picture and replay over it.
    const bool warp = s_fg_reproject != 0 && src == pb && s_fg_fit.ok != 0 &&
                      (s_rp_ls_li[0] == s_fg_pb || s_rp_ls_li[1] == s_fg_pb);
    if (!warp) fg_blit2(s_gl.hr_fbo, s_fg_hr_fbo, pb->x * S, y0 * S, pb->x * S, sy0 * S, pb->w * S, (y1 - y0) * S);
    const GLuint tex = s_gl.hr_tex, fbo = s_gl.hr_fbo, rb = s_gl.hr_rb;
    s_gl.hr_tex = s_fg_hr_tex;
    s_gl.hr_fbo = s_fg_hr_fbo;
    s_gl.hr_rb = s_fg_hr_rb;
    s_gl.stencil_valid = 0;
    s_fg_drawing = 1;
    int reprojected = 0;
    if (warp) {
      GL_FLUSH_BATCHES();
      reprojected = fg_reproject(src, other, s_fg_hr_fbo, pb->x, y0, pb->w, phase, 0.0f, y1 - y0, S);
      if (reprojected == 0)
        fg_blit2(fbo, s_fg_hr_fbo, pb->x * S, y0 * S, pb->x * S, sy0 * S, pb->w * S, (y1 - y0) * S);
    }
    s_fg_replay_objects_only = reprojected;
    fg_replay(other, src, 0, phase);
    s_fg_replay_objects_only = 0;
    // Where the placed picture pulled away from a view's edges, the real
    // picture fills the strip.
    for (uint32_t k = 0; k < std::min<uint32_t>(s_fg_fit.view_count, 4); ++k) {
      const float* a = s_fg_fit.views[k].area;
      const float* m = s_fg_margin + 4 * k;
      const int bx0 = std::max(static_cast<int>(std::floor(a[0])), 0);
      const int bx1 = std::min(static_cast<int>(std::ceil(a[2])) + 1, src->w);
      const int by0 = std::max(sy0, static_cast<int>(a[1]) + src->y);
      const int by1 = std::min(static_cast<int>(a[3]) + src->y + 1, sy1);
      if (!(a[0] > -1e6f && a[2] < 1e6f && a[1] > -1e6f && a[3] < 1e6f) || bx1 <= bx0 || by1 <= by0) continue;
      const int bw = bx1 - bx0, bh = by1 - by0;
      auto strip = [&](int x, int y, int w, int h) {
        fg_blit2(fbo, s_fg_hr_fbo, (x + src->x) * S, (y + y0 - sy0) * S, (x + src->x) * S, y * S, w * S, h * S);
      };
      if (m[0] > 0.0f) strip(bx0, by0, std::min(static_cast<int>(std::ceil(m[0])) + 1, bw), bh);
      if (m[1] > 0.0f) strip(bx0, by0, bw, std::min(static_cast<int>(std::ceil(m[1])) + 1, bh));
      if (m[2] > 0.0f) {
        const int sw = std::min(static_cast<int>(std::ceil(m[2])) + 1, bw);
        strip(bx1 - sw, by0, sw, bh);
      }
      if (m[3] > 0.0f) {
        const int sh = std::min(static_cast<int>(std::ceil(m[3])) + 1, bh);
        strip(bx0, by1 - sh, bw, sh);
      }
    }
    s_fg_reprojected_now = reprojected;
    fg_compose(src, 0, 0, pb->smooth, pb->force_4_3);
    s_fg_reprojected_now = 0;
    s_fg_drawing = 0;
    s_gl.hr_tex = tex;
    s_gl.hr_fbo = fbo;
    s_gl.hr_rb = rb;
    drew = 1;
  }
  // The guest's drawing state and the coherency record as they were.
  const GpuBackend& b = GL_BACKEND;
  b.set_semi_transparency(saved[0], saved[1]);
  b.set_mask_bits(saved[2], saved[3]);
  b.set_texture_window(static_cast<uint32_t>(saved[7] << 15 | saved[6] << 10 | saved[5] << 5 | saved[4]));
  b.set_color_modulation(saved[8], saved[9], saved[10], saved[11]);
  b.set_draw_area(saved[12], saved[13], saved[14], saved[15]);
  b.set_draw_offset(saved[16], saved[17]);
  fg_state_apply(saved, static_cast<int>(wide_saved));
  s_gl.pc_valid = pc;
  s_gl.pq_valid = pq;
  s_gl.pz_valid = pz;
  s_gl.projected_uv_valid = puv;
  s_gl.pack_dirty = pack_dirty;
  s_gl.stencil_stale = stale;
  s_gl.cpu_dirty = cpu_dirty;
  s_gl.stencil_valid = stencil_valid;
  s_gl.gpu_dirty = gpu_dirty;
  std::memcpy(s_gl.present_dirty, present_dirty, sizeof present_dirty);
  if (drew != 0) {
    s_fg_presenting = 1;
    gl_swap_with_osd();
    s_fg_presenting = 0;
    s_fg_generated.fetch_add(1);
    s_fg_last_gen_ns.store(rt_now_ns());
  }
  return drew;
}


// ---- Reprojection ------------------------------------------------------------------
// The last real picture warped by the interpolated camera motion over a depth
// and class buffer built from the source frame's triangles; only the objects
// that move by themselves are drawn again.

namespace {


const char* const kRpZVs = R"(#version 330
layout(location = 0) in vec4 a_v;
layout(location = 1) in float a_view;
uniform vec2 u_size;
out float v_iz;
flat out float v_cls;
flat out float v_view;
void main() {
  v_iz = a_v.z;
  v_cls = a_v.w;
  v_view = a_view;
  gl_Position = vec4(a_v.x / u_size.x * 2.0 - 1.0, a_v.y / u_size.y * 2.0 - 1.0, 0.0, 1.0);
}
)";
const char* const kRpZFs = R"(#version 330
in float v_iz;
flat in float v_cls;
flat in float v_view;
layout(location = 0) out vec4 o;
void main() { o = vec4(v_iz, v_cls, v_view, 1.0); }
)";
const char* const kRpWVs = R"(#version 330
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
out vec2 v_p;
flat out float v_bad;
vec4 zat(ivec2 g) { return texelFetch(u_z, clamp(ivec2(vec2(g) * u_zs), ivec2(0), ivec2(u_zsize) - 1), 0); }
void main() {
  int cw = int(u_grid.x) - 1;
  int cell = gl_VertexID / 6;
  int k = gl_VertexID - cell * 6;
  ivec2 c = ivec2(cell - (cell / cw) * cw, cell / cw);
  ivec2 offs[6] = ivec2[6](ivec2(0, 0), ivec2(1, 0), ivec2(0, 1), ivec2(1, 0), ivec2(1, 1), ivec2(0, 1));
  ivec2 g = c + offs[k];
  vec4 s0 = zat(c), s1 = zat(c + ivec2(1, 0)), s2 = zat(c + ivec2(0, 1)), s3 = zat(c + ivec2(1, 1));
  bool bad = false;
  vec4 cls = vec4(s0.y, s1.y, s2.y, s3.y);
  vec4 iz = vec4(s0.x, s1.x, s2.x, s3.x);
  if (any(notEqual(floor(cls + 0.5), vec4(1.0))) || any(lessThanEqual(iz, vec4(0.0)))) bad = true;
  if (s0.z != s1.z || s0.z != s2.z || s0.z != s3.z) bad = true;
  vec4 zz = 1.0 / max(iz, vec4(1e-30));
  float zmin = min(min(zz.x, zz.y), min(zz.z, zz.w)), zmax = max(max(zz.x, zz.y), max(zz.z, zz.w));
  if (zmax > 1.06 * zmin + 4.0) bad = true;
  vec4 sv = zat(g);
  int vi = clamp(int(sv.z + 0.5), 0, 3);
  float Z = sv.x > 0.0 ? 1.0 / sv.x : 1.0;
  vec4 V = u_view[vi];
  vec2 np = vec2(g);
  float d = 0.5;
  if (!bad && V.z != 0.0) {
    vec2 rel = vec2(g) - u_ox;
    vec3 P = vec3((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z);
    vec3 Pt = vec3(dot(u_M[3 * vi].xyz, P) + u_M[3 * vi].w, dot(u_M[3 * vi + 1].xyz, P) + u_M[3 * vi + 1].w,
                   dot(u_M[3 * vi + 2].xyz, P) + u_M[3 * vi + 2].w);
    Pt.z = max(Pt.z, max(16.0, 0.25 * Z));
    np = vec2(V.z * Pt.x / Pt.z + V.x, V.z * Pt.y / Pt.z + V.y) + u_ox;
    d = clamp(Pt.z / 262144.0, 0.0, 1.0);
  }
  v_p = vec2(g);
  v_bad = bad ? 1.0 : 0.0;
  gl_Position = vec4(np.x / u_size.x * 2.0 - 1.0, np.y / u_size.y * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
}
)";
const char* const kRpWFs = R"(#version 330
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_p;
flat in float v_bad;
layout(location = 0) out vec4 o;
void main() {
  if (v_bad > 0.5) discard;
  if (u_dbg == 1) {
    o = vec4(fract(v_p / 32.0), 0.5, 1.0);
    return;
  }
  o = texelFetch(u_src, ivec2(floor((u_srcorg + v_p) * u_S)), 0);
}
)";
const char* const kRpRVs = R"(#version 330
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
)";
const char* const kRpRFs = R"(#version 330
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_has_prev;
uniform int u_dbg;
layout(location = 0) out vec4 o;
void main() {
  vec2 p = (gl_FragCoord.xy - u_org) / u_S;
  vec4 z = texelFetch(u_z, clamp(ivec2(p * 2.0), ivec2(0), ivec2(u_zsize) - 1), 0);
  ivec2 t = ivec2(floor(gl_FragCoord.xy - u_org + u_srcorg * u_S));
  int cls = int(z.y + 0.5);
  if (u_dbg == 2) {
    o = vec4(cls != 1 ? 1.0 : 0.0, cls == 2 ? 1.0 : 0.0, cls == 3 ? 1.0 : 0.5, 1.0);
    return;
  }
  if (cls == 3) {
    o = u_has_prev == 1 ? texelFetch(u_prev, t, 0) : texelFetch(u_src, t, 0);
  } else if (cls == 1 || cls == 2) {
    discard;
  } else {
    o = texelFetch(u_src, t, 0);
  }
}
)";

int env_int(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end != v && n > -1000 && n < 1000 ? static_cast<int>(n) : 0;
}

void rp_delete_prog(GLuint* p) {
  if (*p != 0 && p_glDeleteProgram != nullptr) p_glDeleteProgram(*p);
  *p = 0;
}

void rp_free_slot(int i) {
  if (s_rp_ls_fbo[i] != 0) {
    at_tick();
    at_DeleteFramebuffers(1, &s_rp_ls_fbo[i]);
  }
  if (s_rp_ls_tex[i] != 0) {
    at_tick();
    at_DeleteTextures(1, &s_rp_ls_tex[i]);
  }
  s_rp_ls_fbo[i] = s_rp_ls_tex[i] = 0;
  s_rp_ls_w[i] = s_rp_ls_h[i] = s_rp_ls_S[i] = 0;
  s_rp_ls_li[i] = -1;
}

void rp_free_zbuffer(void) {
  if (s_rp_zfbo != 0) {
    at_tick();
    at_DeleteFramebuffers(1, &s_rp_zfbo);
  }
  if (s_rp_ztex != 0) {
    at_tick();
    at_DeleteTextures(1, &s_rp_ztex);
  }
  s_rp_zfbo = s_rp_ztex = 0;
  s_rp_zw = s_rp_zh = 0;
  s_rp_key = 0;
}

bool rp_vgrow(uint64_t floats) { return grow(&s_rp_v, &s_rp_vcap, floats, 327680); }

void rp_vertex(uint64_t* n, float x, float y, float iz, float cls, float view) {
  float* v = s_rp_v + 5 * *n;
  v[0] = x;
  v[1] = y;
  v[2] = iz;
  v[3] = cls;
  v[4] = view;
  *n += 1;
}

}  // namespace

int rp_push_quad(float x0, float y0, float x1, float y1, uint64_t* count) {
  if (!rp_vgrow(5 * (*count + 6))) return 0;
  rp_vertex(count, x0, y0, 0, 0, 0);
  rp_vertex(count, x1, y0, 0, 0, 0);
  rp_vertex(count, x0, y1, 0, 0, 0);
  rp_vertex(count, x1, y0, 0, 0, 0);
  rp_vertex(count, x1, y1, 0, 0, 0);
  rp_vertex(count, x0, y1, 0, 0, 0);
  return 1;
}

int rp_is_car(const FgPrimList* prims, uint32_t index) { return fg_moves_alone(prims, &s_fg_fit, s_fg_verts, index); }

int rp_resources(void) {
  if (s_rp_ready != 0) return 1;
  cost_ensure();
  fg_cost_cold(&s_fg_cost, 4);
  s_rp_zprog = build_program_ex(kRpZVs, kRpZFs, 0);
  s_rp_wprog = build_program_ex(kRpWVs, kRpWFs, 0);
  s_rp_rprog = build_program_ex(kRpRVs, kRpRFs, 0);
  if (s_rp_zprog == 0 || s_rp_wprog == 0 || s_rp_rprog == 0 || p_glUniform4fv == nullptr) {
    rp_delete_prog(&s_rp_zprog);
    rp_delete_prog(&s_rp_wprog);
    rp_delete_prog(&s_rp_rprog);
    s_fg_reproject = 0;  // frames are made by replay from here on
    return 0;
  }
  s_rp_z_uSize = p_glGetUniformLocation(s_rp_zprog, "u_size");
  const GLuint w = s_rp_wprog, r = s_rp_rprog;
  s_rp_w_uZ = p_glGetUniformLocation(w, "u_z");
  s_rp_w_uZsize = p_glGetUniformLocation(w, "u_zsize");
  s_rp_w_uZs = p_glGetUniformLocation(w, "u_zs");
  s_rp_w_uGrid = p_glGetUniformLocation(w, "u_grid");
  s_rp_w_uSize = p_glGetUniformLocation(w, "u_size");
  s_rp_w_uOx = p_glGetUniformLocation(w, "u_ox");
  s_rp_w_uView = p_glGetUniformLocation(w, "u_view");
  s_rp_w_uM = p_glGetUniformLocation(w, "u_M");
  s_rp_w_uSrc = p_glGetUniformLocation(w, "u_src");
  s_rp_w_uSrcOrg = p_glGetUniformLocation(w, "u_srcorg");
  s_rp_w_uS = p_glGetUniformLocation(w, "u_S");
  s_rp_w_uDbg = p_glGetUniformLocation(w, "u_dbg");
  s_rp_r_uSrc = p_glGetUniformLocation(r, "u_src");
  s_rp_r_uZ = p_glGetUniformLocation(r, "u_z");
  s_rp_r_uZsize = p_glGetUniformLocation(r, "u_zsize");
  s_rp_r_uOrg = p_glGetUniformLocation(r, "u_org");
  s_rp_r_uSrcOrg = p_glGetUniformLocation(r, "u_srcorg");
  s_rp_r_uS = p_glGetUniformLocation(r, "u_S");
  s_rp_r_uPrev = p_glGetUniformLocation(r, "u_prev");
  s_rp_r_uHasPrev = p_glGetUniformLocation(r, "u_has_prev");
  s_rp_r_uDbg = p_glGetUniformLocation(r, "u_dbg");
  s_rp_dbg = env_int("PSX_RP_DEBUG");
  const char* np = std::getenv("PSX_RP_NOPREV");
  s_rp_noprev = np != nullptr && np[0] != '\0' && np[0] != '0' ? 1 : 0;
  at_tick();
  p_glGenVertexArrays(1, &s_rp_vao);
  at_GenBuffers(1, &s_rp_vbo);
  p_glBindVertexArray(s_rp_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
  p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(0));
  p_glEnableVertexAttribArray(0);
  p_glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
  p_glEnableVertexAttribArray(1);
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
  p_glGenVertexArrays(1, &s_rp_evao);
  s_rp_ready = 1;
  return 1;
}

void rp_free(void) {
  if (s_gl.ctx != nullptr) {
    rp_free_slot(0);
    rp_free_slot(1);
    rp_free_zbuffer();
    if (s_rp_vbo != 0) {
      at_tick();
      at_DeleteBuffers(1, &s_rp_vbo);
    }
    if (s_rp_vao != 0) p_glDeleteVertexArrays(1, &s_rp_vao);
    if (s_rp_evao != 0) p_glDeleteVertexArrays(1, &s_rp_evao);
    rp_delete_prog(&s_rp_zprog);
    rp_delete_prog(&s_rp_wprog);
    rp_delete_prog(&s_rp_rprog);
  }
  s_rp_vbo = s_rp_vao = s_rp_evao = 0;
  s_rp_ready = 0;
  std::free(s_rp_v);
  s_rp_v = nullptr;
  s_rp_vcap = 0;
  std::free(s_rp_needle);
  s_rp_needle = nullptr;
  s_rp_needle_n = s_rp_needle_cap = 0;
}

// Keeps the newer real frame's picture of the display rows as a source of
// reprojection (the planning step, after the real frame was drawn).
void rp_capture_source(int list) {
  const FgList* l = &s_fg_l[list];
  const int slot = s_rp_ls_new ^ 1;
  s_rp_ls_li[slot] = -1;
  const int top = std::max(l->y, 0), rows = std::min(l->y + l->h, 512) - top;
  const int width = l->w;
  if (width < 1 || rows < 1 || l->wide != 0) return;
  const int S = s_gl.hr_scale;
  if (s_rp_ls_w[slot] != width * S || s_rp_ls_h[slot] != rows * S || s_rp_ls_tex[slot] == 0) {
    rp_free_slot(slot);
    at_tick();
    s_rp_ls_tex[slot] = make_tex(GL_RGBA8, width * S, rows * S, GL_RGBA, GL_UNSIGNED_BYTE);
    if (make_fbo(&s_rp_ls_fbo[slot], s_rp_ls_tex[slot], 0) == 0) {
      rp_free_slot(slot);
      return;
    }
    s_rp_ls_w[slot] = width * S;
    s_rp_ls_h[slot] = rows * S;
    cost_ensure();
    fg_cost_cold(&s_fg_cost, 3);
  }
  GL_FLUSH_BATCHES();
  fg_blit2(s_gl.hr_fbo, s_rp_ls_fbo[slot], l->x * S, top * S, 0, 0, width * S, rows * S);
  s_rp_ls_S[slot] = S;
  s_rp_ls_li[slot] = list;
  s_rp_ls_new = slot;
}

int fg_reproject(const FgList* source, const FgList* other, GLuint target, int x0, int y0, int w, double phase,
                 float xo, int h, int S) {
  if (rp_resources() == 0 || w < 1 || h < 1) return 0;
  const int src_index = static_cast<int>(source - s_fg_l);
  const int oth_index = other != nullptr ? static_cast<int>(other - s_fg_l) : -1;
  // 2. The projection of each view from its camera vertices.
  float views[16];
  double acc[4][4] = {};
  const uint32_t np = source->prims.count;
  const bool have_verts = s_fg_verts != nullptr && s_fg_verts_cap >= 3ull * np && s_fg_fit.tri_count == np;
  if (have_verts) {
    for (uint32_t i = 0; i < np; ++i) {
      const FgPrim& p = source->prims.items[i];
      for (int v = 0; v < 3; ++v) {
        const FgCamVert& cv = s_fg_verts[3 * static_cast<size_t>(i) + v];
        const double z = p.pos[v][2], d = p.scale[v];
        if (cv.cls != kFgCamera || cv.view < 0 || cv.view >= 4 || !(z >= 1.0) || !(d > 0.0)) continue;
        acc[cv.view][0] += p.sx[v] - p.pos[v][0] * d / z;
        acc[cv.view][1] += p.sy[v] - p.pos[v][1] * d / z;
        acc[cv.view][2] += d;
        acc[cv.view][3] += 1.0;
      }
    }
  }
  for (int k = 0; k < 4; ++k) {
    const double n = acc[k][3];
    views[4 * k] = n > 0 ? static_cast<float>(acc[k][0] / n) : 0.0f;
    views[4 * k + 1] = n > 0 ? static_cast<float>(acc[k][1] / n) : 0.0f;
    views[4 * k + 2] = n > 0 ? static_cast<float>(acc[k][2] / n) : 1.0f;
    views[4 * k + 3] = n > 0 ? 1.0f : 0.0f;
  }
  // 3. Views smaller than this are insets that stay still.
  double largest = 0.0;
  for (uint32_t k = 0; k < std::min<uint32_t>(s_fg_fit.view_count, 4); ++k) {
    const float* a = s_fg_fit.views[k].area;
    largest = std::max(largest, static_cast<double>(a[2] - a[0]) * static_cast<double>(a[3] - a[1]));
  }
  const double threshold = 0.15 * largest;

  // 4. Save the switches this changes.
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  const GLboolean sc = glIsEnabled(GL_SCISSOR_TEST), bl = glIsEnabled(GL_BLEND), st = glIsEnabled(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  auto fail = [&]() {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    if (sc) glEnable(GL_SCISSOR_TEST);
    if (bl) glEnable(GL_BLEND);
    if (st) glEnable(GL_STENCIL_TEST);
    s_rp_fallback += 1;
    return 0;
  };

  // 5. The source slot must hold this list's picture at this scale and size.
  int slot = -1;
  for (int i = 0; i < 2; ++i)
    if (s_rp_ls_li[i] == src_index && s_rp_ls_tex[i] != 0) slot = i;
  if (slot < 0 || s_rp_ls_S[slot] != S || s_rp_ls_w[slot] != w * S || s_rp_ls_h[slot] != h * S) return fail();
  const int prev = slot ^ 1;
  const bool has_prev = oth_index >= 0 && s_rp_ls_li[prev] == oth_index && s_rp_ls_w[prev] == s_rp_ls_w[slot] &&
                        s_rp_ls_h[prev] == s_rp_ls_h[slot] && s_rp_ls_tex[prev] != 0;

  // 6. The real picture as it is.
  fg_blit2(s_rp_ls_fbo[slot], target, 0, 0, x0 * S, y0 * S, w * S, h * S);
  const auto t_z = std::chrono::steady_clock::now();

  // 7. The depth and class buffer, once per real frame.
  const uint64_t key = static_cast<uint64_t>(w) + 4096ull * s_fg_flips + 1024ull * static_cast<uint64_t>(src_index);
  if (s_rp_zw != 2 * w || s_rp_zh != 2 * h || s_rp_key != key) {
    if (s_rp_zw != 2 * w || s_rp_zh != 2 * h || s_rp_ztex == 0) {
      rp_free_zbuffer();
      at_tick();
      s_rp_ztex = make_tex(GL_RGBA32F, 2 * w, 2 * h, GL_RGBA, GL_FLOAT);
      if (s_rp_ztex == 0 || make_fbo(&s_rp_zfbo, s_rp_ztex, 0) == 0) {
        rp_free_zbuffer();
        return fail();
      }
      s_rp_zw = 2 * w;
      s_rp_zh = 2 * h;
      cost_ensure();
      fg_cost_cold(&s_fg_cost, 3);
    }
    if (!grow(&s_rp_needle, &s_rp_needle_cap, np, 1024)) return fail();
    fg_hud_match(&source->prims, other != nullptr ? &other->prims : nullptr, s_rp_needle, 24.0f);
    s_rp_needle_n = np;
    uint64_t n = 0;
    const float ox = xo;
    for (uint32_t r = 0; r < source->count; ++r) {
      FgEntry e;
      std::memcpy(&e, source->bytes + source->offsets[r], sizeof e);
      const uint8_t* p = source->bytes + source->offsets[r] + sizeof e;
      if (e.op >= 13 && e.op <= 15) {
        const float rx = static_cast<float>(word_i(p, 0) - source->x), ry = static_cast<float>(word_i(p, 1) - source->y);
        if (rp_push_quad(2 * (rx + ox), 2 * ry, 2 * (rx + word_i(p, 2) + ox), 2 * (ry + word_i(p, 3)), &n) == 0)
          return fail();
        continue;
      }
      if (!(e.op == 9 || e.op == 10 || e.op == 11 || e.op == 12 || e.op == 28)) continue;
      const int32_t pi = source->map != nullptr && r < source->map_cap ? source->map[r] : -1;
      if (pi < 0 || !have_verts) continue;
      const FgPrim& pr = source->prims.items[pi];
      const FgCamVert* tv = s_fg_verts + 3 * static_cast<size_t>(pi);
      const bool moving = rp_is_car(&source->prims, static_cast<uint32_t>(pi)) != 0;
      int view = -1;
      bool all = true;
      for (int v = 0; v < 3; ++v) {
        const bool q = (tv[v].cls == kFgCamera || (tv[v].cls == kFgObject && !moving)) && pr.pos[v][2] >= 1.0f;
        if (!q || tv[v].view < 0 || tv[v].view >= 4 || (view >= 0 && tv[v].view != view)) all = false;
        if (view < 0) view = tv[v].view;
      }
      float cls = 0.0f;
      float iz[3] = {0, 0, 0};
      float vw = 0.0f;
      const bool keyed = pr.vkey[0] != 0 || pr.vkey[1] != 0 || pr.vkey[2] != 0;
      double varea = 0.0;
      if (view >= 0 && view < 4) {
        const float* a = s_fg_fit.views[view].area;
        varea = static_cast<double>(a[2] - a[0]) * static_cast<double>(a[3] - a[1]);
      }
      if (all && view >= 0 && views[4 * view + 3] > 0.0f && s_fg_fit.views[view].ok != 0 && varea >= threshold) {
        cls = 1.0f;
        vw = static_cast<float>(view);
        for (int v = 0; v < 3; ++v) iz[v] = 1.0f / pr.pos[v][2];
      } else if (keyed) {
        cls = (view < 0 || view >= 4 || varea >= threshold) ? 2.0f : (s_rp_needle[pi] != 0 ? 3.0f : 0.0f);
      } else {
        cls = s_rp_needle[pi] != 0 ? 3.0f : 0.0f;
      }
      if (!rp_vgrow(5 * (n + 3))) return fail();
      for (int v = 0; v < 3; ++v) rp_vertex(&n, 2 * (pr.sx[v] + ox), 2 * pr.sy[v], iz[v], cls, vw);
    }
    // Masks of both frames: small interface pieces keep the real picture.
    for (const FgList* l : {source, other}) {
      if (l == nullptr || l->complete == 0) continue;
      const float lx = l == source ? ox : ox + static_cast<float>(source->wide_margin - l->wide_margin);
      for (uint32_t r = 0; r < l->count; ++r) {
        FgEntry e;
        std::memcpy(&e, l->bytes + l->offsets[r], sizeof e);
        const uint8_t* p = l->bytes + l->offsets[r] + sizeof e;
        if (e.op >= 13 && e.op <= 15) {
          const int rw = word_i(p, 2), rh = word_i(p, 3);
          if (rw > 160 || rh > 120) continue;
          const float rx = static_cast<float>(word_i(p, 0) - l->x), ry = static_cast<float>(word_i(p, 1) - l->y);
          if (rp_push_quad(2 * (rx + lx), 2 * ry, 2 * (rx + rw + lx), 2 * (ry + rh), &n) == 0) return fail();
          continue;
        }
        if (!(e.op == 9 || e.op == 10 || e.op == 11 || e.op == 12 || e.op == 28)) continue;
        const int32_t pi = l->map != nullptr && r < l->map_cap ? l->map[r] : -1;
        if (pi < 0) continue;
        if (l == source && s_rp_needle[pi] != 0) continue;
        const FgPrim& pr = l->prims.items[pi];
        const float bw = std::max({pr.sx[0], pr.sx[1], pr.sx[2]}) - std::min({pr.sx[0], pr.sx[1], pr.sx[2]});
        const float bh = std::max({pr.sy[0], pr.sy[1], pr.sy[2]}) - std::min({pr.sy[0], pr.sy[1], pr.sy[2]});
        const bool keyed = pr.vkey[0] != 0 || pr.vkey[1] != 0 || pr.vkey[2] != 0;
        const double aw = static_cast<double>(pr.area[2] - pr.area[0]), ah = static_cast<double>(pr.area[3] - pr.area[1]);
        const bool small_area = aw > 0 && ah > 0 && aw * ah < threshold;
        if (!((!keyed && bw <= 160 && bh <= 120) || small_area)) continue;
        if (!rp_vgrow(5 * (n + 3))) return fail();
        for (int v = 0; v < 3; ++v) rp_vertex(&n, 2 * (pr.sx[v] + lx), 2 * pr.sy[v], 0, 0, 0);
      }
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_rp_zfbo);
    glViewport(0, 0, 2 * w, 2 * h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    if (n > 0) {
      p_glUseProgram(s_rp_zprog);
      p_glUniform2f(s_rp_z_uSize, static_cast<float>(2 * w), static_cast<float>(2 * h));
      p_glBindVertexArray(s_rp_vao);
      p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
      at_BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n * 20), s_rp_v, GL_STREAM_DRAW);
      glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(n));
      p_glBindBuffer(GL_ARRAY_BUFFER, 0);
      p_glBindVertexArray(0);
      p_glUseProgram(0);
    }
    s_rp_key = key;
    s_rp_zn = static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFFu));
    s_rp_t_z = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_z).count();
  }

  // 8. The motion of each view at this phase.
  const auto t_w = std::chrono::steady_clock::now();
  float Mrows[48] = {};
  for (int k = 0; k < 4; ++k) {
    Mrows[12 * k] = Mrows[12 * k + 5] = Mrows[12 * k + 10] = 1.0f;  // identity rows for missing views
  }
  for (uint32_t k = 0; k < std::min<uint32_t>(s_fg_fit.view_count, 4); ++k) {
    float M[9], T[3];
    if (fg_view_affine(&s_fg_fit, static_cast<int>(k), M, T, phase) == 0) continue;
    for (int r = 0; r < 3; ++r) {
      Mrows[12 * k + 4 * r] = M[3 * r];
      Mrows[12 * k + 4 * r + 1] = M[3 * r + 1];
      Mrows[12 * k + 4 * r + 2] = M[3 * r + 2];
      Mrows[12 * k + 4 * r + 3] = T[r];
    }
  }

  // 9. The grid warp over the depth buffer.
  p_glBindFramebuffer(GL_FRAMEBUFFER, target);
  glViewport(x0 * S, y0 * S, w * S, h * S);
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0 * S, y0 * S, w * S, h * S);
  glDepthMask(GL_TRUE);
  glClearDepth(1.0);
  glClear(GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  p_glUseProgram(s_rp_wprog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_rp_ls_tex[slot]);
  p_glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, s_rp_ztex);
  p_glUniform1i(s_rp_w_uSrc, 0);
  p_glUniform1i(s_rp_w_uZ, 1);
  p_glUniform2f(s_rp_w_uZsize, static_cast<float>(2 * w), static_cast<float>(2 * h));
  p_glUniform1f(s_rp_w_uZs, 2.0f);
  p_glUniform2f(s_rp_w_uGrid, static_cast<float>(w + 1), static_cast<float>(h + 1));
  p_glUniform2f(s_rp_w_uSize, static_cast<float>(w), static_cast<float>(h));
  p_glUniform2f(s_rp_w_uOx, xo, 0.0f);
  p_glUniform4fv(s_rp_w_uView, 4, views);
  p_glUniform4fv(s_rp_w_uM, 12, Mrows);
  p_glUniform2f(s_rp_w_uSrcOrg, 0.0f, 0.0f);
  p_glUniform1f(s_rp_w_uS, static_cast<float>(S));
  p_glUniform1i(s_rp_w_uDbg, s_rp_dbg);
  p_glBindVertexArray(s_rp_evao);
  glDrawArrays(GL_TRIANGLES, 0, w * h * 6);
  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glClear(GL_DEPTH_BUFFER_BIT);

  // 10. Resolve: what must not move with the camera keeps the real picture.
  p_glUseProgram(s_rp_rprog);
  p_glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, has_prev ? s_rp_ls_tex[prev] : s_rp_ls_tex[slot]);
  p_glUniform1i(s_rp_r_uSrc, 0);
  p_glUniform1i(s_rp_r_uZ, 1);
  p_glUniform1i(s_rp_r_uPrev, 2);
  p_glUniform2f(s_rp_r_uZsize, static_cast<float>(2 * w), static_cast<float>(2 * h));
  p_glUniform2f(s_rp_r_uOrg, static_cast<float>(x0 * S), static_cast<float>(y0 * S));
  p_glUniform2f(s_rp_r_uSrcOrg, 0.0f, 0.0f);
  p_glUniform1f(s_rp_r_uS, static_cast<float>(S));
  p_glUniform1i(s_rp_r_uHasPrev, has_prev && s_rp_noprev == 0 ? 1 : 0);
  p_glUniform1i(s_rp_r_uDbg, s_rp_dbg);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  s_rp_t_w = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_w).count();

  // 11. Restore.
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(vp[0], vp[1], vp[2], vp[3]);
  if (sc) glEnable(GL_SCISSOR_TEST); else glDisable(GL_SCISSOR_TEST);
  if (bl) glEnable(GL_BLEND);
  if (st) glEnable(GL_STENCIL_TEST);
  s_rp_frames += 1;
  return 1;
}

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
  s_fg_real_fbo = s_fg_real_tex = 0;
  s_fg_real_w = s_fg_real_h = 0;
  s_fg_real_kept = 0;
  for (GLuint& q : s_fg_q) q = 0;
  s_fg_qh = s_fg_qt = 0;
  s_fg_qok = -1;
}
