// The mod runtime on real discs and folders: image fingerprints (cue, bin,
// CHD), cue FILE lines, start-up messages and texture-pack folders, the
// launch-timing snapshot, and the plan commit end to end with a derived
// disc built by the real xdelta3 (reused, rebuilt when altered) and by
// fake decoders that fail, plus stock overlay ranges and disc-write guards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "devices/iso_reader.h"
#include "diag/launch_timing.h"
#include "mods/mod_files.h"
#include "mods/mod_packages.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "tests/mods_plan/plan_test_util.h"
#include "tests/support/chd_writer.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;
using disc_builder::Bytes;

namespace {

// Gives a digest in the same text form that sha256_file returns and the manifests hold, so
// expected values can be computed from bytes in memory.
std::string sha(const Bytes& b) { return fingerprint_text(b.data(), b.size()); }

// Returns the file byte for byte, so comparisons of state.toml also notice changed blank lines and
// comments.
std::string read_text(const fs::path& p) {
  const Bytes b = disc_builder::read_file(p);
  return std::string(b.begin(), b.end());
}

// Sorted names of the entries in a folder. The error_code form makes a missing folder give an
// empty list instead of an exception, which the failing-decoder test needs after it has removed
// the cache.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

disc_builder::IsoSpec spec_with(const std::string& note) {
  disc_builder::IsoSpec spec = disc_builder::default_spec();
  std::string text = note;
  // Padding to a fixed 3000 bytes gives images with different notes the same size and layout. The
  // file is longer than one 2048-byte sector, so reading it back crosses a sector boundary.
  text.resize(3000, '.');
  spec.root_files.push_back({"NOTE.TXT", Bytes(text.begin(), text.end())});
  return spec;
}

TEST(RuntimeStart, ImageFingerprints) {
  disc_builder::TempDir dir;
  const Bytes cooked = disc_builder::build_iso(disc_builder::default_spec());
  const Bytes raw = disc_builder::to_raw_mode2(cooked);
  const disc_builder::BinCue bc = disc_builder::write_bin_cue(dir.path(), "game", raw, {});
  // The CHD holds the same raw sectors as the .bin, so both containers must lead to one and the
  // same digest although their files differ.
  disc_builder::write_file(dir / "game.chd", chd_writer::build({chd_writer::Track{"MODE2_RAW", raw}}));
  std::string out, error;
  ASSERT_TRUE(sha256_file(bc.cue, out, &error)) << error;
  EXPECT_EQ(out, sha(raw)) << "a cue hashes its data-track file";
  ASSERT_TRUE(sha256_file(dir / "game.chd", out, &error)) << error;
  EXPECT_EQ(out, sha(raw)) << "a CHD hashes its decoded raw sectors";
  // An empty path is not an error. It succeeds and must clear the digest that the call before left
  // in out.
  ASSERT_TRUE(sha256_file("", out, &error));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(sha256_file(dir / "missing.bin", out, &error));
  EXPECT_EQ(error.rfind("cannot fingerprint image: ", 0), 0u) << error;
  disc_builder::write_text(dir / "bad.chd", "not a chd");
  EXPECT_FALSE(sha256_file(dir / "bad.chd", out, &error));
  EXPECT_EQ(error, "cannot decode image fingerprint: " + (dir / "bad.chd").string());
}

// cue_first_file_name returns whether it found a name and hands the name back through its second
// argument.
TEST(RuntimeStart, CueFileLines) {
  struct Case {
    const char* text;
    const char* name;  // null: none
  };
  // The keyword may be indented and in lower case, and an unquoted name ends at the next blank. A
  // line with an open quote is passed over and the search goes on, so the third text gives
  // second.bin.
  const Case cases[] = {
      {"FILE \"Game (Disc 1) [x].bin\" BINARY\n", "Game (Disc 1) [x].bin"},
      {"  \tfile game.bin BINARY\r\n", "game.bin"},
      {"FILE \"unterminated.bin BINARY\nFILE \"second.bin\" BINARY\n", "second.bin"},
      {"REM nothing\nFIL\nTRACK 01 MODE2/2352\n", nullptr},
      {"", nullptr},
      {"FILE\n", nullptr},
  };
  for (const Case& c : cases) {
    std::string name;
    EXPECT_EQ(cue_first_file_name(c.text, name), c.name != nullptr) << c.text;
    if (c.name != nullptr) {
      EXPECT_EQ(name, c.name) << c.text;
    }
  }
}

TEST(RuntimeStart, InitialiseReportsAndBindsTexturePackFolders) {
  ASSERT_TRUE(mod_register_activation_plugin("psx.hd-textures", [] {}));
  disc_builder::TempDir dir;
  const fs::path mods = dir / "mods";
  plan_test::write_package(mods, "installed", "hd", "1.0.0",
                           plan_test::feature("main", true) +
                               "[[plugin]]\nfeature = \"main\"\nid = \"psx.hd-textures\"\n"
                               "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = "
                               "\"directory\"\n");
  // The state names a package that neither tree holds. That must not fail the start: the selection
  // is kept as inactive and reported on stdout, while the refused manifest further down is
  // reported on stderr.
  disc_builder::write_text(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"gone\"\n");
  fs::create_directories(mods / "installed" / "bad" / "1.0.0");
  disc_builder::write_text(mods / "installed" / "bad" / "1.0.0" / "manifest.toml", "x = [");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string error;
  ASSERT_TRUE(mod_runtime_initialize(mods.string(), "SCES-044.71 (E)", 0x80010000, "", &error)) << error;
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("velkarion: mod selection kept but inactive: gone is not in this build's mod catalog\n"),
            std::string::npos);
  EXPECT_NE(err.find("velkarion: mod manifest ignored: " + (mods / "installed/bad/1.0.0/manifest.toml").string()),
            std::string::npos);
  // The game id becomes a folder name: letters, digits and '-' stay, and the other characters here
  // turn into '_'. In "SCES-044.71 (E)" these are the dot, the space and both parentheses, which
  // gives SCES-044_71__E_.
  const fs::path folder = mods / "texture-packs" / "SCES-044_71__E_";
  EXPECT_TRUE(fs::is_directory(folder / "replacements"));
  EXPECT_TRUE(fs::is_directory(folder / "dumps"));
  // A reference to the one shared runtime state. It stays valid over the second initialisation
  // below, which is why s.initialized can be checked through it.
  RuntimeMods& s = runtime_mods();
  // No state entry names this folder. Initialisation itself binds the directory resource of the
  // texture plugin's feature to it.
  EXPECT_EQ(s.package_manager.feature_resource_path("hd", "main", "pack"), fs::absolute(folder));
  // The boot entry is kept as a physical address, so 0x80010000 loses its segment bit and becomes
  // 0x00010000.
  EXPECT_EQ(s.boot_entry, 0x00010000u);
  EXPECT_EQ(mod_runtime_root(), mods);
  // A failing state file: no mods, the reason returned.
  disc_builder::write_text(mods / "state.toml", "format_version = 7\n");
  // This call follows a successful one, so it also shows that a failure switches the runtime off
  // instead of leaving the earlier mods active.
  EXPECT_FALSE(mod_runtime_initialize(mods.string(), "G", 0, "", &error));
  EXPECT_EQ(error, (mods / "state.toml").string() + ": unsupported state format_version");
  EXPECT_FALSE(s.initialized);
  EXPECT_TRUE(mod_runtime_commit("/nowhere.cue", &error, true)) << "no mods: nothing to commit";
}

