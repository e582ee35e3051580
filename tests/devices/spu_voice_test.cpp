// Registers, catch-up, key on/off and the voice engine.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

uint64_t rendered() {
  SpuDebugInfo info;
  spu_debug_info(&info);
  return info.render_frames;
}

TEST(SpuCatchUp, RendersOneFramePer768CyclesAndKeepsTheRemainderDue) {
  struct Case {
    uint64_t cycles;
    uint64_t frames;
  } cases[] = {{0, 0}, {767, 0}, {768, 1}, {1535, 1}, {1536, 2}, {768 * 5000, 5000}};
  for (const Case& c : cases) {
    reset_spu();
    const uint64_t before = rendered();
    run_cycles(c.cycles);
    EXPECT_EQ(rendered() - before, c.frames) << c.cycles << " cycles";
  }
  // 1,535 cycles leave 767 due: one more cycle completes the second frame.
  reset_spu();
  run_cycles(1535);
  const uint64_t after_first = rendered();
  run_cycles(1);
  EXPECT_EQ(rendered(), after_first + 1);
}

TEST(SpuCatchUp, GuestClockGoingBackRestartsFromThere) {
  reset_spu();
  run_cycles(768 * 10);
  const uint64_t frames = rendered();
  psx_cycle_count = 768 * 2;  // clock went back
  spu_catch_up();
  EXPECT_EQ(rendered(), frames);
  run_cycles(768);
  EXPECT_EQ(rendered(), frames + 1);
}

TEST(SpuCatchUp, SilentWhileDisabledAndCdFramesStayInTheRing) {
  reset_spu(0x0000);
  int16_t cd[2 * 100];
  for (int i = 0; i < 200; ++i) cd[i] = 1000;
  spu_cd_audio_push(cd, 100);
  W(0x1B0, 0x7FFF);
  W(0x1B2, 0x7FFF);
  run_frames(50);
  for (int16_t s : pop_all()) ASSERT_EQ(s, 0);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_frames, 100u);
}

TEST(SpuRegisters, VolumeWritesFixedAndSweep) {
  reset_spu();
  // Fixed volume: the level becomes value x 2 at once and reads back stored.
  W(0x000, 0x1234);
  EXPECT_EQ(R(0x000), 0x1234);
  EXPECT_EQ(spu_read(0x1F801E00), 0x2468);
  // A fixed value with bit 14 set is negative once doubled.
  W(0x002, 0x4000);
  EXPECT_EQ(static_cast<int16_t>(spu_read(0x1F801E02)), -32768);
  // Sweep mode keeps the current level; the register then reads the level.
  W(0x000, 0x8000 | 0x2000 | 0x7F);  // decreasing, rate 127: never moves
  EXPECT_EQ(R(0x000), 0x2468);
  // Main volume: linear increasing sweep at rate 0 moves 7 << 11 per frame.
  W(0x180, 0x0100);
  EXPECT_EQ(R(0x1B8), 0x0200);
  W(0x180, 0x8000);
  EXPECT_EQ(R(0x180), 0x0200);
  run_frames(1);
  EXPECT_EQ(R(0x180), 0x0200 + (7 << 11));
  EXPECT_EQ(R(0x1B8), 0x0200 + (7 << 11));
  run_frames(10);
  EXPECT_EQ(R(0x180), 0x7FFF);  // clamped at the top
  // Writing a fixed volume while the sweep runs replaces the level at once.
  W(0x180, 0x0010);
  EXPECT_EQ(R(0x1B8), 0x0020);
  // Inverted-phase decreasing sweep works on the magnitude and stays negative.
  W(0x182, 0x7000);  // fixed, level 0xE000 (negative)
  W(0x182, 0x8000 | 0x2000 | 0x1000 | 40);  // rate 40: magnitude falls 16 per frame
  run_frames(1);
  EXPECT_EQ(static_cast<int16_t>(R(0x1BA)), -8192 + 16);
}

