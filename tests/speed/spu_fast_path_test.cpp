// The sound processor's voice-by-voice renderer against the frame-by-frame
// reference renderer. Every case is played twice from a fresh SPU, once on
// each path, and must give the same output frames, events, sound RAM,
// savestate images (after every step), statistics, interrupt and shadow
// taps. The block decoder's memo is checked against the decoder, and the
// chunks the fast renderer must give back are named.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "devices/audio_trace.h"
#include "support/crc32.h"
#include "devices/spu_internal.h"
#include "devices/spu_shadow.h"
#include "devices/tools/spu_script_lib.h"
#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

// Deterministic numbers for sample data and the generated cases.
struct Rng {
  // The whole state is this one word, so a generator started from the same seed repeats its
  // sequence exactly; both plays of a case rely on that to get identical input.
  uint64_t s;
  uint32_t next() {
    // The multiplication and addition wrap modulo 2^64, which is defined for unsigned types and is
    // part of the sequence.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat with short periods, so the upper ones are taken. The
    // shift by 33 leaves 31 bits, so bit 31 of the result is always 0; a mask drawn from here
    // still covers voices 0 to 23.
    return static_cast<uint32_t>(s >> 33);
  }
  // A plain remainder, giving 0 to n - 1. n must not be 0, as that would divide by zero.
  uint32_t below(uint32_t n) { return next() % n; }
};

// ---- Sample data ---------------------------------------------------------

enum Sample {
  kTone,        // looping filter-0 sine, 8 blocks
  kFiltered,    // random blocks, every filter and shift, loop from block 2
  kOneShot,     // random blocks, ends without repeat
  kTinyLoop,    // one block looping onto itself
  kMovingLoop,  // two loop-start blocks, then a loop end with repeat
  kRamEnd,      // runs off the end of sound RAM into the capture area
  kCapture,     // starts inside the capture buffers
  kReverbArea,  // lies inside the reverb work area
  // Sizes kSampleAddr and bounds the sample drawn in random_case, so a new sample goes above this
  // line and also needs an address and a line in put_samples.
  kSampleCount
};

// Byte addresses in the order of the enum. The voice register takes the address divided by 8, so
// each entry must be a multiple of 8. kRamEnd at 0x7FFE0 has room for exactly its two 16-byte
// blocks before 0x80000, and kReverbArea lies 0x2000 above the base in kReverbBase.
constexpr uint32_t kSampleAddr[kSampleCount] = {0x2000, 0x3000, 0x4000, 0x5000,
                                                0x6000, 0x7FFE0, 0x0200, 0x7E000};
// In the register's 8-byte units: 0x7C000 / 8 = 0xF800.
constexpr uint16_t kReverbBase = 0x7C000 / 8;

// Writes straight into sound RAM with no range check, so addr + blocks * 16 must stay inside it.
// Blocks beyond the end of `flags` get flag byte 0.
void put_random_blocks(Rng* rng, uint32_t addr, int blocks, const std::vector<uint8_t>& flags) {
  uint8_t* ram = spu_get_ram_ptr();
  for (int b = 0; b < blocks; ++b) {
    uint8_t* blk = ram + addr + b * 16;
    // The high nibble runs from 0 to 6 and the low one from 0 to 15, so the headers include
    // filters above 4 and shifts above 12, which ordinary encoders do not produce.
    blk[0] = static_cast<uint8_t>((rng->below(7) << 4) | rng->below(16));
    blk[1] = b < static_cast<int>(flags.size()) ? flags[b] : 0;
    for (int i = 2; i < 16; ++i) blk[i] = static_cast<uint8_t>(rng->next());
  }
}

void put_samples() {
  // One generator serves the random samples below in turn, so reordering the calls or changing a
  // block count alters the data of the samples after it.
  Rng rng{12345};
  // A block decodes to 28 samples, so this is 224 samples. With a period of 56 that is exactly
  // four sine periods, and the jump from the last block to the first has no step in it.
  std::vector<int16_t> sine(28 * 8);
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<int16_t>(std::lround(14000 * std::sin(i * 2 * M_PI / 56)));
  // Flag 0x04 marks the loop start and 0x03 an end that repeats; the one-shot sample below ends
  // with 0x01, an end without repeat.
  put_ram(kSampleAddr[kTone], encode_adpcm(sine, {0x04, 0, 0, 0, 0, 0, 0, 0x03}));
  put_random_blocks(&rng, kSampleAddr[kFiltered], 16,
                    {0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03});
  put_random_blocks(&rng, kSampleAddr[kOneShot], 6, {0, 0, 0, 0, 0, 0x01});
  put_random_blocks(&rng, kSampleAddr[kTinyLoop], 1, {0x07});
  put_random_blocks(&rng, kSampleAddr[kMovingLoop], 4, {0x04, 0x04, 0, 0x03});
  // Neither block has an end flag, so a voice is not stopped or looped here and reads on past the
  // last byte of sound RAM.
  put_random_blocks(&rng, kSampleAddr[kRamEnd], 2, {0x04, 0});
  put_random_blocks(&rng, kSampleAddr[kCapture], 4, {0x04, 0, 0, 0x03});
  put_random_blocks(&rng, kSampleAddr[kReverbArea], 4, {0x04, 0, 0, 0x03});
}

// ---- Cases ---------------------------------------------------------------

struct VoiceSet {
  // Raw register values that play() writes unchanged. The cases fill this struct by position, so
  // the order of the members matters. A volume with bit 15 set selects a sweep instead of a fixed
  // level.
  uint16_t vol_l, vol_r, pitch, adsr_lo, adsr_hi;
  Sample sample;
};

// Written in order to registers 0x1C0 to 0x1FE, one halfword each. The script in
// ScriptOutputMatchesTheRecordedOutput sets the same values but leaves out the zeros.
constexpr uint16_t kRoomPreset[32] = {
    0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
    0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};

// The defaults describe a plain run: SPU on, no noise, reverb or modulation, fixed main volume. A
// case changes just what it is about.
struct Case {
  std::string name;
  uint16_t spucnt = 0x8000;
  std::vector<VoiceSet> voices;  // voice v plays voices[v]
  // Bit v stands for voice v in these masks and in the two below. play() splits each one into a
  // low and a high 16-bit register write.
  uint32_t non = 0, eon = 0, pmon = 0;
  uint32_t key_off = 0;  // keyed off in the middle of a block
  uint32_t rekey = 0;    // keyed on again while playing
  uint16_t main_l = 0x3FFF, main_r = 0x3FFF;
  // In 8-byte units, like the register. It has no effect unless bit 6 (0x40) of spucnt arms the
  // interrupt.
  uint16_t irq_addr = 0;
  bool shadow = false;
  // Run between the steps of the schedule (step 0 before the first one).
  void (*at_step)(int step) = nullptr;
};

