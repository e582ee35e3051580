// CD-ROM controller: read timing and speed, sector delivery through the data
// port and DMA channel 3, back-pressure and warm routes.
#include <string>

#include "tests/devices/cdrom_test_util.h"

using namespace cdtest;

namespace {

// Checks when sectors arrive and that the right bytes come out of the data port and DMA. The
// fixture builds one volume in raw and cooked form, so what is read from either image can be
// compared with the copies in memory. start_read() returns the cycle from which delays are
// measured; a following wait_ack() takes a sector's INT1 and lets the stream go on, and
// dma_sector() or the port fetches the data. Speed settings are made before the read starts.
class CdromReadTest : public CdromTest {
 public:
  void SetUp() override {
    CdromTest::SetUp();
    cooked_ = cooked_volume(300);
    raw_ = disc_builder::to_raw_mode2(cooked_);
    raw_path_ = write("disc.bin", raw_);
    cooked_path_ = write("disc.iso", cooked_);
  }
  // Setmode, Setloc, ReadN; returns the cycle of the ReadN command.
  uint64_t start_read(uint8_t mode, int lba) {
    exec(0x0E, {mode});
    exec(0x02, msf_params(lba));
    const uint64_t t0 = psx_cycle_count;
    Response r = exec(0x06);
    EXPECT_EQ(r.type, 3);
    return t0;
  }
  std::vector<uint8_t> dma_sector() {
    request_data();
    std::vector<uint8_t> out;
    const uint32_t words = cdrom_dma_sector_word_count();
    // The loop ends early if the sector runs dry, so a short delivery shows up as a size mismatch
    // in the caller's comparison.
    for (uint32_t i = 0; i < words && cdrom_dma_ready(); ++i) {
      const uint32_t w = cdrom_dma_read();
      // Words carry the bytes lowest first: 0x44332211 becomes 11, 22, 33, 44.
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
    }
    return out;
  }
  disc_builder::Bytes cooked_, raw_;
  std::filesystem::path raw_path_, cooked_path_;
};

TEST_F(CdromReadTest, SectorPeriodsBySpeedModeAndDivisor) {
  struct Case {
    const char* name;
    int32_t game_divisor;
    bool started;
    int32_t budget;
    uint8_t mode;
    uint64_t first, steady;
    // Faster than real speed, the countdown also waits while the guest has
    // not taken the previous interrupt (5,000 cycles until it is raised).
    uint64_t held;
  };
  // The periods come from the 33,868,800 Hz clock: 33,868,800 / 75 = 451,584 cycles at single
  // speed, half of that at double speed, and 225,792 / 4 = 56,448 with divisor 4. The first sector
  // takes two periods, except in instant mode, where 564,480 / 32 = 17,640 serves for both. The XA
  // modes 0xC0 and 0x88 ignore the divisor, and before the game starts instant mode has no effect.
  const Case cases[] = {
      {"single speed", 1, true, 32, 0x00, 903168, 451584, 0},
      {"double speed", 1, true, 32, 0x80, 451584, 225792, 0},
      {"divisor 4", 4, true, 32, 0x80, 112896, 56448, 5000},
      {"divisor 4 with XA-ADPCM", 4, true, 32, 0xC0, 451584, 225792, 0},
      {"divisor 4 with the XA filter", 4, true, 32, 0x88, 451584, 225792, 0},
      {"instant", 0, true, 32, 0x80, 17640, 17640, 5000},
      {"instant before the game starts", 0, false, 32, 0x80, 451584, 225792, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psx_cycle_count = 0;
    i_stat = 0;
    cdrom_set_game_speed(c.game_divisor);
    cdrom_set_instant_rate(c.budget);
    mount(raw_path_);
    if (c.started) cdrom_notify_game_started();
    const uint64_t t0 = start_read(c.mode, 20);
    Response a = wait_ack();
    Response b = wait_ack();
    Response d = wait_ack();
    ASSERT_EQ(a.type, 1);
    ASSERT_EQ(b.type, 1);
    ASSERT_EQ(d.type, 1);
    // With divisor 4 this is 112,896 + 5,000 waiting for the ReadN's INT3 + 5,000 until the INT1
    // is raised = 122,896. The next two gaps are 56,448 + 5,000 = 61,448.
    EXPECT_EQ(a.at - t0, c.first + c.held + 5000);
    EXPECT_EQ(b.at - a.at, c.steady + c.held);
    EXPECT_EQ(d.at - b.at, c.steady + c.held);
  }
}

TEST_F(CdromReadTest, MultiSectorReadThroughDmaMatchesTheImage) {
  mount(raw_path_);
  start_read(0x80, 30);
  for (int i = 0; i < 5; ++i) {
    Response r = wait_ack();
    ASSERT_EQ(r.type, 1) << i;
    EXPECT_EQ(r.bytes, std::vector<uint8_t>{0x22});
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
    const std::vector<uint8_t> got = dma_sector();
    // The image is raw, but mode 0x80 delivers user data alone, so the slice is taken from the
    // cooked bytes: sector 30 covers 61,440 up to 63,488.
    const std::vector<uint8_t> want(cooked_.begin() + (30 + i) * 2048, cooked_.begin() + (31 + i) * 2048);
    EXPECT_EQ(got, want) << "sector " << 30 + i;
    EXPECT_EQ(cdrom_dma_ready(), 0);
    EXPECT_EQ(cdrom_dma_read(), 0u);
  }
  EXPECT_EQ(cdrom_get_delivered_lba(), 34);
}

TEST_F(CdromReadTest, WholeSectorModeDeliversRawBytesOrASynthesisedHeader) {
  mount(raw_path_);
  start_read(0xA0, 40);
  ASSERT_EQ(wait_ack().type, 1);
  // 585 words are 2,340 bytes, the 2,352-byte raw sector less its 12 sync bytes, which the slice
  // below skips.
  EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
  std::vector<uint8_t> got = dma_sector();
  EXPECT_EQ(got, std::vector<uint8_t>(raw_.begin() + 40 * 2352 + 12, raw_.begin() + 40 * 2352 + 12 + 2340));

  // Without raw sectors: BCD address, mode 2, eight zero bytes, user data.
  i_stat = 0;
  mount(cooked_path_);
  start_read(0xA0, 40);
  ASSERT_EQ(wait_ack().type, 1);
  // 12 header bytes + 2,048 of user data = 2,060 bytes or 515 words, so the word count depends on
  // the image type.
  EXPECT_EQ(cdrom_dma_sector_word_count(), 515u);
  got = dma_sector();
  ASSERT_EQ(got.size(), 2060u);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 12),
            (std::vector<uint8_t>{0x00, 0x02, 0x40, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 12, got.end()),
            std::vector<uint8_t>(cooked_.begin() + 40 * 2048, cooked_.begin() + 41 * 2048));
}

TEST_F(CdromReadTest, DataPortReadsBytesAndRewindsWhenRequestClears) {
  mount(raw_path_);
  start_read(0x80, 25);
  ASSERT_EQ(wait_ack().type, 1);
  EXPECT_EQ(cdrom_read(kReg2), 0);  // not requested yet
  request_data();
  EXPECT_EQ(cdrom_read(kStatus) & 0x40, 0x40);
  const uint8_t* want = cooked_.data() + 25 * 2048;
  // Two bytes are consumed so that a rewind is visible: without it the next read would give
  // want[2].
  EXPECT_EQ(cdrom_read(kReg2), want[0]);
  EXPECT_EQ(cdrom_read(kReg2), want[1]);
  cdrom_write(kStatus, 0);
  cdrom_write(kReg3, 0x00);  // rewinds the sector
  request_data();
  EXPECT_EQ(cdrom_read(kReg2), want[0]);
  for (int i = 1; i < 2048; ++i) ASSERT_EQ(cdrom_read(kReg2), want[i]) << i;
  EXPECT_EQ(cdrom_read(kStatus) & 0x40, 0);
  EXPECT_EQ(cdrom_read(kReg2), 0);
}

TEST_F(CdromReadTest, ReadNWithoutNewSetlocKeepsTheStreamRunning) {
  mount(raw_path_);
  start_read(0x80, 20);
  ASSERT_EQ(wait_ack().type, 1);
  ASSERT_EQ(wait_ack().type, 1);
  // A restart would deliver LBA 20 again, since that is the last Setloc target; it was used up by
  // the first ReadN.
  exec(0x06);  // same stream: continues at 22
  ASSERT_EQ(wait_ack().type, 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), 22);
  exec(0x02, msf_params(100));
  exec(0x06);  // a pending Setloc elsewhere restarts the stream
  ASSERT_EQ(wait_ack().type, 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), 100);
}

