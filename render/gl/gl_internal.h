// The OpenGL renderer's shared internals: the GL entry-point table, the one
// renderer state record and the helpers every file of render/gl/ uses.
// Only render/gl/ includes this header (and through it the GL headers).
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <atomic>
#include <cstdint>

#include "render/gl/gl_renderer.h"
#include "render/gl/gl_vram.h"

namespace sdl {
struct Window;
struct GLContextState;
}  // namespace sdl

// ---- Entry points beyond GL 1.x -------------------------------------------
// Loaded in this order at initialisation; every call beyond GL 1.x goes
// through these pointers.
#define GL_REQUIRED_ENTRY_POINTS(X)                                      \
  X(glCreateShader, PFNGLCREATESHADERPROC)                               \
  X(glShaderSource, PFNGLSHADERSOURCEPROC)                               \
  X(glCompileShader, PFNGLCOMPILESHADERPROC)                             \
  X(glGetShaderiv, PFNGLGETSHADERIVPROC)                                 \
  X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)                       \
  X(glDeleteShader, PFNGLDELETESHADERPROC)                               \
  X(glCreateProgram, PFNGLCREATEPROGRAMPROC)                             \
  X(glAttachShader, PFNGLATTACHSHADERPROC)                               \
  X(glLinkProgram, PFNGLLINKPROGRAMPROC)                                 \
  X(glGetProgramiv, PFNGLGETPROGRAMIVPROC)                               \
  X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)                     \
  X(glUseProgram, PFNGLUSEPROGRAMPROC)                                   \
  X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)                   \
  X(glUniform1i, PFNGLUNIFORM1IPROC)                                     \
  X(glUniform1f, PFNGLUNIFORM1FPROC)                                     \
  X(glUniform2i, PFNGLUNIFORM2IPROC)                                     \
  X(glUniform4i, PFNGLUNIFORM4IPROC)                                     \
  X(glUniform2f, PFNGLUNIFORM2FPROC)                                     \
  X(glUniform4f, PFNGLUNIFORM4FPROC)                                     \
  X(glUniform4fv, PFNGLUNIFORM4FVPROC)                                   \
  X(glBlendColor, PFNGLBLENDCOLORPROC)                                   \
  X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC)                     \
  X(glBlendEquationSeparate, PFNGLBLENDEQUATIONSEPARATEPROC)             \
  X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC)                         \
  X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC)                         \
  X(glActiveTexture, PFNGLACTIVETEXTUREPROC)                             \
  X(glGenBuffers, PFNGLGENBUFFERSPROC)                                   \
  X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC)                             \
  X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC)                   \
  X(glBindBuffer, PFNGLBINDBUFFERPROC)                                   \
  X(glBufferData, PFNGLBUFFERDATAPROC)                                   \
  X(glBufferSubData, PFNGLBUFFERSUBDATAPROC)                             \
  X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)                 \
  X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)         \
  X(glBindFragDataLocationIndexed, PFNGLBINDFRAGDATALOCATIONINDEXEDPROC) \
  X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                         \
  X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                         \
  X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)                   \
  X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)               \
  X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC)           \
  X(glBlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC)                         \
  X(glGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC)                       \
  X(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC)                 \
  X(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC)                       \
  X(glRenderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC)                 \
  X(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC)

#define GL_OPTIONAL_ENTRY_POINTS(X)                        \
  X(glGenQueries, PFNGLGENQUERIESPROC)                     \
  X(glDeleteQueries, PFNGLDELETEQUERIESPROC)               \
  X(glBeginQuery, PFNGLBEGINQUERYPROC)                     \
  X(glEndQuery, PFNGLENDQUERYPROC)                         \
  X(glGetQueryObjectui64v, PFNGLGETQUERYOBJECTUI64VPROC)   \
  X(glGetQueryObjectiv, PFNGLGETQUERYOBJECTIVPROC)         \
  X(glQueryCounter, PFNGLQUERYCOUNTERPROC)                 \
  X(glDeleteProgram, PFNGLDELETEPROGRAMPROC)               \
  X(glMapBuffer, PFNGLMAPBUFFERPROC)                       \
  X(glUnmapBuffer, PFNGLUNMAPBUFFERPROC)                   \
  X(glMapBufferRange, PFNGLMAPBUFFERRANGEPROC)             \
  X(glFenceSync, PFNGLFENCESYNCPROC)                       \
  X(glWaitSync, PFNGLWAITSYNCPROC)                         \
  X(glDeleteSync, PFNGLDELETESYNCPROC)

