// The widescreen guest programs drawn by the software renderer at internal
// scale 4 and compared, picture by picture, with goldens in data/ (made once
// with the runner's PNG output and checked by eye; see data/README.md):
// the projected quad with and without precise geometry, the cull program
// with widescreen off and in native-wide 16:9, and the HUD in the last
// ordering-table slot unplaced, squashed in scaled 16:9 and shifted in
// native-wide.
//
// Every run happens in a child process; the child writes its pictures into a
// temporary folder and the test decodes them with stb_image.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/gte.h"
#include "core/memory.h"
#include "enhance/pgxp.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_sw_bands.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "tests/guest/runner/guest_runner.h"
#include "tests/interp/child_run.h"
#include "tests/support/disc_builder.h"
#include "ws_cull_sites.h"

namespace {

constexpr int kScale = 4;

enum class Shot { QuadCoarse, QuadPrecise, QuadPreciseNoCpu, CullOff, CullWide, HudOff, HudSquash, HudNative };

const char* shot_name(Shot s) {
  switch (s) {
    case Shot::QuadCoarse: return "quad_coarse";
    case Shot::QuadPrecise: return "quad_precise";
    case Shot::QuadPreciseNoCpu: return "quad_precise_nocpu";
    case Shot::CullOff: return "cull_off";
    case Shot::CullWide: return "cull_wide";
    case Shot::HudOff: return "hud_off";
    case Shot::HudSquash: return "hud_squash";
    case Shot::HudNative: return "hud_native";
  }
  return "";
}

void set_cull_sites() {
  const uint32_t slti[] = {static_cast<uint32_t>(WS_SITE_SLTI)}, bltz[] = {static_cast<uint32_t>(WS_SITE_BLTZ)};
  gpu_ws_set_explicit_cull_sites(nullptr, 0, slti, 1, nullptr, 0);
  gpu_ws_set_branch_cull_sites(bltz, 1, nullptr, 0, nullptr, 0);
}

// In the child: configures the shot, runs its program with pictures at scale
// 4 drawn by the given number of rasteriser threads, writes
// <dir>/<name>_display.png and, when native-wide shows one,
// <dir>/<name>_wide.png. Returns what the guest printed and what the test
// checks beside the pictures.
std::string take_shot(Shot shot, const std::string& dir, int threads) {
  sw_bands_set_threads(threads);
  if (!guest_runner::prepare_pictures(kScale)) return "no scale 4";
  const bool quad = shot == Shot::QuadCoarse || shot == Shot::QuadPrecise || shot == Shot::QuadPreciseNoCpu;
  const bool cull = shot == Shot::CullOff || shot == Shot::CullWide;
  const char* exe = VELK_WS_QUAD_EXE;
  switch (shot) {
    case Shot::QuadCoarse: break;
    case Shot::QuadPrecise:
    case Shot::QuadPreciseNoCpu:
      gte_geometry_correction_set(1);
      pgxp_set_cpu_mode(shot == Shot::QuadPrecise ? 1 : 0);
      break;
    case Shot::CullOff:
      exe = VELK_WS_CULL_EXE;
      set_cull_sites();
      break;
    case Shot::CullWide:
      exe = VELK_WS_CULL_EXE;
      set_cull_sites();
      gpu_ws_set_full_2d(1);
      gpu_ws_configure(16, 9, 0, 0, 2);
      break;
    case Shot::HudOff: exe = VELK_WS_HUD_EXE; break;
    case Shot::HudSquash:
    case Shot::HudNative:
      exe = VELK_WS_HUD_EXE;
      gpu_ws_set_full_2d(1);
      gpu_ws_configure(16, 9, 0, 0, shot == Shot::HudSquash ? 1 : 2);
      if (shot == Shot::HudSquash)
        gpu_ws_set_auto_ui_squash(1);
      else
        gpu_ws_set_nw_hud_corners(1);
      break;
  }
  const guest_runner::Result r = guest_runner::run_file(exe, 200000000ull, false);
  std::string out = (quad ? std::string() : r.output) + "exit " + std::to_string(r.exit_code) + r.error;
  if (quad) {
    // The program prints its packets' addresses; the precise-vertex query
    // answers for their three vertex words (2: precise).
    unsigned packet = 0, moved = 0;
    if (std::sscanf(r.output.c_str(), "packet %x moved %x", &packet, &moved) != 2) return "output: " + r.output;
    auto answers = [](uint32_t p) {
      std::string a;
      for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t at = p + 8 + 4 * i, w = psx_read_word(at);
        const int x = static_cast<int32_t>((w & 0x7FF) << 21) >> 21, y = static_cast<int32_t>((w >> 16 & 0x7FF) << 21) >> 21;
        a += std::to_string(pgxp_probe_precise_vertex(at, w, x, y));
      }
      return a;
    };
    PGXPStats st{};
    pgxp_get_stats(&st);
    out += " packet " + answers(packet) + " moved " + answers(moved) + (st.tri_precise > 0 ? " precise" : " coarse");
  }
  if (!quad && !cull) out += " items " + std::to_string(ws_ui_prepass_count);
  if (cull) {
    // What was drawn into VRAM right of the 4:3 screen (x 331..400, the
    // triangle at 320 ends at 330).
    int beyond = 0;
    for (uint32_t y = 100; y <= 110; ++y)
      for (uint32_t x = 331; x <= 400; ++x) beyond += gpu_vram_peek(x, y) != 0;
    out += " beyond " + std::to_string(beyond);
  }
  const std::string base = dir + "/" + shot_name(shot);
  guest_runner::Picture pic;
  std::string error;
  if (!guest_runner::display_picture(&pic, &error) || !guest_runner::write_png(base + "_display.png", pic, &error))
    return out + " display: " + error;
  if (guest_runner::wide_picture(&pic, &error)) {
    if (!guest_runner::write_png(base + "_wide.png", pic, &error)) return out + " wide: " + error;
    out += " wide";
  }
  return out;
}

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool empty() const { return rgb.empty(); }
  uint32_t at(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};

