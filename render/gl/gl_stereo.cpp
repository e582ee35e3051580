// Stereo pairs and local views: two kinds of render-pass transaction whose
// pictures are not in-between frames. Each eye pass of a stereo pair is
// captured into a staging pair, which becomes the published pair once both
// eyes are in; a committed local view keeps its colour picture for this
// host's screen while the emulated VRAM returns to its state before the
// pass.
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/png_write.h"
#include "gpu/gpu.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_stereo.h"

// Runs render passes as transactions and keeps their pictures apart from the emulated VRAM. For
// stereo, each eye is drawn between begin and end, captured into the staging half of s_stereo, and
// the VRAM is restored; publish then swaps the staging and published halves once both eyes are
// present. The stage reset belongs before the first eye of a new pair, since publishing does not
// clear the eye mask. Local views use the same transaction but may commit. Entry points that touch
// this state sync with the render thread first.
static constexpr int kGlSiteFile = 42;

GlStereoState s_stereo;

namespace {

// Limit for one eye after scaling, equal to 4096x4096. A 1024x512 rectangle at scale 4 gives
// 8388608 pixels and passes; at scale 8 it gives 33554432 and is refused.
constexpr int64_t kMaxEyePixels = 16777216;

// The half that is not published: with current at 0 this is pair 1. The result changes meaning
// when publish flips current, so a reference taken before the flip then names the published pair.
GlStereoPair& staging(void) { return s_stereo.pair[1 - s_stereo.current]; }

// Reads an eye texture as RGB rows into out (w x h x 3 bytes).
void read_eye(GLuint fbo, int w, int h, uint8_t* out) {
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, out);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// Both eyes are read with the size of eye 0, which relies on publish having checked that the sizes
// match.
void dump_pair(const GlStereoPair& p) {
  const int w = p.eye_w[0], h = p.eye_h[0];
  std::vector<uint8_t> left, right, sbs;
  try {
    left.resize(size_t(w) * size_t(h) * 3);
    right.resize(left.size());
    sbs.resize(left.size() * 2);
  } catch (...) {
    // Out of memory skips this pair without using up dump_left, so the next published pair is
    // tried instead.
    return;
  }
  GLint pack = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  // The buffers hold rows with no padding. At the default alignment of 4, a row of 1001 pixels
  // (3003 bytes) would be written as 3004 and run past the buffer. The previous value is put back
  // after both reads.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  read_eye(p.eye_fbo[0], w, h, left.data());
  read_eye(p.eye_fbo[1], w, h, right.data());
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  char path[512];
  const unsigned long long serial = static_cast<unsigned long long>(p.serial);
  std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", s_stereo.dump_dir, serial, "left");
  png_write_file(path, left.data(), w, h);
  std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", s_stereo.dump_dir, serial, "right");
  png_write_file(path, right.data(), w, h);
  const size_t row = size_t(w) * 3;
  // Each output row is the left row followed by the right one. At width 320 a row is 960 bytes, so
  // the right eye begins at byte 960 of each 1920-byte row.
  for (int y = 0; y < h; ++y) {
    std::memcpy(sbs.data() + size_t(y) * row * 2, left.data() + size_t(y) * row, row);
    std::memcpy(sbs.data() + size_t(y) * row * 2 + row, right.data() + size_t(y) * row, row);
  }
  std::snprintf(path, sizeof path, "%s/p%06llu_sbs.png", s_stereo.dump_dir, serial);
  png_write_file(path, sbs.data(), w * 2, h);
  if (s_stereo.capture_count < kGlStereoCaptures) {
    GlStereoCapture& c = s_stereo.captures[s_stereo.capture_count++];
    c.pair_id = p.serial;
    c.guest_cycle = p.guest_cycle;
    c.width = uint32_t(w);
    c.height = uint32_t(h);
    std::memcpy(c.view_offset, p.views, sizeof c.view_offset);
  }
  --s_stereo.dump_left;
}

// 1 when no transaction can run now. A 24-bit display refuses stereo only
// outside the render thread (the render thread replays what was recorded
// while the display was not 24-bit); local views refuse it always.
int not_ready_code(int depth24) {
  if (s_gl.ctx == nullptr || s_gl.raster_ok == 0 || s_gl.hr_fbo == 0 || depth24 != 0) return 1;
  return 0;
}

}  // namespace