Case named(std::string name, uint16_t spucnt = 0x8000) {
  Case c;
  c.name = std::move(name);
  c.spucnt = spucnt;
  return c;
}

// `count` voices of one setting, the pitch rising by `pitch_step` per voice.
std::vector<VoiceSet> spread(VoiceSet v, int count, int pitch_step) {
  std::vector<VoiceSet> out;
  for (int i = 0; i < count; ++i) {
    VoiceSet x = v;
    // The cast keeps 16 bits, so a large step wraps rather than saturates. For example kPlain
    // (0x1000) with step 0x150 gives the 24th voice 0x1000 + 23 * 0x150 = 0x2E30.
    x.pitch = static_cast<uint16_t>(v.pitch + i * pitch_step);
    out.push_back(x);
  }
  return out;
}

// The arguments are not masked, so one out of range spills into its neighbour: attack_exp is 0 or
// 1, attack 0 to 127, decay and sustain_level 0 to 15. adsr_lo(0, 0x50, 15, 15) gives 0x50FF, and
// the 0x00FF used in many cases is adsr_lo(0, 0, 15, 15).
constexpr uint16_t adsr_lo(int attack_exp, int attack, int decay, int sustain_level) {
  return static_cast<uint16_t>((attack_exp << 15) | (attack << 8) | (decay << 4) | sustain_level);
}
// Unmasked as well: sus_rate is 0 to 127, rel_rate 0 to 31, the others 0 or 1. Bit 13 stays clear.
// adsr_hi(0, 1, 20, 0, 0) is 0x4000 | 20 << 6 = 0x4500, a linear fall at rate 20.
constexpr uint16_t adsr_hi(int sus_exp, int sus_dec, int sus_rate, int rel_exp, int rel_rate) {
  return static_cast<uint16_t>((sus_exp << 15) | (sus_dec << 14) | (sus_rate << 6) | (rel_exp << 5) |
                               rel_rate);
}

const VoiceSet kPlain = {0x3FFF, 0x2000, 0x1000, 0x00FF, 0x0000, kTone};