#define GL_DECLARE_ENTRY(name, type) extern type p_##name;
GL_REQUIRED_ENTRY_POINTS(GL_DECLARE_ENTRY)
GL_OPTIONAL_ENTRY_POINTS(GL_DECLARE_ENTRY)
#undef GL_DECLARE_ENTRY
// The driver's own framebuffer bind, behind the redirect.
extern PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer);

// ---- Sampling ---------------------------------------------------------------
// Where the surfaces sample a pixel: this far right of and below the
// surface pixel's top-left corner, in surface pixels, at every internal
// scale (the vertex programs' u_shift maps a VRAM position p to surface
// position (p + u_shift) * scale). The console fills a pixel whose top-left
// corner lies inside a triangle or on its left or top edge; a sample point
// right at the corner would leave the edges to the rasteriser's own fill
// rule, one far from it would take in pixels whose corner lies just outside
// an edge. A rasteriser with eight sub-pixel bits rounds this offset to the
// corner, where the fill rule of GL's lower-left origin takes pixels on
// VRAM's top and left edges as the console does; a finer one keeps it,
// closer to the corner than any edge of a 1x triangle passes (1/511).
constexpr float kGlSampleOffset = 1.0f / 1024.0f;

// u_shift of a surface at the scale.
inline float gl_pixel_shift(int scale) { return (0.5f - kGlSampleOffset) / static_cast<float>(scale); }

// ---- Capacities -------------------------------------------------------------
enum : int {
  kGlFlatCap = 8196,        // flat batch vertices: flushed past 8,187, grown by at most six at a time
  kGlTexBatchCap = 8190,
  kGlTexVertexFloats = 27,  // 108 bytes
  kGlSiteSlots = 128,
  kGlCohRing = 65536,
  kGlUploadRects = 16,
  kGlConvBytes = 2097152,
  kGlBankCount = 65536,
};

// One record of the coherency ring (16 bytes, copied whole to callers).
struct CohEvent {
  uint32_t frame;
  uint8_t kind;
  uint8_t pad;
  int16_t x0, y0, x1, y1;
  uint16_t pad2;
};
static_assert(sizeof(CohEvent) == 16, "coherency record is 16 bytes");

// Coherency event kinds.
enum CohKind : uint8_t {
  kCohFlush = 1,
  kCohFill = 2,
  kCohCopySrc = 3,
  kCohCopy = 4,
  kCohDraw = 5,
  kCohPack = 6,
  kCohEnsure = 7,
  kCohPresent = 8,
  kCohUpload = 9,
  kCohPeek = 10,
  kCohDiff = 11,
};

// The renderer state record: every GL object, setting and bookkeeping value
// of the renderer. A GL name of 0 means the object does not exist.
struct GlState {
  // Context and readiness.
  sdl::Window* win = nullptr;
  sdl::GLContextState* ctx = nullptr;
  uint8_t raster_ok = 0;
  int swap_interval = 1;
  int interp_suspended = 0;
  int present_w = 0, present_h = 0;

  // Scale and limits.
  int req_scale = 1;
  int out_scale = 1;
  int hr_scale = 1;
  int hr_alloc = 0;
  int alloc_scale = 0;
  int gl_max_dim = 0;
  uint64_t vram_budget = 2147483648ull;
  int scale_clamp_reason = 0;
  int scale_alloc_retries = 0;
  int last_fbo_status = 0;
  uint8_t hiw = 0;
  float shift_hr = 0.f, shift_hi = 0.f;

