// State shared by the SPU's source files (spu.cpp: registers, mixer, voices,
// reverb and transfers; spu_voice_run.cpp: the voice-by-voice renderer;
// spu_snapshot.cpp: savestate sections and debug queries). Nothing outside
// devices/spu*.cpp includes this, besides the tests.
#pragma once

#include <cstdint>

#include "devices/spu.h"
#include "devices/spu_shadow.h"

namespace spu_detail {

constexpr uint32_t kRamBytes = 0x80000;
constexpr int kHwVoices = 24;
constexpr int kAllVoices = 48;
constexpr int kCyclesPerFrame = 768;
constexpr int kBlockFrames = 2048;
constexpr uint32_t kCdRingFrames = 352800;
constexpr int kOutFrames = 16384;
constexpr uint32_t kEventRing = 1u << 20;

struct SpuVoice {
  int32_t active;
  uint32_t block_addr;
  uint32_t loop_addr;
  uint32_t bank;
  uint32_t next_bank;
  int16_t samples[28];
  int16_t history[3];
  uint32_t position;
  uint32_t pitch_counter;
  int16_t adpcm_h1;  // last decoded sample
  int16_t adpcm_h2;  // the one before it
  uint8_t block_flags;
  uint16_t env_level;
  uint32_t env_counter;
  uint8_t env_phase;  // 0 attack, 1 decay, 2 sustain, 3 release
};

struct SweepEnv {
  int16_t level;
  uint32_t counter;
};

// Everything the SPU state section holds, plus the small state around it.
// Big buffers (RAM, rings, event ring) live apart.
struct SpuCore {
  uint16_t regs[256];
  SpuVoice voices[kAllVoices];
  SweepEnv sweep_voice[kAllVoices][2];
  SweepEnv sweep_main[2];
  uint32_t transfer_addr;
  uint32_t key_on_count;
  uint32_t endx_latch;
  uint32_t kon_latch;
  uint32_t koff_latch;
  uint8_t irq_flag;
  uint16_t noise_lfsr;
  int32_t noise_timer;
  uint32_t rev_cur;
  uint8_t rev_phase;
  int32_t rev_in_hold_l, rev_in_hold_r;
  int32_t rev_out_l, rev_out_r;
  uint32_t capture_pos;
  uint16_t private_regs[kHwVoices][8];
  uint8_t private_modes[kHwVoices];
  uint32_t private_enabled;
};

extern SpuCore g_spu;
extern uint8_t g_spu_ram[kRamBytes];

// Clock.
extern uint64_t g_clock;
extern int g_clock_valid;
extern uint32_t g_clock_carry;

// Statistics.
extern uint64_t g_render_frames;
extern uint64_t g_nonzero_frames;
extern uint32_t g_last_peak;
extern uint32_t g_peak;

// CD-audio ring.
extern int16_t g_cd_ring[kCdRingFrames * 2];
extern uint32_t g_cd_read_pos, g_cd_write_pos, g_cd_frame_count;
// Frames were written into g_cd_ring since it was last cleared (a reset
// clears only such a ring: the drive resets it on many of its commands).
extern bool g_cd_ring_written;
extern uint64_t g_cd_push_frames, g_cd_overflow_frames, g_cd_underflow_frames;

// Renders every frame due at guest cycle `now` (spu_catch_up passes
// psx_get_cycle_count()).
void catch_up_to(uint64_t now);
// Empties the output queue (keeps the drop count).
void output_clear();
// Volume in effect of a main-volume side (sweep level in sweep mode, else
// register x 2).
int16_t main_volume_in_effect(int side);
// Private voices, sweeps and register blocks cleared.
void clear_private_voices();
void record_event(int kind, int voice, uint32_t addr);
// One reverb tick on inputs clamped to 16 bits; write is SPUCNT bit 7.
void reverb_step(int32_t lin, int32_t rin, int write);

// ---- Voice engine (spu.cpp), shared by both renderers ---------------------

// One envelope tick's level step and counter increment (the envelope rate
// rule) for a rate and mode at the current level.
struct EnvRate {
  int32_t step;
  uint32_t inc;
};
EnvRate env_rate(int32_t level, int rate, bool decreasing, bool exponential, int max_rate,
                 bool at_least_one);
// One ADSR tick of a voice with its ADSR registers.
void adsr_tick(SpuVoice* v, uint16_t lo, uint16_t hi);
// The counter increment the next adsr_tick of v adds when it takes no step,
// or -1 when that tick first moves from attack to decay.
int64_t adsr_next_inc(const SpuVoice* v, uint16_t lo, uint16_t hi);
// The number of ADSR ticks from v's current state on that each step the
// level by the same amount (*step) with no clamp, no phase change and no
// stop, or 0 when the next tick is not such a tick.
int64_t adsr_ramp(const SpuVoice* v, uint16_t lo, uint16_t hi, int32_t* step);
// One tick of a volume sweep with its register (no tick in fixed mode).
void sweep_step(SweepEnv* env, uint16_t value);
// The register block of voice vi (a private voice's own block from 24 on).
const uint16_t* voice_regs(int vi);
// One noise generator tick with SPUCNT.
void noise_tick(uint16_t cnt);
// noise_tick n times.
void noise_ticks(uint16_t cnt, int n);

// Decodes the 28 samples of a 16-byte ADPCM block into out, h1 being the
// last sample decoded before it and h2 the one before that.
void adpcm_decode(const uint8_t* blk, int16_t h1, int16_t h2, int16_t* out);
using AdpcmDecodeFn = void (*)(const uint8_t* blk, int16_t h1, int16_t h2, int16_t* out);

// A loop-end event of decode_block, held to be recorded in frame order.
struct HeldEvent {
  int kind;  // 0 none, SPU_EVENT_END_STOP or SPU_EVENT_END_LOOP
  uint32_t addr;
};
// Decodes voice vi's next ADPCM block with `decode`, following a loop end
// first. The loop-end event is recorded at once, or stored in *held when it
// is given.
void decode_block(int vi, HeldEvent* held, AdpcmDecodeFn decode = adpcm_decode);
// The sound RAM address the next decode_block of voice vi reads its 16
// bytes from, or -1 when it reads a sample bank.
int64_t next_block_ram_addr(int vi);

// ---- Voice-by-voice renderer (spu_voice_run.cpp) ---------------------------

// What the voice stage hands the mixer for each frame of a chunk.
struct VoiceChunk {
  int32_t dry_l[kBlockFrames], dry_r[kBlockFrames];
  int32_t rev_l[kBlockFrames], rev_r[kBlockFrames];
  int32_t out1[kBlockFrames], out3[kBlockFrames];  // outputs of voices 1 and 3
  // Loop-end events sorted by frame (voice order within a frame).
  struct Event {
    uint16_t frame;
    uint8_t voice;
    uint8_t kind;
    uint32_t addr;
  };
  Event events[kAllVoices * kBlockFrames];
  int event_count;
};

// Renders the voice stage of the next n frames (1 to kBlockFrames, SPU
// enabled) voice by voice into *chunk, ticking the voice volume sweeps and
// filling the voice part of the shadow taps when `taps` is given. Returns
// false, with every voice and sweep as it was, when the chunk has to be
// rendered frame by frame: a voice would read sound RAM that the chunk
// writes (capture buffers, reverb work area) or that the armed interrupt
// watches.
bool render_voices_by_voice(int n, uint16_t cnt, int nvoices, const bool* reverb_sends,
                            const bool* noise_voices, SpuShadowFrameTap* taps, VoiceChunk* chunk);

// Frames 0 to frames - 1 of a voice's run inside a block with fixed volumes
// vol_l and vol_r, four at a time: frame k interpolates at pitch counter
// counter + k * pitch (base pointing at s(p - 3) of the block's position),
// scales by level + k * step, adds (vol * out) >> 15 to sum_l[k] and
// sum_r[k] and stores out in copy[k], as the frame-by-frame arithmetic
// does. Every sample a frame of the run reads lies in the block. Returns the
// number of frames played: all of them, or 0 when a level of the run lies
// outside 0 to 0x7FFF (or without SSE2).
int run_by_fours(const int16_t* base, uint32_t counter, uint32_t pitch, int frames, int32_t level, int32_t step,
                 int32_t vol_l, int32_t vol_r, int32_t* sum_l, int32_t* sum_r, int32_t* copy);

// The samples adpcm_decode gives, through a memo of recent blocks: they are
// a function of the block's 16 bytes and the two samples before it, so a
// block met again with the same history (a loop played again, voices
// sharing an instrument) is copied instead of decoded. Blocks not in the
// memo are decoded by a decoder specialised for each filter. Blocks of
// filter 0 (or above 4), which do not look back, are decoded at once, in
// vector lanes, without the memo.
void adpcm_decode_memo(const uint8_t* blk, int16_t h1, int16_t h2, int16_t* out);

// ---- Mixer passes over a chunk (spu.cpp) -----------------------------------

// out[2f], out[2f + 1] = the left and right sums of frame f clamped to 16
// bits, for frames 0 to n - 1.
void mix_pack_pairs(const int32_t* l, const int32_t* r, int n, int16_t* out);
// The output of frames 0 to n - 1 with fixed main volumes main_l and main_r
// (16-bit): each side's wet plus dry sum clamped to 16 bits, times its main
// volume, shifted down by 15 with the one product past 0x3FFF7FFF
// (-32768 * -32768) held at 0x7FFF. Every sum lies well inside 32 bits (a
// reverb output and at most 48 voices' 16-bit products). Returns the number
// of frames with a sample that is not 0.
uint64_t mix_output_fixed(const int32_t* wet_l, const int32_t* wet_r, const int32_t* dry_l, const int32_t* dry_r,
                          int n, int32_t main_l, int32_t main_r, int16_t* out);
// The largest magnitude of the count samples: the larger of the top and
// minus the bottom (0 for none).
uint32_t mix_peak(const int16_t* samples, int count);

// Makes render_block use the frame-by-frame voice loop for every chunk (the
// equivalence tests compare both renderers); 0 restores the default.
void set_render_reference(int on);

}  // namespace spu_detail
