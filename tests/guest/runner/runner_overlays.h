// The overlay system of the runner's disc runs: started from the game
// description beside the disc image, whose folder plays the program folder
// (capture file, overlay cache, "overlay_toolchain"), finished as the
// program finishes it, and reported on for the tests.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace runner_overlays {

// Reads "game.toml" in the folder of the image. When there is none the
// overlay system stays off and *on is false. When its [runtime]
// overlay_cache is true, the overlay start-up runs as the program runs it,
// with the image's folder as the program folder. False with the reason when
// the description cannot be read or the start-up fails.
bool start(const std::string& image, bool* on, std::string* error);

// After the guest has ended: a capture write or a compile run in flight is
// carried through (the capture handed to the code provider, the compile's
// cache rescan polled) for at most limit, then the overlay system shuts
// down in the program's order (compile stopped, writers joined, the final
// capture written). False when work was still in flight at the limit.
bool finish(std::chrono::milliseconds limit);

// "velk_guest_run: overlay <when> ..." lines: the loader's cache files,
// libraries and native dispatches; with full also the shadow verification
// and the compile status, each as its JSON object.
void report(FILE* out, const char* when, bool full);

}  // namespace runner_overlays