// Restores a savestate whose voices hold values the engine only meets after
// a restore: a carried pitch counter at the end of a block, an envelope
// level above 0x7FFF, a counter with bit 15 set, an attack at the top.
void restore_odd_voices(int step) {
  // Step 1 is the first call after the voices have been keyed on and have run. Patching a snapshot
  // of that live state keeps the remaining fields consistent with each other.
  if (step != 1) return;
  auto s = snapshot();
  // A block's samples have positions 0 to 27, so 28 is one past the last; voice 5 below gets 27,
  // the last valid one.
  set_field<uint32_t>(&s, voice_off(0) + kPositionOff, 28);
  // The fields of the image are packed without padding, which is why they sit at odd offsets. The
  // numeric offsets must follow any change of the savestate layout.
  set_field<uint32_t>(&s, voice_off(0) + 86, 0x12345);
  set_field<uint16_t>(&s, voice_off(1) + 95, 0xFFFF);
  set_field<uint8_t>(&s, voice_off(1) + kEnvPhaseOff, 2);
  set_field<uint32_t>(&s, voice_off(2) + 97, 0x8000);
  set_field<uint16_t>(&s, voice_off(3) + 95, 0x7FFF);
  set_field<uint8_t>(&s, voice_off(3) + kEnvPhaseOff, 0);
  set_field<uint32_t>(&s, voice_off(4) + 97, 0xFFFFFFF0u);
  set_field<uint16_t>(&s, voice_off(6) + 95, 0x7FFF);  // sustain falling from the top
  set_field<uint8_t>(&s, voice_off(6) + kEnvPhaseOff, 2);
  // The image begins with the register file, so the offset equals the register's own: voice * 16 +
  // 10 is the high ADSR word. It has to agree with the phase set above, or the voice would follow
  // the sustain settings of the case instead.
  set_field<uint16_t>(&s, 6 * 16 + 10, adsr_hi(0, 1, 20, 0, 0));
  set_field<uint16_t>(&s, voice_off(7) + 95, 0);  // sustain rising from 0
  set_field<uint8_t>(&s, voice_off(7) + kEnvPhaseOff, 2);
  set_field<uint16_t>(&s, 7 * 16 + 10, adsr_hi(0, 0, 20, 0, 0));
  // Sustain at the top and at 0, slow rates, counters no step has cleared.
  set_field<uint16_t>(&s, voice_off(8) + 95, 0x7FFF);
  set_field<uint8_t>(&s, voice_off(8) + kEnvPhaseOff, 2);
  set_field<uint32_t>(&s, voice_off(8) + 97, 0x1235);
  set_field<uint16_t>(&s, 8 * 16 + 10, adsr_hi(0, 0, 60, 0, 0));
  set_field<uint16_t>(&s, voice_off(9) + 95, 0);
  set_field<uint8_t>(&s, voice_off(9) + kEnvPhaseOff, 2);
  set_field<uint32_t>(&s, voice_off(9) + 97, 0x0777);
  set_field<uint16_t>(&s, 9 * 16 + 10, adsr_hi(1, 1, 64, 0, 0));
  set_field<uint32_t>(&s, voice_off(5) + kPositionOff, 27);
  // Less than one pitch step below the 32-bit limit: this voice's pitch is 0x0C00 + 5 * 0x123 =
  // 0x11AF, and adding that passes 2^32.
  set_field<uint32_t>(&s, voice_off(5) + 86, 0xFFFFF000u);
  set_field<uint32_t>(&s, 3275, 0xFFFFFFF0u);  // reverb address far outside its area
  // An ASSERT in a helper leaves just the helper. The failure is recorded, but play() carries on
  // with the case.
  ASSERT_EQ(spu_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
}

// ADSR registers rewritten while the voices sit in sustain at the top or at
// 0, and in the middle of attack and decay.
void rewrite_adsr(int step) {
  // Twelve voices, the number the case sets up. The calls come after a step's snapshot, so what is
  // written here first shows in the output of the step that follows.
  for (int v = 0; v < 12; ++v) {
    const uint32_t o = static_cast<uint32_t>(v) * 16;
    // Attack rates 60 to 71 and decay rates 2 to 13, alternately linear and exponential, replacing
    // the settings of an envelope already under way.
    if (step == 1) W(o + 8, adsr_lo(v & 1, 60 + v, 2 + v, 15));
    if (step == 2) W(o + 8, adsr_lo(0, 0, 0, 15));
    if (step == 3) W(o + 10, adsr_hi(v & 1, 1, v * 9, 0, 0));
    if (step == 5) W(o + 10, adsr_hi(v & 1, 0, v * 9, 0, 0));
    if (step == 6) W(o + 10, adsr_hi(v & 1, 1, 0, 0, 0));
    // The voices were keyed off at step 7, so this prepares the registers for the key-on at step
    // 10 rather than changing a running sustain.
    if (step == 8) W(o + 10, adsr_hi(0, 0, 0, 0, 0));
    // Keyed on again at step 10: at the top at once. Then slow rates, which
    // step less often than every frame, at the top and at 0.
    if (step == 11) W(o + 10, (v & 1) ? adsr_hi(0, 1, 0, 0, 0) : adsr_hi((v >> 1) & 1, 0, 48 + v * 6, 0, 0));
    if (step == 12 && (v & 1)) W(o + 10, adsr_hi((v >> 1) & 1, 1, 50 + v * 5, 0, 0));
  }
}

// Private voices from a sample bank, one of them past the bank's end.
void play_private_voices(int step) {
  // Step 0 comes before the key-on in play(), so the bank is registered and the binding made by
  // the time the ordinary voices start.
  if (step == 0) {
    std::vector<uint8_t> bank(16 * 6);
    Rng rng{99};
    for (size_t i = 0; i < bank.size(); ++i) bank[i] = static_cast<uint8_t>(rng.next());
    // Byte 1 of a block holds its flags: the first block becomes the loop start, and the sixth
    // below ends the loop with a repeat. The flag bytes of the blocks between keep their random
    // values.
    bank[1] = 0x04;
    bank[5 * 16 + 1] = 0x03;
    ASSERT_EQ(spu_register_sample_bank(3, bank.data(), static_cast<uint32_t>(bank.size())), 1);
    ASSERT_EQ(spu_bind_next_voice_bank(2, 3), 1);
    // These use slots 0, 5, 10 and 15 with pitches 0x0700, 0x0C00, 0x1100 and 0x1600. The last one
    // gets 0x100 in its final register, which in 8-byte units is byte 2048, far beyond the 96
    // bytes of the bank.
    for (int v = 0; v < 4; ++v) {
      const uint16_t regs[8] = {0x3000, 0x2000, static_cast<uint16_t>(0x0700 + v * 0x500), 0,
                                adsr_lo(0, 10, 4, 8), adsr_hi(1, 1, 40, 0, 8), 0,
                                static_cast<uint16_t>(v == 3 ? 0x100 : 0)};
      ASSERT_EQ(spu_private_voice_play(v * 5, 3, regs, v), 1);
    }
  }
  // Bit 5 is the slot started with v = 1 above, not the fifth voice started.
  if (step == 3) spu_private_voice_stop(1u << 5);
  // Both values have bit 15 set, so slot 0 changes from a fixed volume to sweeps while it plays.
  if (step == 4) spu_private_voice_volume(0, 0x8040, 0xC020);
}

void cd_audio(int step) {
  // 3000 stereo frames, interleaved. The sine runs over the interleaved index, so left and right
  // are neighbouring points of one curve, and its frequency rises with the step.
  std::vector<int16_t> frames(2 * 3000);
  for (size_t i = 0; i < frames.size(); ++i)
    frames[i] = static_cast<int16_t>(std::lround(9000 * std::sin(i * 0.01 * (step + 1))));
  spu_cd_audio_push(frames.data(), 3000);
  W(0x1B0, 0x5000);
  W(0x1B2, 0x6000);
}

void switch_off_and_on(int step) {
  if (step == 2) W(0x1AA, 0x0000);
  // The same control value the case starts with, so the SPU resumes with its original settings.
  if (step == 3) W(0x1AA, 0x80C5);
}

// Sample data rewritten between catch-ups, by DMA and through the pointer.
void rewrite_samples(int step) {
  if (step < 2) return;
  // (0x3000 + 32) / 8 = 0x604, the start of block 2. The 16 words cover 64 bytes, so blocks 2 to 5
  // are replaced, headers and the loop-start flag included.
  W(0x1A6, static_cast<uint16_t>((kSampleAddr[kFiltered] + 32) / 8));
  for (int i = 0; i < 16; ++i) spu_dma_write(0x12345678u * (step + i));
  // Changes one data byte in block `step` of the tone without any SPU call announcing it, so a
  // renderer that kept old decoded samples by address would differ here. From step 8 on the byte
  // lies past the tone's 8 blocks, in RAM no sample uses.
  spu_get_ram_ptr()[kSampleAddr[kTone] + 16 * step + 5] ^= 0x5A;
}

// Acknowledges the interrupt and arms it again.
void rearm_irq(int step) {
  // Clearing bit 6 of the control register acknowledges the interrupt and setting it arms it
  // again, so the two writes must keep this order. Without them the raised flag would stay up and
  // later hits would go untested.
  if (step == 2 || step == 4) {
    W(0x1AA, 0x8080);
    W(0x1AA, 0x80C0);
  }
}

std::vector<Case> table_cases() {
  std::vector<Case> cases;
  auto add = [&](Case c) { cases.push_back(std::move(c)); };
  {
    Case c = named("pitches from 0 to beyond 0x3FFF, with pitch modulation");
    const uint16_t pitches[] = {0, 1, 0x07FF, 0x0FFF, 0x1000, 0x1001, 0x1FFF, 0x2000, 0x2ABC, 0x3FFF,
                                0x4000, 0x4001, 0x7FFF, 0xFFFF};
    for (uint16_t p : pitches) c.voices.push_back({0x3000, 0x3000, p, 0x00FF, 0, kFiltered});
    // Bits 1, 3, 5 and so on to 13: each odd voice has its pitch modulated by the even voice
    // before it, which itself stays unmodulated.
    c.pmon = 0x2AAA;
    add(c);
  }
  {
    Case c = named("attack rates, linear and exponential, crossing 0x6000");
    // Even r is linear and odd r exponential. The rates go 0, 9, 18 up to 126, and r = 15 wraps to
    // 135 - 128 = 7.
    for (int r = 0; r < 16; ++r)
      c.voices.push_back({0x3FFF, 0x3FFF, 0x0C00,
                          adsr_lo(r & 1, (r * 9) % 128, 15, 15), 0, kTone});
    c.voices.push_back({0x3FFF, 0x3FFF, 0x0C00, adsr_lo(0, 0x7F, 0, 0), 0, kTone});
    c.voices.push_back({0x3FFF, 0x3FFF, 0x0C00, adsr_lo(1, 0x7F, 0, 0), 0, kTone});
    for (int r : {38, 39, 40, 41, 43, 44, 47, 48})
      c.voices.push_back({0x3FFF, 0x3FFF, 0x0C00, adsr_lo(1, r, 3, 4), 0, kTone});
    add(c);
  }
  {
    Case c = named("decay rates and sustain levels");
    // 5 and 16 share no factor, so the first 16 voices meet each decay rate and each sustain level
    // once, in mixed pairs.
    for (int i = 0; i < 24; ++i)
      c.voices.push_back({0x3FFF, 0x3FFF, 0x0900, adsr_lo(0, 0, i % 16, (i * 5) % 16),
                          adsr_hi(0, 0, 0x7F, 0, 0), kFiltered});
    add(c);
  }
  {
    Case c = named("sustain up and down, linear and exponential, every rate band");
    // The two mode bits repeat every four voices while the rate moves by 23 modulo 128, so each
    // mode meets rates from low to high: voice 5 has 115, voice 6 has 138 - 128 = 10.
    for (int i = 0; i < 24; ++i)
      c.voices.push_back({0x3FFF, 0x3FFF, 0x0A00, adsr_lo(0, 0, 8, 8),
                          adsr_hi(i & 1, (i >> 1) & 1, (i * 23) % 128, 0, 0), kTone});
    add(c);
  }
  {
    Case c = named("release after a key-off in the middle of a block");
    for (int i = 0; i < 24; ++i)
      c.voices.push_back({0x3FFF, 0x3FFF, static_cast<uint16_t>(0x0500 + i * 0x1C0),
                          adsr_lo(0, 20, 6, 10), adsr_hi(0, 0, 0x7F, i & 1, (i * 3) % 32), kFiltered});
    c.key_off = 0x00FFFFFF;
    // Voices 4 to 7, 12 to 15 and 20 to 23 are restarted out of their release; the others go on
    // releasing.
    c.rekey = 0x00F0F0F0;
    add(c);
  }
  {
    Case c = named("ADSR registers rewritten in attack, decay and sustain");
    c.voices = spread({0x3FFF, 0x3FFF, 0x0C00, adsr_lo(0, 0x50, 15, 15), adsr_hi(0, 0, 0, 0, 0), kTone},
                      12, 0x80);
    c.at_step = rewrite_adsr;
    add(c);
  }
  {
    Case c = named("noise voices at several noise clocks", 0x8000 | (13 << 10) | (2 << 8));
    c.voices = spread({0x2800, 0x1800, 0x0800, adsr_lo(0, 10, 5, 9), adsr_hi(1, 1, 60, 1, 10), kTone},
                      12, 0x300);
    // Voices 0 to 4, 6, 9 and 11 play noise. The key-off mask takes voices 4 to 7, so both noise
    // and tone voices are released.
    c.non = 0x0A5F;
    c.key_off = 0x0F0;
    add(c);
  }
  {
    Case c = named("slow noise clock", 0x8000 | (2 << 10));
    c.voices = spread(kPlain, 4, 0x100);
    c.non = 0x5;
    add(c);
  }
  {
    Case c = named("volume sweeps of every mode and the main volume sweeping");
    const uint16_t modes[] = {0x8000, 0x9000, 0xA000, 0xB000, 0xC000, 0xD000, 0xE000, 0xF000};
    const uint16_t rates[] = {0x00, 0x27, 0x50, 0x7F};
    // The offsets of 3 and 1 make a mode meet a different rate on the right than on the left:
    // 0x8000 has rate 0x00 on the left (voice 0) and 0x50 on the right (voice 5).
    for (int i = 0; i < 24; ++i)
      c.voices.push_back({static_cast<uint16_t>(modes[i % 8] | rates[i % 4]),
                          static_cast<uint16_t>(modes[(i + 3) % 8] | rates[(i + 1) % 4]),
                          static_cast<uint16_t>(0x0600 + i * 0x100), 0x00FF, 0, kTone});
    c.main_l = 0xC030;
    c.main_r = 0xB045;
    c.key_off = 0x000F0F;
    add(c);
  }
  {
    Case c = named("loops: filtered, one-shot, one-block, moving loop start, end of RAM");
    const Sample samples[] = {kFiltered, kOneShot, kTinyLoop, kMovingLoop, kRamEnd};
    for (int i = 0; i < 20; ++i)
      c.voices.push_back({0x3FFF, 0x3FFF, static_cast<uint16_t>(0x0400 + i * 0x2A0), 0x00FF, 0,
                          samples[i % 5]});
    // The first ten voices, which is each of the five samples twice at different pitches.
    c.rekey = 0x0003FF;
    add(c);
  }
  {
    // 0x80C5 also has the interrupt bit set. The case leaves irq_addr at 0, so the interrupt is
    // armed at the very start of the capture buffers.
    Case c = named("reverb on, writes on, CD audio into the reverb", 0x80C5);
    c.voices = spread(kPlain, 24, 0x150);
    c.eon = 0x00F0F0F;
    c.at_step = cd_audio;
    add(c);
  }
  {
    Case c = named("reverb configured but writes off", 0x8000);
    c.voices = spread(kPlain, 8, 0x150);
    c.eon = 0xFF;
    add(c);
  }
  {
    // Here the order of work within a frame matters: a voice can read sound RAM that the capture
    // or the reverb writes during the same stretch, so rendering one voice far ahead would read
    // stale bytes.
    Case c = named("voices reading the capture buffers and the reverb work area", 0x8085);
    c.voices = {{0x3FFF, 0x3FFF, 0x1000, 0x00FF, 0, kCapture},
                {0x3FFF, 0x3FFF, 0x0D00, 0x00FF, 0, kTone},
                {0x3FFF, 0x3FFF, 0x0800, 0x00FF, 0, kReverbArea},
                {0x3FFF, 0x3FFF, 0x1800, 0x00FF, 0, kTone}};
    c.eon = 0xF;
    add(c);
  }
  {
    Case c = named("interrupt armed on a block a voice plays", 0x80C0);
    c.voices = spread({0x3FFF, 0x3FFF, 0x0800, 0x00FF, 0, kFiltered}, 6, 0x333);
    // 0x3000 / 8 + 9 = 0x609, byte 0x3048, the second half of block 4. The loop runs from block 2
    // to block 15, so the voices pass it on every round.
    c.irq_addr = static_cast<uint16_t>(kSampleAddr[kFiltered] / 8 + 9);
    c.at_step = rearm_irq;
    add(c);
  }
  {
    Case c = named("interrupt armed where nothing reads", 0x80C0);
    c.voices = spread(kPlain, 6, 0x333);
    // Byte 0x1F000 lies clear of the samples, the capture buffers and the reverb work area.
    c.irq_addr = 0x1F000 / 8;
    add(c);
  }
  {
    Case c = named("interrupt armed in the capture buffers", 0x80C0);
    c.voices = spread(kPlain, 6, 0x333);
    // Unit 0x180 + 17 = 0x191, byte 0xC88, inside the 4 KiB of capture buffers and not at the
    // start of one.
    c.irq_addr = 0x0C00 / 8 + 17;
    c.at_step = rearm_irq;
    add(c);
  }
  {
    Case c = named("interrupt armed in the reverb work area", 0x80C4);
    c.voices = spread(kPlain, 6, 0x333);
    c.eon = 0x3F;
    c.irq_addr = 0x7D000 / 8;
    c.at_step = rearm_irq;
    add(c);
  }
  {
    Case c = named("restored odd voice states");
    // Ten voices, because restore_odd_voices patches voices 0 to 9.
    c.voices = spread({0x3FFF, 0x3FFF, 0x0C00, adsr_lo(1, 30, 7, 6), adsr_hi(1, 0, 30, 1, 5), kFiltered},
                      10, 0x123);
    c.at_step = restore_odd_voices;
    add(c);
  }
  {
    Case c = named("private voices from a sample bank", 0x8080);
    c.voices = spread(kPlain, 3, 0x400);
    c.at_step = play_private_voices;
    add(c);
  }
  {
    Case c = named("SPU switched off and on again", 0x80C5);
    c.voices = spread(kPlain, 10, 0x200);
    c.eon = 0x3FF;
    c.at_step = switch_off_and_on;
    add(c);
  }
  {
    Case c = named("sample data rewritten while playing");
    c.voices = spread({0x3FFF, 0x3FFF, 0x0400, 0x00FF, 0, kFiltered}, 4, 0x500);
    c.voices.push_back({0x3FFF, 0x3FFF, 0x0800, 0x00FF, 0, kTone});
    c.at_step = rewrite_samples;
    add(c);
  }
  {
    Case c = named("shadow taps, 24 voices with reverb and sweeps", 0x8085);
    c.voices = spread({0x9040, 0x2800, 0x0400, adsr_lo(1, 12, 6, 9), adsr_hi(1, 1, 45, 0, 7), kFiltered},
                      24, 0x180);
    c.eon = 0xFFFFFF;
    c.non = 0x100;
    c.key_off = 0x0000FF;
    c.shadow = true;
    add(c);
  }
  return cases;
}

// Cases with every setting drawn at random.
Case random_case(uint32_t seed) {
  // Each seed fixes one case. The draws share a single sequence, so adding, removing or reordering
  // one changes every later setting for all seeds.
  Rng rng{seed * 7919ull + 1};
  Case c = named("random case " + std::to_string(seed));
  c.spucnt = static_cast<uint16_t>(0x8000 | (rng.below(16) << 10) | (rng.below(4) << 8) |
                                   (rng.below(2) << 7) | (rng.below(2) << 2) | rng.below(2));
  const int count = 1 + static_cast<int>(rng.below(24));
  for (int i = 0; i < count; ++i) {
    auto volume = [&]() -> uint16_t {
      return rng.below(3) == 0 ? static_cast<uint16_t>(0x8000 | rng.below(0x8000))
                               : static_cast<uint16_t>(rng.below(0x8000));
    };
    const uint16_t vl = volume(), vr = volume();
    // One voice in four takes any 16-bit pitch; the rest stay below 0x2000, at most about two
    // samples per frame.
    const uint16_t pitch = static_cast<uint16_t>(rng.below(4) == 0 ? rng.next() : rng.below(0x2000));
    const Sample sample = static_cast<Sample>(rng.below(kSampleCount));
    c.voices.push_back({vl, vr, pitch, static_cast<uint16_t>(rng.next()), static_cast<uint16_t>(rng.next()),
                        sample});
  }
  // Noise replaces the sample, so it is kept to one case in four; otherwise the decoder would be
  // exercised less.
  c.non = rng.below(4) == 0 ? rng.next() : 0;
  c.eon = rng.next();
  c.pmon = rng.next();
  c.key_off = rng.next();
  c.rekey = rng.next();
  if (rng.below(3) == 0) c.main_l = static_cast<uint16_t>(0x8000 | rng.below(0x8000));
  if (rng.below(3) == 0) c.main_r = static_cast<uint16_t>(0x8000 | rng.below(0x8000));
  if (rng.below(4) == 0) {
    c.spucnt |= 0x40;
    // The full 16-bit range in 8-byte units covers all 512 KiB, so the address may fall on a
    // sample, in the capture buffers, in the reverb area or on nothing.
    c.irq_addr = static_cast<uint16_t>(rng.below(0x10000));
  }
  c.shadow = rng.below(4) == 0;
  return c;
}

// ---- Playing a case ------------------------------------------------------

struct Outcome {
  std::vector<int16_t> pcm;
  std::vector<uint8_t> taps;  // shadow tap records after every step
  std::vector<uint8_t> snap;  // savestate image after every step
  std::vector<SpuEvent> events;
  std::vector<uint8_t> ram;
  SpuDebugInfo info;
  SpuGlobalState global;
  AudioTraceStats trace;
  uint32_t istat;
};

// Guest cycles of each step: whole frames and remainders, chunks above the
// render block size, single frames.
constexpr uint64_t kSteps[] = {5000,           768 * 7 + 300, 768 * 735 + 11, 100,
                               768 * 2100 + 5, 768 * 3000,    768 * 40 + 767, 768,
                               768 * 4000,     768 * 1500,    768 * 12000,    768 * 12000 + 333,
                               768 * 16000};

// Works on the process-wide SPU, interrupt status and environment, so two plays cannot overlap.
// The selected renderer and the shadow variable are put back to their defaults before it returns.
Outcome play(const Case& c, bool reference) {
  spu_detail::set_render_reference(reference ? 1 : 0);
  if (c.shadow) setenv("PSX_AUDIO_SHADOW", "1", 1);
  else unsetenv("PSX_AUDIO_SHADOW");
  spu_shadow_set_enabled(c.shadow ? 1 : 0);
  audio_trace_init();
  // i_stat is a global that is compared at the end, so a bit left by the previous play would hide
  // or fake a difference.
  i_stat = 0;
  reset_spu(c.spucnt);
  put_samples();
  W(0x180, c.main_l);
  W(0x182, c.main_r);
  W(0x1A2, kReverbBase);
  for (int i = 0; i < 32; ++i) W(0x1C0 + i * 2, kRoomPreset[i]);
  W(0x184, 0x3000);
  W(0x186, 0x2800);
  W(0x1A4, c.irq_addr);
  for (size_t v = 0; v < c.voices.size(); ++v) {
    const VoiceSet& s = c.voices[v];
    const uint32_t o = static_cast<uint32_t>(v) * 16;
    W(o + 0, s.vol_l);
    W(o + 2, s.vol_r);
    W(o + 4, s.pitch);
    // The start register takes 8-byte units: kFiltered at 0x3000 becomes 0x600. Offsets 12 and 14
    // of the voice's registers are left alone here.
    W(o + 6, static_cast<uint16_t>(kSampleAddr[s.sample] / 8));
    W(o + 8, s.adsr_lo);
    W(o + 10, s.adsr_hi);
  }
  // One bit for each voice of the case, 12 voices giving 0xFFF. The key masks below are cut down
  // to it, so a random mask cannot start a voice that was not set up.
  const uint32_t all = (1u << c.voices.size()) - 1;
  W(0x190, static_cast<uint16_t>(c.pmon));
  W(0x192, static_cast<uint16_t>(c.pmon >> 16));
  W(0x194, static_cast<uint16_t>(c.non));
  W(0x196, static_cast<uint16_t>(c.non >> 16));
  W(0x198, static_cast<uint16_t>(c.eon));
  W(0x19A, static_cast<uint16_t>(c.eon >> 16));
  if (c.at_step != nullptr) c.at_step(0);
  // Key-on comes last because a voice starts from the registers it finds: address, pitch, volumes
  // and ADSR must already be in place.
  W(0x188, static_cast<uint16_t>(all));
  W(0x18A, static_cast<uint16_t>(all >> 16));

  Outcome out;
  int step = 0;
  for (uint64_t cycles : kSteps) {
    // Output, taps and savestate are collected right after the cycles have run and before the key
    // writes and the hook, so a difference belongs to the step that produced it.
    run_cycles(cycles);
    const auto pcm = pop_all();
    out.pcm.insert(out.pcm.end(), pcm.begin(), pcm.end());
    if (c.shadow) {
      const auto* taps = reinterpret_cast<const uint8_t*>(spu_shadow_tap_buffer());
      out.taps.insert(out.taps.end(), taps, taps + spu_shadow_tap_count() * sizeof(SpuShadowFrameTap));
      const auto* wet = reinterpret_cast<const uint8_t*>(spu_shadow_wet_buffer());
      out.taps.insert(out.taps.end(), wet, wet + spu_shadow_tap_count() * sizeof(SpuShadowWetTap));
    }
    const auto snap = snapshot();
    out.snap.insert(out.snap.end(), snap.begin(), snap.end());
    ++step;
    // 5000 + 5676 = 10676 cycles have passed, nearly 14 frames of 768 cycles. A voice at pitch
    // 0x1000 is then about halfway through its first 28-sample block.
    if (step == 2) {
      W(0x18C, static_cast<uint16_t>(c.key_off & all));
      W(0x18E, static_cast<uint16_t>((c.key_off & all) >> 16));
    }
    // Comes 735 frames after the key-off, so a voice in both masks is restarted from its release,
    // and one in this mask alone while it still sounds.
    if (step == 3) {
      W(0x188, static_cast<uint16_t>(c.rekey & all));
      W(0x18A, static_cast<uint16_t>((c.rekey & all) >> 16));
    }
    // Releases all voices of the case; the three steps up to the key-on at step 10 let even slow
    // releases run on.
    if (step == 7) {
      W(0x18C, static_cast<uint16_t>(all));
      W(0x18E, static_cast<uint16_t>(all >> 16));
    }
    if (step == 10) {
      W(0x188, static_cast<uint16_t>(all));
      W(0x18A, static_cast<uint16_t>(all >> 16));
    }
    if (step == 12) {
      W(0x18C, static_cast<uint16_t>(c.key_off & all));
      W(0x18E, static_cast<uint16_t>((c.key_off & all) >> 16));
    }
    // Called after the key writes of the same step. The call for the last step comes after the
    // final snapshot, so its effect can only show in the events, sound RAM and statistics gathered
    // below.
    if (c.at_step != nullptr) c.at_step(step);
  }
  out.events.resize(static_cast<size_t>(spu_event_total()));
  // Sized first for the total number of events, then cut to the number actually returned, so no
  // unfilled entries are compared if fewer are handed out.
  out.events.resize(spu_event_get(out.events.data(), static_cast<uint32_t>(out.events.size())));
  out.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
  spu_debug_info(&out.info);
  spu_get_global_state(&out.global);
  audio_trace_get_stats(&out.trace);
  out.istat = i_stat;
  unsetenv("PSX_AUDIO_SHADOW");
  spu_detail::set_render_reference(0);
  return out;
}

// Compares the sizes first, which also keeps the index inside both vectors, then reports the first
// differing element. Elements are compared as raw bytes, so T must be trivially copyable.
template <typename T>
::testing::AssertionResult same(const char* what, const std::vector<T>& fast, const std::vector<T>& ref) {
  if (fast.size() != ref.size())
    return ::testing::AssertionFailure() << what << ": " << fast.size() << " against " << ref.size();
  for (size_t i = 0; i < fast.size(); ++i)
    if (std::memcmp(&fast[i], &ref[i], sizeof(T)) != 0)
      return ::testing::AssertionFailure() << what << " differ first at element " << i;
  return ::testing::AssertionSuccess();
}

template <typename T>
bool same_bytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

void expect_same_on_both_paths(const Case& c) {
  SCOPED_TRACE(c.name);
  // Both plays run in this process, one after the other, so play() has to reset whatever the first
  // one touched.
  const Outcome fast = play(c, false);
  const Outcome ref = play(c, true);
  EXPECT_TRUE(same("output frames", fast.pcm, ref.pcm));
  EXPECT_TRUE(same("shadow taps", fast.taps, ref.taps));
  EXPECT_TRUE(same("savestate images", fast.snap, ref.snap));
  EXPECT_TRUE(same("events", fast.events, ref.events));
  EXPECT_TRUE(same("sound RAM", fast.ram, ref.ram));
  EXPECT_TRUE(same_bytes(fast.info, ref.info)) << "debug info";
  EXPECT_TRUE(same_bytes(fast.global, ref.global)) << "global state";
  EXPECT_TRUE(same_bytes(fast.trace, ref.trace)) << "audio trace statistics";
  EXPECT_EQ(fast.istat, ref.istat);
  // Two empty outputs would compare equal, so this makes sure the case rendered something at all.
  EXPECT_FALSE(ref.pcm.empty());
}

TEST(SpuFastPath, TableOfVoiceSettingsMatchesTheReference) {
  for (const Case& c : table_cases()) expect_same_on_both_paths(c);
}

TEST(SpuFastPath, RandomSettingsMatchTheReference) {
  // The case name carries the seed, so a failure can be repeated by playing random_case with that
  // number alone.
  for (uint32_t seed = 1; seed <= 24; ++seed) expect_same_on_both_paths(random_case(seed));
}

// A register script with reverb, CD audio, noise, volume sweeps and every
// ADSR phase, played by the spu_script tool's player on both renderers.
// The checksum is that of the output before the voice-by-voice renderer
// existed, so that a change shared by both renderers cannot slip through.
TEST(SpuFastPath, ScriptOutputMatchesTheRecordedOutput) {
  const std::string script =
      "reg 0x1AA 0xBFC5\nreg 0x180 0x3FFF\nreg 0x182 0x3FFF\nreg 0x184 0x3000\nreg 0x186 0x3000\n"
      "reg 0x1A2 0xFB28\n"
      "reg 0x1C0 0x007D\nreg 0x1C2 0x005B\nreg 0x1C4 0x6D80\nreg 0x1C6 0x54B8\nreg 0x1C8 0xBED0\n"
      "reg 0x1CE 0xBA80\nreg 0x1D0 0x5800\nreg 0x1D2 0x5300\nreg 0x1D4 0x04D6\nreg 0x1D6 0x0333\n"
      "reg 0x1D8 0x03F0\nreg 0x1DA 0x0227\nreg 0x1DC 0x0374\nreg 0x1DE 0x01EF\nreg 0x1E0 0x0334\n"
      "reg 0x1E2 0x01B5\nreg 0x1F4 0x01B4\nreg 0x1F6 0x0136\nreg 0x1F8 0x00B8\nreg 0x1FA 0x005C\n"
      "reg 0x1FC 0x8000\nreg 0x1FE 0x8000\nreg 0x1B0 0x4000\nreg 0x1B2 0x4000\n"
      "tone 0x1000 56 2 20000\ntone 0x2000 100 5 9000\n"
      "reg 0x000 0xC040\nreg 0x002 0x9020\nreg 0x004 0x1200\nreg 0x006 0x0200\n"
      "reg 0x008 0x8F3A\nreg 0x00A 0xC6A5\n"
      "reg 0x010 0x3FFF\nreg 0x012 0x2000\nreg 0x014 0x0700\nreg 0x016 0x0400\n"
      "reg 0x018 0x1A37\nreg 0x01A 0x4155\n"
      "reg 0x020 0x2000\nreg 0x022 0x2000\nreg 0x024 0x1000\nreg 0x026 0x0400\nreg 0x028 0x00FF\n"
      "reg 0x194 0x0004\nreg 0x198 0x0007\nreg 0x188 0x0007\n"
      "cd 440 500 12000\nms 700\nreg 0x18C 0x0003\nms 300\nreg 0x188 0x0001\nwait 12345\n"
      "reg 0x18C 0x0007\nms 1500\n";
  for (int reference : {0, 1}) {
    spu_detail::set_render_reference(reference);
    std::vector<int16_t> pcm;
    std::string err;
    ASSERT_TRUE(spu_script_run(script, ".", &pcm, &err)) << err;
    // The waits add up to this: 700 + 300 + 1500 ms are 110250 frames at 44100 Hz, plus `wait
    // 12345` makes 122595, with two samples per frame.
    EXPECT_EQ(pcm.size(), 122595u * 2);
    // The size is given in bytes, two per sample. A deliberate change of the sound means recording
    // a new value, since this one is not derived from the reference renderer.
    EXPECT_EQ(crc32_compute(pcm.data(), pcm.size() * 2), 0xDD668D30u) << "reference " << reference;
  }
  spu_detail::set_render_reference(0);
}

// The cases in which the voice-by-voice renderer gives a chunk back to the
// frame-by-frame loop, leaving every voice as it was, and a few in which it
// must not.
TEST(SpuFastPath, GivesBackExactlyTheChunksThatNeedTheFrameOrder) {
  struct GiveBack {
    const char* name;
    uint16_t spucnt;
    uint32_t sample_addr;
    uint16_t irq_addr;
    bool irq_flag_set;
    // The expected answer: true if the voice-by-voice renderer keeps the chunk, false if it must
    // hand it back.
    bool by_voice;
  } cases[] = {
      {"plain sample", 0x8000, 0x2000, 0, false, true},
      {"sample in the capture buffers", 0x8000, 0x0800, 0, false, false},
      {"sample at the end of the capture buffers", 0x8000, 0x0FF0, 0, false, false},
      {"sample just above the capture buffers", 0x8000, 0x1000, 0, false, true},
      {"sample in the reverb work area, writes on", 0x8080, 0x7C000, 0, false, false},
      {"sample in the reverb work area, writes off", 0x8000, 0x7C000, 0, false, true},
      {"sample just below the reverb work area, writes on", 0x8080, 0x7C000 - 16, 0, false, true},
      {"interrupt armed on the block's first 8 bytes", 0x8040, 0x2000, 0x2000 / 8, false, false},
      {"interrupt armed on the block's last 8 bytes", 0x8040, 0x2000, 0x2008 / 8, false, false},
      {"interrupt armed just before the block", 0x8040, 0x2000, 0x1FF8 / 8, false, true},
      {"interrupt armed just after the block", 0x8040, 0x2000, 0x2010 / 8, false, true},
      {"interrupt on the block already raised", 0x8040, 0x2000, 0x2000 / 8, true, true},
      {"interrupt on the block but disabled", 0x8000, 0x2000, 0x2000 / 8, false, true},
  };
  static spu_detail::VoiceChunk chunk;
  const bool sends[48] = {}, noise[48] = {};
  for (const GiveBack& c : cases) {
    reset_spu(0x8000);
    W(0x1A4, c.irq_addr);
    // The address is written before the control register, so the interrupt is not armed while an
    // old address is still in place.
    W(0x1AA, c.spucnt);
    W(0x1A2, kReverbBase);
    // One block that loops onto itself: the voice reads these 16 bytes only.
    put_ram(c.sample_addr, encode_adpcm(std::vector<int16_t>(28, 3000), {0x07}));
    setup_voice(5, c.sample_addr, 0x1000);
    key_on(5);
    // Set directly instead of by a hit, to get an interrupt that is already up before the voice
    // has read anything.
    if (c.irq_flag_set) spu_detail::g_spu.irq_flag = 1;
    // Taken after the key-on, so that the comparison below sees just what the render call did.
    const auto before = snapshot();
    // 100 frames at pitch 0x1000 use 100 samples, so the 28-sample block is read again several
    // times within the chunk.
    const bool by_voice =
        spu_detail::render_voices_by_voice(100, c.spucnt, 24, sends, noise, nullptr, &chunk);
    EXPECT_EQ(by_voice, c.by_voice) << c.name;
    // A handed-back chunk is rendered again by the other loop, so anything already advanced here
    // would be applied twice.
    if (!by_voice) EXPECT_EQ(snapshot(), before) << c.name << ": state restored";
    else EXPECT_NE(snapshot(), before) << c.name << ": the voice played";
  }
}

// The memo of the block decoder, with the per-filter decoder behind it,
// against the decoder: random blocks with every header (shifts above 12,
// filters above 4), and families of blocks that differ only in the header,
// a data byte or a history sample, more of them than the memo holds, each
// met twice.
TEST(SpuFastPath, BlockDecoderMemoMatchesTheDecoder) {
  struct Block {
    uint8_t bytes[16];
    // The two samples decoded before this block, h1 the last and h2 the one before it. The filters
    // feed on them, so equal bytes with other history decode differently and the memo has to tell
    // them apart.
    int16_t h1, h2;
  };
  auto check = [](const Block& b) {
    int16_t want[28], got[28];
    spu_detail::adpcm_decode(b.bytes, b.h1, b.h2, want);
    spu_detail::adpcm_decode_memo(b.bytes, b.h1, b.h2, got);
    return std::memcmp(want, got, sizeof(want)) == 0;
  };
  Rng rng{2024};
  Block base{};
  for (uint8_t& x : base.bytes) x = static_cast<uint8_t>(rng.next());
  // Filter 3 with shift 2: this filter uses both history samples, so the families that vary h1 or
  // h2 really change the result.
  base.bytes[0] = 0x32;
  base.h1 = 1234;
  base.h2 = -999;
  std::vector<std::pair<std::string, std::vector<Block>>> families;
  std::vector<Block> any, headers, h1s, h2s, bytes;
  for (int i = 0; i < 16384; ++i) {
    Block b = base;
    for (uint8_t& x : b.bytes) x = static_cast<uint8_t>(rng.next());
    // The cast keeps the low 8 bits, so the 16384 blocks go through all 256 headers 64 times.
    b.bytes[0] = static_cast<uint8_t>(i);
    // Every third block has zero history, the state of a voice that has just started.
    b.h1 = static_cast<int16_t>(i % 3 == 0 ? 0 : rng.next());
    b.h2 = static_cast<int16_t>(i % 3 == 0 ? 0 : rng.next());
    any.push_back(b);
    b = base;
    b.bytes[0] = static_cast<uint8_t>(i);
    // Together with the header from the low 8 bits this makes 256 * 64 = 16384 different pairs,
    // none met twice in a pass.
    b.h1 = static_cast<int16_t>(i >> 8);
    headers.push_back(b);
    b = base;
    // Steps of 4 from -32768 to 32764 cover the 16-bit range with no value repeated.
    b.h1 = static_cast<int16_t>(i * 4 - 32768);
    h1s.push_back(b);
    b = base;
    b.h2 = static_cast<int16_t>(i * 4 - 32768);
    h2s.push_back(b);
    b = base;
    // Bytes 2 to 15 hold the sample data. One is set and a second, possibly the same, is flipped:
    // i = 200 sets byte 6 to 14 and flips byte 2 with 1. For i below 196 the flip value is 0.
    b.bytes[2 + i % 14] = static_cast<uint8_t>(i / 14);
    b.bytes[2 + (i / 14) % 14] ^= static_cast<uint8_t>(i / 196);
    bytes.push_back(b);
  }
  families = {{"random blocks", any},
              {"header differs", headers},
              {"last sample differs", h1s},
              {"second-last sample differs", h2s},
              {"data bytes differ", bytes}};
  for (const auto& [name, blocks] : families) {
    // The second pass brings the same blocks back after the whole family has gone through the
    // memo, so entries that were kept and entries that were replaced in between are both checked.
    for (int pass = 0; pass < 2; ++pass) {
      size_t wrong = 0;
      // Counts the mismatches instead of stopping at the first, so one message per family and pass
      // shows how widespread a failure is.
      for (const Block& b : blocks) wrong += !check(b);
      EXPECT_EQ(wrong, 0u) << name << ", pass " << pass;
    }
  }
}

}  // namespace

