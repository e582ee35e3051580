/*
 * Checks psx_projection_scale_load_config, which returns the [video] fov_scale of a TOML file and
 * reports on stderr when it cannot use it. read_scale writes the text, makes the call under
 * gtest's stderr capture and returns both outcomes, so value and report are checked together.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "config/projection_scale_config.h"
#include "config_test_util.h"

namespace {

struct Result {
  double scale;
  std::string err;
};

// gtest allows one stderr capture at a time, so a caller must not hold its own capture around this
// helper.
Result read_scale(const velk_test::TempDir& dir, const std::string& text) {
  const auto p = dir.write("game.toml", text);
  testing::internal::CaptureStderr();
  const double s = psx_projection_scale_load_config(p.string().c_str());
  return {s, testing::internal::GetCapturedStderr()};
}

const char* const kLine = "velkarion: [video] fov_scale ignored (%s); using 1.0 (faithful)\n";

// Swaps the two characters of the %s marker for the reason, giving the complete expected output;
// comparing with it also proves nothing else is printed.
std::string line(const std::string& why) {
  std::string l = kLine;
  l.replace(l.find("%s"), 2, why);
  return l;
}

}  // namespace

TEST(ProjectionScale, AcceptedValues) {
  velk_test::TempDir dir;
  struct Case {
    const char* text;
    double scale;
  } cases[] = {
      {"[video]\nfov_scale = 2\n", 2.0},
      {"[video]\nfov_scale = 1.25\n", 1.25},
      {"[video]\nfov_scale = 8.0\n", 8.0},
      {"[video]\nfov_scale = 1e-310\n", 1e-310},
      {"[game]\nname = \"K\"\n", 1.0},
      {"[video]\nwidth = 3\n", 1.0},
  };
  // The upper bound 8.0 is included, and 1e-310, a subnormal double, passes because the lower
  // bound is just > 0.
  for (const Case& c : cases) {
    const Result r = read_scale(dir, c.text);
    EXPECT_EQ(r.scale, c.scale) << c.text;
    EXPECT_EQ(r.err, "") << c.text;
  }
}

TEST(ProjectionScale, RefusedValuesFallBackWithOneLine) {
  velk_test::TempDir dir;
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"[video]\nfov_scale = 8.01\n", "must be > 0 and <= 8"},
      {"[video]\nfov_scale = 0\n", "must be > 0 and <= 8"},
      {"[video]\nfov_scale = -1\n", "must be > 0 and <= 8"},
      {"[video]\nfov_scale = inf\n", "must be > 0 and <= 8"},
      {"[video]\nfov_scale = nan\n", "must be > 0 and <= 8"},
      {"[video]\nfov_scale = \"2\"\n", "must be a number"},
  };
  // nan needs care in the range check: it compares false with both bounds, so testing for x <= 0
  // or x > 8 would let it through.
  for (const Case& c : cases) {
    const Result r = read_scale(dir, c.text);
    EXPECT_EQ(r.scale, 1.0) << c.text;
    EXPECT_EQ(r.err, line(c.why)) << c.text;
  }
}

TEST(ProjectionScale, UnreadableFiles) {
  velk_test::TempDir dir;
  for (const char* text : {"[video\n", "video = 3\n"}) {
    const Result r = read_scale(dir, text);
    EXPECT_EQ(r.scale, 1.0);
    // The reason depends on the parser, so just the fixed head and tail are compared; rfind with
    // position 0 is a prefix test.
    EXPECT_EQ(r.err.rfind("velkarion: [video] fov_scale ignored (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("); using 1.0 (faithful)\n"), std::string::npos);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_projection_scale_load_config((dir.path() / "missing.toml").string().c_str()), 1.0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("fov_scale ignored"), std::string::npos);
}
