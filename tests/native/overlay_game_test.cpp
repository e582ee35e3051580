// The overlay game served by native libraries: the same output and the same
// guest cycles as the interpreted run, with the overlays' calls (into their
// own text, back into the game's and into the second library) going through
// the real dispatch fallback.
#include <gtest/gtest.h>

#include "core/psx_generated.h"
#include "interp/overlay_loader.h"
#include "tests/guest/runner/guest_runner.h"
#include "tests/native/overlay_game_cache.h"
#include "tests/support/disc_builder.h"

namespace {

constexpr uint64_t kBudget = 2000000000ull;

uint64_t served() {
  uint64_t n = 0;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
  return n;
}

TEST(OverlayGame, NativeRunMatchesTheInterpretedRun) {
  g_psx_cps_mode = 1;
  const guest_runner::Result interp = guest_runner::run_file(VELK_OVERLAY_GAME, kBudget, false);
  ASSERT_EQ(interp.exit_code, 0) << interp.error;
  ASSERT_NE(interp.output.find("00000960"), std::string::npos) << interp.output;

  disc_builder::TempDir tmp;
  const std::string root = overlay_game_cache::lay_out(tmp.path() / "cache", 0x1234u);
  overlay_loader_init(root.c_str(), "GAME", 0x1234u);
  ASSERT_EQ(overlay_loader_cache_file_count(), 2) << overlay_loader_last_msg();
  const guest_runner::Result native = guest_runner::run_file(VELK_OVERLAY_GAME, kBudget, false);
  ASSERT_EQ(native.exit_code, 0) << native.error;
  EXPECT_EQ(native.output, interp.output);
  EXPECT_EQ(native.cycles, interp.cycles);
  EXPECT_EQ(overlay_loader_library_count(), 2) << overlay_loader_last_msg();
  EXPECT_GT(served(), 1000u);
  // Only the game's own code (copy loop, rounds, callback) is still interpreted.
  EXPECT_LT(native.insns * 10, interp.insns * 6) << "the overlays ran natively";
}

}  // namespace