Image load(const std::filesystem::path& path) {
  Image img;
  int comp = 0;
  stbi_uc* px = stbi_load(path.c_str(), &img.width, &img.height, &comp, 3);
  if (px == nullptr) return Image{};
  img.rgb.assign(px, px + static_cast<size_t>(img.width) * img.height * 3);
  stbi_image_free(px);
  return img;
}

// Pixels that differ between two pictures of the same size (-1: sizes differ).
long differing(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  long n = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3) n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  return n;
}

std::filesystem::path golden_path(const std::string& file) { return std::filesystem::path(VELK_WS_GOLDEN_DIR) / file; }

// The run's picture compared with its golden. With VELK_WS_WRITE_GOLDENS set
// the run's picture is copied over the golden instead (to be checked by eye).
void expect_golden(const disc_builder::TempDir& dir, const std::string& file) {
  const std::filesystem::path made = dir / file;
  const Image run = load(made);
  ASSERT_FALSE(run.empty()) << "the run wrote no picture " << file;
  if (std::getenv("VELK_WS_WRITE_GOLDENS") != nullptr) {
    std::filesystem::copy_file(made, golden_path(file), std::filesystem::copy_options::overwrite_existing);
    return;
  }
  const Image golden = load(golden_path(file));
  ASSERT_FALSE(golden.empty()) << "cannot decode " << golden_path(file);
  EXPECT_EQ(differing(run, golden), 0) << file << ": " << run.width << "x" << run.height << " against "
                                        << golden.width << "x" << golden.height;
}

// Horizontal extent [first, last] of the columns holding the colour in rows
// y0..y1 of the columns x0..x1; {-1, -1} when none does.
std::pair<int, int> columns_with(const Image& img, uint32_t colour, int x0, int x1, int y0, int y1) {
  std::pair<int, int> r{-1, -1};
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y)
      if (img.at(x, y) == colour) {
        if (r.first < 0) r.first = x;
        r.second = x;
        break;
      }
  return r;
}

// First column where two pictures of the same size differ (-1: none).
int first_differing_column(const Image& a, const Image& b) {
  for (int x = 0; x < a.width; ++x)
    for (int y = 0; y < a.height; ++y)
      if (a.at(x, y) != b.at(x, y)) return x;
  return -1;
}

