// Audio output on SDL's own drivers: the pump's limits, sink, volume and
// fade on the "dummy" driver (a paused device, so nothing is pulled while
// the test looks), and a 1 kHz tone through the resampler into the "disk"
// driver's file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "host/audio_output.h"
#include "host/host_osd.h"
#include "host/sdl/sdl_adapter.h"
#include "tests/devices/spu_test_util.h"
#include "tests/support/disc_builder.h"

namespace {

using spu_test::W;

// The SPU with CD audio passed straight to its output queue.
void reset_spu_passthrough() {
  spu_test::reset_spu(0x8001);  // enabled, CD audio on
  W(0x1B0, 0x7FFF);
  W(0x1B2, 0x7FFF);
}

// Queues frames of (l, r) values into the SPU output through the CD input.
void queue_frames(const std::vector<int16_t>& frames) {
  spu_cd_audio_push(frames.data(), int(frames.size() / 2));
  psx_cycle_count += uint64_t(frames.size() / 2) * 768u;
}

std::vector<int16_t> ramp(int n, int16_t v) { return std::vector<int16_t>(size_t(n) * 2, v); }

// Opens the default device on the named driver, paused.
class AudioDevice : public ::testing::Test {
 protected:
  void open(const char* driver, bool legacy, int freq = 44100) {
    setenv("SDL_AUDIODRIVER", driver, 1);
    if (legacy) {
      setenv("VELKARION_AUDIO_LEGACY", "1", 1);
    } else {
      unsetenv("VELKARION_AUDIO_LEGACY");
    }
    audio_output_reset_for_tests();
    ASSERT_TRUE(sdl::InitSubSystem(sdl::INIT_AUDIO)) << sdl::GetError();
    ASSERT_STREQ(sdl::GetCurrentAudioDriver(), driver);
    PsxAudioSpec want{freq, kPsxAudioS16LSB, 2, 1024, legacy ? nullptr : sdl_drc_callback, nullptr};
    PsxAudioSpec got{};
    sdl_audio_device = psx_sdl_audio_open(&want, &got);
    ASSERT_NE(sdl_audio_device, 0u) << sdl::GetError();
    EXPECT_EQ(got.freq, freq);
    EXPECT_EQ(got.samples, 1024);
    EXPECT_EQ(got.channels, 2);
    EXPECT_EQ(psx_sdl_audio_open(&want, nullptr), 0u) << "one stream only";
    if (!legacy) {
      RabConfig rc{2, 44100.0, double(got.freq), 32, 512, 180.0, 280.0, 0.02, 0.0, 0.005, 75.0, 0.75, 1.0};
      s_drc_ready = rab_init(&s_drc, &rc) == 0;
      ASSERT_TRUE(s_drc_ready);
    }
    g_audio_host_rate = got.freq;
    host_volume_set(100);
    reset_spu_passthrough();
  }
  void TearDown() override {
    psx_sdl_audio_clear();
    psx_sdl_audio_close(sdl_audio_device);
    sdl_audio_device = 0;
    if (s_drc_ready) rab_free(&s_drc);
    s_drc_ready = false;
    sdl::QuitSubSystem(sdl::INIT_AUDIO);
    unsetenv("VELKARION_AUDIO_LEGACY");
    audio_output_reset_for_tests();
  }
  // Sample i (left) of the frames most recently pushed into the resampler.
  static double pushed_left(int back, int i) {
    const uint64_t pos = s_drc.write_pos - uint64_t(back) + uint64_t(i);
    return double(s_drc.ring[(pos % uint64_t(s_drc.capacity)) * 2]) * 32768.0;
  }
};

TEST_F(AudioDevice, PumpCarriesAtMost2048FramesAndTheSinkDeliversNothing) {
  open("dummy", false);
  queue_frames(ramp(5000, 1000));
  spu_catch_up();
  ASSERT_EQ(spu_output_available(), 5000);
  sdl_audio_pump(false);
  EXPECT_EQ(spu_output_available(), 0) << "2952 dropped, 2048 popped";
  EXPECT_EQ(s_drc.frames_pushed, 2048u);

  queue_frames(ramp(3000, 1000));
  sdl_audio_pump(true);
  EXPECT_EQ(s_drc.frames_pushed, 2048u) << "the turbo sink delivers nothing";
  EXPECT_EQ(g_turbo_audio_sink_frames, 3000u) << "dropped and popped frames both counted";

  // The mid-frame pump follows the gate.
  queue_frames(ramp(100, 1000));
  s_audio_gate = 1;
  EXPECT_EQ(spu_output_suppressed(), 1);
  sdl_audio_pump_midframe();
  EXPECT_EQ(s_drc.frames_pushed, 2048u) << "muted: the mid-frame pump does nothing";
  s_audio_gate = 0;
  EXPECT_EQ(spu_output_suppressed(), 0);
  sdl_audio_pump_midframe();
  EXPECT_EQ(s_drc.frames_pushed, 2148u);

  // After a state load the first pump drops what the SPU queued.
  queue_frames(ramp(500, 1000));
  g_audio_cycle_resync = true;
  sdl_audio_pump(false);
  EXPECT_EQ(spu_output_available(), 0);
  EXPECT_EQ(s_drc.frames_pushed, 2148u);
  EXPECT_FALSE(g_audio_cycle_resync);
  EXPECT_EQ(g_audio_unmute_resync, 1);
}

TEST_F(AudioDevice, VolumeAndAFadeAcrossTwoPumps) {
  open("dummy", false);
  // Volume 0: silence; volume 100: untouched samples.
  host_volume_set(0);
  queue_frames(ramp(10, 12000));
  sdl_audio_pump(false);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pushed_left(10, i), 0.0);
  host_volume_set(100);
  queue_frames(ramp(10, 12000));
  sdl_audio_pump(false);
  const double full = pushed_left(10, 0);
  EXPECT_NEAR(full, 12000.0 * 0x7FFF / 0x8000, 2.0);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(pushed_left(10, i), full);
  host_volume_set(50);
  queue_frames(ramp(10, 12000));
  sdl_audio_pump(false);
  EXPECT_EQ(pushed_left(10, 0), double(int16_t(float(full) * 0.5f)));
  host_volume_set(100);

