// What the host frame asks of the OpenGL presenter (the Vulkan presents are
// in render/vk/vk_renderer.h).
#pragma once

#include <cstdint>

extern "C" {
// OpenGL: a black picture; a picture straight from VRAM (x, y, w, h,
// smoothing, 4:3); the wide surface (false when not available); a CPU
// picture (pixels, w, h, smoothing, 4:3, flags).
void gl_renderer_present_blank(void);
void gl_renderer_present_vram(int x, int y, int w, int h, int aa, int is_43);
bool gl_renderer_present_wide_fbo(int x, int y, int h, int aa);
void gl_renderer_present(const uint32_t* pixels, int w, int h, int aa, int is_43, int flags);
void gl_renderer_set_fmv_filter(int filter);
int gl_renderer_note_present_depth24(int depth24);
// CPU-side uploads flushed (gl_renderer_sync_cpu, in gl_renderer.h, makes
// the CPU copy of VRAM current).
void gl_renderer_flush_cpu_uploads(void);
// Interpolation held (pause loops, 4:3 and movie frames) or resumed; the
// last picture shown again; the interpolator paces presents itself.
void gl_renderer_set_interpolation_suspended(int suspended);
int gl_renderer_present_hold_last(void);
int gl_renderer_interpolation_owns_cadence(void);
// The render thread and present thread, frame generation.
void gl_renderer_set_present_thread(int on, int slots);
int gl_renderer_render_thread_start(int frames_in_flight);
void gl_renderer_frame_gen_configure(double display_hz, double guest_hz);
void gl_renderer_set_frame_generation(int on);
void gl_renderer_render_thread_frame_boundary(void);
// Blend of temporal interpolation: 0 linear, 1 change-adaptive, 2 hold.
void gl_renderer_set_interpolation_blend(int mode);
// Output gamma (0.5..3.0; within 0.005 of 1 is 1; not finite is 1); a
// change forces the next presents.
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma(void);
// Scanlines on, with their strength (out optional).
int gl_renderer_get_scanlines(float* strength);
int gl_renderer_has_bezel(void);
// Narrows a wide aspect to what the renderer can draw at a display width.
int gl_renderer_fit_wide_aspect(int display_width, int* num, int* den);

}
