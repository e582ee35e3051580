// The OpenGL renderer's presentation and quality settings, as start-up and
// the host hand them over. Each is stored by the renderer and takes effect
// on the next frame (under the render-thread hand-over when it runs).
#pragma once

#include <cstdint>

namespace sdl {
struct Window;
}

extern "C" {

// Primitives with different texture windows share a textured batch while
// on; returns the switch as stored.
int gl_renderer_set_texture_window_batching(int on);
// The fast wide-surface path of the widescreen presentation; returns the
// switch as stored.
int gl_renderer_set_wide_fast(int on);
// The render thread's and frame generation's statistics as JSON members;
// the length written (0 or less: nothing).
int gl_renderer_render_thread_json(char* buf, int size);
int gl_renderer_frame_gen_json(char* buf, int size);
// Oversize triangles the wide-triangle recovery handled.
uint64_t gl_renderer_wide_triangle_recovery_count(void);
// Switches depth rendering; returns whether any precise-geometry rendering
// (depth, perspective colour or seams) is wanted afterwards.
int gl_renderer_set_pgxp_depth(int on);
// Whether the precise-depth buffer is in use; triangles drawn with precise
// depth, depth-buffer clears and seam triangles (each out optional); depth
// clears by reason: configuration, area, fill, threshold, present.
int gl_renderer_get_pgxp_depth(void);
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris);
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);
void gl_renderer_set_fmv_chroma_smoothing(int on);
// Texture level-of-detail mode and anisotropic filtering level.
void gl_renderer_set_texture_lod(int lod, int aniso);
void gl_renderer_set_accurate_blending(int on);
void gl_renderer_set_pgxp_color_perspective(int on);
void gl_renderer_set_pgxp_seam(int value);
void gl_renderer_set_pgxp_depth_threshold(float threshold);
void gl_renderer_set_scanlines(int on, float strength);
// Mask and bloom are clamped to 0..1.
void gl_renderer_set_crt(int on, float mask, float bloom);
// Invalid values give 4:3.
void gl_renderer_set_display_aspect(int num, int den);

// The context: created on the window (true on success), and shut down.
bool gl_renderer_init_context(sdl::Window* window);
void gl_renderer_shutdown(void);
// Software rasteriser at 1x as the authority with OpenGL presenting.
void gl_renderer_set_cpu_auth_dual(bool on);
// Whether that dual mode is on.
int gl_renderer_cpu_auth_dual(void);
// Re-uploads the whole VRAM from the CPU copy.
int gl_renderer_restage_vram_after_savestate(void);
// Drops cached present state so the next frame presents fresh.
void gl_renderer_invalidate_present(void);
// Takes VRAM over from a running render thread and makes the CPU copy of
// VRAM current.
void gl_renderer_sync_cpu(void);
// Reads the displayed area (x, y, w x h at 1x) from the scaled target as
// 32-bit pixels into dst (capacity pixels); a positive result with the
// delivered size on success.
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* dst, int capacity, int* out_w, int* out_h);
void gl_renderer_set_swap_interval(int interval);
// Reads (or queues the read of) the 16-bit pixels of a rectangle of VRAM
// into out, row after row, when the renderer can; 0 (nothing written)
// otherwise.
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out);
// Switches dynamic resolution; before the pipeline is ready returns the
// switch, afterwards the ceiling (0 when none).
int gl_renderer_set_dynamic_resolution(bool on);
// Post-process anti-aliasing: 0 off, 1 FXAA, 2 FXAA high quality.
void gl_renderer_set_post_aa(int mode);
// Temporal interpolation: on, blend, host refresh Hz, output rate, guest Hz.
void gl_renderer_set_interpolation(bool on, int blend, double host_hz, double rate_hz, double guest_hz);
void gl_renderer_set_interpolation_source(int source);
// Bezel artwork (8-bit RGBA pixels, copied); null or an empty size removes
// it. 1 on success or removal, 0 without a ready context.
int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height);

}  // extern "C"
