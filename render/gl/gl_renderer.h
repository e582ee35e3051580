// The OpenGL renderer's presentation and quality settings, as start-up and
// the host hand them over. Each is stored by the renderer and takes effect
// on the next frame (under the render-thread hand-over when it runs).
#pragma once

extern "C" {

void gl_renderer_set_texture_window_batching(int on);
// The fast wide-surface path of the widescreen presentation.
void gl_renderer_set_wide_fast(int on);
void gl_renderer_set_pgxp_depth(int on);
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

}  // extern "C"
