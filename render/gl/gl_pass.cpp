// Render-pass transactions: before the guest draws a pass, everything the
// drawing may change is saved (the pass rectangle of the colour, raw and
// wide surfaces and of the CPU copy, and the coherency and presentation
// state); while it draws, every VRAM write outside the rectangle is either
// journaled first or refused; afterwards VRAM is rolled back (a committed
// local view keeps its colour picture) and, when asked, the rollback is
// proven exact by reading the rectangle back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "gpu/gpu.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_wide.h"

// Runs one transaction at a time over a rectangle of the 1024x512 VRAM. pass_txn_begin checks
// availability and range, flushes pending work, fills or reuses the backup in s_pb and only then
// sets s_pass.active. From there pass_refuse_write judges each write it is asked about, saving
// areas outside the rectangle in s_pj (GPU) and s_pj_cpu (CPU). pass_txn_restore undoes the
// journal, then the rectangle, then the saved state, and closes the transaction. Exported calls
// that touch s_pass or the begin diagnostics sync with the render thread first.
static constexpr int kGlSiteFile = 40;

GlPassState s_pass;
GlPassBeginDiag s_pass_begin_diag{};

namespace {

// The mods' answer to "may passes run during netplay" (null: they may not).
uint32_t (*s_pass_netplay_allowed)(void) = nullptr;

// With no answer registered this is 0, which makes pass_code_render refuse with 2 in dual mode.
uint32_t pass_netplay_allowed(void) { return s_pass_netplay_allowed != nullptr ? s_pass_netplay_allowed() : 0; }

// The backup of the pass rectangle, reused while its key holds.
struct PassBackup {
  // Surface copies start at 0,0 of their own framebuffers. The colour and wide copies carry a
  // stencil renderbuffer; the raw one has colour only.
  GLuint hr_tex = 0, hr_rb = 0, hr_fbo = 0;
  int hr_w = 0, hr_h = 0;
  GLuint raw_tex = 0, raw_fbo = 0;
  int raw_w = 0, raw_h = 0;
  GLuint wide_tex = 0, wide_rb = 0, wide_fbo = 0;
  int wide_w = 0, wide_h = 0;
  // The framebuffer the wide copy was taken from, 0 when there is none. Reuse and restore both
  // compare it, so the copy cannot land in a different wide surface.
  GLuint wide_src = 0;
  uint16_t* cpu = nullptr;
  // Counted in 16-bit words, not bytes.
  uint64_t cpu_cap = 0;
  // Coherency and presentation state at begin.
  VramRect cpu_dirty{}, pack_dirty{};
  VramRect up_rects[kGlUploadRects];
  int up_n = 0;
  int gpu_dirty = 0, stencil_valid = 1;
  uint64_t present_dirty[32];
  int force_present = 0, last_path = -1;
  int last_dx = 0, last_dy = 0, last_dw = 0, last_dh = 0;
  // Key.
  int valid = 0;
  int x = 0, y = 0, w = 0, h = 0, scale = 0;
};
PassBackup s_pb;

// One journal entry's GPU copies.
struct JournalGpu {
  // Surfaces outlive the transaction and are used again when an entry of the same size comes up;
  // s_pj_cpu.count says how many entries are live.
  GLuint hr_tex, hr_rb, hr_fbo, raw_tex, raw_fbo;
  int hr_w, hr_h, raw_w, raw_h;
};
// Entry k here belongs to entry k of s_pj_cpu, which holds its rectangle and CPU words.
JournalGpu s_pj[kRpJournalEntries];
RenderPassJournal s_pj_cpu{};

// Verification readbacks (begin) and the restore's own after-image.
struct Readback {
  // Capacities are in bytes and may exceed what the current rectangle needs.
  uint8_t* hr = nullptr;
  uint64_t hr_cap = 0;
  uint8_t* raw = nullptr;
  uint64_t raw_cap = 0;
};
Readback s_pv, s_pv_after;
uint64_t s_pv_cpu_hash = 0;

// Unset, empty or starting with '0' counts as off, so "0" and "01" give 0 while "1" and "yes" give
// 1.
int env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' && v[0] != '0' ? 1 : 0;
}

