// CD-ROM controller: XA-ADPCM decoding and playback, CD-DA playback with
// reports and the volume matrix, all read back from the SPU's CD-audio ring.
#include <cstdlib>

#include "devices/cdrom_internal.h"
#include "tests/devices/cdrom_test_util.h"

using namespace cdtest;
using namespace cdrom_detail;

namespace {

// ---- The decoder on hand-built sound groups --------------------------------

TEST(CdromXaDecode, MonoUnitsRangesFiltersAndSaturation) {
  std::vector<uint8_t> groups(18 * 128, 0);
  uint8_t* g = groups.data();
  g[4] = 0x08;  // unit 0: range 8, filter 0 -> nibble << 4
  g[5] = 0x1C;  // unit 1: range 12, filter 1 -> history only (nibbles 0)
  g[6] = 0x0D;  // unit 2: range 13 uses shift 0
  g[7] = 0x00;  // unit 3: range 0 -> nibble << 12
  g[8] = 0x10;  // unit 4: range 0, filter 1 -> saturates
  g[9] = 0xCC;  // unit 5: bits 6-7 are not filter bits: filter 0, range 12
  for (int j = 0; j < 28; ++j) {
    g[16 + 4 * j] = j == 1 ? 0x08 : 0x07;  // unit 0 low nibble, unit 1 high nibble 0
    g[17 + 4 * j] = 0x75;                  // unit 2 low 5, unit 3 high 7
    g[18 + 4 * j] = 0x37;                  // unit 4 low 7, unit 5 high 3
  }
  int32_t hl[2] = {0, 0}, hr[2] = {0, 0};
  std::vector<int16_t> out(4032 * 2);
  ASSERT_EQ(xa_decode_sector(groups.data(), false, hl, hr, out.data()), 4032);
  auto mono = [&](int frame) {
    EXPECT_EQ(out[frame * 2], out[frame * 2 + 1]) << frame;
    return out[frame * 2];
  };
  EXPECT_EQ(mono(0), 112);
  EXPECT_EQ(mono(1), -128);
  EXPECT_EQ(mono(27), 112);
  EXPECT_EQ(mono(28), 105);  // (112 * 60 + 32) >> 6
  EXPECT_EQ(mono(29), 98);   // (105 * 60 + 32) >> 6
  EXPECT_EQ(mono(56), 5);
  EXPECT_EQ(mono(84), 28672);
  EXPECT_EQ(mono(112), 32767);  // 28672 + 26880 saturated
  EXPECT_EQ(mono(140), 3);
  EXPECT_EQ(mono(141), 3);
  // Both histories end as the mono history.
  EXPECT_EQ(hl[0], hr[0]);
  EXPECT_EQ(hl[1], hr[1]);
}

TEST(CdromXaDecode, StereoPairsUnitsAndKeepsSeparateHistories) {
  std::vector<uint8_t> groups(18 * 128, 0);
  for (int grp = 0; grp < 18; ++grp) {
    uint8_t* g = groups.data() + grp * 128;
    for (int u = 0; u < 8; ++u) g[4 + u] = 0x0C;
    for (int j = 0; j < 28; ++j) {
      g[16 + 4 * j] = 0x21;  // unit 0 left 1, unit 1 right 2
      g[17 + 4 * j] = 0x43;  // unit 2 left 3, unit 3 right 4
      g[18 + 4 * j] = 0x65;
      g[19 + 4 * j] = 0x87;  // unit 7 right -8
    }
  }
  int32_t hl[2] = {0, 0}, hr[2] = {0, 0};
  std::vector<int16_t> out(2016 * 2);
  ASSERT_EQ(xa_decode_sector(groups.data(), true, hl, hr, out.data()), 2016);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[28 * 2], 3);
  EXPECT_EQ(out[28 * 2 + 1], 4);
  EXPECT_EQ(out[84 * 2 + 1], -8);
  EXPECT_EQ(out[(2015) * 2 + 1], -8);
  EXPECT_EQ(hl[0], 7);
  EXPECT_EQ(hr[0], -8);
}

TEST(CdromXaDecode, ResamplingCountsAndInterpolation) {
  std::vector<int16_t> in(4032 * 2, 0), out(9408 * 2 + 2);
  EXPECT_EQ(xa_resample(in.data(), 2016, 37800, out.data(), 9408), 2352);
  EXPECT_EQ(xa_resample(in.data(), 4032, 18900, out.data(), 9408), 9408);
  const int16_t ramp[4] = {0, 0, 100, -100};
  ASSERT_EQ(xa_resample(ramp, 2, 18900, out.data(), 9408), 5);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 42);
  EXPECT_EQ(out[3], -42);
  EXPECT_EQ(out[4], 85);
  EXPECT_EQ(out[6], 100);
}