TEST(SpuRegisters, PitchModulationAndOtherStoredRegistersChangeNothing) {
  auto render = [](uint16_t pmon) {
    reset_spu();
    std::vector<int16_t> pcm(56);
    for (int i = 0; i < 56; ++i) pcm[i] = static_cast<int16_t>(8000 * std::sin(i * 0.3));
    put_ram(0x2000, encode_adpcm(pcm, {0x04, 0x03}));
    setup_voice(0, 0x2000, 0x1000);
    setup_voice(1, 0x2000, 0x0C00);
    W(0x190, pmon);
    EXPECT_EQ(R(0x190), pmon);
    W(0x188, 0x0003);
    run_frames(500);
    return pop_all();
  };
  EXPECT_EQ(render(0x0002), render(0x0000));
}

TEST(SpuRegisters, SpustatMirrorsControlIrqFlagAndCaptureHalf) {
  reset_spu(0x8000 | 0x3F);
  EXPECT_EQ(R(0x1AE), 0x3F | 0x80);
  W(0x1AA, 0x8000 | 0x40);
  W(0x1A4, 0x0000);  // interrupt address 0; transfer address is 0: raises at once
  EXPECT_EQ(R(0x1AE) & 0x40, 0x40);
  W(0x1AA, 0x8000);
  EXPECT_EQ(R(0x1AE) & 0x40, 0);
  // Capture position passes 0x200 after 256 frames.
  run_frames(256);
  EXPECT_EQ(R(0x1AE) & 0x800, 0x800);
  EXPECT_EQ(spu_read(0x1F801E60), 0);  // outside both windows
  EXPECT_EQ(spu_read(0x1F801BFE), 0);
}

TEST(SpuVoice, KeyOnRestartsAPlayingVoiceAndKeyOffOfInactiveDoesNothing) {
  reset_spu();
  std::vector<int16_t> pcm(28 * 4, 3000);
  put_ram(0x2000, encode_adpcm(pcm, {}));
  setup_voice(5, 0x2000, 0x1000);
  key_on(5);
  run_frames(40);
  auto s = snapshot();
  EXPECT_NE(field<uint32_t>(s, voice_off(5) + 4), 0x2000u);
  EXPECT_GT(R(5 * 16 + 12), 0);

  W(0x18C, 1u << 6);  // voice 6 is not playing
  EXPECT_EQ(spu_event_total(), 1u);

  key_on(5);
  s = snapshot();
  EXPECT_EQ(field<uint32_t>(s, voice_off(5) + 0), 1u);
  EXPECT_EQ(field<uint32_t>(s, voice_off(5) + 4), 0x2000u);
  EXPECT_EQ(field<uint32_t>(s, voice_off(5) + kPositionOff), 28u);
  EXPECT_EQ(field<uint16_t>(s, voice_off(5) + 95), 0u);
  EXPECT_EQ(field<uint8_t>(s, voice_off(5) + kEnvPhaseOff), 0u);
  EXPECT_EQ(field<uint32_t>(s, 3252), 2u);  // key_on_count
  SpuEvent ev[4];
  ASSERT_EQ(spu_event_get(ev, 4), 2u);
  EXPECT_EQ(ev[0].kind, SPU_EVENT_KEYON);
  EXPECT_EQ(ev[1].kind, SPU_EVENT_KEYON);
  EXPECT_EQ(ev[1].voice, 5);
  EXPECT_EQ(ev[1].pitch, 0x1000);
  EXPECT_EQ(ev[1].addr, 0x2000u);
  EXPECT_STREQ(spu_event_kind_name(ev[1].kind), "KEYON");

  // High key-on register: bits 8-15 are ignored.
  W(0x18A, 0xFF01);
  s = snapshot();
  EXPECT_EQ(field<uint32_t>(s, voice_off(16)), 1u);
  EXPECT_EQ(field<uint32_t>(s, 3260) >> 16, 0xFF01u);  // kon latch high half
}

