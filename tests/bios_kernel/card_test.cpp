// The BIOS's memory cards on the program: guest programs of tests/guest
// use the low-level card calls and the "bu" device on card files the test
// puts in the card folder; the files are checked afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "tests/bios_kernel/kernel_run.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kernel_run::frame;
using kernel_run::frame_sealed;

constexpr size_t kCardBytes = 131072;

void seal(uint8_t* f) {
  uint8_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= f[i];
  f[127] = x;
}

// A formatted card holding one file of one block in block 1, whose
// sectors hold 11h, 22h, ...; the second sector (41h) is listed broken,
// its data (33h) in the first replacement frame.
Bytes card_with_file(const std::string& name) {
  Bytes card(kCardBytes);
  memcard_format(card.data());
  uint8_t* e = card.data() + 128;
  e[0] = 0x51;
  e[5] = 0x20;  // 2000h bytes
  e[8] = e[9] = 0xFF;
  std::copy(name.begin(), name.end(), e + 10);
  seal(e);
  std::fill(card.begin() + 0x40 * 128, card.begin() + 0x41 * 128, 0x11);
  std::fill(card.begin() + 0x41 * 128, card.begin() + 0x42 * 128, 0x22);
  uint8_t* broken = card.data() + 16 * 128;
  broken[0] = 0x41;
  broken[1] = broken[2] = broken[3] = 0;
  seal(broken);
  std::fill(card.begin() + 36 * 128, card.begin() + 37 * 128, 0x33);
  return card;
}

// card_sectors formats an unformatted card with _card_write, writes three
// sectors and reads all of it back with _card_read; slot 2 is empty.
TEST(BiosCards, LowLevelFormatWriteAndReadBack) {
  kernel_run::Options options;
  options.env["PSX_BIOS_HLE"] = "0";
  options.cards["card1.mcd"] = Bytes(kCardBytes, 0);  // unformatted
  options.cards["card2.mcd"] = Bytes();               // unreadable: no card in slot 2
  const kernel_run::Run r = kernel_run::boot_both("card_sectors", options);
  EXPECT_EQ(r.result.exit_code, 0) << r.result.err << r.result.out;
  EXPECT_EQ(r.console,
            "InitCARD2 1\n"
            "StartCARD2 1\n"
            "status before 01\n"
            // The card was never written since it went in: changed.
            "info fresh 1\n"
            " info status 21 hw 2000\n"
            " sw 2000\n"
            "read 1\n"
            " refused status 21 hw 2000\n"
            "busy 02\n"
            " after status 21 hw 2000\n"
            "write test 1\n"
            " written status 01 hw 0004\n"
            " chan 00\n"
            "info cleared 1\n"
            " info status 01 hw 0004\n"
            " sw 0004\n"
            "formatted 25\n"     // sectors 0-35 and 63
            "data written 03\n"
            "read back 13\n"     // 0-15 and 40h-42h as written
            "sector 400 0\n"
            "null buffer 0\n"
            "past RAM 0\n"
            "port 20 0\n"
            "status slot 2 21\n"
            "slot 2 read 1\n"
            " empty status 11 hw 0100\n"
            " chan 10\n"
            "slot 2 info 1\n"
            " info status 11 hw 0100\n"
            " sw 0100\n");

  ASSERT_EQ(r.card1.size(), kCardBytes);
  const Bytes header = frame(r.card1, 0);
  EXPECT_EQ(header[0], 'M');
  EXPECT_EQ(header[1], 'C');
  EXPECT_EQ(header[127], 0x0E);
  EXPECT_EQ(frame(r.card1, 63), header);  // the write test wrote the header there too
  for (uint32_t s = 1; s <= 35; ++s) {
    EXPECT_TRUE(frame_sealed(r.card1, s)) << s;
    EXPECT_EQ(frame(r.card1, s)[0], s <= 15 ? 0xA0 : 0xFF) << s;
  }
  for (uint32_t s = 0x40; s < 0x43; ++s) {
    const Bytes f = frame(r.card1, s);
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(f[i], uint8_t(s * 7 + i * 3)) << s << " " << i;
  }
  EXPECT_EQ(frame(r.card1, 0x43), Bytes(128, 0));  // nothing else written
  EXPECT_TRUE(r.card2.empty());                     // the empty slot's file untouched
}