TEST(CdromVolume, MatrixScalesMixesAndSaturates) {
  struct Case {
    const char* name;
    uint8_t vol[4];
    int16_t in_l, in_r, out_l, out_r;
  };
  const Case cases[] = {
      {"identity", {0x80, 0, 0, 0x80}, 1000, -1000, 1000, -1000},
      {"left halved, right silenced", {0x40, 0, 0, 0}, 1000, -1000, 500, 0},
      {"arithmetic shift of negatives", {0x40, 0, 0, 0}, -3, 7, -2, 0},
      {"swap", {0, 0x80, 0x80, 0}, 1000, -1000, -1000, 1000},
      {"saturating sum", {0xFF, 0, 0xFF, 0}, 30000, 30000, 32767, 0},
      {"saturating negative", {0xFF, 0xFF, 0xFF, 0xFF}, -30000, -30000, -32768, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Six frames: the four-frame path and the remainder.
    std::vector<int16_t> f;
    for (int i = 0; i < 6; ++i) {
      f.push_back(c.in_l);
      f.push_back(c.in_r);
    }
    cd_apply_volume(f.data(), 6, c.vol);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(f[i * 2], c.out_l) << i;
      EXPECT_EQ(f[i * 2 + 1], c.out_r) << i;
    }
  }
}

// Pending matrix: left-to-left 0x40, the rest 0; applied with bank 3 bit 5.
void left_only_volume_matrix() {
  cdrom_write(kStatus, 2);
  cdrom_write(kReg2, 0x40);
  cdrom_write(kReg3, 0x00);
  cdrom_write(kStatus, 3);
  cdrom_write(kReg1, 0x00);
  cdrom_write(kReg2, 0x00);
  cdrom_write(kReg3, 0x20);
}

// ---- XA playback through the controller ---------------------------------------

void make_xa_sector(uint8_t* out, uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                    uint8_t sample_byte) {
  std::vector<uint8_t> zeros(2048, 0);
  disc_builder::make_mode2_form1_sector(out, lba, zeros.data());
  for (int k = 0; k < 2; ++k) {
    out[16 + 4 * k] = file;
    out[17 + 4 * k] = channel;
    out[18 + 4 * k] = submode;
    out[19 + 4 * k] = coding;
  }
  for (int grp = 0; grp < 18; ++grp) {
    uint8_t* g = out + 24 + grp * 128;
    std::memset(g, 0, 128);
    for (int u = 0; u < 8; ++u) g[4 + u] = 0x0C;
    std::memset(g + 16, sample_byte, 112);
  }
}

class CdromXaTest : public CdromTest {
 public:
  void SetUp() override {
    CdromTest::SetUp();
    disc_builder::Bytes raw = raw_volume(64);
    // 50: stereo 37,800 Hz on channel 1 (left 3, right -2); 51: mono
    // 18,900 Hz on channel 2 (3); 52: a data sector; 53: channel 1, end of
    // file; 54: 8-bit samples (not decodable).
    make_xa_sector(&raw[50 * 2352], 50, 1, 1, 0x64, 0x01, 0xE3);
    make_xa_sector(&raw[51 * 2352], 51, 1, 2, 0x64, 0x04, 0x33);
    make_xa_sector(&raw[53 * 2352], 53, 1, 1, 0xE4, 0x01, 0xE3);
    make_xa_sector(&raw[54 * 2352], 54, 1, 1, 0x64, 0x11, 0xE3);
    mount(write("xa.bin", raw));
  }
  void read_from(uint8_t mode, int lba) {
    exec(0x0E, {mode});
    exec(0x02, msf_params(lba));
    exec(0x06);
  }
  // The last n frames of the ring.
  static std::vector<int16_t> tail(size_t n) {
    std::vector<int16_t> r = ring();
    if (r.size() < n * 2) return {};
    return std::vector<int16_t>(r.end() - static_cast<long>(n * 2), r.end());
  }
  static bool all_frames(const std::vector<int16_t>& f, int16_t l, int16_t r) {
    if (f.empty()) return false;
    for (size_t i = 0; i < f.size(); i += 2)
      if (f[i] != l || f[i + 1] != r) return false;
    return true;
  }
};

