// A stand-in launcher for the program tests: registered during static
// construction like the real one, it says how it was called and returns the
// value of FAKE_LAUNCHER_RESULT (0 when unset).
#include <cstdio>
#include <cstdlib>

#include "host/game_launcher.h"

namespace {

int fake_launcher(int argc, char** argv) {
  std::printf("fake launcher: argc=%d argv0=%s\n", argc, argc > 0 ? argv[0] : "");
  std::fflush(stdout);
  const char* result = std::getenv("FAKE_LAUNCHER_RESULT");
  return result != nullptr ? std::atoi(result) : 0;
}

struct Register {
  Register() { psx_game_launcher_register(fake_launcher); }
} s_register;

}  // namespace
