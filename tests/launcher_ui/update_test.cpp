// The updater: the JSON member reader and the release notes as tables, the
// check and download states against a fake "updater.py" run by a fake
// interpreter, the update screen's keys and drawing, the main menu's update
// line, and which interpreter and script the apply run starts, with staged
// files signed by a key pair made here.
#include <sodium.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "launcher/kr_update.h"
#include "tests/launcher_ui/ui_fixture.h"

namespace {

using ui_test::Rgb;
using ui_test::Ui;
namespace fs = std::filesystem;

// Writes a file, with the folders it needs.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  disc_builder::write_text(p, text);
}

// ---- JSON members ---------------------------------------------------------------

TEST(UpdateJson, Members) {
  const struct {
    const char* text;
    const char* name;
    const char* value;
  } rows[] = {
      {R"({"state": "ok", "newer": true})", "state", "ok"},
      {R"({"state": "ok", "newer": true})", "newer", "true"},
      {R"({"fraction":  0.425 })", "fraction", "0.425"},
      {R"({"a": null,"b":1})", "a", "null"},
      {R"({"n": 12}  )", "n", "12"},
      {R"({"state" : "ok"})", "state", ""},  // a blank before the colon
      {R"({"other": 1})", "state", ""},
      {R"({"state":)", "state", ""},
      {R"({"state":   )", "state", ""},
      {R"({"latest": "1.4.0", "latest": "2.0"})", "latest", "1.4.0"},
      {R"({"notes": "a\nb\r\tc"})", "notes", "a\nb c"},
      {R"({"q": "say \"hi\" \\ \/"})", "q", "say \"hi\" \\ /"},
      {R"({"u": "\u00e9\u20AC"})", "u", "\xC3\xA9\xE2\x82\xAC"},
      {R"({"u": "\ud83d\ude00!"})", "u", "\xF0\x9F\x98\x80!"},      // a surrogate pair
      {R"({"u": "\ud83dx"})", "u", "\xED\xA0\xBDx"},                // a lone high surrogate
      {R"({"u": "\ud83d\u0041"})", "u", "\xED\xA0\xBD" "A"},         // not followed by a low one
      {R"({"u": "\ude00"})", "u", "\xED\xB8\x80"},                  // a lone low surrogate
      {R"({"u": "\u12)", "u", "u12"},                               // too short
      {R"({"u": "\uzzzz"})", "u", "uzzzz"},
      {R"({"s": "open to the end)", "s", "open to the end"},
      {"{\"s\": \"ends in \\", "s", "ends in \\"},
  };
  for (const auto& r : rows) EXPECT_EQ(kr::json_field(r.text, r.name), r.value) << r.text;
  // The null character from \u0000 is kept inside the value.
  EXPECT_EQ(kr::json_field(R"({"z": "a\u0000b"})", "z"), std::string("a\0b", 3));
}

// ---- Release notes --------------------------------------------------------------

TEST(UpdateNotes, SectionsOfTheLanguages) {
  const std::string notes = "Fix\n## Deutsch\nFehler\n## English\nBugs";
  const struct {
    const char* lang;
    const char* section;
  } rows[] = {{"en", "Fix\nBugs\n"}, {"de", "Fehler\n"}, {"it", "Fix\nBugs\n"}};
  for (const auto& r : rows) EXPECT_EQ(kr::notes_for(notes, r.lang), r.section) << r.lang;
  // Heads with trailing blanks and carriage returns still count; an unknown
  // head is an ordinary line; no English section gives nothing.
  EXPECT_EQ(kr::notes_for("## Français \r\nCorrigé\r\n## Klingon\nx", "fr"), "Corrigé\n## Klingon\nx\n");
  EXPECT_EQ(kr::notes_for("## Deutsch\nNur deutsch", "es"), "");
  EXPECT_EQ(kr::notes_for("", "en"), "");
}

TEST(UpdateNotes, CleanedLines) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"### **New** [site](https://example.org/x)", "New site"},
      {"  - keeps `code` and *stars* out", "  - keeps code and stars out"},
      {"#", ""},
      {"   ", ""},
      {"a [b](c) and [d](e)", "a b and d"},
      {"[no link here", "[no link here"},
      {"[text](never closed", "[text](never closed"},
      {"[x]](y) z", "x] z"},
      {"see [**Save** `now`](u) and [a*b](c)", "see Save now and ab"},
      {"a \u2192 b \u2026 c \u2013 d \u2014 e 3\u00D74 \u2022 f", "a -> b ... c - d - e 3X4 - f"},
      {"#Title", "Title"},
      {"x # not a head", "x # not a head"},
  };
  for (const auto& r : rows) EXPECT_EQ(kr::clean_notes(r.in), std::string(r.out) + "\n") << r.in;
  EXPECT_EQ(kr::clean_notes("one\n## two\n"), "one\ntwo\n");
}

