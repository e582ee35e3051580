// SDL with the dummy video driver and its gamepad subsystem, virtual
// gamepads to plug in, and a fresh controller port, for the input tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "devices/sio.h"
#include "host/input_types.h"
#include "host/sdl/sdl_adapter.h"
#include "host/startup_state.h"

namespace input_test {

// Gives an input test SDL without a real display, gamepads it can operate itself and a controller
// port whose interrupts go nowhere. SdlInput starts SDL before the port; plug() then creates a
// VirtualPad, whose button() and axis() calls take effect at once. SDL keeps the pad's address for
// the rumble callback, so a pad must not move while attached, which is why plug() allocates each
// one separately. TearDown closes player 1's gamepad, then detaches the pads, and quits SDL last.
inline void no_irq(uint32_t, uint32_t) {}

// One virtual gamepad with every SDL2 gamepad button and the six axes.
struct VirtualPad {
  uint32_t id = 0;
  sdl::Joystick* joy = nullptr;
  std::vector<std::pair<uint16_t, uint16_t>> rumbles;

  // Static because SDL calls it through a plain function pointer; the pad comes back through
  // userdata.
  static int on_rumble(void* user, uint16_t low, uint16_t high) {
    static_cast<VirtualPad*>(user)->rumbles.emplace_back(low, high);
    return 0;
  }
  bool attach(const char* name, uint16_t vendor = 0, uint16_t product = 0) {
    sdl::VirtualJoystickDesc d{};
    d.type = sdl::JOYSTICK_TYPE_GAMEPAD;
    d.naxes = 6;
    d.nbuttons = 21;
    d.vendor_id = vendor;
    d.product_id = product;
    // One bit per button 0 to 20 (0x1FFFFF) and per axis 0 to 5; the masks have to agree with the
    // counts above.
    d.button_mask = (1u << 21) - 1u;
    d.axis_mask = 0x3F;
    d.name = name;
    d.rumble = on_rumble;
    d.userdata = this;
    id = sdl::AttachVirtualJoystick(&d);
    if (id == 0) return false;
    joy = sdl::OpenJoystick(id);
    return joy != nullptr;
  }
  void button(int b, bool down) {
    sdl::SetJoystickVirtualButton(joy, b, down);
    // A virtual input becomes visible to readers only with an update.
    sdl::UpdateGamepads();
  }
  void axis(int a, int16_t v) {
    sdl::SetJoystickVirtualAxis(joy, a, v);
    sdl::UpdateGamepads();
  }
  std::string guid() const {
    char text[40] = {};
    sdl::GetJoystickGUIDForID(id, text, sizeof text);
    return text;
  }
  void detach() {
    // The null and zero checks let TearDown detach a pad that a test has already pulled out or
    // that failed to attach.
    if (joy != nullptr) sdl::CloseJoystick(joy);
    joy = nullptr;
    if (id != 0) sdl::DetachVirtualJoystick(id);
    id = 0;
  }
};

class SdlInput : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO | sdl::INIT_GAMEPAD)) << sdl::GetError();
    sio_set_irq_sink_for_tests(no_irq);
    sio_init();
  }
  void TearDown() override {
    PlayerInput& p = g_players[0];
    if (p.gamepad != nullptr) sdl::CloseGamepad(p.gamepad);
    p = PlayerInput{};
    for (VirtualPad* v : pads_) v->detach();
    sio_set_irq_sink_for_tests(nullptr);
    sdl::Quit();
  }
  VirtualPad& plug(const char* name, uint16_t vendor = 0, uint16_t product = 0) {
    owned_.emplace_back(new VirtualPad);
    VirtualPad* v = owned_.back().get();
    EXPECT_TRUE(v->attach(name, vendor, product)) << sdl::GetError();
    pads_.push_back(v);
    return *v;
  }
  std::vector<std::unique_ptr<VirtualPad>> owned_;
  std::vector<VirtualPad*> pads_;
};

}  // namespace input_test
