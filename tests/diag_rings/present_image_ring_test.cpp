// The present image ring: thumbnail widths, box scaling, the circle of 600
// slots, the switch and the freeze, and the two commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "diag/present_image_ring.h"
#include "tests/diag_rings/ring_test_util.h"
#include "tests/support/work_dir.h"

using ring_test::run;

namespace {

// Pushes synthetic pictures into the ring, reads the thumbnails back by frame or by sequence
// number, and compares sizes and bytes. A push scales the picture to 120 rows and stores it in
// 16-bit 565 colour, so the bytes read back have lost their low bits. A successful read hands over
// a buffer that the caller must release with std::free. Sequence numbers are expected to start at
// 1, so the tests need an empty ring at their start.
TEST(PresentImageRing, ThumbnailWidths) {
  // The width is w * 120 / h, held between 1 and 720: 640 x 480 gives 160, 4000 x 100 gives 4800
  // and is cut to 720, and 1 x 1000 gives 0 and is raised to 1. A size that is zero or negative
  // gives 0.
  const struct {
    int w, h, t;
  } cases[] = {{640, 480, 160}, {4000, 100, 720}, {1, 1000, 1}, {320, 240, 160}, {0, 10, 0}, {10, -1, 0}};
  for (const auto& c : cases) EXPECT_EQ(present_image_ring_thumb_w(c.w, c.h), c.t) << c.w << "x" << c.h;
}

TEST(PresentImageRing, ScaledPushAveragesBoxesAndReadsBackWithoutReplication) {
  // 4 x 240: the left half white, the right half (0x10, 0x20, 0x30); thumbnail 2 x 120.
  std::vector<uint32_t> px(4 * 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 4; ++x) px[size_t(y * 4 + x)] = x < 2 ? 0x00FFFFFFu : 0x00102030u;
  // One odd pixel in the first box: (0 + 0xFF * 3) / 4 = 0xBF for every channel.
  px[0] = 0;
  // The last argument is the row pitch in pixels, not bytes. The thumbnail is 4 * 120 / 240 = 2
  // wide, so each of its pixels averages a 2 x 2 box.
  present_image_ring_push_argb(7, px.data(), 4, 240, 4);
  uint8_t* rgb = nullptr;
  uint32_t w = 0, h = 0;
  ASSERT_EQ(present_image_ring_get_rgb(7, &rgb, &w, &h), 1);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 120u);
  // Row 0: (0xBF) -> 565 -> (0xB8, 0xBC, 0xB8); (0x10,0x20,0x30) -> (0x10, 0x20, 0x30).
  EXPECT_EQ(rgb[0], 0xB8);
  EXPECT_EQ(rgb[1], 0xBC);
  EXPECT_EQ(rgb[2], 0xB8);
  // 0x10, 0x20 and 0x30 have no bits below the 565 precision and come back unchanged.
  EXPECT_EQ(rgb[3], 0x10);
  EXPECT_EQ(rgb[4], 0x20);
  EXPECT_EQ(rgb[5], 0x30);
  // Row 1 is all white: 0xF8, 0xFC, 0xF8 (low bits not replicated).
  EXPECT_EQ(rgb[6], 0xF8);
  EXPECT_EQ(rgb[7], 0xFC);
  EXPECT_EQ(rgb[8], 0xF8);
  std::free(rgb);
}

