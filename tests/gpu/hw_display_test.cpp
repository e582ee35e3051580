// The displayed height of GP1(07h) ranges as the console shows them: in the
// 480-line interlaced mode both fields show every programmed line, 2 (y2 - y1)
// lines, also where the range reaches past the standard 240-line window;
// without interlace the window still limits the picture.
#include <gtest/gtest.h>

#include <iterator>

#include "gpu/gpu.h"

namespace {

TEST(HardwareDisplay, InterlacedHeightIsTwiceTheProgrammedRange) {
  struct Case {
    uint32_t mode, v_range;
    int height;
  } cases[] = {
      // 640 x 480 interlaced (hres 3, vres, interlace), lines 24-264: 480
      {0x08000027, 0x07000000 | 24 | (264 << 10), 480},
      // the same range starting above the window (8-248): 480
      {0x08000027, 0x07000000 | 8 | (248 << 10), 480},
      // the standard range 16-256: 480
      {0x08000027, 0x07000000 | 16 | (256 << 10), 480},
      // 224 lines interlaced: 448
      {0x08000027, 0x07000000 | 24 | (248 << 10), 448},
      // PAL interlaced, lines 19-307: 576 (the 512 VRAM rows at most)
      {0x0800002F, 0x07000000 | 19 | (307 << 10), 512},
      // vres without interlace keeps the window: 24-264 gives 232 lines, doubled
      {0x08000007, 0x07000000 | 24 | (264 << 10), 464},
      // 240-line interlace (no vres) keeps the window: 232
      {0x08000023, 0x07000000 | 24 | (264 << 10), 232},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    gpu_init();
    gpu_write_gp1(cases[i].mode);
    gpu_write_gp1(cases[i].v_range);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    EXPECT_EQ(info.height, cases[i].height) << i;
    EXPECT_EQ(info.full_height, cases[i].height) << i;
  }
}

}  // namespace