// Three threads record 100 scopes each into a ring that keeps 256. 300 - 256 = 44 records are
// overwritten, so the oldest one left has sequence number 45. The exact numbers hold only if
// nothing earlier in the process has recorded a scope.
TEST(LaunchTimingRing, SnapshotOf300ScopesOnThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) {
        // The first label is 63 characters long and just fits. The second has 64 and loses its
        // last one, which sets labels_truncated.
        HostLaunchTimingScope outer(HOST_LAUNCH_COMMIT, std::string(63, 'p').c_str(), std::string(64, 'f').c_str(),
                                    host_launch_timing_ring());
        outer.record.ok = 1;
      }
    });
  }
  // The threads must be joined before the snapshot, or the counts below would depend on how far
  // each one had got.
  for (auto& t : threads) t.join();
  std::vector<HostLaunchTimingEntry> out(300);
  uint64_t total = 0, overwritten = 0;
  EXPECT_EQ(host_launch_timing_snapshot(out.data(), 300, &total, &overwritten), 256u);
  EXPECT_EQ(total, 300u);
  EXPECT_EQ(overwritten, 44u);
  EXPECT_EQ(out[0].seq, 45u);
  EXPECT_EQ(out[255].seq, 300u);
  EXPECT_EQ(std::string(out[0].package), std::string(63, 'p'));
  EXPECT_EQ(std::string(out[0].feature), std::string(63, 'f'));
  EXPECT_EQ(out[0].labels_truncated, 1u);
  EXPECT_EQ(out[0].parent_id, 0u) << "scopes on other threads are never parents";
  // With no room or no buffer the snapshot copies nothing and returns 0, but it still fills the
  // counters whose pointers are not null.
  EXPECT_EQ(host_launch_timing_snapshot(out.data(), 0, &total, nullptr), 0u);
  EXPECT_EQ(host_launch_timing_snapshot(nullptr, 10, nullptr, &overwritten), 0u);
  EXPECT_EQ(overwritten, 44u);
  // A buffer smaller than the ring gets the newest records, oldest of them first: with room for
  // two these are 299 and 300.
  EXPECT_EQ(host_launch_timing_snapshot(out.data(), 2, nullptr, nullptr), 2u);
  EXPECT_EQ(out[1].seq, 300u);
}

