// CD-ROM controller: registers, commands, their responses and interrupts.
#include <functional>

#include "tests/devices/cdrom_test_util.h"

using namespace cdtest;

namespace {

// Checks what the controller answers to commands, when the answers arrive and how the interrupt
// registers hold them back. The table runs one command per row on a freshly initialised drive and
// compares up to two responses, while the later tests step the cycle counter to pin down queueing,
// acknowledgement and masking. exec() returns a command's first response already acknowledged,
// whereas command(), wait() and ack() take those steps apart so a test can act in between.
struct CommandCase {
  const char* name;
  bool disc;
  std::function<void(CdromTest*)> setup;
  uint8_t cmd;
  std::vector<uint8_t> params;
  int first_type;
  std::vector<uint8_t> first;
  int second_type;  // 0: no second response
  std::vector<uint8_t> second;
};

class CdromCommandTest : public CdromTest {
 protected:
  void SetUp() override {
    CdromTest::SetUp();
    // The disc has 300 sectors, which fixes the lead-out that GetTD reports: 300 + 150 = 450
    // frames, at 75 per second 00:06:00, hence minute 0x00 and second 0x06 in the table.
    image_ = write("disc.bin", raw_volume(300));
  }
  std::filesystem::path image_;
};

TEST_F(CdromCommandTest, CommandTable) {
  // A seek needs a target, so the rows that seek on a mounted disc first send Setloc to LBA 20.
  auto setloc20 = [](CdromTest* t) { t->exec(0x02, msf_params(20)); };
  const std::vector<CommandCase> cases = {
      {"Getstat", true, nullptr, 0x01, {}, 3, {0x02}, 0, {}},
      {"Getstat without disc", false, nullptr, 0x01, {}, 3, {0x10}, 0, {}},
      {"Test 20", true, nullptr, 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}, 0, {}},
      {"Test other", true, nullptr, 0x19, {0x04}, 3, {0x02}, 0, {}},
      {"Test without sub-function", true, nullptr, 0x19, {}, 3, {0x02}, 0, {}},
      {"unknown command", true, nullptr, 0x1F, {}, 5, {0x03}, 0, {}},
      {"Getparam", true, [](CdromTest* t) { t->exec(0x0E, {0x81}); t->exec(0x0D, {1, 2}); }, 0x0F, {}, 3,
       {0x02, 0x81, 0x00, 0x01, 0x02}, 0, {}},
      {"MotorOn with the motor on", true, nullptr, 0x07, {}, 5, {0x03, 0x20}, 0, {}},
      {"MotorOn after Stop", true, [](CdromTest* t) { t->exec(0x08); t->wait_ack(); }, 0x07, {}, 3, {0x00}, 2,
       {0x02}},
      {"Stop", true, nullptr, 0x08, {}, 3, {0x02}, 2, {0x00}},
      {"Init", true, nullptr, 0x0A, {}, 3, {0x02}, 2, {0x02}},
      {"Pause idle", true, nullptr, 0x09, {}, 3, {0x02}, 2, {0x02}},
      {"GetID", true, nullptr, 0x1A, {}, 3, {0x02}, 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'E'}},
      {"GetID without disc", false, nullptr, 0x1A, {}, 3, {0x10}, 5, {0x18, 0x80}},
      {"GetTN", true, nullptr, 0x13, {}, 3, {0x02, 0x01, 0x01}, 0, {}},
      {"GetTN without image", false, nullptr, 0x13, {}, 3, {0x10, 0x01, 0x01}, 0, {}},
      {"GetTD lead-out AA", true, nullptr, 0x14, {0xAA}, 3, {0x02, 0x00, 0x06}, 0, {}},
      {"GetTD lead-out 0", true, nullptr, 0x14, {0x00}, 3, {0x02, 0x00, 0x06}, 0, {}},
      {"GetTD track 1", true, nullptr, 0x14, {0x01}, 3, {0x02, 0x00, 0x02}, 0, {}},
      {"GetTD without disc", false, nullptr, 0x14, {0x01}, 5, {0x11, 0x80}, 0, {}},
      {"SeekL", true, setloc20, 0x15, {}, 3, {0x42}, 2, {0x22}},
      {"SeekP", true, setloc20, 0x16, {}, 3, {0x42}, 2, {0x22}},
      {"SeekL without disc", false, nullptr, 0x15, {}, 5, {0x15}, 0, {}},
      {"ReadN without disc", false, nullptr, 0x06, {}, 5, {0x11}, 0, {}},
      {"ReadS without disc", false, nullptr, 0x1B, {}, 5, {0x11}, 0, {}},
      {"Play without disc", false, nullptr, 0x03, {}, 5, {0x11}, 0, {}},
      {"Play a data track", true, nullptr, 0x03, {0x01}, 5, {0x03, 0x10}, 0, {}},
      {"Play a missing track", true, nullptr, 0x03, {0x05}, 5, {0x03, 0x10}, 0, {}},
      {"Play implicit on data", true, nullptr, 0x03, {}, 3, {0x82}, 0, {}},
      {"Mute", true, nullptr, 0x0B, {}, 3, {0x02}, 0, {}},
      {"Demute", true, nullptr, 0x0C, {}, 3, {0x02}, 0, {}},
      {"Setloc with two parameters", true, nullptr, 0x02, {0x00, 0x02}, 3, {0x02}, 0, {}},
      {"Setmode without parameter", true, nullptr, 0x0E, {}, 3, {0x02}, 0, {}},
      {"ReadTOC", true, nullptr, 0x1E, {}, 3, {0x02}, 2, {0x02}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share one fixture, so the clock and interrupt flags are rewound by hand; otherwise a
    // flag left by one row could be taken for the next row's interrupt.
    psx_cycle_count = 0;
    i_stat = 0;
    // A path that cannot be opened leaves the drive empty.
    cdrom_init(c.disc ? image_.c_str() : "/nonexistent/disc.bin");
    ASSERT_EQ(cdrom_has_disc(), c.disc ? 1 : 0);
    if (c.setup) c.setup(this);
    Response first = exec(c.cmd, c.params);
    EXPECT_EQ(first.type, c.first_type);
    EXPECT_EQ(first.bytes, c.first);
    // The limit must exceed the 30,000,000 cycles ReadTOC takes for its INT2. For rows expecting
    // no second response, running out of time yields type 0.
    Response second = wait_ack(40000000);
    EXPECT_EQ(second.type, c.second_type);
    if (c.second_type != 0) {
      EXPECT_EQ(second.bytes, c.second);
    }
  }
}

