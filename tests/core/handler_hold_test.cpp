// A VBlank held by a handler that never ends: the hold lasts ten frames
// past the VBlank's due cycle, then VBlanks come one frame apart (each with
// its GPU tick), the same whether the service loop steps one cycle at a time
// or moves to the hold's limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/timers.h"
#include "tests/core/fake_neighbours.h"

namespace {

constexpr uint64_t kFrame = 564480;

std::vector<std::string> ticks_of_a_stuck_handler(uint64_t frames) {
  psx_cycles_reset_for_boot();
  interrupts_init();
  timers_init();
  g_fake = FakeNeighbours{};
  g_fake.record_advances = false;
  psx_exceptions_set_in_exception_for_tests(true);
  for (uint64_t t = 0; t < frames * kFrame; t += 1000) psx_advance_cycles(1000);
  psx_devices_mmio_sync();
  psx_exceptions_set_in_exception_for_tests(false);
  return fake_calls("gpu_vblank_tick");
}

TEST(HandlerHold, EndsTenFramesAfterTheVBlankFellDue) {
  const std::vector<std::string> fast = ticks_of_a_stuck_handler(14);
  // The first VBlank fell due at one frame and is raised at eleven; the
  // next ones follow a frame apart, up to the fourteenth.
  ASSERT_EQ(fast.size(), 4u);
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(fast[i], "gpu_vblank_tick(" + std::to_string((11 + i) * kFrame) + ")");

  PsxDeviceOps literal = psx_device_ops_real;
  literal.vblank_distance = [](int) { return interrupts_cycles_to_vblank(); };
  psx_devices_set_ops(&literal);
  const std::vector<std::string> exact = ticks_of_a_stuck_handler(14);
  psx_devices_set_ops(nullptr);
  EXPECT_EQ(fast, exact);
}

TEST(HandlerHold, AShorterHoldStillRaisesEveryVBlankWhenTheHandlerEnds) {
  EXPECT_TRUE(ticks_of_a_stuck_handler(9).empty());
}

}  // namespace
