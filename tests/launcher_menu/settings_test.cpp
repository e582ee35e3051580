// The runtime settings writer: a new file, the merge into a player's file of
// any shape, TOML strings, bad bare values, and every output read back by the
// game's own settings loader.
#include <gtest/gtest.h>

#include <toml.hpp>

#include "config/user_settings.h"
#include "launcher/kr_settings.h"
#include "tests/support/disc_builder.h"

namespace {

using disc_builder::TempDir;
namespace fs = std::filesystem;

// The path leads nowhere, so load() finds no file and the Store holds just its defaults.
kr::Store defaults() {
  kr::Store s;
  s.path = "/nonexistent/launcher.ini";
  s.load();
  return s;
}

// What the writer makes from the defaults when there is no file yet. Sections and the keys inside
// them are in alphabetical order, with a blank line before each header. Numbers and booleans are
// bare and the rest is quoted. window_width is absent, because its default of 0 is expressed by
// leaving the line out.
const char* const kNewFile =
    "\n[audio]\nfrequency = 48000\nspu_hq = true\n"
    "\n[controller]\np1_device = \"auto\"\n"
    "\n[launcher]\nskip_launcher = true\n"
    "\n[video]\n"
    "antialiasing = false\naspect_ratio = \"4:3\"\nauto_skip_fmv = false\ncrt_filter = \"raw\"\n"
    "fullscreen = 0\ngeometry_correction = false\ninternal_resolution = \"1080p\"\n"
    "perspective_texturing = false\nrenderer = \"opengl\"\nrewind = true\nscanline_strength = 0.35\n"
    "scanlines = false\ntexture_filtering = \"nearest\"\nvsync = \"on\"\n";

// Writes text as the release's settings file, merges, reads it back.
std::string merged(const TempDir& dir, const kr::Store& store, const std::string& before) {
  // An empty text writes nothing, so a file left by an earlier call in the same folder stays. The
  // merge test uses this to run the writer a second time over its own output.
  if (!before.empty()) kr::write_atomic(dir / "settings.toml", before);
  kr::Ctx ctx;
  ctx.dir = dir.path();
  ctx.store = store;
  kr::write_settings(ctx);
  return kr::read_text(dir / "settings.toml");
}

// Runs the game's own loader, since text that looks right here is of no use if the game rejects
// the file.
void expect_loads(const fs::path& file) {
  const VelkarionV4::UserSettings u = VelkarionV4::load_user_settings(file);
  EXPECT_FALSE(u.load_failed) << kr::read_text(file);
}

TEST(LauncherSettingsWriter, NewFileFromTheDefaults) {
  TempDir dir;
  const std::string out = merged(dir, defaults(), "");
  EXPECT_EQ(out, kNewFile);
  EXPECT_FALSE(fs::exists(dir / "settings.toml.tmp"));
  expect_loads(dir / "settings.toml");
  const VelkarionV4::UserSettings u = VelkarionV4::load_user_settings(dir / "settings.toml");
  // These checks cover the types as well: the bare values must arrive as numbers and booleans, not
  // as text.
  EXPECT_EQ(u.frequency, 48000);
  EXPECT_TRUE(u.spu_hq);
  EXPECT_TRUE(u.skip_launcher);
  EXPECT_TRUE(u.rewind);
  EXPECT_DOUBLE_EQ(u.scanline_strength, 0.35);
  EXPECT_FALSE(u.has_window_width);
}

// One merge: store holds the settings laid over the defaults, before is the player's file and
// after is the exact text expected from the writer.
struct MergeCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> store;
  std::string before;
  std::string after;
  bool loads = true;
};

