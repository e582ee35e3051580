// Save states on the running program over long runs, through the debug
// port: loads in the middle of play leave the interrupt poll's published
// resume site behind them, so later saves still find a safe resume address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/play/kit_run.h"

namespace {

using kit_run::json_int;
using kit_run::KitRun;
using kit_run::KitState;
using kit_run::slot_op;
using kit_run::wait_for;

std::string snapshot_status(int port) { return dbg_client::request(port, R"({"cmd":"snapshot_status"})"); }

// Saves and loads, over and over, while the game plays: every save finds a
// safe resume address, every load resumes, and between them (the debug
// port answers between frames, outside any poll) no poll site is published.
TEST(StateRuns, LoadsInALongRunLeaveNoPollSiteBehind) {
  KitRun run;
  std::vector<std::string> saves, loads, after_load;
  bool scene = false;
  const auto r = run.run([&](int port, int) {
    scene = wait_for(port, [](const KitState& s) { return s.phase == 2; }).phase == 2;
    if (!scene) return;
    for (int i = 0; i < 24; ++i) {
      saves.push_back(slot_op(port, "save", i % 3));
      const KitState at = kit_run::read_state(port);
      wait_for(port, [&](const KitState& s) { return s.frame >= at.frame + 7 + uint32_t(i % 5); });
      loads.push_back(slot_op(port, "load", i % 3));
      after_load.push_back(snapshot_status(port));
    }
  });
  ASSERT_TRUE(scene) << r.err;
  ASSERT_EQ(saves.size(), 24u);
  for (size_t i = 0; i < saves.size(); ++i) {
    EXPECT_EQ(json_int(saves[i], "last_ok"), 1) << "save " << i << ": " << saves[i];
    EXPECT_EQ(json_int(loads[i], "last_ok"), 1) << "load " << i << ": " << loads[i];
    EXPECT_EQ(json_int(after_load[i], "site"), 0) << "after load " << i << ": " << after_load[i];
  }
  EXPECT_EQ(r.err.find("no safe resume PC"), std::string::npos) << r.err;
}

}  // namespace
