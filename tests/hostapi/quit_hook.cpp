// A compiled-in stand-in for a mod: registered during static construction,
// its frame hook quits through the in-game menu's host function on the
// third host frame.
#include <cstdio>

#include "host/frame_services.h"
#include "host/host_api.h"

namespace {

int s_frames = 0;

void quit_on_third_frame(void) {
  s_frames += 1;
  std::printf("quit hook: frame %d\n", s_frames);
  std::fflush(stdout);
  if (s_frames == 3) psx_host_quit();
}

struct Register {
  Register() { mod_register_frame_hook(quit_on_third_frame); }
} s_register;

}  // namespace
