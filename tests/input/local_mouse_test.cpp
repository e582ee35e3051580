// The local mouse policy's engine on injected times and fake host
// callbacks: the engaging click (consumed on press and release), the hold
// kinds 3 and 4 with a latched hold, the bound-hold notice, focus loss, a
// 250 ms stall, sample records and registration checks; and the SDL side's
// swallowing of suppressed controls without a policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/keybinds.h"
#include "host/local_mouse_engine.h"
#include "host/local_mouse_policy.h"
#include "host/sdl/sdl_adapter.h"

namespace {

constexpr uint64_t kMs = 1'000'000;

struct Fake {
  std::vector<uint32_t> kinds;
  std::vector<PSXModMouseEvent> events;
  std::vector<int> suppressed;
  std::vector<std::string> notices;
  int captures_on = 0, captures_off = 0;
  bool capture_ok = true;
  int allowed = 1;
  PSXModMouseSample next_sample{16, 1, 200, 60};
};
Fake g;

bool fake_capture(void*, bool enable) {
  (enable ? g.captures_on : g.captures_off) += 1;
  return enable ? g.capture_ok : true;
}
void fake_suppress(void*, int control) { g.suppressed.push_back(control); }
void fake_notice(void*, const char* text) { g.notices.push_back(text); }

int allowed_fn(uint32_t) { return g.allowed; }
void event_fn(const PSXModMouseEvent* e) {
  g.kinds.push_back(e->kind);
  g.events.push_back(*e);
}
void sample_fn(uint64_t, PSXModMouseSample* s) { *s = g.next_sample; }

class MouseEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    g = Fake{};
    host_.live = host_.focused = host_.pad_valid = host_.pad_analog = 1;
  }
  psx::LocalMousePolicy make(uint32_t hold_kind = 1) {
    psx::LocalMousePolicy e(psx::LocalMouseCallbacks{fake_capture, fake_suppress, fake_notice, nullptr});
    const PSXModMousePolicy p{32, hold_kind, allowed_fn, event_fn, sample_fn};
    EXPECT_TRUE(e.install(&p));
    g.kinds.clear();
    g.events.clear();
    return e;
  }
  // Frame at t ms (the left button seen up), then a left click at t + 1 ms.
  bool engage(psx::LocalMousePolicy& e, uint64_t t_ms) {
    e.update(t_ms * kMs, host_);
    e.sync_left(t_ms * kMs, false);
    return e.control((t_ms + 1) * kMs, (t_ms + 2) * kMs, psx::kMouseLeft, true, false);
  }
  psx::LocalMouseHost host_;
};

TEST_F(MouseEngine, TheEngagingClickIsConsumedOnPressAndRelease) {
  auto e = make();
  EXPECT_TRUE(engage(e, 1000));
  EXPECT_TRUE(e.captured());
  EXPECT_EQ(g.kinds, (std::vector<uint32_t>{1}));
  EXPECT_EQ(g.events[0].time, 1001 * kMs);
  EXPECT_EQ(g.suppressed, (std::vector<int>{psx::kMouseLeft}));
  e.motion(1003 * kMs, 1004 * kMs, 4.0, -2.0);
  EXPECT_EQ(g.kinds.back(), 2u);
  EXPECT_EQ(g.events.back().dx, 4.0);
  uint8_t x = 128, y = 128;
  e.sample(1005 * kMs, &x, &y);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 60);
  EXPECT_TRUE(e.control(1010 * kMs, 1011 * kMs, psx::kMouseLeft, false, false));  // its release too
  EXPECT_FALSE(e.captured());
  EXPECT_EQ(g.kinds.back(), 0u);
  // A second, later click is a new engagement; an unrelated release is not consumed.
  EXPECT_FALSE(e.control(1020 * kMs, 1021 * kMs, psx::kMouseLeft, false, false));
}

