// velk_guest_run <program.exe> [--max-cycles N] [--png PREFIX] [--scale N] [--disc IMAGE]:
// runs a guest test program headless; prints what it prints and exits with
// its exit code. A refused executable or a failed run prints the reason on
// standard error and exits non-zero.
//
// With --png the program draws with the software renderer at the internal
// scale (--scale 1-4, default 4) and the displayed picture is written to
// PREFIX_display.png after the run, the native-wide picture to
// PREFIX_wide.png when native-wide widescreen shows one.
//
// With --disc the image is mounted in the CD-ROM drive and the game counts
// as started at its entry. When the image's folder holds a game.toml whose
// [runtime] overlay_cache is true, the overlay system starts as in the
// program, with that folder as the program folder: captures, the overlay
// cache and "overlay_toolchain" lie there. Every VBlank then does the host
// frame's part (frame count, auto-capture tick, code provider poll); after
// the guest has ended, a capture write or compile run in flight is carried
// through (at most 10 minutes) before the overlay system shuts down. A disc
// run ends with "velk_guest_run: cycles=N insns=N" and the overlay status
// lines on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/guest/runner/guest_runner.h"
#include "tests/guest/runner/runner_overlays.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: velk_guest_run <program.exe> [--max-cycles N] [--png PREFIX] [--scale 1-4] [--disc IMAGE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  uint64_t max_cycles = 3386880000ull;  // 100 seconds of console time
  const char* png = nullptr;
  const char* disc = nullptr;
  long scale = 4;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    char* end = nullptr;
    if (std::strcmp(argv[i], "--max-cycles") == 0) {
      max_cycles = std::strtoull(argv[i + 1], nullptr, 0);
    } else if (std::strcmp(argv[i], "--png") == 0 && argv[i + 1][0] != 0) {
      png = argv[i + 1];
    } else if (std::strcmp(argv[i], "--scale") == 0) {
      scale = std::strtol(argv[i + 1], &end, 10);
      if (end == argv[i + 1] || *end != 0 || scale < 1 || scale > 4) return usage();
    } else if (std::strcmp(argv[i], "--disc") == 0 && argv[i + 1][0] != 0) {
      disc = argv[i + 1];
    } else {
      return usage();
    }
  }
  if (png != nullptr && !guest_runner::prepare_pictures(int(scale))) {
    std::fprintf(stderr, "velk_guest_run: internal scale %ld not available\n", scale);
    return 2;
  }
  bool overlays = false;
  if (disc != nullptr) {
    std::string error;
    if (!runner_overlays::start(disc, &overlays, &error)) {
      std::fprintf(stderr, "velk_guest_run: %s\n", error.c_str());
      return 2;
    }
    if (overlays) runner_overlays::report(stderr, "start", false);
  }
  const guest_runner::Result r = disc != nullptr ? guest_runner::run_file_on_disc(argv[1], disc, max_cycles, true)
                                                 : guest_runner::run_file(argv[1], max_cycles, true);
  if (!r.error.empty()) std::fprintf(stderr, "velk_guest_run: %s\n", r.error.c_str());
  int code = r.exit_code;
  if (disc != nullptr) {
    if (overlays && !runner_overlays::finish(std::chrono::minutes(10))) {
      std::fprintf(stderr, "velk_guest_run: overlay work still in flight after 10 minutes; stopped\n");
      if (code == 0) code = 7;
    }
    std::fprintf(stderr, "velk_guest_run: cycles=%llu insns=%llu\n", static_cast<unsigned long long>(r.cycles),
                 static_cast<unsigned long long>(r.insns));
    if (overlays) runner_overlays::report(stderr, "end", true);
  }
  if (png != nullptr) {
    guest_runner::Picture pic;
    std::string error;
    const std::string display = std::string(png) + "_display.png", wide = std::string(png) + "_wide.png";
    if (!guest_runner::display_picture(&pic, &error) || !guest_runner::write_png(display, pic, &error)) {
      std::fprintf(stderr, "velk_guest_run: %s: %s\n", display.c_str(), error.c_str());
      if (code == 0) code = 6;
    }
    if (guest_runner::wide_picture(&pic, &error) && !guest_runner::write_png(wide, pic, &error)) {
      std::fprintf(stderr, "velk_guest_run: %s: %s\n", wide.c_str(), error.c_str());
      if (code == 0) code = 6;
    }
  }
  return code;
}
