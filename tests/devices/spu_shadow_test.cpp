// Float shadow mix, its verifier, and the audio trace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "devices/audio_shadow.h"
#include "devices/audio_trace.h"
#include "devices/spu_shadow.h"
#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

TEST(SpuShadow, EnvironmentOverridesTheSetting) {
  struct Case {
    const char* env;  // null: unset
    int cfg;
    int want;
  } cases[] = {{"no", 1, 0},  {"on", 0, 1},  {"1", 0, 1},      {"0", 1, 0}, {"yes", 0, 1},
               {"true", 0, 1}, {"", 1, 0},   {nullptr, 1, 1}, {nullptr, 0, 0}};
  // A variable that is set wins over the setting in both directions; the setting counts only when
  // the variable is unset.
  for (const Case& c : cases) {
    if (c.env != nullptr) setenv("PSX_AUDIO_SHADOW", c.env, 1);
    else unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(c.cfg);
    EXPECT_EQ(spu_shadow_enabled(), c.want) << (c.env ? c.env : "(unset)") << " cfg " << c.cfg;
  }
  // The environment belongs to the whole process, so a leftover value would decide the outcome of
  // later tests.
  unsetenv("PSX_AUDIO_SHADOW");
}

// Feeds n frames of a slowly varying level to both sides of the verifier.
int feed(ShadowVerifier* v, int n, float canon_scale, float shadow_scale, uint32_t* t) {
  // Returns the last verdict other than NONE, so a call that spans several windows reports the
  // newest one reached.
  int last = SHADOW_VERDICT_NONE;
  for (int i = 0; i < n; ++i, ++*t) {
    // The level swings between 0.1 and 0.3, which gives the correlation something to follow. The
    // caller's counter keeps the wave continuous from one call to the next.
    const float a = 0.2f + 0.1f * std::sin(static_cast<float>(*t) * 2.0f * 3.14159f / 9000.0f);
    const int r = shadow_verifier_judge(v, a * canon_scale, a * canon_scale, a * shadow_scale,
                                        a * shadow_scale);
    if (r != SHADOW_VERDICT_NONE) last = r;
  }
  return last;
}

TEST(ShadowVerifier, EngagesDegradesAfterThreeBadVerdictsAndNeedsTwiceAsManyAfter) {
  static ShadowVerifier v;
  shadow_verifier_init(&v);
  uint32_t t = 0;
  EXPECT_EQ(feed(&v, 65535, 1, 1, &t), SHADOW_VERDICT_NONE) << "one evaluation per 65,536 frames";
  // This single frame completes the window of 65,536, and one good verdict is enough the first
  // time.
  EXPECT_EQ(feed(&v, 1, 1, 1, &t), SHADOW_VERDICT_GOOD);
  EXPECT_EQ(v.shadow_active, 1);
  EXPECT_NEAR(v.last_correlation, 1.0f, 0.01f);
  EXPECT_NEAR(v.last_ratio, 1.0f, 0.01f);

  // A silent shadow against an audible canon mix gives a level ratio of 0.00, the figure the
  // reason text quotes.
  EXPECT_EQ(feed(&v, 65536, 1, 0, &t), SHADOW_VERDICT_BAD);
  EXPECT_EQ(feed(&v, 65536, 1, 0, &t), SHADOW_VERDICT_BAD);
  EXPECT_EQ(v.shadow_active, 1);
  EXPECT_EQ(feed(&v, 65536, 1, 0, &t), SHADOW_VERDICT_BAD);
  EXPECT_EQ(v.shadow_active, 0);
  EXPECT_EQ(v.degrade_count, 1u);
  // The number of good verdicts needed has doubled from 1 to 2, so the shadow has to prove itself
  // for longer before it returns.
  EXPECT_EQ(v.required_good, 2);
  EXPECT_EQ(v.reason_pending, 1);
  EXPECT_NE(std::string(v.reason).find("level ratio 0.00"), std::string::npos) << v.reason;

  EXPECT_EQ(feed(&v, 65536, 1, 1, &t), SHADOW_VERDICT_GOOD);
  EXPECT_EQ(v.shadow_active, 0) << "two good verdicts needed now";
  EXPECT_EQ(feed(&v, 65536, 1, 1, &t), SHADOW_VERDICT_GOOD);
  EXPECT_EQ(v.shadow_active, 1);
}