  // Surfaces.
  GLuint raw_tex = 0, raw_fbo = 0;
  GLuint up_tex = 0;
  GLuint hr_tex = 0, hr_rb = 0, hr_fbo = 0;
  GLuint scratch_tex = 0, scratch_fbo = 0;
  int scratch_w = 0, scratch_h = 0;
  int scratch_refused_logged = 0;
  GLuint hiw_scratch_tex = 0, hiw_scratch_fbo = 0;
  int hiw_scratch_w = 0, hiw_scratch_h = 0;
  int hiw_scratch_refused_logged = 0;
  int hiw_tiles = 0;  // tiles of the high-resolution window (built with the window queue)
  GLuint present_tex = 0, present_vao = 0;
  GLuint interp_tex[3] = {0, 0, 0};
  uint8_t* conv = nullptr;

  // Programs.
  GLuint present_prog = 0, interp_prog = 0, geo_prog = 0, tex_prog = 0, blit_prog = 0, blit_hi_prog = 0,
         pack_prog = 0, stencil_prog = 0;
  // Vertex arrays and buffers.
  GLuint geo_vao = 0, geo_vbo = 0, tex_vao = 0, tex_vbo = 0, tb_vao = 0, tb_vbo = 0, blit_vao = 0,
         blit_vbo = 0, empty_vao = 0;
  uint64_t tb_ring_cap = 0, tb_ring_off = 0;

  // Uniform locations.
  int uPresTex = -1, uPresUvRect = -1;
  int uInterpPrev = -1, uInterpCurr = -1, uInterpAlpha = -1, uInterpUvRect = -1;
  int uGeoXoff = -1, uGeoXhalf = -1, uGeoXscale = -1, uGeoXcenter = -1, uGeoShift = -1, uGeoZbias = -1;
  int uTexVram = -1, uTexPalette = -1, uTexSemipass = -1, uTexSemimode = -1, uTexMaskset = -1,
      uTexAniso = -1, uTexAccurate = -1, uTexHd = -1, uTexXoff = -1, uTexXhalf = -1, uTexXscale = -1,
      uTexXcenter = -1, uTexShift = -1, uTexZbias = -1;
  int uBlitSrc = -1, uBlitPass = -1, uBlitMaskset = -1, uBlitSrcDiv = -1, uBlitSrcOff = -1, uBlitShift = -1;
  int uBhSrc = -1, uBhPass = -1, uBhMaskset = -1, uBhSrcDiv = -1, uBhSrcOff = -1, uBhShift = -1,
      uBhXoff = -1, uBhXhalf = -1;
  int uPackHr = -1, uPackScale = -1;
  int uStencilSrc = -1, uStencilOff = -1;

  // Drawing state (backend setters).
  int semi_en = 0, semi_mode = 0;
  int mask_set = 0, mask_check = 0;
  int tw_mask_x = 0, tw_mask_y = 0, tw_off_x = 0, tw_off_y = 0;
  int mod_r = 128, mod_g = 128, mod_b = 128, mod_raw = 0;
  int pc_valid = 0;
  float pc_x[3] = {0, 0, 0}, pc_y[3] = {0, 0, 0};
  int pq_valid = 0;
  float pq[3] = {0, 0, 0};
  int pz_valid = 0;
  float pz[3] = {0, 0, 0};
  int projected_uv_valid = 0;
  float proj_u[3] = {0, 0, 0}, proj_v[3] = {0, 0, 0};
  int pgxp_color_persp = 0;
  int accurate_blend = 1;

  // Drawing area and offset, scale and filter requests.
  int area_x1 = 0, area_y1 = 0, area_x2 = 1023, area_y2 = 511;
  int off_x = 0, off_y = 0;
  int tex_filter = 0;
  int tex_lod = 0, tex_aniso = 1;

