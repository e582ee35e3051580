// Saves that cannot reach the disk: the kit's game saving at scene frame 100
// (tests/play/card_save_run.h) on a full file system and on a card that is a
// link to a missing file; what it is answered, what is on disk afterwards
// and what the player is told.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/play/card_save_run.h"
#include "tests/support/disc_builder.h"
#include "tests/support/small_mount.h"

namespace fs = std::filesystem;

namespace {

using namespace card_save_run;

// On a full file system the frame the game writes cannot reach the disk:
// the card answers with its error byte instead of "good", the card file
// stays the whole old card, no temporary file is left, and the player is
// told why.
TEST(CardSaves, AFullDiskIsAnsweredWithTheCardsError) {
  KitRun run("SCES-04471");
  small_mount::Tmpfs cards(run.dir / "cards", 512 * 1024);
  ASSERT_EQ(cards.error(), "");
  const fs::path card = cards.path() / "card1.mcd";
  disc_builder::write_file(card, blank_card());
  disc_builder::write_file(cards.path() / "card2.mcd", blank_card());
  ASSERT_TRUE(cards.fill()) << cards.error();
  run.card_dir = cards.path();

  const SaveRun s = run_until_saved(run);
  EXPECT_EQ(s.result.exit_code, 0) << s.result.err;
  EXPECT_LT(s.saved.card_result, 0);
  EXPECT_NE(s.result.err.find("velkarion: memory card 1: could not save " + card.string() +
                              " (cannot write it: No space left on device)\n"),
            std::string::npos)
      << s.result.err;
  ASSERT_FALSE(s.ends.empty());
  for (const std::string& e : s.ends) EXPECT_EQ(e, "0x4E");
  EXPECT_EQ(s.osd, osd_of_text("Card 1 not saved: card1.mcd: No space left on device"));
  EXPECT_EQ(disc_builder::read_file(card), blank_card());
  EXPECT_FALSE(fs::exists(card.string() + ".tmp"));
}

// A card that is a link to a missing file is refused with the reason: the
// link stays as it was, nothing is created at its target, and the game
// finds no card.
TEST(CardSaves, ALinkToAMissingFileIsKeptAndRefused) {
  KitRun run("SCES-04471");
  const fs::path card = run.card_dir / "card1.mcd";
  const fs::path target = run.dir / "elsewhere" / "mine.mcd";
  fs::create_symlink(target, card);
  const SaveRun s = run_until_saved(run);
  EXPECT_EQ(s.result.exit_code, 0) << s.result.err;
  EXPECT_NE(s.result.err.find("velkarion: memory card 1: " + card.string() +
                              " is a symbolic link to a missing file; the slot is left empty and the file "
                              "untouched\n"),
            std::string::npos)
      << s.result.err;
  EXPECT_LT(s.saved.card_result, 0);
  EXPECT_TRUE(s.ends.empty());
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(card)));
  EXPECT_EQ(fs::read_symlink(card), target);
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
}

}  // namespace