// A mods root beside a stock .cue/.bin whose derived disc changes one file.
class CommitFixture : public ::testing::Test {
 protected:
  // Builds both images, encodes the difference with the real xdelta3, writes the package and its
  // state, and initialises last, because that step reads the manifest and state.toml. A failed
  // ASSERT in here keeps the test body from running.
  void SetUp() override {
    const Bytes stock_raw = disc_builder::to_raw_mode2(disc_builder::build_iso(spec_with("stock note")));
    derived = disc_builder::to_raw_mode2(disc_builder::build_iso(spec_with("modded note")));
    // With equal sizes, the output size alone cannot tell the stock image from the derived one, so
    // the checksum has to.
    ASSERT_EQ(stock_raw.size(), derived.size());
    cue = disc_builder::write_bin_cue(dir.path(), "Game (Stock)", stock_raw, {}).cue;
    disc_builder::write_file(dir / "want.bin", derived);
    const fs::path pkg = mods / "installed" / "dd" / "1.0.0";
    fs::create_directories(pkg);
    // The shell quotes are needed because the image name contains spaces and parentheses. In this
    // command -e encodes, -f overwrites an existing output and -s names the source the patch is
    // relative to.
    const std::string cmd = "xdelta3 -e -f -s '" + (dir / "Game (Stock) (Track 1).bin").string() + "' '" +
                            (dir / "want.bin").string() + "' '" + (pkg / "disc.vcdiff").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The patch is read back because the manifest states its digest, next to the size and digest
    // of the image it must produce.
    const Bytes patch = disc_builder::read_file(pkg / "disc.vcdiff");
    disc_builder::write_text(pkg / "manifest.toml",
                             plan_test::manifest("dd", "1.0.0",
                                                 "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" +
                                                     sha(patch) + "\"\noutput_size = " +
                                                     std::to_string(derived.size()) + "\noutput_sha256 = \"" +
                                                     sha(derived) + "\"\n"));
    disc_builder::write_text(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"dd\"\nenabled = true\n");
    // Names the decoder that commit will run. The setting belongs to the process, so a test that
    // changes it has to do so after this point.
    setenv("VELKARION_XDELTA3", "/usr/bin/xdelta3", 1);
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(mods.string(), "GAME", 0, "", &error)) << error;
  }
  // Runs a commit on the stock cue and returns an empty string on success or the error text on
  // failure. The printed output goes to last_stdout, where the tests look for the build message to
  // tell a rebuild from a reuse.
  std::string commit() {
    std::string error;
    testing::internal::CaptureStdout();
    const bool ok = mod_runtime_commit(cue.c_str(), &error, true);
    last_stdout = testing::internal::GetCapturedStdout();
    return ok ? "" : error;
  }
  // The cached image is named after the fingerprint of the plan in force, so this path means
  // something only after a successful commit.
  fs::path cached() const { return mods / "cache" / (mod_runtime_fingerprint() + ".bin"); }
  disc_builder::TempDir dir;
  // Members are initialised in the order of their declaration, so dir has to stay above this line.
  fs::path mods = dir / "mods";
  fs::path cue;
  Bytes derived;
  std::string last_stdout;
};