TEST_F(CdromXaTest, FilteredStreamPlaysItsChannelDropsOthersAndDeliversData) {
  exec(0x0D, {1, 1});
  read_from(0xC8, 50);  // double speed, XA-ADPCM, filter
  Response r = wait_ack();
  ASSERT_EQ(r.type, 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), 52);  // 50 played, 51 dropped, 52 delivered
  std::vector<int16_t> held = ring();
  ASSERT_EQ(held.size(), 2352u * 2);  // one sector at 37,800 Hz stereo
  EXPECT_TRUE(all_frames(held, 3, -2));
  EXPECT_EQ(cdrom_xa_stream_active(), 1);
  const CdromSectorRecord* hist;
  const uint64_t n = cdrom_debug_get_sector_history(&hist);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(hist[0].played_xa, 1);
  EXPECT_EQ(hist[1].audio_dropped, 1);
  EXPECT_EQ(hist[2].delivered, 1);
}

TEST_F(CdromXaTest, MonoHalfRateSectorYields9408Frames) {
  read_from(0xC0, 51);  // no filter: channel 2 plays
  run(451584 + 10);
  const std::vector<int16_t> t = tail(9408);
  EXPECT_TRUE(all_frames(t, 3, 3));
}

TEST_F(CdromXaTest, VolumeMatrixAppliesToXa) {
  left_only_volume_matrix();
  read_from(0xC0, 50);
  run(451584 + 10);
  EXPECT_TRUE(all_frames(tail(2352), 1, 0));  // 3 * 0x40 >> 7
}

TEST_F(CdromXaTest, MutedOrUnselectedAudioIsDeliveredAsData) {
  exec(0x0B);  // Mute: XA is not decoded
  read_from(0xC0, 50);
  Response r = wait_ack();
  ASSERT_EQ(r.type, 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), 50);
  EXPECT_TRUE(ring().empty());
}

TEST_F(CdromXaTest, EndOfFileAnswersInt4AndAutoPauseStops) {
  exec(0x0D, {1, 1});
  read_from(0xCA, 52);  // auto-pause as well
  Response data = wait_ack();
  ASSERT_EQ(data.type, 1);
  Response eof = wait_ack();
  EXPECT_EQ(eof.type, 4);
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  EXPECT_EQ(s.reading, 0);
  EXPECT_EQ(wait_ack(2000000).type, 0);
}

TEST_F(CdromXaTest, UndecodableCodingFollowsTheDeliveryRules) {
  read_from(0xC0, 54);
  Response r = wait_ack();
  ASSERT_EQ(r.type, 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), 54);
  EXPECT_TRUE(ring().empty());
}

// ---- CD-DA ----------------------------------------------------------------------

class CdromCddaTest : public CdromTest {
 public:
  void SetUp() override {
    CdromTest::SetUp();
    track2_ = disc_builder::audio_track(20, 7);
    track3_ = disc_builder::audio_track(10, 9);
    const disc_builder::BinCue bc =
        disc_builder::write_bin_cue(dir_.path(), "game", raw_volume(64), {track2_, track3_});
    mount(bc.cue);
    // Track 2: pregap 64, start 214, ends at track 3's pregap 234; track 3
    // starts at 384 and the image ends at 394.
  }
  std::vector<int16_t> sector_frames(const disc_builder::Bytes& track, int sector) {
    std::vector<int16_t> f(588 * 2);
    std::memcpy(f.data(), track.data() + sector * 2352, 2352);
    return f;
  }
  disc_builder::Bytes track2_, track3_;
};

TEST_F(CdromCddaTest, PlayPushesSectorsWithTheVolumeMatrix) {
  Response r = exec(0x03, {0x02});
  EXPECT_EQ(r.type, 3);
  EXPECT_EQ(r.bytes, std::vector<uint8_t>{0x82});
  run(451584 - 5000);
  std::vector<int16_t> held = ring();
  ASSERT_GE(held.size(), 588u * 2);
  EXPECT_EQ(std::vector<int16_t>(held.end() - 588 * 2, held.end()), sector_frames(track2_, 0));

  left_only_volume_matrix();
  run(451584);
  held = ring();
  ASSERT_GE(held.size(), 588u * 2);
  std::vector<int16_t> want = sector_frames(track2_, 1);
  for (size_t i = 0; i < want.size(); i += 2) {
    want[i] = static_cast<int16_t>((0x40 * want[i]) >> 7);
    want[i + 1] = 0;
  }
  EXPECT_EQ(std::vector<int16_t>(held.end() - 588 * 2, held.end()), want);

  // GetlocP: track 2, two sectors into it.
  Response p = exec(0x11);
  EXPECT_EQ(p.bytes, (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x66}));
}

