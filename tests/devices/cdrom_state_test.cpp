// CD-ROM controller: the lid, disc swaps, the savestate section and the
// diagnostic queries.
#include <functional>
#include <string>

#include "tests/devices/cdrom_test_util.h"

using namespace cdtest;

namespace {

// Checks how the drive comes through an opened lid, a swapped disc and a saved and restored state,
// and what the diagnostic queries report. The fixture mounts disc A and keeps a second image with
// its own contents, so read_one() can tell from the bytes which disc is in. The lid tests run the
// clock to the cycle where the drive closes. The savestate tests take a section with snapshot(),
// alter bytes at fixed offsets if needed and load it again, so a change of the layout has to be
// carried into those offsets.
class CdromStateTest : public CdromTest {
 public:
  void SetUp() override {
    CdromTest::SetUp();
    cooked_a_ = cooked_volume(300);
    disc_a_ = write("a.bin", disc_builder::to_raw_mode2(cooked_a_));
    disc_builder::IsoSpec spec = disc_builder::default_spec();
    spec.volume_id = "DISC2";
    spec.min_sectors = 300;
    spec.root_files.push_back({"DATA.BIN", disc_builder::pattern(40000, 77)});
    cooked_b_ = disc_builder::build_iso(spec);
    disc_b_ = write("b.bin", disc_builder::to_raw_mode2(cooked_b_));
    mount(disc_a_);
  }
  std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> s(cdrom_snapshot_bytes());
    cdrom_snapshot_write(s.data());
    return s;
  }
  // Reads the sector at lba through the data port (a fresh stream).
  std::vector<uint8_t> read_one(int lba) {
    exec(0x0E, {0x80});
    exec(0x02, msf_params(lba));
    exec(0x06);
    Response r = wait_ack();
    EXPECT_EQ(r.type, 1);
    request_data();
    std::vector<uint8_t> out;
    for (int i = 0; i < 2048; ++i) out.push_back(cdrom_read(kReg2));
    // Pause ends the stream, and its INT2 is taken as well; otherwise leftover interrupts could be
    // mistaken for the answer to the caller's next command.
    exec(0x09);
    wait_ack();
    return out;
  }
  static std::vector<uint8_t> sector(const disc_builder::Bytes& cooked, int lba) {
    return std::vector<uint8_t>(cooked.begin() + lba * 2048, cooked.begin() + (lba + 1) * 2048);
  }
  disc_builder::Bytes cooked_a_, cooked_b_;
  std::filesystem::path disc_a_, disc_b_;
};

// ---- Lid and discs ----------------------------------------------------------------

TEST_F(CdromStateTest, ReinsertOpensTheLidAndClosesItTwoSecondsLater) {
  exec(0x02, msf_params(20));
  exec(0x06);  // a read is running
  // Taken before the lid opens, so the commands below may use up cycles without shifting the
  // closing time computed from it.
  const uint64_t opened = psx_cycle_count;
  debug_force_cd_reinsert();
  Response lid = wait_ack();
  EXPECT_EQ(lid.type, 5);
  EXPECT_EQ(lid.bytes, (std::vector<uint8_t>{0x11, 0x08}));
  EXPECT_EQ(cdrom_has_disc(), 0);
  EXPECT_EQ(exec(0x06).type, 5);  // no disc while open
  EXPECT_EQ(getstat(), 0x11);
  // 67,737,600 cycles are two seconds of the 33,868,800 Hz clock. Running to one cycle short and
  // then one more pins the closing to the exact cycle.
  run(opened + 67737600 - 1 - psx_cycle_count);
  EXPECT_EQ(cdrom_has_disc(), 0);
  run(1);
  EXPECT_EQ(cdrom_has_disc(), 1);
  // 0x12 is 0x10, the lid, plus 0x02, the motor. Reading the status clears the first once the lid
  // is shut, so the second Getstat gives 0x02.
  EXPECT_EQ(getstat(), 0x12);  // shell-open reported once
  EXPECT_EQ(getstat(), 0x02);
  // The same disc reads again.
  EXPECT_EQ(read_one(20), sector(cooked_a_, 20));
}

