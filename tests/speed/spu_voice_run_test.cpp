// The voice-by-voice renderer plays the frames of a block between envelope
// steps as one run, up to and with the frame that ends the block. Voice states that only a restored savestate brings (whole
// samples carried in the pitch counter inside a block, envelope counters just
// below a step, a block's last position) must play exactly as on the
// frame-by-frame reference: output frames and the state image after every
// step are compared.
//
// Inside such a run, frames of a voice with fixed volumes are played four at
// a time with 16-bit multiply-adds. Their sums and outputs must be the
// frame-by-frame arithmetic's for samples and volumes of both signs at
// their extremes, ramps up and down, and run lengths not a multiple of 4;
// a level outside 0 to 0x7FFF leaves the run to the frame-by-frame loop.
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
  // ADSR high register: sustain falling linearly at rate 60 (a level step
  // every 16th tick) unless a case names another.
  uint16_t adsr_hi = (1 << 14) | (60 << 6);
};

constexpr size_t kPitchCounterOff = 86, kEnvCounterOff = 97;

// The output and the state images of a fast run against the reference run.
template <typename P>
void expect_same_play(const P& ref, const P& fast) {
  ASSERT_FALSE(ref.pcm.empty());
  ASSERT_EQ(fast.pcm.size(), ref.pcm.size());
  size_t first = 0;
  while (first < ref.pcm.size() && fast.pcm[first] == ref.pcm[first]) ++first;
  EXPECT_EQ(first, ref.pcm.size()) << "output differs first at sample " << first;
  EXPECT_TRUE(fast.snaps == ref.snaps) << "state images differ";
}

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
    W(static_cast<uint32_t>(v) * 16 + 10, r.adsr_hi);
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
      // Runs that end with the frame that ends the block: exactly at its
      // end, or with a part of a sample carried into the next one.
      {"one sample a frame ending exactly at the block's end", 0, 0x0000, 0, 0x1000},
      {"almost four samples a frame from the block's start", 0, 0x0001, 0, 0x3FFF},
      {"two samples a frame from an odd position", 1, 0x0800, 0, 0x2000},
      {"just under one sample a frame", 4, 0x0FFF, 0, 0x0FFF},
      // Settled envelopes (sustain at the top rising, or at 0 falling): each
      // tick restarts the counter or adds to it, through whole runs.
      {"settled at the top, a restart every tick", 3, 0x0100, 0, 0x1000, 0x0000},
      {"settled at the top, a restart every eighth tick, counter one below", 10, 0x0200, 0x7FFF, 0x0C00, 60 << 6},
      {"settled at the top, restarts thousands of ticks apart", 0, 0x0000, 0x1234, 0x0800, 100 << 6},
      {"settled at 0, falling", 7, 0x0400, 0x4000, 0x1800, 1 << 14},
  };
  for (const Restored& r : cases) {
    SCOPED_TRACE(r.name);
    const Played ref = play(r, true);
    const Played fast = play(r, false);
    expect_same_play(ref, fast);
  }
}

// A run of a voice whose pitch advances at most one sample a frame goes on
// through the blocks that follow its own: each is decoded before the first
// frame that starts in it, with its loop-end event held at that frame. Loop
// ends with and without repeat, envelope ramps and steps, a block in the
// reverb work area or under the armed interrupt ahead of the run, and
// chunks far longer than the blocks one run may span must play, stop, raise,
// record and capture (voices 1 and 3 into sound RAM, silent once stopped)
// as on the frame-by-frame reference, also for voices that read their blocks
// from a sample bank (a bound voice of the chip and private voices).
struct Widened {
  const char* name;
  uint16_t pitch;
  std::vector<uint8_t> flags;  // flag byte of each of the tone's blocks
  uint16_t adsr_lo = 0x00FF, adsr_hi = 0x0000;
  uint16_t spucnt = 0x8000;
  int32_t rev_base_block = -1;  // the reverb work area from this block of the tone on
  int32_t irq_block = -1;       // the interrupt address at this block of the tone
  // The tone also in a sample bank, played by voice 2 (bound to it) and by
  // two private voices (one of them sending to the reverb).
  bool bank = false;
};

struct WidePlayed {
  std::vector<int16_t> pcm;
  std::vector<uint8_t> snaps;
  std::vector<SpuEvent> events;
  std::vector<uint8_t> ram;  // sound RAM at the end: capture buffers and the reverb work area
};

