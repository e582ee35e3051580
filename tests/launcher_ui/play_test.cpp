// The game start against a fake game (a shell script that logs its command
// line, folder, PSX_ environment and the files it found, and exits as the
// test says), the disc dialog through a fake zenity, the setting changes of
// App::set, and the loop's HD step when a download run ends.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "launcher/kr_events.h"
#include "launcher/kr_hd.h"
#include "launcher/kr_settings.h"
#include "tests/launcher_ui/ui_fixture.h"

namespace {

using ui_test::Ui;
namespace fs = std::filesystem;

// Writes a file, with the folders it needs.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  disc_builder::write_text(p, text);
}

void executable(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  write_file(p, text);
  fs::permissions(p, fs::perms::owner_all);
}

// Writes a kit disc of a release into home/discs and returns its path.
fs::path kit_disc(const fs::path& home, const std::string& id, bool us = false) {
  fs::create_directories(home / "discs");
  disc_builder::TreeSpec spec;
  spec.files = us ? launcher_kit::us_files() : launcher_kit::release_files(id);
  return launcher_kit::write_image(home / "discs", id, disc_builder::build_tree_iso(spec), launcher_kit::Format::Iso);
}

class Play : public Ui {
 protected:
  fs::path log;
  std::string saved_path;

  void SetUp() override {
    Ui::SetUp();
    app.store.load();
    app.store.values["language"] = "en";
    // The message box before the dialog must not find a display to wait on.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    log = home / "game.log";
    executable(home / "Korvalen_Recompiled",
               "#!/bin/sh\n"
               "{\n"
               "  echo \"argc $#\"\n"
               "  for a in \"$0\" \"$@\"; do echo \"arg $a\"; done\n"
               "  echo \"cwd $PWD\"\n"
               "  env | grep '^PSX_' | sort\n"
               "  [ -f settings.toml ] && echo 'have settings.toml'\n"
               "  [ -f mods/state.toml ] && echo 'have state.toml'\n"
               "} > '" + log.string() + "'\n"
               "printf 'volume = 55\\n' >> \"$PSX_KR_HOME/launcher.ini\"\n"
               "code=$(cat '" + (home / "code").string() + "' 2>/dev/null || echo 0)\n"
               "[ \"$code\" = kill ] && kill -9 $$\n"
               "exit $code\n");
    // The fake dialog answers with the text of "answer"; none: cancelled.
    // It notes its arguments, one a line, in "zenity.args".
    executable(home / "bin" / "zenity",
               "#!/bin/sh\n"
               "case \"$*\" in *--file-selection*) ;; *) exit 0 ;; esac\n"
               "for a in \"$@\"; do echo \"$a\"; done > '" + (home / "zenity.args").string() + "'\n"
               "[ -f '" + (home / "answer").string() + "' ] || exit 1\n"
               "cat '" + (home / "answer").string() + "'\n");
    const char* path = std::getenv("PATH");
    saved_path = path != nullptr ? path : "";
    setenv("PATH", ((home / "bin").string() + ":" + saved_path).c_str(), 1);
    for (const char* v : {"PSX_LOAD_SLOT", "PSX_VOLUME", "PSX_NO_LAUNCHER", "PSX_SCANLINES", "PSX_SCANLINE_STRENGTH"})
      unsetenv(v);
  }
  void TearDown() override {
    setenv("PATH", saved_path.c_str(), 1);
    Ui::TearDown();
  }

  // The English kit disc known and the fake game as the release's program.
  void ready() {
    kit_art();
    ASSERT_EQ(app.exe, home / "Korvalen_Recompiled");
    ASSERT_FALSE(app.disc.empty());
  }

  void answer(const std::string& path) { write_file(home / "answer", path + "\n"); }

