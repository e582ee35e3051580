// Dynamic resolution around the controllers: set-up from the settings and
// the environment, applying a level to a fake renderer, forcing, and the
// status reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "dynres/dynres_host.h"
#include "host/host_objects.h"
#include "host/host_settings.h"
#include "render/gl/gl_dynres.h"
#include "tests/hostapi/json_check.h"
#include "tests/support/disc_builder.h"

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

struct FakeRenderer {
  int ceiling = 4;
  int scale = 4;
  // When set, step_now returns 0 and leaves scale, clock and step count alone.
  int refuse = 0;
  int steps = 0;
  uint64_t ticks = 1000000;
  int display_lines = 1080;
  int mod_request = 0;
};
FakeRenderer& fake() {
  static FakeRenderer f;
  return f;
}

class DynresHost : public ::testing::Test {
 protected:
  void SetUp() override {
    fake() = FakeRenderer{};
    host_settings_reset();
    // Variables from the shell that runs the tests would otherwise change the set-up.
    unsetenv("PSX_DYNRES_FORCE");
    unsetenv("PSX_DYNRES_TRACE");
    g_gl_active = true;
    DynresServices& s = g_dynres_services;
    s = k_dynres_services_real;
    s.ceiling = [] { return fake().ceiling; };
    s.stats = [](GlDynresStats* out) {
      *out = GlDynresStats{};
      out->scale = fake().scale;
      out->ceiling = fake().ceiling;
      out->steps = uint64_t(fake().steps);
    };
    s.step_now = [](int level) {
      if (fake().refuse) return 0;
      // The clock moves only inside a step, so the measured step time is exact.
      fake().ticks += 5000;  // each step takes 5 ms
      fake().scale = std::min(std::max(level, 1), fake().ceiling);
      fake().steps += 1;
      return 1;
    };
    s.perf_counter = [] { return fake().ticks; };
    s.perf_frequency = [] { return uint64_t(1000000); };
    s.display_lines = [] { return fake().display_lines; };
    s.mod_internal_resolution_request = [] { return fake().mod_request; };
  }
  void TearDown() override {
    // Both calls still need the fake services, so the real table comes back after them. The second
    // one runs with GL inactive and leaves the feature disabled for whatever follows.
    dynres_setup();  // closes a trace
    g_gl_active = false;
    dynres_setup();
    g_dynres_services = k_dynres_services_real;
    unsetenv("PSX_DYNRES_FORCE");
    unsetenv("PSX_DYNRES_TRACE");
  }
  // Runs the set-up and returns what it printed, which lets tests compare the whole message, or
  // check that there was none.
  std::string setup() {
    CaptureStdout();
    dynres_setup();
    return GetCapturedStdout();
  }
};

TEST_F(DynresHost, FloorFromTheSettings) {
  struct {
    // Requests are in lines and a level is 240 lines, rounded up: 720 gives 3, 1080 gives 4.5 and
    // so 5, 200 gives 1. A min of -1 means "display", and 0 in an override column means not set; a
    // set min_env replaces min, as in the third row, where 1080 beats 720. With no display lines
    // known the floor is 1.
    int min, min_env, internal, internal_env, mod, display, ceiling;
    int floor, enabled;
    const char* line;
  } cases[] = {
      {720, 0, 0, 0, 0, 1080, 4, 3, 1, "velkarion: dynamic resolution on: 3x..4x (720..960 lines)\n"},
      {1, 0, 0, 0, 0, 1080, 4, 1, 1, "velkarion: dynamic resolution on: 1x..4x (240..960 lines)\n"},
      {720, 1080, 0, 0, 0, 1080, 8, 5, 1, "velkarion: dynamic resolution on: 5x..8x (1200..1920 lines)\n"},
      // The display's lines, 1080 / 240 rounded up and limited to the ceiling.
      {-1, 0, 0, 0, 0, 1080, 4, 4, 0, "velkarion: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n"},
      {-1, 0, 0, 0, 0, 0, 4, 1, 1, "velkarion: dynamic resolution on: 1x..4x (240..960 lines)\n"},
      // "display" follows the internal resolution when one is set: the mod's,
      // replaced by the environment's.
      {-1, 0, 480, 0, 0, 2160, 6, 2, 1, "velkarion: dynamic resolution on: 2x..6x (480..1440 lines)\n"},
      {-1, 0, 480, 0, 960, 2160, 6, 4, 1, "velkarion: dynamic resolution on: 4x..6x (960..1440 lines)\n"},
      {-1, 0, 480, 720, 960, 2160, 6, 3, 1, "velkarion: dynamic resolution on: 3x..6x (720..1440 lines)\n"},
      {200, 0, 0, 0, 0, 1080, 4, 1, 1, "velkarion: dynamic resolution on: 1x..4x (240..960 lines)\n"},
  };
  for (const auto& c : cases) {
    // Rows must not inherit settings from the row before.
    host_settings_reset();
    g_video_dynres_min = c.min;
    g_video_dynres_min_env = c.min_env;
    g_video_internal_res = c.internal;
    g_video_internal_res_env = c.internal_env;
    fake().mod_request = c.mod;
    fake().display_lines = c.display;
    fake().ceiling = c.ceiling;
    EXPECT_EQ(setup(), c.line) << c.min << " " << c.internal;
    EXPECT_EQ(g_dynres.fw.floor, c.floor);
    EXPECT_EQ(g_dynres.rt.floor, c.floor);
    EXPECT_EQ(g_dynres.fw.level, c.ceiling) << "both controllers start at the ceiling";
    EXPECT_EQ(g_dynres.rt.level, c.ceiling);
    EXPECT_EQ(g_dynres.enabled, c.enabled);
  }
}