  // 1764 frames of fade-in: 1000 in the first pump, 764 in the next, one
  // continuous ramp.
  sdl_audio_fadein_left = 1764;
  queue_frames(ramp(1000, 12000));
  sdl_audio_pump(false);
  EXPECT_EQ(sdl_audio_fadein_left, 764);
  EXPECT_EQ(pushed_left(1000, 0), 0.0) << "the fade starts at silence";
  EXPECT_EQ(pushed_left(1000, 999), double(int16_t(float(full) * (999.0f / 1764.0f))));
  queue_frames(ramp(1000, 12000));
  sdl_audio_pump(false);
  EXPECT_EQ(sdl_audio_fadein_left, 0);
  EXPECT_NEAR(pushed_left(1000, 0), full * 1000.0 / 1764.0, 2.0) << "the ramp goes on";
  EXPECT_EQ(pushed_left(1000, 999), full) << "past the fade: full level";
}

TEST_F(AudioDevice, LegacyQueueRefusesAbove200Ms) {
  open("dummy", true);
  EXPECT_TRUE(audio_legacy_mode());
  EXPECT_FALSE(s_drc_ready);
  // 2048 frames a pump = 8192 bytes; the fifth pump finds 32,768 queued and
  // delivers; the sixth finds 40,960 >= 35,281 and refuses.
  for (int i = 0; i < 5; ++i) {
    queue_frames(ramp(2048, 500));
    sdl_audio_pump(false);
  }
  EXPECT_EQ(psx_sdl_audio_queued_size(), 5u * 8192u);
  queue_frames(ramp(2048, 500));
  sdl_audio_pump(false);
  EXPECT_EQ(psx_sdl_audio_queued_size(), 5u * 8192u) << "the frames are dropped, not delayed";
  EXPECT_EQ(spu_output_available(), 0);

  double fill = -1, target = -1, corr = -1;
  uint64_t under = 9, over = 9;
  int32_t legacy = 0, rate = 0;
  EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &corr, &legacy, &rate), 1);
  EXPECT_NEAR(fill, 40960.0 / 176400.0 * 1000.0, 1e-9);
  EXPECT_EQ(target, 0.0);
  EXPECT_EQ(legacy, 1);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(over, 0u);

  // A cleared queue after audio was queued counts a legacy underrun.
  psx_sdl_audio_clear();
  queue_frames(ramp(10, 500));
  sdl_audio_pump(false);
  EXPECT_EQ(g_legacy_underruns, 1u);
}

