// The OpenGL renderer's internal scale and surfaces: the scale choice from
// the request, the GPU's limits and the memory budget, surface allocation
// with retries at lower scales, the scale report, the wide-aspect fit and
// the mod texture banks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "core/run_mode.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_texture_banks.h"
#include "render/render_platform.h"

namespace {

// The scale passes through s_gl in a fixed order: gl_choose_scale stores the limits and the chosen
// scale, gl_alloc_surfaces builds the surfaces from them and may lower the scale further, and the
// report and the aspect fit read what is left. Entry points that can meet a running render thread
// borrow the context first. Sizes are kept in bytes and converted to MiB only for the environment,
// the messages and the report. A dimension limit or budget of 0 means no limit throughout.
constexpr uint64_t kMiB = 1048576ull;
// Used when the budget variable is unset, empty or not a plain number. At 4 MiB per squared scale
// step it admits a full surface up to 22x (1936 MiB), since 23x would need 2116 MiB.
constexpr uint64_t kDefaultBudget = 2048ull * kMiB;

// Tests one scale against both limits. The side grows with s, the memory with s squared, so the
// product is taken in 64 bits.
bool level_fits(int s, int per_dim, uint64_t per_sq, int max_dim, uint64_t budget) {
  const bool dim_ok = max_dim == 0 || per_dim * s <= max_dim;
  const bool mem_ok = budget == 0 || static_cast<uint64_t>(s) * static_cast<uint64_t>(s) * per_sq <= budget;
  return dim_ok && mem_ok;
}

// Native HD authority rules banks out before anything else is looked at. Dual CPU authority rules
// them out too, except in a netplay session that requires banks.
int banks_allowed(void) {
  if (s_gl.hd_native_authority != 0) return 0;
  if (s_gl.cpu_auth_dual != 0 && !(psx_run_mode_netplay_active() != 0 && gl_texture_bank_netplay_required() != 0))
    return 0;
  return 1;
}

}  // namespace

// Takes the smallest positive limit, so a limit reported as zero or less is ignored rather than
// winning. The result is 0 when nothing usable was reported and the override gives no number.
int gl_scale_max_dim(int max_tex, int max_rb, int max_vp_w, int max_vp_h, const char* max_dim_env) {
  int m = 0;
  for (int v : {max_tex, max_rb, max_vp_w, max_vp_h})
    if (v > 0 && (m == 0 || v < m)) m = v;
  if (max_dim_env != nullptr) {
    char* end = nullptr;
    const long e = std::strtol(max_dim_env, &end, 10);
    // The override can lower a known limit but not raise it: with 16384 reported, 8192 takes
    // effect and 32768 is ignored. It stands alone when no limit was reported. strtol stops at the
    // first character that is not a digit, so text after the number is tolerated here, unlike in
    // gl_scale_budget.
    if (end != max_dim_env && e > 0 && e <= 0x7FFFFFFF && (m == 0 || e < m)) m = static_cast<int>(e);
  }
  return m;
}

// Reads a whole number of MiB and returns bytes. "512" gives 512 MiB and "0" gives 0, which
// removes the limit, while "512MB" or a leading space gives the default because every character
// must be a digit.
uint64_t gl_scale_budget(const char* env) {
  if (env == nullptr || env[0] == '\0') return kDefaultBudget;
  uint64_t v = 0;
  const char* p = env;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
    // Stopping here keeps v below 2^28, so neither the next digit nor the multiplication by kMiB
    // can overflow. If digits remain after the stop, the check below sees one of them and returns
    // the default.
    if (v > 16777216ull) break;
  }
  if (*p != '\0') return kDefaultBudget;
  return v * kMiB;
}