  std::vector<std::string> logged() const {
    std::vector<std::string> out;
    std::istringstream in(kr::read_text(log));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool has(const std::string& line) const {
    const auto l = logged();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  bool has_var(const std::string& name) const {
    for (const std::string& l : logged())
      if (l.rfind(name + "=", 0) == 0) return true;
    return false;
  }
};

TEST_F(Play, CommandLineFolderAndFiles) {
  ready();
  app.play(-1);
  EXPECT_FALSE(app.playing);
  EXPECT_EQ(app.msg, "");
  const std::vector<std::string> want = {
      "argc 3",
      "arg " + app.exe.string(),
      "arg --no-launcher",
      "arg --disc",
      "arg " + app.disc.string(),
      "cwd " + app.dir.string(),
  };
  const auto l = logged();
  ASSERT_GE(l.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(l[i], want[i]);
  // The release folder's files were written before the game started.
  EXPECT_TRUE(has("have settings.toml"));
  EXPECT_TRUE(has("have state.toml"));
  // Afterwards: launcher.ini read again; the game run does not start the HD
  // download, which waits for the player to ask for it in the options.
  EXPECT_EQ(app.store.get("volume"), "55");
  EXPECT_EQ(app.store.get("hd_started"), "");
  kr::Store saved;
  saved.path = app.store.path;
  saved.load();
  EXPECT_EQ(saved.get("hd_started"), "");
}

TEST_F(Play, EnvironmentRows) {
  ready();
  const struct {
    int slot;
    std::vector<std::pair<const char*, const char*>> inherited, settings;
    std::vector<std::string> present;  // NAME=value lines the child sees
    std::vector<std::string> absent;   // names it must not see
  } rows[] = {
      {3,
       {{"PSX_LOAD_SLOT", "7"}, {"PSX_VOLUME", "80"}, {"PSX_NO_LAUNCHER", "1"}, {"PSX_SCANLINES", "1"},
        {"PSX_SCANLINE_STRENGTH", "0.9"}},
       {{"crt_sim", "true"}, {"crt_mask", "0.25"}},
       {"PSX_LOAD_SLOT=3", "PSX_CRT=1", "PSX_CRT_MASK=0.25", "PSX_CRT_BLOOM=0.35", "PSX_P1_KEYBOARD_TOO=1",
        "PSX_KR_RELEASE=SCES-04471", "PSX_KR_HOME=" + home.path().string(),
        "PSX_KEYBINDS_INI=" + (home / "keybinds.ini").string()},
       {"PSX_VOLUME", "PSX_NO_LAUNCHER", "PSX_SCANLINES", "PSX_SCANLINE_STRENGTH"}},
      {-1, {{"PSX_LOAD_SLOT", "7"}}, {{"crt_sim", "false"}, {"crt_mask", "0.5"}, {"volume", "40"}},
       {"PSX_CRT=0", "PSX_VOLUME=40", "PSX_CRT_MASK=0.5"},
       {"PSX_LOAD_SLOT"}},
      {0, {}, {}, {"PSX_LOAD_SLOT=0"}, {"PSX_VOLUME"}},
  };
  for (const auto& r : rows) {
    for (const auto& [k, v] : r.inherited) setenv(k, v, 1);
    for (const auto& [k, v] : r.settings) app.set(k, v);
    app.play(r.slot);
    for (const std::string& p : r.present) EXPECT_TRUE(has(p)) << "slot " << r.slot << ": " << p;
    for (const std::string& a : r.absent) EXPECT_FALSE(has_var(a)) << "slot " << r.slot << ": " << a;
    for (const auto& [k, v] : r.inherited) unsetenv(k);
    // The game wrote volume = 55 into launcher.ini; start each row without.
    app.store.values.erase("volume");
    app.store.save();
  }
}

TEST_F(Play, ExitCodes) {
  ready();
  const struct {
    const char* code;
    const char* msg;
  } rows[] = {{"0", ""}, {"3", "GAME ENDED WITH ERROR 3"}, {"255", "GAME ENDED WITH ERROR 255"},
              {"kill", "GAME ENDED WITH ERROR -9"}};
  for (const auto& r : rows) {
    write_file(home / "code", r.code);
    app.msg.clear();
    app.play(-1);
    EXPECT_EQ(app.msg, r.msg) << r.code;
    EXPECT_FALSE(app.playing);
  }
}

TEST_F(Play, NotStarted) {
  ready();
  // Already playing: returns at once.
  app.playing = true;
  app.play(-1);
  EXPECT_FALSE(fs::exists(log));
  app.playing = false;
  // The HD download switched off: hd_started stays as it was.
  app.set("hd_auto", "false");
  app.play(-1);
  EXPECT_TRUE(fs::exists(log));
  EXPECT_EQ(app.store.get("hd_started"), "");
  fs::remove(log);
  // A program that cannot start.
  app.exe = home / "discs";
  app.play(-1);
  EXPECT_EQ(app.msg, "START FAILED");
  // No program for the release.
  app.exe.clear();
  app.play(-1);
  EXPECT_EQ(app.msg, "THIS DOWNLOAD DOES NOT INCLUDE ENGLISH.");
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(Play, DiscDialog) {
  kr::use_release(app, "SCES-04471");
  ASSERT_TRUE(app.disc.empty());
  const fs::path german = kit_disc(home.path(), "SCES-04473");
  const fs::path us = kit_disc(home.path(), "SLUS-06630", true);
  const fs::path junk = home / "junk.iso";
  write_file(junk, std::string(4096, 'x'));
  const struct {
    const char* what;
    fs::path chosen;  // empty: cancelled
    const char* msg;
  } rows[] = {
      {"cancelled", {}, ""},
      {"the German disc", german, "THIS IS DISC SCES-04473. ENGLISH NEEDS SCES-04471."},
      {"not a disc", junk, "THIS DISC IMAGE CANNOT BE READ: no ISO 9660 volume on the disc image"},
      {"the US disc", us,
       "THIS IS THE US RELEASE (SLUS-06630). THIS PORT NEEDS ONE OF THE PAL DISCS (SCES-04471 TO SCES-04475)."},
  };
  for (const auto& r : rows) {
    if (r.chosen.empty()) fs::remove(home / "answer");
    else answer(r.chosen.string());
    app.msg.clear();
    app.play(-1);
    EXPECT_EQ(app.msg, r.msg) << r.what;
    EXPECT_TRUE(app.disc.empty()) << r.what;
    EXPECT_FALSE(fs::exists(log)) << r.what;
  }
  // The German disc is remembered for its own release.
  EXPECT_EQ(kr::find_disc(app, "SCES-04473"), german);
  // The English disc: remembered, its art loaded, and the game starts.
  const fs::path english = kit_disc(home.path(), "SCES-04471");
  answer(english.string());
  app.msg.clear();
  app.play(-1);
  EXPECT_EQ(app.msg, "");
  EXPECT_EQ(app.disc, english);
  EXPECT_EQ(app.art_lang, "en");
  EXPECT_EQ(kr::find_disc(app, "SCES-04471"), english);
  EXPECT_TRUE(has("arg " + english.string()));
}

TEST_F(Play, PickDiscWithoutADialog) {
  // No zenity at all: an empty answer, told apart from a cancel.
  setenv("PATH", (home / "nothing").c_str(), 1);
  bool failed = false;
  EXPECT_EQ(kr::pick_disc(app.window, &failed), fs::path());
  EXPECT_TRUE(failed);
  setenv("PATH", ((home / "bin").string() + ":" + saved_path).c_str(), 1);
  answer("/some/where/disc.cue");
  EXPECT_EQ(kr::pick_disc(app.window, &failed), fs::path("/some/where/disc.cue"));
  EXPECT_FALSE(failed);
  // The dialog offers every kind of image the disc reader opens, .car too,
  // and the launcher's requests for a disc name them.
  const std::string args = kr::read_text(home / "zenity.args");
  for (const char* ext : {"cue", "bin", "img", "iso", "car", "chd"}) {
    const std::string e = ext;
    EXPECT_NE(args.find(" *." + e + " "), std::string::npos) << e << "\n" << args;
  }
  for (const auto& [lang, texts] : kr::kStrings)
    for (const char* key : {"disc.first", "disc.need"})
      EXPECT_NE(texts.at(key).find(".CUE, .BIN, .ISO, .CAR, .CHD"), std::string::npos) << lang << " " << key;
}

// ---- Setting changes ------------------------------------------------------------------

TEST_F(Play, SetStoresAndWritesAtOnce) {
  app.set("zz_mod", "1");
  app.set("crt_mask", "0.75");
  const std::string text = kr::read_text(app.store.path);
  EXPECT_EQ(text.rfind("# Korvalen launcher settings (written by the game's launcher)\nantialiasing = false\n", 0), 0u);
  EXPECT_NE(text.find("crt_mask = 0.75\n"), std::string::npos);
  EXPECT_NE(text.find("zz_mod = 1\n"), std::string::npos);
  EXPECT_TRUE(app.msg.empty());
}

TEST_F(Play, LanguageSwitchesTheRelease) {
  kit_art();
  // The English release has no program of its own: the launcher's runs it.
  fs::remove(home / "Korvalen_Recompiled");
  app.self_exe = home / "velkarion";
  kr::remember_disc(app, kit_disc(home.path(), "SCES-04473"), "SCES-04473");
  // A German folder with its program, and its pack's progress file.
  executable(home / "lang" / "SCES-04473" / "Korvalen_Recompiled", "#!/bin/sh\n");
  write_file(home / "hd-build" / "progress.json", R"({"state": "stopped", "fraction": 0.5})");
  app.hd_failed = true;

  const struct {
    const char* lang;
    const char* release;
    bool exe;
    bool disc;
    const char* art;
    const char* msg;
  } rows[] = {
      {"de", "SCES-04473", true, true, "de", ""},
      {"fr", "SCES-04472", false, false, "de",
       "CETTE VERSION NE CONTIENT PAS FRANÇAIS."},
      // Back to English: the launcher's own program is the game again.
      {"en", "SCES-04471", true, true, "en", ""},
  };
  for (const auto& r : rows) {
    app.msg.clear();
    app.set("language", r.lang);
    EXPECT_EQ(app.release, r.release) << r.lang;
    EXPECT_EQ(!app.exe.empty(), r.exe) << r.lang;
    EXPECT_EQ(!app.disc.empty(), r.disc) << r.lang;
    EXPECT_EQ(app.art_lang, r.art) << r.lang;
    EXPECT_FALSE(app.hd_failed) << r.lang;
    if (std::string(r.lang) == "fr") EXPECT_EQ(app.msg, app.T("disc.no_build", {{"lang", "FRANÇAIS"}}));
    else EXPECT_EQ(app.msg, r.msg) << r.lang;
  }
  EXPECT_EQ(app.exe, home / "velkarion");
  EXPECT_EQ(app.hd.state, "");  // the English pack has no progress file

  // The same language again: no switch, but the missing disc is still told.
  kr::use_release(app, "SCES-04471");
  app.disc.clear();
  app.hd_failed = true;
  app.set("language", "en");
  EXPECT_TRUE(app.hd_failed);
  EXPECT_EQ(app.msg, app.T("disc.lang_switch", {{"lang", "ENGLISH"}, {"id", "SCES-04471"}}));
}

TEST_F(Play, ShareEventsYesStartsTheUpload) {
  app.set("share_events", "no");
  EXPECT_FALSE(app.events_on);
  app.set("share_events", "yes");
  EXPECT_TRUE(app.events_on);
  EXPECT_EQ(app.store.get("install_id").size(), 32u);
  app.events_stop();
}

// Saying no while an upload of this run is under way stops nothing: the
// batch the script holds is sent and the log is gone afterwards.
TEST_F(Play, ShareEventsNoStopsARunningUpload) {
  // The fake upload script notes that it holds a batch, waits for "go"
  // (a minute at most), keeps the batch and reports it sent.
  executable(kr::hd_python(app),
             "#!/bin/sh\n"
             "touch '" + (home / "holding").string() + "'\n"
             "i=0\n"
             "while [ ! -f '" + (home / "go").string() + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
             "cp \"$3\" '" + (home / "sent.json").string() + "'\n"
             "exit 0\n");
  write_file(home / "update" / "events_post.py", "# fake\n");
  write_file(home / "korvalen_events.jsonl", "{\"n\":1}\n");
  app.set("share_events", "yes");
  ASSERT_TRUE(app.events_on);
  for (int i = 0; i < 3000 && !fs::exists(home / "holding"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(home / "holding"));

  app.set("share_events", "no");
  EXPECT_EQ(app.store.get("share_events"), "no");
  EXPECT_TRUE(app.events_on);
  ASSERT_NE(app.events_job, nullptr);
  kr::EventsControl& control = app.events_job->control;
  {
    std::lock_guard<std::mutex> hold(control.lock);
    EXPECT_FALSE(control.stop);
    EXPECT_FALSE(control.done);
    EXPECT_NE(control.proc, nullptr);
  }
  write_file(home / "go", "");
  {
    std::unique_lock<std::mutex> hold(control.lock);
    control.changed.wait(hold, [&] { return control.done; });
  }
  app.events_stop();
  EXPECT_NE(kr::read_text(home / "sent.json").find("\"events\":[{\"n\":1}]"), std::string::npos)
      << kr::read_text(home / "sent.json");
  EXPECT_FALSE(fs::exists(home / "korvalen_events.jsonl"));
  EXPECT_FALSE(fs::exists(home / "korvalen_events.sending.jsonl"));
}

// ---- The HD step when a run ends --------------------------------------------------------

class HdEnd : public Play {
 protected:
  void SetUp() override {
    Play::SetUp();
    ready();
    // The interpreter runs the script as a shell script; the script writes
    // the progress file from "result" and, when asked, the cartoon part.
    executable(kr::hd_python(app), "#!/bin/sh\nscript=\"$1\"\nshift\nexec /bin/sh \"$script\" \"$@\"\n");
    const fs::path pack = kr::pack_base(app);
    write_file(home / "hd" / "hd_auto.py",
                             "mkdir -p '" + kr::hd_data(app).string() + "'\n"
                             "cp '" + (home / "result").string() + "' '" +
                                 (kr::hd_data(app) / "progress.json").string() + "'\n"
                             "[ -f '" + (home / "cartoon").string() + "' ] && touch '" +
                                 (pack / "cartoon-release.json").string() + "'\n"
                             "echo \"$*\" > '" + (home / "hd.args").string() + "'\n"
                             "exit 0\n");
    // A complete pack without its cartoon part.
    fs::create_directories(pack / "replacements" / "sprites");
    write_file(pack / "config.yaml", "x\n");
    write_file(pack / "replacements" / "sprites" / "a.png", "x");
    app.store.values["hd_started"] = "true";
  }
  void run_to_end() {
    ASSERT_NE(app.hd_proc, nullptr);
    ASSERT_TRUE(sdl::WaitProcess(app.hd_proc, true, nullptr));
    app.hd_check();
  }
};

TEST_F(HdEnd, CartoonRuns) {
  const struct {
    const char* what;
    const char* result;
    bool makes_cartoon;
    bool failed;
  } rows[] = {
      {"done with the cartoon part", R"({"state": "done"})", true, false},
      {"done without it", R"({"state": "done"})", false, true},
      {"failed", R"({"state": "failed", "error": "network"})", false, true},
  };
  for (const auto& r : rows) {
    fs::remove(kr::pack_base(app) / "cartoon-release.json");
    write_file(home / "result", r.result);
    if (r.makes_cartoon) write_file(home / "cartoon", "");
    else fs::remove(home / "cartoon");
    app.hd_failed = false;
    app.msg.clear();
    app.hd_check();
    EXPECT_TRUE(app.hd_cartoon_only) << r.what;
    run_to_end();
    EXPECT_NE(kr::read_text(home / "hd.args").find("--cartoon-only"), std::string::npos) << r.what;
    EXPECT_FALSE(app.hd_cartoon_only) << r.what;
    EXPECT_EQ(app.hd_failed, r.failed) << r.what;
    EXPECT_EQ(app.msg, "") << r.what;
    // Nothing is started again: the part is there, or the run failed.
    EXPECT_EQ(app.hd_proc, nullptr) << r.what;
    app.hd_check();
    EXPECT_EQ(app.hd_proc, nullptr) << r.what;
  }
}

TEST_F(HdEnd, FullRuns) {
  const fs::path pack = kr::pack_base(app);
  fs::remove_all(pack / "replacements");
  const struct {
    const char* result;
    bool complete_after;
    bool failed;
    const char* msg;
  } rows[] = {
      {R"({"state": "done"})", true, false, "THE HD GRAPHICS ARE READY AND SWITCHED ON FROM NOW ON."},
      {R"({"state": "done"})", false, true, ""},
      {R"({"state": "failed", "error": "disk"})", false, true, "HD GRAPHICS: NOT ENOUGH DISK SPACE. 6 GB ARE NEEDED."},
      {R"({"state": "failed", "error": "other"})", false, true,
       "HD GRAPHICS: SOMETHING WENT WRONG. TRYING AGAIN AT THE NEXT START."},
  };
  for (const auto& r : rows) {
    fs::remove_all(pack / "replacements");
    write_file(home / "result", r.result);
    write_file(home / "cartoon", "");
    app.hd_failed = false;
    app.msg.clear();
    app.hd_check();
    EXPECT_FALSE(app.hd_cartoon_only);
    if (r.complete_after) {
      fs::create_directories(pack / "replacements" / "sprites");
      write_file(pack / "replacements" / "sprites" / "a.png", "x");
    }
    run_to_end();
    EXPECT_EQ(app.hd_failed, r.failed) << r.result;
    EXPECT_EQ(app.msg, r.msg) << r.result;
  }
}

}  // namespace