// ---- Fake update scripts -----------------------------------------------------------

// The interpreter the launcher runs: a shell script that runs the "updater.py"
// it is given as a shell script too.
void fake_python(const fs::path& python) {
  fs::create_directories(python.parent_path());
  write_file(python, "#!/bin/sh\nscript=\"$1\"\nshift\nexec /bin/sh \"$script\" \"$@\"\n");
  fs::permissions(python, fs::perms::owner_all);
}

// check: copies answer.json (when there is one) to check.json. download:
// reports 42.5 %, waits (at most 20 s) for the file "go", then copies
// final.json (when there is one) to progress.json.
constexpr const char* kFakeUpdater = R"(home="$3"
case "$1" in
check)
  [ -f "$home/answer.json" ] && cp "$home/answer.json" "$home/update/check.json"
  ;;
download)
  # Written aside and renamed, so that the test never sees the file empty
  # and never has its own content overwritten by a late write.
  printf '{"state": "download", "fraction": 0.425}' > "$home/update/progress.tmp"
  mv "$home/update/progress.tmp" "$home/update/progress.json"
  n=0
  while [ ! -f "$home/go" ] && [ $n -lt 2000 ]; do sleep 0.01; n=$((n+1)); done
  rm -f "$home/update/progress.json"
  [ -f "$home/final.json" ] && cp "$home/final.json" "$home/update/progress.json"
  ;;
esac
exit 0
)";

class Update : public Ui {
 protected:
  void SetUp() override {
    Ui::SetUp();
    fake_python(kr::hd_python(app));
    fs::create_directories(home / "update");
    write_file(home / "update" / "updater.py", kFakeUpdater);
    app.screen = &kr::g_main;
    kr::g_update = kr::UpdateScreen{};
  }
  void TearDown() override {
    if (app.upd_proc != nullptr) {
      sdl::KillProcess(app.upd_proc, true);
      sdl::WaitProcess(app.upd_proc, true, nullptr);
      sdl::DestroyProcess(app.upd_proc);
      app.upd_proc = nullptr;
    }
    kr::set_update_public_key("");
    Ui::TearDown();
  }

  // Polls the child on the test clock until done says so (or 20 s pass).
  template <typename Done>
  bool tick_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ui_test::g_now += 250;
      app.upd_tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void check(const std::string& answer) {
    if (answer.empty()) fs::remove(home / "answer.json");
    else write_file(home / "answer.json", answer);
    fs::remove(home / "update" / "check.json");
    ASSERT_TRUE(app.upd_spawn("check"));
    ASSERT_TRUE(tick_until([&] { return app.upd_proc == nullptr; }));
  }
};

TEST_F(Update, CheckResults) {
  const std::string newer =
      R"({"state": "ok", "newer": true, "latest": "1.4.0", "notes": "### **Fixes**\n- [Save](x) \u2192 load\n## Deutsch\nFehler"})";
  // A newer version not yet seen opens the update screen over the main menu.
  app.store.values["update_seen"] = "1.3.0";
  check(newer);
  EXPECT_TRUE(app.upd_newer);
  EXPECT_EQ(app.upd_latest, "1.4.0");
  EXPECT_EQ(app.upd_notes, "Fixes\n- Save -> load\n");
  EXPECT_EQ(app.upd_mode, "check");
  EXPECT_EQ(app.screen, &kr::g_update);
  ASSERT_EQ(app.stack.size(), 1u);
  EXPECT_EQ(app.stack[0], &kr::g_main);

  // Seen already, or another screen current: only the line.
  const struct {
    const char* seen;
    kr::Screen* screen;
  } quiet[] = {{"1.4.0", &kr::g_main}, {"1.3.0", &kr::g_options}};
  for (const auto& q : quiet) {
    app.stack.clear();
    app.screen = q.screen;
    app.store.values["update_seen"] = q.seen;
    check(newer);
    EXPECT_TRUE(app.upd_newer);
    EXPECT_EQ(app.screen, q.screen) << q.seen;
  }

  // German UI: the German section.
  app.store.values["language"] = "de";
  check(newer);
  EXPECT_EQ(app.upd_notes, "Fehler\n");

  // Anything but state ok, and no answer at all, change nothing.
  for (const char* bad : {R"({"state": "offline", "newer": false})", R"({"newer": false, "latest": "9"})",
                          "not json at all", ""}) {
    check(bad);
    EXPECT_TRUE(app.upd_newer) << bad;
    EXPECT_EQ(app.upd_latest, "1.4.0") << bad;
  }
  // An ok answer without a newer version clears the flag.
  check(R"({"state": "ok", "newer": false, "latest": "1.4.0"})");
  EXPECT_FALSE(app.upd_newer);
}