TEST(LauncherSettingsWriter, MergeKeepsEveryOtherLine) {
  // The tails are whole sections the writer appends when the player's file lacks them. They are
  // joined in alphabetical order, each bringing its own blank line.
  const std::string tail_audio = "\n[audio]\nfrequency = 48000\nspu_hq = true\n";
  const std::string tail_ctl = "\n[controller]\np1_device = \"auto\"\n";
  const std::string tail_launcher = "\n[launcher]\nskip_launcher = true\n";
  // Every default video key except vsync, which the cases handle apart: where the player's file
  // already has the line it is replaced on the spot, and where it is missing it follows these keys
  // as the last in the alphabet.
  const std::string video_keys =
      "antialiasing = false\naspect_ratio = \"4:3\"\nauto_skip_fmv = false\ncrt_filter = \"raw\"\n"
      "fullscreen = 0\ngeometry_correction = false\ninternal_resolution = \"1080p\"\n"
      "perspective_texturing = false\nrenderer = \"opengl\"\nrewind = true\nscanline_strength = 0.35\n"
      "scanlines = false\ntexture_filtering = \"nearest\"\n";
  // In the first case vsync is rewritten in place, while the 13 missing video keys go in just
  // before [audio], below the "# next" comment. In [audio] itself frequency is replaced, the
  // unknown "extra" stays and spu_hq is added behind it. Keys above the first header belong to no
  // section, so a vsync there is left alone and a new [video] section is appended.
  const MergeCase cases[] = {
      {"a missing key goes before the next header, after the section's blank and comment lines",
       {},
       "# player's file\n[video]\nvsync = \"off\"\n\n# next\n[audio]\nfrequency = 44100\nextra = 1\n",
       "# player's file\n[video]\nvsync = \"on\"\n\n# next\n" + video_keys +
           "[audio]\nfrequency = 48000\nextra = 1\nspu_hq = true\n" + tail_ctl + tail_launcher},
      {"CRLF lines are kept; replaced and added lines end in a bare line feed",
       {{"window_width", "1920"}},
       "[video]\r\nwindow_width = 800\r\nname = \"x\"\r\n[other]\r\nk = 1\r\n",
       "[video]\r\nwindow_width = 1920\nname = \"x\"\r\n" + video_keys + "vsync = \"on\"\n" +
           "[other]\r\nk = 1\r\n" + tail_audio + tail_ctl + tail_launcher},
      {"window_width \"0\" removes the line; spacing and a trailing comment are not kept",
       {{"window_width", "0"}, {"fullscreen", "2"}},
       "[video]\nwindow_width=1280\n  fullscreen   =   1   # mine\n",
       "[video]\nfullscreen = 2\n" +
           std::string("antialiasing = false\naspect_ratio = \"4:3\"\nauto_skip_fmv = false\ncrt_filter = \"raw\"\n"
                       "geometry_correction = false\ninternal_resolution = \"1080p\"\n"
                       "perspective_texturing = false\nrenderer = \"opengl\"\nrewind = true\n"
                       "scanline_strength = 0.35\nscanlines = false\ntexture_filtering = \"nearest\"\n"
                       "vsync = \"on\"\n") +
           tail_audio + tail_ctl + tail_launcher},
      {"a capitalised header is another section; [ video ] counts as video",
       {},
       "[Video]\nvsync = \"off\"\n[ video ]\nvsync = \"adaptive\"\n",
       "[Video]\nvsync = \"off\"\n[ video ]\nvsync = \"on\"\n" + video_keys + tail_audio + tail_ctl + tail_launcher},
      {"key lines before the first header and other sections stay",
       {},
       "title = \"mine\"\nvsync = \"off\"\n[netplay]\nvsync = 3\n",
       "title = \"mine\"\nvsync = \"off\"\n[netplay]\nvsync = 3\n" + tail_audio + tail_ctl + tail_launcher +
           "\n[video]\n" + video_keys + "vsync = \"on\"\n"},
      {"a repeated key does not parse: the file is kept aside and a fresh one written",
       {},
       "[video]\nvsync = \"off\"\nrewind = false\nvsync = \"vrr\"\n",
       kNewFile},
      {"scanlines follow crt_sim; the Store's aspect and movie skip are not used; a last line without a "
       "line feed",
       {{"scanlines", "false"}, {"crt_sim", "true"}, {"aspect_ratio", "16:9"}, {"auto_skip_fmv", "true"}},
       "[launcher]\nskip_launcher = false",
       "[launcher]\nskip_launcher = true\n" + tail_audio + tail_ctl + "\n[video]\n" +
           std::string("antialiasing = false\naspect_ratio = \"4:3\"\nauto_skip_fmv = false\ncrt_filter = \"raw\"\n"
                       "fullscreen = 0\ngeometry_correction = false\ninternal_resolution = \"1080p\"\n"
                       "perspective_texturing = false\nrenderer = \"opengl\"\nrewind = true\n"
                       "scanline_strength = 0.35\nscanlines = true\ntexture_filtering = \"nearest\"\n"
                       "vsync = \"on\"\n")},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so that no settings file carries over from the case before.
    TempDir dir;
    kr::Store s = defaults();
    // The case's settings go over the defaults, so each key a case does not name has its default
    // value in the expected text.
    for (const auto& [k, v] : c.store) s.values[k] = v;
    EXPECT_EQ(merged(dir, s, c.before), c.after);
    expect_loads(dir / "settings.toml");
    // The second run with the same settings changes nothing.
    EXPECT_EQ(merged(dir, s, ""), c.after);
  }
}

TEST(LauncherSettingsWriter, StoreTextsBecomeTomlStringsThatReadBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"1080p", "\"1080p\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there", "\"tab\\u0009here\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"cr\r\nlf\x7F", "\"cr\\u000D\\u000Alf\\u007F\""},
      {"FRANÇAIS", "\"FRANÇAIS\""},
      {"bad\xC3(\xFF", "\"bad\xEF\xBF\xBD(\xEF\xBF\xBD\""},
      {"\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    const std::string q = kr::toml_str(in);
    EXPECT_EQ(q, want);
    std::istringstream text("v = " + q + "\n");
    const toml::value v = toml::parse(text);
    // Texts with invalid bytes cannot come back equal, because those bytes were replaced, so they
    // are only parsed. Reading in[0] is allowed for the empty text as well, where it yields a NUL.
    if (in.find('\xFF') == std::string::npos && in[0] != '\xE0') {
      EXPECT_EQ(toml::find<std::string>(v, "v"), in);
    }
  }
  // A Store text with every kind of awkward byte still leaves a file the
  // game reads, with the text in it.
  TempDir dir;
  kr::Store s = defaults();
  // A quote, a backslash, a tab, a control byte and an invalid UTF-8 byte in one value. Unescaped,
  // the quote alone would end the string and spoil the rest of the file.
  s.values["vsync"] = "o\"n\\\t\x01\xFE";
  s.values["crt_filter"] = "trinitron";
  const std::string out = merged(dir, s, "");
  expect_loads(dir / "settings.toml");
  EXPECT_NE(out.find("vsync = \"o\\\"n\\\\\\u0009\\u0001\xEF\xBF\xBD\"\n"), std::string::npos);
  // A neighbouring key still loads with its proper value, so the odd vsync text does no harm
  // beyond its own line.
  EXPECT_EQ(VelkarionV4::load_user_settings(dir / "settings.toml").crt_filter, 3);
}