  // Flat batch (triangles).
  float fb[kGlFlatCap * 6];
  int fb_n = 0;
  int fb_semi = -2, fb_mask = -1, fb_gate = 0, fb_depth = 0;

  // Textured batch (its vertices and key live with the batch code).
  int tb_n = 0;
  int tb_semi = -2;

  // Flush statistics and sites.
  uint64_t batch_total = 0;
  uint64_t batch_reason[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint32_t site_id[2][kGlSiteSlots];
  uint64_t site_count[2][kGlSiteSlots];
  int twin_batching = 0;

  // Coherency record.
  VramRect up_rects[kGlUploadRects];
  int up_nrects = 0;
  int gpu_dirty = 0;
  VramRect cpu_dirty{};
  VramRect pack_dirty{};
  VramRect stencil_stale{};
  int stencil_valid = 1;
  uint64_t present_dirty[32];
  uint64_t probe_dirty_marks = 0;
  int cpu_auth_dual = 0;
  int hd_native_authority = 0;
  uint8_t hd_authority_pending = 0;
  int depth24_skip_up = 0;
  uint16_t* vram = nullptr;
  int last_present_path = -1;

  // Primitive counters.
  uint64_t scene_prims = 0, scene_prims_tex = 0, bdg_prims = 0, bdg_applied = 0;

  // The current wide surface (its framebuffer, 0 none), the surfaces'
  // width and margin, its display x and the local view's shift.
  GLuint wide_cur = 0;
  int wide_w = 0, wide_off = 0, wide_cur_base = 0, wide_view_shift = 0;

  // Texture banks.
  GLuint* bank_tex = nullptr;
  GLuint selected_bank_tex = 0;
  int selected_bank_live_clut = 0;

  // Coherency event ring.
  CohEvent coh_ring[kGlCohRing];
  uint64_t coh_seq = 0;
  // The runtime upload counters: written by the thread that uploads (the
  // render thread while it runs), read by the host's report on the main
  // thread without taking the context.
  std::atomic<uint64_t> rt_up_diag[6];
  int rt_up_diag_on = -1;
  uint64_t wide_triangle_recovery_count = 0;
};

extern GlState s_gl;

// The sample offset of the colour surface in VRAM pixels.
inline double gl_sample_offset_vram() { return kGlSampleOffset / static_cast<double>(s_gl.hr_scale > 0 ? s_gl.hr_scale : 1); }

// ---- Context, programs and objects (gl_context.cpp) ------------------------
// Double buffering and an 8-bit stencil for the default framebuffer.
void gl_request_default_framebuffer(void);
GLuint build_program_ex(const char* vs, const char* fs, int dual);
// A new texture, bound to GL_TEXTURE_2D, sampled nearest and clamped to the
// edge, with no storage yet.
GLuint gen_nearest_tex(void);
// A new texture in *t, bound to GL_TEXTURE_2D, sampled linearly and clamped
// to the edge, with no storage yet.
void make_clamped_texture(GLuint* t);
GLuint make_tex(GLenum internal_format, int w, int h, GLenum format, GLenum type);
int make_fbo(GLuint* fbo, GLuint tex, GLuint rb);
void tex_vertex_layout(void);
// Leaves the GL state clean after a draw: blending off, equations add,
// stencil and scissor tests off, no vertex array, program or framebuffer.
void gl_leave_clean(void);
// Drains pending GL errors.
void gl_drain_errors(void);

// ---- Allocation trace (gl_shutdown.cpp) -------------------------------------
void at_tick(void);
void at_GenTextures(GLsizei n, GLuint* names);
void at_TexImage2D(GLenum internal_format, int w, int h, GLenum format, GLenum type, const void* pixels);
void at_DeleteTextures(GLsizei n, const GLuint* names);
void at_GenFramebuffers(GLsizei n, GLuint* names);
void at_DeleteFramebuffers(GLsizei n, const GLuint* names);
void at_GenRenderbuffers(GLsizei n, GLuint* names);
void at_DeleteRenderbuffers(GLsizei n, const GLuint* names);
void at_RenderbufferStorage(GLenum format, int w, int h);
// Deletes a surface's framebuffer, texture and renderbuffer (rb may be
// null), each only when it exists, and zeroes their names.
void delete_surface(GLuint* tex, GLuint* rb, GLuint* fbo);
void at_GenBuffers(GLsizei n, GLuint* names);
void at_DeleteBuffers(GLsizei n, const GLuint* names);
void at_BufferData(GLenum target, GLsizeiptr bytes, const void* data, GLenum usage);
// A texture sub-image upload from the call site `line`.
void at_TexSubImage2D(int line, int x, int y, int w, int h, GLenum format, GLenum type, const void* pixels);
void at_BlitFramebuffer(int x0, int y0, int x1, int y1, int dx0, int dy0, int dx1, int dy1, GLbitfield mask,
                        GLenum filter);
void at_note_swap(void);
// Framebuffers another context created and deleted (counted afterwards).
void at_count_framebuffers(int created, int deleted);
// Time source of the trace (support clock milliseconds; null restores it);
// tests inject their own.
void at_set_clock(uint64_t (*ms)(void));

// ---- Surfaces and scale (gl_scale.cpp) -------------------------------------
// Reads the GPU limits and the environment and chooses the scales (step 12
// of initialisation), with its messages.
void gl_choose_scale(int max_tex, int max_rb, int max_vp_w, int max_vp_h);
// Allocates the surfaces (step 15); 0 when initialisation must fail.
int gl_alloc_surfaces(void);

// ---- Batching (gl_batch.cpp) -------------------------------------------------
void batch_site_note(int table, int site);
void flush_flat_batch_impl(void);
void flush_tex_batch_impl(void);
// Notes the calling site and flushes the batch. A site is the source line
// plus 10,000 times the number of its file (kGlSiteFile, defined by every
// file that flushes), so sites stay distinct across files.
#define GL_SITE (kGlSiteFile * 10000 + __LINE__)
#define GL_FLUSH_FLAT()                  \
  do {                                   \
    batch_site_note(1, GL_SITE);         \
    flush_flat_batch_impl();             \
  } while (0)
#define GL_FLUSH_TEX()                   \
  do {                                   \
    batch_site_note(0, GL_SITE);         \
    flush_tex_batch_impl();              \
  } while (0)
#define GL_FLUSH_BATCHES() \
  do {                     \
    GL_FLUSH_FLAT();       \
    GL_FLUSH_TEX();        \
  } while (0)
// Blending and stencil of a batch (semi -1 opaque or 0..3; mask-set).
void gl_apply_blend_stencil(int semi, int mask);
// The same with the mask-check flag given (a recorded draw carries its own).
void gl_apply_blend_stencil_ex(int semi, int mask_set, int mask_check);
// The stencil alone: under the mask check only pixels without the mask bit
// are drawn; drawn pixels get the bit when `mask_set`.
void gl_apply_stencil(int mask_set, int mask_check);
// The geometry program, vertex array and buffer bound, `bytes` of `v`
// uploaded into the buffer.
void gl_geo_bind_upload(const float* v, GLsizeiptr bytes);
// Appends untextured vertices to the flat batch under a key, flushing first
// when the key differs or the batch is over `limit` vertices.
void flat_batch_append(int semi, int gate, int depth, int limit, const float* v, int n);

// ---- Geometry (gl_geometry.cpp) ----------------------------------------------
void hr_begin(int clip);
// A flat or Gouraud triangle (15-bit vertex colours) into the flat batch.
void gpu_geometry(const int xs[3], const int ys[3], const uint16_t colours[3], int semi);
// The same with colours given as 8-bit channels over 255 (the geometry
// program cuts them to five bits).
void gpu_geometry_rgb(const int xs[3], const int ys[3], const float (*rgb)[3], int semi);
// A Gouraud triangle's vertex colours (24-bit) as values of the console's
// colour planes (gpu/gpu_raster_rules.h) for the geometry program: the
// surface's interpolation then gives every pixel the plane's fixed-point
// value at the pixel.
void gl_gouraud_vertex_colours(const int xs[3], const int ys[3], const uint32_t colours[3], float out[3][3]);
// A line as the console draws it: its points, each a quad over one VRAM
// pixel, with the flat colour c0 (15-bit) or the shaded colours c0 to c1
// (24-bit) of the points.
void gl_line_points(int x0, int y0, int x1, int y1, uint32_t c0, uint32_t c1, int shaded, int semi);
void fill_segment(int x, int y, int w, int h, float r, float g, float b);
void mark_prim_dirty(const int* xs, const int* ys, int count);
// The backdrop gate of a primitive: 0 none, 1 stretched as a backdrop, 2
// stretched outside the centre band (textured edges).
int bd_prim_gate(const int* xs, int count, int textured);
// The flat rectangle of the direct table's GL side (w and h at least 1):
// two triangles, and across the wide margins when it spans the 4:3 part of
// the current wide surface.
void gl_flat_rect(int x, int y, int w, int h, uint16_t colour, int semi);

// ---- Render passes (gl_pass.cpp) ---------------------------------------------
// While a render pass is open, narrows the inclusive rectangle to the pass
// rectangle in place (it may become empty) and returns 1; otherwise leaves
// it and returns 0. Every primitive's scissor goes through it, so a pass
// draws nowhere its backup does not cover.
int gl_pass_clip(int* x1, int* y1, int* x2, int* y2);
// Forgets the pass backup (its surfaces belonged to another scale).
void gl_pass_backup_invalidate(void);
// 1 while a render-pass transaction is open.
int gl_pass_active(void);

// ---- Coherency (gl_coherency.cpp) --------------------------------------------
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload(void);
void pack_flush(void);
// Makes the CPU copy current; does nothing on the running render thread.
void ensure_cpu(void);
// The same on whichever thread holds the context, the render thread
// included (its private copy then takes the GPU content): for work that
// continues on the CPU copy, as a copy without room on the GPU does.
void readback_cpu_copy(void);
void flush_pack_if_sampling(int tpage_x, int tpage_y, int colour_mode, int clut_x, int clut_y);
// A CPU-authoritative mode holds (dual, HD-native authority or 24-bit skip).
int gl_cpu_authoritative(void);
void gl_coherency_reset(void);
// Carries out a request to enter HD-native authority that waited for the
// CPU-to-VRAM upload bracket to close; nothing when none waits.
void hd_authority_apply_pending(void);
void mark_present_dirty(int x0, int y0, int x1, int y1);
// Draws the staged rectangle [x0, x1] x [y0, y1] of `src` (at 1x, divided by
// `div`) into the bound colour surface with the two stencil passes of uploads.
void gl_blit_quad(float x0, float y0, float x1, float y1);
// Binds the colour surface at full size with scissor and stencil on and
// blending off, and the blit program reading `src` (at 1x, divided by
// `src_div`) with mask bit `maskset`; stencil writes go to bit 0.
void gl_begin_surface_blit(GLuint src, int maskset, int src_div);

// ---- Fill, copy, transfers (gl_transfer.cpp) --------------------------------
int stage_tex_grow(GLuint tex, int* cur_w, int* cur_h, int need_w, int need_h, const char* label, int* logged);

// ---- Diagnostics (gl_diag.cpp) -------------------------------------------------
void coh_event(uint8_t kind, int x0, int y0, int x1, int y1);

// ---- Stencils (gl_stencil.cpp) ----------------------------------------------
void rebuild_mask_stencils(void);
void wide_stencil_ready(void);
void rebuild_target_stencil(GLuint fbo, int w, int h);
// 1 when the rectangle was rebuilt, 0 when the scratch was refused.
int rebuild_target_stencil_tiled(GLuint fbo, int tw_total, int th_total, int x, int y, int w, int h);