TEST(ShadowVerifier, SilenceGivesNoVerdictAndSteadyLevelMismatchIsCalibrated) {
  static ShadowVerifier v;
  shadow_verifier_init(&v);
  uint32_t t = 0;
  // Three whole windows pass, but a level of at most 0.0003 is too quiet to judge, so they count
  // neither for nor against the shadow.
  EXPECT_EQ(feed(&v, 65536 * 3, 0.001f, 0.001f, &t), SHADOW_VERDICT_NONE);
  EXPECT_EQ(v.shadow_active, 0);

  shadow_verifier_init(&v);
  // The shadow runs 1.5x hot: three steady ratios calibrate the gain.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(feed(&v, 65536, 1, 1.5f, &t), SHADOW_VERDICT_NONE);
  EXPECT_EQ(v.calibrated, 1);
  // The gain is the inverse of the steady ratio, 1 / 1.5 = 0.667, which brings the shadow down to
  // the canon level.
  EXPECT_NEAR(v.gain, 1.0f / 1.5f, 0.02f);
}

// Runs a scene with the shadow off or on and returns the last 10,000 frames
// of output and, for the shadow run, whether it engaged.
std::vector<int16_t> run_scene(bool shadow, void (*setup)(), int* active) {
  setenv("PSX_AUDIO_SHADOW", shadow ? "1" : "0", 1);
  spu_shadow_set_enabled(shadow ? 1 : 0);
  setup();
  std::vector<int16_t> out;
  // Popping every 2,000 frames stays below the queue's limit. The first window of 65,536 ends in
  // the 33rd pass, so the frames kept from the last pass come after the shadow has had its chance
  // to engage.
  for (int i = 0; i < 40; ++i) {
    run_frames(2000);
    out = pop_all();
  }
  SpuShadowInfo info;
  spu_shadow_get_info(&info);
  *active = info.active;
  unsetenv("PSX_AUDIO_SHADOW");
  return out;
}

void cd_only_scene() {
  reset_spu(0x8001);
  W(0x1B0, 0x7FFF);
  // Unequal volumes would expose a shadow that swapped the two channels.
  W(0x1B2, 0x6000);
  // Exactly the 40 * 2,000 frames that run_scene renders, so the CD input does not run out.
  std::vector<int16_t> cd(80000 * 2);
  for (int i = 0; i < 80000; ++i) {
    const double amp = 8000 + 4000 * std::sin(i * 2 * 3.14159 / 20000);
    cd[i * 2] = static_cast<int16_t>(amp * std::sin(i * 0.05));
    cd[i * 2 + 1] = static_cast<int16_t>(amp * std::cos(i * 0.05));
  }
  spu_cd_audio_push(cd.data(), 80000);
}

void reverb_only_scene() {
  reset_spu(0x8000);  // reverb writes off: the output is the work area read back
  W(0x1A2, 0xC000);   // work area 0x60000-0x7FFFF
  // 65,536 samples. One is used per reverb tick, 40,000 in the whole scene, so the read positions
  // never reach the end and wrap.
  std::vector<uint8_t> area(0x20000);
  for (size_t i = 0; i < area.size() / 2; ++i) {
    // The slow factor runs from 0.2 to 2.2, so the peak is about 19,800 and fits int16_t while the
    // level keeps changing for the verifier.
    const int16_t s = static_cast<int16_t>(9000 * std::sin(i * 0.01) * (1.2 + std::sin(i * 0.0007)));
    std::memcpy(&area[i * 2], &s, 2);
  }
  put_ram(0x60000, area);
  W(0x1F4, 0x100);  // mLAPF1 / mRAPF1
  W(0x1F6, 0x180);
  W(0x1F8, 0x200);
  W(0x1FA, 0x280);
  W(0x184, 0x7000);
  W(0x186, 0x7000);
}

// While the shadow is engaged the output still carries reverb and CD audio.
TEST(SpuShadow, EngagedShadowKeepsReverbAndCdAudio) {
  for (void (*scene)() : {cd_only_scene, reverb_only_scene}) {
    int active_off = 0, active_on = 0;
    const auto canon = run_scene(false, scene, &active_off);
    const auto shadow = run_scene(true, scene, &active_on);
    EXPECT_EQ(active_on, 1) << "the verifier engages the shadow";
    ASSERT_EQ(canon.size(), shadow.size());
    int peak = 0;
    for (size_t i = 0; i < canon.size(); ++i) {
      // The float mix and the integer mix round differently, so a difference of up to 2 is
      // allowed.
      ASSERT_NEAR(shadow[i], canon[i], 2) << "frame " << i / 2;
      peak = std::max(peak, std::abs(static_cast<int>(canon[i])));
    }
    // Without this, two silent outputs would pass the comparison.
    EXPECT_GT(peak, 1000) << "the scene is not silent";
  }
}

