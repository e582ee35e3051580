// Card files the program refuses, and the read-only folder: the kit's game
// saving at scene frame 100 (tests/play/card_save_run.h), what it is
// answered, what the card file holds afterwards and what the player is told.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/play/card_save_run.h"
#include "tests/support/disc_builder.h"
#include "tests/support/small_mount.h"

namespace fs = std::filesystem;

namespace {

using namespace card_save_run;

// A card file longer or shorter than a card is refused with its path and
// size, the game finds no card in slot 1, and the file keeps every byte.
TEST(CardFiles, AFileOfTheWrongSizeIsRefusedAndNeverWritten) {
  for (const size_t size : {kCardBytes + 1, size_t(100000)}) {
    SCOPED_TRACE(size);
    KitRun run("SCES-04471");
    Bytes file = blank_card();
    file.resize(size, 0xAB);
    const fs::path card = run.card_dir / "card1.mcd";
    disc_builder::write_file(card, file);
    const SaveRun s = run_until_saved(run);
    EXPECT_EQ(s.result.exit_code, 0) << s.result.err;
    EXPECT_NE(s.result.err.find("velkarion: memory card 1: " + card.string() + " is " + std::to_string(size) +
                                " bytes, not the 131072 bytes of a card; the slot is left empty and the file "
                                "untouched\n"),
              std::string::npos)
        << s.result.err;
    EXPECT_LT(s.saved.card_result, 0);
    EXPECT_NE(s.result.err.find("tty: kit game: card failed at step"), std::string::npos) << s.result.err;
    EXPECT_TRUE(s.ends.empty());  // no card: nothing was written to it
    EXPECT_EQ(disc_builder::read_file(card), file);
    // Card 2 is the blank card the program made.
    EXPECT_EQ(disc_builder::read_file(run.card_dir / "card2.mcd"), blank_card());
  }
}

// In a read-only folder the game shows only its own "CARD: FAILED"; the
// reason, the card's path and the system's error, goes to standard error
// and to the screen's notice. The card answered each write with its error
// byte, and the card file is as it was.
TEST(CardFiles, AReadOnlyFolderTellsThePathAndTheError) {
  KitRun run("SCES-04471");
  small_mount::Tmpfs cards(run.dir / "cards", 1 << 20);
  ASSERT_EQ(cards.error(), "");
  const fs::path card = cards.path() / "card1.mcd";
  disc_builder::write_file(card, blank_card());
  disc_builder::write_file(cards.path() / "card2.mcd", blank_card());
  ASSERT_TRUE(cards.make_read_only()) << cards.error();
  run.card_dir = cards.path();

  const SaveRun s = run_until_saved(run);
  EXPECT_EQ(s.result.exit_code, 0) << s.result.err;
  EXPECT_LT(s.saved.card_result, 0);
  EXPECT_NE(s.result.err.find("tty: kit game: card failed at step"), std::string::npos) << s.result.err;
  EXPECT_NE(s.result.err.find("velkarion: memory card 1: could not save " + card.string() +
                              " (cannot create its temporary file: Read-only file system)\n"),
            std::string::npos)
      << s.result.err;
  ASSERT_FALSE(s.ends.empty());
  for (const std::string& e : s.ends) EXPECT_EQ(e, "0x4E");
  EXPECT_EQ(s.osd, osd_of_text("Card 1 not saved: card1.mcd: Read-only file system"));
  EXPECT_EQ(disc_builder::read_file(card), blank_card());
}

}  // namespace
