/*
 * Feeds raw words to the GPU's GP0 port and checks the backend calls, VRAM, GPUREAD, GPUSTAT and
 * counters that result. The fixture installs a private copy of the software backend table in which
 * the line entries append text to g_calls, and the entries left alone still reach VRAM. The port
 * keeps its state between words, so several tests end by sending a fresh command: if the previous
 * transfer or poly-line had not finished, that command would be swallowed as data. Tests may swap
 * in more recorders after set-up, because the renderer works through the installed pointer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "tests/support/work_dir.h"

namespace {

std::vector<std::string> g_calls;

// The colour arrives already reduced to 15 bits, so FFFFFFh in a command is logged as c7FFF. The
// shaded recorder below gets its two colours still as 24 bits.
void rec_line(int x0, int y0, int x1, int y1, uint16_t c) {
  char b[96];
  std::snprintf(b, sizeof b, "line %d,%d-%d,%d c%04X", x0, y0, x1, y1, c);
  g_calls.push_back(b);
}
void rec_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  char b[96];
  std::snprintf(b, sizeof b, "sline %d,%d c%06X-%d,%d c%06X", x0, y0, c0, x1, y1, c1);
  g_calls.push_back(b);
}
void rec_fill(int x, int y, int w, int h, uint16_t c) {
  char b[96];
  std::snprintf(b, sizeof b, "fill %d,%d %dx%d c%04X", x, y, w, h, c);
  g_calls.push_back(b);
}
void rec_copy(int sx, int sy, int dx, int dy, int w, int h) {
  char b[96];
  std::snprintf(b, sizeof b, "copy %d,%d->%d,%d %dx%d", sx, sy, dx, dy, w, h);
  g_calls.push_back(b);
}
void rec_open(int flag) { g_calls.push_back("open " + std::to_string(flag)); }
void rec_semi(int e, int m) { g_calls.push_back("semi " + std::to_string(e) + " " + std::to_string(m)); }

struct Gp0Fixture : testing::Test {
  // A copy, so that replacing entries for one test leaves SW_BACKEND itself unchanged.
  GpuBackend table = SW_BACKEND;
  void SetUp() override {
    g_calls.clear();
    table.draw_line = rec_line;
    table.draw_shaded_line = rec_shaded_line;
    gr_set_table_for_tests(&table, 0);
    gpu_init();
  }
  // The table is a member of the fixture, so the renderer has to let go of the pointer before the
  // fixture is destroyed.
  void TearDown() override { gr_set_table_for_tests(nullptr, 0); }
  // VRAM is rows of 1024 halfwords. There is no bounds check: x must be 0 to 1023 and y 0 to 511.
  static uint16_t px(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
  static void send(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
  }
};

using Gp0Port = Gp0Fixture;
using Gp0Upload = Gp0Fixture;
using Gp0PolyLine = Gp0Fixture;
using Gp0Env = Gp0Fixture;

}  // namespace

TEST(Gp0WordCounts, TableOfOpcodes) {
  struct Range {
    uint32_t first, last;
    // -1 marks the poly-lines, whose length is open until a terminator, and 0 marks opcodes that
    // are no command.
    int words;
  } ranges[] = {
      {0x00, 0x01, 1},  {0x02, 0x02, 3},  {0x03, 0x1F, 1},  {0x20, 0x23, 4},  {0x24, 0x27, 7},
      {0x28, 0x2B, 5},  {0x2C, 0x2F, 9},  {0x30, 0x33, 6},  {0x34, 0x37, 9},  {0x38, 0x3B, 8},
      {0x3C, 0x3F, 12}, {0x40, 0x47, 3},  {0x48, 0x4F, -1}, {0x50, 0x57, 4},  {0x58, 0x5F, -1},
      {0x60, 0x63, 3},  {0x64, 0x67, 4},  {0x68, 0x6B, 2},  {0x6C, 0x6F, 3},  {0x70, 0x73, 2},
      {0x74, 0x77, 3},  {0x78, 0x7B, 2},  {0x7C, 0x7F, 3},  {0x80, 0x9F, 4},  {0xA0, 0xDF, 3},
      {0xE0, 0xEF, 1},  {0xF0, 0xFE, 0},  {0xFF, 0xFF, 1},
  };
  // Tracks the first opcode not yet covered, which proves that the ranges have neither gap nor
  // overlap and end exactly at FFh.
  uint32_t next = 0;
  for (const Range& r : ranges) {
    ASSERT_EQ(r.first, next);
    for (uint32_t op = r.first; op <= r.last; ++op) {
      EXPECT_EQ(gpu_gp0_command_word_count(op), r.words) << std::hex << op;
      EXPECT_EQ(gp0_command_word_count(op), r.words);
    }
    next = r.last + 1;
  }
  EXPECT_EQ(next, 0x100u);
}

TEST_F(Gp0Port, CommandsAreCollectedToTheirWordCount) {
  table.fill_rect = rec_fill;
  // Fill: the command executes only with its third word.
  send({0x02FFFFFF, 0x00100010});
  EXPECT_TRUE(g_calls.empty());
  send({0x00020020});
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], "fill 16,16 32x2 c7FFF");
  uint64_t nop, fill, draw, env, copy;
  gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
  EXPECT_EQ(fill, 1u);
  // This counter counts words, not commands: one fill has added 3.
  EXPECT_EQ(gpu_get_gp0_count(), 3u);
  EXPECT_EQ(gpu_get_opcode_count(0x02), 1u);
  // E0h and E7h-EFh are accepted and ignored; they are one-word commands.
  send({0xE0000000, 0xE7FFFFFF, 0xEF000000, 0x00000000, 0xFF000000});
  gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
  EXPECT_EQ(nop, 1u);
  EXPECT_EQ(env, 0u);
  EXPECT_EQ(gpu_get_opcode_count(0xEF), 1u);
}

TEST_F(Gp0Port, FillRectangleRounding) {
  table.fill_rect = rec_fill;
  // x is rounded down to a multiple of 16 and the width up: x 1023 becomes 1008, width 1 becomes
  // 16, and 3F1h (1009) becomes 1024. Width 0 stays 0, height 200h wraps to 0, and the backend is
  // called even then. Colour 123456h keeps the top five bits per channel: red 10, green 6, blue 2,
  // giving 08CAh.
  struct Case {
    uint32_t w0, w1, w2;
    const char* call;
  } cases[] = {
      {0x02000000, 0x000003FF, 0x00010001, "fill 1008,0 16x1 c0000"},
      {0x020000F8, 0x00000000, 0x000103F1, "fill 0,0 1024x1 c001F"},
      {0x02FF0000, 0x01FF0005, 0x02000000, "fill 0,511 0x0 c7C00"},
      {0x02123456, 0x00400000, 0x00010020, "fill 0,64 32x1 c08CA"},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    send({c.w0, c.w1, c.w2});
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], c.call);
  }
}

TEST_F(Gp0Port, FillWrapsInVram) {
  send({0x020000F8, 0x000003FF, 0x00010001});  // 16 x 1 at 1008
  EXPECT_EQ(px(1008, 0), 0x001F);
  EXPECT_EQ(px(1023, 0), 0x001F);
  // The rounded run covers columns 1008 to 1023 exactly, so column 0 is not touched.
  EXPECT_EQ(px(0, 0), 0);
}

TEST_F(Gp0Port, CopyDecodesSizesWithZeroMeaningFull) {
  table.copy_rect = rec_copy;
  // Size word 0 stands for the full 1024 x 512. Each position word has y in the high half and x in
  // the low half.
  send({0x80000000, 0x01FF03FF, 0x00020003, 0x00000000});
  send({0x9F000000, 0x00050006, 0x00070008, 0x00100020});
  EXPECT_EQ(g_calls, std::vector<std::string>({"copy 1023,511->3,2 1024x512", "copy 6,5->8,7 32x16"}));
}

TEST_F(Gp0Upload, ThreeByOneExpectsTwoWordsAndIgnoresTheLastHalf) {
  // Three pixels need two words, low half first, so BEEFh is the padding half and must not reach
  // column 7.
  send({0xA0000000, 0x00050004, 0x00010003, 0x00020001, 0xBEEF0003});
  EXPECT_EQ(px(4, 5), 1);
  EXPECT_EQ(px(5, 5), 2);
  EXPECT_EQ(px(6, 5), 3);
  EXPECT_EQ(px(7, 5), 0);
  // The port is idle again: the next word is a command.
  table.fill_rect = rec_fill;
  send({0x02000000, 0, 0x00010001});
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(Gp0Upload, WrapsAtTheRightEdgeAndCommitsWhatLanded) {
  // Static because a lambda stored in a plain function pointer cannot capture a local.
  static std::vector<uint16_t> committed;
  table.vram_transfer_in = [](int x, int y, int w, int h, const uint16_t* p) {
    committed.assign(p, p + w * h);
    SW_BACKEND.vram_transfer_in(x, y, w, h, p);
  };
  table.vram_upload_open = rec_open;
  send({0xA0000000, 0x000A03FC, 0x00010008});  // 8 x 1 at (1020, 10)
  EXPECT_EQ(g_calls, std::vector<std::string>({"open 1"}));
  send({0x00020001, 0x00040003, 0x00060005, 0x00080007});
  EXPECT_EQ(g_calls, std::vector<std::string>({"open 1", "open 0"}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(px(1020 + i, 10), i + 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(px(i, 10), i + 5);
  // The commit hands over the pixels in the order they were sent, as one unbroken 8-pixel run,
  // although they sit on both sides of the wrap in VRAM.
  EXPECT_EQ(committed, std::vector<uint16_t>({1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(Gp0Upload, MaskCheckDropsPixelsButKeepsTheirPlace) {
  // Bit 15 is the mask bit that protects this pixel from the upload below.
  gpu_get_vram()[20 * 1024 + 11] = 0x8000 | 0x0111;
  send({0xE6000003});  // set and check
  send({0xA0000000, 0x0014000A, 0x00010004, 0x00020001, 0x00040003});
  EXPECT_EQ(px(10, 20), 0x8001);
  EXPECT_EQ(px(11, 20), 0x8111);
  // The second value was dropped at column 11, yet the third still lands in column 12. Written
  // pixels gain bit 15 from the set flag.
  EXPECT_EQ(px(12, 20), 0x8003);
  EXPECT_EQ(px(13, 20), 0x8004);
}

TEST_F(Gp0Upload, SizeZeroMeansWholeVram) {
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  send({0xA0000000, 0, 0});
  const uint32_t words = 1024 * 512 / 2;
  // Sends one word less than the 262144 needed, so the port must still be waiting for data.
  for (uint32_t i = 0; i < words - 1; ++i) gpu_write_gp0(0x00010001u);
  // Still collecting data: a command-looking word is pixel data.
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
  // The top byte is 02h, the fill opcode, but the word must end up as the last two pixels.
  gpu_write_gp0(0x02040201);
  EXPECT_EQ(px(1022, 511), 0x0201);
  EXPECT_EQ(px(1023, 511), 0x0204);
  EXPECT_EQ(px(2, 0), 1);
  table.fill_rect = rec_fill;
  send({0x02000000, 0, 0x00010001});
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(Gp0Upload, Gp1ResetAbandonsTheTransferAndKeepsWrittenPixels) {
  table.vram_upload_open = rec_open;
  // Eight pixels need four data words and one is sent, so the reset hits the middle of the
  // transfer.
  send({0xA0000000, 0x00000000, 0x00010008, 0x00020001});
  gpu_write_gp1(0x01000000);
  EXPECT_EQ(g_calls, std::vector<std::string>({"open 1", "open 0"}));
  EXPECT_EQ(px(1, 0), 2);
  table.fill_rect = rec_fill;
  send({0x02000000, 0, 0x00010001});
  EXPECT_EQ(g_calls.back(), "fill 0,0 16x1 c0000");
}

TEST_F(Gp0Upload, GpureadDrainsTheRectangleThenLatches) {
  uint16_t* v = gpu_get_vram();
  v[1 * 1024 + 1023] = 0x1111;
  v[1 * 1024 + 0] = 0x2222;
  v[2 * 1024 + 1023] = 0x3333;
  v[2 * 1024 + 0] = 0x4444;
  v[3 * 1024 + 1023] = 0x5555;
  v[3 * 1024 + 0] = 0x6666;
  // 2 x 3 wrapping rectangle at (1023, 1), then an odd-sized 1 x 1.
  send({0xC0000000, 0x000103FF, 0x00030002});
  EXPECT_NE(gpu_read_gpustat() & (1u << 27), 0u);
  EXPECT_EQ(gpu_read_gpuread(), 0x22221111u);
  EXPECT_EQ(gpu_read_gpuread(), 0x44443333u);
  EXPECT_EQ(gpu_read_gpuread(), 0x66665555u);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
  EXPECT_EQ(gpu_read_gpuread(), 0x66665555u);  // the last word stays latched
  send({0xC0000000, 0x000203FF, 0x00010001});
  EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);  // high half 0
}

TEST_F(Gp0PolyLine, FlatTerminatorCountsOnlyAfterTwoVertices) {
  send({0xE5000000 | 5u | (3u << 11)});  // offset (5, 3)
  // 0x50005000 is the second vertex (0, 0) because only one vertex had arrived.
  send({0x48FFFFFF, 0x00100010, 0x50005000, 0x55555555});
  EXPECT_EQ(g_calls, std::vector<std::string>({"line 21,19-5,3 c7FFF"}));
  // The port is idle again and takes a new poly-line.
  g_calls.clear();
  send({0x4A000000, 0x00000000, 0x00000004, 0x00000008, 0x50005000});
  EXPECT_EQ(g_calls, std::vector<std::string>({"line 5,3-9,3 c0000", "line 9,3-13,3 c0000"}));
}

TEST_F(Gp0PolyLine, LongSegmentsAreSkippedButMoveThePreviousVertex) {
  // x -1024 to x 0 spans 1024: skipped; 0 to 100 is drawn from the new end.
  send({0x480000FF, 0x00000400, 0x00000000, 0x00000064, 0x55555555});
  EXPECT_EQ(g_calls, std::vector<std::string>({"line 0,0-100,0 c001F"}));
  g_calls.clear();
  // y spans of 511 are drawn, 512 are not.
  send({0x48000000, 0x00000000, 0x01FF0000, 0x03FF0000, 0x55555555});
  EXPECT_EQ(g_calls, std::vector<std::string>({"line 0,0-0,511 c0000"}));
}

TEST_F(Gp0PolyLine, SemiTransparencyIsSetAtTheStart) {
  table.set_semi_transparency = rec_semi;
  send({0xE1000020});  // semi mode 1
  // Drops whatever the draw mode command logged, so that front() below belongs to the poly-line.
  g_calls.clear();
  send({0x4A000000, 0, 0x00000001, 0x50005000});
  EXPECT_EQ(g_calls.front(), "semi 1 1");
  EXPECT_EQ(gpu_get_opcode_count(0x4A), 1u);
  uint64_t draw = 0;
  gpu_get_gp0_stats(nullptr, nullptr, &draw, nullptr, nullptr);
  // A whole poly-line counts as one drawing command, however many words it takes.
  EXPECT_EQ(draw, 1u);
}

TEST_F(Gp0PolyLine, ShadedPhases) {
  // First vertex takes the command colour; every later vertex is preceded by a colour.
  send({0x580000FF, 0x00000000, 0x0000FF00, 0x00000010, 0x00FF0000, 0x00100010});
  // Phase 3 accepts a terminator in place of a colour.
  send({0x50005000});
  EXPECT_EQ(g_calls, std::vector<std::string>({"sline 0,0 c0000FF-16,0 c00FF00",
                                               "sline 16,0 c00FF00-16,16 cFF0000"}));
  g_calls.clear();
  // In phase 1 a terminator-looking word is a colour.
  send({0x58000000, 0x00000000, 0x50005000, 0x00000008, 0x55555555});
  EXPECT_EQ(g_calls, std::vector<std::string>({"sline 0,0 c000000-8,0 c005000"}));
}

TEST_F(Gp0Env, DrawModeTextureWindowAreaOffsetAndMask) {
  // The mask 87FFh picks bits 0 to 10, copied straight from the command, and bit 15.
  send({0xE1000FFF});
  // Bit 11 (GPUSTAT bit 15) is taken only after GP1(09h) bit 0.
  EXPECT_EQ(gpu_read_gpustat() & 0x87FF, 0x07FFu);
  gpu_write_gp1(0x09000001);
  send({0xE1000FFF});
  EXPECT_EQ(gpu_read_gpustat() & 0x87FF, 0x87FFu);
  send({0xE2FFFFFF, 0xE3000000 | (500u << 10) | 1000u, 0xE4000000 | (600u << 10) | 1010u,
        0xE5000000 | 0x7FFu | (0x400u << 11), 0xE6000002});
  GpuDrawArea a;
  gpu_get_draw_area(&a);
  EXPECT_EQ(a.left, 1000);
  EXPECT_EQ(a.top, 500);
  EXPECT_EQ(a.right, 1010);
  // The GPU keeps the bottom edge as sent, 600, while the backend's copy below is limited to 511.
  EXPECT_EQ(a.bottom, 600);
  EXPECT_EQ(a.offset_x, -1);
  EXPECT_EQ(a.offset_y, -1024);
  int l, t, r, b;
  gr_get_draw_area(&l, &t, &r, &b);  // the backend clamps to VRAM
  EXPECT_EQ(t, 500);
  EXPECT_EQ(b, 511);
  const uint32_t stat = gpu_read_gpustat();
  // Mask setting 2 is check without set: GPUSTAT bit 12 goes up and bit 11 stays clear.
  EXPECT_EQ(stat & (1u << 11), 0u);
  EXPECT_NE(stat & (1u << 12), 0u);
  // GP1(10h) with index 2 puts the 20-bit texture window setting into GPUREAD.
  gpu_write_gp1(0x10000002);
  EXPECT_EQ(gpu_read_gpuread(), 0xFFFFFu);
  uint64_t env = 0;
  gpu_get_gp0_stats(nullptr, nullptr, nullptr, &env, nullptr);
  // E1h was sent twice and E2h to E6h once each.
  EXPECT_EQ(env, 7u);
}

TEST_F(Gp0Port, ParseVertexSignExtendsElevenBits) {
  // Bits above the low 11 of each half are ignored, so F800h and 0800h both give 0, while 400h is
  // the most negative value, -1024.
  struct Case {
    uint32_t word;
    int x, y;
  } cases[] = {{0x03FF03FF, 1023, 1023}, {0x04000400, -1024, -1024}, {0xFFFF07FF, -1, -1},
               {0x0800F800, 0, 0}, {0x00050003, 3, 5}};
  for (const Case& c : cases) {
    int x, y;
    parse_vertex(c.word, &x, &y);
    EXPECT_EQ(x, c.x) << std::hex << c.word;
    EXPECT_EQ(y, c.y) << std::hex << c.word;
  }
}

using Gp0DeathTest = Gp0Fixture;

TEST_F(Gp0DeathTest, UnknownAndUnimplementedCommandsHalt) {
  work_dir::ScopedWorkDir dir;
  const struct {
    uint32_t word;
    const char* reason;
  } cases[] = {
      {0xF0123456, "GPU GP0 unknown command 0xF0 (word 0xF0123456)"},
      {0xFE000000, "GPU GP0 unknown command 0xFE (word 0xFE000000)"},
      {0x1F00ABCD, "GPU GP0 unimplemented command 0x1F (word 0x1F00ABCD)"},
  };
  for (const auto& c : cases) {
    // The exit happens in a child process, so the loop goes on here. The child's memory is lost
    // with it, which is why the reason is read back from the run report.
    EXPECT_EXIT(gpu_write_gp0(c.word), testing::ExitedWithCode(1), "");
    EXPECT_EQ(work_dir::last_run_report_reason(), c.reason);
  }
}
