// Render-pass generations: the plan of in-between phases a mod renders with
// passes, the capture of each pass picture into a generation, the promotion
// of a generation when the real frame it belongs to arrives, the presents
// of its pictures across the following interval, and its dumps.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "support/frame_count.h"
#include "diag/latency_ring.h"
#include "support/png_write.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_dynres_internal.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_wide.h"

// Keeps three slots of textures that hold in-between pictures rendered by passes until they are
// presented. A pass that opens a generation picks the write slot and captures a base picture, and
// later passes add pictures to it sorted by alpha. When a matching real frame arrives, the oldest
// waiting slot is marked, and the next interval start makes it the current one. Presents then map
// a tick to a position in that generation and show one picture or a blend of two. Planning
// measures idle, present and pass time between plans to decide how many phases fit. All of this
// state lives in s_pg, and slot textures outlive the generations that used them.
static constexpr int kGlSiteFile = 41;

namespace {

// The literal 3 in pass_gen_image_cap stands for this count, so the two have to change together.
constexpr int kSlots = 3;
// One base picture at index 0 plus up to 16 in-between pictures.
constexpr int kMaxImages = 17;

// One generation. It is waiting while state is 1 and promoted is 0, and on show while both are 1;
// with state 0 the slot is free whatever the other fields hold.
struct PassGen {
  int32_t state, promoted;
  uint64_t order, guest_cycle;
  int32_t cap_x, cap_y, cap_w, cap_h;
  int32_t pass_x, pass_y, pass_w, pass_h;
  int32_t width, height;
  int32_t wide;
  int32_t images;
  // Sorted ascending and parallel to the slot's textures: alphas[i] belongs to tex[slot][i], and
  // index 0 is the base picture with alpha 0.
  int32_t alphas[kMaxImages];
  int32_t period;
  int32_t flip_shown;
  // Set at promotion, in schedule ticks; zero before that, which pass_gen_present refuses.
  double start, duration;
};

struct GenState {
  PassGen gen[kSlots];
  GLuint tex[kSlots][kMaxImages];
  // Textures that exist in each slot and their size. The count can exceed the generation's images,
  // because clearing a slot keeps its textures.
  int alloc_n[kSlots], alloc_w[kSlots], alloc_h[kSlots];
  // Slot being captured, slot on show, and slot chosen by the last real frame but not yet on show
  // (-1 for none).
  int write = 1, cur = 0, promote = -1;
  uint64_t order = 0;
  int flip_shown = 0;
  // Plan state.
  int budget_pct = -1;
  // Counts interval starts; a plan made while this is 0 returns no phases.
  uint32_t intervals_since_plan = 0;
  uint64_t idle_seen = 0, present_seen = 0;  // interpolation totals at the last plan
  double idle_last = 0, present_last = 0, pass_accum = 0, pass_last = 0;
  RenderPassCost cost{};
  int cost_w = 0, cost_h = 0;
  uint64_t rewarms = 0;
  GlPassPlanDiag plan_diag{};
  uint64_t promotions = 0, presents = 0, blends = 0, expired = 0, unmatched = 0, early = 0, late = 0;
  // Dumps.
  char dump_dir[400] = {};
  int dump_left = 0;
  // Running number of dumped generations, used in the file names.
  uint64_t dump_gen = 0;
};
GenState s_pg;

uint32_t occupied_mask(void) {
  uint32_t m = 0;
  for (int i = 0; i < kSlots; ++i)
    if (s_pg.gen[i].state == 1) m |= 1u << i;
  return m;
}

uint64_t orders_of(int i) { return s_pg.gen[i].order; }

// Needs a current GL context. The recorded size stays, but with a count of 0 it no longer matters
// to pass_gen_reserve.
void delete_slot_textures(int slot) {
  for (int i = 0; i < s_pg.alloc_n[slot]; ++i)
    if (s_pg.tex[slot][i] != 0) at_DeleteTextures(1, &s_pg.tex[slot][i]);
  std::memset(s_pg.tex[slot], 0, sizeof s_pg.tex[slot]);
  s_pg.alloc_n[slot] = 0;
}

// Makes the slot hold `pictures` textures of w x h.
int pass_gen_reserve(int slot, int pictures, int w, int h) {
  // The cap can be 0 for very large captures, so even a single base picture may be refused here.
  if (pictures > kMaxImages || pictures > pass_gen_image_cap(w, h)) {
    s_pass_begin_diag.resource = "generation_slot_cap";
    return 0;
  }
  // Textures in a slot share one size, so a size change drops them all before new ones are made.
  if (s_pg.alloc_n[slot] > 0 && (s_pg.alloc_w[slot] != w || s_pg.alloc_h[slot] != h)) delete_slot_textures(slot);
  s_pg.alloc_w[slot] = w;
  s_pg.alloc_h[slot] = h;
  while (s_pg.alloc_n[slot] < pictures) {
    // Reading the error first keeps one left by earlier GL work from being blamed on the texture
    // creation below.
    const GLenum before = glGetError();
    if (before != GL_NO_ERROR && s_pass_begin_diag.gl_error_before == 0) s_pass_begin_diag.gl_error_before = before;
    // Stays set if the creation fails, so the diagnostics name the failing step; success clears it
    // again.
    s_pass_begin_diag.resource = "generation_texture";
    const GLuint t = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    ++s_pass.allocs;
    const GLenum after = glGetError();
    if (after != GL_NO_ERROR) s_pass_begin_diag.gl_error = after;
    if (t == 0) return 0;
    s_pg.tex[slot][s_pg.alloc_n[slot]++] = t;
    s_pass_begin_diag.resource = nullptr;
  }
  return 1;
}

// Frees the slot for a new generation but leaves its textures allocated, so the next one of the
// same size needs no new ones.
void clear_slot(int i) {
  s_pg.gen[i].state = 0;
  s_pg.gen[i].promoted = 0;
}

// Writes every picture of the shown generation as PNG files.
void dump_generation(int slot) {
  const PassGen& g = s_pg.gen[slot];
  std::vector<uint8_t> rgb;
  rgb.resize(size_t(g.width) * size_t(g.height) * 3);
  GLint pack = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  // Rows in rgb are packed without padding. With an alignment of 4, a 322-pixel row of 966 bytes
  // would be written as 968 and run past the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  GLuint fbo = 0;
  at_GenFramebuffers(1, &fbo);
  for (int i = 0; i < g.images; ++i) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pg.tex[slot][i], 0);
    glReadPixels(0, 0, g.width, g.height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    char path[512];
    // Picture 2 with alpha 128 of generation 3 becomes g003_02_a00128.png, so files sort by
    // generation and then by phase.
    std::snprintf(path, sizeof path, "%s/g%03llu_%02u_a%05u.png", s_pg.dump_dir,
                  static_cast<unsigned long long>(s_pg.dump_gen), unsigned(i), unsigned(g.alphas[i]));
    png_write_file(path, rgb.data(), g.width, g.height);
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  at_DeleteFramebuffers(1, &fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  ++s_pg.dump_gen;
  --s_pg.dump_left;
}

double ticks_ms(double ticks, double f) { return f > 0 ? ticks * 1000.0 / f : 0.0; }

}  // namespace

// Splits 268435456 bytes over three slots at 4 bytes per pixel. 640x480 would allow 72 and is held
// to 17; 2560x1920 gives 268435456 / 58982400 = 4. An empty size gets the full 17.
int pass_gen_image_cap(int w, int h) {
  const int64_t px = int64_t(w) * int64_t(h);
  if (px <= 0) return kMaxImages;
  const int64_t n = 268435456ll / (px * 4 * 3);
  return n < kMaxImages ? int(n) : kMaxImages;
}

// Walks back from the end past larger alphas. With 0, 64, 192 and alpha 128 it steps from 3 to 2
// and stops at 64. An equal alpha goes after the existing one, and index 0 is never given out.
int pass_gen_insert_pos(const int32_t* alphas, int n, int32_t alpha) {
  int pos = n;
  while (pos >= 2 && alpha < alphas[pos - 1]) --pos;
  return pos < 1 ? 1 : pos;
}

int pass_budget_pct_parse(const char* text) {
  if (text == nullptr || text[0] == '\0') return 80;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // The whole text has to be a number: "75" is accepted, while "75%" stops at the percent sign and
  // falls back to 80.
  if (end == text || *end != '\0' || v < 5 || v > 100) {
    std::fprintf(stderr, "velkarion: PSX_RENDER_PASS_BUDGET=%s is not a percentage of 5..100; keeping 80\n", text);
    return 80;
  }
  return int(v);
}

// Leaves the read framebuffer at 0 and the scissor test off. For a wide picture cap_x only selects
// the surface: the copy takes its full width and cap_w is not used.
void pass_capture_rect(GLuint tex, int cap_x, int cap_y, int cap_w, int cap_h, int wide) {
  // Draws still waiting in the high-resolution window's queue belong to the
  // picture.
  hiw_flush_queue();
  const int S = s_gl.hr_scale;
  glDisable(GL_SCISSOR_TEST);
  if (wide != 0) {
    const GLuint wfbo = pass_wide_fbo_for(cap_x);
    if (wfbo == 0) return;
    if (wide_center_from_colour() != 0) {
      // The centre of a fast wide picture is drawn in the colour surface.
      const int cw = S * (s_gl.wide_w - 2 * s_gl.wide_off);
      pass_blit(s_gl.hr_fbo, wfbo, S * cap_x, S * cap_y, S * s_gl.wide_off, S * cap_y, cw, S * cap_h,
                GL_COLOR_BUFFER_BIT);
      for (int slot = 0; slot < kGlWideSlots; ++slot) {
        if (gl_wide_slot_fbo(slot) != wfbo) continue;
        VramRect r = gl_wide_stale(slot);
        // The bounds are inclusive, hence the -1; the rectangle covers the same centre columns and
        // rows as the blit above.
        rect_add(&r, s_gl.wide_off, cap_y, s_gl.wide_w - s_gl.wide_off - 1, cap_y + cap_h - 1);
        gl_wide_set_stale(slot, r);
      }
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, wfbo);
    glBindTexture(GL_TEXTURE_2D, tex);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, S * cap_y, S * s_gl.wide_w, S * cap_h);
  } else {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
    glBindTexture(GL_TEXTURE_2D, tex);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, S * cap_x, S * cap_y, S * cap_w, S * cap_h);
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// Has to run before pass_gen_begin, which uses the slot chosen here. A pass that does not open a
// generation keeps the previous write slot and so adds to the same generation.
void pass_gen_note_begin(int open_generation) {
  if (open_generation != 0) {
    uint64_t orders[kSlots];
    for (int i = 0; i < kSlots; ++i) orders[i] = orders_of(i);
    s_pg.write = render_pass_generation_write(s_pg.cur, occupied_mask(), orders, kSlots);
    // With no slot offered, an occupied one is reused, but not the one on show: cur 1 gives 2, and
    // cur 0 or 2 gives 1.
    if (s_pg.write < 0) s_pg.write = s_pg.cur == 1 ? 2 : 1;
  }
  const PassGen& g = s_pg.gen[s_pg.write];
  s_pass_begin_diag.generation = s_pg.write;
  s_pass_begin_diag.valid = g.state;
  s_pass_begin_diag.promoted = g.promoted;
  s_pass_begin_diag.gen_x = g.pass_x;
  s_pass_begin_diag.gen_y = g.pass_y;
  s_pass_begin_diag.gen_w = g.pass_w;
  s_pass_begin_diag.gen_h = g.pass_h;
}

const char* pass_gen_begin(int open_generation, uint32_t plan_period, int x, int y, int w, int h, int req_w,
                           int req_h) {
  const int slot = s_pg.write;
  PassGen& g = s_pg.gen[slot];
  // A continuing pass may only add to a generation that is still waiting and was opened for
  // exactly the same rectangle.
  if (open_generation == 0) {
    if (g.state != 1 || g.promoted != 0 || g.pass_x != x || g.pass_y != y || g.pass_w != w || g.pass_h != h)
      return "generation_state";
    return nullptr;
  }
  GlInterpPassView iv{};
  interp_pass_view(&iv);
  if (req_w != iv.w || req_h != iv.h) return "capture_size";
  // Only the base picture's texture is reserved now; pass_gen_end_capture adds the others one at a
  // time.
  if (pass_gen_reserve(slot, 1, req_w, req_h) == 0) return "generation_reserve";
  g = PassGen{};
  g.order = ++s_pg.order;
  g.guest_cycle = psx_get_cycle_count();
  g.cap_x = s_pass.cap_x;
  g.cap_y = s_pass.cap_y;
  g.cap_w = s_pass.cap_w;
  g.cap_h = s_pass.cap_h;
  g.pass_x = x;
  g.pass_y = y;
  g.pass_w = w;
  g.pass_h = h;
  g.width = req_w;
  g.height = req_h;
  g.wide = s_pass.wide;
  // Held to 1..8: a plan period of 0 becomes 1 and 12 becomes 8. It scales both the expiry span
  // and the shown duration.
  g.period = plan_period == 0 ? 1 : int32_t(plan_period > 8 ? 8 : plan_period);
  // Copied so that a later change of the setting does not affect a generation already open.
  g.flip_shown = s_pg.flip_shown;
  pass_capture_rect(s_pg.tex[slot][0], g.cap_x, g.cap_y, g.cap_w, g.cap_h, g.wide);
  g.images = 1;
  g.alphas[0] = 0;
  // Set after the capture, so the slot counts as occupied only once its base picture is recorded.
  g.state = 1;
  return nullptr;
}

void pass_gen_end_capture(uint32_t alpha, int ok) {
  const int slot = s_pg.write;
  PassGen& g = s_pg.gen[slot];
  // Alpha 0 is the base picture, already captured at begin. A failed pass or a generation no
  // longer waiting adds nothing.
  if (ok == 0 || alpha == 0 || g.state != 1 || g.promoted != 0) return;
  const int n = g.images;
  if (n > 16 || n >= pass_gen_image_cap(g.width, g.height)) return;
  if (pass_gen_reserve(slot, n + 1, g.width, g.height) == 0) return;
  // The picture goes into the spare texture at index n; the loop below then moves texture names
  // instead of copying pixels.
  pass_capture_rect(s_pg.tex[slot][n], g.cap_x, g.cap_y, g.cap_w, g.cap_h, g.wide);
  const int pos = pass_gen_insert_pos(g.alphas, n, int32_t(alpha));
  const GLuint t = s_pg.tex[slot][n];
  // With alphas 0, 64, 192 and a new 128, the 192 entry moves to index 3 and the new texture takes
  // index 2.
  for (int i = n; i > pos; --i) {
    s_pg.tex[slot][i] = s_pg.tex[slot][i - 1];
    g.alphas[i] = g.alphas[i - 1];
  }
  s_pg.tex[slot][pos] = t;
  g.alphas[pos] = int32_t(alpha);
  g.images = n + 1;
}

// Only chooses the slot; pass_gen_interval_start puts it on show.
void pass_gen_on_real_frame(int origin_x, int origin_y, int path, int w, int h) {
  const uint64_t now = psx_get_cycle_count();
  uint32_t candidates = 0;
  uint64_t orders[kSlots];
  for (int i = 0; i < kSlots; ++i) {
    orders[i] = orders_of(i);
    PassGen& g = s_pg.gen[i];
    if (g.state != 1 || g.promoted != 0) continue;
    // A waiting generation lives for four vblanks per period: with period 2 it is dropped once
    // more than eight vblanks' worth of cycles have passed.
    const uint64_t span = uint64_t(g.period) * uint64_t(g_psx_vblank_cycles) * 4;
    // The first test also drops a generation stamped later than the current cycle count, where the
    // unsigned subtraction would wrap.
    if (now < g.guest_cycle || now - g.guest_cycle > span) {
      g.state = 0;
      continue;
    }
    if (render_pass_gen_flip_matches(g.flip_shown, g.cap_x, g.cap_y, g.wide, g.width, g.height, origin_x, origin_y,
                                     path, w, h) != 0)
      candidates |= 1u << i;
  }
  s_pg.promote = render_pass_generation_oldest(candidates, orders, kSlots);
  // Without a match the pictures on show belong to an earlier frame, so the current slot is
  // cleared as well.
  if (s_pg.promote < 0) {
    if (s_pg.gen[s_pg.cur].state == 1) ++s_pg.unmatched;
    clear_slot(s_pg.cur);
  }
}

// Without a promotion waiting, the current generation stays as it is and only the interval count
// moves.
void pass_gen_interval_start(void) {
  ++s_pg.intervals_since_plan;
  if (s_pg.promote < 0) return;
  GlInterpPassView iv{};
  interp_pass_view(&iv);
  // The old generation is released before cur moves, which makes its slot available for writing.
  clear_slot(s_pg.cur);
  s_pg.cur = s_pg.promote;
  s_pg.promote = -1;
  PassGen& g = s_pg.gen[s_pg.cur];
  g.promoted = 1;
  g.start = iv.schedule->start;
  // A generation spans its whole period: with period 2 its pictures are spread over twice the
  // schedule's phase length.
  g.duration = double(g.period) * (iv.schedule->phase_end - iv.schedule->start);
  // The real frame now shown replaces the base picture.
  if (g.flip_shown == 0) pass_capture_rect(s_pg.tex[s_pg.cur][0], g.cap_x, g.cap_y, g.cap_w, g.cap_h, g.wide);
  ++s_pg.promotions;
  if (s_pg.dump_left > 0) dump_generation(s_pg.cur);
}

// Returning 0 means nothing was shown and the caller has to deal with the tick itself.
int pass_gen_present(double tick) {
  PassGen& g = s_pg.gen[s_pg.cur];
  if (g.state != 1 || g.promoted == 0 || !(g.duration > 0.0)) return 0;
  GlInterpPassView iv{};
  interp_pass_view(&iv);
  // A source that changed path or size cannot use these pictures; the generation is kept, not
  // dropped.
  if (g.wide != iv.source_path || g.width != iv.w || g.height != iv.h) return 0;
  const double position = (tick - g.start) / g.duration;
  uint32_t alphas[kMaxImages];
  for (int i = 0; i < g.images; ++i) alphas[i] = uint32_t(g.alphas[i]);
  uint32_t lo = 0, hi = 0;
  float blend = 0.f;
  // A refusal ends the generation, so later ticks fail at the first check.
  if (render_pass_gen_select_mode(alphas, uint32_t(g.images), iv.hold, &lo, &hi, &blend, position) == 0) {
    g.state = 0;
    ++s_pg.expired;
    return 0;
  }
  if (interp_present_pair(blend, s_pg.tex[s_pg.cur][lo], s_pg.tex[s_pg.cur][hi], iv.blend_mode) == 0) return 0;
  ++s_pg.presents;
  if (lo != hi) ++s_pg.blends;
  // Allows 1/64 past the end: over 1000 ticks, tick 1010 is not late and 1020 is.
  if (position > 1.015625) ++s_pg.late;
  return 1;
}

// Clears shown and waiting generations alike; the textures stay until pass_gen_release or a size
// change.
void pass_gen_clear_all(void) {
  for (int i = 0; i < kSlots; ++i) clear_slot(i);
  s_pg.promote = -1;
}

void pass_gen_release(void) {
  // The generations' images are deleted while the context lives; without it
  // their names are only forgotten.
  if (s_gl.ctx != nullptr)
    for (int slot = 0; slot < kSlots; ++slot) delete_slot_textures(slot);
  // The parsed percentage survives the reset, so the environment variable is not read again;
  // everything else returns to its defaults.
  const int pct = s_pg.budget_pct;
  s_pg = GenState{};
  s_pg.budget_pct = pct;
}

extern "C" {

// Returns the number of phases written to alphas; wanted receives the count from the first
// planning attempt.
int gl_renderer_pass_plan(uint32_t period, uint32_t offset, uint32_t* alphas, uint32_t capacity, uint32_t* wanted) {
  gl_renderer_render_thread_sync("pass_plan");
  if (wanted != nullptr) *wanted = 0;
  GlInterpPassView iv{};
  interp_pass_view(&iv);
  // Move the tick accumulators into their last-plan copies.
  s_pg.idle_last = double(iv.idle_ticks - s_pg.idle_seen);
  s_pg.present_last = double(iv.present_ticks - s_pg.present_seen);
  s_pg.idle_seen = iv.idle_ticks;
  s_pg.present_seen = iv.present_ticks;
  s_pg.pass_last = s_pg.pass_accum;
  s_pg.pass_accum = 0;
  // The counters are taken before any refusal below, so each plan measures only the time since the
  // previous call, even if that one planned nothing.
  const uint32_t intervals = s_pg.intervals_since_plan;
  s_pg.intervals_since_plan = 0;
  if (capacity == 0 || alphas == nullptr || pass_code_render() != 0 || intervals == 0) return 0;
  const FrameInterpolationSchedule* sc = iv.schedule;
  if (sc == nullptr || !(sc->step > 0) || !(sc->end > 0)) return 0;
  if (s_pg.budget_pct < 0) s_pg.budget_pct = pass_budget_pct_parse(std::getenv("PSX_RENDER_PASS_BUDGET"));
  const int cap = pass_gen_image_cap(iv.w, iv.h);
  // One picture is the base, so planning needs room for at least two.
  if (cap < 2) return 0;
  const double f = double(iv.freq);
  const double source_period = iv.source_hz > 0 ? f / iv.source_hz : 0;
  // A cost measured at another capture size says nothing about this one; the plan then uses a cost
  // of 0.
  const bool own_cost = s_pg.cost_w == iv.w && s_pg.cost_h == iv.h;
  RenderPassPlanInput in{};
  in.next_present = sc->next;
  in.present_period = sc->step;
  // The window opens offset source frames after the schedule's end and lasts period frames. At 30
  // Hz, offset 1 and period 2 give a start about 33 ms later and a length of about 67 ms.
  in.window_start = sc->end + double(offset) * source_period;
  in.window_length = double(period) * source_period;
  in.cost = own_cost ? render_pass_cost_estimate(&s_pg.cost) : 0.0;
  // One less than the cap because of the base picture: a cap of 4 with capacity 8 allows 3 alphas.
  in.max_alphas = capacity < uint32_t(cap - 1) ? capacity : uint32_t(cap - 1);
  const double reserve = 2.0 * iv.present_cost_ema;
  // Idle plus present time less two average presents: 6 ms idle, 2 ms presenting and 0.5 ms per
  // present leave 7 ms.
  double spare = s_pg.idle_last + s_pg.present_last - reserve;
  if (spare < 0) spare = 0;
  in.budget = render_pass_budget(spare, s_pg.pass_last, in.window_length, double(s_pg.budget_pct) / 100.0);
  uint32_t want = 0;
  uint32_t n = render_pass_plan_phases(&in, alphas, &want);
  if (wanted != nullptr) *wanted = want;
  // When the cost record asks for it, the plan is made again as if passes cost nothing; want keeps
  // its first value.
  if (want > 0 && own_cost && render_pass_cost_note_plan(&s_pg.cost) != 0) {
    ++s_pg.rewarms;
    in.cost = 0;
    n = render_pass_plan_phases(&in, alphas, nullptr);
  }
  GlPassPlanDiag& d = s_pg.plan_diag;
  ++d.plans;
  d.frame = frame_count();
  d.idle_ms = ticks_ms(s_pg.idle_last, f);
  d.present_ms = ticks_ms(s_pg.present_last, f);
  d.prior_pass_ms = ticks_ms(s_pg.pass_last, f);
  d.present_reserve_ms = ticks_ms(reserve, f);
  d.spare_ms = ticks_ms(spare, f);
  d.frame_ms = ticks_ms(in.window_length, f);
  d.cost_ms = ticks_ms(in.cost, f);
  d.budget_ms = ticks_ms(in.budget, f);
  d.wanted = want;
  d.planned = n;
  if (want > 0 && n == 0 && !(in.budget > 0)) ++d.zero_credit_refusals;
  return int(n);
}

void gl_renderer_pass_plan_diag(GlPassPlanDiag* out) {
  if (out != nullptr) *out = s_pg.plan_diag;
}

void gl_renderer_pass_note_cost(uint64_t ticks) {
  gl_renderer_render_thread_sync("pass_note_cost");
  GlInterpPassView iv{};
  interp_pass_view(&iv);
  // The running cost holds for one capture size, so a change of size starts it afresh.
  if (s_pg.cost_w != iv.w || s_pg.cost_h != iv.h) {
    s_pg.cost = RenderPassCost{};
    s_pg.cost_w = iv.w;
    s_pg.cost_h = iv.h;
  }
  // Passes that created textures are flagged, so the cost record can tell them from ordinary ones.
  render_pass_cost_add(&s_pg.cost, s_pass.allocs != s_pass.allocs_begin ? 1 : 0, double(ticks));
  s_pg.pass_accum += double(ticks);
  dyn_ledger_add(kDynLedgerPass, ticks);
}

void gl_renderer_pass_end(uint32_t alpha, int ok) {
  gl_renderer_render_thread_sync("pass_end");
  if (s_pass.active == 0) return;
  pass_flush_all();
  // The capture has to come after the flush, which draws waiting work, and before the restore,
  // which puts the old VRAM back.
  if (s_pass.kind == kGlPassRender) pass_gen_end_capture(alpha, ok);
  pass_txn_restore(0);
}

// Shows presents that fall due while no pass is open. Returns the time limit once none is due, or
// 0.0 when passes are unavailable, one is open, or a picture could not be shown.
double gl_renderer_pass_service_presents(void) {
  gl_renderer_render_thread_sync("pass_service_presents");
  if (pass_code_render() != 0 || s_pass.active != 0) return 0.0;
  GlInterpPassView iv{};
  interp_pass_view(&iv);
  FrameInterpolationSchedule* sc = iv.schedule;
  const double source_period = iv.source_hz > 0 ? double(iv.freq) / iv.source_hz : 0;
  const double limit = sc->phase_end + source_period;
  uint64_t when = 0;
  for (;;) {
    // Read again on each round, because the presents move the clock on.
    interp_pass_view(&iv);
    if (frame_interpolation_schedule_due(sc, iv.now, &when, limit) == 0) break;
    latency_ring_mark(2);
    const int shown = pass_gen_present(double(when));
    latency_ring_mark(3);
    // The schedule entry is consumed only after a picture was shown, so a failed present stays
    // due.
    if (shown == 0) return 0.0;
    frame_interpolation_schedule_consume(sc);
    ++s_pg.early;
  }
  return limit;
}

void gl_renderer_pass_diag(GlPassDiag* out) {
  gl_renderer_render_thread_sync("pass_diag");
  if (out == nullptr) return;
  GlInterpPassView iv{};
  interp_pass_view(&iv);
  const double est = render_pass_cost_estimate(&s_pg.cost);
  const double f = double(iv.freq);
  const PassGen& g = s_pg.gen[s_pg.cur];
  *out = GlPassDiag{s_pg.promotions,
                    s_pg.presents,
                    s_pg.blends,
                    s_pg.expired,
                    s_pg.unmatched,
                    s_pg.early,
                    f > 0 && est > 0 ? uint64_t(est * 1000000.0 / f) : 0,
                    g.state == 1 && g.promoted != 0 ? uint64_t(g.images) : 0,
                    s_pg.late,
                    s_pg.rewarms};
}

// Counts the textures allocated, including those in cleared slots, at 4 bytes per pixel.
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes) {
  gl_renderer_render_thread_sync("pass_image_textures");
  uint32_t n = 0;
  uint64_t b = 0;
  for (int i = 0; i < kSlots; ++i) {
    n += uint32_t(s_pg.alloc_n[i]);
    b += uint64_t(s_pg.alloc_n[i]) * uint64_t(s_pg.alloc_w[i]) * uint64_t(s_pg.alloc_h[i]) * 4;
  }
  if (bytes != nullptr) *bytes = b;
  return n;
}

// Applies to generations opened afterwards, as each keeps its own copy.
int gl_renderer_pass_set_flip_shown(int shown) {
  gl_renderer_render_thread_sync("pass_set_flip_shown");
  s_pg.flip_shown = shown != 0 ? 1 : 0;
  return s_pg.flip_shown;
}

// Arms dumps for the next count promotions; a refused folder, an empty name or a count below 1
// disarms them.
void gl_renderer_pass_dump_arm(const char* folder, int count) {
  gl_renderer_render_thread_sync("pass_dump_arm");
  if (folder != nullptr && folder[0] != '\0' && count > 0 &&
      pass_dump_folder(folder, s_pg.dump_dir, int(sizeof s_pg.dump_dir)) != 0) {
    s_pg.dump_left = count;
  } else {
    s_pg.dump_left = 0;
  }
}

}  // extern "C"