TEST_F(CdromStateTest, LidInterruptWaitsForThePendingOne) {
  command(0x01);
  Response first = wait();  // INT3 not acknowledged
  ASSERT_EQ(first.type, 3);
  debug_force_cd_reinsert();
  // Enough time for the INT5 to appear if it could replace the INT3; the flag must still show 3
  // until the acknowledge.
  run(100000);
  cdrom_write(kStatus, 1);
  EXPECT_EQ(cdrom_read(kReg3) & 7, 3);
  ack();
  const uint64_t acked = psx_cycle_count;
  Response lid = wait_ack();
  EXPECT_EQ(lid.type, 5);
  EXPECT_EQ(lid.bytes, (std::vector<uint8_t>{0x11, 0x08}));
  EXPECT_EQ(lid.at, acked + 5000);
}

TEST_F(CdromStateTest, RosterKeepsUsablePathsAndRefusesBadSelections) {
  const std::string too_long(1024, 'x');
  const std::string a = disc_a_.string(), b = disc_b_.string();
  const char* paths[] = {a.c_str(), nullptr, too_long.c_str(), b.c_str()};
  // The null and the 1,024-character path are dropped and the rest close up, so b, fourth in the
  // array, becomes disc 2. Disc numbers start at 1, which leaves 0 free to mean no selection.
  cdrom_disc_roster_set(paths, 4, 1);
  EXPECT_EQ(cdrom_disc_roster_count(), 2);
  EXPECT_EQ(cdrom_disc_selected(), 1);
  EXPECT_STREQ(cdrom_disc_roster_path(2), b.c_str());
  EXPECT_EQ(cdrom_disc_roster_path(3), nullptr);
  EXPECT_EQ(cdrom_disc_roster_path(0), nullptr);
  for (int32_t n : {0, 3, -1}) {
    EXPECT_EQ(cdrom_disc_select(n), 0) << n;
    EXPECT_EQ(cdrom_disc_selected(), 1);
    EXPECT_EQ(cdrom_has_disc(), 1);
  }
  const char* three[] = {a.c_str(), b.c_str(), a.c_str()};
  cdrom_disc_roster_set(three, 3, 4);
  EXPECT_EQ(cdrom_disc_selected(), 0);  // selection out of range
}

TEST_F(CdromStateTest, SwapMountsTheOtherDiscAfterTheLidCycle) {
  const std::string a = disc_a_.string(), b = disc_b_.string();
  const char* paths[] = {a.c_str(), b.c_str()};
  cdrom_disc_roster_set(paths, 2, 1);
  exec(0x02, msf_params(30));
  ASSERT_EQ(cdrom_disc_select(2), 1);
  EXPECT_EQ(cdrom_disc_selected(), 2);
  // The old target belonged to the other disc; the swap drops it at once, before the lid closes.
  EXPECT_EQ(cdrom_get_setloc_lba(), -1);
  Response lid = wait_ack();
  EXPECT_EQ(lid.bytes, (std::vector<uint8_t>{0x11, 0x08}));
  run(67737600);
  EXPECT_EQ(getstat(), 0x12);
  EXPECT_EQ(cdrom_mounted_sector_count(), static_cast<int32_t>(cooked_b_.size() / 2048));
  const int lba = 30;
  EXPECT_EQ(read_one(lba), sector(cooked_b_, lba));
}

TEST_F(CdromStateTest, SwapToAMissingImageLeavesAnEmptyDrive) {
  const std::string a = disc_a_.string(), missing = (dir_ / "missing.bin").string();
  const char* paths[] = {a.c_str(), missing.c_str()};
  cdrom_disc_roster_set(paths, 2, 1);
  EXPECT_EQ(cdrom_disc_select(2), 0);
  // The failed swap still opens the lid and removes disc A: the selection becomes 0, and after the
  // two seconds GetID ends in INT5, as it does in a drive initialised without a disc.
  EXPECT_EQ(cdrom_disc_selected(), 0);
  wait_ack();
  run(67737600);
  EXPECT_EQ(cdrom_has_disc(), 0);
  EXPECT_EQ(exec(0x1A).type, 3);
  EXPECT_EQ(wait_ack().bytes, (std::vector<uint8_t>{0x18, 0x80}));
  EXPECT_EQ(getstat(), 0x10);
}

// ---- Snapshot ---------------------------------------------------------------------

