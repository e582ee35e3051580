// The present thread: takes the buffer swap, which can block for a whole
// display refresh, off the render thread. The render thread draws each
// finished picture into one of 2 to 4 swap slots and hands the slot over
// with a GPU fence; the present thread waits for that fence on the GPU,
// copies the slot to the window, swaps, and hands back a fence that says
// when its copy has finished reading the slot.
//
// The generic part (thread, slots, FIFO, fences) knows nothing of GL: it is
// driven by callbacks. The renderer part supplies the GL callbacks, the
// shared context and the slot framebuffers.
#pragma once

#include <cstdint>

struct PtConfig {
  int32_t slots;                                          // 2..4
  int (*context)(void* user, int on);                     // on 1: make current (non-zero: success); 0: release
  uint64_t (*present)(void* user, int slot, uint64_t render_fence);  // returns the present fence
  void (*dispose)(void* user, uint64_t fence);            // may be null
  void* user;
};

enum PtSlotState : int32_t { kPtFree = 0, kPtRendering = 1, kPtQueued = 2, kPtPresenting = 3 };

struct PtStats {
  uint64_t submits, presents, waits, wait_ns, swap_ns_total, swap_ns_max;
  int32_t slots;
  int32_t queued_high;
};

// ---- Generic part ----------------------------------------------------------
// 1 when the thread runs with its context; 0 when refused or when the
// thread could not make its context current.
int pt_start(const PtConfig* config);
void pt_stop(void);
int pt_running(void);
// The slot the render thread draws into, -1 when not running.
int pt_current(void);
// Queues the current slot with its render fence and returns the next slot
// to draw into (-1 when not running). The present fence left on that slot
// goes to *present_fence when asked for (the caller waits on it and
// disposes of it), else it is disposed of here; *wait_ns gets the time
// spent waiting for a free slot.
int pt_submit(uint64_t render_fence, uint64_t* present_fence, uint64_t* wait_ns);
// Returns when nothing is queued or being presented.
void pt_drain(void);
void pt_get_stats(PtStats* out);
// The monotonic clock that times waits and presents, in nanoseconds; null
// restores the support clock.
void pt_set_clock(uint64_t (*now_ns)(void));
// The state of slot s (tests).
int pt_slot_state(int s);

// ---- Renderer part (render/gl/gl_present_thread_gl.cpp) --------------------
extern "C" {
// Asks for the present thread (want) with a slot count (2..4); it takes
// effect at the next render-thread start.
void gl_renderer_set_present_thread(int want, int slots);
int gl_renderer_present_thread_active(void);
int gl_renderer_present_thread_json(char* buf, int size);
// Frames presented on the render thread because the current slot's
// framebuffer was incomplete, since the present thread last started.
uint64_t gl_renderer_present_thread_fallbacks(void);
}

// The slots wanted (the clamped request) and whether the thread is wanted.
int pt_slots_wanted(void);
int pt_wanted(void);
// The render-thread start's step: sets the present thread up when wanted,
// not on, and a window and context exist (the renderer's context is
// current on the calling thread). 1 when it runs afterwards.
int pt_setup(void);
// Ends the present thread and frees its objects; the renderer's context is
// current on the calling thread afterwards.
void pt_end(void);
// The current slot's framebuffer at the window size; 0 when the present
// thread does not run or the slot's framebuffer is incomplete (the frame
// then goes to the window and is swapped on the render thread).
unsigned pt_target_fbo(void);
// The swap with the present thread running: 1 when the frame was handed
// to it, 0 when the caller must swap the window itself (the thread has
// then presented everything queued).
int pt_swap(void);
// The swap interval changed: the present thread applies it at its next
// present.
void pt_interval_changed(void);
// The internal format of slot textures created from now on (0: the one
// chosen at setup); tests use a format that cannot be drawn into.
void pt_set_slot_format(unsigned internal_format);