TEST_F(CdromCommandTest, SetlocParametersChangeNothingWhenTooFew) {
  mount(image_);
  exec(0x02, {0x00, 0x02});
  // Two of the three address bytes are not enough: the command is answered, but the target keeps
  // -1, its value before any Setloc.
  EXPECT_EQ(cdrom_get_setloc_lba(), -1);
  exec(0x02, msf_params(300));
  EXPECT_EQ(cdrom_get_setloc_lba(), 300);
}

TEST_F(CdromCommandTest, CommandWrittenWhileInterruptPendingWaitsForAcknowledge) {
  mount(image_);
  command(0x01);
  Response first = wait();
  ASSERT_EQ(first.type, 3);
  // Setloc written before its acknowledge: queued, busy.
  command(0x02, msf_params(1234));
  EXPECT_EQ(cdrom_read(kStatus) & 0x80, 0x80);
  EXPECT_EQ(cdrom_get_setloc_lba(), -1);
  // 100,000 cycles is far beyond the 5,000 a response takes, so what holds Setloc back is the
  // missing acknowledge and not a delay.
  run(100000);
  EXPECT_EQ(cdrom_get_setloc_lba(), -1);
  ack();
  // The test runs no cycles between ack() and these reads, so the acknowledge itself starts the
  // queued command: busy drops and the target changes at once.
  EXPECT_EQ(cdrom_read(kStatus) & 0x80, 0);
  EXPECT_EQ(cdrom_get_setloc_lba(), 1234);
  Response queued = wait_ack();
  EXPECT_EQ(queued.type, 3);
}

TEST_F(CdromCommandTest, QueuedCommandCancelsTheArmedSecondResponse) {
  mount(image_);
  command(0x1A);
  Response first = wait();
  ASSERT_EQ(first.type, 3);
  command(0x01);
  ack();  // within 33,868 cycles of GetID: Getstat runs now
  Response getstat = wait_ack();
  EXPECT_EQ(getstat.type, 3);
  EXPECT_EQ(getstat.bytes, std::vector<uint8_t>{0x02});
  EXPECT_EQ(wait_ack(100000000).type, 0);  // GetID's INT2 never comes
}

TEST_F(CdromCommandTest, SecondResponseWaitsForDelayAndAcknowledge) {
  mount(image_);
  command(0x1E);  // ReadTOC
  Response first = wait();
  ASSERT_EQ(first.type, 3);
  EXPECT_EQ(first.at, 5000u);
  run(40000000);  // not acknowledged: nothing else may arrive
  // Bit 5 tells that response bytes are waiting. wait() has taken the INT3's bytes, so 0 shows
  // that the INT2, due after 30,000,000 cycles, has not been put there either.
  EXPECT_EQ(cdrom_read(kStatus) & 0x20, 0);
  ack();
  const uint64_t acked = psx_cycle_count;
  Response second = wait_ack();
  EXPECT_EQ(second.type, 2);
  EXPECT_EQ(second.at, acked + 5000);

  // Acknowledged at once, the INT2 comes 30,000,000 cycles after the command
  // plus the presentation delay.
  const uint64_t t0 = psx_cycle_count;
  exec(0x1E);
  Response again = wait_ack();
  EXPECT_EQ(again.type, 2);
  EXPECT_EQ(again.at, t0 + 30000000 + 5000);
}

