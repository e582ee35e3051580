// The voice-by-voice renderer plays the frames of a block between envelope
// steps as one run. Voice states that only a restored savestate brings (whole
// samples carried in the pitch counter inside a block, envelope counters just
// below a step, a block's last position) must play exactly as on the
// frame-by-frame reference: output frames and the state image after every
// step are compared.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/spu_internal.h"
#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

struct Restored {
  const char* name;
  uint32_t position;     // sample position in the block
  uint32_t counter;      // pitch counter (4096 = one sample)
  uint32_t env_counter;  // envelope counter (a step at 0x8000)
  uint16_t pitch;
};

constexpr size_t kPitchCounterOff = 86, kEnvCounterOff = 97;

struct Played {
  std::vector<int16_t> pcm;
  std::vector<uint8_t> snaps;
};

Played play(const Restored& r, bool reference) {
  spu_detail::set_render_reference(reference ? 1 : 0);
  reset_spu(0x8000);
  std::vector<int16_t> tone(28 * 6);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(12000 * std::sin(static_cast<double>(i) * 0.37)));
  put_ram(0x2000, encode_adpcm(tone, {0x04, 0, 0, 0, 0, 0x03}));
  for (int v = 0; v < 4; ++v) {
    setup_voice(v, 0x2000, static_cast<uint16_t>(r.pitch + v * 0x111));
    // Sustain falling linearly at rate 60: a level step every 16th tick.
    W(static_cast<uint32_t>(v) * 16 + 10, static_cast<uint16_t>((1 << 14) | (60 << 6)));
  }
  W(0x188, 0x000F);
  run_cycles(768 * 40);
  std::vector<uint8_t> s = snapshot();
  for (int v = 0; v < 4; ++v) {
    set_field<uint32_t>(&s, voice_off(v) + kPositionOff, r.position);
    set_field<uint32_t>(&s, voice_off(v) + kPitchCounterOff, r.counter + static_cast<uint32_t>(v) * 0x10);
    set_field<uint32_t>(&s, voice_off(v) + kEnvCounterOff, r.env_counter);
  }
  EXPECT_EQ(spu_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
  pop_all();
  Played out;
  for (uint64_t cycles : {768ull, 768ull * 3 + 100, 768ull * 50, 768ull * 2500}) {
    run_cycles(cycles);
    const std::vector<int16_t> pcm = pop_all();
    out.pcm.insert(out.pcm.end(), pcm.begin(), pcm.end());
    const std::vector<uint8_t> snap = snapshot();
    out.snaps.insert(out.snaps.end(), snap.begin(), snap.end());
  }
  spu_detail::set_render_reference(0);
  return out;
}

TEST(SpuVoiceRuns, RestoredCountersAndPositionsPlayAsOnTheReference) {
  const Restored cases[] = {
      {"two whole samples carried inside the block", 3, 0x2123, 0, 0x1000},
      {"exactly one sample carried at the block's start", 0, 0x1000, 0, 0x0800},
      {"five samples carried near the block's end", 20, 0x5FFF, 0, 0x3FFF},
      {"envelope counter one below a step", 12, 0x0FFF, 0x7FFF, 0x0001},
      {"pitch 0 at the block's last position", 27, 0x0800, 0x7F00, 0},
      {"envelope counter with bit 15 set", 5, 0x0100, 0x9000, 0x0C00},
  };
  for (const Restored& r : cases) {
    SCOPED_TRACE(r.name);
    const Played ref = play(r, true);
    const Played fast = play(r, false);
    ASSERT_FALSE(ref.pcm.empty());
    ASSERT_EQ(fast.pcm.size(), ref.pcm.size());
    size_t first = 0;
    while (first < ref.pcm.size() && fast.pcm[first] == ref.pcm[first]) ++first;
    EXPECT_EQ(first, ref.pcm.size()) << "output differs first at sample " << first;
    EXPECT_TRUE(fast.snaps == ref.snaps) << "state images differ";
  }
}

}  // namespace