// Works out two candidates, the largest full surface and the largest window scale, then picks one.
// With a 16384 limit, a 2048 MiB budget and a request of 32, the surface reaches 16x (1024 * 16)
// and the window 32x (512 * 32, 1280 MiB), so the window wins unless hires_env forbids it.
GlScaleChoice gl_scale_choose(int requested, int max_dim, uint64_t budget, const char* hires_env) {
  // A request above 32 is marked with bit 4 at once, because the clamp on the next line hides it
  // from the loops.
  GlScaleChoice c{1, 1, 0, 0, requested > 32 ? 4 : 0};
  const int x = std::min(std::max(requested, 1), 32);
  int s = 1;
  if (requested >= 2) {
    // Goes downwards so that the first level that fits is the largest. Scale 1 is not tested: it
    // is the floor that remains when every level from 2 up fails.
    for (int level = x; level >= 2; --level) {
      const bool dim_ok = max_dim == 0 || 1024 * level <= max_dim;
      const bool mem_ok =
          budget == 0 || static_cast<uint64_t>(level) * static_cast<uint64_t>(level) * 4194304ull <= budget;
      if (dim_ok && mem_ok) {
        s = level;
        break;
      }
      // The bits add up over all the levels refused on the way down, not just the last one. A
      // request of 32 under a 16384 limit and 2048 MiB fails both tests from 32 to 23 and only the
      // dimension from 22 to 17, which ends as 3.
      if (!dim_ok) c.clamp_reason |= 1;
      if (!mem_ok) c.clamp_reason |= 2;
    }
  }
  // Only the first character counts: '0' forbids the window and '1' forces it. Anything else, the
  // empty string included, leaves the choice to the comparison below.
  const bool allowed = hires_env == nullptr || hires_env[0] != '0';
  const bool forced = hires_env != nullptr && hires_env[0] == '1';
  int w = 0;
  for (int level = x; level >= 2; --level) {
    // A window level is charged 512 units per side and 1.25 MiB per squared step, against 1024 and
    // 4 MiB for the full surface, so it can reach higher under the same limits.
    if (level_fits(level, 512, 1310720ull, max_dim, budget)) {
      w = level;
      break;
    }
  }
  // Stored even when the window is not chosen. It is 0 when no level of 2 or more fits or when the
  // request is below 2.
  c.window_scale = w;
  // Without forcing, the window must show a strictly higher scale than the full surface; on a tie
  // the full surface is kept. Forcing still needs a window scale of at least 2.
  if (allowed && w >= 2 && (forced || w > s)) {
    c.window = 1;
    c.out_scale = w;
    c.surface_scale = 1;
    // Replaces the bits gathered for the full surface, which no longer describe the outcome: the
    // window that reaches the request reports 0, a smaller one reports 1.
    c.clamp_reason = w < requested ? 1 : 0;
  } else {
    c.surface_scale = c.out_scale = s;
  }
  return c;
}

// Answers what scale this GPU could reach whatever was requested, up to 32. With a limit of 8192
// and the default budget the full surface gives 8 and the window 8192 / 512 = 16, so the result is
// 16.
int gl_scale_max_reach(int max_dim, uint64_t budget) {
  auto mem_ok = [&](int s) { return budget == 0 || static_cast<uint64_t>(s) * s * 4ull * kMiB <= budget; };
  int best = 1;
  // With no known dimension only memory decides, and the window is not considered because its
  // reach is derived from that dimension.
  if (max_dim == 0) {
    for (int s = 1; s <= 32; ++s)
      if (mem_ok(s)) best = s;
    return best;
  }
  for (int s = 2; s <= 32; ++s)
    if (1024 * s <= max_dim && mem_ok(s)) best = s;
  const int window = std::min(max_dim / 512, 32);
  return window > best ? window : best;
}

// The scratch follows the surface up to 2x and is then capped at 2048 each way: 1x gives 1024x512,
// 2x gives 2048x1024, 3x gives 2048x1536, and 4x and above give 2048x2048. From 3x on it is
// smaller than the colour surface.
void gl_scale_scratch_size(int scale, int* w, int* h) {
  if (scale < 3) {
    *w = 1024 * scale;
    *h = 512 * scale;
  } else {
    *w = 2048;
    *h = std::min(512 * scale, 2048);
  }
}

