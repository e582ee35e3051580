/*
 * Drives the GPU through its GP1 port, with GP0 words where a test needs drawing state or a
 * transfer, and checks the effect in GPUSTAT, the GPUREAD latch, VRAM, the display info and the
 * tracked display bases. The GPU is global state, so the fixture initialises it before each test;
 * its aliases only give that fixture several suite names. Rows of a table run without a reset
 * between them, so a row can see what earlier rows left in the registers.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/psx_env.h"
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "tests/support/work_dir.h"

namespace {
struct Gp1Fixture : testing::Test {
  void SetUp() override { gpu_init(); }
};
using Gp1 = Gp1Fixture;
using Gpustat = Gp1Fixture;
using DisplayInfo = Gp1Fixture;
using Gp1DeathTest = Gp1Fixture;
}  // namespace

TEST_F(Gpustat, AfterResetOnlyDisplayOffAndReadyBits) {
  EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
  // 14800000h is bits 28, 26 and 23. A draw mode and all eight display mode bits are set first, so
  // the second check fails if the reset leaves any of them showing in the status.
  gpu_write_gp0(0xE1000FFF);
  gpu_write_gp1(0x08000000 | 0xFF);
  gpu_write_gp1(0x00000000);
  EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
}

TEST_F(Gpustat, RegisterBits) {
  struct Case {
    uint32_t gp1;
    // Mode command bits 0-5 appear at status bits 17-22, but bit 6 goes to 16 and bit 7 to 14. The
    // mask hides what earlier rows left in other fields.
    uint32_t mask, bits;
  } cases[] = {
      {0x03000000, 1u << 23, 0},                        // display on
      {0x04000001, (1u << 25) | (3u << 29), (1u << 25) | (1u << 29)},
      {0x04000003, (1u << 25) | (3u << 29), (1u << 25) | (3u << 29)},
      {0x04000000, (1u << 25) | (3u << 29), 0},
      {0x08000001, 3u << 17, 1u << 17},                 // hres1
      {0x08000040, 1u << 16, 1u << 16},                 // hres2
      {0x08000004, 1u << 19, 1u << 19},                 // vres
      {0x08000008, 1u << 20, 1u << 20},                 // PAL
      {0x08000010, 1u << 21, 1u << 21},                 // 24-bit
      {0x08000020, 1u << 22, 1u << 22},                 // interlace
      {0x08000080, 1u << 14, 1u << 14},                 // reverse
  };
  for (const Case& c : cases) {
    gpu_write_gp1(c.gp1);
    EXPECT_EQ(gpu_read_gpustat() & c.mask, c.bits) << std::hex << c.gp1;
  }
}

TEST_F(Gp1, InformationCommandsFillTheLatch) {
  gpu_write_gp0(0xE2012345);
  gpu_write_gp0(0xE3000000 | (7u << 10) | 9u);
  gpu_write_gp0(0xE4000000 | (300u << 10) | 600u);
  // The offsets are 11-bit two's complement: 7F0h is 2032 - 2048 = -16. The latch must return the
  // raw fields, without sign extension.
  gpu_write_gp0(0xE5000000 | 0x7F0u | (0x005u << 11));  // (-16, 5)
  // Row order matters: that 06h leaves the latch alone shows only because 07h has just put 2
  // there.
  struct Case {
    uint32_t word, latch;
  } cases[] = {
      {0x10000007, 2},
      {0x10000006, 2},  // unchanged
      {0x10000002, 0x12345},
      {0x10000003, (7u << 10) | 9u},
      {0x10000004, (300u << 10) | 600u},
      {0x10000005, (5u << 11) | 0x7F0u},
      {0x1F000008, 0},  // 10h-1Fh select by the low four bits
      {0x10000000, 0},
      {0x10000017, 2},
      {0x1000000F, 2},
  };
  for (const Case& c : cases) {
    gpu_write_gp1(c.word);
    EXPECT_EQ(gpu_read_gpuread(), c.latch) << std::hex << c.word;
  }
}

TEST_F(Gp1, HighBitsSelectTheCommandInBits24To29) {
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(0x00000000);
  // Four pixels by one row, so the upload now waits for two data words.
  gpu_write_gp0(0x00010004);
  gpu_write_gp1(0xC1000000);  // behaves like 01h: the upload is abandoned
  // Fills 16 x 1 at 0,0 with green FFh, which is 31 << 5 = 03E0h in 15 bits. Were the upload still
  // open, this word would be stored as pixels and VRAM[0] would read FF00h.
  gpu_write_gp0(0x0200FF00);
  gpu_write_gp0(0x00000000);
  gpu_write_gp0(0x00010010);
  EXPECT_EQ(gpu_get_vram()[0], 0x03E0);
}

TEST_F(Gp1, ResetKeepsVramAndRestoresRegisters) {
  gpu_get_vram()[5] = 0x1234;
  gpu_write_gp0(0xE5000000 | 10u);
  gpu_write_gp1(0x05000000 | 64u);
  gpu_write_gp1(0x00000000);
  EXPECT_EQ(gpu_get_vram()[5], 0x1234);
  GpuDrawArea a;
  gpu_get_draw_area(&a);
  EXPECT_EQ(a.offset_x, 0);
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  EXPECT_EQ(info.display_x, 0);
  EXPECT_EQ(info.disabled, 1);
}

TEST_F(Gp1, DisplayBasesKeepTheFourLatest) {
  // The repeated 0 and 320 neither take a new slot nor move to the end: the list stays 0, 320,
  // 640, 960.
  for (uint32_t x : {0u, 320u, 0u, 640u, 960u, 320u}) gpu_write_gp1(0x05000000 | x);
  ASSERT_EQ(ws_fb_n, 4);
  EXPECT_EQ(ws_fb_base[0], 0);
  EXPECT_EQ(ws_fb_base[3], 960);
  gpu_write_gp1(0x05000000 | 100u);  // a fifth distinct base drops the oldest
  ASSERT_EQ(ws_fb_n, 4);
  EXPECT_EQ(ws_fb_base[0], 320);
  EXPECT_EQ(ws_fb_base[1], 640);
  EXPECT_EQ(ws_fb_base[2], 960);
  EXPECT_EQ(ws_fb_base[3], 100);
}

TEST_F(Gpustat, PollHackPulsesVblankEveryThousandthRead) {
  for (const char* value : {"1", "0", "yes"}) {
    setenv("PSX_POLLHACK_VBLANK", value, 1);
    // The variable changes on every pass, so this and gpu_init() must follow setenv and precede
    // the first counted read.
    psx_env_reset_for_tests();
    gpu_init();
    // The counter is global and keeps running, so only its growth over the 1000 reads is compared.
    const uint64_t before = g_pollhack_vblank_count;
    const bool on = value[0] == '1';
    uint32_t s = 0;
    // Keeps only the 999th status; an extra pulse on an earlier read would show in the count
    // below.
    for (int i = 0; i < 999; ++i) s = gpu_read_gpustat();
    EXPECT_EQ(s >> 31, 0u);
    s = gpu_read_gpustat();
    EXPECT_EQ(s >> 31, on ? 1u : 0u) << value;
    EXPECT_EQ(g_pollhack_vblank_count - before, on ? 1u : 0u);
  }
  unsetenv("PSX_POLLHACK_VBLANK");
}

TEST_F(DisplayInfo, WidthHeightAndOffsetCases) {
  struct Case {
    // Start and end share a word: x2 begins at bit 12, y2 at bit 10. In the first row the width is
    // 2560 / 8 + 2 = 322, rounded down to a multiple of 4: 320.
    uint32_t mode, h_range, v_range;
    // The offset uses the range after clipping to the window: PAL 10-300 becomes 20-300, so (20 +
    // 300 - 326) / 2 = -3. The NTSC window is 16-256, so 40-200 gives skip 40 - 16 = 24 and offset
    // (40 + 200 - 272) / 2 = -16.
    int width, height, full_height, top_skip, top_pad, offset_y, depth24;
  } cases[] = {
      // 320 from 0x260-0xC60 with hres1 1
      {0x08000001, 0x06000000 | 0x260 | (0xC60 << 12), 0x07000000 | 16 | (256 << 10), 320, 240, 240,
       0, 0, 0, 0},
      // NTSC reset ranges with hres1 0: (3072 - 512) / 10 + 2 = 258 & ~3 = 256
      {0x08000000, 0x06000000 | 512 | (3072 << 12), 0x07000000 | 16 | (256 << 10), 256, 240, 240,
       0, 0, 0, 0},
      // PAL 20-308: 288 lines, offset (20 + 308 - 326) / 2 = 1
      {0x08000008, 0x06000000 | 0x260 | (0xC60 << 12), 0x07000000 | 20 | (308 << 10), 256, 288, 288,
       0, 0, 1, 0},
      // 24-bit PAL 10-300: full 288, pad 10, skip 0, height 280, offset -3
      {0x08000018, 0x06000000, 0x07000000 | 10 | (300 << 10), 256, 280, 288, 0, 10, -3, 1},
      // 24-bit NTSC 40-200: skip 24, height 160
      {0x08000010, 0x06000000, 0x07000000 | 40 | (200 << 10), 256, 160, 240, 24, 0, -16, 1},
      // Empty vertical range: 240 lines in both standards
      {0x08000008, 0x06000000, 0x07000000 | 100 | (100 << 10), 256, 240, 240, 0, 0, 0, 0},
      // vres doubles the lines and the offset
      {0x08000004, 0x06000000, 0x07000000 | 18 | (256 << 10), 256, 476, 476, 0, 0, 2, 0},
      // hres2: divider 7; empty horizontal range gives the nominal 368
      {0x08000040, 0x06000000 | 100 | (100 << 12), 0x07000000 | 16 | (256 << 10), 368, 240, 240, 0,
       0, 0, 0},
      // widths cap at 640 and never round to 0
      {0x08000003, 0x06000000 | (4095 << 12), 0x07000000 | 16 | (256 << 10), 640, 240, 240, 0, 0,
       0, 0},
      {0x08000000, 0x06000000 | 100 | (101 << 12), 0x07000000 | 16 | (256 << 10), 4, 240, 240, 0, 0,
       0, 0},
      // vertical range outside the window: nothing visible
      {0x08000000, 0x06000000, 0x07000000 | 300 | (400 << 10), 256, 0, 0, 0, 0, 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // All three registers are rewritten for each row, so no mode or range carries over.
    gpu_write_gp1(c.mode);
    gpu_write_gp1(c.h_range);
    gpu_write_gp1(c.v_range);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    EXPECT_EQ(info.width, c.width) << i;
    EXPECT_EQ(info.height, c.height) << i;
    EXPECT_EQ(info.full_height, c.full_height) << i;
    EXPECT_EQ(info.top_skip, c.top_skip) << i;
    EXPECT_EQ(info.top_pad, c.top_pad) << i;
    EXPECT_EQ(info.screen_offset_y, c.offset_y) << i;
    EXPECT_EQ(info.depth24, c.depth24) << i;
  }
}

TEST_F(DisplayInfo, StartAndSwitch) {
  gpu_write_gp1(0x05000000 | 0x3FF | (0x1FF << 10));
  // Bit 0 clear switches the display on; initialisation leaves it off.
  gpu_write_gp1(0x03000000);
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  EXPECT_EQ(info.display_x, 1023);
  EXPECT_EQ(info.display_y, 511);
  EXPECT_EQ(info.disabled, 0);
}

TEST_F(Gp1DeathTest, UnknownCommandsHalt) {
  // EXPECT_EXIT runs the command in a child process, whose memory changes never reach this one, so
  // the reason has to come back through the run report.
  work_dir::ScopedWorkDir dir;
  const struct {
    // Bits 24-29 alone name the command: E0h is reported as 20h, while the message still quotes
    // the whole word.
    uint32_t word;
    const char* reason;
  } cases[] = {
      {0x0A000000, "GPU GP1 unknown command 0x0A (word 0x0A000000)"},
      {0x0F000001, "GPU GP1 unknown command 0x0F (word 0x0F000001)"},
      {0xE0000000, "GPU GP1 unknown command 0x20 (word 0xE0000000)"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(gpu_write_gp1(c.word), testing::ExitedWithCode(1), "");
    EXPECT_EQ(work_dir::last_run_report_reason(), c.reason);
  }
}