TEST_F(CommitFixture, DerivedDiscIsBuiltCachedReusedAndRebuilt) {
  ASSERT_EQ(commit(), "");
  EXPECT_NE(last_stdout.find("velkarion: building derived disc for dd...\n"), std::string::npos);
  ASSERT_FALSE(mod_runtime_fingerprint().empty());
  EXPECT_EQ(mod_runtime_effective_disc_path(), cached().string());
  EXPECT_EQ(disc_builder::read_file(cached()), derived);
  // Opening the result through the disc reader shows that it is a readable image with the changed
  // file in it, beyond being equal byte for byte.
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open(cached().string()));
  std::vector<uint8_t> note(3000);
  ASSERT_EQ(reader.ReadFile("NOTE.TXT", note.data(), note.size()), 3000u);
  EXPECT_EQ(std::string(note.begin(), note.begin() + 11), "modded note");
  // A successful commit writes the state file in its own layout: the blank line after
  // format_version was not in the text that SetUp wrote.
  EXPECT_EQ(read_text(mods / "state.toml"), "format_version = 2\n\n[[package]]\nid = \"dd\"\nenabled = true\n");
  // A second commit takes the cached image as it is.
  ASSERT_EQ(commit(), "");
  EXPECT_EQ(last_stdout.find("building derived disc"), std::string::npos);
  // Altered after its stamp (same size): verified again, found wrong, rebuilt.
  Bytes altered = derived;
  // Flipping bits in one byte keeps the size, so the change cannot be found by comparing lengths.
  altered[100] ^= 0xFF;
  disc_builder::write_file(cached(), altered);
  ASSERT_EQ(commit(), "");
  EXPECT_NE(last_stdout.find("building derived disc"), std::string::npos);
  EXPECT_EQ(disc_builder::read_file(cached()), derived);
  // The stamp alone lost: the image verifies and is kept.
  for (const auto& name : listing(mods / "cache")) {
    // The length test comes first because size() - 6 would wrap around for a shorter name and make
    // substr throw.
    if (name.size() > 6 && name.substr(name.size() - 6) == ".stamp") fs::remove(mods / "cache" / name);
  }
  ASSERT_EQ(commit(), "");
  EXPECT_EQ(last_stdout.find("building derived disc"), std::string::npos);
}

