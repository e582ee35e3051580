// A chunk whose voices ran voice by voice mixes the rest in passes over the
// chunk (dry sums, noise and capture buffers; reverb; main volumes, events
// and output) unless a frame's steps must run in frame order: shadow taps,
// an armed interrupt, CD audio in the ring, a reverb work area reaching down
// to the capture buffers, or a capture position that a state left odd. On
// both sides of each of those, output, sound RAM, SPU state and the CD
// underflow count must be the frame-by-frame reference's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "devices/spu_internal.h"
#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

struct MixScene {
  const char* name;
  uint16_t cnt;          // SPUCNT (enabled; bit 7 reverb writes, 6 interrupt, 2 and 0 CD audio)
  uint16_t rev_base;     // REV_BASE (8-byte units)
  uint32_t capture_pos;  // the capture position the scene starts from
  int cd_played;         // CD frames pushed and played before the scene
  int cd_queued;         // CD frames in the ring when it starts
  uint16_t irq_unit;     // the interrupt address (8-byte units)
};

struct Mixed {
  std::vector<int16_t> pcm;
  std::vector<uint8_t> snaps;
  std::vector<uint8_t> ram;
  uint64_t underflow;
};

// A room-sized reverb configuration.
const uint16_t kRoom[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
                            0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
                            0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};

std::vector<int16_t> cd_ramp(int frames, int from) {
  std::vector<int16_t> cd(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    cd[2 * i] = static_cast<int16_t>(((from + i) * 37) % 20000 - 10000);
    cd[2 * i + 1] = static_cast<int16_t>(((from + i) * 91) % 20000 - 10000);
  }
  return cd;
}

Mixed mix(const MixScene& sc, bool reference) {
  spu_detail::set_render_reference(reference ? 1 : 0);
  reset_spu(0x8001);
  W(0x1B0, 0x6000);
  W(0x1B2, 0x5000);
  if (sc.cd_played > 0) {
    spu_cd_audio_push(cd_ramp(sc.cd_played, 0).data(), sc.cd_played);
    run_frames(static_cast<uint64_t>(sc.cd_played) + 10);
  }
  std::vector<int16_t> tone(28 * 4);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(20000 * std::sin(static_cast<double>(i) * 0.31)));
  put_ram(0x2000, encode_adpcm(tone, {0x04, 0, 0, 0x03}));
  for (int v = 0; v < 4; ++v) setup_voice(v, 0x2000, static_cast<uint16_t>(0x0900 + v * 0x155));
  W(0x198, 0x000F);
  W(0x184, 0x4000);
  W(0x186, 0x4000);
  W(0x1A2, sc.rev_base);
  for (int i = 0; i < 32; ++i) W(0x1C0 + i * 2, kRoom[i]);
  W(0x1A4, sc.irq_unit);
  if (sc.cd_queued > 0) spu_cd_audio_push(cd_ramp(sc.cd_queued, 500).data(), sc.cd_queued);
  spu_detail::g_spu.capture_pos = sc.capture_pos;
  W(0x1AA, sc.cnt);
  W(0x188, 0x000F);
  pop_all();
  Mixed m;
  for (uint64_t frames : {1, 511, 2048, 3000, 700, 4096}) {
    run_frames(frames);
    const std::vector<int16_t> pcm = pop_all();
    m.pcm.insert(m.pcm.end(), pcm.begin(), pcm.end());
    const std::vector<uint8_t> snap = snapshot();
    m.snaps.insert(m.snaps.end(), snap.begin(), snap.end());
  }
  m.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
  SpuDebugInfo info;
  spu_debug_info(&info);
  m.underflow = info.cd_underflow_frames;
  spu_detail::set_render_reference(0);
  return m;
}

TEST(SpuMixPasses, EachSideOfTheFrameOrderConditionsMixesAsTheReference) {
  // Interrupt unit 0x0800 (0x4000) is one that nothing reads or writes;
  // 0x0120 (0x900) lies in voice 1's capture buffer.
  const MixScene scenes[] = {
      {"passes: reverb writes, work area at the top", 0x8080, 0xFB28, 0x000, 0, 0, 0x0800},
      {"passes: capture position two bytes from the buffers' end", 0x8080, 0xFB28, 0x3FE, 0, 0, 0x0800},
      {"frame order: odd capture position", 0x8080, 0xFB28, 0x3FD, 0, 0, 0x0800},
      {"frame order: work area from byte 0, over the capture buffers", 0x8000, 0x0000, 0x100, 0, 0, 0x0800},
      {"passes: work area from byte 0x1000", 0x8000, 0x0200, 0x100, 0, 0, 0x0800},
      {"frame order: CD audio in the ring, into the reverb", 0x8085, 0xFB28, 0x000, 0, 9000, 0x0800},
      {"passes: CD ring run dry, underflows counted", 0x8081, 0xFB28, 0x000, 300, 0, 0x0800},
      {"frame order: interrupt armed at an idle unit", 0x80C0, 0xFB28, 0x000, 0, 0, 0x0800},
      {"frame order: interrupt armed in a capture buffer", 0x80C0, 0xFB28, 0x000, 0, 0, 0x0120},
  };
  for (const MixScene& sc : scenes) {
    SCOPED_TRACE(sc.name);
    const Mixed fast = mix(sc, false);
    const Mixed ref = mix(sc, true);
    ASSERT_EQ(fast.pcm.size(), ref.pcm.size());
    size_t first = 0;
    while (first < ref.pcm.size() && fast.pcm[first] == ref.pcm[first]) ++first;
    EXPECT_EQ(first, ref.pcm.size()) << "output differs first at sample " << first;
    EXPECT_TRUE(fast.snaps == ref.snaps) << "state images differ";
    EXPECT_TRUE(fast.ram == ref.ram) << "sound RAM differs";
    EXPECT_EQ(fast.underflow, ref.underflow);
  }
}

}  // namespace
