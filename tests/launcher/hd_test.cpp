// The HD texture pack: its folder and completeness, the view folder with
// its layers.txt, the progress file, and the download script as a real
// background child (a script of the test, and the offline stand-in).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_hd.h"
#include "launcher/kr_launcher.h"
#include "tests/launcher/script_home.h"
#include "tests/support/disc_builder.h"

namespace {

using disc_builder::TempDir;
namespace fs = std::filesystem;

// A context on a temporary home whose settings are the defaults.
struct Home {
  // It is declared before app, so it is destroyed after it and the folder exists for as long as
  // the app whose paths lie inside it.
  TempDir dir;
  kr::App app;
  // The path has to be set before load(), which takes no argument. The temporary folder is new and
  // holds no launcher.ini, so no stored setting can leak in from the machine that runs the tests.
  Home() {
    app.home = dir.path();
    app.store.path = dir / "launcher.ini";
    app.store.load();
  }
  // Asked from the app at each call and not stored, so the result follows a later change of
  // app.release.
  fs::path base() const { return kr::pack_base(app); }
  // A pack with config.yaml and one image in each category named.
  void make_pack(std::initializer_list<const char*> categories, bool redraw) {
    // write_script serves for plain files too, because it creates the missing parent folders; here
    // it is what creates the pack folder itself.
    script_home::write_script(base() / "config.yaml", "name: test\n");
    for (const char* c : categories) script_home::write_script(base() / "replacements" / c / "a.png", "x");
    // Only empty folders are made for the variant: the tests that use it check folder names and
    // lines in layers.txt, not images.
    if (redraw)
      for (const char* d : kr::kHeroDirs) fs::create_directories(base() / "variants" / "hero-redraw" / d);
  }
  // The settings are stored as text, so the two switches are the words "true" and "false" and not
  // booleans.
  void set(const char* hero, const char* levels, const char* hud) {
    app.store.values["hero_style"] = hero;
    app.store.values["hd_levels"] = levels;
    app.store.values["hd_hud"] = hud;
  }
};

// Builds the part of layers.txt expected for the redrawn hero: for each folder a skip line
// directly followed by its add line, in the order of kHeroDirs. The first pair is "skip
// sprites/SD1/S1_1" and "add <base>/variants/hero-redraw/SD1/S1_1". The skip path is relative to
// the pack's categories, the add path is a full one with forward slashes.
std::string redraw_lines(const fs::path& base) {
  std::string s;
  for (const char* d : kr::kHeroDirs)
    s += std::string("skip sprites/") + d + "\nadd " + base.generic_string() + "/variants/hero-redraw/" + d + "\n";
  return s;
}

TEST(LauncherHd, PathsOfARelease) {
  Home h;
  // No release was set on the app, so these lines also pin SCES-04471 as the release a new context
  // starts with.
  EXPECT_EQ(kr::pack_base(h.app), h.dir / "mods" / "texture-packs" / "SCES-04471");
  EXPECT_EQ(kr::hd_python(h.app), h.dir / "overlay_toolchain" / "python" / "bin" / "python3");
  EXPECT_EQ(kr::hd_data(h.app), h.dir / "hd-build-SCES-04471");
  h.app.release = "SCES-04473";
  // SCES-04473 has the work folder without a suffix, while SCES-04471 carries its id in the name.
  // The pack folder below has the id in both cases.
  EXPECT_EQ(kr::hd_data(h.app), h.dir / "hd-build");
  EXPECT_EQ(kr::pack_base(h.app), h.dir / "mods" / "texture-packs" / "SCES-04473");
  // The order counts as well as the names, since the expected layers.txt lists its skip and add
  // pairs in this order.
  const std::vector<std::string> dirs(kr::kHeroDirs, kr::kHeroDirs + 8);
  EXPECT_EQ(dirs, (std::vector<std::string>{"SD1/S1_1", "SD1/S1_4", "SD3/S3_1", "SD4/S4_1", "SD4/S4_5", "SD4/S4_8",
                                            "SD4/S4_15", "SD1/S1_77"}));
}

// A pack is complete when config.yaml exists and at least one of the counted folders has an entry
// in it. The table shows sprites, levels and hud at work; music does not count. An entry may
// itself be an empty folder: "levels/x/" makes levels non-empty, so that row is complete although
// sprites is empty and no image exists.
TEST(LauncherHd, PackCompleteness) {
  struct Case {
    const char* what;
    bool config;
    std::vector<std::string> files;  // under replacements/, "dir/" for an empty folder
    bool complete;
  };
  const Case cases[] = {
      {"nothing", false, {}, false},
      {"config only", true, {}, false},
      {"empty sprites folder only", true, {"sprites/"}, false},
      {"images but no config", false, {"sprites/a.png"}, false},
      {"one hud image", true, {"hud/a.png"}, true},
      {"empty sprites, full levels", true, {"sprites/", "levels/x/"}, true},
      {"other category only", true, {"music/a.ogg"}, false},
      {"sprites is a file", true, {"sprites"}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.config) fs::create_directory(dir / "config.yaml");  // any kind of file counts
    for (const std::string& f : c.files) {
      // A name without a slash at its end becomes a file, which is how the "sprites is a file" row
      // puts a file where a folder is looked for.
      const fs::path p = dir / "replacements" / f;
      if (f.back() == '/') fs::create_directories(p);
      else script_home::write_script(p, "x");
    }
    EXPECT_EQ(kr::pack_complete(dir.path()), c.complete) << c.what;
  }
}

// The stored word is matched exactly, with "hd" as the answer for whatever is not recognised: ""
// and "Redraw" both give "hd". "redraw" also needs the variant folder on disk, so the same setting
// gives "redraw" with it and "hd" without it.
TEST(LauncherHd, HeroStyle) {
  Home h;
  struct Case {
    const char* stored;
    bool variant;
    const char* style;
  };
  const Case cases[] = {{"original", true, "original"}, {"redraw", true, "redraw"}, {"redraw", false, "hd"},
                        {"hd", true, "hd"},             {"", true, "hd"},            {"Redraw", true, "hd"}};
  for (const Case& c : cases) {
    std::error_code ec;
    // One home serves all rows, so the variant folder of the row before must go first, or the
    // "redraw" row without the variant would still find it.
    fs::remove_all(h.base(), ec);
    // There is no config.yaml and no image here: the style depends on the variant folder, not on a
    // complete pack.
    if (c.variant) fs::create_directories(h.base() / "variants" / "hero-redraw");
    h.app.store.values["hero_style"] = c.stored;
    EXPECT_EQ(kr::hero_style(h.app), c.style) << c.stored << " " << c.variant;
  }
}

// pack_for has three outcomes: an empty path when no pack is to be used, the pack itself when
// nothing in it has to be left out or replaced, and otherwise a view folder beside it whose
// layers.txt says what to skip and add.
TEST(LauncherHd, PackForTable) {
  struct Case {
    const char* what;
    std::vector<const char*> categories;
    bool redraw;
    const char* hero;
    const char* levels;
    const char* hud;
    const char* result;  // "" none, "base", else the view folder's name
    std::string layers;  // after the comment and base lines; "" when no view
  };
  // A view is named after what it keeps: the kept categories in the order sprites, levels, hud,
  // joined by "+", with "-redraw" at the end for the redrawn hero. With levels off and redraw on,
  // that gives "view-sprites+hud-redraw" and the lines "skip levels" plus the redraw pairs. A
  // category that is not in the pack needs no skip line: a pack with only levels, original hero
  // and no hud loses nothing, so the base is returned.
  const std::vector<Case> cases = {
      {"nothing wanted", {"sprites", "levels", "hud"}, true, "original", "false", "false", "", ""},
      {"all wanted, hd", {"sprites", "levels", "hud"}, false, "hd", "true", "true", "base", ""},
      {"redraw without the variant", {"sprites", "levels", "hud"}, false, "redraw", "true", "true", "base", ""},
      {"hud not wanted", {"sprites", "levels", "hud"}, false, "hd", "true", "false", "SCES-04471.view-sprites+levels",
       "skip hud\n"},
      {"redraw", {"sprites", "levels", "hud"}, true, "redraw", "true", "true",
       "SCES-04471.view-sprites+levels+hud-redraw", "@redraw"},
      {"redraw, levels off", {"sprites", "levels", "hud"}, true, "redraw", "false", "true",
       "SCES-04471.view-sprites+hud-redraw", "skip levels\n@redraw"},
      {"original hero", {"sprites", "levels", "hud"}, true, "original", "true", "true", "SCES-04471.view-levels+hud",
       "skip sprites\n"},
      {"absent category wanted", {"sprites", "levels"}, false, "hd", "true", "true", "base", ""},
      {"only absent categories skipped", {"levels"}, false, "original", "true", "false", "base", ""},
      {"incomplete pack", {}, true, "hd", "true", "true", "", ""},
  };
  for (const Case& c : cases) {
    // A new home for each row, so that the folder count at the end sees only what this row
    // created.
    Home h;
    // Writes config.yaml and, if asked, the variant, but no images. The row without categories
    // therefore stays an incomplete pack and must give an empty path even though everything is
    // wanted.
    h.make_pack({}, c.redraw);
    for (const char* cat : c.categories) script_home::write_script(h.base() / "replacements" / cat / "a.png", "x");
    h.set(c.hero, c.levels, c.hud);
    const fs::path got = kr::pack_for(h.app);
    const fs::path packs = h.dir / "mods" / "texture-packs";
    // Converted to std::string because == on two const char* would compare addresses and not text.
    if (std::string(c.result).empty()) {
      EXPECT_EQ(got, fs::path()) << c.what;
    } else if (std::string(c.result) == "base") {
      EXPECT_EQ(got, h.base()) << c.what;
    } else {
      EXPECT_EQ(got, packs / c.result) << c.what;
      // The first two lines are the same in each view: a comment with the view's name, then the
      // full path of the pack it builds on.
      std::string want = std::string("# written by the launcher: ") + c.result + "\nbase " + h.base().generic_string() +
                         "\n" + c.layers;
      const size_t at = want.find("@redraw");
      // The marker stands in for lines that hold the temporary folder's path, which is not known
      // when the table is written. The 7 is the length of "@redraw".
      if (at != std::string::npos) want.replace(at, 7, redraw_lines(h.base()));
      EXPECT_EQ(kr::read_text(got / "layers.txt"), want) << c.what;
      EXPECT_TRUE(fs::is_directory(got / "dumps")) << c.what;
    }
    // Nothing but the pack and (for a view) its one folder.
    size_t folders = 0;
    // Plain files are not counted. The packs folder exists in each row, since make_pack has
    // written config.yaml below it.
    for (const auto& e : fs::directory_iterator(packs)) folders += e.is_directory() ? 1 : 0;
    // "" and "base" have at most four characters and leave the pack alone, one folder. A view name
    // is longer and means two.
    EXPECT_EQ(folders, std::string(c.result).size() > 4 ? 2u : 1u) << c.what;
  }
}

TEST(LauncherHd, UnchangedViewIsNotRewritten) {
  Home h;
  h.make_pack({"sprites", "levels", "hud"}, true);
  h.set("redraw", "true", "false");
  const fs::path view = kr::pack_for(h.app);
  const fs::path layers = view / "layers.txt";
  const std::string first = kr::read_text(layers);
  // Without this, two empty reads would compare equal further down and the test would prove
  // nothing.
  ASSERT_FALSE(first.empty());
  // An old time stamp and a different inode show any rewrite.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(layers, old);
  struct stat before {};
  ::stat(layers.c_str(), &before);
  EXPECT_EQ(kr::pack_for(h.app), view);
  struct stat after {};
  ::stat(layers.c_str(), &after);
  // The time shows a rewrite in place; the inode number below shows a new file renamed over the
  // old one, even if its time had been set back.
  EXPECT_EQ(fs::last_write_time(layers), old);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A view whose layers.txt was changed by hand is written again, whole.
  script_home::write_script(layers, first + "skip levels\n");
  EXPECT_EQ(kr::pack_for(h.app), view);
  // The added "skip levels" must be gone, so the comparison is with the wanted text and not just a
  // check that the file exists.
  EXPECT_EQ(kr::read_text(layers), first);
  EXPECT_FALSE(fs::exists(layers.string() + ".tmp"));
}

// Each row gives a text and the values to be read from it. A key counts only with the colon right
// after its quote, and the first match wins, even inside a nested object. A quoted value ends at
// the next quote, so a backslash is an ordinary character. A missing eta is -1, but one that is
// present and not a number, such as "x9", is 0. A number too large for 64 bits stops at INT64_MAX,
// and an infinite fraction becomes 0.
TEST(LauncherHd, ProgressRows) {
  struct Case {
    const char* text;
    const char* state;
    const char* phase;
    const char* error;
    double fraction;
    // -1 means that no estimate is known, which keeps it apart from 0, no time left.
    int64_t eta;
  };
  const Case cases[] = {
      {"", "", "", "", 0, -1},
      {R"({"state": "download", "phase": "build", "error": "", "fraction": 0.25, "eta": 90})", "download", "build", "",
       0.25, 90},
      {R"({"state":"failed","error":"network","fraction":1,"eta":null})", "failed", "", "network", 1, -1},
      {R"({"fraction" : 0.5, "eta": "12"})", "", "", "", 0, 12},       // a blank before the colon: not found
      {R"({"fraction": "0.75abc", "eta": "x9"})", "", "", "", 0.75, 0},  // numbers from the start
      {R"({"fraction": inf, "eta": -3})", "", "", "", 0, -3},
      {R"({"eta": 99999999999999999999999})", "", "", "", 0, INT64_MAX},
      {R"({"state": "downl)", "", "", "", 0, -1},                       // cut short mid-string
      {R"({"state": "a\"b", "phase":)", "a\\", "", "", 0, -1},          // no escapes
      {"{\"state\":\t\"x\"}", "\"x\"", "", "", 0, -1},                   // tabs are not skipped
      {R"({"inner": {"state": "first"}, "state": "second"})", "first", "", "", 0, -1},
      {R"({"eta": })", "", "", "", 0, -1},
      {R"({"fraction": 0.5)", "", "", "", 0.5, -1},
      {"{\"eta\": 7\r\n}", "", "", "", 0, 7},
  };
  for (const Case& c : cases) {
    const kr::HdStatus s = kr::hd_parse(c.text);
    EXPECT_EQ(s.state, c.state) << c.text;
    EXPECT_EQ(s.phase, c.phase) << c.text;
    EXPECT_EQ(s.error, c.error) << c.text;
    EXPECT_DOUBLE_EQ(s.fraction, c.fraction) << c.text;
    EXPECT_EQ(s.eta, c.eta) << c.text;
  }
  Home h;
  // A missing file reads like an empty text, so polling before the script has written anything is
  // no error.
  EXPECT_EQ(kr::hd_read(h.app).eta, -1);  // no work folder
  script_home::write_script(kr::hd_data(h.app) / "progress.json", R"({"state": "done", "fraction": 1.0, "eta": 0})");
  const kr::HdStatus s = kr::hd_read(h.app);
  EXPECT_EQ(s.state, "done");
  EXPECT_EQ(s.eta, 0);
}

// A script that writes its arguments, folder and streams to the work
// folder, then ends (or, with --cartoon-only... the same).
constexpr const char* kEchoScript = R"(import json, os, sys
data = sys.argv[sys.argv.index("--data") + 1]
os.makedirs(data, exist_ok=True)
streams = [os.readlink("/proc/self/fd/%d" % i) for i in range(3)]
with open(os.path.join(data, "argv.json"), "w") as f:
    json.dump({"argv": sys.argv, "cwd": os.getcwd(), "streams": streams}, f)
with open(os.path.join(data, "progress.json"), "w") as f:
    f.write('{"state": "done", "fraction": 1}')
)";