TEST(PresentImageRing, PreparedPushFlipsAndChecksWidth) {
  std::vector<uint8_t> img(3 * 4 * 120, 0);
  // Each row is 12 bytes long and is tagged in its first byte with twice its index. The highest
  // tag is 238, so it fits in a byte and tells the rows apart.
  for (int row = 0; row < 120; ++row) img[size_t(row) * 12] = uint8_t(row * 2);
  present_image_ring_push(1, img.data(), 3, 12, 1);
  present_image_ring_push(2, img.data(), 0, 12, 0);    // width 0: ignored
  // 721 is one above the largest thumbnail width. If it were accepted, the copy would read past
  // the end of the 1440-byte image.
  present_image_ring_push(2, img.data(), 721, 12, 0);  // too wide: ignored
  present_image_ring_push(2, nullptr, 3, 12, 0);
  uint32_t lo = 0, hi = 0, n = 0;
  present_image_ring_span(&lo, &hi, &n);
  EXPECT_EQ(n, 1u);
  uint8_t* rgb = nullptr;
  uint32_t w = 0, h = 0;
  ASSERT_EQ(present_image_ring_get_rgb(1, &rgb, &w, &h), 1);
  // The last argument of the first push asked for a vertical flip, so row 119 comes out first. Its
  // tag is 119 * 2 = 238, which five bits reduce to 232.
  EXPECT_EQ(rgb[0], (238 >> 3) << 3);  // the first output row is source row 119
  std::free(rgb);
}

TEST(PresentImageRing, The601stPushOverwritesSlotZero) {
  std::vector<uint32_t> px(16 * 120, 0x00FF0000u);
  // Frames 1000 to 1600 are 601 pushes into 600 slots. Frame 1000, which had sequence 1, is lost,
  // and the spans become 1001 to 1600 and 2 to 601.
  for (uint32_t f = 1000; f < 1601; ++f) present_image_ring_push_argb(f, px.data(), 16, 120, 16);
  uint32_t lo = 0, hi = 0, n = 0, slo = 0, shi = 0;
  present_image_ring_span(&lo, &hi, &n);
  present_image_ring_sequence_span(&slo, &shi);
  EXPECT_EQ(lo, 1001u);
  EXPECT_EQ(hi, 1600u);
  EXPECT_EQ(n, 600u);
  EXPECT_EQ(slo, 2u);
  EXPECT_EQ(shi, 601u);
  uint8_t* rgb = nullptr;
  uint32_t w = 0, h = 0, frame = 0;
  EXPECT_EQ(present_image_ring_get_rgb(1000, &rgb, &w, &h), 0);
  EXPECT_EQ(present_image_ring_get_sequence_rgb(1, &rgb, &w, &h, &frame), 0);
  ASSERT_EQ(present_image_ring_get_sequence_rgb(601, &rgb, &w, &h, &frame), 1);
  EXPECT_EQ(frame, 1600u);
  std::free(rgb);
}

TEST(PresentImageRing, SameFrameTwiceTheLowerSlotWins) {
  std::vector<uint32_t> red(8 * 120, 0x00FF0000u), blue(16 * 120, 0x000000FFu);
  present_image_ring_push_argb(5, red.data(), 8, 120, 8);
  present_image_ring_push_argb(5, blue.data(), 16, 120, 16);
  uint8_t* rgb = nullptr;
  uint32_t w = 0, h = 0;
  ASSERT_EQ(present_image_ring_get_rgb(5, &rgb, &w, &h), 1);
  // The pushes differ in width so that the result shows which one was found. A lookup by frame
  // returns the earlier push here, not the latest one.
  EXPECT_EQ(w, 8u);
  std::free(rgb);
}

TEST(PresentImageRing, SwitchedOffAllocatesNothing) {
  setenv("PSX_PRESENT_IMAGE_RING", "0", 1);
  EXPECT_EQ(present_image_ring_accepting(), 0);
  std::vector<uint32_t> px(8 * 120, 1);
  present_image_ring_push_argb(5, px.data(), 8, 120, 8);
  // Capacity and height are reported even though nothing is stored; the other figures stay at 0.
  EXPECT_EQ(run(R"({"cmd":"present_image_ring_stats","id":1})"),
            "{\"id\":1,\"ok\":true,\"oldest\":0,\"newest\":0,\"count\":0,\"oldest_sequence\":0,\"newest_sequence\":0,"
            "\"frozen\":0,\"capacity\":600,\"height\":120}\n");
  // The variable would otherwise stay set for later tests in the same process, and the next one
  // expects the ring to accept pushes.
  unsetenv("PSX_PRESENT_IMAGE_RING");
}

