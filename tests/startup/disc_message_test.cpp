// The disc notices name what went wrong: an empty image, a cue sheet whose
// track file is missing or empty, each in the validation warning and in the
// text of "Disc Could Not Be Mounted"; none of them claims the image was
// verified or promises a run the mount will refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/device_startup.h"
#include "host/disc_launch.h"
#include "host/startup_state.h"
#include "tests/support/disc_builder.h"

namespace fs = std::filesystem;
using namespace disc_builder;

namespace {

struct Case {
  const char* name;
  const char* disc;    // file passed to validation and mount
  std::string cause;   // what both texts must begin their reason with
};

TEST(DiscMessages, NameTheCauseAndNeverSayVerified) {
  g_headless = true;
  g_disc_serials.clear();
  TempDir dir;
  write_file(dir / "empty.bin", {});
  write_text(dir / "gone.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  write_text(dir / "hollow.cue", "FILE \"hollow.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  write_file(dir / "hollow.bin", {});
  // The reasons are the disc reader's own, as it refused to open the image.
  const Case cases[] = {
      {"empty image", "empty.bin", "The disc image cannot be read: the image file \"empty.bin\" is empty."},
      {"missing track file", "gone.cue",
       "The disc image cannot be read: the cue sheet \"gone.cue\" names \"gone.bin\", which is missing."},
      {"empty track file", "hollow.cue", "The disc image cannot be read: the image file \"hollow.bin\" is empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path disc = dir / c.disc;
    EXPECT_EQ(disc_mount_failure_reason(disc), c.cause);

    testing::internal::CaptureStderr();
    const bool ok = validate_disc_for_launch(disc, "");
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << "a file that opens is not refused here";
    EXPECT_EQ(warning, "Disc Image Warning: " + c.cause +
                           "\n\nThe CD-ROM drive cannot mount this image, so the game cannot start from it.\n");
    EXPECT_TRUE(disc_launch_warning_shown());

    const std::string mount = startup_disc_mount_text(disc.string());
    EXPECT_EQ(mount.rfind(c.cause + "\n\nThe disc image was found, but the CD-ROM drive could not mount it", 0), 0u)
        << mount;
    EXPECT_EQ(mount.find("verified"), std::string::npos) << mount;
    EXPECT_NE(mount.find("Selected:\n" + disc.string()), std::string::npos);
  }
}

TEST(DiscMessages, AReadableImageHasNoMountReason) {
  TempDir dir;
  const BinCue disc = write_bin_cue(dir.path(), "good", to_raw_mode2(build_iso(default_spec())), {});
  EXPECT_EQ(disc_mount_failure_reason(disc.cue), "");
  const fs::path iso = dir / "good.iso";
  write_file(iso, build_iso(default_spec()));
  EXPECT_EQ(disc_mount_failure_reason(iso), "");
  g_headless = true;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(validate_disc_for_launch(disc.cue, ""));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(disc_launch_warning_shown());
}

}  // namespace
