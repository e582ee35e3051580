// The debug server's input commands reach the game: the kit's game
// (tests/guest/kit_game.c) reads its pad through the BIOS and the serial
// port each frame, and its state block shows the buttons it saw and what
// they did (the object's place, the effect played on a press of CROSS).
#include <gtest/gtest.h>

#include <string>

#include "tests/debug_server/dbg_client.h"
#include "tests/play/kit_run.h"

namespace {

using namespace kit_run;

constexpr uint32_t kCross = 0x4000, kRight = 0x0020, kUp = 0x0010;

// The pad word (active low) that holds the buttons given (1 = held).
std::string word(uint32_t held) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", 0xFFFFu & ~held);
  return buf;
}

TEST(DebugInput, InjectedButtonsAndRoutesReachTheGamesPad) {
  KitRun run("SCES-04471");
  KitState before, held, cleared, pressed, after_press, routed;
  std::string set_reply, status;
  const process_runner::Result r = run.run([&](int port, int) {
    // In the scene, past the save at its frame 100.
    before = wait_for(port, [](const KitState& s) { return s.phase == 2 && s.scene_frame > 110; });
    // set_input holds CROSS until cleared: the game sees it held, and one
    // press plays one effect.
    set_reply = dbg_client::request(port, R"({"cmd":"set_input","buttons":")" + word(kCross) + R"(","id":1})");
    held = wait_for(port, [](const KitState& s) { return s.buttons == kCross; });
    held = wait_for(port, [&](const KitState& s) { return s.scene_frame > held.scene_frame + 5; });
    status = dbg_client::request(port, R"({"cmd":"pad_status","id":2})");
    dbg_client::request(port, R"({"cmd":"clear_input","id":3})");
    cleared = wait_for(port, [](const KitState& s) { return s.buttons == 0; });
    // press holds RIGHT for 30 frames: the object moves right, then stops.
    dbg_client::request(port, R"({"cmd":"press","buttons":)" + std::to_string(0xFFFFu & ~kRight) + R"(,"frames":30,"id":4})");
    pressed = wait_for(port, [](const KitState& s) { return s.buttons == kRight; });
    after_press = wait_for(port, [&](const KitState& s) { return s.buttons == 0 && s.scene_frame > pressed.scene_frame; });
    after_press = wait_for(port, [&](const KitState& s) { return s.scene_frame > after_press.scene_frame + 3; });
    // A route of UP for 20 frames, then nothing.
    dbg_client::request(port, R"({"cmd":"input_route_clear","id":5})");
    dbg_client::request(port, R"({"cmd":"input_route_append","frames":20,"buttons":)" + std::to_string(0xFFFFu & ~kUp) +
                                  R"(,"id":6})");
    dbg_client::request(port, R"({"cmd":"input_route_append","frames":5,"buttons":65535,"id":7})");
    dbg_client::request(port, R"({"cmd":"input_route_start","id":8})");
    wait_for(port, [](const KitState& s) { return s.buttons == kUp; });
    routed = wait_for(port, [&](const KitState& s) { return s.buttons == 0 && s.obj_y < after_press.obj_y; });
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(set_reply.find("\"ok\":true"), std::string::npos) << set_reply;

  EXPECT_EQ(before.buttons, 0u);
  EXPECT_EQ(before.effects, 0u);
  EXPECT_EQ(held.buttons, kCross);
  EXPECT_EQ(held.effects, 1u);  // held, not pressed again
  EXPECT_NE(status.find("\"slot0\":{\"buttons\":\"0xBFFF\""), std::string::npos) << status;
  EXPECT_EQ(cleared.buttons, 0u);

  EXPECT_EQ(pressed.buttons, kRight);
  EXPECT_GT(after_press.obj_x, before.obj_x);
  EXPECT_EQ(after_press.obj_y, before.obj_y);
  EXPECT_EQ(after_press.buttons, 0u);

  EXPECT_LT(routed.obj_y, after_press.obj_y);
  EXPECT_EQ(routed.obj_x, after_press.obj_x);
  EXPECT_EQ(routed.buttons, 0u);
}

}  // namespace