// Number of triangles (runs of columns holding the colour) in rows y0..y1
// of columns x0..x1.
int runs_with(const Image& img, uint32_t colour, int x0, int x1, int y0, int y1) {
  int runs = 0;
  bool in = false;
  for (int x = x0; x <= x1; ++x) {
    bool has = false;
    for (int y = y0; y <= y1 && !has; ++y) has = img.at(x, y) == colour;
    runs += has && !in;
    in = has;
  }
  return runs;
}

std::string step_name(const ::testing::TestParamInfo<int>& i) { return i.param ? "decoded" : "reference"; }

class GoldenQuad : public ::testing::TestWithParam<int> {};

TEST_P(GoldenQuad, PreciseGeometryChangesThePicture) {
  disc_builder::TempDir dir;
  const std::string d = dir.path().string();
  EXPECT_EQ(in_child(GetParam(), [&] { return take_shot(Shot::QuadCoarse, d, 4); }),
            "exit 0 packet 000 moved 000 coarse");
  EXPECT_EQ(in_child(GetParam(), [&] { return take_shot(Shot::QuadPrecise, d, 4); }),
            "exit 0 packet 222 moved 222 precise");
  EXPECT_EQ(in_child(GetParam(), [&] { return take_shot(Shot::QuadPreciseNoCpu, d, 4); }),
            "exit 0 packet 222 moved 000 precise");
  expect_golden(dir, "quad_coarse_display.png");
  expect_golden(dir, "quad_precise_display.png");
  expect_golden(dir, "quad_precise_nocpu_display.png");
  const Image coarse = load(dir / "quad_coarse_display.png"), precise = load(dir / "quad_precise_display.png"),
              nocpu = load(dir / "quad_precise_nocpu_display.png");
  EXPECT_GT(differing(coarse, precise), 0) << "precise vertices must move edges at scale 4";
  // Without CPU mode the moved copy falls back to whole pixels while the
  // projected one stays precise: a third picture, unlike both others.
  EXPECT_GT(differing(nocpu, precise), 0);
  EXPECT_GT(differing(nocpu, coarse), 0);
  // The projected triangle's left edge is still precise there: the first
  // difference to the precise picture lies on the moved copy, 10 console
  // pixels right of where the coarse and precise pictures first differ.
  const int projected = first_differing_column(coarse, precise), moved = first_differing_column(precise, nocpu);
  ASSERT_GE(projected, 0);
  EXPECT_GE(moved, projected + 9 * kScale);
}

INSTANTIATE_TEST_SUITE_P(Steps, GoldenQuad, ::testing::Values(0, 1), step_name);

// The quad's triangles are large enough at scale 4 to be split into bands
// across the four threads of the other runs; one thread draws the same.
TEST(GoldenQuadThreads, OneThreadDrawsTheSamePicture) {
  disc_builder::TempDir dir;
  const std::string d = dir.path().string();
  EXPECT_EQ(in_child(1, [&] { return take_shot(Shot::QuadPrecise, d, 1); }),
            "exit 0 packet 222 moved 222 precise");
  EXPECT_EQ(in_child(1, [&] { return take_shot(Shot::QuadCoarse, d, 1); }),
            "exit 0 packet 000 moved 000 coarse");
  expect_golden(dir, "quad_precise_display.png");
  expect_golden(dir, "quad_coarse_display.png");
}

class GoldenCull : public ::testing::TestWithParam<int> {};