TEST_F(CdromStateTest, SectionLayout) {
  EXPECT_EQ(cdrom_snapshot_bytes(), 4935u);
  exec(0x0E, {0x80});
  exec(0x0D, {3, 4});
  exec(0x02, msf_params(20));
  exec(0x06);
  ASSERT_EQ(wait_ack().type, 1);
  // Written without waiting, so that the section catches a response in flight: 100 cycles later
  // 4,900 of the 5,000 presentation cycles are left, and 33,768 until the INT2.
  command(0x1A);  // GetID: INT3 pending, second armed
  run(100);
  const std::vector<uint8_t> s = snapshot();
  // Fields are stored lowest byte first. Widening to uint32_t before the shift keeps a top byte of
  // 0x80 or more from overflowing a signed int.
  auto i32 = [&](size_t off) {
    return int32_t(uint32_t(s[off]) | uint32_t(s[off + 1]) << 8 | uint32_t(s[off + 2]) << 16 |
                   uint32_t(s[off + 3]) << 24);
  };
  EXPECT_EQ(s[1], 0x22);          // stat
  EXPECT_EQ(s[4], 3);             // irq_flag
  EXPECT_EQ(i32(17), 4900);       // presentation delay
  EXPECT_EQ(i32(61), 1);          // response count
  EXPECT_EQ(i32(2413), 2048);     // current slot size
  EXPECT_EQ(s[65], cooked_a_[20 * 2048]);
  EXPECT_EQ(i32(4757), 20);       // last delivered LBA
  EXPECT_EQ(i32(4761), 2048);
  // ReadN consumed the Setloc, so the pending flag is 0 while the target itself stays stored.
  EXPECT_EQ(s[4765], 0);          // setloc_pending
  EXPECT_EQ(i32(4795), 20);       // Setloc LBA
  EXPECT_EQ(i32(4803), 1);        // reading
  // Sector 20 is delivered, so the position is LBA 21: 21 + 150 = 171 frames = 2 * 75 + 21. The
  // three fields are plain integers, not BCD.
  EXPECT_EQ(i32(4807), 0);        // read position 00:02:21
  EXPECT_EQ(i32(4811), 2);
  EXPECT_EQ(i32(4815), 21);
  EXPECT_EQ(s[4819], 0x80);
  EXPECT_EQ(s[4820], 0x06);
  EXPECT_EQ(s[4825], 3);
  EXPECT_EQ(s[4826], 4);
  EXPECT_EQ(i32(4883), 1);        // divisor
  EXPECT_EQ(i32(4891), 32);       // instant budget
  EXPECT_EQ(s[4895], 0x1A);
  EXPECT_EQ(i32(4896), 1);
  EXPECT_EQ(i32(4900), 33868 - 100);
  EXPECT_EQ(i32(4904), 1);
}

TEST_F(CdromStateTest, RoundTripRebasesDeadlines) {
  exec(0x0E, {0x80});
  exec(0x02, msf_params(20));
  exec(0x06);
  ASSERT_EQ(wait_ack().type, 1);
  command(0x1A);
  run(100);
  const std::vector<uint8_t> a = snapshot();

  // Moving the clock shows that the section stores cycles left rather than absolute times. With
  // absolute ones the deadlines would be long past after the load.
  psx_cycle_count += 123456789;
  cdrom_init(nullptr);
  ASSERT_EQ(cdrom_snapshot_read(a.data(), static_cast<uint32_t>(a.size())), 1);
  EXPECT_EQ(snapshot(), a);
  // INT3 raised 4,900 cycles after the load; GetID's INT2 33,768 after it,
  // once acknowledged, plus its presentation.
  const uint64_t loaded = psx_cycle_count;
  Response first = wait();
  EXPECT_EQ(first.type, 3);
  EXPECT_EQ(first.at, loaded + 4900);
  ack();
  Response second = wait_ack();
  EXPECT_EQ(second.type, 2);
  EXPECT_EQ(second.at, loaded + 33768 + 5000);
  EXPECT_EQ(second.bytes.size(), 8u);
}

TEST_F(CdromStateTest, SetlocPendingSurvivesTheSection) {
  exec(0x0E, {0x80});
  exec(0x02, msf_params(20));
  exec(0x06);
  ASSERT_EQ(wait_ack().type, 1);
  exec(0x02, msf_params(200));  // not yet consumed
  const std::vector<uint8_t> a = snapshot();
  EXPECT_EQ(a[4765], 1);
  // Initialising again discards the target, so LBA 200 has to come from the section.
  cdrom_init(nullptr);
  ASSERT_EQ(cdrom_snapshot_read(a.data(), static_cast<uint32_t>(a.size())), 1);
  exec(0x06);  // the pending Setloc restarts the stream at 200
  ASSERT_EQ(wait_ack().type, 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), 200);
}

