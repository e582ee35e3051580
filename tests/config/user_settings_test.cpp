/*
 * Tests the user settings file in both directions, plus the small line editor that sets one
 * controller flag in game.toml. In UserSettings a has_ flag tells whether a key was accepted,
 * while the value beside it holds a default until then; the reader tests check both. The writer
 * tests compare the file byte for byte, then save a filled record and load it again to show that
 * reader and writer agree. Tests that touch the disk work inside their own TempDir.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/user_settings.h"
#include "config_test_util.h"

using namespace VelkarionV4;
namespace fs = std::filesystem;

namespace {

// Successive calls with the same folder overwrite one settings.toml, so each load sees just the
// text passed in.
UserSettings load_text(const velk_test::TempDir& dir, const std::string& text) {
  return load_user_settings(dir.write("settings.toml", text));
}

}  // namespace

TEST(UserSettingsReader, MissingEmptyAndBrokenFiles) {
  velk_test::TempDir dir;
  // A missing file or an empty path counts as "no settings", not as a failure; load_failed is kept
  // for files that exist but cannot be parsed.
  UserSettings s = load_user_settings(dir.path() / "none.toml");
  EXPECT_FALSE(s.load_failed);
  EXPECT_FALSE(s.has_renderer);
  s = load_user_settings("");
  EXPECT_FALSE(s.load_failed);

  s = load_text(dir, "");
  EXPECT_FALSE(s.load_failed);
  // With no keys present the flags stay false, yet the values are usable defaults. Player 1 is
  // index 0 and starts on the keyboard, and player 5, index 4, starts with no device.
  EXPECT_FALSE(s.has_renderer || s.has_window_width || s.has_language || s.has_player_device[0]);
  EXPECT_EQ(s.window_width, 1280);
  EXPECT_EQ(s.player_device[0], "keyboard");
  EXPECT_EQ(s.player_device[4], "none");

  // One syntax error anywhere: nothing is kept, not even what came before it.
  s = load_text(dir, "[video]\nsupersampling = 4\n[audio\n");
  EXPECT_TRUE(s.load_failed);
  EXPECT_FALSE(s.has_supersampling);
  // The value is back at its default of 1 although supersampling = 4 stood before the broken line.
  EXPECT_EQ(s.supersampling, 1);

  // A section bound to a plain value is skipped; the rest is read.
  s = load_text(dir, "video = 3\n[audio]\nspu_hq = true\n");
  EXPECT_FALSE(s.load_failed);
  EXPECT_TRUE(s.has_spu_hq);
}

TEST(UserSettingsReader, KeysAreAcceptedOrSkipped) {
  velk_test::TempDir dir;
  // Each row pairs a file text with its own assertions, since some keys need a check of the flag,
  // some of the value and some of both.
  struct Case {
    const char* text;
    std::function<void(const UserSettings&)> check;
  };
  // Bad values are handled per key. Some are dropped and leave the flag false: supersampling 33,
  // window_width 639, vsync "VRR". Others are accepted but corrected, with the flag true:
  // fullscreen 7 becomes 0, disc selected 0 becomes 1. Rewind values snap to the nearest step, a
  // tie going to the lower one: depth 75 lies midway between 50 and 100 and gives 50, while 76
  // gives 100; interval 10 is nearer to 8 than to 15. Scanline strength is clamped to 0.0 to 1.0.
  const Case cases[] = {
      {"[video]\nsupersampling = 32\n", [](const UserSettings& s) { EXPECT_TRUE(s.has_supersampling); EXPECT_EQ(s.supersampling, 32); }},
      {"[video]\nsupersampling = 33\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_supersampling); EXPECT_EQ(s.supersampling, 1); }},
      {"[video]\nsupersampling = 0\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_supersampling); }},
      {"[video]\nwindow_width = 639\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_window_width); }},
      {"[video]\nwindow_width = 7680\n", [](const UserSettings& s) { EXPECT_EQ(s.window_width, 7680); }},
      {"[video]\ninternal_resolution = \"4K\"\n", [](const UserSettings& s) { EXPECT_EQ(s.internal_resolution, 2160); }},
      {"[video]\ninternal_resolution = \"native\"\n", [](const UserSettings& s) { EXPECT_EQ(s.internal_resolution, 1); }},
      {"[video]\ninternal_resolution = 1\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_internal_resolution); }},
      {"[video]\nvsync = \"vrr\"\n", [](const UserSettings& s) { EXPECT_EQ(s.vsync, 2); }},
      {"[video]\nvsync = \"VRR\"\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_vsync); }},
      {"[video]\nvsync = true\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_vsync); }},
      {"[video]\nfullscreen = 7\n", [](const UserSettings& s) { EXPECT_TRUE(s.has_fullscreen); EXPECT_EQ(s.fullscreen, 0); }},
      {"[video]\nfullscreen = 2\n", [](const UserSettings& s) { EXPECT_EQ(s.fullscreen, 2); }},
      {"[video]\nframe_interpolation_fps = 60\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_frame_interpolation_fps); }},
      {"[video]\nframe_interpolation_fps = 90\n", [](const UserSettings& s) { EXPECT_EQ(s.frame_interpolation_fps, 90); }},
      {"[video]\nrewind_depth = 75\nrewind_interval = 10\n", [](const UserSettings& s) { EXPECT_EQ(s.rewind_depth, 50); EXPECT_EQ(s.rewind_interval, 8); }},
      {"[video]\nrewind_depth = 76\nrewind_interval = 14\n", [](const UserSettings& s) { EXPECT_EQ(s.rewind_depth, 100); EXPECT_EQ(s.rewind_interval, 15); }},
      {"[video]\nrewind_depth = 1000\n", [](const UserSettings& s) { EXPECT_EQ(s.rewind_depth, 200); }},
      {"[video]\nrewind_depth = -5\n", [](const UserSettings& s) { EXPECT_TRUE(s.has_rewind_depth); EXPECT_EQ(s.rewind_depth, 50); }},
      {"[video]\nscanline_strength = 3\n", [](const UserSettings& s) { EXPECT_EQ(s.scanline_strength, 1.0); }},
      {"[video]\nscanline_strength = -1\n", [](const UserSettings& s) { EXPECT_EQ(s.scanline_strength, 0.0); }},
      {"[video]\nscanline_strength = \"x\"\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_scanline_strength); }},
      {"[video]\nfov_scale = 20\n", [](const UserSettings& s) { EXPECT_EQ(s.fov_scale, 20.0); }},
      {"[video]\naspect_ratio = \"21:9\"\n", [](const UserSettings& s) { EXPECT_TRUE(s.has_aspect_ratio); EXPECT_EQ(s.aspect_ratio_num, 21); }},
      {"[video]\naspect_ratio = \"5:4\"\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_aspect_ratio); }},
      {"[video]\nrenderer = \"vulkan\"\nsupersampling = \"2\"\nantialiasing = false\n",
       [](const UserSettings& s) { EXPECT_EQ(s.renderer, 2); EXPECT_FALSE(s.has_supersampling); EXPECT_TRUE(s.has_antialiasing); }},
      {"[audio]\nfrequency = 22050\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_frequency); }},
      {"[audio]\nfrequency = 48000\n", [](const UserSettings& s) { EXPECT_EQ(s.frequency, 48000); }},
      {"[hotkeys]\nrewind_pad = 2098151\nfast_forward_pad = 2098152\n",
       [](const UserSettings& s) { EXPECT_EQ(s.rewind_pad, 2098151); EXPECT_FALSE(s.has_fast_forward_pad); }},
      {"[disc]\nselected = 0\n", [](const UserSettings& s) { EXPECT_EQ(s.disc_selected, 1); EXPECT_TRUE(s.has_disc_selected); }},
      {"[disc]\nselected = 9\npath = \"\"\n", [](const UserSettings& s) { EXPECT_EQ(s.disc_selected, 9); EXPECT_FALSE(s.has_disc_path); }},
      {"[netplay]\nplayer_name = \"\"\nlobby_url = \"x\"\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_player_name); EXPECT_TRUE(s.has_lobby_url); }},
      {"[tavrisk_timing]\nmode = \"Medium\"\nextra_late = 61\n",
       [](const UserSettings& s) { EXPECT_EQ(s.timing_mode, "medium"); EXPECT_FALSE(s.has_timing_extra_late); }},
      {"[tavrisk_timing]\nmode = \"hard\"\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_timing_mode); }},
      {"[controller]\np2_analog = false\np2_mode = \"ANALOG\"\np3_mode = \"joystick\"\np1_device = \"\"\n",
       [](const UserSettings& s) {
         // p2_mode wins over p2_analog when both are given, and its case does not matter.
         EXPECT_EQ(s.player_mode[1], 1);
         // An unknown mode name is not skipped: "joystick" sets the flag and yields 1, the same
         // value as "analog".
         EXPECT_TRUE(s.has_player_mode[2]);
         EXPECT_EQ(s.player_mode[2], 1);
         // An empty device name counts as absent, so the default stays.
         EXPECT_FALSE(s.has_player_device[0]);
         EXPECT_EQ(s.player_device[0], "keyboard");
       }},
      {"[controller]\np4_mode = \"Hybrid\"\np5_analog = false\n",
       [](const UserSettings& s) { EXPECT_EQ(s.player_mode[3], 1); EXPECT_EQ(s.player_mode[4], 2); }},
  };
  for (const Case& c : cases) {
    // Adds the file text to the failure output; the assertions sit in lambdas and would otherwise
    // not tell which row failed.
    SCOPED_TRACE(c.text);
    c.check(load_text(dir, c.text));
  }
}

TEST(UserSettingsReader, CommonAndPlayerDeadzones) {
  velk_test::TempDir dir;
  // The common deadzone fills all five players, and a valid per-player key then overrides it.
  // Player 1 ends at 100; player 2's 40000 is rejected, so that player keeps the common 5000.
  const UserSettings s = load_text(dir, "[controller]\ndeadzone = 5000\np1_deadzone = 100\np2_deadzone = 40000\n");
  EXPECT_EQ(s.player_deadzone[0], 100);
  for (int p = 1; p < 5; ++p) {
    EXPECT_EQ(s.player_deadzone[p], 5000) << p;
    // The flag is true even for players 3 to 5, who have no key of their own, because the common
    // value counts as theirs.
    EXPECT_TRUE(s.has_player_deadzone[p]);
  }
  EXPECT_EQ(s.deadzone, 5000);
}

TEST(UserSettingsWriter, EmptyRecordAndGoldenFile) {
  velk_test::TempDir dir;
  const fs::path file = dir.path() / "settings.toml";
  // The header, [video] and [audio] are written even for an empty record; the other sections
  // appear only when they hold a key.
  ASSERT_TRUE(save_user_settings(file, UserSettings{}));
  EXPECT_EQ(velk_test::read_file(file),
            "# velkarion user settings - written by the launcher. Safe to hand-edit.\n"
            "# Overrides the bundled game.toml; the command line overrides this file.\n\n"
            "[video]\n\n[audio]\n");

  // The flags decide what is written. A flag set without a value writes the default, as with
  // frequency (44100) and player 3's mode ("analog").
  UserSettings s;
  s.has_renderer = true; s.renderer = 0;
  s.has_internal_resolution = true; s.internal_resolution = 2160;
  s.has_dynamic_resolution_min = true; s.dynamic_resolution_min = 1234;
  // 7 matches no filter name and is written as "bilinear".
  s.has_texture_filtering = true; s.texture_filtering = 7;
  s.has_scanline_strength = true; s.scanline_strength = 0.5;
  s.has_fov_scale = true; s.fov_scale = 1.0;
  // This flag has no line in the expected text: the writer does not store turbo_loads.
  s.has_turbo_loads = true; s.turbo_loads = true;
  s.has_vsync = true; s.vsync = 0;
  s.has_aspect_ratio = true; s.aspect_ratio_num = 16; s.aspect_ratio_den = 9;
  s.has_frequency = true;
  s.has_fast_forward_toggle_pad = true; s.fast_forward_toggle_pad = 1001;
  s.has_player_name = true; s.player_name = "Ana \"the\" \\ best\n";
  // A path below the settings folder is stored relative to it, here as bios/scph.bin, so the
  // folder can be moved as a whole. The disc path on the next line lies outside and stays
  // absolute.
  s.has_bios_path = true; s.bios_path = dir.path() / "bios" / "scph.bin";
  s.has_disc_path = true; s.disc_path = "/elsewhere/game.cue";
  s.has_card1 = true; s.card1 = "cards/one.mcd";
  s.has_player_mode[2] = true;
  // Player 1's own deadzone takes the place of the common one in the file, so 100 is written for
  // both keys and 5000 does not appear.
  s.has_deadzone = true; s.deadzone = 5000;
  s.has_player_deadzone[0] = true; s.player_deadzone[0] = 100;
  s.has_timing_extra_early = true; s.timing_extra_early = 5;
  ASSERT_TRUE(save_user_settings(file, s));
  // Byte comparison fixes the order of sections and keys, the padding before each equals sign and
  // the blank line between sections. Changing any of these in the writer means changing this text
  // as well.
  EXPECT_EQ(velk_test::read_file(file),
            "# velkarion user settings - written by the launcher. Safe to hand-edit.\n"
            "# Overrides the bundled game.toml; the command line overrides this file.\n\n"
            "[video]\n"
            "renderer          = \"software\"\n"
            "internal_resolution = \"4k\"\n"
            "dynamic_resolution_min = 1234\n"
            "texture_filtering = \"bilinear\"\n"
            "scanline_strength = 0.5\n"
            "fov_scale         = 1\n"
            "vsync             = \"immediate\"\n"
            "aspect_ratio      = \"16:9\"\n"
            "\n[audio]\n"
            "frequency = 44100\n"
            "\n[hotkeys]\n"
            "fast_forward_toggle_pad = 1001\n"
            "\n[netplay]\n"
            "player_name = \"Ana \\\"the\\\" \\\\ best\\n\"\n"
            "\n[bios]\n"
            "path = \"bios/scph.bin\"\n"
            "\n[disc]\n"
            "path = \"/elsewhere/game.cue\"\n"
            "\n[memcard]\n"
            "card1   = \"cards/one.mcd\"\n"
            "\n[controller]\n"
            "p1_deadzone = 100\n"
            "p3_mode   = \"analog\"\n"
            "deadzone  = 100\n"
            "\n[tavrisk_timing]\n"
            "extra_early = 5\n");
  // The temporary file beside the target must be gone after a successful save.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST(UserSettingsWriter, RoundTripsEveryField) {
  velk_test::TempDir dir;
  // Values are chosen to be ones the reader accepts unchanged, such as rewind depth 150 and
  // interval 4. One that gets snapped, clamped or dropped on load would fail the comparison below
  // without any error in the writer.
  UserSettings s;
  s.has_renderer = true; s.renderer = 2;
  s.has_supersampling = true; s.supersampling = 4;
  s.has_internal_resolution = true; s.internal_resolution = -1;
  s.has_dynamic_resolution = true; s.dynamic_resolution = true;
  s.has_dynamic_resolution_min = true; s.dynamic_resolution_min = 900;
  s.has_window_width = true; s.window_width = 1920;
  s.has_antialiasing = true; s.antialiasing = false;
  s.has_texture_filtering = true; s.texture_filtering = 3;
  s.has_fmv_filter = true; s.fmv_filter = 2;
  s.has_geometry_correction = true; s.geometry_correction = true;
  s.has_perspective_texturing = true; s.perspective_texturing = true;
  s.has_crt_filter = true; s.crt_filter = 2;
  s.has_scanlines = true; s.scanlines = true;
  s.has_scanline_strength = true; s.scanline_strength = 0.25;
  s.has_fov_scale = true; s.fov_scale = 1.5;
  s.has_auto_skip_fmv = true; s.auto_skip_fmv = true;
  s.has_fast_boot = true; s.fast_boot = true;
  s.has_bios_hle = true; s.bios_hle = true;
  s.has_fullscreen = true; s.fullscreen = 2;
  s.has_low_latency_input = true; s.low_latency_input = false;
  s.has_render_thread = true; s.render_thread = true;
  s.has_present_thread = true; s.present_thread = true;
  s.has_frame_generation = true; s.frame_generation = true;
  s.has_vsync = true; s.vsync = -1;
  s.has_frame_interpolation = true; s.frame_interpolation = true;
  s.has_frame_interpolation_fps = true; s.frame_interpolation_fps = 120;
  s.has_skip_launcher = true; s.skip_launcher = true;
  // Covers the characters that need escaping in a TOML string, including the bare control
  // character \x01, along with a non-ASCII letter that must survive as it is.
  s.has_player_name = true; s.player_name = "x\"\\\n\t\x01 é";
  // Written unescaped, the quote would close the string and the following lines would open a
  // [video] section with a renderer key.
  s.has_lobby_url = true; s.lobby_url = "https://lobby.example/\"]\n[video]\nrenderer = \"software\"";
  s.has_aspect_ratio = true; s.aspect_ratio_num = 21; s.aspect_ratio_den = 9;
  s.has_adaptive_view = true; s.adaptive_view = true;
  s.has_rewind = true; s.rewind = true;
  s.has_rewind_depth = true; s.rewind_depth = 150;
  s.has_rewind_interval = true; s.rewind_interval = 4;
  s.has_rewind_pad = true; s.rewind_pad = 0;
  s.has_save_state_menu_pad = true; s.save_state_menu_pad = 5;
  s.has_fast_forward_pad = true; s.fast_forward_pad = 104;
  // The highest pad code the reader accepts; 2098152 is dropped.
  s.has_fast_forward_toggle_pad = true; s.fast_forward_toggle_pad = 2098151;
  s.has_spu_hq = true; s.spu_hq = true;
  s.has_frequency = true; s.frequency = 48000;
  s.has_bios_path = true; s.bios_path = "/bios dir/\"odd\".bin";
  // In a double-quoted TOML string a backslash starts an escape, so these must be doubled on
  // writing to come back unchanged.
  s.has_disc_path = true; s.disc_path = "C:\\games\\korvalen.cue";
  s.has_disc_selected = true; s.disc_selected = 3;
  s.has_memcard_dir = true; s.memcard_dir = "cards";
  s.has_card1 = true; s.card1 = "one.mcd";
  s.has_card2 = true; s.card2 = "two.mcd";
  s.has_enable1 = true; s.enable1 = false;
  s.has_enable2 = true; s.enable2 = true;
  for (int p = 0; p < 5; ++p) {
    s.has_player_device[p] = true; s.player_device[p] = "pad \"" + std::to_string(p) + "\"";
    // Modes alternate 2, 1, 2, 1, 2 and deadzones run from 1000 to 1004, so keys written or read
    // under a neighbouring player's number show up.
    s.has_player_mode[p] = true; s.player_mode[p] = p % 2 == 0 ? 2 : 1;
    s.has_player_deadzone[p] = true; s.player_deadzone[p] = 1000 + p;
  }
  s.has_deadzone = true; s.deadzone = 1000;  // written as player 1's value
  s.has_multitap = true; s.multitap = false;
  s.has_multitap_analog = true; s.multitap_analog = false;
  s.has_language = true; s.language = "pt\"BR";
  s.has_timing_mode = true; s.timing_mode = "permissive";
  s.has_timing_extra_early = true; s.timing_extra_early = 7;
  s.has_timing_extra_late = true; s.timing_extra_late = 60;

  const fs::path file = dir.path() / "settings.toml";
  ASSERT_TRUE(save_user_settings(file, s));
  const UserSettings r = load_user_settings(file);
  // Stops here if the written file does not parse, printing it, since the record would hold only
  // defaults and each later check would fail too.
  ASSERT_FALSE(r.load_failed) << velk_test::read_file(file);

// Compares the flag as well as the value, so a key that is lost is noticed even where the saved
// value equals the default. The per-player members are compared as whole containers, which needs a
// type with its own ==; a plain C array would compare addresses.
#define SAME(m) EXPECT_EQ(r.has_##m, s.has_##m) << #m; EXPECT_EQ(r.m, s.m) << #m
  SAME(renderer); SAME(supersampling); SAME(internal_resolution); SAME(dynamic_resolution);
  SAME(dynamic_resolution_min); SAME(window_width); SAME(antialiasing); SAME(texture_filtering);
  SAME(fmv_filter); SAME(geometry_correction); SAME(perspective_texturing); SAME(crt_filter);
  SAME(scanlines); SAME(scanline_strength); SAME(fov_scale); SAME(auto_skip_fmv); SAME(fast_boot);
  SAME(bios_hle); SAME(fullscreen); SAME(low_latency_input); SAME(render_thread); SAME(present_thread);
  SAME(frame_generation); SAME(vsync); SAME(frame_interpolation); SAME(frame_interpolation_fps);
  // The aspect ratio is checked by hand because one flag covers two numbers, which does not fit
  // the has_ naming the macro relies on.
  SAME(skip_launcher); SAME(player_name); SAME(lobby_url); EXPECT_TRUE(r.has_aspect_ratio); EXPECT_EQ(r.aspect_ratio_num, 21); EXPECT_EQ(r.aspect_ratio_den, 9);
  SAME(adaptive_view); SAME(rewind); SAME(rewind_depth); SAME(rewind_interval); SAME(rewind_pad);
  SAME(save_state_menu_pad); SAME(fast_forward_pad); SAME(fast_forward_toggle_pad); SAME(spu_hq);
  SAME(frequency); SAME(bios_path); SAME(disc_path); SAME(disc_selected); SAME(memcard_dir); SAME(card1);
  SAME(card2); SAME(enable1); SAME(enable2); SAME(player_device); SAME(player_mode); SAME(player_deadzone);
  SAME(deadzone); SAME(multitap); SAME(multitap_analog); SAME(language); SAME(timing_mode);
  SAME(timing_extra_early); SAME(timing_extra_late);
#undef SAME
  // The hostile lobby address did not add a [video] renderer key.
  EXPECT_EQ(r.renderer, 2);
}

TEST(UserSettingsWriter, UnwritableFileKeepsTheOldOne) {
  velk_test::TempDir dir;
  dir.write("blocker", "x");
  // "blocker" is a regular file, so no folder of that name can be made to hold the settings.
  EXPECT_FALSE(save_user_settings(dir.path() / "blocker" / "settings.toml", UserSettings{}));
  // A directory in the way of the rename: false, and nothing left behind.
  fs::create_directories(dir.path() / "settings.toml" / "inner");
  // The "inner" folder keeps settings.toml from being an empty directory, which a plain remove
  // could clear out of the way.
  EXPECT_FALSE(save_user_settings(dir.path() / "settings.toml", UserSettings{}));
  EXPECT_FALSE(fs::exists(dir.path() / "settings.toml.tmp"));
}

TEST(UserSettingsWriter, RelativeToFolder) {
  velk_test::TempDir dir;
  const fs::path root = dir.path();
  // An empty path stays empty, so "not set" does not turn into the "." that the folder itself
  // gives.
  EXPECT_EQ(relative_to_folder("", root), fs::path());
  EXPECT_EQ(relative_to_folder(root / "bios" / "scph.bin", root), fs::path("bios/scph.bin"));
  // The ".." is resolved first, which leaves b.bin directly below the root.
  EXPECT_EQ(relative_to_folder(root / "a" / ".." / "b.bin", root), fs::path("b.bin"));
  EXPECT_EQ(relative_to_folder("/elsewhere/x.bin", root), fs::path("/elsewhere/x.bin"));
  // A path that is already relative is returned as given, and with an empty folder the path is
  // also left alone.
  EXPECT_EQ(relative_to_folder("rel/x.bin", root), fs::path("rel/x.bin"));
  EXPECT_EQ(relative_to_folder(root / "x.bin", ""), root / "x.bin");
  EXPECT_EQ(relative_to_folder(root, root), fs::path("."));
}

TEST(UserSettingsWriter, UpsertControllerBool) {
  velk_test::TempDir dir;
  // The before and after texts show that the editor works on lines rather than on parsed TOML. A
  // matching line is replaced whole, losing its indent and trailing comment; "multitap=" matches,
  // but a key followed by two spaces does not. Without a match the new line goes after the last
  // non-blank line of [controller], ahead of the blank lines before the next header. Without the
  // section, a blank line and the section are appended. CRLF endings come out as LF, and a missing
  // final line feed stays missing when the last line is replaced.
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"no section", "[game]\nname = \"K\"", "[game]\nname = \"K\"\n\n[controller]\nmultitap = true\n"},
      {"empty file", "", "\n[controller]\nmultitap = true\n"},
      {"replace", "[controller]\n  multitap=false # old\nx = 1\n", "[controller]\nmultitap = true\nx = 1\n"},
      {"two spaces do not match", "[controller]\nmultitap  = false\n", "[controller]\nmultitap  = false\nmultitap = true\n"},
      {"comment skipped, insert after last content",
       "[controller]\n# multitap = false\nlock_mode = true\n\n[video]\nx = 1\n",
       "[controller]\n# multitap = false\nlock_mode = true\nmultitap = true\n\n[video]\nx = 1\n"},
      {"blank section", "[controller]\n\n[video]\n", "[controller]\nmultitap = true\n\n[video]\n"},
      {"prefix key is another key", "[controller]\nmultitap_analog = true\n",
       "[controller]\nmultitap_analog = true\nmultitap = true\n"},
      {"CRLF", "[controller]\r\nmultitap = false\r\n[video]\r\n", "[controller]\nmultitap = true\n[video]\n"},
      {"no final line feed", "[controller]\nmultitap = false", "[controller]\nmultitap = true"},
      {"sub-table is not the section", "[controller.x]\n", "[controller.x]\n\n[controller]\nmultitap = true\n"},
  };
  for (const Case& c : cases) {
    // Rewriting the file for each row keeps one edit from feeding the next.
    const fs::path file = dir.write("game.toml", c.before);
    EXPECT_TRUE(upsert_game_toml_controller_bool(file, "multitap", true)) << c.what;
    EXPECT_EQ(velk_test::read_file(file), c.after) << c.what;
  }
  const fs::path file = dir.write("game.toml", "[controller]\n");
  EXPECT_FALSE(upsert_game_toml_controller_bool(file, nullptr, true));
  EXPECT_FALSE(upsert_game_toml_controller_bool(file, "", true));
  // The key goes into the file as text, so this one would add a line, a [runtime] header and a
  // further key. It is refused, as are null and empty keys, and the check below shows the file was
  // not touched.
  EXPECT_FALSE(upsert_game_toml_controller_bool(file, "a = 1\n[runtime]\nb", true));
  EXPECT_EQ(velk_test::read_file(file), "[controller]\n");
  // A file that does not exist is created and treated like an empty one, including the leading
  // blank line.
  EXPECT_TRUE(upsert_game_toml_controller_bool(dir.path() / "new.toml", "lock_mode", false));
  EXPECT_EQ(velk_test::read_file(dir.path() / "new.toml"), "\n[controller]\nlock_mode = false\n");
}