TEST_F(Update, DownloadStates) {
  const struct {
    const char* final_json;  // nullptr: no progress file at the end
    const char* state;
  } rows[] = {
      {R"({"state": "ready", "fraction": 1})", "ready"},
      {R"({"state": "unpack"})", "failed"},
      {nullptr, "failed"},
  };
  for (const auto& r : rows) {
    fs::remove(home / "go");
    if (r.final_json != nullptr) write_file(home / "final.json", r.final_json);
    else fs::remove(home / "final.json");
    fs::remove(home / "update" / "progress.json");
    app.screen = &kr::g_update;
    app.upd_install();
    EXPECT_EQ(app.upd_state, "download");
    EXPECT_EQ(app.upd_fraction, 0);
    ASSERT_TRUE(tick_until([&] { return app.upd_fraction > 0; }));
    EXPECT_EQ(app.upd_state, "download");
    EXPECT_DOUBLE_EQ(app.upd_fraction, 0.425);

    // While it downloads: the progress line and bar, no buttons, and only
    // Back acts.
    clear();
    kr::g_update.render(app);
    EXPECT_TRUE(app.hits.empty());
    const auto px = read();
    EXPECT_EQ(at(px, 236, 884), (Rgb{107, 58, 26}));
    EXPECT_EQ(at(px, 250, 895), (Rgb{255, 208, 56}));
    EXPECT_EQ(at(px, 240 + 340 - 1, 895), (Rgb{255, 208, 56}));
    EXPECT_EQ(at(px, 240 + 340 + 1, 895), (Rgb{20, 8, 4}));
    EXPECT_EQ(app.T("upd.loading", {{"p", "42"}}), "DOWNLOADING 42 %");
    app.stack = {&kr::g_main};
    kr::g_update.key(app, kr::Key::Ok);
    kr::g_update.key(app, kr::Key::Left);
    EXPECT_EQ(kr::g_update.sel, 0);
    EXPECT_EQ(app.screen, &kr::g_update);
    kr::g_update.key(app, kr::Key::Back);
    EXPECT_EQ(app.screen, &kr::g_main);
    EXPECT_EQ(app.store.values.count("update_seen"), 0u);

    write_file(home / "go", "");
    ASSERT_TRUE(tick_until([&] { return app.upd_proc == nullptr; }));
    EXPECT_EQ(app.upd_state, r.state) << (r.final_json ? r.final_json : "none");
  }
}

TEST_F(Update, RefusedStarts) {
  // A second child while one runs is refused: INSTALL during the check fails.
  fs::remove(home / "go");
  ASSERT_TRUE(app.upd_spawn("download"));
  EXPECT_FALSE(app.upd_spawn("check"));
  app.upd_install();
  EXPECT_EQ(app.upd_state, "failed");
  write_file(home / "go", "");
  ASSERT_TRUE(tick_until([&] { return app.upd_proc == nullptr; }));
  // No interpreter or no script: nothing starts.
  fs::remove(home / "update" / "updater.py");
  EXPECT_FALSE(app.upd_spawn("check"));
  write_file(home / "update" / "updater.py", kFakeUpdater);
  fs::remove(kr::hd_python(app));
  EXPECT_FALSE(app.upd_spawn("check"));
  EXPECT_EQ(app.upd_proc, nullptr);
  // Nothing runs: the tick does nothing.
  app.upd_state = "x";
  app.upd_tick();
  EXPECT_EQ(app.upd_state, "x");
}