TEST(SpuShadow, SilentGameNeverEngagesAndVoicesFillTheTaps) {
  // Starts at a value that is neither on nor off, so the check also proves that run_scene filled
  // it in.
  int active = -1;
  run_scene(true, [] { reset_spu(0x8000); }, &active);
  EXPECT_EQ(active, 0);

  setenv("PSX_AUDIO_SHADOW", "1", 1);
  spu_shadow_set_enabled(1);
  reset_spu();
  put_ram(0x2000, encode_adpcm(std::vector<int16_t>(56, 5000), {0x04, 0x03}));
  // Pitch 0x0800 is half a sample per frame, so the tenth frame is at sample 4.5 and its tap shows
  // a fraction of 0.5.
  setup_voice(6, 0x2000, 0x0800);
  key_on(6);
  run_frames(10);
  ASSERT_EQ(spu_shadow_tap_count(), 10);
  const SpuShadowFrameTap& tap = spu_shadow_tap_buffer()[9];
  EXPECT_EQ(tap.spu_enabled, 1u);
  // The taps carry volumes as the registers hold them, at half scale.
  EXPECT_EQ(tap.main_l_half, 0x3FFF);
  EXPECT_EQ(tap.voices[6].played, 1);
  EXPECT_EQ(tap.voices[6].vol_l_half, 0x3FFF);
  EXPECT_FLOAT_EQ(tap.voices[6].frac, 0.5f);
  EXPECT_EQ(tap.voices[6].env, 0x7FFF);
  EXPECT_EQ(tap.voices[5].played, 0);
  unsetenv("PSX_AUDIO_SHADOW");
}

// Drives spu_shadow_process with hand-made taps: a shadow that matches the
// canon mix engages and replaces the frames; one that drifts away degrades
// once, with its message, and leaves the frames as rendered.
TEST(SpuShadow, ProcessEngagesReplacesAndDegrades) {
  setenv("PSX_AUDIO_SHADOW", "1", 1);
  spu_shadow_set_enabled(1);
  spu_shadow_reset();
  // The variable can go at this point: the shadow stays enabled for the rest of the test.
  unsetenv("PSX_AUDIO_SHADOW");
  static int16_t canon[2048 * 2];
  uint32_t t = 0;
  // One chunk: canon frames of a slowly varying level; the shadow's taps
  // carry `shadow_scale` of it as the part besides the voices.
  auto chunk = [&](float shadow_scale, int shadow_offset) {
    spu_shadow_tap_begin(2048);
    SpuShadowFrameTap* taps = spu_shadow_tap_buffer();
    SpuShadowWetTap* wet = spu_shadow_wet_buffer();
    for (int i = 0; i < 2048; ++i, ++t) {
      const int v = static_cast<int>(8000 + 3000 * std::sin(t * 2 * 3.14159 / 9000.0));
      canon[i * 2] = canon[i * 2 + 1] = static_cast<int16_t>(v);
      taps[i].spu_enabled = 1;
      // Stored at half scale, so 0x4000 doubles to 0x8000, which is unity.
      taps[i].main_l_half = taps[i].main_r_half = 0x4000;  // main volume 1.0
      // No voice is marked as played, so this part alone makes up the shadow's mix.
      wet[i].l = wet[i].r = static_cast<int32_t>(v * shadow_scale) + shadow_offset;
    }
    // The count has to be set before processing, because here the test and not the renderer filled
    // the taps.
    spu_shadow_set_tap_count(2048);
    spu_shadow_process(canon, 2048);
  };
  SpuShadowInfo info;
  // 32 * 2,048 = 65,536 frames, exactly one window, which ends in the good verdict that engages
  // the shadow.
  for (int i = 0; i < 32; ++i) chunk(1, 0);
  spu_shadow_get_info(&info);
  EXPECT_EQ(info.active, 1);
  // The offset of 3 is too small to upset the verifier but marks which mix ended up in the buffer.
  chunk(1, 3);
  // The counter has already moved past the chunk, so t - 2048 is its first frame.
  EXPECT_EQ(canon[0], static_cast<int16_t>(8000 + 3000 * std::sin((t - 2048) * 2 * 3.14159 / 9000.0)) + 3)
      << "engaged: the shadow's frames replace the rendered ones";

  // Capture has to start before the loop, since the message is printed in the middle of it when
  // the shadow degrades.
  testing::internal::CaptureStderr();
  int chunks = 0;
  // Degrading takes several bad windows. The limit of 128 chunks, four windows' worth, ends the
  // loop if it never happens.
  do {
    chunk(0, 0);
    spu_shadow_get_info(&info);
    ++chunks;
  } while (info.active && chunks < 32 * 4);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(info.active, 0);
  EXPECT_EQ(info.degrade_count, 1u);
  // The shadow's own frames would be 0 here, so a nonzero sample means the canon mix was kept.
  EXPECT_NE(canon[0], 0) << "the degrading chunk is left as rendered";
  EXPECT_NE(err.find("[spu_shadow] DEGRADED: reverting to canon SPU mix — shadow/canon "
                     "correlation"),
            std::string::npos)
      << err;
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(std::string(info.reason).rfind("shadow/canon correlation", 0), 0u);
  testing::internal::CaptureStderr();
  // Two more windows of the same mismatch.
  for (int i = 0; i < 64; ++i) chunk(0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "printed once";
}

TEST(AudioTrace, TapsCountersAndEvents) {
  audio_trace_init();
  // Four stereo pairs. The second is silent, the last too quiet to count as loud, and the first
  // has a magnitude of 32768, which the peak must hold without overflow.
  const int16_t frames[] = {-32768, 0, 0, 0, 100, -300, 5, 5};
  audio_trace_pcm(2, frames, 4);
  audio_trace_pcm(4, frames, 4);
  audio_trace_pcm(2, nullptr, 4);
  AudioTraceStats st;
  audio_trace_get_stats(&st);
  // The null call was ignored, and the frames sent to tap 4 are counted apart.
  EXPECT_EQ(st.taps[2].frames, 4u);
  EXPECT_EQ(st.taps[2].nonzero_frames, 3u);
  EXPECT_EQ(st.taps[2].loud_frames, 2u);
  EXPECT_EQ(st.taps[2].peak, 32768u);
  EXPECT_EQ(st.queue_lowater, 0u) << "never set";

  EXPECT_EQ(audio_trace_tap_rate(7), 44100);
  audio_trace_set_tap_rate(2, 48000);
  // A rate of 0 is ignored, so 48,000 stays in force.
  audio_trace_set_tap_rate(2, 0);
  EXPECT_EQ(audio_trace_tap_rate(2), 48000);

  // The number is stamped on the events recorded after this call.
  audio_trace_note_frame(77);
  // The second value of a pump event is the queue depth. 900 and then 300 set the high and low
  // marks.
  audio_trace_event(AUDIO_EV_PUMP, 0, 900);
  audio_trace_event(AUDIO_EV_PUMP, 0, 300);
  audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
  audio_trace_event(AUDIO_EV_MUTE, 0, 0);
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.pump_calls, 2u);
  EXPECT_EQ(st.queue_hiwater, 900u);
  EXPECT_EQ(st.queue_lowater, 300u);
  EXPECT_EQ(st.underruns, 1u);
  EXPECT_EQ(st.mute_events, 1u);
  EXPECT_EQ(st.events_recorded, 4u);
  AudioTraceEvent ev[8];
  // With room for fewer events than are held, the newest ones are returned, oldest first.
  ASSERT_EQ(audio_trace_events_get(ev, 2), 2u);
  EXPECT_EQ(ev[0].type, AUDIO_EV_UNDERRUN);
  EXPECT_EQ(ev[1].type, AUDIO_EV_MUTE);
  EXPECT_EQ(ev[1].host_frame, 77u);
  EXPECT_EQ(audio_trace_dump_wav(0, "/tmp/x.wav", 0, 10), -1);
}