TEST_F(CdromCommandTest, GetIdSecondResponseTiming) {
  mount(image_);
  exec(0x1A);
  Response second = wait_ack();
  EXPECT_EQ(second.type, 2);
  // The INT3 is raised at 5,000 and acknowledged before 33,868, so it does not hold the INT2 back:
  // 33,868 + 5,000 = 38,868. The sum is absolute and needs the clock at 0 when GetID is written.
  EXPECT_EQ(second.at, 33868u + 5000u);
}

TEST_F(CdromCommandTest, DisabledInterruptStaysPendingUntilEnabled) {
  mount(image_);
  // The low two bits written to the status register choose what the other registers mean. Index 1
  // makes register 2 the interrupt enable and register 3 the interrupt flag.
  cdrom_write(kStatus, 1);
  cdrom_write(kReg2, 0);  // irq_enable = 0
  command(0x01);
  run(100000);
  EXPECT_EQ(i_stat & 4, 0u);
  EXPECT_EQ(cdrom_read(kStatus) & 0x20, 0x20);  // the response is there
  cdrom_write(kStatus, 1);
  EXPECT_EQ(cdrom_read(kReg3), 0xE3);
  cdrom_write(kReg2, 0x1F);
  run(1);
  EXPECT_EQ(i_stat & 4, 4u);
}

TEST_F(CdromCommandTest, InterruptTypeIsMaskedByItsLowBits) {
  mount(image_);
  cdrom_write(kStatus, 1);
  cdrom_write(kReg2, 0x04);  // only bit 2: INT5 (101b) reaches, INT3 (011b) does not
  command(0x01);
  run(100000);
  EXPECT_EQ(i_stat & 4, 0u);
  // The INT3 never reached i_stat but still occupies the flag, so without this acknowledge the
  // next command would stay queued.
  ack();
  command(0x1F);
  run(100000);
  EXPECT_EQ(i_stat & 4, 4u);
}

TEST_F(CdromCommandTest, StatusRegisterReflectsFifos) {
  mount(image_);
  EXPECT_EQ(cdrom_read(kStatus), 0x18);  // parameters empty and not full
  cdrom_write(kStatus, 0);
  for (int i = 0; i < 17; ++i) cdrom_write(kReg2, 0x20);
  EXPECT_EQ(cdrom_read(kStatus) & 0x18, 0x00);  // 16 held: neither empty nor room
  cdrom_write(kReg1, 0x19);  // Test 0x20; the 17th byte was dropped
  EXPECT_EQ(cdrom_read(kStatus) & 0x18, 0x18);
  Response r = wait_ack();
  EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0x94, 0x09, 0x19, 0xC0}));
  // Reading past the end of the response gives 0.
  EXPECT_EQ(cdrom_read(kReg1), 0);
  cdrom_write(kStatus, 2);
  EXPECT_EQ(cdrom_read(kStatus) & 3, 2);
  // Acknowledge with bit 6 empties the parameter FIFO.
  cdrom_write(kStatus, 0);
  // A byte goes in first, because bit 3 (empty) would otherwise be set already after Test took its
  // parameters.
  cdrom_write(kReg2, 1);
  cdrom_write(kStatus, 1);
  cdrom_write(kReg3, 0x40);
  EXPECT_EQ(cdrom_read(kStatus) & 0x08, 0x08);
}

TEST_F(CdromCommandTest, GetlocAnswers) {
  mount(image_);
  // Setloc stores a target without moving the drive, which is why GetlocP still reports position 0
  // below.
  exec(0x02, msf_params(22));
  Response p = exec(0x11);  // GetlocP before any read: track 1 at the read position 0
  EXPECT_EQ(p.bytes, (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // GetlocL before any read answers too (the console refuses it): the read
  // position, Mode 2 and no subheader.
  Response before = exec(0x10);
  EXPECT_EQ(before.type, 3);
  EXPECT_EQ(before.bytes, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}));
  exec(0x0E, {0x80});
  exec(0x06);
  Response int1 = wait_ack();
  ASSERT_EQ(int1.type, 1);
  Response l = exec(0x10);
  // Raw Mode 2 sector at LBA 22 (00:02:22), subheader of a Form 1 data sector.
  EXPECT_EQ(l.bytes, (std::vector<uint8_t>{0x00, 0x02, 0x22, 0x02, 0x00, 0x00, 0x08, 0x00}));
}

TEST_F(CdromCommandTest, NextEventQueryHonoursTheMask) {
  mount(image_);
  // The running read guarantees an event to look for. Bit 2 of the mask is the CD-ROM's, so 0x00
  // and 0xFB, which lacks just that bit, must give 0xFFFFFFFF, the value for no event.
  exec(0x06);
  EXPECT_EQ(cdrom_cycles_to_irq(0x00), 0xFFFFFFFFu);
  EXPECT_EQ(cdrom_cycles_to_irq(0xFB), 0xFFFFFFFFu);
  EXPECT_LT(cdrom_cycles_to_irq(0x04), 0xFFFFFFFFu);
}

}  // namespace
