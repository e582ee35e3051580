/*
 * Feeds TOML text to parse_runtime_block and compares the resulting RuntimeConfig fields or the
 * exact error text. read parses the text in memory and passes a project root along, error_of turns
 * a std::runtime_error into its message, and expect_errors runs a list of text and message pairs.
 * The resolution and aspect ratio parsers are also called directly. The last test goes through
 * load_game_config with a file on disk, because the project root and the order in which tables are
 * read show up just there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "config/config_loader.h"
#include "config/runtime_block.h"
#include "config_test_util.h"

using namespace VelkarionV4;
namespace fs = std::filesystem;

namespace {

// The second argument is merely the source name toml11 quotes in its own errors; no file is
// opened.
toml::value parse(const std::string& text) {
  std::istringstream in(text);
  return toml::parse(in, "game.toml");
}

// root is the base for relative paths: with /proj, memcard_dir = "cards" becomes /proj/cards.
RuntimeConfig read(const std::string& text, const fs::path& root = "/proj") {
  return parse_runtime_block(parse(text), root);
}

// Text that parses without complaint yields "(no error)", which then shows up in the mismatch.
// toml11 type errors and std::out_of_range are not caught here, so such cases have their own
// checks outside expect_errors.
std::string error_of(const std::string& text) {
  try {
    read(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

struct ErrorCase {
  std::string text;
  std::string message;
};

void expect_errors(const std::vector<ErrorCase>& cases) {
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the streamed text
  // tells which one failed.
  for (const ErrorCase& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

}  // namespace

TEST(RuntimeBlock, DefaultsWithoutAnyTable) {
  const RuntimeConfig rc = read("[game]\nname = \"K\"\n");
  EXPECT_EQ(rc.language, "en");
  EXPECT_EQ(rc.renderer, 1);
  EXPECT_EQ(rc.vsync, 1);
  EXPECT_EQ(rc.supersampling, 1);
  // Counted in thousandths, so 1000 means 1.0; supersampling above is a separate whole-number
  // setting.
  EXPECT_EQ(rc.supersample, 1000);
  EXPECT_EQ(rc.anisotropic_filtering, 1);
  EXPECT_EQ(rc.aspect_ratio_num, 4);
  EXPECT_EQ(rc.aspect_ratio_den, 3);
  EXPECT_EQ(rc.buffer_ms, 180);
  EXPECT_EQ(rc.p1_mode, 1);
  EXPECT_EQ(rc.p2_mode, 1);
  EXPECT_TRUE(rc.openbios && rc.bios_hle && rc.hle_scheduler);
  // 0 stands for a key that was not given. It cannot clash with a parsed value, since psx_ir_parse
  // yields 1 for native, -1 for display and line counts from 2 up.
  EXPECT_EQ(rc.internal_resolution, 0);
  EXPECT_EQ(rc.window_width, 0);
  EXPECT_EQ(rc.timing_mode, "stock");
  // The has_ flags tell an absent key from one that was written with its default value, so they
  // must stay false here.
  EXPECT_FALSE(rc.has_debug_port || rc.has_window_title || rc.has_controller || rc.has_memcard_dir ||
               rc.has_timing_window || rc.has_pad_modes || rc.has_deadzone || rc.has_multitap);
}

TEST(RuntimeBlock, RuntimeTable) {
  const RuntimeConfig rc = read(R"([runtime]
debug_port = 65535
window_title = "Korvalen"
controller = "DualShock"
memcard_dir = "cards"
disc_speed = "4x"
instant_max_per_frame = 4096
fast_boot = true
openbios = false
hle_scheduler = false
overlay_capture_persist_dir = "captures/run1"
turbo_loads = false
overlay_autocompile_cmd = ""
overlay_autocompile_cmd_tcc = "tcc -c"
overlay_region_floor = "0x80010000"
overlay_native_block = ["0x80020000", "80030000"]
)");
  EXPECT_TRUE(rc.has_debug_port);
  EXPECT_EQ(rc.debug_port, 65535);
  EXPECT_EQ(rc.window_title, "Korvalen");
  // The name is lower-cased before it is checked and stored, which is also why the error for
  // "Analog" below quotes 'analog'.
  EXPECT_EQ(rc.controller, "dualshock");
  EXPECT_EQ(rc.memcard_dir, fs::path("/proj/cards"));
  EXPECT_EQ(rc.disc_speed, "4x");
  EXPECT_EQ(rc.instant_max_per_frame, 4096u);
  EXPECT_TRUE(rc.fast_boot);
  EXPECT_FALSE(rc.openbios);
  EXPECT_FALSE(rc.hle_scheduler);
  EXPECT_EQ(rc.overlay_capture_persist_dir, "captures/run1");
  // The flag records that the key is present, not its value: turbo_loads = false sets it too.
  EXPECT_TRUE(rc.has_turbo_loads);
  EXPECT_FALSE(rc.has_offer_turbo_loads);
  // An empty command counts as not set, unlike the non-empty tcc one.
  EXPECT_FALSE(rc.has_overlay_autocompile_cmd);
  EXPECT_TRUE(rc.has_overlay_autocompile_cmd_tcc);
  EXPECT_EQ(rc.overlay_region_floor, 0x80010000u);
  // Addresses given as strings are read as hex with or without the 0x prefix.
  EXPECT_EQ(rc.overlay_native_block, (std::vector<uint32_t>{0x80020000, 0x80030000}));
  // An absolute path replaces the root instead of being appended to it, as joining with fs::path
  // does.
  EXPECT_EQ(read("[runtime]\nmemcard_dir = \"/srv/cards\"\n").memcard_dir, fs::path("/srv/cards"));
  // The floor may be a TOML integer as well as a hex string.
  EXPECT_EQ(read("[runtime]\noverlay_region_floor = 0x80010000\n").overlay_region_floor, 0x80010000u);
  // Just a whole component equal to ".." leads out of the project. "a..b" has the dots inside a
  // name and is fine, and "x/./y" comes back as written, without being normalized.
  for (const char* dir : {"", "a..b", "x/./y"}) {
    EXPECT_EQ(read(std::string("[runtime]\noverlay_capture_persist_dir = \"") + dir + "\"\n").overlay_capture_persist_dir, dir);
  }
}

TEST(RuntimeBlock, RuntimeErrors) {
  const std::string floor_msg =
      "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
  // The floor's range applies to the physical address: 0x8000FFFF is 0xFFFF, one below the
  // minimum, and 0x800000 is one above 0x7FFFFF. A value too large for 32 bits is printed in
  // decimal. The capture directory is refused in POSIX and Windows absolute forms alike, including
  // a drive prefix without a slash, and a backslash also separates components, so a\.. is caught
  // as well as a/../b.
  expect_errors({
      {"[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
      {"[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
      {"[runtime]\ncontroller = \"Analog\"\n", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
      {"[runtime]\ninstant_max_per_frame = 0\n", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
      {"[runtime]\noverlay_region_floor = \"0x8000FFFF\"\n", floor_msg + "0x8000FFFF"},
      {"[runtime]\noverlay_region_floor = 0x800000\n", floor_msg + "0x00800000"},
      {"[runtime]\noverlay_region_floor = 0x100000000\n", floor_msg + "4294967296"},
      {"[runtime]\noverlay_region_floor = \"q\"\n",
       "config field 'runtime.overlay_region_floor': expected hex string, got 'q' (stoul)"},
      {"[runtime]\noverlay_capture_persist_dir = \"/tmp/x\"\n", "runtime.overlay_capture_persist_dir must be project-relative"},
      {"[runtime]\noverlay_capture_persist_dir = \"\\\\share\"\n", "runtime.overlay_capture_persist_dir must be project-relative"},
      {"[runtime]\noverlay_capture_persist_dir = \"C:captures\"\n", "runtime.overlay_capture_persist_dir must be project-relative"},
      {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"\n", "runtime.overlay_capture_persist_dir must stay inside the project"},
      {"[runtime]\noverlay_capture_persist_dir = \"a\\\\..\"\n", "runtime.overlay_capture_persist_dir must stay inside the project"},
      {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n", "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
      {"[runtime]\noverlay_native_block = [\"z\"]\n",
       "config field 'runtime.overlay_native_block': expected hex string, got 'z' (stoul)"},
  });
  // A float is neither an integer nor a string. The prefix searched for shows which toml11
  // conversion raised the error, and ADD_FAILURE covers the case where nothing is thrown.
  try {
    read("[runtime]\noverlay_region_floor = 1.5\n");
    ADD_FAILURE();
  } catch (const toml::type_error& e) {
    EXPECT_NE(std::string(e.what()).find("toml::value::as_integer(): "), std::string::npos) << e.what();
  }
}

TEST(RuntimeBlock, WarmCdRoutes) {
  // Exactly 64 entries, the most a route may hold. TOML allows the trailing comma, and the error
  // cases below use it to append a 65th entry after cutting off the closing bracket.
  std::string lbas64 = "[";
  for (int i = 0; i < 64; ++i) lbas64 += std::to_string(1000 + i) + ",";
  lbas64 += "]";
  testing::internal::CaptureStderr();
  const RuntimeConfig rc = read(R"([runtime.warm_cd_route]
arm_lba = 100
lbas = [101, 102]

[[runtime.warm_cd_routes]]
arm_lba = 100
lbas = [200]
instant_max_per_frame = 4096

[[runtime.warm_cd_routes]]
arm_lba = 2147483647
lbas = )" + lbas64 + "\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velkarion: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
  // The deprecated single table comes first, followed by the array in file order. Two routes may
  // share arm_lba 100 because their first LBAs, 101 and 200, differ.
  ASSERT_EQ(rc.warm_cd_routes.size(), 3u);
  EXPECT_EQ(rc.warm_cd_routes[0].lbas, (std::vector<uint32_t>{101, 102}));
  // The default when the route does not set its own limit.
  EXPECT_EQ(rc.warm_cd_routes[0].instant_max_per_frame, 32u);
  EXPECT_EQ(rc.warm_cd_routes[1].instant_max_per_frame, 4096u);
  EXPECT_EQ(rc.warm_cd_routes[2].lbas.size(), 64u);

  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [1]\n";
  const std::string e0 = "[[runtime.warm_cd_routes]] entry 0";
  // Some cases below contain the deprecated table and would print its warning into the test
  // output.
  testing::internal::CaptureStderr();
  // Duplicates are found by arm_lba and first LBA, so [5, 6] and [5] collide although the lists
  // differ. Entry numbers count the array alone: a clash with the deprecated table is still
  // reported for entry 0. 2147483648 is one above the largest LBA, which the accepted arm_lba
  // 2147483647 shows.
  expect_errors({
      {"[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {seventeen, "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {"[runtime]\nwarm_cd_routes = 3\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {"[runtime]\nwarm_cd_routes = [1]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\n", e0 + " arm_lba and lbas are required"},
      {"[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]\n", e0 + " arm_lba out of range: -1"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []\n", e0 + " lbas must contain 1..64 entries"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = " + lbas64.substr(0, lbas64.size() - 1) + "5]\n",
       e0 + " lbas must contain 1..64 entries"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1, 2147483648]\n", e0 + " LBA out of range: 2147483648"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097\n",
       e0 + " instant_max_per_frame out of range (1..4096): 4097"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [5, 6]\n[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [5]\n",
       "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 1 / first LBA 5"},
      {"[runtime.warm_cd_route]\narm_lba = 1\nlbas = [5]\n[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [5]\n",
       e0 + " duplicates route arm 1 / first LBA 5"},
      {"[runtime.warm_cd_route]\narm_lba = 1\n", "[runtime.warm_cd_route] arm_lba and lbas are required"},
  });
  // Ends the capture; gtest aborts if a second one starts while the first is active.
  testing::internal::GetCapturedStderr();
  // Seventeen routes: the deprecated table and a full array.
  std::string sixteen = "[runtime.warm_cd_route]\narm_lba = 99\nlbas = [1]\n";
  // The limit of 16 covers the array alone, so the deprecated table makes 17. Its arm_lba 99 lies
  // outside 0..15 and so causes no duplicate.
  for (int i = 0; i < 16; ++i) sixteen += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [1]\n";
  testing::internal::CaptureStderr();
  EXPECT_EQ(read(sixteen).warm_cd_routes.size(), 17u);
  testing::internal::GetCapturedStderr();
}

TEST(RuntimeBlock, TimingAndGate) {
  RuntimeConfig rc = read(R"([timing]
guest_cycle_scale = 64
guest_cycle_scale_gated = true
guest_cycle_scale_gate = { addr = 0x80012340, value = 7 }
)");
  EXPECT_EQ(rc.guest_cycle_scale, 64);
  EXPECT_TRUE(rc.guest_cycle_scale_gated);
  // A single inline table is accepted as a list of one. Without size and mask, the predicate
  // compares 4 bytes under a full mask.
  ASSERT_EQ(rc.guest_cycle_scale_gate.size(), 1u);
  EXPECT_EQ(rc.guest_cycle_scale_gate[0].addr, 0x80012340u);
  EXPECT_EQ(rc.guest_cycle_scale_gate[0].size, 4u);
  EXPECT_EQ(rc.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
  EXPECT_EQ(rc.guest_cycle_scale_gate[0].value, 7u);
  // The array form. The odd address is aligned for size 1, and the KSEG1 prefix still counts as
  // main RAM.
  rc = read("[[timing.guest_cycle_scale_gate]]\naddr = 0xA0012341\nsize = 1\nmask = 0xF\nvalue = 2\n");
  EXPECT_EQ(rc.guest_cycle_scale_gate[0].size, 1u);
  EXPECT_EQ(rc.guest_cycle_scale_gate[0].mask, 0xFu);

  std::string nine = "[timing]\nguest_cycle_scale_gate = [";
  for (int i = 0; i < 9; ++i) nine += "1,";  // never looked at
  nine += "]\n";
  const std::string bad = "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4";
  // size defaults to 4, so 0x80000002 is misaligned although it would do for size 2, and
  // 0x1F800000 lies outside main RAM. Numbers that do not fit 32 unsigned bits, such as -4, get
  // their own message naming the key.
  expect_errors({
      {"[timing]\nguest_cycle_scale = 0\n", "[timing] guest_cycle_scale must be 1..64"},
      {"[timing]\nguest_cycle_scale = 65\n", "[timing] guest_cycle_scale must be 1..64"},
      {nine, "[timing] guest_cycle_scale_gate: at most 8 predicates"},
      {"[timing.guest_cycle_scale_gate]\naddr = 0x80000000\nvalue = 1\nsize = 3\n", bad},
      {"[timing.guest_cycle_scale_gate]\naddr = 0x80000002\nvalue = 1\n", bad},
      {"[timing.guest_cycle_scale_gate]\naddr = 0x1F800000\nvalue = 1\n", bad},
      {"[timing.guest_cycle_scale_gate]\naddr = -4\nvalue = 1\n", "[timing] guest_cycle_scale_gate: addr must be 0..0xFFFFFFFF"},
      {"[timing.guest_cycle_scale_gate]\naddr = 4\nvalue = 0x100000000\n", "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF"},
  });
  // value has no default, so leaving it out ends in std::out_of_range instead of a message from
  // the block itself.
  EXPECT_THROW(read("[timing.guest_cycle_scale_gate]\naddr = 4\n"), std::out_of_range);
}

TEST(RuntimeBlock, VideoTable) {
  // Many of these values sit on a limit, such as supersampling 32, window_width 7680 and texture
  // filtering at 16 times, to show that the limits themselves are accepted.
  RuntimeConfig rc = read(R"([video]
supersampling = 32
depth24_trailing_margin = 0
internal_resolution = "Display"
dynamic_resolution_min = 8640
resolution_reference_lines = 1024
window_width = 7680
antialiasing_mode = "fxaa_hq"
supersample = 2.25
texture_filtering = "xbr"
fmv_filter = "sharp"
renderer = "vulkan"
pgxp_tolerance = 2
texture_lod = "mipmap"
anisotropic_filtering = 16
pgxp_depth_threshold = 2048
pgxp_seam = "wide"
crt_filter = "trinitron"
scanline_strength = 2
fmv_skip_total_table = 0x1_8001_0000
fmv_skip_no_xa_hold = 3600
frame_generation_method = "reprojection"
vsync = "immediate"
frame_interpolation_fps = 90
aspect_ratio = " 16:9"
)");
  EXPECT_EQ(rc.supersampling, 32);
  EXPECT_EQ(rc.depth24_trailing_margin, 0);
  // The name is matched without regard to case, and display is stored as -1 because it has no
  // fixed line count.
  EXPECT_EQ(rc.internal_resolution, -1);
  EXPECT_EQ(rc.dynamic_resolution_min, 8640);
  EXPECT_EQ(rc.antialiasing_mode, 2);
  // 2.25 times 1000.
  EXPECT_EQ(rc.supersample, 2250);
  EXPECT_EQ(rc.texture_filtering, 3);
  EXPECT_EQ(rc.fmv_filter, 2);
  EXPECT_EQ(rc.renderer, 2);
  EXPECT_TRUE(rc.has_pgxp_tolerance);
  // The file has the integer 2; integers are accepted for floating-point settings.
  EXPECT_EQ(rc.pgxp_tolerance, 2.0);
  EXPECT_EQ(rc.texture_lod, 1);
  EXPECT_EQ(rc.anisotropic_filtering, 16);
  EXPECT_EQ(rc.pgxp_depth_threshold, 2048.0);
  EXPECT_EQ(rc.pgxp_seam, 2);
  EXPECT_EQ(rc.crt_filter, 3);
  // Clamped instead of refused: 2 becomes 1.0, and -1 in the second text below becomes 0.0.
  EXPECT_EQ(rc.scanline_strength, 1.0);
  // Cut to its low 32 bits, so 0x1_8001_0000 loses the leading 1. The underscores are TOML digit
  // separators.
  EXPECT_EQ(rc.fmv_skip_total_table, 0x80010000u);
  EXPECT_EQ(rc.fmv_skip_no_xa_hold, 3600);
  EXPECT_EQ(rc.frame_generation_method, 1);
  EXPECT_EQ(rc.vsync, 0);
  // 90 is the lowest rate accepted apart from 0, which means display.
  EXPECT_EQ(rc.frame_interpolation_fps, 90);
  EXPECT_EQ(rc.aspect_ratio_num, 16);
  EXPECT_EQ(rc.aspect_ratio_den, 9);

  rc = read("[video]\ninternal_resolution = \"native\"\nsupersample = 4\nvsync = \"vsync\"\nscanline_strength = -1\n");
  EXPECT_EQ(rc.internal_resolution, 1);
  EXPECT_EQ(rc.supersample, 4000);
  EXPECT_EQ(rc.vsync, 1);
  EXPECT_EQ(rc.scanline_strength, 0.0);
  EXPECT_EQ(read("[video]\nsupersample = 1.5\n").supersample, 1500);
}

TEST(RuntimeBlock, VideoErrors) {
  const std::string ir = "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines";
  // A plain 1 is not a line count, even though native is stored as 1. The anisotropic value is cut
  // to 32 bits before the check, so 0x1_0000_0011 is reported as 17. Names such as "FXAA", "XBR"
  // and "ON" fail because these settings compare case exactly, unlike the resolution names.
  expect_errors({
      {"[video]\nsupersampling = 33\n", "[video] supersampling out of range (1..32): 33"},
      {"[video]\ndepth24_trailing_margin = 65\n", "[video] depth24_trailing_margin out of range (0..64): 65"},
      {"[video]\ninternal_resolution = 1\n", ir},
      {"[video]\ninternal_resolution = 8641\n", ir},
      {"[video]\ninternal_resolution = 1.5\n", ir},
      {"[video]\ninternal_resolution = \"720 \"\n", ir},
      {"[video]\ndynamic_resolution_min = true\n",
       "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"},
      {"[video]\nresolution_reference_lines = 119\n", "[video] resolution_reference_lines out of range (120..1024): 119"},
      {"[video]\nwindow_width = 639\n", "[video] window_width out of range (640..7680): 639"},
      {"[video]\nantialiasing_mode = \"FXAA\"\n", "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"},
      {"[video]\nsupersample = 4.01\n", "[video] supersample out of range (1.0..4.0): 4.01"},
      {"[video]\nsupersample = 0.99\n", "[video] supersample out of range (1.0..4.0): 0.99"},
      {"[video]\nsupersample = nan\n", "[video] supersample out of range (1.0..4.0): nan"},
      {"[video]\ntexture_filtering = \"XBR\"\n", "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": XBR"},
      {"[video]\nfmv_filter = \"x\"\n", "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": x"},
      {"[video]\nrenderer = \"d3d\"\n", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": d3d"},
      {"[video]\ntexture_lod = \"on\"\n", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
      {"[video]\nanisotropic_filtering = 0x1_0000_0011\n", "[video] anisotropic_filtering must be 1..16: 17"},
      {"[video]\npgxp_seam = \"x\"\n", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
      {"[video]\ncrt_filter = \"CRT\"\n", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": CRT"},
      {"[video]\nfmv_skip_no_xa_hold = 3\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {"[video]\nfmv_skip_no_xa_hold = 3601\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {"[video]\nframe_generation_method = \"x\"\n", "[video] frame_generation_method must be \"redraw\"|\"reprojection\": x"},
      {"[video]\nvsync = \"ON\"\n", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": ON"},
      {"[video]\nframe_interpolation_fps = 89\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {"[video]\nframe_interpolation_fps = -1\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {"[video]\naspect_ratio = \"5:4\"\n",
       "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 5:4"},
  });
  // Here a string stands where a number is due, and the prefix shows that the floating-point
  // conversion raised the error.
  try {
    read("[video]\npgxp_tolerance = \"x\"\n");
    ADD_FAILURE();
  } catch (const toml::type_error& e) {
    EXPECT_NE(std::string(e.what()).find("toml::value::as_floating(): "), std::string::npos) << e.what();
  }
  EXPECT_THROW(read("[video]\nsupersample = \"2\"\n"), toml::type_error);
  EXPECT_THROW(read("[video]\nrenderer = 1\n"), toml::type_error);
}

TEST(RuntimeBlock, ResolutionAndAspectParsers) {
  const std::pair<const char*, int> good[] = {
      {"native", 1}, {"NATIVE", 1}, {"720p", 720}, {"1080P", 1080}, {"1440p", 1440}, {"4K", 2160},
      {"5k", 2880},  {"8k", 4320},  {"Display", -1}, {"1080", 1080}, {"0720", 720}, {"8640", 8640}, {"2", 2},
  };
  // Names give their line counts, so "4K" is 2160, and bare digits are read as decimal: "0720" is
  // 720, not octal. "2" is the smallest count and "8640" the largest.
  for (const auto& [text, lines] : good) {
    int out = 0;
    EXPECT_EQ(psx_ir_parse(text, &out), 1) << text;
    EXPECT_EQ(out, lines) << text;
  }
  // out starts at 77 to prove that refused text leaves the caller's value alone. Blanks and signs
  // are not skipped, and the 20-digit number must be refused rather than wrap round into the
  // range.
  for (const char* text : {"8641", "1", "0", "720 ", " 720", "+720", "-1", "", "native4k", "99999999999999999999"}) {
    int out = 77;
    EXPECT_EQ(psx_ir_parse(text, &out), 0) << text;
    EXPECT_EQ(out, 77) << text;
  }
  int out = 0;
  // A null text is refused like a bad one.
  EXPECT_EQ(psx_ir_parse(nullptr, &out), 0);

  const std::pair<const char*, std::pair<int, int>> ratios[] = {
      {"16:9", {16, 9}}, {"21:9", {21, 9}}, {"32:9", {32, 9}}, {"4:3", {4, 3}}, {" 16:9", {16, 9}}, {"+16:9", {16, 9}},
  };
  // Unlike the resolution parser, this one lets a leading blank or plus sign through; a trailing
  // blank is still refused below.
  for (const auto& [text, wh] : ratios) {
    int w = 0, h = 0;
    EXPECT_TRUE(parse_aspect_ratio(text, &w, &h)) << text;
    EXPECT_EQ(std::make_pair(w, h), wh) << text;
  }
  // 160:90 has the same ratio as 16:9 and is refused all the same, so the ratio alone does not
  // decide. 5:4 is narrower than 4:3 and 33:9 is wider than 32:9.
  for (const char* text : {"5:4", "33:9", "160:90", "16:9 ", ":9", "16:", "16x9", "", "0:0", "16:-9", "99999999999:9"}) {
    int w = 7, h = 7;
    EXPECT_FALSE(parse_aspect_ratio(text, &w, &h)) << text;
    // A failed parse must not write its outputs; the loader's defaults depend on that kind of
    // contract.
    EXPECT_EQ(w, 7);
  }
}

TEST(RuntimeBlock, LocalizationTimingAudioController) {
  RuntimeConfig rc = read(R"([localization]
language = "de"
default = "fr"
languages = [{ code = "de", label = "Deutsch" }, { label = "nothing" }, { code = "" }, { code = "fr" }]

[tavrisk_timing]
mode = "Medium"
extra_early = 60

[audio]
buffer_ms = 30
spu_hq = true

[controller]
p1_analog = false
p1_device = ""
p2_device = "pad0"
deadzone = 32767
multitap_port = 2
multitap = false
direct_shortcut = "fast_forward_toggle"
direct_shortcut_button = "back"
anti_deadzone = 0
)");
  // Within [localization], default wins over language. A language in [runtime] wins over both, as
  // the "it" case below shows.
  EXPECT_EQ(rc.language, "fr");
  // Entries with a missing or empty code are dropped, leaving two of the four. A missing label
  // falls back to the code, so "fr" is also its own label.
  ASSERT_EQ(rc.languages.size(), 2u);
  EXPECT_EQ(rc.languages[0].code, "de");
  EXPECT_EQ(rc.languages[0].label, "Deutsch");
  EXPECT_EQ(rc.languages[1].label, "fr");
  EXPECT_TRUE(rc.has_timing_window);
  EXPECT_EQ(rc.timing_mode, "medium");
  EXPECT_EQ(rc.timing_extra_early, 60);
  EXPECT_EQ(rc.buffer_ms, 30);
  EXPECT_TRUE(rc.spu_hq);
  // Mode 2 is digital and 1 analog, so p1_analog = false gives 2 while port 2 keeps its default.
  EXPECT_EQ(rc.p1_mode, 2);
  EXPECT_EQ(rc.p2_mode, 1);
  EXPECT_TRUE(rc.has_pad_modes);
  // An empty device name counts as not set.
  EXPECT_FALSE(rc.has_p1_device);
  EXPECT_TRUE(rc.has_p2_device);
  EXPECT_EQ(rc.deadzone, 32767);
  EXPECT_EQ(rc.multitap_port, 2);
  EXPECT_TRUE(rc.has_multitap);
  // multitap = false must stay distinguishable from an absent key, so the flag is set while the
  // value is false; anti_deadzone = 0 works the same way.
  EXPECT_FALSE(rc.multitap);
  EXPECT_EQ(rc.direct_shortcut_button, "back");
  EXPECT_TRUE(rc.has_anti_deadzone);

  EXPECT_EQ(read("[localization]\nlanguage = \"de\"\ndefault = \"fr\"\n[runtime]\nlanguage = \"it\"\n").language, "it");
  // A languages value that is not an array is ignored, whereas an array with an entry that is not
  // a table throws.
  EXPECT_TRUE(read("[localization]\nlanguages = \"de\"\n").languages.empty());
  EXPECT_THROW(read("[localization]\nlanguages = [1]\n"), toml::type_error);
  // The bare table header is enough to set the flag; the mode keeps its default.
  rc = read("[tavrisk_timing]\n");
  EXPECT_TRUE(rc.has_timing_window);
  EXPECT_EQ(rc.timing_mode, "stock");
  // A port's own p2_mode wins over default_mode, and "dualshock" means the same as "analog" here.
  rc = read("[controller]\np1_analog = false\ndefault_mode = \"Digital\"\np2_mode = \"dualshock\"\n");
  EXPECT_EQ(rc.p1_mode, 2);
  EXPECT_EQ(rc.p2_mode, 1);
  // p1_mode covers port 1 alone, so port 2 takes default_analog = false and becomes digital.
  EXPECT_EQ(read("[controller]\ndefault_analog = false\np1_mode = \"analog\"\n").p2_mode, 2);

  // Pad modes are lower-cased before the check, so "HyBrid" is quoted as "hybrid" and gets a
  // message of its own. direct_shortcut compares case exactly, and a valid shortcut still needs
  // its button.
  expect_errors({
      {"[tavrisk_timing]\nextra_late = 61\n", "[tavrisk_timing] extra_late out of range (0..60): 61"},
      {"[tavrisk_timing]\nextra_late = -1\n", "[tavrisk_timing] extra_late out of range (0..60): -1"},
      {"[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"},
      {"[audio]\nbuffer_ms = 501\n", "[audio] buffer_ms out of range (30..500): 501"},
      {"[controller]\ndefault_mode = \"HyBrid\"\n",
       "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. "
       "Use \"analog\" or \"digital\" here."},
      {"[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
      {"[controller]\nanti_deadzone = -1\n", "[controller] anti_deadzone out of range (0..32767): -1"},
      {"[controller]\nmultitap_port = 0\n", "[controller] multitap_port must be 1 or 2, got 0"},
      {"[controller]\ndirect_shortcut = \"Rewind\"\n",
       "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got 'Rewind'"},
      {"[controller]\ndirect_shortcut = \"rewind\"\n", "[controller] direct_shortcut needs direct_shortcut_button"},
  });
}

TEST(RuntimeBlock, ThroughTheLoader) {
  velk_test::TempDir dir;
  // The .git entry marks this directory as the project root, one level above sub/game.toml, so the
  // test can tell the root from the config file's own directory.
  dir.write(".git", "");
  // Holds the tables the loader needs before it gets to the runtime ones. It ends inside
  // [recompiler], so text appended to it must open a table of its own.
  const std::string head =
      "[game]\nname=\"K\"\nexe=\"e\"\nload_address=\"0x80010000\"\ntext_size=\"0x1000\"\n"
      "entry_pc=\"0x80010000\"\nstack_base=\"0x801FFFF0\"\n[recompiler]\nseeds=\"s\"\n";
  // Address 0x2 is not a multiple of 4, so this clamp fails as soon as it is read.
  const std::string clamp = "[[draw_distance.clamp]]\naddress=\"0x2\"\nexpected=\"0\"\nreg=1\nmax=1\n";
  const GameConfig c = load_game_config(dir.write("sub/game.toml", head + "[runtime]\nmemcard_dir = \"cards\"\n"));
  EXPECT_EQ(c.runtime.memcard_dir, dir.path() / "cards");  // against the project root

  // The runtime tables are read before [draw_distance].
  auto error = [&](const std::string& text) -> std::string {
    try {
      load_game_config(dir.write("sub/game.toml", text));
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(no error)";
  };
  // The file has two errors and the port is the one reported, which proves the order. The next
  // check drops the port line to show that the clamp does fail by itself.
  EXPECT_EQ(error(head + "[runtime]\ndebug_port = 70000\n" + clamp),
            "[runtime] debug_port out of range (0..65535): 70000");
  EXPECT_NE(error(head + clamp).find("draw-distance clamp address 0x00000002 is not instruction-aligned"),
            std::string::npos);
}