WidePlayed play_widened(const Widened& c, bool reference) {
  spu_detail::set_render_reference(reference ? 1 : 0);
  reset_spu(0x8000);
  spu_event_reset();
  constexpr uint32_t kTone = 0x2000;
  std::vector<int16_t> tone(28 * c.flags.size());
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(11000 * std::sin(static_cast<double>(i) * 0.23)));
  put_ram(kTone, encode_adpcm(tone, c.flags));
  if (c.rev_base_block >= 0) W(0x1A2, static_cast<uint16_t>((kTone + 16 * c.rev_base_block) / 8));
  if (c.irq_block >= 0) W(0x1A4, static_cast<uint16_t>((kTone + 16 * c.irq_block + 8) / 8));
  // Voice 1 plays voice 0's notes with its volume in sweep mode, so that its
  // blocks are decoded one by one: the two meet each loop end in the same
  // frame, voice 0's event first.
  for (int v = 0; v < 4; ++v) {
    setup_voice(v, kTone, static_cast<uint16_t>(c.pitch - (v == 1 ? 0 : v * 0x21)));
    W(static_cast<uint32_t>(v) * 16 + 8, c.adsr_lo);
    W(static_cast<uint32_t>(v) * 16 + 10, c.adsr_hi);
  }
  W(16 + 0, 0x8000 | 0x7F);
  W(0x1AA, c.spucnt);
  if (c.bank) {
    // The bank holds the tone at the same address as sound RAM.
    std::vector<uint8_t> bank(kTone, 0);
    const std::vector<uint8_t> blocks = encode_adpcm(tone, c.flags);
    bank.insert(bank.end(), blocks.begin(), blocks.end());
    EXPECT_EQ(spu_register_sample_bank(9, bank.data(), static_cast<uint32_t>(bank.size())), 1);
    EXPECT_EQ(spu_bind_next_voice_bank(2, 9), 1);
    for (int p = 0; p < 2; ++p) {
      const uint16_t regs[8] = {0x2000, 0x3000, static_cast<uint16_t>(c.pitch - p * 0x45), kTone / 8,
                                c.adsr_lo, c.adsr_hi, 0, 0};
      EXPECT_EQ(spu_private_voice_play(p * 7, 9, regs, p * 2), 1);
    }
  }
  W(0x188, 0x000F);
  WidePlayed out;
  for (uint64_t cycles : {768ull, 768ull * 7 + 5, 768ull * 300, 768ull * 2048, 768ull * 4096, 768ull * 61}) {
    run_cycles(cycles);
    const std::vector<int16_t> pcm = pop_all();
    out.pcm.insert(out.pcm.end(), pcm.begin(), pcm.end());
    const std::vector<uint8_t> snap = snapshot();
    out.snaps.insert(out.snaps.end(), snap.begin(), snap.end());
  }
  out.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
  out.events.resize(static_cast<size_t>(spu_event_total()));
  out.events.resize(spu_event_get(out.events.data(), static_cast<uint32_t>(out.events.size())));
  spu_detail::set_render_reference(0);
  return out;
}

TEST(SpuVoiceRuns, RunsThroughFollowingBlocksPlayAsOnTheReference) {
  const std::vector<uint8_t> loop3 = {0x04, 0x00, 0x03};
  const std::vector<uint8_t> loop9 = {0x04, 0, 0, 0, 0, 0, 0, 0, 0x03};
  const Widened cases[] = {
      {"one sample a frame, a loop of three blocks", 0x1000, loop3},
      {"just under one sample a frame, a loop of nine", 0x0FFF, loop9},
      {"about half a sample a frame", 0x0801, loop9},
      {"a few samples a chunk", 0x0023, loop3},
      {"just over one sample a frame (runs stay in their block)", 0x1001, loop9},
      {"one and a half samples a frame: whole samples carried at block ends", 0x1800, loop9},
      {"a loop end without repeat: release and stop mid-run", 0x0C00, {0x04, 0, 0, 0, 0, 0x01}},
      {"a loop end without repeat on the first block", 0x0900, {0x01, 0x00}},
      {"a linear attack rising through the blocks", 0x0E00, loop9, 0x3AFF, 0x0000},
      {"an exponential attack past 0x6000", 0x0E00, loop9, 0xBAFF, 0x0000},
      {"sustain falling a step every 16th tick", 0x0F00, loop9, 0x00FF, (1 << 14) | (60 << 6)},
      {"sustain falling linearly at a step a tick", 0x0A00, loop9, 0x00FF, (1 << 14) | (0x20 << 6)},
      {"a block of the loop in the reverb work area", 0x0E00, loop9, 0x00FF, 0x0000, 0x8080, 6},
      {"the armed interrupt on a block of the loop", 0x0E00, loop9, 0x00FF, 0x0000, 0x8040, -1, 5},
      {"from a sample bank: one sample a frame", 0x1000, loop3, 0x00FF, 0x0000, 0x8000, -1, -1, true},
      {"from a sample bank: about half a sample a frame", 0x0801, loop9, 0x00FF, 0x0000, 0x8080, -1, -1, true},
      {"from a sample bank: release and stop mid-run", 0x0C00, {0x04, 0, 0, 0, 0, 0x01}, 0x00FF, 0x0000, 0x8000,
       -1, -1, true},
      {"from a sample bank: a linear attack", 0x0E00, loop9, 0x3AFF, 0x0000, 0x8000, -1, -1, true},
  };
  for (const Widened& c : cases) {
    SCOPED_TRACE(c.name);
    const WidePlayed ref = play_widened(c, true);
    const WidePlayed fast = play_widened(c, false);
    expect_same_play(ref, fast);
    EXPECT_TRUE(fast.ram == ref.ram) << "sound RAM differs";
    ASSERT_EQ(fast.events.size(), ref.events.size());
    for (size_t i = 0; i < ref.events.size(); ++i) {
      EXPECT_EQ(std::memcmp(&fast.events[i], &ref.events[i], sizeof(SpuEvent)), 0)
          << "event " << i << ": kind " << int(ref.events[i].kind) << " voice " << int(ref.events[i].voice)
          << " frame " << ref.events[i].frame << " against kind " << int(fast.events[i].kind) << " voice "
          << int(fast.events[i].voice) << " frame " << fast.events[i].frame;
    }
  }
}