TEST(SpuVoice, AdpcmShiftAbove12ActsAs12AndFilterAbove4AsZero) {
  reset_spu();
  uint8_t data[14];
  for (int i = 0; i < 14; ++i) data[i] = static_cast<uint8_t>(0x17 + i * 0x1D);
  const uint8_t headers[] = {0x0C, 0x0D, 0x0E, 0x0F, 0x5C, 0x6C, 0x7C, 0x2C};
  for (int v = 0; v < 8; ++v) {
    std::vector<uint8_t> blk(16, 0);
    blk[0] = headers[v];
    std::memcpy(&blk[2], data, 14);
    put_ram(0x2000 + v * 16 * 4, blk);
    setup_voice(v, 0x2000 + v * 16 * 4, 0);
  }
  W(0x188, 0x00FF);
  run_frames(1);
  auto s = snapshot();
  const uint8_t* ref = s.data() + voice_off(0) + kSamplesOff;
  // Shift 12, filter 0: each sample is its signed nibble.
  for (int i = 0; i < 28; ++i) {
    int nib = (data[i / 2] >> ((i & 1) * 4)) & 0xF;
    if (nib >= 8) nib -= 16;
    EXPECT_EQ(field<int16_t>(s, voice_off(0) + kSamplesOff + i * 2), nib) << i;
  }
  for (int v = 1; v < 7; ++v)
    EXPECT_EQ(std::memcmp(ref, s.data() + voice_off(v) + kSamplesOff, 56), 0) << "voice " << v;
  // Filter 2 really filters.
  EXPECT_NE(std::memcmp(ref, s.data() + voice_off(7) + kSamplesOff, 56), 0);

  // Filter 2 (115, -52) from a single impulse of 7.
  reset_spu();
  std::vector<uint8_t> blk(16, 0);
  blk[0] = 0x2C;
  blk[2] = 0x07;
  put_ram(0x2000, blk);
  setup_voice(0, 0x2000, 0);
  key_on(0);
  run_frames(1);
  s = snapshot();
  const int16_t want[] = {7, 13, 18, 22};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(field<int16_t>(s, voice_off(0) + kSamplesOff + i * 2), want[i]);
}

TEST(SpuVoice, LoopEndWithoutRepeatPlaysTheBlockThenStops) {
  reset_spu();
  std::vector<int16_t> pcm(28, 12000);
  put_ram(0x2000, encode_adpcm(pcm, {0x01}));
  setup_voice(2, 0x2000, 0x1000);
  key_on(2);
  run_frames(1);
  EXPECT_EQ(R(0x19C), 1u << 2) << "ENDX set when the flagged block is decoded";
  run_frames(27);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.active_mask, 1u << 2);
  auto out = pop_all();
  ASSERT_EQ(out.size(), 28u * 2);
  EXPECT_GT(out[27 * 2], 1000);
  run_frames(1);
  out = pop_all();
  EXPECT_EQ(out[0], 0);
  spu_debug_info(&info);
  EXPECT_EQ(info.active_mask, 0u);
  SpuEvent ev[3];
  ASSERT_EQ(spu_event_get(ev, 3), 2u);
  EXPECT_EQ(ev[1].kind, SPU_EVENT_END_STOP);

  // With repeat the voice loops and keeps playing; the loop-start flag sets
  // the repeat register.
  reset_spu();
  put_ram(0x3000, encode_adpcm(std::vector<int16_t>(56, 12000), {0x04, 0x03}));
  setup_voice(2, 0x3000, 0x1000);
  key_on(2);
  run_frames(28 * 6);
  EXPECT_EQ(R(2 * 16 + 14), 0x3000 / 8);
  spu_debug_info(&info);
  EXPECT_EQ(info.active_mask, 1u << 2);
  ASSERT_EQ(spu_event_get(ev, 3), 3u);
  EXPECT_EQ(ev[1].kind, SPU_EVENT_END_LOOP);
  EXPECT_EQ(ev[1].addr, 0x3000u);
}