// Numbers and booleans are written without quotes, so escaping cannot protect them. A stored text
// that does not have the right form is replaced by the default before it reaches the file.
TEST(LauncherSettingsWriter, BadBareValuesGiveTheDefault) {
  struct Case {
    const char* key;
    const char* stored;
    const char* section;
    const char* written;
  };
  // The form must fit as a whole: "1 # x" would parse as 1 with a comment, yet gives the default,
  // and "true\nx = 1" would otherwise add a line of its own. Fractions need digits on both sides
  // of the point, so ".5" and "1." fail. A number that passes keeps its spelling, as 5e-1 does.
  // The range is not judged, so -32000 goes through, but a 20-digit number that does not fit 64
  // bits gives the default.
  const Case cases[] = {
      {"frequency", "48 000", "audio", "48000"},   {"frequency", "44100", "audio", "44100"},
      {"frequency", "", "audio", "48000"},         {"frequency", "0x10", "audio", "48000"},
      {"frequency", "0123", "audio", "48000"},     {"frequency", "-32000", "audio", "-32000"},
      {"spu_hq", "yes", "audio", "true"},          {"spu_hq", "false", "audio", "false"},
      {"spu_hq", "True", "audio", "true"},         {"fullscreen", "1 # x", "video", "0"},
      {"fullscreen", "2", "video", "2"},           {"window_width", "1920px", "video", "0"},
      {"window_width", "1920", "video", "1920"},   {"scanline_strength", "0,5", "video", "0.35"},
      {"scanline_strength", "0.5", "video", "0.5"}, {"scanline_strength", "1", "video", "1"},
      {"scanline_strength", "5e-1", "video", "5e-1"}, {"scanline_strength", ".5", "video", "0.35"},
      {"scanline_strength", "1.", "video", "0.35"}, {"scanline_strength", "nan", "video", "0.35"},
      {"rewind", "on", "video", "true"},           {"antialiasing", "true\nx = 1", "video", "false"},
      {"frequency", "99999999999999999999", "audio", "48000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
    TempDir dir;
    kr::Store s = defaults();
    s.values[c.key] = c.stored;
    const std::string out = merged(dir, s, "");
    // The line feed at the end makes the match cover the whole value, so 48000 would not be found
    // in a longer number.
    const std::string line = std::string(c.key) + " = " + c.written + "\n";
    // For the window width the default 0 means no line at all, so the key itself must be missing.
    if (std::string(c.key) == "window_width" && std::string(c.written) == "0") {
      EXPECT_EQ(out.find("window_width"), std::string::npos);
    } else {
      EXPECT_NE(out.find(line), std::string::npos) << out;
    }
    expect_loads(dir / "settings.toml");
  }
}

TEST(LauncherSettingsWriter, UnreadableOrHugeFiles) {
  // A folder in the file's place: treated as empty, and the write fails
  // without harm.
  TempDir dir;
  // A folder under the settings name can be neither read as text nor replaced by a file. The
  // writer must leave it in place and must not leave its temporary file behind either.
  fs::create_directories(dir / "settings.toml");
  kr::Ctx ctx;
  ctx.dir = dir.path();
  ctx.store = defaults();
  kr::write_settings(ctx);
  EXPECT_TRUE(fs::is_directory(dir / "settings.toml"));
  EXPECT_FALSE(fs::exists(dir / "settings.toml.tmp"));
  // A release folder that does not exist yet is made.
  ctx.dir = dir / "lang" / "SCES-04472";
  kr::write_settings(ctx);
  EXPECT_EQ(kr::read_text(ctx.dir / "settings.toml"), kNewFile);
  // A file larger than the reader takes is left whole.
  const std::string big = "[video]\n# " + std::string(kr::kMaxTextBytes, 'x') + "\n";
  // The header and the comment marks come on top of kMaxTextBytes, which puts the file 11 bytes
  // over the limit. It is valid TOML, so its size is the only thing that sets it apart.
  kr::write_atomic(ctx.dir / "settings.toml", big);
  // Such a file must not be handled like a missing one, or a fresh set of defaults would overwrite
  // the player's settings.
  kr::write_settings(ctx);
  // The size is compared on disk, because the file is too large for read_text.
  EXPECT_EQ(fs::file_size(ctx.dir / "settings.toml"), big.size());
}

}  // namespace