// Returns 0 when a stereo pass may run, 1 when the renderer is not ready and 2 when a mode or a
// forced refusal rules it out; 1 takes precedence. Stereo needs cpu_auth_dual to be 0 and local
// views need it set, so the two are never available together.
int pass_code_stereo(void) {
  const int forced = pass_forced_refusal();
  if (not_ready_code(rth_display_is_depth24()) != 0) return 1;
  if (s_gl.wide_w > 0 || forced != 0 || s_gl.hd_native_authority != 0 || s_gl.cpu_auth_dual != 0 || s_gl.hiw != 0)
    return 2;
  return 0;
}

int pass_code_local(void) {
  const int forced = pass_forced_refusal();
  if (not_ready_code(gpu_display_is_depth24()) != 0) return 1;
  if (forced != 0 || s_gl.cpu_auth_dual == 0 || s_gl.hiw != 0) return 2;
  return 0;
}

// Writes to the staging half only, so the published pair keeps its own rectangle until the flip.
void stereo_stage_rect(int x, int y, int w, int h) {
  GlStereoPair& p = staging();
  p.x = x;
  p.y = y;
  p.w = w;
  p.h = h;
}

void stereo_release(void) {
  // The eye framebuffers and textures are deleted while the context lives;
  // the state is zeroed, and so invalid, in any case.
  if (s_gl.ctx != nullptr)
    for (GlStereoPair& p : s_stereo.pair)
      for (int e = 0; e < 2; ++e) delete_surface(&p.eye_tex[e], nullptr, &p.eye_fbo[e]);
  s_stereo = GlStereoState{};
}

// Drops the pictures but keeps the textures for reuse, along with the presentation mode and any
// armed dump.
void stereo_invalidate(void) {
  s_stereo.valid = 0;
  s_stereo.pair[0].eye_mask = s_stereo.pair[1].eye_mask = 0;
}

int stereo_published_fresh(uint64_t guest_cycle, uint64_t cycles_per_vblank) {
  if (s_stereo.valid == 0) return 0;
  const GlStereoPair& p = s_stereo.pair[s_stereo.current];
  return render_pass_stereo_pair_fresh(p.guest_cycle, guest_cycle, cycles_per_vblank);
}

