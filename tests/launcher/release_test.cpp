// Release identification on kit discs, remembered discs, switching the
// context to a release and the game.toml line reader.
#include <gtest/gtest.h>

#include "launcher/kr_launcher.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"

namespace {

using disc_builder::TempDir;
using launcher_kit::Format;
namespace fs = std::filesystem;

// Builds a minimal disc whose SYSTEM.CNF holds exactly the given text, with one 100-byte file
// beside it, and returns the path from write_image. Calling it again with the same folder, stem
// and format swaps the disc behind a known path.
fs::path small_disc(const fs::path& dir, const std::string& stem, const std::string& cnf, Format f = Format::Iso) {
  disc_builder::TreeSpec spec;
  spec.files = {{"SYSTEM.CNF", kr::Bytes(cnf.begin(), cnf.end())}, {"X.BIN", disc_builder::pattern(100, 1)}};
  return launcher_kit::write_image(dir, stem, disc_builder::build_tree_iso(spec), f);
}

TEST(LauncherRelease, IdentifiesByTableOrder) {
  TempDir dir;
  struct Case {
    std::string cnf;
    const char* id;
  };
  const Case cases[] = {
      {"BOOT = cdrom:\\SCES_044.72;1\r\n", "SCES-04472"},
      {"BOOT = cdrom:\\SCES_044.71;1\r\nREM SCES_044.73\r\n", "SCES-04473"},
      {"BOOT = cdrom:\\SCES_044.75;1", "SCES-04475"},
      {"BOOT = cdrom:\\sces_044.72;1", ""},
      {"BOOT = cdrom:\\SLUS_066.30;1", ""},
      {"", ""},
  };
  // Gives each image a name of its own: six texts in three formats make d0 to d17.
  int n = 0;
  for (const Case& c : cases)
    for (Format f : {Format::Iso, Format::BinCue, Format::Chd})
      EXPECT_EQ(kr::disc_release(small_disc(dir.path(), "d" + std::to_string(n++), c.cnf, f)), c.id) << c.cnf;
  // A file that is not there gives the same empty id as a foreign disc. Telling the two apart is
  // the work of disc_none_message, tested below.
  EXPECT_EQ(kr::disc_release(dir / "missing.iso"), "");
  disc_builder::TreeSpec spec;
  spec.files = {{"OTHER.TXT", {1}}};
  disc_builder::write_file(dir / "nocnf.iso", disc_builder::build_tree_iso(spec));
  EXPECT_EQ(kr::disc_release(dir / "nocnf.iso"), "");
  // Goes through the whole table with the fuller kit discs, so a release added to the table is
  // covered without a change here.
  for (const kr::Release& r : kr::kReleases) {
    disc_builder::TreeSpec kit;
    kit.files = launcher_kit::release_files(r.id);
    disc_builder::write_file(dir / "kit.iso", disc_builder::build_tree_iso(kit));
    EXPECT_EQ(kr::disc_release(dir / "kit.iso"), r.id);
  }
}

TEST(LauncherRelease, RefusalMessages) {
  TempDir dir;
  kr::App app;
  // The language is fixed because the messages are compared word for word.
  app.store.values["language"] = "en";
  disc_builder::TreeSpec us;
  us.files = launcher_kit::us_files();
  disc_builder::write_file(dir / "us.iso", disc_builder::build_tree_iso(us));
  testing::internal::CaptureStderr();
  EXPECT_EQ(kr::disc_none_message(app, dir / "us.iso"),
            "THIS IS THE US RELEASE (SLUS-06630). THIS PORT NEEDS ONE OF THE PAL DISCS (SCES-04471 TO SCES-04475).");
  // The US disc is recognised, so the player's message says it all and nothing goes to the log.
  // The other refusals below do write a line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  disc_builder::TreeSpec foreign;
  foreign.files = launcher_kit::foreign_files();
  disc_builder::write_file(dir / "other.iso", disc_builder::build_tree_iso(foreign));
  testing::internal::CaptureStderr();
  EXPECT_EQ(kr::disc_none_message(app, dir / "other.iso"), "THIS IS NOT A KORVALEN PAL DISC.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "launcher: " + (dir / "other.iso").string() + ": no PAL Korvalen boot file\n");

  // An image the reader cannot open is named as unreadable, with the reason.
  testing::internal::CaptureStderr();
  app.store.values["language"] = "de";
  const std::string absent = kr::disc_none_message(app, dir / "absent.iso");
  const std::string line = testing::internal::GetCapturedStderr();
  // Only the start is compared, since the reason after it comes from the failed open. rfind with
  // position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(absent.rfind("DIESES DISC-ABBILD LÄSST SICH NICHT LESEN: ", 0), 0u) << absent;
  EXPECT_NE(absent.find("absent.iso"), std::string::npos) << absent;
  EXPECT_EQ(line.rfind("launcher: " + (dir / "absent.iso").string() + ": ", 0), 0u) << line;
  EXPECT_NE(line.find("absent.iso"), std::string::npos);
  // The log must carry the real reason and not fall back to the line used for readable discs of
  // another kind.
  EXPECT_NE(line, "launcher: " + (dir / "absent.iso").string() + ": no PAL Korvalen boot file\n");

  disc_builder::write_file(dir / "nocd.iso", launcher_kit::without_volume(disc_builder::build_tree_iso(foreign)));
  testing::internal::CaptureStderr();
  // Only the log line matters here, so the returned message is dropped.
  kr::disc_none_message(app, dir / "nocd.iso");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "launcher: " + (dir / "nocd.iso").string() + ": no ISO 9660 volume on the disc image\n");
}

TEST(LauncherRelease, RemembersAndFindsDiscs) {
  TempDir home;
  kr::Ctx ctx;
  ctx.home = home.path();
  // SCES-04473 uses the plain disc.cfg, while other ids go into the file name. The id is not
  // checked against the table, as "ANY" shows.
  EXPECT_EQ(kr::disc_cfg(ctx, "SCES-04473"), home / "disc.cfg");
  EXPECT_EQ(kr::disc_cfg(ctx, "SCES-04471"), home / "disc-SCES-04471.cfg");
  EXPECT_EQ(kr::disc_cfg(ctx, "ANY"), home / "disc-ANY.cfg");
  fs::create_directories(home / "discs");
  const fs::path fr = small_disc(home / "discs", "fr", "BOOT = cdrom:\\SCES_044.72;1");
  kr::remember_disc(ctx, fr, "SCES-04472");
  // A disc below home is stored relative to it, so the entry stays valid when the whole home
  // folder is moved.
  EXPECT_EQ(kr::read_text(home / "disc-SCES-04472.cfg"), "discs/fr.iso\n");
  EXPECT_EQ(kr::find_disc(ctx, "SCES-04472"), home / "discs/fr.iso");
  EXPECT_TRUE(kr::find_disc(ctx, "SCES-04473").empty());
  // The image was swapped for another release's: not returned.
  small_disc(home / "discs", "fr", "BOOT = cdrom:\\SCES_044.75;1");
  // The remembered path still exists, so this shows that find_disc identifies the image again and
  // does not rely on disc-SCES-04472.cfg alone.
  EXPECT_TRUE(kr::find_disc(ctx, "SCES-04472").empty());
  // An absolute path elsewhere, with blanks around it.
  TempDir other;
  const fs::path de = small_disc(other.path(), "de", "BOOT = cdrom:\\SCES_044.73;1");
  disc_builder::write_text(home / "disc.cfg", "  " + de.string() + " \r\n");
  // The blanks and the carriage return around the path must be trimmed, or no such file would be
  // found.
  EXPECT_EQ(kr::find_disc(ctx, "SCES-04473"), de);
  // A relative remembered path resolves against home.
  kr::remember_disc(ctx, de, "SCES-04473");
  EXPECT_EQ(kr::read_text(home / "disc.cfg").rfind("../", 0), 0u);
  // Both sides are brought to canonical form because the path found still contains the "../" steps
  // from home.
  EXPECT_EQ(fs::weakly_canonical(kr::find_disc(ctx, "SCES-04473")), fs::weakly_canonical(de));
  // game.disc of the current release comes first, searched upward.
  ctx.release = "SCES-04475";
  ctx.dir = home / "lang" / "SCES-04475";
  fs::create_directories(ctx.dir);
  const fs::path es = small_disc(home.path(), "es", "BOOT = cdrom:\\SCES_044.75;1");
  ctx.game["game.disc"] = "es.iso";
  // The search starts in ctx.dir and climbs: home/lang/SCES-04475, then home/lang, then home,
  // where es.iso lies.
  EXPECT_EQ(kr::find_disc(ctx, "SCES-04475"), home / "es.iso");
  ctx.game["game.disc"] = "nothing.iso";
  // No disc was remembered for SCES-04475 either, so nothing is left to find once game.disc names
  // a missing file.
  EXPECT_TRUE(kr::find_disc(ctx, "SCES-04475").empty());
}

TEST(LauncherRelease, UseRelease) {
  TempDir home;
  kr::Ctx ctx;
  ctx.home = home.path();
  // Without a folder of its own under lang, SCES-04471 lives in home itself. SCES-04472 below gets
  // its lang folder even though that does not exist yet.
  kr::use_release(ctx, "SCES-04471");
  EXPECT_EQ(ctx.release, "SCES-04471");
  EXPECT_EQ(ctx.dir, home.path());
  EXPECT_EQ(ctx.game_toml, home / "game.toml");
  EXPECT_TRUE(ctx.exe.empty());
  // Stands for a value of the release used before; the switch has to clear it, although the new
  // release has no game.toml to replace it.
  ctx.game["stale"] = "1";
  kr::use_release(ctx, "SCES-04472");
  EXPECT_EQ(ctx.dir, home / "lang" / "SCES-04472");
  EXPECT_EQ(ctx.game_toml, home / "lang" / "SCES-04472" / "game.toml");
  EXPECT_TRUE(ctx.exe.empty());
  EXPECT_TRUE(ctx.game.empty());
  EXPECT_TRUE(ctx.disc.empty());

  const fs::path en = home / "lang" / "SCES-04471";
  fs::create_directories(en);
  disc_builder::write_text(en / "game.toml", "[game]\nentry_pc = \"0x80010000\"\n");
  // An empty file is enough, as the program is only looked for and not run.
  disc_builder::write_text(en / "Korvalen_Recompiled", "");
  const fs::path disc = small_disc(home.path(), "en", "BOOT = cdrom:\\SCES_044.71;1");
  // Remembered before the switch, because use_release fills ctx.disc from what can be found at
  // that moment.
  kr::remember_disc(ctx, disc, "SCES-04471");
  kr::use_release(ctx, "SCES-04471");
  EXPECT_EQ(ctx.dir, en);
  EXPECT_EQ(ctx.exe, en / "Korvalen_Recompiled");
  EXPECT_EQ(ctx.game.at("game.entry_pc"), "0x80010000");
  EXPECT_EQ(ctx.disc, disc);
  disc_builder::write_text(en / "Korvalen_Recompiled.exe", "");
  kr::use_release(ctx, "SCES-04471");
  // Both names exist now, and the one with ".exe" wins.
  EXPECT_EQ(ctx.exe, en / "Korvalen_Recompiled.exe");
}

TEST(LauncherRelease, GameTomlLineReader) {
  // Keys become "section.key", or the bare key before the first section. Quotes protect a "#",
  // while an unquoted value ends there. A later key replaces an earlier one, so entry_pc ends as
  // 0x80010000. A line without "=" is skipped. A section header loses one bracket at each end, so
  // "[[package]]" leaves "[package", and a missing closing bracket or quote is tolerated.
  const auto g = kr::read_game_toml(
      "top = 1\n"
      "[game]\n"
      "disc = \"discs/my # disc.cue\"  # the player's disc\n"
      "entry_pc = 80013710 # a note\n"
      "  # comment = no\n"
      "raw = a \"b\"\n"
      "empty =\n"
      "noequals\n"
      "[ runtime ]\n"
      "memcard_dir=cards\r\n"
      "open = \"unterminated\n"
      "[[package]]\n"
      "name = x\n"
      "[broken\n"
      "k = v\n"
      "[game]\n"
      "entry_pc = 0x80010000\n");
  const std::map<std::string, std::string> want = {
      {"top", "1"},
      {"game.disc", "discs/my # disc.cue"},
      {"game.entry_pc", "0x80010000"},
      {"game.raw", "a \"b\""},
      {"game.empty", ""},
      {"runtime.memcard_dir", "cards"},
      {"runtime.open", "unterminated"},
      {"[package.name", "x"},
      {"broken.k", "v"},
  };
  // The whole map is compared, so an extra entry, for instance from the comment line or
  // "noequals", fails as well.
  EXPECT_EQ(g, want);
  EXPECT_TRUE(kr::read_game_toml("").empty());
}

}  // namespace