TEST_F(CdromStateTest, RestoreClampsTheSlotAndReopensTheLid) {
  std::vector<uint8_t> s = snapshot();
  // 0x0BB8, low byte first, is 3,000, more than the 2,340 bytes between the slot's data at 65 and
  // its position at 2405. The load succeeds, but such a slot becomes empty, position included, so
  // no read can go past its end.
  s[2413] = 0xB8;  // slot size 3,000
  s[2414] = 0x0B;
  s[2405] = 10;    // position 10
  ASSERT_EQ(cdrom_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
  CdromDebugSnapshot d;
  cdrom_debug_snapshot(&d);
  EXPECT_EQ(d.slot_size, 0);
  EXPECT_EQ(d.slot_pos, 0);
  EXPECT_EQ(cdrom_dma_ready(), 0);

  s = snapshot();
  // With 0x10 set in the saved status the load treats the lid as open, and the full two seconds
  // start at the load.
  s[1] = 0x11;  // saved with the lid open
  const uint64_t loaded = psx_cycle_count;
  ASSERT_EQ(cdrom_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
  EXPECT_EQ(cdrom_has_disc(), 0);
  run(67737600 - 1);
  EXPECT_EQ(cdrom_has_disc(), 0);
  run(1);
  EXPECT_EQ(cdrom_has_disc(), 1);
  EXPECT_EQ(psx_cycle_count, loaded + 67737600);
}

TEST_F(CdromStateTest, DamagedSectionsAreRefusedWholesale) {
  auto put32 = [](std::vector<uint8_t>& s, size_t off, int32_t v) {
    for (int i = 0; i < 4; ++i) s[off + i] = uint8_t(uint32_t(v) >> (8 * i));
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"index register 4", [](std::vector<uint8_t>& s) { s[0] = 4; }},
      {"negative parameter count", [&](std::vector<uint8_t>& s) { put32(s, 37, -1); }},
      {"parameter count 17", [&](std::vector<uint8_t>& s) { put32(s, 37, 17); }},
      {"response position 17", [&](std::vector<uint8_t>& s) { put32(s, 57, 17); }},
      {"negative response count", [&](std::vector<uint8_t>& s) { put32(s, 61, -5); }},
      {"last sector size 2341", [&](std::vector<uint8_t>& s) { put32(s, 4761, 2341); }},
      {"setloc_pending 2", [](std::vector<uint8_t>& s) { s[4765] = 2; }},
      {"track 100", [&](std::vector<uint8_t>& s) { put32(s, 4832, 100); }},
      {"negative track", [&](std::vector<uint8_t>& s) { put32(s, 4832, -1); }},
      {"negative CD-DA LBA", [&](std::vector<uint8_t>& s) { put32(s, 4836, -7); }},
      {"XA history beyond 16 bits", [&](std::vector<uint8_t>& s) { put32(s, 4860, 0x7FFFFFFF); }},
      {"8-bit XA coding in an active stream",
       [&](std::vector<uint8_t>& s) {
         // The coding byte is judged together with the active flag at 4879. An idle stream may
         // carry 0xFF, so the flag must be set for this damage to count.
         s[4878] = 0x10;
         put32(s, 4879, 1);
       }},
      {"XA rate code 2 in an active stream",
       [&](std::vector<uint8_t>& s) {
         s[4878] = 0x08;
         put32(s, 4879, 1);
       }},
      {"negative divisor", [&](std::vector<uint8_t>& s) { put32(s, 4883, -2); }},
      {"instant budget 0", [&](std::vector<uint8_t>& s) { put32(s, 4891, 0); }},
      {"queued count 17", [&](std::vector<uint8_t>& s) { put32(s, 4925, 17); }},
      {"negative queued count", [&](std::vector<uint8_t>& s) { put32(s, 4925, -100); }},
      {"read second out of range", [&](std::vector<uint8_t>& s) { put32(s, 4811, 1 << 30); }},
  };
  exec(0x0E, {0x80});
  exec(0x02, msf_params(20));
  const std::vector<uint8_t> before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> s = before;
    c.damage(s);
    EXPECT_EQ(cdrom_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 0);
    // A refused section must leave the drive as it was, so the state is saved again and compared
    // byte for byte.
    EXPECT_EQ(snapshot(), before);
  }
  // The length has to be exactly 4,935. With 4,936 the buffer is one byte short, so the size must
  // be rejected before anything is copied.
  EXPECT_EQ(cdrom_snapshot_read(before.data(), 4934), 0);
  EXPECT_EQ(cdrom_snapshot_read(before.data(), 4936), 0);
  EXPECT_EQ(cdrom_snapshot_read(nullptr, 4935), 0);
  // The undamaged section and an idle stream's coding 0xFF are accepted.
  EXPECT_EQ(cdrom_snapshot_read(before.data(), 4935), 1);
}