TEST_P(GoldenCull, MarginTrianglesAppearOnlyInNativeWide) {
  disc_builder::TempDir dir;
  const std::string d = dir.path().string();
  // Off: 17 triangles survive, nothing drawn right of x 330, no wide picture.
  EXPECT_EQ(in_child(GetParam(), [&] { return take_shot(Shot::CullOff, d, 4); }), "drawn 00000011\nexit 0 beyond 0");
  EXPECT_EQ(in_child(GetParam(), [&] { return take_shot(Shot::CullWide, d, 4); }),
            "drawn 00000015\nexit 0 beyond 110 wide");
  expect_golden(dir, "cull_off_display.png");
  expect_golden(dir, "cull_wide_display.png");
  expect_golden(dir, "cull_wide_wide.png");
  const Image off = load(dir / "cull_off_display.png"), wide = load(dir / "cull_wide_wide.png");
  EXPECT_EQ(differing(off, load(dir / "cull_wide_display.png")), 0) << "the same 4:3 screen";
  // GP0 colour 0x408060 (R 60h G 80h B 40h) through the 15-bit VRAM.
  const uint32_t kTri = 0x638442;
  const int y0 = 100 * kScale, y1 = 110 * kScale - 1;
  // The 4:3 picture: the triangles at x 0, 20, .. 300 (the one at 320 lies
  // just off screen).
  EXPECT_EQ(runs_with(off, kTri, 0, off.width - 1, y0, y1), 16);
  // The wide picture: the 4:3 screen in its middle, margins of 53 pixels
  // holding the triangles at -40 and -20 left, 320, 340 and 360 right.
  const int m = 53 * kScale;
  ASSERT_EQ(wide.width, (320 + 2 * 53) * kScale);
  ASSERT_EQ(wide.height, off.height);
  long centre_diff = 0;
  for (int y = 0; y < off.height; ++y)
    for (int x = 0; x < off.width; ++x) centre_diff += wide.at(m + x, y) != off.at(x, y);
  EXPECT_EQ(centre_diff, 0) << "the middle of the wide picture is the 4:3 picture";
  EXPECT_EQ(runs_with(wide, kTri, 0, m - 1, y0, y1), 2);
  EXPECT_EQ(runs_with(wide, kTri, m + off.width, wide.width - 1, y0, y1), 3);
  EXPECT_EQ(columns_with(wide, kTri, 0, m - 1, y0, y1).first, (53 - 40) * kScale);
}

INSTANTIATE_TEST_SUITE_P(Steps, GoldenCull, ::testing::Values(0, 1), step_name);

class GoldenHud : public ::testing::TestWithParam<int> {};

TEST_P(GoldenHud, LastSlotHudIsSquashedOrShifted) {
  disc_builder::TempDir dir;
  const std::string d = dir.path().string();
  EXPECT_EQ(in_child(GetParam(), [&] { return take_shot(Shot::HudOff, d, 4); }), "sent\nexit 0 items 0");
  EXPECT_EQ(in_child(GetParam(), [&] { return take_shot(Shot::HudSquash, d, 4); }), "sent\nexit 0 items 1");
  EXPECT_EQ(in_child(GetParam(), [&] { return take_shot(Shot::HudNative, d, 4); }), "sent\nexit 0 items 0 wide");
  expect_golden(dir, "hud_off_display.png");
  expect_golden(dir, "hud_squash_display.png");
  expect_golden(dir, "hud_native_display.png");
  expect_golden(dir, "hud_native_wide.png");
  const Image off = load(dir / "hud_off_display.png"), squash = load(dir / "hud_squash_display.png"),
              wide = load(dir / "hud_native_wide.png");
  const uint32_t kWhite = 0xFFFFFF;
  const int y0 = 10 * kScale, y1 = 18 * kScale - 1;
  using Span = std::pair<int, int>;
  // Unplaced: x 280..299.
  EXPECT_EQ(columns_with(off, kWhite, 0, off.width - 1, y0, y1), Span(280 * kScale, 300 * kScale - 1));
  // Scaled 16:9 squashes it toward the right edge: x 290..304.
  EXPECT_EQ(columns_with(squash, kWhite, 0, squash.width - 1, y0, y1), Span(290 * kScale, 305 * kScale - 1));
  // Native-wide keeps its size and shifts it by the margin toward the
  // right edge of the wide picture.
  const Span placed = columns_with(wide, kWhite, 0, wide.width - 1, y0, y1);
  EXPECT_EQ(placed.second - placed.first + 1, 20 * kScale);
  EXPECT_EQ(placed.first, (280 + 2 * 53) * kScale);
}

INSTANTIATE_TEST_SUITE_P(Steps, GoldenHud, ::testing::Values(0, 1), step_name);

}  // namespace