TEST_F(DynresHost, CeilingOfOneIsOffAndSaysSoOnlyWhenRequested) {
  fake().ceiling = 1;
  // Dynamic resolution was not asked for, so the missing range is not worth a message.
  EXPECT_EQ(setup(), "");
  EXPECT_EQ(g_dynres.enabled, 0);
  g_video_dynres = 1;
  EXPECT_EQ(setup(),
            "velkarion: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or "
            "dual raster)\n");
  g_video_dynres_env = 0;  // the environment's "off" wins
  EXPECT_EQ(setup(), "");
  g_gl_active = false;
  fake().ceiling = 4;
  EXPECT_EQ(setup(), "") << "another renderer: nothing";
  EXPECT_EQ(g_dynres.enabled, 0);
  // Forcing is refused with -1 while another renderer is active.
  EXPECT_EQ(psx_dynres_force(2), -1);
}

TEST_F(DynresHost, EnvironmentForceEnablesEvenWhenInert) {
  // This floor equals the ceiling, so without a force the set-up ends up disabled. That makes the
  // enabled flag show whether the variable was accepted.
  g_video_dynres_min = -1;
  fake().display_lines = 1080;  // floor 4 = ceiling
  setenv("PSX_DYNRES_FORCE", "2", 1);
  setup();
  EXPECT_EQ(g_dynres.enabled, 1);
  EXPECT_EQ(g_dynres.fw.forced, 4) << "clamped to the floor";
  EXPECT_EQ(fake().scale, 4);
  // Zero, a negative number, a word and an empty value all count as no force. The forced level of
  // the previous set-up is gone too, since each set-up starts the controllers again.
  for (const char* bad : {"0", "-3", "x", ""}) {
    setenv("PSX_DYNRES_FORCE", bad, 1);
    setup();
    EXPECT_EQ(g_dynres.enabled, 0) << bad;
    EXPECT_EQ(g_dynres.fw.forced, 0) << bad;
  }
  // With the floor at 1 the same request for 2 is no longer clamped. Both controllers get it, so
  // it holds whichever of them is in charge.
  g_video_dynres_min = 1;
  setenv("PSX_DYNRES_FORCE", "2", 1);
  setup();
  EXPECT_EQ(g_dynres.fw.forced, 2);
  EXPECT_EQ(g_dynres.rt.forced, 2);
  EXPECT_EQ(fake().scale, 2);
}

TEST_F(DynresHost, TraceHeaderAndAnUnwritablePath) {
  disc_builder::TempDir dir;
  const std::string path = (dir.path() / "dynres.csv").string();
  setenv("PSX_DYNRES_TRACE", path.c_str(), 1);
  setup();
  ASSERT_NE(g_dynres.trace, nullptr);
  dynres_setup();  // closes it and opens it again
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // One header and not two, although the file was opened twice.
  EXPECT_EQ(text.str(), "t_s,level,load,late,vblank_hz,decision\n");
  // The parent directory does not exist, so the file cannot be created.
  setenv("PSX_DYNRES_TRACE", (dir.path() / "missing" / "dynres.csv").c_str(), 1);
  const std::string out = setup();
  EXPECT_EQ(g_dynres.trace, nullptr);
  EXPECT_EQ(g_dynres.enabled, 1) << "the run goes on";
  EXPECT_NE(out.find("dynamic resolution on"), std::string::npos);
}