TEST_F(CdromReadTest, InstantBudgetPeriodNeverBelow500Cycles) {
  cdrom_set_game_speed(0);
  cdrom_set_instant_rate(4096);
  mount(raw_path_);
  cdrom_notify_game_started();
  start_read(0x80, 20);
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  EXPECT_EQ(s.divisor, 0);
  // 564,480 / 4,096 would be about 137 cycles, so the floor of 500 applies. The field is a running
  // countdown, hence a range.
  EXPECT_LE(s.read_delay, 500);
  EXPECT_GT(s.read_delay, 0);
}

TEST_F(CdromReadTest, StreamFallingBehindRestartsItsCountdown) {
  mount(raw_path_);
  start_read(0x80, 20);
  // The jump spans about 20 double-speed periods in one step. The stream delivers a single sector
  // and starts a full period anew; it does not work off the missed ones in a burst.
  psx_cycle_count += 5000000;
  cdrom_advance(5000000);
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  EXPECT_EQ(s.read_delay, 225792);
  EXPECT_EQ(cdrom_timing_total(), 1u);
}

TEST_F(CdromReadTest, UnacknowledgedSectorsAreHeldAtMostOneRealPeriodWhenAccelerated) {
  cdrom_set_game_speed(4);
  mount(raw_path_);
  cdrom_notify_game_started();
  start_read(0x80, 20);
  Response first = wait();  // not acknowledged
  ASSERT_EQ(first.type, 1);
  run(2000000);
  CdromTimingRecord r0, r1;
  ASSERT_EQ(cdrom_timing_record(0, &r0), 1);
  ASSERT_EQ(cdrom_timing_record(1, &r1), 1);
  // Acceleration alone would give 56,448 cycles. A guest that does not acknowledge holds the next
  // sector for longer than one real period of 225,792, after which the stream moves on without it.
  EXPECT_GT(r1.actual - r0.actual, 225792u);
  EXPECT_LT(r1.actual - r0.actual, 2u * 225792u);
  EXPECT_EQ(r1.flags & (CDROM_TIMING_DATA | CDROM_TIMING_DEFERRED), CDROM_TIMING_DATA | CDROM_TIMING_DEFERRED);
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  EXPECT_EQ(s.int1_owed, 1);
  EXPECT_GE(s.int1_lost, 1u);  // later sectors replaced the owed INT1

  // The acknowledge frees the line; the owed INT1 follows 500 + 5,000 cycles
  // later with the newest sector.
  ack();
  const uint64_t acked = psx_cycle_count;
  Response owed = wait_ack();
  EXPECT_EQ(owed.type, 1);
  EXPECT_EQ(owed.at, acked + 500 + 5000);
}

