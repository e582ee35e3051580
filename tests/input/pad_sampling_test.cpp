// Pad sampling: the stick conversion, the gamepad word through the map in
// analog and digital mode, claimed chord buttons, wheels, a mod's
// presentation policy, the pad shortcuts, PSX_HOLD_PADS and the
// fast-forward speed, on SDL virtual gamepads and the serial port.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/mod_owned.h"
#include "host/pad_sampling.h"
#include "host/player_devices.h"
#include "tests/input/input_fixture.h"
#include "tests/input/pad_poll.h"

namespace {

using input_test::SdlInput;

struct StickCase {
  int x, y, dz, anti;
  uint8_t ox, oy;
};

TEST(Sticks, ConversionTable) {
  const StickCase cases[] = {
      {3277, 0, 3277, 0, 0x80, 0x80},      // exactly at the dead zone
      {0, -3277, 3277, 0, 0x80, 0x80},
      {32767, 0, 3277, 0, 0xFF, 0x80},     // full deflection
      {-32768, 0, 3277, 0, 0x00, 0x80},
      {0, 32767, 0, 0, 0x80, 0xFF},
      {3278, 0, 3277, 8000, 159, 0x80},    // just outside, with an anti-dead zone
      {23170, 23170, 3277, 0, 0xDA, 0xDA}, // diagonal: radial, not per axis
      {1000, 0, 32767, 0, 0x80, 0x80},     // dead zone 32767: always centred
      {0, 0, 0, 0, 0x80, 0x80},
      {16384, 0, -5, 40000, 0xFF, 0x80},   // clamps: dz below 0, anti above 32767
  };
  for (const StickCase& c : cases) {
    uint8_t x = 1, y = 1;
    psx_stick_to_dualshock(c.x, c.y, c.dz, c.anti, &x, &y);
    EXPECT_EQ(x, c.ox) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
    EXPECT_EQ(y, c.oy) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
  }
}

// Runs fn in a child process with name=value and returns its exit status,
// for the switches that are read once per process.
int in_child(const char* name, const char* value, const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (value != nullptr) setenv(name, value, 1); else unsetenv(name);
    std::fflush(stdout);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Environment, FastForwardSpeed) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{nullptr, 4}, {"", 4}, {"8", 8}, {"17", 4}, {"1", 4}, {"0", -1}, {"max", -1}, {"MAX", -1},
               {"Max", 4}, {" +12x", 12}, {"-3", 4}, {"abc", 4}, {"99999999999999999999", 4}, {"00", 4}};
  for (const auto& c : cases) {
    const int got = in_child("PSX_FAST_FORWARD_SPEED", c.value, [] { return manual_fast_forward_multiplier() & 0xFF; });
    EXPECT_EQ(got, c.expected & 0xFF) << (c.value ? c.value : "(unset)");
  }
}

TEST(Environment, HoldPads) {
  const struct {
    const char* value;
    int port0;
  } cases[] = {{"bfff", 0xBFFF}, {"BFFF,7fff", 0xBFFF}, {"1bfff", 0xBFFF}, {"zz", 0xFFFF}, {"", 0xFFFF}};
  for (const auto& c : cases) {
    const int got = in_child("PSX_HOLD_PADS", c.value, [] {
      sio_set_irq_sink_for_tests(input_test::no_irq);
      sio_init();
      sio_set_pad_state_slot(0, 0xFFFF);
      env_pad_hold_apply();
      sio_set_pad_state_slot(0, 0xFFFF);  // the next frame's sample...
      env_pad_hold_apply();               // ...is overridden again
      const int p0 = sio_get_pad_buttons_slot(0) == 0xBFFF ? 1 : sio_get_pad_buttons_slot(0) == 0xFFFF ? 0 : 2;
      return p0;
    });
    const int p0 = c.port0 == 0xBFFF ? 1 : 0;
    EXPECT_EQ(got, p0) << c.value;
  }
  testing::internal::CaptureStdout();
  in_child("PSX_HOLD_PADS", "bfff", [] {
    env_pad_hold_apply();
    std::fflush(stdout);
    return 0;
  });
  // The child's line goes to the same standard output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "velkarion: PSX_HOLD_PADS 1 port(s)\n");
  // A second word is counted (it goes to port 2, which the game does not read).
  testing::internal::CaptureStdout();
  in_child("PSX_HOLD_PADS", "bfff,7fff", [] {
    env_pad_hold_apply();
    std::fflush(stdout);
    return 0;
  });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "velkarion: PSX_HOLD_PADS 2 port(s)\n");
}