TEST(SpuVoice, PitchUsesOnlyBits0To13) {
  reset_spu();
  put_ram(0x2000, encode_adpcm(std::vector<int16_t>(28 * 8, 1000), {}));
  setup_voice(0, 0x2000, 0x4000);
  key_on(0);
  run_frames(10);
  auto s = snapshot();
  EXPECT_EQ(field<uint32_t>(s, voice_off(0) + kPositionOff), 0u);
  EXPECT_EQ(field<uint32_t>(s, voice_off(0) + 86), 0u);
}

struct AdsrCase {
  const char* name;
  uint16_t lo, hi;
  std::vector<int> levels;  // envelope level after each frame
};

TEST(SpuVoice, AdsrRates) {
  const AdsrCase cases[] = {
      {"linear attack rate 0 then decay", 0x0000, 0x0000, {14336, 28672, 32767, 16383, 8191, 4095, 2047}},
      {"attack rate 48 steps every second tick", 0x3000, 0x0000, {0, 7, 7, 14, 14, 21}},
      {"attack rate 127 never moves", 0x7F00, 0x0000, {0, 0, 0, 0}},
      {"exponential attack slows above 0x6000", 0x8000, 0x0000, {14336, 28672, 32256, 32767}},
  };
  for (const AdsrCase& c : cases) {
    reset_spu();
    put_ram(0x2000, encode_adpcm(std::vector<int16_t>(28 * 8, 0), {}));
    setup_voice(0, 0x2000, 0x1000);
    W(0x008, c.lo);
    W(0x00A, c.hi);
    key_on(0);
    for (size_t i = 0; i < c.levels.size(); ++i) {
      run_frames(1);
      EXPECT_EQ(R(0x00C), c.levels[i]) << c.name << " frame " << i + 1;
    }
  }
  // The decay of the first case enters sustain on the step that falls below
  // (sustain level 0 + 1) x 0x800.
  reset_spu();
  put_ram(0x2000, encode_adpcm(std::vector<int16_t>(28 * 8, 0), {}));
  setup_voice(0, 0x2000, 0x1000);
  W(0x008, 0x0000);
  W(0x00A, 0x0000);
  key_on(0);
  run_frames(6);
  EXPECT_EQ(field<uint8_t>(snapshot(), voice_off(0) + kEnvPhaseOff), 1u);
  run_frames(1);
  EXPECT_EQ(field<uint8_t>(snapshot(), voice_off(0) + kEnvPhaseOff), 2u);

  // Release at linear rate 0 falls 16384 per frame; at level 0 the voice stops.
  reset_spu();
  put_ram(0x2000, encode_adpcm(std::vector<int16_t>(28 * 8, 0), {}));
  setup_voice(0, 0x2000, 0x1000);
  key_on(0);
  run_frames(4);
  ASSERT_EQ(R(0x00C), 0x7FFF);
  W(0x18C, 1);
  run_frames(1);
  EXPECT_EQ(R(0x00C), 16383);
  run_frames(1);
  EXPECT_EQ(R(0x00C), 0);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.active_mask, 0u);

  // Release rate 124 (the maximum) never moves.
  reset_spu();
  put_ram(0x2000, encode_adpcm(std::vector<int16_t>(28 * 8, 0), {}));
  setup_voice(0, 0x2000, 0x1000);
  W(0x00A, 0x001F);
  key_on(0);
  run_frames(4);
  W(0x18C, 1);
  run_frames(50);
  EXPECT_EQ(R(0x00C), 0x7FFF);
}

TEST(SpuVoice, GaussianTableInvariants) {
  EXPECT_EQ(spu_gauss_table[0], -1);
  EXPECT_EQ(spu_gauss_table[511], 22963);
  for (int i = 1; i < 512; ++i) EXPECT_GE(spu_gauss_table[i], spu_gauss_table[i - 1]) << i;
  for (int i = 0; i < 256; ++i) {
    const int sum = spu_gauss_table[255 - i] + spu_gauss_table[511 - i] + spu_gauss_table[256 + i] +
                    spu_gauss_table[i];
    EXPECT_GE(sum, 32639) << i;
    EXPECT_LE(sum, 32641) << i;
  }
}