// Waits for the child without releasing it: app.hd_proc stays set, and the caller still has to
// call hd_stop().
void wait_end(kr::App& app) {
  ASSERT_NE(app.hd_proc, nullptr);
  // A start value that the wait must overwrite, so a code that was never written cannot pass as 0.
  int code = 1000;
  EXPECT_TRUE(sdl::WaitProcess(app.hd_proc, true, &code));
  EXPECT_EQ(code, 0);  // a background child reports no exit code
}

TEST(LauncherHd, StartRunsTheScriptWithItsArguments) {
  for (bool cartoon : {false, true}) {
    Home h;
    script_home::link_python(h.dir.path());
    script_home::write_script(h.dir / "hd" / "hd_auto.py", kEchoScript);
    // The blank, the semicolon and the parentheses would split or end a shell command. The name
    // must arrive as one argument. The file does not exist: starting needs a path, not a readable
    // disc.
    h.app.disc = h.dir / "my disc; (1).cue";
    h.app.hd_cartoon_only = cartoon;
    // Any value but 0 would do; it makes the reset by hd_start() visible.
    h.app.hd_tick = 1234;
    h.app.hd_start();
    EXPECT_FALSE(h.app.hd_failed);
    EXPECT_EQ(h.app.hd_tick, 0u);
    // argv.json is complete only once the child has ended, so the wait has to come before the
    // read.
    wait_end(h.app);
    const std::string got = kr::read_text(kr::hd_data(h.app) / "argv.json");
    // The text must match json.dump to the blank: keys in the order they were put in, ", " and ":
    // " as separators. sys.argv starts with the script's full path, the parent is this test
    // process, and the working folder is the launcher's home.
    std::string want = R"({"argv": [")" + (h.dir / "hd" / "hd_auto.py").string() + R"(", "--disc", ")" +
                       h.app.disc.string() + R"(", "--pack", ")" + h.base().string() + R"(", "--data", ")" +
                       kr::hd_data(h.app).string() + R"(", "--parent-pid", ")" + std::to_string(::getpid()) + "\"" +
                       (cartoon ? R"(, "--cartoon-only")" : "") + R"(], "cwd": ")" + h.dir.path().string() +
                       R"(", "streams": ["/dev/null", "/dev/null", "/dev/null"]})";
    EXPECT_EQ(got, want);
    h.app.hd_stop();  // an ended child: released, status read again
    EXPECT_EQ(h.app.hd_proc, nullptr);
    EXPECT_EQ(h.app.hd.state, "done");
  }
}

