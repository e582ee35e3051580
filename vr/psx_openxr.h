// The head-mounted display service: the OpenXR layer's records (their
// layouts in render/gl/gl_openxr_records.h) and controls, handed to the
// OpenGL renderer as its OpenXR host and reached by the debug server.
// This configuration contains no OpenXR runtime: the service keeps neutral
// records, refuses to be enabled, names its stage "not_compiled" once an
// enable or disable was requested, and answers every request for a VR frame,
// view or layer with 0.
#pragma once

#include <cstdint>

#include "render/gl/gl_openxr_records.h"

extern "C" {
void psx_openxr_stats(PsxOpenXrStats* out);
void psx_openxr_input_snapshot(PsxOpenXrInput* out);
// Copies the hands record when rec->size is 240 (1); else 0.
int psx_openxr_hands(PsxOpenXrHands* rec);
// 1 when the request was carried out (this configuration: only disabling).
int psx_openxr_enable(int enable);
void psx_openxr_shutdown(void);
// Resets the hands record; 0.
int psx_openxr_recenter(void);
// 1 while an OpenXR session runs: any of the first four words of the
// statistics record is set (never here).
int psx_openxr_session_active(void);
// Fills the input record when rec->size is 96 (1); else 0.
int psx_openxr_input(PsxOpenXrInput* rec);
// 1 when all four conditions hold.
int psx_openxr_interp_gate(int a, int b, int c, int d);
// Frame, view and layer requests: no view, no frame, no quad layer, nothing
// submitted (0). Begin takes the frame's size and a value the caller passes
// through (the native surface's units per metre); the quad its distance,
// width and height in metres; end calls `copy` (null: none) for every
// swapchain image it wants filled.
int psx_openxr_view(int eye, PsxOpenXrEye* out);
int psx_openxr_begin(uint32_t width, uint32_t height, double value);
int psx_openxr_quad(double distance_m, double width_m, double height_m);
int psx_openxr_end(PsxOpenXrCopyFn copy);
// Metadata of a submitted picture (a stereo pair, a native frame).
void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle);
void psx_openxr_native_metadata(uint64_t frame);
// Hands the service to the OpenGL renderer (gl_openxr_install_host). Runs
// at the program's load and again at start-up.
void psx_openxr_register_renderer(void);
}