extern "C" {

int gl_renderer_stereo_unavailable(void) {
  gl_renderer_render_thread_sync("stereo_unavailable");
  return pass_code_stereo();
}

int gl_renderer_local_view_unavailable(void) { return pass_code_local(); }

int gl_renderer_stereo_begin(int x, int y, int w, int h, int unchanged) {
  gl_renderer_render_thread_sync("stereo_begin");
  return pass_txn_begin(kGlPassStereo, x, y, w, h, 0, 0, unchanged);
}

// Returns 1 when the eye was captured, and also when ok is 0, since dropping the eye was then the
// caller's wish. It returns 0 without an active transaction or when a wanted capture failed. Once
// a transaction is active, every path restores the VRAM.
int gl_renderer_stereo_end(int eye, int ok) {
  gl_renderer_render_thread_sync("stereo_end");
  if (s_pass.active == 0) return 0;
  pass_flush_all();
  const int S = s_gl.hr_scale;
  // Computed in 64 bits so that the product can be compared with the limit before the sizes are
  // narrowed to int.
  const int64_t ew = int64_t(S) * s_pass.w, eh = int64_t(S) * s_pass.h;
  if (eye >= 0 && eye < 2 && ok != 0 && ew * eh <= kMaxEyePixels) {
    GlStereoPair& p = staging();
    if (pass_make_color_fbo(&p.eye_tex[eye], nullptr, &p.eye_fbo[eye], &p.eye_w[eye], &p.eye_h[eye], int(ew),
                            int(eh), GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE) != 0) {
      // Errors left by earlier calls are cleared first, so the check after the capture speaks for
      // the capture alone.
      gl_drain_errors();
      pass_capture_rect(p.eye_tex[eye], s_pass.x, s_pass.y, s_pass.w, s_pass.h, 0);
      if (glGetError() == GL_NO_ERROR) {
        // Eye 0 sets bit 1 and eye 1 sets bit 2, so a complete pair reads 3, the value publish
        // asks for.
        p.eye_mask |= 1u << eye;
        pass_txn_restore(0);
        return 1;
      }
    }
  }
  gl_drain_errors();
  pass_txn_restore(0);
  return ok == 0 ? 1 : 0;
}

// After a publish, staging is the formerly published half, whose mask may still be 3. Without this
// reset its old eyes would count as part of the new pair.
void gl_renderer_stereo_stage_reset(void) {
  gl_renderer_render_thread_sync("stereo_stage_reset");
  staging().eye_mask = 0;
}

// A refusal returns 0 before anything is written, so the pair published earlier stays on show.
int gl_renderer_stereo_publish(uint64_t serial, uint64_t guest_cycle, const int32_t views[2][3]) {
  gl_renderer_render_thread_sync("stereo_publish");
  GlStereoPair& p = staging();
  if (p.eye_mask != 3 || p.eye_w[0] != p.eye_w[1] || p.eye_h[0] != p.eye_h[1]) return 0;
  p.serial = serial;
  p.guest_cycle = guest_cycle;
  if (views != nullptr)
    std::memcpy(p.views, views, sizeof p.views);
  else
    std::memset(p.views, 0, sizeof p.views);
  s_stereo.current = 1 - s_stereo.current;
  s_stereo.valid = 1;
  // p still refers to the half just filled, which the flip has made the published one.
  if (s_stereo.dump_left > 0) dump_pair(p);
  return 1;
}

// Goes further than stereo_invalidate by also clearing the mode, the armed dump, the capture
// records and the present count. The eye textures stay allocated.
void gl_renderer_stereo_reset(void) {
  gl_renderer_render_thread_sync("stereo_reset");
  s_stereo.valid = 0;
  s_stereo.pair[0].eye_mask = s_stereo.pair[1].eye_mask = 0;
  s_stereo.mode = 0;
  s_stereo.dump_left = 0;
  s_stereo.capture_count = 0;
  s_stereo.presents = 0;
}

int gl_renderer_stereo_set_presentation(int mode) {
  gl_renderer_render_thread_sync("stereo_set_presentation");
  if (mode < 0 || mode > 1) return 0;
  s_stereo.mode = mode;
  return 1;
}

void gl_renderer_stereo_diag(GlStereoDiag* out) {
  gl_renderer_render_thread_sync("stereo_diag");
  if (out == nullptr) return;
  // The figures come from the published half, except the eye mask, which shows progress in
  // staging. They are filled in even when nothing is valid, so the valid field has to be read
  // first.
  const GlStereoPair& p = s_stereo.pair[s_stereo.current];
  *out = GlStereoDiag{p.serial,
                      p.guest_cycle,
                      s_stereo.presents,
                      uint32_t(s_stereo.valid),
                      staging().eye_mask,
                      uint32_t(s_stereo.mode),
                      uint32_t(p.eye_w[0]),
                      uint32_t(p.eye_h[0])};
}

void gl_renderer_stereo_dump_arm(const char* folder, int count) {
  gl_renderer_render_thread_sync("stereo_dump_arm");
  if (folder != nullptr && folder[0] != '\0' && count > 0 &&
      pass_dump_folder(folder, s_stereo.dump_dir, int(sizeof s_stereo.dump_dir)) != 0) {
    // The count is capped at the size of the record array, so each dumped pair also has room for
    // its record.
    s_stereo.dump_left = count < kGlStereoCaptures ? count : kGlStereoCaptures;
    s_stereo.capture_count = 0;
  } else {
    // Bad arguments or an unusable folder disarm a running dump but leave the records already
    // taken.
    s_stereo.dump_left = 0;
  }
}

// Copies the oldest records first and returns how many: with 5 stored and most at 2, the first two
// are copied. The records are not consumed and can be read again.
int gl_renderer_stereo_capture_records(GlStereoCapture* out, int most) {
  gl_renderer_render_thread_sync("stereo_capture_records");
  if (out == nullptr || most <= 0) return 0;
  const int n = most < s_stereo.capture_count ? most : s_stereo.capture_count;
  std::memcpy(out, s_stereo.captures, size_t(n) * sizeof(GlStereoCapture));
  return n;
}

int gl_renderer_local_view_begin(int x, int y, int w, int h) {
  gl_renderer_render_thread_sync("local_view_begin");
  return pass_txn_begin(kGlPassLocal, x, y, w, h, 0, 0, 0);
}

int gl_renderer_local_view_end(int commit) {
  gl_renderer_render_thread_sync("local_view_end");
  // A stereo transaction is refused here and left active, so it must still be closed by its own
  // end call.
  if (s_pass.active == 0 || s_pass.local == 0) return 0;
  pass_flush_all();
  pass_txn_restore(commit != 0 ? 1 : 0);
  if (commit != 0) ++s_stereo.local_commits;
  return 1;
}

}  // extern "C"