TEST(AudioOutput, LegacySwitchAndNoDevice) {
  struct Case {
    const char* value;
    bool legacy;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"1", true}, Case{"yes", true}}) {
    if (c.value == nullptr) {
      unsetenv("VELKARION_AUDIO_LEGACY");
    } else {
      setenv("VELKARION_AUDIO_LEGACY", c.value, 1);
    }
    audio_output_reset_for_tests();
    EXPECT_EQ(audio_legacy_mode(), c.legacy) << (c.value ? c.value : "(unset)");
    setenv("VELKARION_AUDIO_LEGACY", c.legacy ? "0" : "1", 1);
    EXPECT_EQ(audio_legacy_mode(), c.legacy) << "read once";
  }
  unsetenv("VELKARION_AUDIO_LEGACY");
  audio_output_reset_for_tests();

  // Without a device the pump still drains the SPU queue; a pull before the
  // resampler is ready is silence.
  reset_spu_passthrough();
  queue_frames(ramp(300, 700));
  sdl_audio_pump(false);
  EXPECT_EQ(spu_output_available(), 0);
  std::vector<uint8_t> buf(4096, 0xAB);
  sdl_drc_callback(nullptr, buf.data(), int(buf.size()));
  for (uint8_t b : buf) EXPECT_EQ(b, 0);
  EXPECT_EQ(psx_sdl_audio_resume(0, 0), -1);
  EXPECT_EQ(psx_sdl_audio_queue(0, buf.data(), 4), -1);
  EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// A 1 kHz tone at 44.1 kHz through the resampler into the disk driver's
// 48 kHz file: the tone comes out at 1 kHz of the device rate, and after
// the fade-in no sample jumps more than a sine of that frequency can.
TEST_F(AudioDevice, ToneReachesTheDiskDriverAtTheDeviceRate) {
  disc_builder::TempDir dir;
  const std::string file = (dir.path() / "out.raw").string();
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  open("disk", false, 48000);
  ASSERT_EQ(psx_sdl_audio_resume(sdl_audio_device, 48000), 0);
  const double amp = 10000.0;
  uint64_t phase = 0;
  for (int frame = 0; frame < 80; ++frame) {  // 1.6 s of 20 ms frames
    std::vector<int16_t> tone(882 * 2);
    for (int i = 0; i < 882; ++i, ++phase) {
      const int16_t v = int16_t(std::lround(amp * std::sin(2.0 * M_PI * 1000.0 * double(phase) / 44100.0)));
      tone[size_t(i) * 2] = tone[size_t(i) * 2 + 1] = v;
    }
    queue_frames(tone);
    sdl_audio_pump(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  psx_sdl_audio_close(sdl_audio_device);
  sdl_audio_device = 0;
  unsetenv("SDL_DISKAUDIOFILE");

  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t n = bytes.size() / 4;
  ASSERT_GT(n, 48000u) << "about 1.6 s at 48 kHz";
  std::vector<int16_t> left(n);
  for (size_t i = 0; i < n; ++i) left[i] = *reinterpret_cast<const int16_t*>(&bytes[i * 4]);
  size_t start = 0;
  while (start < n && left[start] == 0) ++start;
  ASSERT_LT(start, n) << "the tone came out";
  // Skip the 3 ms fade-in and stop before the tail, where input ran out.
  const size_t from = start + 200;
  const size_t to = std::min(n, start + 48000 / 2);
  ASSERT_GT(to, from + 4800);
  int crossings = 0;
  double max_step = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (left[i - 1] < 0 && left[i] >= 0) ++crossings;
    max_step = std::max(max_step, std::fabs(double(left[i]) - double(left[i - 1])));
  }
  const double hz = crossings * 48000.0 / double(to - from);
  EXPECT_NEAR(hz, 1000.0, 20.0);
  const double sine_step = amp * 2.0 * M_PI * 1000.0 / 48000.0;
  EXPECT_LT(max_step, sine_step * 1.1) << "no jump after priming";
  EXPECT_GT(max_step, sine_step * 0.8);
}

}  // namespace