TEST_F(MouseEngine, NoEngagingWhileStartIsHeldOrTheStickMoves) {
  auto e = make();
  host_.start_pressed = 1;
  EXPECT_FALSE(engage(e, 1000));
  EXPECT_FALSE(e.control(1003 * kMs, 1004 * kMs, psx::kMouseLeft, false, false));  // its release is not consumed
  host_.start_pressed = 0;
  host_.stick_moved = 1;
  EXPECT_FALSE(engage(e, 1010));
  host_.stick_moved = 0;
  g.allowed = 0;
  EXPECT_FALSE(engage(e, 1020));
  EXPECT_EQ(g.captures_on, 0);
}

TEST_F(MouseEngine, HoldPressAndReleaseWithALatchedHold) {
  auto e = make(1);  // hold: the right mouse button
  // The right button already down at engage counts only after a release.
  e.control(999 * kMs, 999 * kMs, psx::kMouseRight, true, false);
  ASSERT_TRUE(engage(e, 1000));
  e.control(1003 * kMs, 1004 * kMs, psx::kMouseRight, true, false);
  EXPECT_EQ(g.kinds, (std::vector<uint32_t>{1}));
  e.control(1005 * kMs, 1006 * kMs, psx::kMouseRight, false, false);  // the release unlatches
  e.control(1007 * kMs, 1008 * kMs, psx::kMouseRight, true, false);
  e.control(1009 * kMs, 1010 * kMs, psx::kMouseRight, false, false);
  EXPECT_EQ(g.kinds, (std::vector<uint32_t>{1, 3, 4}));
  EXPECT_EQ(g.events[1].time, 1007 * kMs);
  EXPECT_EQ(g.events[2].time, 0u);
  // The left Alt key as the hold control.
  g = Fake{};
  auto alt = make(2);
  ASSERT_TRUE(engage(alt, 2000));
  alt.control(2003 * kMs, 2004 * kMs, psx::kMouseLeftAlt, true, false);
  EXPECT_EQ(g.kinds, (std::vector<uint32_t>{1, 3}));
}

TEST_F(MouseEngine, ABoundHoldShowsItsNoticeOnceAndSendsNoHold) {
  auto e = make(1);
  host_.hold_bound = 1;
  ASSERT_TRUE(engage(e, 1000));
  e.update(1003 * kMs, host_);
  EXPECT_EQ(g.notices, (std::vector<std::string>{"Mouse hold disabled: control is bound to P1"}));
  e.control(1004 * kMs, 1005 * kMs, psx::kMouseRight, true, false);
  e.control(1006 * kMs, 1007 * kMs, psx::kMouseRight, false, false);
  EXPECT_EQ(g.kinds, (std::vector<uint32_t>{1}));
  host_.hold_bound = 0;
  e.update(1008 * kMs, host_);
  host_.hold_bound = 1;
  e.update(1009 * kMs, host_);
  EXPECT_EQ(g.notices.size(), 2u);  // shown again after it cleared
}

TEST_F(MouseEngine, FocusLossAStallAndEscapeDisengage) {
  auto e = make();
  ASSERT_TRUE(engage(e, 1000));
  host_.focused = 0;
  e.update(1005 * kMs, host_);
  EXPECT_FALSE(e.captured());
  EXPECT_EQ(g.kinds.back(), 0u);
  EXPECT_EQ(g.captures_off, 1);
  host_.focused = 1;
  ASSERT_TRUE(engage(e, 1010));
  e.update(1261 * kMs, host_);  // more than 250 ms after the last update
  EXPECT_FALSE(e.captured());
  ASSERT_TRUE(engage(e, 1300));
  EXPECT_TRUE(e.control(1303 * kMs, 1304 * kMs, psx::kMouseEscape, true, false));
  EXPECT_FALSE(e.captured());
  EXPECT_EQ(g.suppressed.back(), psx::kMouseEscape);
  // Events from the future or older than 250 ms disengage.
  ASSERT_TRUE(engage(e, 1400));
  e.motion(1500 * kMs, 1402 * kMs, 1.0, 1.0);
  EXPECT_FALSE(e.captured());
  ASSERT_TRUE(engage(e, 1700));
  e.motion(1401 * kMs, 1702 * kMs, 1.0, 1.0);
  EXPECT_FALSE(e.captured());
}