// Starts from a plan in force and then lets the decoder fail in several ways. After each failure
// the cache must be empty, and the fingerprint, the effective path and state.toml must be as they
// were.
TEST_F(CommitFixture, FailingDecodersLeaveNothingBehind) {
  ASSERT_EQ(commit(), "");
  const std::string fingerprint = mod_runtime_fingerprint();
  const std::string effective = mod_runtime_effective_disc_path();
  // This text differs from the layout a successful commit writes, which has a blank line after the
  // first line, so a state file saved by mistake would show up in the comparison.
  const std::string state = "# kept by hand\nformat_version = 2\n[[package]]\nid = \"dd\"\nenabled = true\n";
  disc_builder::write_text(mods / "state.toml", state);
  const fs::path fake = dir / "fake-xdelta3";
  struct Case {
    const char* name;
    std::string script;  // empty: no file at all
    mode_t mode;
    std::string error;
  };
  const std::string size = std::to_string(derived.size());
  // The scripts write to "$7" because the decoder gets the output path as its seventh argument.
  // One writes 3 bytes and fails on size; another writes the right number of zero bytes, passes
  // the size check and fails on the checksum. A kill by signal counts as a failure just like a
  // non-zero exit code.
  const Case cases[] = {
      {"exit 1", "#!/bin/sh\nexit 1\n", 0755, "trusted xdelta3 decoder failed"},
      {"killed", "#!/bin/sh\nkill -9 $$\n", 0755, "trusted xdelta3 decoder failed"},
      {"wrong size", "#!/bin/sh\nprintf abc > \"$7\"\n", 0755, "dd: derived disc has the wrong output size"},
      {"wrong bytes", "#!/bin/sh\nhead -c " + size + " /dev/zero > \"$7\"\n", 0755, "dd: derived disc checksum failed"},
      {"not executable", "#!/bin/sh\nexit 0\n", 0644, "trusted xdelta3 decoder failed"},
      {"missing", "", 0, "this mod needs the trusted xdelta3 decoder, but it is missing: " + fake.string()},
  };
  for (const Case& c : cases) {
    // Without this the image cached by the first commit would be reused and the fake decoder would
    // never run.
    fs::remove_all(mods / "cache");
    // Removes the script of the previous case, which the "missing" case depends on because it
    // writes no file of its own.
    fs::remove(fake);
    if (!c.script.empty()) {
      disc_builder::write_text(fake, c.script);
      ::chmod(fake.c_str(), c.mode);
    }
    setenv("VELKARION_XDELTA3", fake.c_str(), 1);
    EXPECT_EQ(commit(), c.error) << c.name;
    EXPECT_TRUE(listing(mods / "cache").empty()) << c.name << ": no .tmp and no .bin";
    EXPECT_EQ(mod_runtime_fingerprint(), fingerprint) << c.name << ": the previous plan stays";
    // Only the path text is compared here; the file it names went away with the cache folder
    // above.
    EXPECT_EQ(mod_runtime_effective_disc_path(), effective) << c.name;
    EXPECT_EQ(read_text(mods / "state.toml"), state) << c.name;
  }
  // An empty setting falls back to the decoder beside the mods folder.
  setenv("VELKARION_XDELTA3", "", 1);
  EXPECT_EQ(commit(), "this mod needs the trusted xdelta3 decoder, but it is missing: " + (dir / "xdelta3").string());
}

// One disc_user overlay of two bytes at user offset 2047 over the stock
// image, and a disc_user write whose guard the image decides.
struct OverlayCase {
  // The extension selects how the image is read: raw sectors, cooked sectors or a CHD.
  std::string image_name;
  Bytes image;
  size_t first, second;  // where the two stock bytes lie in the image file (raw or cooked)
};