TEST_F(DynresHost, ApplySteppingTimesTheStepAndRefusalRecordsNothing) {
  g_video_dynres_min = 1;
  setup();
  dynres_apply_level(4);
  EXPECT_EQ(fake().steps, 0) << "already there";
  dynres_apply_level(2);
  EXPECT_EQ(fake().scale, 2);
  EXPECT_EQ(g_dynres.step_ticks, 5000u);
  EXPECT_EQ(g_dynres.last_from, 4);
  EXPECT_EQ(g_dynres.last_to, 2);
  EXPECT_DOUBLE_EQ(g_dynres.last_step_ms, 5.0);
  EXPECT_EQ(g_dynres.step_traced, 1);
  // The estimate moves 30% of the way from the default 4 ms to the measured 5 ms: 4 + 1 * 0.3 =
  // 4.3 ms.
  EXPECT_NEAR(g_dynres.fw.step_cost_s, 0.004 + (0.005 - 0.004) * 0.3, 1e-12);
  fake().refuse = 1;
  // Cleared so that a refused step that still recorded itself would be noticed. The tick count
  // below likewise has to keep the value of the last real step.
  g_dynres.step_traced = 0;
  dynres_apply_level(3);
  EXPECT_EQ(fake().scale, 2);
  EXPECT_EQ(g_dynres.step_traced, 0);
  EXPECT_EQ(g_dynres.step_ticks, 5000u);
}

TEST_F(DynresHost, ForceAndReleaseThroughTheDebugFunctions) {
  g_video_dynres_min = 1;
  setup();
  EXPECT_EQ(psx_dynres_force(2), 2);
  EXPECT_EQ(fake().scale, 2);
  EXPECT_EQ(psx_dynres_force(0), 2) << "release keeps the current level";
  EXPECT_EQ(g_dynres.fw.forced, 0);
  // From here on the force goes to the render-thread controller, and the summary reads its level,
  // 1, instead of the 2 left in the other one.
  g_dynres.rt_mode = 1;
  EXPECT_EQ(psx_dynres_force(1), 1);
  EXPECT_EQ(g_dynres.rt.forced, 1);
  int enabled = -1, level = -1, floor = -1, ceiling = -1;
  psx_dynres_summary(&enabled, &level, &floor, &ceiling);
  // Each output pointer may be null.
  psx_dynres_summary(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(floor, 1);
  EXPECT_EQ(ceiling, 4);
}

TEST_F(DynresHost, StatusIsValidJsonAndTheBlockedLevelsStayInTheirBuffer) {
  // A high ceiling gives more blocked levels than the 256 byte buffer of that list can hold.
  fake().ceiling = 32;
  fake().scale = 32;
  g_video_dynres_min = 1;
  setup();
  const double now = double(fake().ticks) / 1e6;
  for (int mode = 0; mode < 2; ++mode) {
    g_dynres.rt_mode = uint8_t(mode);
    for (int l = 0; l < kDynresLevels; ++l) {
      // The offset by level makes each remaining time different and five characters long, from
      // 151.0 at level 1 upwards.
      g_dynres.fw.up_blocked_until[l] = now + 150.0 + l;
      g_dynres.rt.up_blocked_until[l] = now + 150.0 + l;
    }
    char buf[4096];
    psx_dynres_status_json(buf, sizeof buf);
    const std::string text = buf;
    // The reply is a list of members without the outer braces, so that a caller can put it into a
    // larger object.
    EXPECT_TRUE(json_check::valid("{" + text + "}")) << text;
    const size_t open = text.find("\"up_blocked\":{");
    ASSERT_NE(open, std::string::npos);
    const size_t close = text.find('}', open);
    // 14 is the length of the search text, from its first quote to the opening brace.
    const std::string object = text.substr(open + 14, close - open - 14);
    EXPECT_LT(object.size(), 256u);
    // Entries are 10 characters long up to level 9 and 11 after that, comma included. Levels 1 to
    // 22 take 90 + 13 * 11 - 1 = 232, while all 32 would need 342. The list is therefore cut, and
    // the JSON check above requires the cut to fall between entries.
    EXPECT_GE(object.size(), 232u);
    EXPECT_EQ(object.substr(0, 12), "\"1\":151.0,\"2");
    if (mode == 0) {
      EXPECT_EQ(text.substr(0, 39), "\"enabled\":1,\"requested\":0,\"ceiling\":32,");
    } else {
      EXPECT_EQ(text.substr(0, 28), "\"mode\":\"render_thread\",\"enab");
      EXPECT_NE(text.find("\"budget\":0.850"), std::string::npos);
      EXPECT_NE(text.find(",\"descent_armed\":1"), std::string::npos);
    }
  }
  // A small buffer is cut, never overrun.
  char small[16];
  std::memset(small, 'x', sizeof small);
  // The function is told 10 of the 16 bytes: nine characters and the terminator. The byte at index
  // 10 is the first one it must not touch.
  psx_dynres_status_json(small, 10);
  EXPECT_EQ(std::strlen(small), 9u);
  EXPECT_EQ(small[10], 'x');
}

}  // namespace