TEST_F(MouseEngine, SampleRecordsAndHugeMotion) {
  auto e = make();
  ASSERT_TRUE(engage(e, 1000));
  g.next_sample = {16, 0, 1, 2};
  uint8_t x = 128, y = 128;
  e.sample(1003 * kMs, &x, &y);
  EXPECT_EQ(x, 128);  // active 0: the pad's stick stays
  EXPECT_TRUE(e.captured());
  g.next_sample = {16, 2, 1, 2};
  e.sample(1004 * kMs, &x, &y);
  EXPECT_FALSE(e.captured());  // active 2 disengages
  ASSERT_TRUE(engage(e, 1010));
  e.motion(1013 * kMs, 1014 * kMs, 2e9, 0.0);
  EXPECT_FALSE(e.captured());
}

TEST_F(MouseEngine, CaptureFailureShowsItsNoticeOnce) {
  auto e = make();
  g.capture_ok = false;
  EXPECT_TRUE(engage(e, 1000));
  EXPECT_FALSE(e.captured());
  EXPECT_TRUE(engage(e, 1010));
  EXPECT_EQ(g.notices, (std::vector<std::string>{"Mouse capture failed; native controls remain active"}));
}

TEST_F(MouseEngine, Registration) {
  psx::LocalMousePolicy e(psx::LocalMouseCallbacks{fake_capture, fake_suppress, fake_notice, nullptr});
  EXPECT_FALSE(e.install(nullptr));
  const PSXModMousePolicy bad_size{24, 0, allowed_fn, event_fn, sample_fn};
  EXPECT_FALSE(e.install(&bad_size));
  const PSXModMousePolicy bad_hold{32, 3, allowed_fn, event_fn, sample_fn};
  EXPECT_FALSE(e.install(&bad_hold));
  const PSXModMousePolicy no_fn{32, 0, allowed_fn, nullptr, sample_fn};
  EXPECT_FALSE(e.install(&no_fn));
  const PSXModMousePolicy good{32, 0, allowed_fn, event_fn, sample_fn};
  EXPECT_TRUE(e.install(&good));
  EXPECT_EQ(g.kinds, (std::vector<uint32_t>{0}));  // the new policy hears a reset
  EXPECT_FALSE(e.install(&good));                  // only one at a time
  e.clear();
  EXPECT_FALSE(e.installed());
  EXPECT_TRUE(e.install(&good));
}

TEST(MouseHost, RefusalsAndSuppressedControlsWithoutAPolicy) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_local_mouse_policy(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velkarion: local mouse policy rejected (null/invalid, struct_size 0 expected 32, or one is already "
            "registered)\n");
  EXPECT_FALSE(psx_local_mouse_installed());
  // A suppressed key is swallowed until its release, which lifts it.
  psx_keybinds_suppress_control(1, 41);
  sdl::Event down{};
  down.type = sdl::EVENT_KEY_DOWN;
  down.key.scancode = 41;
  EXPECT_TRUE(psx_local_mouse_event(&down));
  sdl::Event up = down;
  up.type = sdl::EVENT_KEY_UP;
  EXPECT_TRUE(psx_local_mouse_event(&up));
  EXPECT_FALSE(psx_local_mouse_event(&down));
  sdl::Event click{};
  click.type = sdl::EVENT_MOUSE_BUTTON_DOWN;
  click.mouse.button = 1;
  psx_keybinds_suppress_control(1, 513);
  EXPECT_TRUE(psx_local_mouse_event(&click));
  // Installed and cleared.
  const PSXModMousePolicy good{32, 0, allowed_fn, event_fn, sample_fn};
  EXPECT_EQ(psx_mod_set_local_mouse_policy(&good), 1);
  EXPECT_TRUE(psx_local_mouse_installed());
  psx_local_mouse_clear();
  EXPECT_FALSE(psx_local_mouse_installed());
}

}  // namespace
