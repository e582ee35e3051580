// State shared by the SPU's source files (spu.cpp: registers, mixer, voices,
// reverb and transfers; spu_snapshot.cpp: savestate sections and debug
// queries). Nothing outside devices/spu*.cpp includes this.
#pragma once

#include <cstdint>

#include "devices/spu.h"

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

}  // namespace spu_detail