TEST(LauncherHd, StartRefusals) {
  struct Case {
    const char* what;
    bool python, script, disc, running;
  };
  const Case cases[] = {{"no python", false, true, true, false},
                        {"no script", true, false, true, false},
                        {"no disc", true, true, false, false},
                        {"already running", true, true, true, true}};
  // The first three rows each lack one thing the start needs. The last has them all and is refused
  // because a child is already there.
  for (const Case& c : cases) {
    Home h;
    if (c.python) script_home::link_python(h.dir.path());
    // Sleeps long enough for the first child to be still running at the second start.
    if (c.script) script_home::write_script(h.dir / "hd" / "hd_auto.py", "import time\ntime.sleep(30)\n");
    if (c.disc) h.app.disc = h.dir / "disc.cue";
    sdl::Process* running = nullptr;
    if (c.running) {
      h.app.hd_start();
      running = h.app.hd_proc;
      ASSERT_NE(running, nullptr);
    }
    h.app.hd_start();
    EXPECT_TRUE(h.app.hd_failed) << c.what;
    // A refused start must leave the running child's handle as it was; in the other rows both
    // sides are null.
    EXPECT_EQ(h.app.hd_proc, running) << c.what;
    h.app.hd_stop();
  }
}

TEST(LauncherHd, StopEndsAScriptThatIgnoresTheRequest) {
  Home h;
  script_home::link_python(h.dir.path());
  // The signal is ignored before progress.json is written, so once the file has text the request
  // to end is certain to have no effect and hd_stop() must use force.
  script_home::write_script(h.dir / "hd" / "hd_auto.py", R"(import os, signal, sys, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
data = sys.argv[sys.argv.index("--data") + 1]
os.makedirs(data, exist_ok=True)
with open(os.path.join(data, "progress.json"), "w") as f:
    f.write('{"state": "download", "phase": "download", "fraction": 0.5, "eta": 60}')
time.sleep(120)
)");
  h.app.disc = h.dir / "disc.cue";
  h.app.hd_start();
  ASSERT_NE(h.app.hd_proc, nullptr);
  const fs::path progress = kr::hd_data(h.app) / "progress.json";
  // Waits at most 1000 times 10 ms, about ten seconds, and goes on as soon as the file has text.
  for (int i = 0; i < 1000 && kr::read_text(progress).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(kr::read_text(progress).empty());
  // Read before hd_stop(), which releases the process object that holds this property.
  const int64_t pid =
      sdl::GetNumberProperty(sdl::GetProcessProperties(h.app.hd_proc), sdl::PROP_PROCESS_PID_NUMBER, 0);
  h.app.hd_stop();
  EXPECT_EQ(h.app.hd_proc, nullptr);
  EXPECT_EQ(h.app.hd.state, "download");
  EXPECT_EQ(h.app.hd.eta, 60);
  // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
  // was not waited for would still exist, so a failure here shows both.
  EXPECT_NE(::kill(pid_t(pid), 0), 0);  // gone, and reaped

  // Without a child, stop changes nothing.
  h.app.hd.state = "kept";
  h.app.hd_stop();
  // progress.json still says "download", so "kept" proves that the file was not read again.
  EXPECT_EQ(h.app.hd.state, "kept");
}

TEST(LauncherHd, OfflineStandInReportsNoNetwork) {
  const fs::path shipped = script_home::program_dir() / "hd" / "hd_auto.py";
  ASSERT_TRUE(fs::exists(shipped));
  Home h;
  script_home::link_python(h.dir.path());
  fs::create_directories(h.dir / "hd");
  // Copied because hd_start() looks for the script under the app's home; copy_file does not create
  // folders, hence the line before.
  fs::copy_file(shipped, h.dir / "hd" / "hd_auto.py");
  h.app.disc = h.dir / "disc.cue";
  h.app.hd_start();
  // The wait gives 0 although the script fails, because it runs as a background child. The failure
  // is visible only through progress.json.
  wait_end(h.app);
  h.app.hd_stop();
  EXPECT_EQ(h.app.hd.state, "failed");
  EXPECT_EQ(h.app.hd.error, "network");
  EXPECT_FALSE(kr::pack_complete(h.base()));

  // Run in the foreground, its exit code is 1.
  const std::string py = kr::hd_python(h.app).string(), sc = (h.dir / "hd" / "hd_auto.py").string(),
                    data = (h.dir / "other").string();
  // The array holds pointers into the three strings above, which must live until the process is
  // created, and it ends with a null pointer.
  const char* argv[] = {py.c_str(), sc.c_str(), "--disc", "d", "--pack", "p", "--data", data.c_str(),
                        "--parent-pid", "1", nullptr};
  const sdl::PropertiesID props = sdl::CreateProperties();
  // The background property is left unset here, which is why the wait below can return the
  // script's real exit code.
  sdl::SetPointerProperty(props, sdl::PROP_PROCESS_CREATE_ARGS_POINTER, argv);
  sdl::Process* p = sdl::CreateProcessWithProperties(props);
  sdl::DestroyProperties(props);
  ASSERT_NE(p, nullptr);
  int code = 0;
  EXPECT_TRUE(sdl::WaitProcess(p, true, &code));
  sdl::DestroyProcess(p);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(kr::hd_parse(kr::read_text(h.dir / "other" / "progress.json")).error, "network");
}

}  // namespace