TEST(Commit, StockOverlayRangesAndDiscGuards) {
  ASSERT_TRUE(mod_register_activation_plugin("unused.plugin", [] {}));
  const Bytes cooked = disc_builder::build_iso(disc_builder::default_spec());
  const Bytes raw = disc_builder::to_raw_mode2(cooked);
  // User offset 2047 is the last byte of sector 0 and 2048 the first of sector 1, so the overlay
  // crosses a sector boundary. A raw sector has 2352 bytes with its user data from byte 24, which
  // gives 24 + 2047 = 2071 and 2352 + 24 = 2376. In the cooked image file offsets equal user
  // offsets.
  const std::vector<OverlayCase> cases = {
      {"game.bin", raw, 2071, 2376},
      {"game.iso", cooked, 2047, 2048},
      {"game.chd", chd_writer::build({chd_writer::Track{"MODE2_RAW", raw}}), 0, 0},  // read through the reader
  };
  for (const OverlayCase& c : cases) {
    disc_builder::TempDir dir;
    const fs::path image = dir / c.image_name;
    disc_builder::write_file(image, c.image);
    // The stock bytes, read as the reader sees the user data.
    const bool chd = c.image_name == "game.chd";
    const Bytes stock = chd ? Bytes{cooked[2047], cooked[2048]} : Bytes{c.image[c.first], c.image[c.second]};
    EXPECT_EQ(stock, (Bytes{cooked[2047], cooked[2048]})) << c.image_name;
    std::string disc_sha, error;
    // The digest goes into the manifest's target, which ties the package to exactly this image.
    ASSERT_TRUE(sha256_file(image, disc_sha, &error)) << error;
    const fs::path mods = dir / "mods";
    const fs::path pkg = mods / "installed" / "ov" / "1.0.0";
    fs::create_directories(pkg);
    disc_builder::write_text(pkg / "p.bin", "zz");
    // Writes the manifest with a chosen digest for the stock bytes under the overlay and a chosen
    // guard byte for the patch. The patch replaces the guard with the same value, so the guard's
    // match with the image is what decides the outcome.
    auto write_manifest = [&](const std::string& expected_sha, uint8_t guard) {
      // Two hex digits and the terminating null.
      char g[3];
      std::snprintf(g, sizeof g, "%02x", guard);
      disc_builder::write_text(
          pkg / "manifest.toml",
          plan_test::manifest("ov", "1.0.0",
                              plan_test::feature("main", true) +
                                  "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 2047\nfile = "
                                  "\"p.bin\"\nsha256 = \"" + fingerprint_text("zz") + "\"\nexpected_sha256 = \"" +
                                  expected_sha + "\"\n"
                                  "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 40000\nexpected = \"" +
                                  g + "\"\nreplace = \"" + g + "\"\n",
                              "", "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + disc_sha + "\"\n"));
    };
    write_manifest(sha(stock), cooked[40000]);
    ASSERT_TRUE(mod_runtime_initialize(mods.string(), "G", 0, "", &error)) << error;
    EXPECT_TRUE(mod_runtime_commit(image.c_str(), &error, true)) << c.image_name << ": " << error;
    // Well formed as a digest but wrong, so the manifest still loads and the failure comes from
    // comparing the stock bytes.
    write_manifest(std::string(64, 'a'), cooked[40000]);
    // Manifests are read at initialisation, so a rewritten one takes effect only after another
    // call.
    ASSERT_TRUE(mod_runtime_initialize(mods.string(), "G", 0, "", &error)) << error;
    EXPECT_FALSE(mod_runtime_commit(image.c_str(), &error, true)) << c.image_name;
    EXPECT_EQ(error, "ov/main: stock overlay range checksum failed") << c.image_name;
    // XOR with a non-zero value always gives a byte other than the one on the disc.
    write_manifest(sha(stock), uint8_t(cooked[40000] ^ 0x5A));
    ASSERT_TRUE(mod_runtime_initialize(mods.string(), "G", 0, "", &error)) << error;
    EXPECT_FALSE(mod_runtime_commit(image.c_str(), &error, true)) << c.image_name;
    // Offset 40000 is 0x9c40, and the end of the printed range is exclusive, so one byte reads as
    // 0x9c40-0x9c41.
    EXPECT_EQ(error, "ov/main: disc write guard does not match the image at disc_user:0x9c40-0x9c41") << c.image_name;
    // The first commit of this round did set a fingerprint. Initialising again cleared it, and the
    // failed commits must not set a new one.
    EXPECT_TRUE(mod_runtime_fingerprint().empty()) << "no plan was put in force";
  }
}

}  // namespace