TEST(SpuVoice, NoiseSequenceAndTimer) {
  // Fastest clock (shift 15, step 3): one shift per frame.
  reset_spu(0x8000 | (15 << 10) | (3 << 8));
  const uint16_t want[] = {0x1, 0x3, 0x7, 0xF, 0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFE,
                           0x1FFD, 0x3FFA, 0x7FF4, 0xFFE8};
  for (uint16_t w : want) {
    run_frames(1);
    EXPECT_EQ(field<uint16_t>(snapshot(), kNoiseLfsrOff), w);
  }
  // Slowest clock (shift 0, step 0): one shift, then none for 32,767 frames.
  reset_spu(0x8000);
  run_frames(1);
  EXPECT_EQ(field<uint16_t>(snapshot(), kNoiseLfsrOff), 1);
  run_frames(32767);
  EXPECT_EQ(field<uint16_t>(snapshot(), kNoiseLfsrOff), 1);
  run_frames(1);
  EXPECT_EQ(field<uint16_t>(snapshot(), kNoiseLfsrOff), 3);
}

TEST(SpuVoice, NoiseVoicesPlayTheGeneratorValueFromBeforeTheTick) {
  reset_spu(0x8000 | (15 << 10) | (3 << 8));
  put_ram(0x2000, encode_adpcm(std::vector<int16_t>(28 * 8, 0), {}));
  setup_voice(0, 0x2000, 0x1000);
  W(0x194, 0x0001);
  key_on(0);
  run_frames(5);  // envelope at 0x7FFF from frame 4 on
  const uint16_t lfsr = field<uint16_t>(snapshot(), kNoiseLfsrOff);
  pop_all();
  run_frames(1);
  const auto out = pop_all();
  // voice output = lfsr x 0x7FFF >> 15, volume 0x7FFE, main 0x7FFE.
  const int32_t voice = (static_cast<int16_t>(lfsr) * 0x7FFF) >> 15;
  const int32_t dry = (0x7FFE * voice) >> 15;
  EXPECT_EQ(out[0], (dry * 0x7FFE) >> 15);
}

// A looping sine sample at a known pitch comes out of the queue at the
// expected frequency, measured by counting zero crossings over one second.
TEST(SpuVoice, EndToEndFrequency) {
  constexpr int kPeriod = 56;  // samples per cycle of the stored sine
  std::vector<int16_t> pcm(kPeriod * 4);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(std::lround(20000 * std::sin(2 * std::numbers::pi * i / kPeriod)));
  std::vector<uint8_t> flags(pcm.size() / 28, 0);
  flags.front() = 0x04;
  flags.back() = 0x03;
  const uint16_t pitches[] = {0x0800, 0x1000, 0x1800, 0x2000, 0x3FFF};
  for (uint16_t pitch : pitches) {
    reset_spu();
    put_ram(0x4000, encode_adpcm(pcm, flags));
    setup_voice(7, 0x4000, pitch);
    key_on(7);
    run_frames(44100 / 10);  // settle
    spu_output_flush();
    std::vector<int16_t> out;
    for (int i = 0; i < 10; ++i) {  // one second through the queue, as the host pulls it
      run_frames(4410);
      const auto part = pop_all();
      out.insert(out.end(), part.begin(), part.end());
    }
    ASSERT_EQ(out.size(), 44100u * 2);
    int crossings = 0;
    for (size_t i = 1; i < 44100; ++i)
      if ((out[(i - 1) * 2] < 0) != (out[i * 2] < 0)) ++crossings;
    const double measured = crossings / 2.0;
    const double expected = 44100.0 * (pitch / 4096.0) / kPeriod;
    EXPECT_NEAR(measured, expected, 2.0) << "pitch 0x" << std::hex << pitch;
    // Both sides carry the same voice.
    EXPECT_EQ(out[1000], out[1001]);
  }
}

}  // namespace
