// velk_guest_run <program.exe> [--max-cycles N] [--png PREFIX] [--scale N]:
// runs a guest test program headless; prints what it prints and exits with
// its exit code. A refused executable or a failed run prints the reason on
// standard error and exits non-zero.
//
// With --png the program draws with the software renderer at the internal
// scale (--scale 1-4, default 4) and the displayed picture is written to
// PREFIX_display.png after the run, the native-wide picture to
// PREFIX_wide.png when native-wide widescreen shows one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/guest/runner/guest_runner.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: velk_guest_run <program.exe> [--max-cycles N] [--png PREFIX] [--scale 1-4]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  uint64_t max_cycles = 3386880000ull;  // 100 seconds of console time
  const char* png = nullptr;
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
    } else {
      return usage();
    }
  }
  if (png != nullptr && !guest_runner::prepare_pictures(int(scale))) {
    std::fprintf(stderr, "velk_guest_run: internal scale %ld not available\n", scale);
    return 2;
  }
  const guest_runner::Result r = guest_runner::run_file(argv[1], max_cycles, true);
  if (!r.error.empty()) std::fprintf(stderr, "velk_guest_run: %s\n", r.error.c_str());
  int code = r.exit_code;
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