TEST_F(CdromReadTest, WarmRouteFollowedExactlyReadsAtItsRateAndWaitsForTheGuest) {
  const int32_t entries[] = {40, 60};
  mount(raw_path_);
  // Setloc 20 arms the route and the next Setloc is compared with the first entry, so the one to
  // 40 counts as a match and the route becomes active.
  cdrom_register_warm_route(20, entries, 2, 64);
  exec(0x0E, {0x80});
  exec(0x02, msf_params(20));
  exec(0x02, msf_params(40));
  char json[1024];
  cdrom_warm_route_stats_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"active\":1"), std::string::npos) << json;
  EXPECT_NE(std::string(json).find("\"matches\":1,\"mismatches\":0"), std::string::npos) << json;
  const uint64_t t0 = psx_cycle_count;
  exec(0x06);
  Response a = wait();
  ASSERT_EQ(a.type, 1);
  // The route's period, after the ReadN's INT3 was taken.
  EXPECT_EQ(a.at - t0, 5000 + 564480u / 64 + 5000);
  run(20000000);  // not acknowledged: the route holds the stream
  // With the divisor above the stream moves on after a real period; here 20,000,000 cycles pass
  // and the count stays 1, so LBA 41 comes next with nothing skipped.
  EXPECT_EQ(cdrom_timing_total(), 1u);
  ack();
  EXPECT_EQ(wait_ack().type, 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), 41);
}