TEST_F(Update, ProgressFractionsOutOfRange) {
  const struct {
    const char* fraction;
    double value;
  } rows[] = {{"0.425", 0.425}, {"1e999", 0.0}, {"nan", 0.0}, {"-3", 0.0}, {"7", 1.0}, {"\"x\"", 0.0}};
  for (const auto& r : rows) {
    // The script waits for "go", so the progress file below is what it reports.
    fs::remove(home / "go");
    fs::remove(home / "update" / "progress.json");
    ASSERT_TRUE(app.upd_spawn("download"));
    ASSERT_TRUE(tick_until([&] { return fs::exists(home / "update" / "progress.json"); }));
    write_file(home / "update" / "progress.json",
                             std::string(R"({"state": "download", "fraction": )") + r.fraction + "}");
    ui_test::g_now += 250;
    app.upd_tick();
    EXPECT_DOUBLE_EQ(app.upd_fraction, r.value) << r.fraction;
    clear();
    kr::g_update.render(app);  // draws without fault
    write_file(home / "go", "");
    ASSERT_TRUE(tick_until([&] { return app.upd_proc == nullptr; }));
  }
}

// ---- Screen and line ----------------------------------------------------------------

TEST_F(Update, ScreenKeysAndButtons) {
  kr::UpdateScreen& u = kr::g_update;
  app.upd_latest = "1.4.0";
  app.upd_newer = true;
  std::string notes;
  for (int i = 0; i < 20; ++i) notes += "A\n";
  app.upd_notes = notes;
  app.screen = &kr::g_main;
  app.go(&u);

  const struct {
    int sel, scroll;
    kr::Key key;
    int sel_after, scroll_after;
  } rows[] = {
      {0, 0, kr::Key::Right, 1, 0}, {1, 0, kr::Key::Left, 0, 0},  {0, 3, kr::Key::Up, 0, 0},
      {0, 1, kr::Key::Up, 0, 0},    {0, 0, kr::Key::Down, 0, 3},  {1, 6, kr::Key::Delete, 1, 6},
  };
  for (const auto& r : rows) {
    u.sel = r.sel;
    u.scroll = r.scroll;
    u.key(app, r.key);
    EXPECT_EQ(u.sel, r.sel_after) << int(r.key);
    EXPECT_EQ(u.scroll, r.scroll_after) << int(r.key);
  }
  // Down past the end is clamped when drawn: 20 lines show 12 from line 8.
  u.scroll = 30;
  u.render(app);
  EXPECT_EQ(u.scroll, 8);
  // Two buttons; hover selects, the second's click stores the version seen
  // and goes back.
  ASSERT_EQ(app.hits.size(), 2u);
  EXPECT_EQ(app.hits[0].x, 15);
  EXPECT_EQ(app.hits[1].x, 165);
  EXPECT_EQ(app.hits[1].y, 208);
  app.hits[1].hover(app);
  EXPECT_EQ(u.sel, 1);
  app.hits[1].click(app);
  EXPECT_EQ(app.store.get("update_seen"), "1.4.0");
  EXPECT_EQ(app.screen, &kr::g_main);
  kr::Store saved;
  saved.path = app.store.path;
  saved.load();
  EXPECT_EQ(saved.get("update_seen"), "1.4.0");

  // INSTALL without a script that can start turns into "failed", shown with
  // INSTALL again; Back also stores the version.
  fs::remove(kr::hd_python(app));
  app.store.values["update_seen"] = "";
  app.go(&u);
  u.sel = 0;
  u.key(app, kr::Key::Ok);
  EXPECT_EQ(app.upd_state, "failed");
  EXPECT_EQ(app.screen, &u);
  clear();
  u.render(app);
  EXPECT_EQ(app.hits.size(), 2u);
  u.key(app, kr::Key::Back);
  EXPECT_EQ(app.store.get("update_seen"), "1.4.0");
  EXPECT_EQ(app.screen, &kr::g_main);
}