namespace {

// File-scope variables carry what the preparer saw back to the test, because it is registered as a
// plain function.
bool g_prepared = false;
std::filesystem::path g_imports;
// Produces no outputs and reports success; its use is to show whether it was called and with which
// imports folder.
bool imports_preparer(const ModPrepareContext& context, ModPreparedOutputs&, std::string&) {
  g_prepared = true;
  g_imports = context.imports_root;
  return true;
}

// Without XDG_CACHE_HOME and HOME, imports go to a private folder of this
// user in the temporary folder; a link there is refused.
TEST(Commit, ImportsFolderFallsBackToAPrivateFolder) {
  ASSERT_TRUE(mod_register_media_preparer("imports.test", imports_preparer, nullptr));
  disc_builder::TempDir dir;
  const fs::path mods = dir / "mods";
  plan_test::write_package(mods, "installed", "prep", "1.0.0", plan_test::feature("main", true),
                           "prepare = \"imports.test\"");
  // Moves the system's temporary folder into the test's own one, so the fallback path can be
  // predicted and is removed with it.
  setenv("TMPDIR", dir.path().c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  unsetenv("HOME");
  const fs::path mine = dir / ("velkarion-" + std::to_string(getuid()));
  fs::create_directories(dir / "elsewhere");
  // The link leads to a real folder of the same user, so a check that followed links would accept
  // it.
  fs::create_directory_symlink(dir / "elsewhere", mine);
  std::string error;
  ASSERT_TRUE(mod_runtime_initialize(mods.string(), "G", 0, "", &error)) << error;
  EXPECT_FALSE(mod_runtime_commit("", &error, true));
  EXPECT_EQ(error, "refusing private cache folder " + mine.string() + ": not a folder of this user alone");
  // The refusal has to come before the preparer runs, so nothing is written through the link.
  EXPECT_FALSE(g_prepared);
  // Removes the link itself and not the folder behind it; the next commit then creates a real
  // folder at that path.
  fs::remove(mine);
  ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
  EXPECT_TRUE(g_prepared);
  EXPECT_EQ(g_imports, mine / "velkarion" / "imports");
  // lstat does not follow links, so the mode checked is that of the entry itself.
  struct stat st {};
  ASSERT_EQ(::lstat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // XDG_CACHE_HOME wins whenever it is set.
  setenv("XDG_CACHE_HOME", (dir / "xdg").c_str(), 1);
  ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
  EXPECT_EQ(g_imports, dir / "xdg" / "velkarion" / "imports");
}

}  // namespace

namespace {

// Counts the disc-hash records in the timing ring. The ring is shared by the process and holds 256
// records, so the count covers the latest 256 scopes and not just those of the calling test.
size_t disc_hash_scopes() {
  std::vector<HostLaunchTimingEntry> out(256);
  const uint32_t n = host_launch_timing_snapshot(out.data(), 256, nullptr, nullptr);
  size_t count = 0;
  for (uint32_t i = 0; i < n; ++i) count += out[i].stage == HOST_LAUNCH_DISC_HASH ? 1 : 0;
  return count;
}

TEST_F(CommitFixture, DiscHashedOncePerPathAndReinitialisingForgetsThePlan) {
  ASSERT_EQ(commit(), "");
  // Building and checking the derived image does not count as a disc hash; the single record is
  // the stock image.
  EXPECT_EQ(disc_hash_scopes(), 1u);
  ASSERT_EQ(commit(), "");
  EXPECT_EQ(disc_hash_scopes(), 1u) << "the same path is not hashed again";
  // The digest kept is that of the data-track file, not of the cue sheet whose path was passed in.
  EXPECT_EQ(runtime_mods().disc_sha256, sha(disc_builder::read_file(dir / "Game (Stock) (Track 1).bin")));
  std::string error;
  ASSERT_TRUE(mod_runtime_initialize(mods.string(), "GAME", 0, "", &error)) << error;
  EXPECT_TRUE(mod_runtime_fingerprint().empty());
  EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
  EXPECT_TRUE(runtime_mods().stock_disc_path.empty() && runtime_mods().disc_sha256.empty());
  ASSERT_EQ(commit(), "");
  // Initialising dropped the remembered path and digest, so the same cue is hashed a second time.
  EXPECT_EQ(disc_hash_scopes(), 2u);
}

// Feature a/x is on and requires b/y, which is not on by itself. Both name plugins that nobody
// registered, so the plan pulls in b/y first and then fails for both.
TEST(Commit, AFailedPlanPrintsImplicitFeaturesThenItsErrors) {
  disc_builder::TempDir dir;
  const fs::path mods = dir / "mods";
  plan_test::write_package(mods, "installed", "a", "1.0.0",
                           plan_test::feature("x", true) +
                               "[[requirement]]\nfeature = \"x\"\npackage = \"b\"\nrequires_feature = \"y\"\n"
                               "[[plugin]]\nfeature = \"x\"\nid = \"psx.none\"\n");
  plan_test::write_package(mods, "installed", "b", "1.0.0",
                           plan_test::feature("y") + "[[plugin]]\nfeature = \"y\"\nid = \"psx.none2\"\n");
  std::string error;
  // Unknown plugins do not stop initialisation; they are found when the plan is made at commit.
  ASSERT_TRUE(mod_runtime_initialize(mods.string(), "G", 0, "", &error)) << error;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mod_runtime_commit("", &error, true));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("velkarion: mod feature b/y activated implicitly (required by a/x)\n"), std::string::npos);
  // The plan gathers its errors instead of stopping at the first, and joins them with a line break
  // in the order a, b.
  EXPECT_EQ(error, "a/x: trusted plugin is unavailable: psx.none\nb/y: trusted plugin is unavailable: psx.none2");
  EXPECT_FALSE(fs::exists(mods / "state.toml")) << "a failed plan saves nothing";
}

}  // namespace