TEST_F(CdromStateTest, ExtremeDelaysInAnAcceptedSectionStaySafe) {
  // Found by fuzzing: a running stream restored with the most negative delay
  // (and CD-DA with the most positive) must neither overflow nor stall.
  std::vector<uint8_t> s = snapshot();
  auto put32 = [&](size_t off, int32_t v) {
    for (int i = 0; i < 4; ++i) s[off + i] = uint8_t(uint32_t(v) >> (8 * i));
  };
  put32(4803, 1);  // reading
  put32(4807, 0);
  put32(4811, 2);
  put32(4815, 20);
  s[4819] = 0x80;
  // With INT32_MIN left, taking off even one elapsed cycle in 32 bits would overflow. The position
  // 00:02:20 set above is LBA 20, which has to arrive within 1,000,000 cycles.
  put32(4821, INT32_MIN);
  put32(4828, 1);  // CD-DA playing
  put32(4832, 1);
  put32(4840, INT32_MAX);
  ASSERT_EQ(cdrom_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
  Response r = wait_ack(1000000);
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), 20);
  CdromDebugSnapshot d;
  cdrom_debug_snapshot(&d);
  EXPECT_GT(d.read_delay, 0);
  // The overdue countdown restarts from one double-speed period, 225,792, so it lies between that
  // and 0.
  EXPECT_LE(d.read_delay, 225792);
}

// ---- Diagnostics ------------------------------------------------------------------

TEST_F(CdromStateTest, HistoriesAndLastSectorCopy) {
  cdrom_debug_clear_trace();
  cdrom_debug_clear_command_history();
  exec(0x0E, {0x80});
  exec(0x02, msf_params(33));
  exec(0x06);
  ASSERT_EQ(wait_ack().type, 1);

  const CdromCommandRecord* cmds;
  ASSERT_EQ(cdrom_debug_get_command_history(&cmds), 3u);
  EXPECT_EQ(cmds[1].kind, 'C');
  EXPECT_EQ(cmds[1].command, 0x02);
  EXPECT_EQ(cmds[1].param_count, 3);
  EXPECT_EQ(cmds[1].params[2], 0x33);  // 00:02:33
  EXPECT_EQ(cmds[1].response_count, 1);

  const CdromTraceRecord* tr;
  const uint64_t n = cdrom_debug_get_trace(&tr);
  bool saw_command = false, saw_raise = false;
  // Kind 'C' records carry the command in b, kind 'F' ones the interrupt type, so this looks for
  // the ReadN and its INT1.
  for (uint64_t i = 0; i < n; ++i) {
    saw_command |= tr[i].kind == 'C' && tr[i].b == 0x06;
    saw_raise |= tr[i].kind == 'F' && tr[i].b == 1;
  }
  EXPECT_TRUE(saw_command);
  EXPECT_TRUE(saw_raise);

  uint8_t buf[100];
  CdromLastSectorInfo info;
  // From offset 2,000 just 48 of the 2,048 bytes remain, so the copy is cut short of the 100 asked
  // for. At offset 2,048 nothing remains, and without a buffer nothing is copied.
  EXPECT_EQ(cdrom_debug_copy_last_sector(2000, 100, buf, &info), 48u);
  EXPECT_EQ(info.last_lba, 33);
  EXPECT_EQ(info.last_size, 2048);
  EXPECT_EQ(buf[0], cooked_a_[33 * 2048 + 2000]);
  EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 10, buf, nullptr), 0u);
  EXPECT_EQ(cdrom_debug_copy_last_sector(0, 10, nullptr, nullptr), 0u);

  CdromBurst bursts[4];
  // One ReadN and one delivered sector make one burst; no Pause was sent, so the stream is still
  // running.
  EXPECT_EQ(cdrom_get_bursts(bursts, 4), 1u);
  EXPECT_EQ(bursts[0].sectors, 1u);
  EXPECT_EQ(cdrom_load_in_progress(), 1);
  CdromDebugSnapshot d;
  cdrom_debug_snapshot(&d);
  EXPECT_EQ(d.disc_present, 1);
  EXPECT_EQ(d.last_lba, 33);
  EXPECT_EQ(d.read_cmd, 0x06);
}

}  // namespace