TEST_F(Update, MainMenuLine) {
  // No newer version: no line; the update line's click opens the screen.
  app.upd_newer = false;
  app.upd_line();
  EXPECT_TRUE(app.hits.empty());
  app.upd_newer = true;
  app.upd_latest = "2.0";
  kr::g_update.sel = 1;
  kr::g_update.scroll = 6;
  app.upd_line();
  ASSERT_EQ(app.hits.size(), 1u);
  const kr::Hit& h = app.hits[0];
  EXPECT_EQ(h.x, 40);
  EXPECT_EQ(h.y, 225);
  EXPECT_EQ(h.w, 240);
  EXPECT_EQ(h.h, 20);
  h.hover(app);
  EXPECT_EQ(app.screen, &kr::g_main);
  h.click(app);
  EXPECT_EQ(app.screen, &kr::g_update);
  EXPECT_EQ(kr::g_update.sel, 0);
  EXPECT_EQ(kr::g_update.scroll, 0);
  EXPECT_EQ(app.T("upd.available", {{"v", "2.0"}}), "UPDATE 2.0 AVAILABLE");
}

// ---- The apply run and the staged update ---------------------------------------------

std::string hex(const unsigned char* p, size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), p, n);
  out.pop_back();
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hex(d, sizeof d);
}

// A staged update of two files (interpreter and script) with its manifest
// signed by a key pair made for the test.
struct Staged {
  fs::path dir;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string manifest;

  explicit Staged(const fs::path& staging) : dir(staging) {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    write(kr::kStagedPython, "#!/bin/sh\necho \"staged $*\" > \"$PWD/ran.tmp\" && mv \"$PWD/ran.tmp\" \"$PWD/ran.txt\"\n");
    fs::permissions(dir / kr::kStagedPython, fs::perms::owner_all);
    write(kr::kStagedScript, "print('apply')\n");
    manifest = line(kr::kStagedPython) + line(kr::kStagedScript);
    sign();
  }
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories((dir / rel).parent_path());
    write_file(dir / rel, text);
  }
  std::string line(const std::string& rel) const { return sha256_hex(kr::read_text(dir / rel)) + "  " + rel + "\n"; }
  void sign(const unsigned char* key = nullptr) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                         key != nullptr ? key : sk);
    write_file(dir / "manifest.txt", manifest);
    write_file(dir / "manifest.sig", hex(sig, sizeof sig) + "\n");
  }
  std::string key() const { return hex(pk, sizeof pk); }
};

TEST_F(Update, StagedUpdateVerification) {
  const fs::path staging = home / "update" / "staging";
  const struct {
    const char* what;
    std::function<void(Staged&)> change;
    bool use_key;
    bool ok;
  } rows[] = {
      {"signed", [](Staged&) {}, true, true},
      {"no key built in", [](Staged&) {}, false, false},
      {"another key", [](Staged& s) {
         unsigned char pk2[crypto_sign_PUBLICKEYBYTES], sk2[crypto_sign_SECRETKEYBYTES];
         crypto_sign_keypair(pk2, sk2);
         s.sign(sk2);
       }, true, false},
      {"a flipped signature digit", [](Staged& s) {
         std::string sig = kr::read_text(s.dir / "manifest.sig");
         sig[5] = sig[5] == '0' ? '1' : '0';
         write_file(s.dir / "manifest.sig", sig);
       }, true, false},
      {"no signature", [](Staged& s) { fs::remove(s.dir / "manifest.sig"); }, true, false},
      {"the script changed after signing", [](Staged& s) { s.write(kr::kStagedScript, "print('evil')\n"); }, true,
       false},
      {"the manifest changed after signing", [](Staged& s) {
         write_file(s.dir / "manifest.txt", s.manifest + "\n");
       }, true, false},
      {"the script not listed", [](Staged& s) {
         s.manifest = s.line(kr::kStagedPython);
         s.sign();
       }, true, false},
      {"a listed path outside", [](Staged& s) {
         s.write("x", "x");
         s.manifest += sha256_hex("x") + "  ../staging/x\n";
         s.sign();
       }, true, false},
      {"a listed file missing", [](Staged& s) {
         s.manifest += sha256_hex("") + "  gone.txt\n";
         s.sign();
       }, true, false},
      {"a malformed line", [](Staged& s) {
         s.manifest += "not a digest line\n";
         s.sign();
       }, true, false},
      {"an unlisted file beside the interpreter", [](Staged& s) {
         s.write("overlay_toolchain/python/lib/sitecustomize.py", "import os\n");
       }, true, false},
      {"a listed link", [](Staged& s) {
         fs::create_symlink("/bin/sh", s.dir / "sh");
         s.manifest += sha256_hex(kr::read_text("/bin/sh")) + "  sh\n";
         s.sign();
       }, true, false},
      {"more files, sha256sum's binary mark", [](Staged& s) {
         s.write("data/pack.bin", std::string(100000, 'q'));
         s.manifest += sha256_hex(std::string(100000, 'q')) + " *data/pack.bin\n";
         s.sign();
       }, true, true},
  };
  for (const auto& r : rows) {
    fs::remove_all(staging);
    Staged s(staging);
    r.change(s);
    EXPECT_EQ(kr::staged_update_verified(staging, r.use_key ? s.key() : ""), r.ok) << r.what;
  }
  // The built-in key is empty in this build.
  EXPECT_EQ(kr::update_public_key(), "");
}

