// The headless guest-program runner: side-loads a PS-X EXE into a fresh
// guest and runs it until it exits. A test tool, not part of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_state.h"

namespace guest_runner {

struct Result {
  int exit_code = 0;
  std::string output;     // what the guest printed
  std::string error;      // the refusal or failure message, empty on a clean exit
  uint64_t cycles = 0;    // guest cycles run
  uint64_t insns = 0;     // instructions interpreted
};

// Loads the file and runs it. Output is collected in the result and, when
// echo is set, written to standard output as it comes. A guest that has not
// exited after max_cycles guest cycles is stopped with an error.
Result run_file(const std::string& path, uint64_t max_cycles, bool echo);

// The same for an executable already in memory.
Result run_buffer(const std::vector<uint8_t>& exe, uint64_t max_cycles, bool echo);

// The same with a disc image in the CD-ROM drive: the devices are powered
// on and the image is mounted, the game counts as started at the entry
// (where the run begins), and every VBlank does the host frame's part of the overlay
// system (frame count, auto-capture tick, code provider poll). An image that
// cannot be opened is refused.
Result run_file_on_disc(const std::string& path, const std::string& image, uint64_t max_cycles, bool echo);

// The guest CPU context of the last run, as it ended.
const CPUState* last_context();

// Pictures of a run. prepare_pictures selects the software renderer and
// resets the GPU (power-on) at an internal scale of 1-4 (others refused with
// false); call it before configuring widescreen and before the run. After
// the run, display_picture reads the displayed area and wide_picture the
// native-wide picture (the displayed area with its margins), both at the
// internal scale; they return false with the reason when there is no such
// picture (display off, 24-bit display, native-wide not engaged).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3, row-major
};
bool prepare_pictures(int scale);
bool display_picture(Picture* out, std::string* error);
bool wide_picture(Picture* out, std::string* error);
// Writes a picture as an 8-bit RGB PNG to a temporary name renamed over path.
bool write_png(const std::string& path, const Picture& picture, std::string* error);

}  // namespace guest_runner
