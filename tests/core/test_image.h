// A small generated image for the dispatch tests, written by hand in the
// compiled-function form: a kernel window at 0x500..0x4BA0 copied from ROM
// offset 0x1E4D4, a shell running from RAM 0x30000 keyed at ROM 0x1FC0A500,
// a few BIOS rows, and a game text page at 0x80010000 with one function
// entry and one resume point.
#pragma once

#include <cstdint>
#include <vector>

#include "core/cpu_state.h"

// What the image's functions saw: the row address and the pc on entry.
struct ImageCall {
  uint32_t row;
  uint32_t pc_on_entry;
};
extern std::vector<ImageCall> g_image_calls;
// Behaviour of every image function after recording the call (default:
// pc = 0, the flow ends).
extern void (*g_image_body)(CPUState* ctx, uint32_t row);

// Row addresses of the fixture.
enum : uint32_t {
  kImgKernelFn = 0x540,        // kernel function (RAM key)
  kImgKernelResume = 0x548,    // resume stub in the same body
  kImgReset = 0x1FC00000,      // ROM reset entry
  kImgShell = 0x1FC0A500,      // shell entry, keyed by its ROM address
  kImgGameEntry = 0x80010000,  // game function entry
  kImgGameResume = 0x80010010, // game resume point
};