// Must run before gl_alloc_surfaces, which takes hiw and hr_scale from here. The limits are kept
// in s_gl because the report and the aspect fit use them again later.
void gl_choose_scale(int max_tex, int max_rb, int max_vp_w, int max_vp_h) {
  s_gl.gl_max_dim = gl_scale_max_dim(max_tex, max_rb, max_vp_w, max_vp_h, std::getenv("PSX_GL_MAX_DIM"));
  s_gl.vram_budget = gl_scale_budget(std::getenv("PSX_GL_VRAM_BUDGET_MB"));
  const int r = s_gl.req_scale;
  const GlScaleChoice c = gl_scale_choose(r, s_gl.gl_max_dim, s_gl.vram_budget, std::getenv("PSX_GL_HIRES_WINDOW"));
  const unsigned long long mib = static_cast<unsigned long long>(s_gl.vram_budget >> 20);
  s_gl.scale_clamp_reason = c.clamp_reason;
  if (c.window != 0) {
    // The surface scale the full surface would have reached, for the message.
    const GlScaleChoice full = gl_scale_choose(r, s_gl.gl_max_dim, s_gl.vram_budget, "0");
    std::printf(
        "velkarion: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, budget "
        "%llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
        r, full.surface_scale, s_gl.gl_max_dim, mib, c.window_scale);
    // In window mode the two scales part: VRAM stays at 1x in hr_scale, while out_scale carries
    // the scale of the displayed area. In the other branch both are the same number.
    s_gl.hiw = 1;
    s_gl.out_scale = c.window_scale;
    s_gl.hr_scale = 1;
  } else {
    s_gl.hiw = 0;
    s_gl.out_scale = s_gl.hr_scale = c.surface_scale;
    if (c.surface_scale != r)
      std::printf("velkarion: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n", r,
                  c.surface_scale, (c.clamp_reason & 1) ? "texture limit " : "",
                  (c.clamp_reason & 2) ? "memory budget " : "", (c.clamp_reason & 4) ? "ceiling " : "",
                  s_gl.gl_max_dim, mib);
  }
  // The window starts empty.
  hiw_reset();
  s_gl.hiw_scratch_w = s_gl.hiw_scratch_h = 0;
  s_gl.hiw_scratch_refused_logged = 0;
  s_gl.scratch_refused_logged = 0;
}

