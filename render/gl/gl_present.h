// What the host frame asks of the OpenGL and Vulkan presenters.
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
void gl_renderer_note_present_depth24(int depth24);
// The CPU copy of VRAM made current; CPU-side uploads flushed.
void gl_renderer_sync_cpu(void);
void gl_renderer_flush_cpu_uploads(void);
// Interpolation held (pause loops, 4:3 and movie frames) or resumed; the
// last picture shown again; the interpolator paces presents itself.
void gl_renderer_set_interpolation_suspended(int suspended);
void gl_renderer_present_hold_last(void);
int gl_renderer_interpolation_owns_cadence(void);
// The render thread and present thread, frame generation.
void gl_renderer_set_present_thread(int on, int slots);
bool gl_renderer_render_thread_start(int frames_in_flight);
void gl_renderer_frame_gen_configure(double display_hz, double guest_hz);
void gl_renderer_set_frame_generation(int on, int method);
void gl_renderer_render_thread_frame_boundary(void);
// Narrows a wide aspect to what the renderer can draw at a display width.
void gl_renderer_fit_wide_aspect(int display_width, int* num, int* den);

// Vulkan: the same presents (present_vram and present_wide answer 0 when
// the renderer is not running, present_wide also when there is no wide
// surface).
void vk_renderer_present_blank(void);
int vk_renderer_present_vram(int x, int y, int w, int h, int filter, int force_43);
int vk_renderer_present_wide(int base, int y, int h, int filter);
void vk_renderer_present_cpu(const uint32_t* pixels, unsigned w, unsigned h, int filter, int force_43);
}
