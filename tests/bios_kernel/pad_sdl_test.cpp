// The BIOS's pad reading fed by a gamepad: a virtual SDL gamepad holds
// Cross, the host's pad sampling takes it into the controller port as at
// every frame, and tests/guest's pad_bios, booted in this process on the
// BIOS, finds it in the buffers InitPAD2/StartPAD2 fill at VBlank. The
// same program with Cross held through the host's environment runs in
// pad_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "core/cpu_state.h"
#include "devices/sio.h"
#include "host/pad_sampling.h"
#include "host/player_devices.h"
#include "host/startup_state.h"
#include "tests/input/input_fixture.h"
#include "tests/support/bios_boot.h"
#include "tests/support/disc_builder.h"

namespace {

class BiosPadGamepad : public input_test::SdlInput {};

TEST_F(BiosPadGamepad, CrossOnAGamepadReachesTheBuffersOfStartPAD2) {
  const struct {
    bool pressed;
    const char* port1;  // status, ID, the two button bytes
  } cases[] = {{true, "port1 00 41 FF BF 00 00\n"}, {false, "port1 00 41 FF FF 00 00\n"}};
  for (const auto& c : cases) {
    load_input_ini(nullptr);  // the stock map: South is Cross
    input_test::VirtualPad& pad = plug("Test Pad");
    g_players[0].device_kind = 2;
    g_players[0].pad_mode = 2;  // digital
    pad.button(0 /* South */, c.pressed);

    disc_builder::TempDir dir;
    const std::string disc = disc_builder::write_exe_disc(dir.path(), VELK_GUEST_PAD_BIOS);
    CPUState ctx{};
    sio_set_irq_sink_for_tests(nullptr);  // the console's own interrupt line
    ASSERT_EQ(bios_boot::power_on(&ctx, disc.c_str()), 1);
    // The host's start-up opens the player's gamepad and plugs the pad into
    // port 1; then a frame's sample.
    testing::internal::CaptureStdout();
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    sample_pad_into_sio();
    bios_boot::run(&ctx);
    const std::string console = bios_boot::console_text();
    EXPECT_NE(console.find(std::string("StartPAD2 1\n") + c.port1 + "port2 FF 00 00 00\n"), std::string::npos)
        << console;

    sdl::CloseGamepad(g_players[0].gamepad);
    g_players[0] = PlayerInput{};
    pad.detach();
  }
}

}  // namespace