TEST_F(CdromCddaTest, ReportsComeEveryTenFramesRelativeOrAbsolute) {
  exec(0x0E, {0x04});
  exec(0x03, {0x02});
  std::vector<Response> reports;
  for (int i = 0; i < 3; ++i) reports.push_back(wait_ack());
  auto peak = [&](int sector) {
    int p = 0;
    const std::vector<int16_t> f = sector_frames(track2_, sector);
    for (size_t i = 0; i < f.size(); i += 2) p = std::max(p, std::abs(static_cast<int>(f[i])));
    return std::min(p, 0x7FFF);
  };
  // LBA 220 is frame 70 (relative, 6 sectors in), LBA 225 frame 0
  // (absolute 00:05:00), LBA 230 frame 5 -> none, LBA 235 frame 10 is in
  // track 3's pregap: 149 sectors before its start, index 0.
  ASSERT_EQ(reports[0].type, 1);
  EXPECT_EQ(reports[0].bytes, (std::vector<uint8_t>{0x82, 0x02, 0x01, 0x00, 0x80, 0x06, uint8_t(peak(6) & 0xFF),
                                                    uint8_t(peak(6) >> 8)}));
  EXPECT_EQ(reports[1].bytes, (std::vector<uint8_t>{0x82, 0x02, 0x01, 0x00, 0x05, 0x00, uint8_t(peak(11) & 0xFF),
                                                    uint8_t(peak(11) >> 8)}));
  ASSERT_EQ(reports[2].type, 1);
  EXPECT_EQ(std::vector<uint8_t>(reports[2].bytes.begin(), reports[2].bytes.begin() + 6),
            (std::vector<uint8_t>{0x82, 0x03, 0x00, 0x00, 0x81, 0x74}));
}

TEST_F(CdromCddaTest, NoReportWhileAnInterruptIsPending) {
  exec(0x0E, {0x04});
  command(0x03, {0x02});
  Response first = wait();  // INT3 left pending past the frame-70 sector
  ASSERT_EQ(first.type, 3);
  run(8 * 451584);
  cdrom_write(kStatus, 1);
  EXPECT_EQ(cdrom_read(kReg3) & 7, 3);
  ack();
  // The next report is the absolute one at LBA 225 (00:05:00).
  Response next = wait_ack();
  ASSERT_EQ(next.type, 1);
  EXPECT_EQ(std::vector<uint8_t>(next.bytes.begin(), next.bytes.begin() + 6),
            (std::vector<uint8_t>{0x82, 0x02, 0x01, 0x00, 0x05, 0x00}));
}

TEST_F(CdromCddaTest, AutoPauseStopsAtTheNextPregapAndInt4WaitsForAcknowledge) {
  exec(0x0E, {0x02});
  command(0x03, {0x02});
  Response first = wait();  // not acknowledged
  ASSERT_EQ(first.type, 3);
  run(25 * 451584);
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  EXPECT_EQ(s.stat_reg & 0x80, 0);
  ack();
  const uint64_t acked = psx_cycle_count;
  Response end = wait_ack();
  EXPECT_EQ(end.type, 4);
  EXPECT_EQ(end.at, acked + 5000);
  EXPECT_EQ(end.bytes, std::vector<uint8_t>{0x02});
}

TEST_F(CdromCddaTest, WithoutAutoPausePlaybackRunsIntoTheNextTrackUntilTheEnd) {
  exec(0x03, {0x02});
  // 20 sectors of track 2, 150 of track 3's pregap, 10 of track 3.
  Response end = wait_ack();
  EXPECT_EQ(end.type, 4);
  const uint64_t sectors = (394 - 214);
  EXPECT_GE(end.at, sectors * 451584);
  EXPECT_LE(end.at, (sectors + 1) * 451584 + 20000);
  std::vector<int16_t> held = ring();
  ASSERT_GE(held.size(), 588u * 2);
  EXPECT_EQ(std::vector<int16_t>(held.end() - 588 * 2, held.end()), sector_frames(track3_, 9));
}

TEST_F(CdromCddaTest, ImplicitPlayStartsAtTheSetlocTarget) {
  exec(0x02, msf_params(384 + 3));
  exec(0x03);
  run(451584);
  std::vector<int16_t> held = ring();
  ASSERT_GE(held.size(), 588u * 2);
  EXPECT_EQ(std::vector<int16_t>(held.end() - 588 * 2, held.end()), sector_frames(track3_, 3));
}

TEST_F(CdromCddaTest, MuteSilencesCdda) {
  exec(0x0B);
  exec(0x03, {0x03});
  run(451584);
  std::vector<int16_t> held = ring();
  ASSERT_GE(held.size(), 588u * 2);
  for (size_t i = held.size() - 588 * 2; i < held.size(); ++i) ASSERT_EQ(held[i], 0) << i;
}

}  // namespace
