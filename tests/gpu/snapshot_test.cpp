/*
 * Checks that the GPU port's state can be written to a 288-byte record, read back and resumed, and
 * that a bad record is refused without changing anything. The tests drive the port with raw GP0
 * and GP1 words, take the record as a byte vector, and inspect or patch fields at fixed byte
 * offsets. The pass checkpoint, state hash and text dump are other views of that state. The port
 * lives outside the fixture, so each test begins with gpu_init.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"

namespace {
struct SnapFixture : testing::Test {
  void SetUp() override { gpu_init(); }
  // gpu_snapshot_write gets no size, so the vector must already hold the full 288 bytes.
  static std::vector<uint8_t> snap() {
    std::vector<uint8_t> v(288);
    gpu_snapshot_write(v.data());
    return v;
  }
  // Joins the bytes low first, so unaligned offsets such as 226 work. The top byte is cast because
  // shifting a promoted int of 0x80 or more by 24 would reach the sign bit.
  static uint32_t u32(const std::vector<uint8_t>& v, size_t off) {
    return v[off] | v[off + 1] << 8 | v[off + 2] << 16 | static_cast<uint32_t>(v[off + 3]) << 24;
  }
  static void set32(std::vector<uint8_t>& v, size_t off, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[off + i] = static_cast<uint8_t>(x >> (8 * i));
  }
};
using GpuSnapshot = SnapFixture;
using PassCheckpoint = SnapFixture;
}  // namespace

TEST_F(GpuSnapshot, LayoutOfSelectedFields) {
  EXPECT_EQ(gpu_snapshot_bytes(), 288u);
  // The offset is an 11-bit signed field: 0x7FF is 2047 - 2048 = -1. Added to vertex x 0, it also
  // gives the -1 expected at 226.
  gpu_write_gp0(0xE5000000 | 0x7FFu);  // offset x -1
  gpu_write_gp0(0x48000000);
  gpu_write_gp0(0x00000000);  // first poly-line vertex: prev x = -1
  std::vector<uint8_t> v = snap();
  EXPECT_EQ(u32(v, 64), 0xFFFFFFFFu);   // draw_offset_x
  EXPECT_EQ(u32(v, 140), 3u);           // gp0_state: flat poly-line
  EXPECT_EQ(u32(v, 226), 0xFFFFFFFFu);  // polyline_prev_x, unaligned
  EXPECT_EQ(u32(v, 240), 1u);           // polyline_has_prev
  EXPECT_EQ(u32(v, 216), 0xFFFFFFFFu);  // no source announced
  // Drops the open poly-line; otherwise the 0xA0 word below would be taken as its next vertex.
  gpu_write_gp1(0x01000000);
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(0x000503FF);
  gpu_write_gp0(0x00020003);
  v = snap();
  // The position word 0x000503FF is x 1023 and y 5, stored low byte first.
  EXPECT_EQ(v[244], 0xFF);
  EXPECT_EQ(v[245], 0x03);
  EXPECT_EQ(v[246], 0x05);
  EXPECT_EQ(u32(v, 256), 3u);  // (3 * 2 + 1) / 2 words expected
  EXPECT_EQ(u32(v, 96), 1u);   // display disabled
}

TEST_F(GpuSnapshot, RoundTripResumesATransferMidway) {
  gpu_write_gp0(0xE5000000 | 0x7F8u | (0x7FEu << 11));  // (-8, -2)
  gpu_write_gp1(0x08000009);
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(0x00000000);
  gpu_write_gp0(0x00010004);
  gpu_write_gp0(0x00020001);
  // The 4 x 1 upload needs two words and has had one, so the record is taken with one word
  // outstanding.
  const std::vector<uint8_t> saved = snap();
  gpu_write_gp1(0x00000000);  // reset everything
  ASSERT_EQ(gpu_snapshot_read(saved.data(), 288), 1);
  EXPECT_EQ(snap(), saved);
  GpuDrawArea a;
  gpu_get_draw_area(&a);
  EXPECT_EQ(a.offset_x, -8);
  EXPECT_EQ(a.offset_y, -2);
  gpu_write_gp0(0x00040003);  // the rest of the upload
  // Column 3 is the high half of the word sent after the restore.
  EXPECT_EQ(gpu_get_vram()[3], 4);
  EXPECT_EQ(snap()[140], 0);
}

TEST_F(GpuSnapshot, WrongSizesAndBadPortStatesAreRefused) {
  gpu_write_gp0(0xE3000000 | 7u);
  std::vector<uint8_t> good = snap();
  std::vector<uint8_t> big(289, 0);
  // Makes the live state differ from the good record, so a refused record that was partly applied
  // would show up against before.
  gpu_write_gp0(0xE3000000 | 9u);
  const std::vector<uint8_t> before = snap();
  EXPECT_EQ(gpu_snapshot_read(good.data(), 287), 0);
  EXPECT_EQ(gpu_snapshot_read(big.data(), 289), 0);
  EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
  // In order: two unknown states, a command longer than 12 words, two with more words collected
  // than needed, a negative count in either field, and a huge length.
  struct Case {
    int32_t state, collected, needed;
  } bad[] = {{5, 0, 0}, {-1, 0, 0}, {1, 13, 13}, {1, 5, 4}, {1, 16, 12}, {1, -1, 4}, {1, 0, -2},
             {1, 200000, 200000}};
  for (const Case& c : bad) {
    std::vector<uint8_t> rec = good;
    set32(rec, 140, static_cast<uint32_t>(c.state));
    set32(rec, 208, static_cast<uint32_t>(c.collected));
    set32(rec, 212, static_cast<uint32_t>(c.needed));
    EXPECT_EQ(gpu_snapshot_read(rec.data(), 288), 0) << c.state << " " << c.collected << " " << c.needed;
    EXPECT_EQ(snap(), before);  // nothing changed
  }
  // An upload rectangle larger than VRAM would overrun the staging copy at commit.
  for (uint32_t wh : {0xFD000032u, 0x00000401u, 0x02010001u}) {
    std::vector<uint8_t> rec = good;
    set32(rec, 140, 2);
    // Width is the low half and height the high half: 0x00000401 is 1025 wide and 0x02010001 is
    // 513 high, each one past the 1024 x 512 limit.
    set32(rec, 248, wh);
    set32(rec, 256, 1);
    EXPECT_EQ(gpu_snapshot_read(rec.data(), 288), 0) << std::hex << wh;
    EXPECT_EQ(snap(), before);
  }
  {
    std::vector<uint8_t> rec = good;  // the whole VRAM is a valid rectangle
    set32(rec, 140, 2);
    set32(rec, 248, 0x02000400u);
    set32(rec, 256, 1);
    ASSERT_EQ(gpu_snapshot_read(rec.data(), 288), 1);
    gpu_write_gp0(0x00010001);  // the last word commits it
    EXPECT_EQ(snap()[140], 0);
    ASSERT_EQ(gpu_snapshot_read(before.data(), 288), 1);
  }
  // Drawing offsets and poly-line positions the port cannot produce.
  struct Field {
    // An 11-bit signed offset spans -1024 to 1023, so 1024 and -1025 are the first values outside
    // it.
    size_t off;
    int32_t value;
  } fields[] = {{64, 1024}, {68, -1025}, {64, INT32_MIN}, {226, 40000}, {230, -40000}};
  for (const Field& f : fields) {
    std::vector<uint8_t> rec = good;
    set32(rec, f.off, static_cast<uint32_t>(f.value));
    EXPECT_EQ(gpu_snapshot_read(rec.data(), 288), 0) << f.off << " " << f.value;
  }
  // The largest command mid-collection is fine and completes normally.
  std::vector<uint8_t> rec = good;
  set32(rec, 140, 1);
  // With 11 of 12 words collected, a single further word runs the command and returns the state to
  // 0.
  set32(rec, 208, 11);
  set32(rec, 212, 12);
  ASSERT_EQ(gpu_snapshot_read(rec.data(), 288), 1);
  gpu_write_gp0(0);
  EXPECT_EQ(snap()[140], 0);
}

TEST_F(PassCheckpoint, RestoresOnceAndHashSeesThePollCount) {
  gpu_write_gp0(0xE5000000 | 3u);
  const uint64_t h0 = gpu_pass_state_hash();
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  gpu_write_gp0(0xE5000000 | 5u);
  EXPECT_NE(gpu_pass_state_hash(), h0);
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(gpu_pass_state_hash(), h0);
  gpu_write_gp0(0xE5000000 | 6u);
  gpu_pass_checkpoint_restore();  // consumed: nothing happens
  GpuDrawArea a;
  gpu_get_draw_area(&a);
  // A second restore would have brought back the saved offset 3.
  EXPECT_EQ(a.offset_x, 6);
  const uint64_t h1 = gpu_pass_state_hash();
  gpu_read_gpustat();  // one more poll, no register change
  EXPECT_NE(gpu_pass_state_hash(), h1);
}

TEST_F(GpuSnapshot, TextDump) {
  gpu_write_gp0(0xE5000000 | 0x7F8u);  // offset x -8
  gpu_write_gp0(0xE1000000);
  char buf[2048];
  gpu_cosim_dump(buf, sizeof buf);
  const std::string text(buf);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind(" texpage_x 0 texpage_y 0", 0), 0u);
  EXPECT_NE(text.find(" draw_offset_x fffffff8 "), std::string::npos);
  EXPECT_NE(text.find(" gp0_cmd_buf0 e1000000 gp0_cmd_buf1 00000000"), std::string::npos);
  EXPECT_NE(text.find(" h_display_x2 c00 "), std::string::npos);
  EXPECT_EQ(text.find("s_d24"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  char small[10];
  gpu_cosim_dump(small, sizeof small);
  // The full text is far longer than 10 bytes, so it must be cut with room left for the
  // terminator.
  EXPECT_LT(std::strlen(small), sizeof small);
  gpu_cosim_dump(small, 1);  // too small: untouched
}
