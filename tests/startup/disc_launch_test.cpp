// Disc choice and validation for launch on real images: the roster and the
// per-disc serial and fingerprint maps keyed by stem, the mount path of a
// remembered or chosen disc, and the notices of validation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/disc_launch.h"
#include "host/startup_state.h"
#include "tests/support/disc_builder.h"

namespace fs = std::filesystem;
using namespace disc_builder;

namespace {

// A run without message boxes: notices are only written to standard error.
class DiscLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a test. Entries left in the serial or fingerprint map would change
    // which serial and fingerprint the next test's discs are expected to have.
    g_headless = true;
    g_disc_serials.clear();
    g_disc_netplay_fps.clear();
    g_netplay_disc_expect = VelkarionV4::NetplayDiscExpect{};
  }
  // Runs validation and returns what it printed.
  std::string validate(const fs::path& disc, const std::string& serial, bool* ok) {
    // gtest allows one stderr capture at a time, so the capture has to be closed again before
    // validate can be called a second time.
    testing::internal::CaptureStderr();
    *ok = validate_disc_for_launch(disc, serial);
    return testing::internal::GetCapturedStderr();
  }
  TempDir dir_;
};

// Matching uses the file name alone; the paths need not exist. The whole stem has to agree, so
// "Korvalen.cue" does not match "Korvalen (Disc 1)", and an empty path gives -1.
TEST_F(DiscLaunchTest, RosterIgnoresFolderExtensionAndCase) {
  const std::vector<fs::path> roster = {"/discs/Korvalen (Disc 1).cue", "/a/korvalen (disc 2).bin",
                                        "/b/KORVALEN (DISC 2).chd", "relative/Extra.iso"};
  struct Case {
    fs::path disc;
    int index;
  } cases[] = {
      {"Korvalen (Disc 1).cue", 0},
      {"/elsewhere/KORVALEN (DISC 1).BIN", 0},
      {"x/Korvalen (Disc 2).cue", 1},  // the first of two entries with that stem
      {"extra.CHD", 3},
      {"Korvalen.cue", -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(roster_index_for_disc(roster, c.disc), c.index) << c.disc;
  EXPECT_EQ(roster_index_for_disc({}, "Korvalen (Disc 1).cue"), -1);
}

TEST_F(DiscLaunchTest, ExpectedSerialAndNetplayFingerprintPerDisc) {
  EXPECT_EQ(expected_serial_for_disc("/x/Korvalen (Disc 1).cue", "SCES-04471"), "SCES-04471")
      << "an empty map expects the configured serial of every disc";
  // Keys are upper-case stems. The lookup below passes "korvalen (disc 2).BIN" and still finds its
  // entry, so the stem is folded to upper case before the search.
  g_disc_serials["KORVALEN (DISC 1)"] = "SCES-04471";
  g_disc_serials["KORVALEN (DISC 2)"] = "SCES-14471";
  EXPECT_EQ(expected_serial_for_disc("/y/korvalen (disc 2).BIN", "SCES-04471"), "SCES-14471");
  EXPECT_EQ(expected_serial_for_disc("/y/Other.cue", "SCES-04471"), "")
      << "a disc missing from a filled map has no expected serial";

  g_netplay_disc_expect.require_cue = true;
  g_netplay_disc_expect.required_tracks = 3;
  g_netplay_disc_expect.required_disc_fp = "aa";
  VelkarionV4::NetplayDiscExpect e = netplay_expect_for_disc("/d/Korvalen (Disc 2).cue");
  EXPECT_EQ(e.required_disc_fp, "aa") << "no per-disc map: the game's expectation";
  g_disc_netplay_fps["KORVALEN (DISC 2)"] = "bb";
  e = netplay_expect_for_disc("/d/Korvalen (Disc 2).cue");
  // The per-disc entry replaces the fingerprint alone; the cue requirement and the track count
  // still come from the game's expectation.
  EXPECT_EQ(e.required_disc_fp, "bb");
  EXPECT_TRUE(e.require_cue);
  EXPECT_EQ(e.required_tracks, 3);
  // A disc missing from the filled fingerprint map falls back to the game's value. Serials differ:
  // there a missing disc expects nothing.
  EXPECT_EQ(netplay_expect_for_disc("/d/Other.cue").required_disc_fp, "aa");
}

TEST_F(DiscLaunchTest, MountPathOfStoredAndChosenDiscs) {
  const BinCue bc = write_bin_cue(dir_.path(), "Korvalen", to_raw_mode2(build_iso(default_spec())), {});
  // Asserted, not expected, because bins[0] is read below.
  ASSERT_EQ(bc.bins.size(), 1u);
  // An empty stored path must stay empty and not turn into the base folder itself.
  EXPECT_EQ(resolve_persisted_disc_path("", dir_.path()), fs::path());
  EXPECT_EQ(resolve_persisted_disc_path(bc.bins[0].filename(), dir_.path()), bc.cue)
      << "a relative track file beside the executable mounts the cue sheet that owns it";
  // An absolute path ignores the base folder.
  EXPECT_EQ(resolve_persisted_disc_path(bc.cue, "/unrelated"), bc.cue);
  EXPECT_EQ(normalize_disc_path_for_launch(bc.bins[0]), bc.cue);
  EXPECT_EQ(normalize_disc_path_for_launch(bc.cue), bc.cue);
}

TEST_F(DiscLaunchTest, TheExpectedGamePassesQuietly) {
  write_file(dir_ / "Korvalen.iso", build_iso(default_spec()));
  bool ok = false;
  EXPECT_EQ(validate(dir_ / "Korvalen.iso", "SCES-04471", &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(validate(dir_ / "Korvalen.iso", "", &ok), "") << "no serial configured";
  EXPECT_TRUE(ok);

  // With a filled map a disc it does not list has nothing to match.
  g_disc_serials["KORVALEN (DISC 2)"] = "SLES-99999";
  // The disc carries SCES-04471, so the configured SLES-99999 would not match it. It passes
  // because the filled map gives this disc an empty expected serial, which turns the check off.
  EXPECT_EQ(validate(dir_ / "Korvalen.iso", "SLES-99999", &ok), "");
  EXPECT_TRUE(ok);
}

TEST_F(DiscLaunchTest, AnotherGamesSerialWarnsAndGoesOn) {
  write_file(dir_ / "Korvalen.iso", build_iso(default_spec()));
  bool ok = false;
  // The serial is given in lower case and the notice shows it in upper case.
  const std::string err = validate(dir_ / "Korvalen.iso", "sles-00001", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(err,
            "Disc Image Warning: The disc header is readable, but it does not contain the expected game ID "
            "SLES-00001 in the early disc metadata.\n\nThis may be the wrong game or a corrupt image. The "
            "runtime will try to run it anyway.\n");

  // The per-disc map decides which serial is expected of this disc.
  g_disc_serials["KORVALEN"] = "SCES-14471";
  // The configured serial is the one on the disc, yet the warning appears, because the map entry
  // for this stem takes its place.
  EXPECT_NE(validate(dir_ / "Korvalen.iso", "SCES-04471", &ok).find("expected game ID SCES-14471"),
            std::string::npos);
  EXPECT_TRUE(ok);
}

TEST_F(DiscLaunchTest, ReadableWithoutIsoHeaderWarnsWithTheIdentityMessage) {
  // 64 whole sectors reach past sector 16, where the ISO 9660 volume descriptor belongs, so the
  // complaint is about the missing header and not about the size.
  write_file(dir_ / "junk.iso", pattern(64 * 2048, 7));
  bool ok = false;
  const std::string err = validate(dir_ / "junk.iso", "SCES-04471", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(err,
            "Disc Image Warning: No ISO9660 CD001 header was found at the standard PS1 disc locations.\n\nThis "
            "may be the wrong game or a corrupt image. The runtime will try to run it anyway.\n");
}

TEST_F(DiscLaunchTest, UnreadableDiscIsRefusedWithThePathAsGiven) {
  // Starts as true so that the false checked below must have been written by the validation.
  bool ok = true;
  // The ".." would vanish if the path were normalised. Finding the same text at the end of the
  // notice shows that the player sees the path as it was typed.
  const std::string given = "discs/../discs/Missing Disc.cue";
  const std::string err = validate(given, "SCES-04471", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err.rfind("Disc Image Not Found: ", 0), 0u) << err;
  const std::string tail = "\n\nSelected path:\n" + given + "\n";
  // With a shorter notice the subtraction below would wrap and substr would throw, so the test
  // stops here first.
  ASSERT_GE(err.size(), tail.size());
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
}

}  // namespace