// card_files on a card that holds a file: format, create, write, list,
// read back, erase, undelete, rename, background access, with the pads
// read at the same VBlanks.
uint8_t pattern(uint32_t seed, uint32_t i) { return uint8_t(seed + i * 5 + (i >> 7)); }

class BiosCardFiles : public ::testing::TestWithParam<bool> {};

TEST_P(BiosCardFiles, FilesOnTheBuDevice) {
  kernel_run::Options options;
  options.cards["card1.mcd"] = card_with_file("OLDSAVE");
  options.env["PSX_BIOS_HLE"] = GetParam() ? "1" : "0";
  const kernel_run::Run r = kernel_run::boot_both("card_files", options);
  EXPECT_EQ(r.result.exit_code, 0) << r.result.err << r.result.out;
  // Entries: name/size/attribute/first sector.
  EXPECT_EQ(r.console,
            "before: OLDSAVE/2000/50/040\n"
            "old read 0100\n"
            " sectors 1133\n"  // the broken second sector read from its replacement
            " after bu_init 00000080\n"
            "format 1\n"
            " old file FFFFFFFF\n"
            " errno 10\n"
            "formatted:\n"
            "create 02\n"
            " write 2000\n"
            " close 02\n"
            "create 02\n"
            " seek 1F00\n"
            " write 0200\n"
            "created: BESCES-00344KORVALEN/2000/50/040 SAVE2/4000/50/080\n"
            "by ?: SAVE2/4000/50/080\n"
            "by *: BESCES-00344KORVALEN/2000/50/040\n"
            "open 02\n"
            " read 2000\n"
            " same 1\n"
            " at end FFFFFFFF\n"
            " errno 16\n"
            " unaligned FFFFFFFF\n"
            " error 16\n"
            "erase 1\n"
            "erased: BESCES-00344KORVALEN/2000/50/040\n"
            "deleted: SAVE2/4000/A0/080\n"
            "undelete 1\n"
            "rename 1\n"
            "renamed: BESCES-00344KORVALEN/2000/50/040 SAVE3/4000/50/080\n"
            "async read 4000\n"
            " sw 0004\n"
            " fd event 1\n"
            " same 1\n"
            " position 4000\n"
            "async write 0100\n"
            " sw 0004\n"
            " fd event 1\n"
            " close 02\n"
            "pad status 00\n"
            "pad 2 status FF\n");

  ASSERT_EQ(r.card1.size(), kCardBytes);
  struct Entry {
    uint32_t sector;
    uint8_t state;
    uint32_t size;
    uint16_t next;
    std::string name;
  };
  const Entry entries[] = {
      {1, 0x51, 0x2000, 0xFFFF, "BESCES-00344KORVALEN"},
      {2, 0x51, 0x4000, 0x0002, "SAVE3"},  // continues in block 3
      {3, 0x53, 0, 0xFFFF, ""},
  };
  for (const Entry& e : entries) {
    const Bytes f = frame(r.card1, e.sector);
    EXPECT_TRUE(frame_sealed(r.card1, e.sector)) << e.sector;
    EXPECT_EQ(f[0], e.state) << e.sector;
    EXPECT_EQ(uint32_t(f[4] | f[5] << 8 | f[6] << 16 | f[7] << 24), e.size) << e.sector;
    EXPECT_EQ(uint16_t(f[8] | f[9] << 8), e.next) << e.sector;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[10])), e.name) << e.sector;
  }
  for (uint32_t s = 4; s <= 15; ++s) {
    EXPECT_TRUE(frame_sealed(r.card1, s)) << s;
    EXPECT_EQ(frame(r.card1, s)[0], 0xA0) << s;
  }
  // Block 1 holds the first file; blocks 2 and 3 the second, written at
  // 0-FFh in the background and at 1F00h-20FFh across the two blocks.
  for (uint32_t i = 0; i < 0x2000; ++i) ASSERT_EQ(r.card1[0x2000 + i], pattern(1, i)) << i;
  for (uint32_t o = 0; o < 0x4000; ++o) {
    const uint8_t got = r.card1[0x4000 + o];
    if (o < 0x100) {
      ASSERT_EQ(got, pattern(3, o)) << o;
    } else if (o >= 0x1F00 && o < 0x2100) {
      ASSERT_EQ(got, pattern(2, o - 0x1F00)) << o;
    } else {
      ASSERT_EQ(got, 0xFF) << o;  // the blank card's bytes
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CallEmulation, BiosCardFiles, ::testing::Bool());

// card_errors: an unformatted card (formatted by _card_load once
// _card_auto asks), an empty slot, bad arguments. Lines: result, errno
// (which a call that succeeds, and firstfile, leave as it was).
TEST(BiosCards, ErrorsAreReportedNeverHang) {
  kernel_run::Options options;
  options.env["PSX_BIOS_HLE"] = "0";
  options.cards["card1.mcd"] = Bytes(kCardBytes, 0);
  options.cards["card2.mcd"] = Bytes();
  const kernel_run::Run r = kernel_run::boot_both("card_errors", options);
  EXPECT_EQ(r.result.exit_code, 0) << r.result.err << r.result.out;
  EXPECT_EQ(r.console,
            "open unformatted FFFFFFFF 10\n"
            "create unformatted FFFFFFFF 10\n"
            "firstfile unformatted 00000000 10\n"
            "erase unformatted 00000000 10\n"
            "load unformatted 1\n"
            " sw 2000\n"
            "open empty slot FFFFFFFF 10\n"
            "firstfile empty slot 00000000 10\n"
            "format empty slot 00000000 10\n"
            "load empty slot 1\n"
            " sw 0100\n"
            "port 2 FFFFFFFF 06\n"
            "multitap port FFFFFFFF 06\n"
            "no device FFFFFFFF 13\n"
            "card_auto 1\n"
            "load formats 1\n"
            " sw 0004\n"
            "firstfile formatted 00000000 13\n"
            "no blocks FFFFFFFF 16\n"
            "16 blocks FFFFFFFF 1C\n"
            "long name FFFFFFFF 16\n"
            "wildcard name FFFFFFFF 16\n"
            "empty name FFFFFFFF 16\n"
            "create A 00000002 16\n"
            "create A again FFFFFFFF 11\n"
            "create B 13 00000002 11\n"
            "create C too big FFFFFFFF 1C\n"
            "open unknown FFFFFFFF 02\n"
            "erase unknown 00000000 02\n"
            "undelete unknown 00000000 02\n"
            "rename unknown 00000000 02\n"
            "rename onto A 00000000 11\n"
            "rename bad name 00000000 16\n"
            "rename to slot 2 00000000 12\n"
            "erase A 00000001 12\n"
            "create A anew 00000002 12\n"
            "undelete A 00000000 11\n"
            "open B 00000002 11\n"
            "read null FFFFFFFF 16\n"
            "read past RAM FFFFFFFF 16\n"
            "read nothing FFFFFFFF 16\n"
            "read part sector FFFFFFFF 16\n"
            "read sector 00000080 16\n"
            "read closed FFFFFFFF 09\n"
            "firstfile null 00000000 09\n"
            "firstfile past RAM 00000000 09\n"
            "stopped read 1\n"
            " wait 01\n"
            " header 4D43\n");

  // The formatted card: the deleted A in block 1, B in blocks 2-14, the new
  // A in block 15.
  ASSERT_EQ(r.card1.size(), kCardBytes);
  EXPECT_EQ(frame(r.card1, 0)[0], 'M');
  EXPECT_EQ(frame(r.card1, 0)[1], 'C');
  for (uint32_t s = 0; s <= 35; ++s) EXPECT_TRUE(frame_sealed(r.card1, s)) << s;
  EXPECT_EQ(frame(r.card1, 1)[0], 0xA1);
  EXPECT_EQ(frame(r.card1, 1)[10], 'A');
  EXPECT_EQ(frame(r.card1, 2)[0], 0x51);
  EXPECT_EQ(frame(r.card1, 2)[6], 0x01);  // 1A000h bytes
  EXPECT_EQ(frame(r.card1, 2)[5], 0xA0);
  for (uint32_t s = 3; s <= 13; ++s) EXPECT_EQ(frame(r.card1, s)[0], 0x52) << s;
  EXPECT_EQ(frame(r.card1, 14)[0], 0x53);
  EXPECT_EQ(frame(r.card1, 15)[0], 0x51);
  EXPECT_EQ(frame(r.card1, 15)[10], 'A');
  EXPECT_TRUE(r.card2.empty());
}

}  // namespace