// Covers the whole CPU copy (131072 x 8 bytes = 1024 x 512 x 2), so a change left outside the pass
// rectangle shows up too. Byte 0 of each group ends up lowest in the word, whatever the host's
// byte order.
uint64_t cpu_copy_hash(void) {
  if (s_gl.vram == nullptr) return 0;
  uint64_t h = 0x14650FB0739D0383ull;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s_gl.vram);
  for (size_t i = 0; i < 131072; ++i) {
    uint64_t word = 0;
    for (int b = 7; b >= 0; --b) word = (word << 8) | p[i * 8 + size_t(b)];
    h = (h ^ word) * 0x100000001B3ull;
  }
  return h;
}

// The old contents are lost when the buffer grows. After a failed allocation the pointer is null
// and the capacity 0, so a later call tries again.
bool grow(uint8_t** buf, uint64_t* cap, uint64_t need) {
  if (*cap >= need) return true;
  std::free(*buf);
  *buf = static_cast<uint8_t*>(std::malloc(size_t(need)));
  *cap = *buf != nullptr ? need : 0;
  return *buf != nullptr;
}

// Reads the pass rectangle of the colour surface (RGBA bytes, scaled) and of
// the raw surface (16-bit words); false when a buffer cannot be had.
bool pass_verify_read(Readback* rb) {
  hiw_flush_queue();
  const int S = s_gl.hr_scale;
  // At scale 4 a 320x240 rectangle needs 16 x 76800 x 4 = 4915200 colour bytes and 153600 raw
  // bytes. The products are formed in 64 bits.
  const uint64_t hr_bytes = uint64_t(S) * S * uint64_t(s_pass.w) * uint64_t(s_pass.h) * 4;
  const uint64_t raw_words = uint64_t(s_pass.w) * uint64_t(s_pass.h);
  if (!grow(&rb->hr, &rb->hr_cap, hr_bytes) || !grow(&rb->raw, &rb->raw_cap, raw_words * 2)) return false;
  GLint pack = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  // Rows must be packed without padding: at an alignment of 4, a raw row of 3 pixels would take 8
  // bytes instead of 6 and overrun the buffer. The previous alignment is put back below.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
  glReadPixels(S * s_pass.x, S * s_pass.y, S * s_pass.w, S * s_pass.h, GL_RGBA, GL_UNSIGNED_BYTE, rb->hr);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.raw_fbo);
  // An integer surface can only be read with an integer format such as GL_RED_INTEGER.
  glReadPixels(s_pass.x, s_pass.y, s_pass.w, s_pass.h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, rb->raw);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  return true;
}

void release_readback(Readback* rb) {
  std::free(rb->hr);
  std::free(rb->raw);
  *rb = Readback{};
}

// Keeps only the pointer, so the reason must be static text.
void fail(const char* reason) { s_pass_begin_diag.reason = reason; }

void set_resource(const char* name) { s_pass_begin_diag.resource = name; }

// Runs after pass_flush_all, so it records the state that goes with the flushed surfaces. A reused
// backup keeps the state saved when it was first taken.
void save_state(void) {
  s_pb.cpu_dirty = s_gl.cpu_dirty;
  s_pb.pack_dirty = s_gl.pack_dirty;
  std::memcpy(s_pb.up_rects, s_gl.up_rects, sizeof s_pb.up_rects);
  s_pb.up_n = s_gl.up_nrects;
  s_pb.gpu_dirty = s_gl.gpu_dirty;
  s_pb.stencil_valid = s_gl.stencil_valid;
  std::memcpy(s_pb.present_dirty, s_gl.present_dirty, sizeof s_pb.present_dirty);
  s_pb.force_present = s_pres.force_remaining;
  s_pb.last_path = s_gl.last_present_path;
  s_pb.last_dx = s_pres.last_dx;
  s_pb.last_dy = s_pres.last_dy;
  s_pb.last_dw = s_pres.last_dw;
  s_pb.last_dh = s_pres.last_dh;
}

// Drops the dirty marks and presentation changes made while the pass drew, since the contents they
// describe are being rolled back.
void restore_state(void) {
  s_gl.cpu_dirty = s_pb.cpu_dirty;
  s_gl.pack_dirty = s_pb.pack_dirty;
  std::memcpy(s_gl.up_rects, s_pb.up_rects, sizeof s_pb.up_rects);
  s_gl.up_nrects = s_pb.up_n;
  s_gl.gpu_dirty = s_pb.gpu_dirty;
  s_gl.stencil_valid = s_pb.stencil_valid;
  std::memcpy(s_gl.present_dirty, s_pb.present_dirty, sizeof s_pb.present_dirty);
  s_pres.force_remaining = s_pb.force_present;
  s_gl.last_present_path = s_pb.last_path;
  s_pres.last_dx = s_pb.last_dx;
  s_pres.last_dy = s_pb.last_dy;
  s_pres.last_dw = s_pb.last_dw;
  s_pres.last_dh = s_pb.last_dh;
}

