// Frame generation inside the OpenGL renderer: the switches and holds the
// host sets, the capture lists the render-thread executor fills with each
// guest frame's records, the planning step at every replayed present, and
// the status the diagnostics read.
#pragma once

#include <cstdint>

#include "render/gl/frame_gen.h"

// ---- Public -----------------------------------------------------------------

extern "C" {
// 1 reprojection, anything else replay ("redraw").
void gl_renderer_set_frame_generation_method(int method);
int gl_renderer_frame_generation_method(void);
// Generated and real presents (either pointer may be null).
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
// Share of the guest frame interval left to the real frame (0.35..1).
double gl_renderer_frame_gen_real_share(void);
}
// One source record for the next triangle: vertex keys, view-space x, y, z
// of the three vertices, their projection-plane distances and the screen
// positions the GPU received. Recorded only while the render thread records.
void gl_renderer_fg_source(const uint32_t keys[3], const int32_t camera[9], const int32_t distances[3],
                           const int32_t xs[3], const int32_t ys[3]);

// 1 while a generated frame is drawn: its draws land only in the private
// surfaces, so the CPU copy of VRAM is not drawn into and nothing is packed
// into the raw surface.
int fg_drawing(void);

// ---- Records ----------------------------------------------------------------

// The payload of a source record: 21 words.
struct FgSource {
  uint32_t keys[3];
  int32_t screen[6];  // x0, y0, x1, y1, x2, y2
  int32_t camera[9];  // view-space x, y, z of vertices 0, 1, 2
  int32_t dist[3];
};
static_assert(sizeof(FgSource) == 84, "source records are 84 bytes");

// One triangle drawn while capturing.
struct FgRawPrim {
  int32_t record;
  uint32_t hash;
  uint32_t vkey[3];
  float sx[3];
  float sy[3];
  float pos[9];
  float dist[3];
  int32_t area[4];
};
static_assert(sizeof(FgRawPrim) == 108, "raw primitives are 108 bytes");

struct FgDisplayBuffer {
  int32_t x, y, w, h;
};

enum : int { kFgStateWords = 27 };

// One captured guest frame.
struct FgList {
  uint8_t* bytes;
  uint64_t used;
  uint64_t cap;
  uint32_t* offsets;
  uint32_t count;
  uint32_t offsets_cap;
  FgPrimList prims;
  int32_t* map;
  uint32_t map_cap;
  int32_t state[kFgStateWords];
  int32_t complete;
  int32_t wide;
  int32_t x, y, w, h;
  int32_t wide_w, wide_margin, out_scale;
  int32_t smooth, force_4_3;
};

// One captured record in a list's byte buffer.
struct FgEntry {
  uint16_t op;
  uint16_t flags;
  uint32_t bytes;
};

// ---- Render thread: the executor's frame-generation steps ---------------------

// Clears the capture (setters and the render-thread start).
void fg_capture_reset(void);
// Capture of one replayed record (opcode below 40) while frame generation is
// on; the executor calls it after the measured frame was opened.
void fg_capture_record(int opcode, int flags, const void* payload, uint32_t bytes);
// The planning step at a replayed present (opcodes 31 and 32); skipped_last
// is the executor's note that it dropped the last stale present. 1 when the
// present was handled here; 0 when the executor replays it as usual.
int fg_on_present(int opcode, const void* payload, uint32_t bytes, uint64_t now, int skipped_last);
// The executor's replay of a present record (with its overlays); null
// restores the direct present of the record's argument words.
void fg_set_present_replay(int (*fn)(int opcode, const void* payload));
// The render thread's tick: draws the next generated frame of the pending
// interval when it is due, or shows the held-back real frame; returns the
// next deadline (monotonic ns) or 0.
uint64_t fg_tick(void* user, uint64_t now);
// The overlay swap of the held-back real frame: copies the finished W x H
// window picture instead of swapping. 1 when it did (the caller returns).
int fg_capture_real_swap(int W, int H);
// The GL context left the render thread: a pending interval ends with the
// real frame and the lists become invalid at the next present.
void fg_context_left(void);
// The guest frame boundary (main thread): notes the frame's arrival and
// flags a late guest frame for the next plan.
void fg_boundary_note(uint64_t now);
// The render thread's measured real-frame cost (CPU and GPU averages in
// seconds) and one swap's duration, as the planning budgets use them.
void fg_note_real_costs(double cpu_s, double gpu_s);
void fg_note_swap(double seconds);
// Completes the current capture list and picks the next one.
void fg_rotate(void);
// Shows the held-back real frame and ends the pending interval.
void fg_present_real(void);
// Trips the breaker and the ceiling.
void fg_trip(const char* reason);

// ---- Render thread: drawing a generated frame ------------------------------------

// Copies a rectangle between two framebuffers.
void fg_blit2(unsigned src_fbo, unsigned dst_fbo, int sx, int sy, int dx, int dy, int w, int h);
// Clears a new private surface and marks the next cost samples cold.
void fg_surface_warm(unsigned fbo);
// The private surfaces for the current scale; 1 when they exist.
int fg_surfaces_ensure(int wide);
// Restores the 27 drawing-state words.
void fg_state_apply(const int32_t state[kFgStateWords], int wide_current);
// Draws the source list again at phase into the (redirected) colour surface.
void fg_replay(const FgList* other, const FgList* source, unsigned wide_fbo, double phase);
// Draws the (redirected) colour surface into the window as a real present would.
void fg_compose(const FgList* source, unsigned wide_fbo, unsigned wide_tex, int smooth, int force_4_3);
// Draws and presents one generated frame of the planned interval at phase
// (0 the older real frame, 1 the newer); 1 when a frame was shown.
int fg_generate_frame(double phase);

// Reprojection: its programs and buffers (1 when ready; a failure switches
// reprojection off), their release, the picture warped into target at
// phase (0 when the caller must fall back to a full replay), the test of a
// triangle moving by itself, and one class-0 rectangle of the depth pass.
int rp_resources(void);
void rp_free(void);
int fg_reproject(const FgList* source, const FgList* other, unsigned target_fbo, int x0, int y0, int w, double phase,
                 float x_offset, int h, int S);
int rp_is_car(const FgPrimList* prims, uint32_t index);
int rp_push_quad(float x0, float y0, float x1, float y1, uint64_t* count);

// The context is gone: every frame-generation GL object went with it.
void fg_forget_gl_objects(void);

// ---- Inspection (diagnostics and tests) ---------------------------------------

const FgList* fg_list(int index);
int fg_list_index(int which);  // 0 current, 1 newer, 2 older
const FgDisplayBuffer* fg_display_buffers(int* count, int* current);
const FgCamFit* fg_last_fit(void);
// The reason the last present was not planned ("" when it was).
const char* fg_noplan_why(void);
const char* fg_reject_why(void);
int fg_last_plan(void);