struct FourRun {
  const char* name;
  uint32_t counter, pitch;
  int frames;
  int32_t level, step;
  int played;  // frames the four-at-a-time path plays
};

// Frame k of a run as the frame-by-frame loop works it out.
int32_t frame_out(const int16_t* buf, uint32_t at, int32_t level) {
  const int16_t* s = buf + (at >> 12);
  const int i = static_cast<int>((at >> 4) & 0xFF);
  const int32_t sample = (spu_gauss_table[255 - i] * s[0] + spu_gauss_table[511 - i] * s[1] +
                          spu_gauss_table[256 + i] * s[2] + spu_gauss_table[i] * s[3]) >> 15;
  return (sample * level) >> 15;
}

TEST(SpuVoiceRuns, FramesFourAtATimeSumAsFrameByFrame) {
  const FourRun runs[] = {
      {"full level, one sample a frame", 0x0000, 0x1000, 28, 0x7FFF, 0, 28},
      {"slow pitch through every phase", 0x0123, 0x000D, 2048, 0x7FFF, 0, 2048},
      {"pitch 0", 0x0AB0, 0, 1001, 0x4000, 0, 1001},
      {"ramp up to the top", 0x0000, 0x0321, 102, 0x7FFF - 101 * 321, 321, 102},
      {"ramp down to 0", 0x0FFF, 0x0123, 63, 62 * 500, -500, 63},
      {"three frames", 0x0000, 0x1000, 3, 0x7FFF, 0, 3},
      // The frame after the last would read past the block.
      {"four samples a frame to the block's end, three past the fours", 0x0FFF, 0x3FFF, 7, 0x7FFF, 0, 7},
      {"a level past 0x7FFF at the ramp's end", 0x0000, 0x0400, 64, 0x7F00, 8, 0},
      {"a level below 0 at the ramp's end", 0x0000, 0x0400, 64, 100, -2, 0},
  };
  // Volumes of both signs, small negative ones among them (where a high
  // half left set would add one to a product before the shift).
  std::vector<int32_t> vols = {-32768, 32767, 0, 1, -1};
  for (int v = -2; v >= -64; --v) vols.push_back(v);
  uint64_t seed = 12345;
  for (const FourRun& r : runs) {
    SCOPED_TRACE(r.name);
    for (int round = 0; round < 8; ++round) {
      // Sample extremes first, random samples after.
      int16_t buf[31] = {-32768, 32767, -32768, 32767, -1, 1};
      for (int i = 6; i < 31; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        buf[i] = static_cast<int16_t>(seed >> 48);
      }
      for (size_t vi = 0; vi + 1 < vols.size(); vi += 2) {
        const int32_t vl = vols[vi], vr = vols[vi + 1];
        std::vector<int32_t> sum_l(r.frames, 7), sum_r(r.frames, -7), copy(r.frames, 0);
        const int played = spu_detail::run_by_fours(buf, r.counter, r.pitch, r.frames, r.level, r.step, vl, vr,
                                                     sum_l.data(), sum_r.data(), copy.data());
        ASSERT_EQ(played, r.played);
        for (int k = 0; k < r.frames; ++k) {
          const int32_t out = frame_out(buf, r.counter + static_cast<uint32_t>(k) * r.pitch, r.level + k * r.step);
          const bool ran = k < played;
          ASSERT_EQ(copy[k], ran ? out : 0) << "frame " << k;
          ASSERT_EQ(sum_l[k], ran ? 7 + ((vl * out) >> 15) : 7) << "frame " << k << " volume " << vl;
          ASSERT_EQ(sum_r[k], ran ? -7 + ((vr * out) >> 15) : -7) << "frame " << k << " volume " << vr;
        }
      }
    }
  }
}

}  // namespace