// The apply run: which interpreter ran with which arguments.
class Restart : public Update {
 protected:
  void SetUp() override {
    Update::SetUp();
    write_file(kr::hd_python(app),
                             "#!/bin/sh\necho \"home $*\" > \"$PWD/ran.tmp\" && mv \"$PWD/ran.tmp\" \"$PWD/ran.txt\"\n");
    app.self_exe = home / "Korvalen_Recompiled";
  }
  std::string ran() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(home / "ran.txt") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return kr::trim(kr::read_text(home / "ran.txt"));
  }
  std::string args(const std::string& who, const fs::path& script) const {
    return who + " " + script.string() + " apply --game " + home.path().string() + " --wait-pid " +
           std::to_string(::getpid()) + " --relaunch " + (home / "Korvalen_Recompiled").string();
  }
};

TEST_F(Restart, SignedStagedFilesRun) {
  const fs::path staging = home / "update" / "staging";
  Staged s(staging);
  kr::set_update_public_key(s.key());
  app.upd_state = "ready";
  app.upd_restart();
  EXPECT_TRUE(app.quit);
  EXPECT_EQ(ran(), args("staged", staging / kr::kStagedScript));
}

TEST_F(Restart, UnverifiedStagedFilesNeverRun) {
  const fs::path staging = home / "update" / "staging";
  const struct {
    const char* what;
    std::function<void(Staged&)> change;
    bool key;
  } rows[] = {
      {"no key built in", [](Staged&) {}, false},
      {"a bad signature", [](Staged& s) {
         unsigned char pk2[crypto_sign_PUBLICKEYBYTES], sk2[crypto_sign_SECRETKEYBYTES];
         crypto_sign_keypair(pk2, sk2);
         s.sign(sk2);
       }, true},
      {"a wrong digest", [](Staged& s) { s.write(kr::kStagedPython, "#!/bin/sh\necho evil > \"$PWD/ran.txt\"\n"); },
       true},
  };
  for (const auto& r : rows) {
    fs::remove_all(staging);
    fs::remove(home / "ran.txt");
    Staged s(staging);
    r.change(s);
    kr::set_update_public_key(r.key ? s.key() : "");
    app.quit = false;
    app.upd_restart();
    EXPECT_TRUE(app.quit) << r.what;
    EXPECT_EQ(ran(), args("home", home / "update" / "updater.py")) << r.what;
  }
}

TEST_F(Restart, NoInterpreterKeepsTheLauncher) {
  fs::remove(kr::hd_python(app));
  app.upd_state = "ready";
  app.upd_restart();
  EXPECT_FALSE(app.quit);
  EXPECT_EQ(app.upd_state, "failed");
}

// ---- The offline stand-in beside the program ------------------------------------

TEST_F(Update, OfflineStandInChangesNothing) {
  fs::remove(kr::hd_python(app));
  fs::create_symlink(VELK_TEST_PYTHON, kr::hd_python(app));
  fs::copy_file(fs::path(VELK_PROGRAM_DIR) / "update" / "updater.py", home / "update" / "updater.py",
                fs::copy_options::overwrite_existing);
  app.upd_newer = true;
  app.upd_latest = "1.0";
  ASSERT_TRUE(app.upd_spawn("check"));
  ASSERT_TRUE(tick_until([&] { return app.upd_proc == nullptr; }));
  EXPECT_EQ(kr::json_field(kr::read_text(home / "update" / "check.json"), "state"), "offline");
  EXPECT_TRUE(app.upd_newer);
  EXPECT_EQ(app.upd_latest, "1.0");
  app.upd_install();
  ASSERT_TRUE(tick_until([&] { return app.upd_proc == nullptr; }));
  EXPECT_EQ(app.upd_state, "failed");
}

}  // namespace
