// Presentation helpers: the record rings, the stack profile, the PNG
// writer (decoded back with stb_image), screenshot requests, 60 fps
// smoothing and the 24-bit cut-over.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/psx_cycles.h"
#include "diag/stack_profile.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "host/host_settings.h"
#include "host/present_records.h"
#include "host/present_shot.h"
#include "host/present_staging.h"
#include "host/startup_state.h"
#include "support/frame_count.h"
#include "tests/support/disc_builder.h"

// Calls the presentation helpers directly and checks what they store or write back: ring slots by
// index, JSON text, files on disk, pending requests and pixels changed in place. The helpers keep
// state between calls, so the tests measure from a starting total or reset the helper first. Time
// is simulated: the frame count, the cycle counter and this decoder stamp are set by hand, and the
// next call reacts to them. That makes call order part of what is tested, above all for the 24-bit
// cut-over, where a tick comes before the picture is staged.
extern "C" int64_t mdec_last_color_decode_cycle;

namespace fs = std::filesystem;

namespace {

TEST(PresentRecords, RingWindowsAndStackProfile) {
  // Indexes count up from the first commit and do not wrap, so the checks below hold whatever the
  // ring already contained.
  const uint64_t base = present_ring_total();
  for (int i = 0; i < 4100; ++i) {
    // The commit stamps the record with the current frame count, which ties each frame number to
    // its loop index.
    frame_count_restore(uint64_t(i));
    PresentRingRecord* r = present_ring_commit(3, 320, 240, 320 + i % 7);
    // The commit returns the stored slot itself, so a field set afterwards is still seen by
    // present_ring_get.
    r->fallback = uint8_t(i & 1);
  }
  const uint64_t total = present_ring_total();
  EXPECT_EQ(total - base, 4100u);
  PresentRingRecord r{};
  // The total is the index of the next record, not yet written; the newest one is total - 1.
  EXPECT_EQ(present_ring_get(total, &r), 0);
  // 4,100 commits into 4,096 kept slots drop the first four (0 to 3), so the oldest record left is
  // frame 4, with width 324.
  EXPECT_EQ(present_ring_get(total - 4096, &r), 1) << "the oldest kept record";
  EXPECT_EQ(r.frame, 4u);
  EXPECT_EQ(r.present_width, 320 + 4 % 7);
  EXPECT_EQ(present_ring_get(total - 4097, &r), 0);
  EXPECT_EQ(present_ring_get(total - 1, &r), 1);
  EXPECT_EQ(r.frame, 4099u);
  EXPECT_EQ(r.fallback, 1);
  EXPECT_EQ(r.kind, 3);

  // 40 marks (every 128th frame), then 600.
  std::string json(1 << 16, '\0');
  for (uint64_t f = 1; f <= 40 * 128; ++f) stack_profile_mark(f);
  int n = stack_profile_json(json.data(), int(json.size()));
  std::string text(json.data(), size_t(n));
  EXPECT_NE(text.find("\"stride\":128,\"count\":40,\"samples\":[{\"f\":128,\"kb\":0}"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
  // Continues from the next frame, giving 600 marks in all. With 512 kept, the first 88 are gone
  // and the oldest is mark 89, at frame 89 * 128 = 11392.
  for (uint64_t f = 40 * 128 + 1; f <= 600 * 128; ++f) stack_profile_mark(f);
  n = stack_profile_json(json.data(), int(json.size()));
  text.assign(json.data(), size_t(n));
  EXPECT_NE(text.find("\"count\":512,"), std::string::npos);
  EXPECT_NE(text.find("{\"f\":" + std::to_string(89 * 128) + ",\"kb\":0},"), std::string::npos) << "oldest kept";
  EXPECT_NE(text.find("\"now\":{\"f\":76800,"), std::string::npos);
  // A small buffer keeps the header and closes the list.
  char small[120];
  n = stack_profile_json(small, int(sizeof small));
  EXPECT_LT(n, int(sizeof small));
  // The returned length excludes the terminator, so the two characters before it must be the
  // closing brackets even when samples were left out.
  EXPECT_EQ(std::string(small).substr(size_t(n) - 2), "]}");
}

std::vector<uint8_t> read_file(const fs::path& p) {
  // Binary mode keeps the PNG bytes unchanged. The extra parentheses below stop the line from
  // being parsed as a function declaration.
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PresentShot, PngIsStoredDeflateThatStbDecodes) {
  disc_builder::TempDir dir;
  const uint8_t rgb[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
  const fs::path p = dir.path() / "two.png";
  ASSERT_EQ(png_write_file(p.c_str(), rgb, 2, 2), 1);
  const auto bytes = read_file(p);
  int w = 0, h = 0, n = 0;
  stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr) << stbi_failure_reason();
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 12), std::vector<uint8_t>(rgb, rgb + 12));
  stbi_image_free(px);

  // A picture over 65,535 raw bytes (more than one stored block).
  std::vector<uint8_t> big(300 * 200 * 3);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
  const fs::path q = dir.path() / "big.png";
  ASSERT_EQ(png_write_file(q.c_str(), big.data(), 300, 200), 1);
  const auto qb = read_file(q);
  px = stbi_load_from_memory(qb.data(), int(qb.size()), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr) << stbi_failure_reason();
  EXPECT_EQ(std::vector<uint8_t>(px, px + big.size()), big);
  stbi_image_free(px);
  // No temporary file is left; an unwritable target reports 0.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(png_write_file((dir.path() / "missing" / "x.png").c_str(), rgb, 2, 2), 0);
}

TEST(PresentShot, RequestsAreConfinedAndHandedOverOnce) {
  disc_builder::TempDir work;
  disc_builder::TempDir state;
  const fs::path old = fs::current_path();
  // Relative requests are judged against the current folder, which belongs to the whole process
  // and is put back at the end.
  fs::current_path(work.path());
  present_shot_set_state_dir(state.path());
  g_headless = false;
  g_vk_active = false;
  struct Case {
    std::string path;
    int accepted;
  };
  const Case cases[] = {
      {"shot.png", 1},
      {(work.path() / "sub" / "a.png").string(), 1},
      {(state.path() / "b.png").string(), 1},
      {"../escape.png", 0},
      {"/etc/passwd", 0},
      {(state.path() / ".." / "c.png").string(), 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(present_shot_request(c.path.c_str()), c.accepted) << c.path;
  EXPECT_EQ(present_shot_request(nullptr), 0);
  // A link inside the folder that points out of it is refused.
  fs::create_symlink("/tmp", work.path() / "out");
  EXPECT_EQ(present_shot_request("out/x.png"), 0);

  // Requests accepted in the loop are still pending here. The newest replaces them: the first take
  // returns this path and the second finds nothing.
  ASSERT_EQ(present_shot_request("shot.png"), 1);
  g_headless = true;
  EXPECT_EQ(present_shot_request("other.png"), 0) << "headless: refused, the pending one untouched";
  g_headless = false;
  char buf[512];
  ASSERT_EQ(present_shot_take(buf, int(sizeof buf)), 1);
  EXPECT_STREQ(buf, "shot.png");
  EXPECT_EQ(present_shot_take(buf, int(sizeof buf)), 0);
  EXPECT_EQ(present_shot_take(nullptr, 10), 0);
  const int seq = present_shot_seq();
  // Any nonzero result counts as success and reads back as 1. The sequence number lets a caller
  // see that a shot has finished.
  present_shot_done(5);
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_ok(), 1);
  present_shot_done(0);
  EXPECT_EQ(present_shot_ok(), 0);
  fs::current_path(old);
  present_shot_set_state_dir({});
}

TEST(PresentStaging, SmoothingShowsAABlendThenB) {
  host_settings_reset();
  g_smooth_60fps = 1;
  smooth_60_reset();
  const int n = 64 * 32;
  std::vector<uint32_t> A(n, 0xFF204060u), B(n, 0xFF6080A0u);
  std::vector<uint32_t> f = A;
  smooth_60_present(f.data(), 64, 32, true);
  EXPECT_EQ(f, A);
  // The picture is refilled before each call because smoothing writes its result into the same
  // buffer.
  f = A;
  smooth_60_present(f.data(), 64, 32, true);
  EXPECT_EQ(f, A);
  f = B;
  smooth_60_present(f.data(), 64, 32, true);
  // Each channel is halved and added; the mask removes the bit that the shift moves in from the
  // channel above. Here 0x304050 + 0x102030 gives 0x406080, and the alpha is put back as 0xFF.
  EXPECT_EQ(f[0], ((0xFF6080A0u >> 1) & 0x7F7F7F) + ((0xFF204060u >> 1) & 0x7F7F7F) + 0xFF000000u);
  EXPECT_EQ(f[n - 1], f[0]);
  f = B;
  smooth_60_present(f.data(), 64, 32, true);
  EXPECT_EQ(f, B) << "B again: unchanged";

  // A full-screen cut after a repeat is shown without blending.
  std::vector<uint32_t> black(n, 0xFF000000u), white(n, 0xFFFFFFFFu);
  f = black;
  smooth_60_present(f.data(), 64, 32, true);
  f = black;
  smooth_60_present(f.data(), 64, 32, true);
  // As with A and B, the change follows a repeat, but the channels now jump by 255 instead of 64,
  // and that is treated as a cut.
  f = white;
  smooth_60_present(f.data(), 64, 32, true);
  EXPECT_EQ(f, white);
  // Not eligible resets the state; switched off nothing changes.
  smooth_60_present(f.data(), 64, 32, false);
  EXPECT_EQ(g_smooth_60_state.valid, 0);
  host_settings_reset();
  smooth_60_reset();
}

TEST(PresentStaging, MovieStartAfterAGapBlanksTwoFramesOnly) {
  gpu_init();
  host_settings_reset();
  depth24_reset();
  GpuDisplayInfo info{};
  info.width = 16;
  info.height = 4;
  info.full_height = 6;
  info.top_pad = 1;
  info.depth24 = 1;
  // Six rows of 16: one of padding, four of picture, one below. The fill is neither black nor
  // white, so a pixel left unwritten can be told from a blanked one.
  std::vector<uint32_t> px(16 * 6, 0x12345678u);
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 8; ++i) vram[i] = 0xFFFF;  // white 24-bit picture

  // Column 2 lies left of the 8-pixel trailing margin, so black there means the whole picture was
  // blanked.
  auto staged_row_white = [&](int row) { return px[size_t(row) * 16 + 2] != 0xFF000000u; };
  // The decoder last worked long ago, then starts: two blank frames.
  psx_cycle_count = 100000000;
  mdec_last_color_decode_cycle = int64_t(psx_cycle_count);
  for (int frame = 0; frame < 3; ++frame) {
    depth24_cutover_tick(1);
    depth24_stage_scanout(&info, px.data(), 16);
    EXPECT_EQ(staged_row_white(1), frame == 2) << "frame " << frame;
    EXPECT_EQ(px[0], 0xFF000000u) << "the row above the picture is black";
  }
  // A short pause (inside the 30-unit window) does not blank again.
  psx_cycle_count += 338688u * 10u;
  depth24_cutover_tick(1);
  mdec_last_color_decode_cycle = int64_t(psx_cycle_count);
  depth24_cutover_tick(1);
  EXPECT_EQ(depth24_cutover_blank(), 0);
  // A longer one does.
  psx_cycle_count += 338688u * 40u;
  // This tick sees the gap while the decoder stamp is still old; the stamp then moves and the next
  // tick sees decoding start again.
  depth24_cutover_tick(1);
  mdec_last_color_decode_cycle = int64_t(psx_cycle_count);
  depth24_cutover_tick(1);
  EXPECT_EQ(depth24_cutover_blank(), 2);

  // The trailing margin: the last 8 pixels of each row are black; widths
  // under 8 get neither the blank nor the margin.
  depth24_reset();
  depth24_stage_scanout(&info, px.data(), 16);
  EXPECT_NE(px[16 * 1 + 7], 0xFF000000u);
  EXPECT_EQ(px[16 * 1 + 8], 0xFF000000u);
  // Arms the blank again with the same long gap, so that the narrow picture has a pending count it
  // could use up.
  depth24_cutover_tick(1);
  psx_cycle_count += 338688u * 40u;
  depth24_cutover_tick(1);
  mdec_last_color_decode_cycle = int64_t(psx_cycle_count);
  depth24_cutover_tick(1);
  ASSERT_EQ(depth24_cutover_blank(), 2);
  std::vector<uint32_t> narrow(6 * 6);
  // The display info still says 16 wide; the 6 passed here is what makes the picture narrow.
  depth24_stage_scanout(&info, narrow.data(), 6);
  EXPECT_NE(narrow[6 * 1 + 5], 0xFF000000u);
  EXPECT_EQ(depth24_cutover_blank(), 2) << "untouched by a narrow picture";
}

}  // namespace
