// The software renderer's draw thread: the table SW_BACKEND queues its draws,
// fills, copies, VRAM writes and transfers in, and the state setters they
// read, in order, as small records of a bounded ring; one draw thread takes
// them in order and runs the same sw_ routines that run without it. Every
// call that reads what was drawn (VRAM reads and transfers out, displays,
// getters of drawn state) and every place that reads or writes the VRAM
// array directly drains the queue first, so the picture, every readback and
// every output are those of one thread.
//
// Nothing the GPU's timing uses comes back from the rasteriser: its draws
// return nothing, and the one getter the wrappers call between draws (the
// draw area) is answered from a copy kept on the queueing side.
//
// The queue is used while there are no wide surfaces (their drawing reads
// widescreen state of the CPU's thread); at internal scale 2-4 the draw
// thread is the rasteriser's one caller of the band workers
// (gpu/gpu_sw_bands.h), and a drain on any other thread leaves the pool idle.
// With wide surfaces, with the switch off, or on a machine with one hardware
// thread, every call runs at once on the caller's thread. Calls
// switching scale, the wide surfaces' size, texture filter or the renderer
// drain first and run at once; the wide view, target and clears are queued
// like the draws (the GPU sets the view every frame).
//
// One thread queues (the emulation thread, the rasteriser's one user); any
// thread may drain. The VRAM dirty-row marks are made by the draw thread for
// queued calls and by the queueing thread only after a drain, so they never
// race.
#pragma once

#include <atomic>
#include <cstdint>

// The switch (tests and benchmarks): off drains, stops the draw thread and
// makes every call run at once. The default is on where the machine has at
// least two hardware threads. The thread starts with the first queued call.
void sw_queue_set_enabled(int on);
int sw_queue_enabled(void);

// Queued calls not yet finished by the draw thread (for drains kept cheap).
extern std::atomic<uint64_t> g_sw_queue_pushed;
extern std::atomic<uint64_t> g_sw_queue_done;
void sw_queue_drain_wait(void);

// Bits of the setters whose last queued arguments the queueing side holds
// (gpu_sw_queue.cpp skips a setter that repeats them); a drain clears them.
extern std::atomic<uint32_t> g_sw_queue_known;

// Returns when every call queued so far has run. A no-op on the draw thread.
// Renderer state set by any other route than the SW_BACKEND slots (a direct
// sw_set_ call, sw_renderer_init, the faithful switch, another backend's
// table mirroring its state into the software renderer) is set after a drain,
// which makes the queueing side forget the setter arguments it skips repeats
// of.
inline void sw_queue_drain(void) {
  g_sw_queue_known.store(0, std::memory_order_relaxed);
  if (g_sw_queue_pushed.load(std::memory_order_relaxed) != g_sw_queue_done.load(std::memory_order_acquire))
    sw_queue_drain_wait();
}

// Tests: calls queued so far (a call run at once is not counted).
uint64_t sw_queue_count(void);

// The SW_BACKEND slots that queue (or, inactive, run at once) and those
// that drain and run at once.
int swq_set_texture_filter(int mode);
int swq_texture_filter(void);
void swq_set_semi_transparency(int enabled, int mode);
void swq_set_mask_bits(int set_mask, int check_mask);
void swq_set_texture_window(uint32_t value);
void swq_set_color_modulation(int r, int g, int b, int raw);
void swq_set_precise_triangle(int enabled, int x0, int y0, int x1, int y1, int x2, int y2);
void swq_set_perspective_triangle(int enabled, float w0, float w1, float w2);
void swq_fill_rect(int x, int y, int w, int h, uint16_t color);
void swq_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void swq_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);
void swq_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2,
                               int y2, uint32_t c2);
void swq_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                                int texpage);
void swq_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1,
                                       int y1, int u1, int v1, uint32_t c1, int x2, int y2,
                                       int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                       int texpage, int raw);
void swq_draw_flat_rect(int x, int y, int w, int h, uint16_t color);
void swq_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                            int texpage);
void swq_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                   uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void swq_draw_line(int x0, int y0, int x1, int y1, uint16_t color);
void swq_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
int swq_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int swq_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
void swq_vram_write(int x, int y, uint16_t pixel);
uint16_t swq_vram_read(int x, int y);
void swq_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
void swq_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
void swq_set_draw_area(int left, int top, int right, int bottom);
void swq_get_draw_area(int* left, int* top, int* right, int* bottom);
void swq_wide_configure(int width, int offset);
void swq_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void swq_wide_set_target(int base_x);
void swq_wide_disable_target(void);
void swq_wide_clear(int base_x, int y, int h, uint16_t color);
void swq_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides);
int swq_render_wide_display(uint32_t* out, int pitch, int base_x, int y, int h);
int swq_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base_x);
