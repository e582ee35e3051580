// Frame generation's shared state inside the OpenGL renderer: the switches,
// plan, capture lists, private surfaces, reprojection resources and counters
// that control and capture (gl_frame_gen.cpp), the replay and tick
// (gl_frame_gen_replay.cpp) and reprojection (gl_frame_gen_reproject.cpp)
// share, and their small helpers. Those three files include it, and the
// overlay swap, which names screenshots after the generated frames it shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"

namespace fg_state {

// ---- Reprojection state ----
extern GLuint s_rp_ls_fbo[2], s_rp_ls_tex[2];
extern int s_rp_ls_w[2], s_rp_ls_h[2], s_rp_ls_S[2], s_rp_ls_li[2];
extern int s_rp_ls_new;
extern GLuint s_rp_ztex, s_rp_zfbo;
extern int s_rp_zw, s_rp_zh;
extern uint64_t s_rp_key;
extern float* s_rp_v;
extern uint64_t s_rp_vcap;
extern GLuint s_rp_vbo, s_rp_vao, s_rp_evao;
extern GLuint s_rp_zprog, s_rp_wprog, s_rp_rprog;
extern int s_rp_z_uSize;
extern int s_rp_w_uZ, s_rp_w_uZsize, s_rp_w_uZs, s_rp_w_uGrid, s_rp_w_uSize, s_rp_w_uOx, s_rp_w_uView, s_rp_w_uM,
    s_rp_w_uSrc, s_rp_w_uSrcOrg, s_rp_w_uS, s_rp_w_uDbg;
extern int s_rp_r_uSrc, s_rp_r_uZ, s_rp_r_uZsize, s_rp_r_uOrg, s_rp_r_uSrcOrg, s_rp_r_uS, s_rp_r_uPrev,
    s_rp_r_uHasPrev, s_rp_r_uDbg;
extern uint8_t* s_rp_needle;
extern uint32_t s_rp_needle_n, s_rp_needle_cap;
extern int s_rp_dbg, s_rp_noprev;
extern int s_rp_ready;
extern int s_fg_replay_objects_only;
extern int s_fg_reprojected_now;

// ---- Settings and inputs ----
extern int s_fg_on;
extern int s_fg_force;
extern int s_fg_reproject;
extern std::atomic<double> s_fg_refresh_hz;
extern std::atomic<double> s_fg_guest_hz;
extern std::atomic<int> s_fg_flip_vb;
extern std::atomic<const char*> s_fg_hold_reason;
extern std::atomic<uint64_t> s_fg_hold_until;
extern const char* s_fg_hold_why;
extern std::atomic<double> s_fg_swap_ema;
extern double s_fg_real_ema, s_fg_real_gpu_ema;

// ---- Plan in progress ----
extern bool s_fg_pending;
extern int s_fg_pa, s_fg_pb;
extern int s_fg_src_older;
extern int s_fg_n, s_fg_k;
extern uint64_t s_fg_step_ns, s_fg_due;
extern int s_fg_last_n, s_fg_last_slots;
extern std::atomic<uint64_t> s_fg_last_gen_ns;
extern uint64_t s_fg_bp_seen, s_fg_bp_ns_seen;
extern std::atomic<int> s_fg_late;

// ---- Capture ----
extern FgList s_fg_l[4];
extern int s_fg_cur, s_fg_newer, s_fg_older;
extern FgDisplayBuffer s_fg_buf[4];
extern int s_fg_nbuf, s_fg_cur_buf;
extern int s_fg_have_last, s_fg_last_dx, s_fg_last_dy, s_fg_vblanks;
extern int s_fg_partial, s_fg_broken;
extern FgRawPrim* s_fg_raw;
extern uint32_t s_fg_nraw, s_fg_rawcap;
extern FgSource s_fg_src;
extern int s_fg_src_valid;
extern uint32_t s_fg_src_seen;
extern int s_fg_pc_valid;
extern int32_t s_fg_pc[6];

// ---- Camera fit and placement ----
extern FgCamVert* s_fg_verts;
extern uint32_t s_fg_verts_cap;
extern float* s_fg_px;
extern float* s_fg_py;
extern uint32_t s_fg_pos_cap;
extern FgCamFit s_fg_fit;
extern double s_fg_fit_s;
extern float s_fg_margin[16];

// ---- Held-back real frame ----
extern GLuint s_fg_real_fbo, s_fg_real_tex;
extern int s_fg_real_w, s_fg_real_h;
extern int s_fg_real_kept;
extern int s_fg_capture_real;
extern uint8_t* s_fg_real_p;
extern uint64_t s_fg_real_cap, s_fg_real_len;
extern uint64_t s_fg_t0, s_fg_flip_ns;

extern int (*s_fg_present_fn)(int op, const void* payload);

// ---- GPU timing of generated frames ----
extern GLuint s_fg_q[4];
extern uint64_t s_fg_q_cpu[4];
extern uint32_t s_fg_qh, s_fg_qt;
extern int s_fg_qok;

// ---- Costs ----
extern std::atomic<double> s_fg_cost_ema_pub;
extern double s_fg_gen_cpu_ms, s_fg_gen_gpu_ms, s_fg_last_match_ms;
extern std::atomic<uint32_t> s_fg_gen_cost_seq;
extern std::atomic<uint64_t> s_fg_gen_measured, s_fg_gen_cost_ns;

// ---- Counters ----
extern std::atomic<uint64_t> s_fg_generated, s_fg_real_presents;
extern uint64_t s_fg_flips, s_fg_dups, s_fg_flushed, s_fg_skipped_plan, s_fg_ignored_late, s_fg_ignored_bp,
    s_fg_rejected, s_fg_np_brk, s_fg_np_stale, s_fg_np_held, s_fg_np_room, s_fg_end_ahead, s_fg_end_bp, s_fg_end_phase;
extern uint32_t s_fg_trip_late, s_fg_trip_bp, s_fg_trip_behind;
extern const char* s_fg_reject_why;
extern const char* s_fg_noplan_why;
extern char s_fg_why_buf[96];

// ---- Records of the pacing maths ----
extern FgBreaker s_fg_brk;
extern int s_fg_brk_init;
extern FgCostEstimator s_fg_cost;
extern int s_fg_cost_init;
extern FgCeiling s_fg_ceil;
extern int s_fg_ceil_init;
extern FgPaceNote s_fg_pace;

// ---- Reprojection statistics ----
extern double s_rp_t_z, s_rp_t_w;
extern uint32_t s_rp_zn;
extern uint64_t s_rp_frames, s_rp_fallback;

// ---- Private surfaces of generated frames ----
extern GLuint s_fg_hr_fbo, s_fg_hr_tex, s_fg_hr_rb;
extern int s_fg_hr_S;
extern GLuint s_fg_w_fbo, s_fg_w_tex, s_fg_w_rb;
extern int s_fg_w_S, s_fg_w_w;
extern int s_fg_drawing;
extern int s_fg_presenting;

constexpr uint32_t kFnvBasis = 0x811C9DC5u;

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

int present_direct(int op, const void* payload);
double now_s(uint64_t ns);
double guest_rate(void);
void breaker_ensure(void);
void cost_ensure(void);
void ceiling_ensure(void);
// The 27 state words of the live drawing state, in the list's order.
void state_snapshot(int32_t out[kFgStateWords]);
int32_t word_i(const void* payload, int i);
uint32_t word_u(const void* payload, int i);
void cost_publish_sample(uint64_t cost_ns);
bool grow_positions(uint32_t prims);
void free_real_copy(void);
void free_private_surfaces(void);
void free_private_wide(void);
// Keeps the newer real frame's picture for reprojection.
void rp_capture_source(int list);

}  // namespace fg_state
