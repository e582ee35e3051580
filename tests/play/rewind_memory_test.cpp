// Rewind's memory on the running program: the kit's game in a window on a
// private X server with rewind at its default depth, the bytes the ring
// holds read through the debug port once it is full.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "tests/play/kit_run.h"
#include "tests/support/xvfb_display.h"

namespace {

using kit_run::json_int;
using kit_run::KitRun;
using kit_run::KitState;
using kit_run::wait_for;

// Rewind at its default depth on the running game keeps its snapshots as
// differences: once the ring is full, what it holds stays within 64 MiB
// (the figure is printed). Depth and interval are the defaults the
// launcher's "rewind" switch turns on.
TEST(StateRuns, RewindAtItsDefaultDepthFitsIn64MiB) {
  // Rewind counts the frames the window presents.
  xvfb::XvfbDisplay x;
  ASSERT_TRUE(x.started()) << x.error();
  KitRun run;
  run.presentation = {"--hidden-window", "--renderer", "software"};
  std::string status;
  int snaps = 0;
  const auto r = run.run(
      [&](int port, int) {
        for (int i = 0; i < 1200 && snaps < 50; ++i) {
          status = dbg_client::request(port, R"({"cmd":"rewind_status"})");
          snaps = json_int(status, "snaps");
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A few more captures once full: the oldest go.
        const KitState at = kit_run::read_state(port);
        wait_for(port, [&](const KitState& s) { return s.frame >= at.frame + 60; });
        status = dbg_client::request(port, R"({"cmd":"rewind_status"})");
      },
      {{"PSX_REWIND", "1"}, {"PSX_REWIND_DEPTH", std::nullopt}, {"PSX_REWIND_INTERVAL", std::nullopt},
       {"DISPLAY", x.name()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}});
  EXPECT_NE(r.out.find("velkarion: rewind on (interval=15 fmv=4 depth=50"), std::string::npos) << r.out;
  ASSERT_EQ(json_int(status, "snaps"), 50) << status << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(status, m, std::regex("\"bytes\":([0-9]+)"))) << status;
  const double mib = std::stod(m[1]) / (1024.0 * 1024.0);
  std::printf("rewind: %d snapshots at depth 50 hold %.2f MiB\n", json_int(status, "snaps"), mib);
  RecordProperty("rewind_mib", std::to_string(mib));
  EXPECT_GT(mib, 0.0);
  EXPECT_LE(mib, 64.0);
}

}  // namespace