TEST_F(CdromReadTest, WarmRouteMismatchDisarms) {
  mount(raw_path_);
  const int32_t entries[] = {40};
  cdrom_register_warm_route(20, entries, 1, 64);
  exec(0x02, msf_params(20));
  exec(0x02, msf_params(50));
  char json[1024];
  cdrom_warm_route_stats_json(json, sizeof json);
  const std::string s(json);
  EXPECT_NE(s.find("\"armed\":0,\"active\":0"), std::string::npos) << s;
  EXPECT_NE(s.find("\"matches\":0,\"mismatches\":1"), std::string::npos) << s;
}

TEST_F(CdromReadTest, SeekTimeDependsOnSetlocDistance) {
  mount(raw_path_);
  exec(0x02, msf_params(10));  // 160 sectors from the reference 00:00:00
  uint64_t t0 = psx_cycle_count;
  exec(0x15);
  Response far = wait_ack();
  EXPECT_EQ(far.at - t0, 1806336u + 5000);
  exec(0x02, msf_params(20));  // 10 sectors from the previous target
  t0 = psx_cycle_count;
  exec(0x15);
  // Due after 2,048 cycles, delivered at the acknowledge of the INT3.
  Response near = wait_ack();
  EXPECT_EQ(near.type, 2);
  // The INT3 is raised at 5,000, past the seek's 2,048, so the seek time drops out of the sum.
  EXPECT_EQ(near.at - t0, 5000u + 5000u);
}

TEST_F(CdromReadTest, PauseTimeFollowsThePosition) {
  mount(raw_path_);
  start_read(0x80, 100);
  ASSERT_EQ(wait_ack().type, 1);
  // Read position is now LBA 101.
  const uint64_t t0 = psx_cycle_count;
  exec(0x09);
  Response r = wait_ack();
  EXPECT_EQ(r.type, 2);
  EXPECT_EQ(r.bytes, std::vector<uint8_t>{0x02});
  // The division truncates: 101 * 42,596 / 4,500 = 956, so the INT2 is due after 1,125,540 cycles
  // and seen at 1,130,540.
  EXPECT_EQ(r.at - t0, uint64_t(101 * 42596 / 4500 + 1124584) + 5000);
}

TEST_F(CdromReadTest, PostLoadBoostBringsAPendingSecondResponseForward) {
  mount(raw_path_);
  exec(0x1E);  // ReadTOC: INT2 due 30,000,000 cycles later
  cdrom_accelerate_after_savestate();
  const uint64_t t = psx_cycle_count;
  Response r = wait_ack();
  EXPECT_EQ(r.type, 2);
  EXPECT_LE(r.at - t, 4096u + 5000u);
  // The cycles just run have not used up the boost; it counts vblank calls, and the 200 below show
  // that it stops at 0 and does not go negative.
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
  for (int i = 0; i < 200; ++i) cdrom_savestate_boost_vblank();
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
}

TEST_F(CdromReadTest, TimingRecordsAndStatistics) {
  mount(raw_path_);
  cdrom_timing_reset();
  char json[2048];
  cdrom_timing_stats_json(json, sizeof json);
  std::string s(json);
  EXPECT_NE(s.find("\"records\":0,\"dropped\":0,\"data_sectors\":0"), std::string::npos) << s;
  EXPECT_NE(s.find("\"data_span_cycles\":0"), std::string::npos) << s;

  cdrom_set_game_speed(0);
  cdrom_set_instant_rate(4096);
  cdrom_notify_game_started();
  start_read(0x80, 0);
  // Sectors keep coming every 500 cycles; acknowledge each.
  for (int i = 0; i < 4200; ++i) ASSERT_EQ(wait_ack().type, 1) << i;
  EXPECT_GE(cdrom_timing_total(), 4200u);
  CdromTimingRecord r;
  EXPECT_EQ(cdrom_timing_record(0, &r), 0);  // older than the last 4,096
  EXPECT_EQ(cdrom_timing_record(cdrom_timing_total() - 1, &r), 1);
  EXPECT_EQ(cdrom_timing_record(cdrom_timing_total(), &r), 0);
  cdrom_timing_stats_json(json, sizeof json);
  s = json;
  EXPECT_NE(s.find("\"stream_starts\":1"), std::string::npos) << s;
  EXPECT_EQ(s.find("\"dropped\":0,"), std::string::npos) << s;
}

}  // namespace
