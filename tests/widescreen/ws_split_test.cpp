// Vertical split-screen detection through the real GPU front (draw-area
// commands and VBlank ageing) and the census dump to a CSV file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "core/memory.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "support/frame_count.h"
#include "tests/support/disc_builder.h"

namespace {

// Sends real GPU register writes to check how draw areas are recognised as the left or right half
// of a split screen, and what the primitive census writes to its file. A draw area arrives as a
// top-left and a bottom-right command. The second leaves a note in the split trace, and a VBlank
// tick then turns the halves seen into ages that decide the split state. Each test starts from a
// 320-wide display at frame 10, which the tolerances and census rows rely on.
class Split : public ::testing::Test {
 protected:
  GpuBackend table = SW_BACKEND;
  void SetUp() override {
    memory_init("/dev/zero");
    gr_set_table_for_tests(&table, 0);
    frame_count_restore(10);
    gpu_init();
    gpu_set_vblank_callback(nullptr);
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x05000000);
  }
  void TearDown() override { gr_set_table_for_tests(nullptr, 0); }
  static void area(uint32_t l, uint32_t r) {
    gpu_write_gp0(0xE3000000 | l);
    gpu_write_gp0(0xE4000000 | (239u << 10) | r);
  }
  // The trace of one draw area (the note after its bottom-right command).
  static std::string seen(uint32_t l, uint32_t r) {
    gpu_write_gp0(0xE3000000 | l);
    // Cleared between the two corner commands, so the flags read below can only come from the
    // bottom-right one and not from an earlier area.
    split_trace_this = GpuSplitTrace{0, 0, 0, 0};
    gpu_write_gp0(0xE4000000 | (239u << 10) | r);
    return std::string(split_trace_this.left ? "L" : "-") + (split_trace_this.right ? "R" : "-");
  }
};

TEST_F(Split, HalvesWithinTheTolerance) {
  // 320 wide: tolerance 320 / 32 = 10 about the centre 160.
  EXPECT_EQ(seen(0, 159), "L-");
  // The right edge in the command is inclusive: 149 ends the area at 150, exactly 160 - 10, while
  // 148 falls one pixel short. On the far side 169 ends at 170 and still passes.
  EXPECT_EQ(seen(0, 149), "L-");
  EXPECT_EQ(seen(0, 148), "--");
  EXPECT_EQ(seen(0, 169), "L-");
  EXPECT_EQ(seen(0, 170), "--");
  EXPECT_EQ(seen(11, 159), "--");
  EXPECT_EQ(seen(160, 319), "-R");
  EXPECT_EQ(seen(150, 309), "-R");
  EXPECT_EQ(seen(149, 319), "--");
  EXPECT_EQ(seen(171, 319), "--");
  EXPECT_EQ(seen(160, 308), "--");
  gpu_write_gp1(0x08000000);  // 256 wide: traced
  EXPECT_EQ(seen(0, 127), "L-");
  gpu_write_gp1(0x08000011);  // 24-bit: not traced
  EXPECT_EQ(seen(0, 159), "--");
}

TEST_F(Split, AgesAndTheStateGate) {
  area(0, 159);
  area(160, 319);
  gpu_vblank_tick();
  EXPECT_EQ(split_recent_left_age, 0);
  EXPECT_EQ(split_recent_right_age, 0);
  // The tick above left both ages at 0, so these eight bring them to 8, the oldest age that still
  // counts as split.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1) << i;
    gpu_vblank_tick();
  }
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1) << "age 8";
  gpu_vblank_tick();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0) << "age 9";
  int active = -1, l = -1, r = -1;
  gpu_vertical_split_debug(&active, &l, &r);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(l, 9);
  // The gate: only while the guest word is 3 or 7.
  area(0, 159);
  area(160, 319);
  gpu_vblank_tick();
  const uint32_t values[] = {3, 7};
  gpu_ws_set_local_viewport_state_gate(0x80001000, values, 2);
  psx_write_word(0x80001000, 5);
  // Both halves are at age 0 here, so the gate alone gives this 0.
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
  psx_write_word(0x80001000, 7);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  // A resolution change restarts the ages: the old halves are no halves of
  // the new display.
  gpu_write_gp1(0x08000003);  // 640 wide
  // The bottom-right corner goes first, while the left edge is still 160 from the area above, so
  // the trace is made at the new size by an area that is no half.
  gpu_write_gp0(0xE4000000 | (239u << 10) | 100u);
  gpu_write_gp0(0xE3000000);
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  ASSERT_EQ(info.width, 640);
  EXPECT_EQ(split_trace_this.disp_w, 640) << "traced at the new size";
  gpu_vblank_tick();
  // Without the restart, this tick would only have aged the halves from 0 to 1.
  EXPECT_EQ(split_recent_left_age, 255);
  EXPECT_EQ(split_recent_right_age, 255);
}

std::string read_file(const std::string& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(Split, CensusDump) {
  disc_builder::TempDir dir;
  const std::string path = (dir / "census.csv").string();
  EXPECT_EQ(gpu_ws_census_dump(0, 100, path.c_str()), 0) << "no census recorded";
  gpu_ws_census_set(1);
  gpu_write_gp0(0xE3000000);
  gpu_write_gp0(0xE4000000 | (239u << 10) | 319u);
  gpu_set_gp0_source(0x80020004);
  for (uint32_t w : {0x20102030u, 0x00200010u, 0x00200040u, 0x00400010u}) gpu_write_gp0(w);
  frame_count_restore(11);
  gpu_set_gp0_source(0xFFFFFFFFu);
  // The position word holds two signed halves, y -16 and x -8. The expected row has -8 for both
  // xmin and xmax because the rectangle's width of 16 is not counted.
  for (uint32_t w : {0x60102030u, 0xFFF0FFF8u, 0x00100010u}) gpu_write_gp0(w);
  EXPECT_EQ(gpu_ws_census_seq(), 2u);
  EXPECT_EQ(gpu_ws_census_dump(10, 11, path.c_str()), 2);
  EXPECT_EQ(read_file(path),
            "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n"
            "10,0x80020004,0,0,16,32,16,64,0,0x20,0\n"
            "11,0xFFFFFFFF,0,0,-8,-16,-8,-8,0,0x60,0\n");
  // No primitive lies in this range, yet the earlier file is replaced by a bare header.
  EXPECT_EQ(gpu_ws_census_dump(50, 60, path.c_str()), 0);
  EXPECT_EQ(read_file(path), "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n");
  // A file that cannot be created: -1, and no temporary file left.
  const std::string bad = ((dir / "missing") / "census.csv").string();
  EXPECT_EQ(gpu_ws_census_dump(0, 100, bad.c_str()), -1);
  struct stat st{};
  EXPECT_NE(stat((bad + ".tmp").c_str(), &st), 0);
  EXPECT_EQ(gpu_ws_census_dump(0, 100, nullptr), -1);
}

}  // namespace