class Sampling : public SdlInput {
 protected:
  void SetUp() override {
    SdlInput::SetUp();
    load_input_ini(nullptr);  // the stock map
    controller_deadzone = 3277;
    g_p1_claimed_buttons = 0;
    g_direct_shortcut_allowed = 0;
    g_mod_controller_policy = {nullptr, 1, 0};
  }
  void TearDown() override {
    g_mod_controller_policy = {nullptr, 1, 0};
    SdlInput::TearDown();
  }
  input_test::VirtualPad& open(const char* name = "Test Pad", int mode = 1) {
    auto& pad = plug(name);
    g_players[0].device_kind = 2;
    g_players[0].pad_mode = mode;
    testing::internal::CaptureStdout();
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(g_players[0].gamepad, nullptr);
    return pad;
  }
  PsxNetPad capture(bool want_sticks = false) {
    PsxNetPad p{};
    EXPECT_EQ(capture_pad_slot_view(0, &p, false, want_sticks), 1);
    return p;
  }
};

TEST_F(Sampling, NothingDrivesAnEmptySlot) {
  PsxNetPad p{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(capture_pad_slot_view(0, &p, false, false), 0);
  EXPECT_EQ(p.buttons, 0xFFFF);
  EXPECT_EQ(p.valid, 0);
  EXPECT_EQ(capture_pad_slot_view(0, nullptr, false, false), 0);
}

TEST_F(Sampling, LeftStickIsTheDpadOnlyInDigitalMode) {
  auto& pad = open("Test Pad", 1);
  pad.axis(1, -32768);  // left stick up
  PsxNetPad a = capture();
  EXPECT_EQ(a.buttons, 0xFFFF);
  EXPECT_EQ(a.ly, 0x00);
  EXPECT_EQ(a.type, 1);
  g_players[0].pad_mode = 2;
  PsxNetPad d = capture();
  EXPECT_EQ(d.buttons, 0xFFFF & ~0x0010);
  EXPECT_EQ(d.ly, 0x80);  // digital: centred sticks
  EXPECT_EQ(d.type, 0);
}

TEST_F(Sampling, TriggersAndButtonsThroughTheMap) {
  auto& pad = open();
  pad.axis(4, 32767);  // left trigger
  pad.button(0, true); // A
  PsxNetPad a = capture();
  EXPECT_EQ(a.buttons, 0xFFFF & ~0x0100 & ~0x4000);  // L2 and Cross, even in analog mode
  // The game sees it through the serial port.
  sample_pad_into_sio();
  const auto answer = pad_poll::poll();
  EXPECT_EQ(answer[1], 0x73);
  EXPECT_EQ(pad_poll::buttons(answer), 0xFFFF & ~0x0100 & ~0x4000);
}

TEST_F(Sampling, AClaimedChordButtonDoesNotReachTheGame) {
  auto& pad = open();
  pad.button(10, true);  // right shoulder: R1
  EXPECT_EQ(capture().buttons, 0xFFFF & ~0x0800);
  g_p1_claimed_buttons = 1u << 10;
  EXPECT_EQ(capture().buttons, 0xFFFF);
}

TEST_F(Sampling, AHeldChordKeepsItsButtonFromTheGame) {
  // Fast-forward held on A alone, allowed without Back: the host frame
  // claims A while it is held, so Cross does not reach the game.
  auto& pad = open();
  g_direct_shortcut_allowed = 1u << 2;
  g_hotkey_pad_fast_forward = 1000 + 1;
  pad.button(0, true);
  host_frame_update_pad_claims();
  EXPECT_TRUE(hotkey_shortcut_down(2, g_hotkey_pad_fast_forward));
  EXPECT_EQ(capture().buttons, 0xFFFF);
  sample_pad_into_sio();
  EXPECT_EQ(pad_poll::buttons(pad_poll::poll()), 0xFFFF);
  pad.button(0, false);
  host_frame_update_pad_claims();
  pad.button(1, true);  // B: Circle still reaches the game
  EXPECT_EQ(capture().buttons, 0xFFFF & ~0x2000);
}

TEST_F(Sampling, AnyDeviceInputDrivesPlayerOneFromEveryGamepad) {
  setenv("PSX_DEV_INPUT", " Yes ", 1);
  auto& first = plug("First Pad", 0x1111, 1);
  auto& second = plug("Second Pad", 0x2222, 2);
  ASSERT_EQ(dev_any_input_enabled(), 1);
  g_players[0].device_kind = 0;  // no slot device: any-device input alone
  second.button(0, true);
  first.axis(2, 32767);
  PsxNetPad p = capture();
  EXPECT_EQ(p.buttons, 0xFFFF & ~0x4000);
  EXPECT_EQ(p.rx, 0xFF);
  EXPECT_EQ(p.type, 1);
  uint8_t sticks[4];
  EXPECT_EQ(psx_mod_read_local_pad_sticks(0, sticks), 1);
  EXPECT_EQ(sticks[2], 0xFF);
  EXPECT_EQ(psx_mod_read_local_pad_sticks(1, sticks), 0);
  EXPECT_EQ(psx_mod_read_local_pad_sticks(0, nullptr), 0);
  unsetenv("PSX_DEV_INPUT");
}

TEST_F(Sampling, AWheelIsAJogConWithItsSticksInDigitalMode) {
  auto& pad = open("Driving Force GT Wheel", 2);
  pad.axis(0, 32767);
  PsxNetPad p = capture();
  EXPECT_EQ(p.type, 2);
  EXPECT_EQ(p.lx, 0xFF);
}

int g_policy_calls = 0;
PSXModControllerPolicyInput g_policy_seen{};
int digital_policy(const PSXModControllerPolicyInput* in) {
  ++g_policy_calls;
  g_policy_seen = *in;
  return 2;
}
int bad_policy(const PSXModControllerPolicyInput*) { return 7; }

TEST_F(Sampling, AModPolicyChoosesThePresentedMode) {
  auto& pad = open();
  pad.button(11, true);   // D-pad up
  pad.axis(0, 20000);     // left stick right, outside the dead zone
  g_mod_controller_policy = {digital_policy, 2, 1};
  PsxNetPad p = capture();
  EXPECT_EQ(p.type, 0);
  EXPECT_EQ(g_policy_seen.struct_size, 48u);
  EXPECT_EQ(g_policy_seen.player, 1u);
  EXPECT_EQ(g_policy_seen.mode, 1u);
  EXPECT_EQ(g_policy_seen.stick_active, 1u);
  EXPECT_EQ(g_policy_seen.dpad_active, 1u);
  g_mod_controller_policy = {bad_policy, 1, 1};
  testing::internal::CaptureStderr();
  p = capture();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velkarion: mod controller policy returned invalid mode 7 (player 1)\n");
  EXPECT_EQ(p.type, 1);
}

TEST_F(Sampling, PadShortcuts) {
  auto& pad = open();
  EXPECT_FALSE(hotkey_shortcut_down(0, 1001));
  pad.button(0, true);  // A
  EXPECT_FALSE(hotkey_shortcut_down(0, 1001));  // a single-button chord needs Back
  EXPECT_FALSE(hotkey_shortcut_down(0, 1000));
  g_direct_shortcut_allowed = 1u << 1;
  EXPECT_TRUE(hotkey_shortcut_down(1, 1001));   // direct-allowed
  EXPECT_FALSE(hotkey_shortcut_down(0, 1001));  // not for this shortcut
  pad.button(4, true);  // Back
  EXPECT_TRUE(hotkey_shortcut_down(0, 1001));
  EXPECT_TRUE(hotkey_shortcut_down(0, 1));      // Back + button 0
  EXPECT_FALSE(hotkey_shortcut_down(0, 2));
  EXPECT_FALSE(hotkey_shortcut_down(0, 1000));
  EXPECT_FALSE(hotkey_shortcut_down(0, 0));
  EXPECT_FALSE(hotkey_shortcut_down(0, 1272));  // Back + right stick click
  pad.button(8, true);
  EXPECT_TRUE(hotkey_shortcut_down(0, 1272));
  EXPECT_FALSE(hotkey_shortcut_down(0, 1000 + (1 << 22)));  // SDL2 has no button 22
  EXPECT_FALSE(hotkey_shortcut_down(0, 1000 + (1 << 26)));
  pad.axis(3, 20000);
  EXPECT_TRUE(hotkey_shortcut_down(0, 107));    // axis 3 positive
  EXPECT_FALSE(hotkey_shortcut_down(0, 106));
  EXPECT_FALSE(hotkey_shortcut_down(0, 500));
}

}  // namespace