TEST(PresentImageRing, FrozenDropsPushes) {
  EXPECT_EQ(present_image_ring_accepting(), 1);
  present_image_ring_set_frozen(1);
  EXPECT_EQ(present_image_ring_accepting(), 0);
  std::vector<uint32_t> px(8 * 120, 1);
  present_image_ring_push_argb(5, px.data(), 8, 120, 8);
  // Unfreezing before the count is read shows that the push was dropped, not held back until the
  // thaw.
  present_image_ring_set_frozen(0);
  // Starting at 9 proves that the call writes the 0. The span pointers that are not wanted may be
  // null.
  uint32_t n = 9;
  present_image_ring_span(nullptr, nullptr, &n);
  EXPECT_EQ(n, 0u);
}

TEST(PresentImageRing, Commands) {
  // The image paths below are relative, and file_size looks up a.png by the same name, so the
  // working directory must stay the same throughout the test.
  work_dir::ScopedWorkDir wd;
  EXPECT_EQ(run(R"({"cmd":"present_image_ring_get","id":2,"path":"a.png"})"),
            "{\"id\":2,\"ok\":false,\"error\":\"need frame or sequence and path\"}\n");
  EXPECT_EQ(run(R"({"cmd":"present_image_ring_get","id":2,"frame":3})"),
            "{\"id\":2,\"ok\":false,\"error\":\"need frame or sequence and path\"}\n");
  EXPECT_EQ(run(R"({"cmd":"present_image_ring_get","id":2,"frame":3,"path":"a.png"})"),
            "{\"id\":2,\"ok\":false,\"error\":\"image not in presented-image ring\"}\n");
  std::vector<uint32_t> px(640 * 480, 0x0000FF00u);
  present_image_ring_push_argb(3, px.data(), 640, 480, 640);
  // Asked for by frame, the reply has sequence -1. Asked for by sequence, as further down, it
  // gives both the sequence and the frame it belongs to.
  EXPECT_EQ(run(R"({"cmd":"present_image_ring_get","id":2,"frame":3,"path":"a.png"})"),
            "{\"id\":2,\"ok\":true,\"frame\":3,\"sequence\":-1,\"width\":160,\"height\":120}\n");
  // The raw pixels take 160 * 120 * 3 = 57600 bytes. A plain green picture would compress to far
  // less, so this also shows that the PNG data is stored uncompressed.
  EXPECT_GT(std::filesystem::file_size("a.png"), 160u * 120 * 3);
  EXPECT_EQ(run(R"({"cmd":"present_image_ring_get","id":2,"sequence":1,"path":"b.png"})"),
            "{\"id\":2,\"ok\":true,\"frame\":3,\"sequence\":1,\"width\":160,\"height\":120}\n");
  EXPECT_EQ(run(R"({"cmd":"present_image_ring_get","id":2,"frame":3,"path":"../c.png"})"),
            "{\"id\":2,\"ok\":false,\"error\":\"path outside the working directory\"}\n");
  // This path stays inside the working directory and passes that check; it fails later, on
  // writing, because the directory does not exist.
  EXPECT_EQ(run(R"({"cmd":"present_image_ring_get","id":2,"frame":3,"path":"nodir/c.png"})"),
            "{\"id\":2,\"ok\":false,\"error\":\"png write failed\"}\n");
  EXPECT_EQ(run(R"({"cmd":"present_image_ring_stats","id":1})"),
            "{\"id\":1,\"ok\":true,\"oldest\":3,\"newest\":3,\"count\":1,\"oldest_sequence\":1,\"newest_sequence\":1,"
            "\"frozen\":0,\"capacity\":600,\"height\":120}\n");
}

}  // namespace