// Steps 10 to 12 of begin: a fresh backup of the pass rectangle.
bool take_backup(int x, int y, int w, int h, int S) {
  // Cleared first and set again only at the very end, so a failure in between leaves no
  // half-filled backup for a later begin to reuse.
  s_pb.valid = 0;
  if (pass_make_color_fbo(&s_pb.hr_tex, &s_pb.hr_rb, &s_pb.hr_fbo, &s_pb.hr_w, &s_pb.hr_h, S * w, S * h, GL_RGBA8,
                          GL_RGBA, GL_UNSIGNED_BYTE) == 0) {
    set_resource("backup_hr");
    fail("backup_hr");
    return false;
  }
  if (pass_make_color_fbo(&s_pb.raw_tex, nullptr, &s_pb.raw_fbo, &s_pb.raw_w, &s_pb.raw_h, w, h, GL_R16UI,
                          GL_RED_INTEGER, GL_UNSIGNED_SHORT) == 0) {
    set_resource("backup_raw");
    fail("backup_raw");
    return false;
  }
  pass_blit(s_gl.hr_fbo, s_pb.hr_fbo, S * x, S * y, 0, 0, S * w, S * h, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  pass_blit(s_gl.raw_fbo, s_pb.raw_fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
  s_pb.wide_src = 0;
  if (s_gl.wide_w > 0) {
    // Here x only selects the wide surface; the copy spans its full width and just the rows of the
    // pass.
    s_pb.wide_src = pass_wide_fbo_for(x);
    if (s_pb.wide_src != 0) {
      if (pass_make_color_fbo(&s_pb.wide_tex, &s_pb.wide_rb, &s_pb.wide_fbo, &s_pb.wide_w, &s_pb.wide_h,
                              S * s_gl.wide_w, S * h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE) == 0) {
        // Forgets the source, as no copy of it exists.
        s_pb.wide_src = 0;
        set_resource("backup_wide");
        fail("backup_wide");
        return false;
      }
      pass_blit(s_pb.wide_src, s_pb.wide_fbo, 0, S * y, 0, 0, S * s_gl.wide_w, S * h,
                GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
  }
  const uint64_t need = uint64_t(w) * uint64_t(h);
  if (s_pb.cpu_cap < need) {
    // A failed realloc leaves the old block allocated, so s_pb.cpu and its capacity stay true.
    void* p = std::realloc(s_pb.cpu, size_t(need) * sizeof(uint16_t));
    if (p == nullptr) {
      fail("backup_cpu");
      return false;
    }
    s_pb.cpu = static_cast<uint16_t*>(p);
    s_pb.cpu_cap = need;
  }
  // VRAM rows are 1024 words apart while the backup is packed w words to a row. With x = 320 and y
  // = 8 the first row starts at word 8 x 1024 + 320 = 8512.
  if (s_gl.vram != nullptr)
    for (int r = 0; r < h; ++r)
      std::memcpy(s_pb.cpu + size_t(r) * size_t(w), s_gl.vram + size_t(y + r) * 1024 + size_t(x),
                  size_t(w) * sizeof(uint16_t));
  save_state();
  s_pb.x = x;
  s_pb.y = y;
  s_pb.w = w;
  s_pb.h = h;
  s_pb.scale = S;
  s_pb.valid = 1;
  return true;
}

}  // namespace

// Edges are inclusive: x = 320 and w = 320 limit the box to 320..639. The result 1 means a
// transaction is active, not that anything is left: a box 0..100 comes out as 320..100, which is
// empty. Without a transaction the box is untouched.
int gl_pass_clip(int* x1, int* y1, int* x2, int* y2) {
  if (s_pass.active == 0) return 0;
  *x1 = std::max(*x1, s_pass.x);
  *y1 = std::max(*y1, s_pass.y);
  *x2 = std::min(*x2, s_pass.x + s_pass.w - 1);
  *y2 = std::min(*y2, s_pass.y + s_pass.h - 1);
  return 1;
}

// Makes the next begin take a fresh backup even when its caller asks for reuse.
void gl_pass_backup_invalidate(void) { s_pb.valid = 0; }

int gl_pass_active(void) { return s_pass.active != 0 ? 1 : 0; }

// Needed before a backup or journal copy, so that work queued earlier is part of what gets saved.
void pass_flush_all(void) {
  GL_FLUSH_BATCHES();
  flush_cpu_upload();
}

int pass_forced_refusal(void) {
  // Below 0 means not decided yet. The environment is read once, and a value set by
  // gl_renderer_pass_force_refuse takes its place.
  if (s_pass.force_refuse < 0) {
    s_pass.force_refuse = env_flag("PSX_RENDER_PASS_REFUSE");
    if (s_pass.force_refuse != 0)
      std::fprintf(stderr, "velkarion: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
  }
  return s_pass.force_refuse;
}

// The first matching group decides: not ready (1) wins over refused by configuration (2), which
// wins over a missing interpolation frame (6). The negated comparison also catches a rate that is
// NaN.
int pass_code_render(void) {
  const int forced = pass_forced_refusal();
  GlInterpPassView iv{};
  interp_pass_view(&iv);
  if (s_gl.ctx == nullptr || s_gl.raster_ok == 0 || iv.enabled == 0 || iv.suspended != 0 || iv.flip_source == 0 ||
      !(iv.source_hz > 0.0))
    return 1;
  // Dual mode alone does not refuse; it does so only when the netplay query answers 0.
  if (s_gl.hd_native_authority != 0 || (s_gl.cpu_auth_dual != 0 && pass_netplay_allowed() == 0) ||
      forced != 0 || s_gl.hiw != 0)
    return 2;
  if (iv.valid == 0) return 6;
  return 0;
}

GLuint pass_wide_fbo_for(int x) {
  if (s_gl.wide_w <= 0) return 0;
  return wide_fbo_for(x);
}

// Returns 1 with a complete surface of exactly w x h. Only the size is compared for reuse, so one
// set of names must always be used with the same formats. A null rb asks for a surface without
// stencil.
int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* cur_w, int* cur_h, int w, int h,
                        GLenum internal_format, GLenum format, GLenum type) {
  if (*fbo != 0 && *cur_w == w && *cur_h == h) return 1;
  // Errors left by earlier calls are taken out here, so the check after creation sees only this
  // allocation's. The first earlier one is kept for the diagnostics.
  const GLenum before = glGetError();
  gl_drain_errors();
  if (s_pass_begin_diag.gl_error_before == 0) s_pass_begin_diag.gl_error_before = before;
  delete_surface(tex, rb, fbo);
  ++s_pass.allocs;
  *tex = make_tex(internal_format, w, h, format, type);
  if (rb != nullptr) {
    at_GenRenderbuffers(1, rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    at_RenderbufferStorage(GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  }
  const int ok = make_fbo(fbo, *tex, rb != nullptr ? *rb : 0);
  s_pass_begin_diag.fbo_status = uint32_t(s_gl.last_fbo_status);
  const GLenum after = glGetError();
  if (after != GL_NO_ERROR) s_pass_begin_diag.gl_error = after;
  // Zeroed sizes cannot match a later request, so the next call deletes what was created and
  // starts over.
  if (ok == 0 || after != GL_NO_ERROR) {
    *cur_w = *cur_h = 0;
    return 0;
  }
  *cur_w = w;
  *cur_h = h;
  return 1;
}

// Leaves both framebuffer bindings at 0 and the scissor test off, so callers cannot rely on their
// earlier values.
void pass_blit(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
  hiw_flush_queue();
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo);
  // A blit is clipped by the scissor box, which would leave part of the copy unwritten.
  glDisable(GL_SCISSOR_TEST);
  // Stencil and integer colour can only be blitted with GL_NEAREST; source and target have the
  // same size, so nothing is scaled.
  at_BlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

int pass_txn_begin(int kind, int x, int y, int w, int h, int open_generation, uint32_t plan_period, int reuse) {
  s_pass_begin_diag = GlPassBeginDiag{};
  // Aliases the record that fail and set_resource write. It is filled before the checks, so a
  // refused begin also reports the state it saw.
  GlPassBeginDiag& d = s_pass_begin_diag;
  const int code = kind == kGlPassRender ? pass_code_render()
                                         : (kind == kGlPassStereo ? pass_code_stereo() : pass_code_local());
  GlInterpPassView iv{};
  interp_pass_view(&iv);
  d.status = uint32_t(code);
  d.active = s_pass.active;
  d.open_gen = kind == kGlPassRender ? open_generation : 0;
  d.hr_scale = s_gl.hr_scale;
  d.out_scale = s_gl.out_scale;
  d.source_path = iv.source_path;
  d.capture_w = iv.w;
  d.capture_h = iv.h;
  if (kind == kGlPassRender) pass_gen_note_begin(open_generation);
  if (code != 0) {
    fail("gl_status");
    return 0;
  }
  if (s_pass.active != 0) {
    fail("gl_active");
    return 0;
  }
  // The sums are taken in 64 bits so they cannot overflow. x = 1000 with w = 24 just fits; w = 25
  // is refused.
  if (w < 1 || h < 1 || x < 0 || y < 0 || int64_t(x) + w > 1024 || int64_t(y) + h > 512) {
    fail("rect_range");
    return 0;
  }
  s_pass.allocs_begin = s_pass.allocs;
  pass_flush_all();
  const int S = s_gl.hr_scale;
  const int wide = iv.source_path == 1 && s_gl.wide_w > 0 && pass_wide_fbo_for(x) != 0 ? 1 : 0;
  d.wide = wide;
  int cx = x, cy = y, cw = w, ch = h;
  // Only the captured area shrinks to the presented crop; the backup still covers the whole
  // rectangle. With w = 320, an offset of 8 and a crop of 304 ends at 312 and fits, while a crop
  // of 320 would end at 328 and is refused.
  if (kind == kGlPassRender && wide == 0 && s_pres.crop_w >= 1 && s_pres.crop_h >= 1) {
    cx = x + s_pres.crop_dx;
    cy = y + s_pres.crop_dy;
    cw = s_pres.crop_w;
    ch = s_pres.crop_h;
    if (s_pres.crop_dx < 0 || s_pres.crop_dy < 0 || int64_t(cx) + cw > int64_t(x) + w ||
        int64_t(cy) + ch > int64_t(y) + h) {
      fail("present_crop");
      return 0;
    }
  }
  d.requested_w = S * (wide != 0 ? s_gl.wide_w : cw);
  d.requested_h = S * ch;
  s_pass.cap_x = cx;
  s_pass.cap_y = cy;
  s_pass.cap_w = cw;
  s_pass.cap_h = ch;
  s_pass.wide = wide;
  if (kind == kGlPassStereo) stereo_stage_rect(x, y, w, h);
  if (kind == kGlPassRender) {
    // Null means the generation accepted the pass; otherwise the text is the reason for refusing.
    const char* why = pass_gen_begin(open_generation, plan_period, x, y, w, h, d.requested_w, d.requested_h);
    if (why != nullptr) {
      fail(why);
      return 0;
    }
  }
  const GLuint wide_now = s_gl.wide_w < 1 ? 0 : pass_wide_fbo_for(x);
  // The wide source is part of the match, 0 standing for none on both sides. A committed
  // transaction clears valid, so the one after it cannot reuse its backup.
  if (reuse != 0 && s_pb.valid != 0 && s_pb.x == x && s_pb.y == y && s_pb.w == w && s_pb.h == h && s_pb.scale == S &&
      wide_now == s_pb.wide_src) {
    ++s_pass.reused;
  } else if (!take_backup(x, y, w, h, S)) {
    return 0;
  }
  // Must be set before the verification readback, which takes its rectangle from s_pass.
  s_pass.x = x;
  s_pass.y = y;
  s_pass.w = w;
  s_pass.h = h;
  if (s_pass.verify < 0) s_pass.verify = env_flag("PSX_RENDER_PASS_VERIFY");
  if (s_pass.verify != 0) {
    if (!pass_verify_read(&s_pv)) {
      // With the buffers gone the restore finds no before-image and reports the verification as
      // failed.
      release_readback(&s_pv);
    }
    s_pv_cpu_hash = cpu_copy_hash();
  }
  // Emptying the count is enough: slots are overwritten in order and their GPU surfaces kept for
  // reuse.
  s_pj_cpu.count = 0;
  // Set only now, so the flush and backup above were not judged as writes of the pass.
  s_pass.active = 1;
  s_pass.local = kind == kGlPassLocal ? 1 : 0;
  s_pass.kind = kind;
  return 1;
}

// Returns 0 when the write may go ahead and 1 when the caller must drop it. Policy 0 needs no
// saving and policy 1 asks for a journal entry; a full journal, a failed surface or a failed entry
// all end in refusal.
int pass_refuse_write(const char* kind, int x, int y, int w, int h) {
  if (s_pass.active == 0) return 0;
  int cx = x, cy = y, cw = w, ch = h;
  const int policy =
      render_pass_vram_policy(&s_pj_cpu, s_pass.x, s_pass.y, s_pass.w, s_pass.h, 1024, 512, 1, &cx, &cy, &cw, &ch);
  if (policy == 0) return 0;
  if (policy == 1 && s_pj_cpu.count < kRpJournalEntries) {
    const int n = s_pj_cpu.count;
    const int S = s_gl.hr_scale;
    JournalGpu& e = s_pj[n];
    // The surfaces come before the CPU entry, so a failed allocation does not leave an entry
    // without its GPU copies.
    if (pass_make_color_fbo(&e.hr_tex, &e.hr_rb, &e.hr_fbo, &e.hr_w, &e.hr_h, S * cw, S * ch, GL_RGBA8, GL_RGBA,
                            GL_UNSIGNED_BYTE) != 0 &&
        pass_make_color_fbo(&e.raw_tex, nullptr, &e.raw_fbo, &e.raw_w, &e.raw_h, cw, ch, GL_R16UI, GL_RED_INTEGER,
                            GL_UNSIGNED_SHORT) != 0) {
      // Earlier queued work has to land before the area is copied, or the rollback would lose it.
      pass_flush_all();
      // The new entry must get index n, because the restore pairs it with s_pj[n].
      if (render_pass_journal_add(&s_pj_cpu, s_gl.vram, 1024, cx, cy, cw, ch) == n) {
        pass_blit(s_gl.hr_fbo, e.hr_fbo, S * cx, S * cy, 0, 0, S * cw, S * ch,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        pass_blit(s_gl.raw_fbo, e.raw_fbo, cx, cy, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT);
        ++s_pass.journaled;
        return 0;
      }
    }
  }
  // Only the first 8 refusals are printed; the count goes on.
  if (s_pass.leaks < 8)
    std::fprintf(stderr, "velkarion: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", kind, cx, cy, cw, ch,
                 s_pass.x, s_pass.y, s_pass.w, s_pass.h);
  ++s_pass.leaks;
  return 1;
}

// Splits a rectangle that runs over the right or bottom edge into up to four parts and judges
// each. With x = 1000 and w = 100 the parts are 24 wide at 1000 and 76 wide at 0. One refused part
// makes the whole result non-zero.
int pass_refuse_wrapped(const char* kind, int x, int y, int w, int h) {
  if (s_pass.active == 0) return 0;
  x &= 1023;
  y &= 511;
  // Anything larger would wrap onto itself.
  if (w > 1024) w = 1024;
  if (h > 512) h = 512;
  const int wx = w < 1024 - x ? w : 1024 - x, hy = h < 512 - y ? h : 512 - y;
  // The calls are joined with |=, which does not short-circuit, so later parts are still judged
  // after a refusal.
  int refused = pass_refuse_write(kind, x, y, wx, hy);
  if (x + w > 1024) refused |= pass_refuse_write(kind, 0, y, x + w - 1024, hy);
  if (y + h > 512) refused |= pass_refuse_write(kind, x, 0, wx, y + h - 512);
  if (x + w > 1024 && y + h > 512) refused |= pass_refuse_write(kind, 0, 0, x + w - 1024, y + h - 512);
  return refused;
}

// A commit keeps the drawn colour in the scaled and wide surfaces; stencil, raw surface, CPU copy
// and journaled areas are rolled back either way. Without an active transaction it does nothing.
void pass_txn_restore(int commit) {
  if (s_pass.active == 0) return;
  const int S = s_gl.hr_scale;
  // Newest first: where entries overlap, the oldest holds the contents from before the pass and
  // must be written last.
  for (int k = s_pj_cpu.count - 1; k >= 0; --k) {
    const JournalGpu& e = s_pj[k];
    pass_blit(e.hr_fbo, s_gl.hr_fbo, 0, 0, S * s_pj_cpu.x[k], S * s_pj_cpu.y[k], S * s_pj_cpu.w[k], S * s_pj_cpu.h[k],
              GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    pass_blit(e.raw_fbo, s_gl.raw_fbo, 0, 0, s_pj_cpu.x[k], s_pj_cpu.y[k], s_pj_cpu.w[k], s_pj_cpu.h[k],
              GL_COLOR_BUFFER_BIT);
  }
  render_pass_journal_rollback(&s_pj_cpu, s_gl.vram, 1024);
  const int x = s_pass.x, y = s_pass.y, w = s_pass.w, h = s_pass.h;
  const GLbitfield mask = commit != 0 ? GL_STENCIL_BUFFER_BIT : (GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  pass_blit(s_pb.hr_fbo, s_gl.hr_fbo, 0, 0, S * x, S * y, S * w, S * h, mask);
  pass_blit(s_pb.raw_fbo, s_gl.raw_fbo, 0, 0, x, y, w, h, GL_COLOR_BUFFER_BIT);
  // Skipped when x now maps to another wide surface than the one copied.
  if (s_pb.wide_src != 0 && s_gl.wide_w > 0 && pass_wide_fbo_for(x) == s_pb.wide_src) {
    pass_blit(s_pb.wide_fbo, s_pb.wide_src, 0, 0, 0, S * y, S * s_gl.wide_w, S * h, mask);
    // Adds the rows of the pass to the stale area of each slot that uses this framebuffer, on
    // commit as well as rollback. Edges are inclusive: y = 8 and h = 240 mark rows 8..247.
    for (int slot = 0; slot < kGlWideSlots; ++slot) {
      if (gl_wide_slot_fbo(slot) != s_pb.wide_src) continue;
      VramRect r = gl_wide_stale(slot);
      rect_add(&r, 0, y > 0 ? y : 0, s_gl.wide_w - 1, (y + h < 512 ? y + h : 512) - 1);
      gl_wide_set_stale(slot, r);
    }
  }
  if (s_gl.vram != nullptr && s_pb.cpu != nullptr)
    for (int r = 0; r < h; ++r)
      std::memcpy(s_gl.vram + size_t(y + r) * 1024 + size_t(x), s_pb.cpu + size_t(r) * size_t(w),
                  size_t(w) * sizeof(uint16_t));
  restore_state();
  s_pass.active = 0;
  s_pass.local = 0;
  // After a rollback the backup still equals VRAM and can serve the next begin; after a commit the
  // kept colour differs from it.
  s_pb.valid = commit != 0 ? 0 : 1;
  if (commit != 0) {
    // Has to follow restore_state, which would overwrite the mark.
    mark_present_dirty(x, y, x + w - 1, y + h - 1);
    // A committed picture is meant to differ from the backup, so nothing is compared.
    s_pass.pv_ok = 1;
  } else if (s_pass.verify == 1) {
    const uint64_t hr_bytes = uint64_t(S) * S * uint64_t(w) * uint64_t(h) * 4;
    const uint64_t raw_words = uint64_t(w) * uint64_t(h);
    // Buffers may be larger than needed, so capacity is tested and only this rectangle's bytes are
    // compared.
    const bool have_before = s_pv.hr != nullptr && s_pv.hr_cap >= hr_bytes && s_pv.raw != nullptr &&
                             s_pv.raw_cap >= raw_words * 2;
    // Works after active was cleared because the rectangle in s_pass is still in place.
    const bool have_after = pass_verify_read(&s_pv_after);
    s_pass.pv_ok = have_before && have_after && std::memcmp(s_pv.hr, s_pv_after.hr, size_t(hr_bytes)) == 0 &&
                           std::memcmp(s_pv.raw, s_pv_after.raw, size_t(raw_words) * 2) == 0 &&
                           cpu_copy_hash() == s_pv_cpu_hash
                       ? 1
                       : 0;
  }
}

void gl_pass_release(void) {
  // With the context still there the pass buffers and every journal slot's
  // copies are deleted (so the allocation trace balances); without one their
  // names are only forgotten.
  if (s_gl.ctx != nullptr) {
    delete_surface(&s_pb.hr_tex, &s_pb.hr_rb, &s_pb.hr_fbo);
    delete_surface(&s_pb.raw_tex, nullptr, &s_pb.raw_fbo);
    delete_surface(&s_pb.wide_tex, &s_pb.wide_rb, &s_pb.wide_fbo);
    for (JournalGpu& e : s_pj) {
      delete_surface(&e.hr_tex, &e.hr_rb, &e.hr_fbo);
      delete_surface(&e.raw_tex, nullptr, &e.raw_fbo);
    }
  }
  // Freed before the reset below, which would lose the pointer.
  std::free(s_pb.cpu);
  s_pb = PassBackup{};
  for (JournalGpu& e : s_pj) e = JournalGpu{};
  render_pass_journal_free(&s_pj_cpu);
  release_readback(&s_pv);
  release_readback(&s_pv_after);
  s_pass.active = 0;
  s_pass.local = 0;
  pass_gen_release();
  stereo_release();
}

// Writes "dumps/" plus the name, so "run1/a" becomes "dumps/run1/a". A refused name gives 0 and,
// if there is a buffer, an empty string.
int pass_dump_name_check(const char* name, char* out, int cap) {
  if (out == nullptr || cap < 1) return 0;
  out[0] = '\0';
  if (name == nullptr || name[0] == '\0' || name[0] == '/' || name[0] == '\\') return 0;
  // Every component must be a plain name: no "..", no drive, no backslash.
  for (const char* p = name; *p != '\0';) {
    const char* e = p;
    while (*e != '\0' && *e != '/') ++e;
    const size_t n = size_t(e - p);
    // Only a component that is exactly ".." counts as a parent step; a name such as "..b" passes.
    if ((n == 2 && p[0] == '.' && p[1] == '.') || std::memchr(p, '\\', n) != nullptr ||
        std::memchr(p, ':', n) != nullptr)
      return 0;
    p = *e == '/' ? e + 1 : e;
  }
  const int n = std::snprintf(out, size_t(cap), "dumps/%s", name);
  // snprintf returns the full length even when it cuts the text, so n >= cap means it did not fit.
  // "dumps/run1" has 10 characters and needs a cap of 11.
  if (n <= 0 || n >= cap) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

int pass_dump_folder(const char* name, char* out, int cap) {
  if (pass_dump_name_check(name, out, cap) == 0) {
    std::fprintf(stderr,
                 "velkarion: dump folder refused (%s): give a relative name without \"..\" (it goes under \"dumps\")\n",
                 name != nullptr ? name : "");
    return 0;
  }
  std::error_code ec;
  // The error_code overload does not throw on a filesystem error; the 1 returned speaks for the
  // name, not for the folder's existence.
  std::filesystem::create_directories(out, ec);
  return 1;
}

extern "C" {

void gl_renderer_set_pass_netplay_query(uint32_t (*allowed)(void)) { s_pass_netplay_allowed = allowed; }

int gl_renderer_pass_unavailable(void) {
  gl_renderer_render_thread_sync("pass_unavailable");
  return pass_code_render();
}

int gl_renderer_pass_ready(void) { return gl_renderer_pass_unavailable() == 0 ? 1 : 0; }

void gl_renderer_pass_force_refuse(int on) {
  gl_renderer_render_thread_sync("pass_force_refuse");
  // Stores 0 or 1, so the environment variable is no longer consulted, even when refusal is
  // switched off.
  s_pass.force_refuse = on != 0 ? 1 : 0;
}

int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, uint32_t plan_period, int unchanged) {
  gl_renderer_render_thread_sync("pass_begin");
  return pass_txn_begin(kGlPassRender, x, y, w, h, open_generation, plan_period, unchanged);
}

void gl_renderer_pass_begin_diag(GlPassBeginDiag* out) {
  gl_renderer_render_thread_sync("pass_begin_diag");
  if (out != nullptr) *out = s_pass_begin_diag;
}

uint32_t gl_renderer_pass_leaks(void) {
  gl_renderer_render_thread_sync("pass_leaks");
  // Begin and restore do not reset this, so it adds up over transactions.
  return s_pass.leaks;
}

int gl_renderer_pass_verify_vram(void) {
  gl_renderer_render_thread_sync("pass_verify_vram");
  // Updated by a commit, or by a rollback with verification on; a rollback without it leaves the
  // previous answer.
  return s_pass.pv_ok;
}

uint64_t gl_renderer_pass_journaled(void) {
  gl_renderer_render_thread_sync("pass_journaled");
  return s_pass.journaled;
}

uint64_t gl_renderer_pass_backups_reused(void) {
  gl_renderer_render_thread_sync("pass_backups_reused");
  return s_pass.reused;
}

}  // extern "C"
