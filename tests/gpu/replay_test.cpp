/*
 * Replays recorded GPU command streams and compares the resulting display and VRAM pictures with
 * golden PNGs, then checks the stream parser's error messages and the PNG reader and writer that
 * the comparison relies on. The image getters take no arguments and return the state after the
 * latest run, so a replay has to succeed before they are called.
 */
#include <gtest/gtest.h>

#include <string>

#include "gpu/tools/gpu_replay.h"

#ifndef VELK_REPLAY_DIR
#error "VELK_REPLAY_DIR must name the golden replay folder"
#endif

namespace {

// A failed ASSERT returns from this helper only, so the caller still goes on to its next picture.
// The size checks come first because the loop indexes both buffers by the length of got.
void expect_same(const ReplayImage& got, const std::string& golden_path) {
  ReplayImage want;
  std::string error;
  ASSERT_TRUE(png_read_rgb(golden_path, &want, &error)) << error;
  ASSERT_EQ(got.width, want.width) << golden_path;
  ASSERT_EQ(got.height, want.height) << golden_path;
  // Counts differing colour bytes, not pixels; first is set only while the count is still 0. Byte
  // 10 in a picture 3 wide is pixel 3, at x 0, y 1.
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < got.rgb.size(); ++i)
    if (got.rgb[i] != want.rgb[i] && differing++ == 0) first = i;
  EXPECT_EQ(differing, 0u) << golden_path << ": first difference at pixel " << first / 3 << " (x "
                           << (first / 3) % got.width << ", y " << (first / 3) / got.width << ")";
}

class GpuReplay : public testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(GpuReplay, MatchesTheGoldenPictures) {
  const std::string base = std::string(VELK_REPLAY_DIR) + "/" + GetParam();
  // The 1x picture does not depend on the internal scale.
  for (int scale : {1, 2}) {
    std::string error;
    ASSERT_TRUE(gpu_replay_run_file(base + ".txt", scale, &error)) << error;
    expect_same(gpu_replay_display_image(), base + "_display.png");
    expect_same(gpu_replay_vram_image(), base + "_vram.png");
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, GpuReplay,
                         testing::Values("shapes", "textures", "blending", "transfers", "display24"));

TEST(GpuReplayFormat, ErrorsNameTheLine) {
  // Comments and blank lines count towards the line number, and a word of nine hex digits is
  // rejected, not truncated.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"gp0 E1000000\ngp0 zz\n", "line 2: bad hex word 'zz'"},
      {"# comment\n\ngp1\n", "line 3: gp1 without words"},
      {"gp0 123456789\n", "line 1: bad hex word '123456789'"},
      {"draw 1\n", "line 1: unknown item 'draw'"},
      {"read -1\n", "line 1: bad read count '-1'"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(gpu_replay_run_text(c.text, 1, &error));
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  // Accepted forms: optional 0x, either letter case, several words per line and a trailing
  // comment.
  EXPECT_TRUE(gpu_replay_run_text("gp0 0xE1000001 e2000000  # words\nvblank\nread 2\n", 1, &error)) << error;
  EXPECT_FALSE(gpu_replay_run_file("/nonexistent/stream.txt", 1, &error));
}

TEST(GpuReplayFormat, PngRoundTrip) {
  ReplayImage img;
  img.width = 3;
  img.height = 2;
  // Eighteen distinct bytes, 3 x 2 x 3, so swapped channels or rows cannot go unnoticed.
  img.rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  const std::string path = testing::TempDir() + "/roundtrip.png";
  std::string error;
  ASSERT_TRUE(png_write_rgb(path, img, &error)) << error;
  ReplayImage back;
  ASSERT_TRUE(png_read_rgb(path, &back, &error)) << error;
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.rgb, img.rgb);
  EXPECT_FALSE(png_write_rgb(path, ReplayImage{}, &error));
  std::remove(path.c_str());
}