TEST(AudioTrace, SpuFeedsItsTaps) {
  audio_trace_init();
  reset_spu(0x0000);  // SPU off: tap 3 stays empty
  run_frames(100);
  EXPECT_EQ(audio_trace_tap_total(0), 100u);
  // Tap 3 receives frames only while the SPU is enabled; tap 0 counts them in both cases.
  EXPECT_EQ(audio_trace_tap_total(3), 0u);
  W(0x1AA, 0x8000);
  run_frames(50);
  EXPECT_EQ(audio_trace_tap_total(3), 50u);

  // Moves the clock to a time that the push event can be recognised by. The event keeps its low 32
  // bits.
  psx_cycle_count += 0x1234;
  const uint32_t now = static_cast<uint32_t>(psx_cycle_count);
  const int16_t cd[] = {1, 2, 3, 4};
  spu_cd_audio_push(cd, 2);
  EXPECT_EQ(audio_trace_tap_total(1), 2u);
  AudioTraceEvent ev[2];
  ASSERT_EQ(audio_trace_events_get(ev, 2), 2u);
  EXPECT_EQ(ev[0].type, AUDIO_EV_SPU_WRITE);
  // Register writes are recorded under their full bus address, with the value written beside it.
  EXPECT_EQ(ev[0].value, 0x1F801DAAu);
  EXPECT_EQ(ev[0].aux, 0x8000u);
  EXPECT_EQ(ev[1].type, AUDIO_EV_CD_PUSH);
  EXPECT_EQ(ev[1].value, now);
  EXPECT_EQ(ev[1].aux, 2u);
}

}  // namespace