// Returns 1 once the surfaces needed for drawing exist, 0 when even 1x fails or the raw
// framebuffer cannot be made. The scale in s_gl may be lower afterwards than gl_choose_scale left
// it.
int gl_alloc_surfaces(void) {
  // 1. Upload and raw VRAM textures, committed with one texel each.
  const uint32_t zero_rgba = 0;
  const uint16_t zero_word = 0;
  s_gl.up_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero_rgba);
  s_gl.raw_tex = make_tex(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
  // The default alignment of 4 does not describe tightly packed 16-bit data, so it is lowered for
  // this upload and put back straight after.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero_word);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Waits until GL has carried out both uploads, so that this work is finished before the loop
  // starts trying sizes.
  glFinish();
  // 2. The colour surface, stepping the scale down until it fits.
  for (;;) {
    // Window mode keeps VRAM at 1x, so there is no lower scale to fall back to and the first
    // failure ends the loop.
    const int s = s_gl.hiw != 0 ? 1 : s_gl.hr_scale;
    bool ok = true;
    // glGetError hands back errors left by earlier calls. Without emptying them first, an old
    // error would be taken for a failed allocation and cost a scale step.
    gl_drain_errors();
    s_gl.hr_tex = make_tex(GL_RGBA8, 1024 * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE);
    gl_scale_scratch_size(s, &s_gl.scratch_w, &s_gl.scratch_h);
    s_gl.scratch_tex = make_tex(GL_RGBA8, s_gl.scratch_w, s_gl.scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
    at_GenRenderbuffers(1, &s_gl.hr_rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, s_gl.hr_rb);
    // Has the same size as the colour texture because both are attached to hr_fbo.
    at_RenderbufferStorage(GL_DEPTH24_STENCIL8, 1024 * s, 512 * s);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // Storage is judged before any framebuffer is built. Once ok is false, the conditions below
    // short-circuit and skip the remaining work of this attempt.
    if (glGetError() != GL_NO_ERROR) ok = false;
    if (ok && make_fbo(&s_gl.hr_fbo, s_gl.hr_tex, s_gl.hr_rb) == 0) ok = false;
    if (ok && (make_fbo(&s_gl.scratch_fbo, s_gl.scratch_tex, 0) == 0 || glGetError() != GL_NO_ERROR)) ok = false;
    if (ok) {
      // Records the scale that was really allocated, from which the report derives the framebuffer
      // size.
      s_gl.hr_alloc = s;
      break;
    }
    // Undoes the whole attempt, including the parts that succeeded, so that the next size does not
    // compete with them for memory. An attempt can stop halfway, hence the test of each name.
    if (s_gl.hr_fbo != 0) at_DeleteFramebuffers(1, &s_gl.hr_fbo);
    if (s_gl.scratch_fbo != 0) at_DeleteFramebuffers(1, &s_gl.scratch_fbo);
    if (s_gl.hr_rb != 0) at_DeleteRenderbuffers(1, &s_gl.hr_rb);
    if (s_gl.hr_tex != 0) at_DeleteTextures(1, &s_gl.hr_tex);
    if (s_gl.scratch_tex != 0) at_DeleteTextures(1, &s_gl.scratch_tex);
    // The names are cleared because the next pass, or a caller that sees 0 returned, would
    // otherwise find deleted objects in s_gl.
    s_gl.hr_fbo = s_gl.scratch_fbo = s_gl.hr_rb = s_gl.hr_tex = s_gl.scratch_tex = 0;
    s_gl.scratch_w = s_gl.scratch_h = 0;
    s_gl.hr_alloc = 0;
    if (s < 2) return 0;
    std::printf("velkarion: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * s, 512 * s, s,
                s - 1);
    // Both scales go down together, which is right because this line is reached only without the
    // window: in window mode s is 1 and the function has already returned. A failed 8x is retried
    // at 7x.
    s_gl.hr_scale = s_gl.out_scale = s - 1;
    ++s_gl.scale_alloc_retries;
  }
  // 3. The raw VRAM framebuffer.
  if (make_fbo(&s_gl.raw_fbo, s_gl.raw_tex, 0) == 0) return 0;
  // 4. The window scratch.
  if (s_gl.hiw != 0) {
    // Starts at a token 64x64. Failure here is not fatal: the names go back to 0, the recorded
    // size stays 0 and the function still returns 1.
    s_gl.hiw_scratch_tex = make_tex(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
    if (make_fbo(&s_gl.hiw_scratch_fbo, s_gl.hiw_scratch_tex, 0) == 0) {
      at_DeleteFramebuffers(1, &s_gl.hiw_scratch_fbo);
      at_DeleteTextures(1, &s_gl.hiw_scratch_tex);
      s_gl.hiw_scratch_fbo = s_gl.hiw_scratch_tex = 0;
    } else {
      s_gl.hiw_scratch_w = s_gl.hiw_scratch_h = 64;
    }
  }
  return 1;
}

// Fills the report even when the renderer is not ready and returns 0 then. The request, limits,
// clamp reason and retry count are still given, while the scales in effect and the framebuffer
// size read 0.
extern "C" int gl_renderer_scale_info(GlScaleInfo* out) {
  // Comes before the first read of s_gl, since the render thread may be using that state until it
  // is drained and parked.
  gl_rth_acquire("scale_info");
  if (out == nullptr) return 0;
  const bool ready = s_gl.raster_ok != 0;
  *out = GlScaleInfo{};
  out->requested_scale = s_gl.req_scale;
  out->effective_scale = ready ? s_gl.out_scale : 0;
  out->gl_max_scale = gl_scale_max_reach(s_gl.gl_max_dim, s_gl.vram_budget);
  out->gl_max_dim = s_gl.gl_max_dim;
  out->gl_clamp_reason = s_gl.scale_clamp_reason;
  out->gl_alloc_retries = s_gl.scale_alloc_retries;
  // An unlimited budget is reported as 0 MiB.
  out->gl_budget_mib = static_cast<int32_t>(s_gl.vram_budget >> 20);
  out->fbo_w = ready ? 1024 * s_gl.hr_alloc : 0;
  out->fbo_h = ready ? 512 * s_gl.hr_alloc : 0;
  if (s_gl.ctx != nullptr && s_gl.win != nullptr)
    render_platform()->window_size_in_pixels(s_gl.win, &out->window_pixel_w, &out->window_pixel_h);
  out->hr_scale = ready ? s_gl.hr_scale : 0;
  out->windowed = s_gl.hiw;
  hiw_fill_scale_info(out);
  out->alloc_scale = ready ? s_gl.alloc_scale : 0;
  return ready ? 1 : 0;
}

// Narrows an aspect whose widened picture would exceed the GPU's largest surface. Returns 1 only
// when it rewrote the ratio; on 0 both numbers are as the caller passed them.
extern "C" int gl_renderer_fit_wide_aspect(int base, int* num, int* den) {
  if (s_gl.gl_max_dim <= 0 || s_gl.raster_ok == 0) return 0;
  // Uses the larger of the output and allocated scales, so the width found fits whichever of them
  // applies.
  const int s = std::max({s_gl.out_scale, s_gl.alloc_scale, 1});
  // c is the widest picture in unscaled pixels: a limit of 16384 at 16x gives 1024. If 512 scaled
  // lines already exceed the limit, no width helps and c drops to 1.
  const int c = 512 * s > s_gl.gl_max_dim ? 1 : std::max(s_gl.gl_max_dim / s, 1);
  if (base <= 0 || num == nullptr || den == nullptr) return 0;
  // Widened to 64 bits so that the products below cannot overflow for large ratios.
  const int64_t n = *num, d = *den;
  int64_t wd = base;
  // Widens a 4:3 base by the same rounded amount on each side, so the added width is even. For 320
  // at 16:9 that is (320 * 12 + 36) / 72 = 53 per side, 426 in all. Ratios of 4:3 or narrower keep
  // the base width.
  if (n > 0 && d > 0 && 3 * n > 4 * d) wd = base + 2 * ((base * (3 * n - 4 * d) + 4 * d) / (8 * d));
  if (wd <= c) return 0;
  // Aims one pixel below the limit because the rounding above can add one. With base 640 and c =
  // 1024 the ratio becomes 4 * 1023 : 3 * 640, reduced to 341:160, and putting that through the
  // formula gives 640 + 2 * 192 = 1024, which just fits.
  const int m = c - 1;
  // No room is left for widening, so plain 4:3 is returned.
  if (m <= base) {
    *num = 4;
    *den = 3;
  } else {
    const int64_t a = 4ll * m, b = 3ll * base;
    const int64_t g = std::gcd(a, b);
    *num = static_cast<int>(a / g);
    *den = static_cast<int>(b / g);
  }
  return 1;
}

int gl_renderer_texture_banks_supported(void) { return s_gl.raster_ok != 0 && banks_allowed() != 0; }

// Makes a bank's texture current, uploading it at its first selection. Returns 1 on success; on 0
// selected_bank_tex keeps its earlier value.
int gl_renderer_select_texture_bank(int bank) {
  gl_rth_acquire("select_texture_bank");
  // Cleared on every call, so the live-CLUT mode lasts only until the next selection and has to be
  // asked for again.
  s_gl.selected_bank_live_clut = 0;
  // Only the low 16 bits name a bank, so 0x10000 counts as 0. Bank 0 means no bank and succeeds
  // even where banks are not supported.
  const int n = bank & 0xFFFF;
  if (n == 0) {
    s_gl.selected_bank_tex = 0;
    return 1;
  }
  if (s_gl.raster_ok == 0 || banks_allowed() == 0) return 0;
  if (s_gl.bank_tex == nullptr) {
    // Allocated on first use. The zeros from calloc mark banks not yet uploaded, and n can reach
    // 65535, so the table has to cover that index.
    s_gl.bank_tex = static_cast<GLuint*>(std::calloc(kGlBankCount, sizeof(GLuint)));
    if (s_gl.bank_tex == nullptr) return 0;
  }
  // The pixels are fetched only while the slot is 0; later selections reuse the texture without
  // asking for them again.
  if (s_gl.bank_tex[n] == 0) {
    int w = 0, h = 0;
    const uint16_t* px = gl_texture_bank_pixels(static_cast<uint32_t>(n), &w, &h);
    if (px == nullptr || w <= 0 || h <= 0) return 0;
    p_glActiveTexture(GL_TEXTURE0);
    GLuint t = gen_nearest_tex();
    // The unpack settings are global to the context, so they are saved here and restored below on
    // success and failure alike.
    GLint align = 4, row = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
    // Rows of 16-bit texels need not be a multiple of four bytes. A width of 3 has 6 bytes per
    // row, and an alignment of 4 would step 8 and skew every row after the first.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl_drain_errors();
    at_TexImage2D(GL_R16UI, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px);
    // Read right after the upload, so the result speaks for that call and not for the restoring
    // calls that follow.
    const bool failed = glGetError() != GL_NO_ERROR;
    glPixelStorei(GL_UNPACK_ALIGNMENT, align);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
    // The slot stays 0 after a failure, so the next selection of this bank tries the upload again.
    if (failed) {
      at_DeleteTextures(1, &t);
      return 0;
    }
    s_gl.bank_tex[n] = t;
  }
  s_gl.selected_bank_tex = s_gl.bank_tex[n];
  return 1;
}

int gl_renderer_select_texture_bank_live_clut(int bank) {
  gl_rth_acquire("select_texture_bank_live_clut");
  const int ok = gl_renderer_select_texture_bank(bank);
  // Has to follow the selection, which clears the flag. Deselecting with bank 0 leaves it cleared
  // although the call succeeds.
  if (ok != 0 && (bank & 0xFFFF) != 0) s_gl.selected_bank_live_clut = 1;
  return ok;
}
