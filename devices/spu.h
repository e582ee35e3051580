// Sound processor (SPU): 512 KiB sound RAM, the register file at
// 0x1F801C00-0x1F801DFF, 24 hardware voices plus 24 private voices for mods,
// reverb, the CD-audio input ring and the host output queue.
//
// Rendering is lazy: every register access, DMA word, CD-audio push, host
// pump and savestate write first calls spu_catch_up, which renders one
// stereo frame per 768 guest cycles (44,100 Hz) up to the current guest
// cycle count. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- Registers and clock -------------------------------------------------
uint16_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint16_t value);
void spu_catch_up(void);
uint16_t spu_ctrl_read(void);

// The Gaussian interpolation weights: for every i the four weights used
// together (g[255 - i], g[511 - i], g[256 + i], g[i]) sum to 32,639-32,641.
extern const int16_t spu_gauss_table[512];

// ---- Reset ---------------------------------------------------------------
void spu_init(void);

// ---- Transfers -----------------------------------------------------------
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
int spu_dma_ready(void);
uint8_t* spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);
uint8_t* spu_get_ram(void);

// ---- CD-audio input (interleaved left/right 16-bit frames) ---------------
void spu_cd_audio_push(const int16_t* frames, int count);
void spu_cd_audio_reset(void);

// ---- Host output queue (interleaved left/right 16-bit frames) ------------
int spu_output_available(void);
int spu_output_pop(int16_t* dst, int n);
void spu_output_drop(int n);
void spu_output_flush(void);
uint64_t spu_output_overflow_drops(void);
typedef int (*SpuOutputGateFn)(void);
// Installs the gate asked once per catch-up; while it returns non-zero the
// rendered frames are not queued. Null removes it.
void spu_set_output_gate(SpuOutputGateFn gate);

// ---- Mod services --------------------------------------------------------
int spu_register_sample_bank(int bank, const void* data, uint32_t length);
int spu_bind_next_voice_bank(int voice, int bank);
int spu_private_voice_play(int voice, int bank, const uint16_t* regs, int mode);
void spu_private_voice_stop(uint32_t mask);
int spu_private_voice_volume(int voice, uint16_t left, uint16_t right);
uint32_t spu_private_voice_active(void);

// ---- Savestate sections --------------------------------------------------
uint32_t spu_snapshot_bytes(void);
int spu_snapshot_len_ok(uint32_t length);
void spu_snapshot_write(uint8_t* buffer);
int spu_snapshot_read(const uint8_t* buffer, uint32_t length);
// out[0] registers, out[1] hardware voices, out[2] the rest (CRC-32 each).
void spu_snapshot_part_digests(uint32_t out[3]);
uint32_t spu_cd_snapshot_bytes(void);
void spu_cd_snapshot_write(uint8_t* buffer);
int spu_cd_snapshot_read(const uint8_t* buffer, uint32_t length);

// ---- Diagnostics ---------------------------------------------------------
// SPU event kinds.
enum {
  SPU_EVENT_KEYON = 1,
  SPU_EVENT_KEYOFF = 2,
  SPU_EVENT_END_STOP = 3,
  SPU_EVENT_END_LOOP = 4,
  SPU_EVENT_IRQ = 5,
};

struct SpuEvent {
  uint64_t seq;
  uint32_t frame;     // low 32 bits of the host frame counter
  uint8_t kind;       // SPU_EVENT_*
  uint8_t voice;      // 0-47, 0xFF for an interrupt
  uint16_t pitch;     // the voice's pitch register
  uint32_t addr;      // block address, or the interrupt address (8-byte aligned)
  uint16_t adsr_lo;
  uint16_t adsr_hi;
  uint16_t vol_l;
  uint16_t vol_r;
  uint32_t pad;
};
static_assert(sizeof(SpuEvent) == 32, "SpuEvent is 32 bytes");

// Name of an event kind as the debug server reports it ("KEYON", ...), or "?".
const char* spu_event_kind_name(int kind);

struct SpuDebugInfo {
  uint32_t ctrl;
  uint32_t active_mask;
  int32_t main_l;
  int32_t main_r;
  int32_t cd_l;
  int32_t cd_r;
  uint32_t key_on_count;
  uint64_t render_frames;
  uint64_t nonzero_frames;
  uint32_t last_peak;
  uint32_t peak;
  uint32_t cd_frames;
  uint64_t cd_push_frames;
  uint64_t cd_overflow_frames;
  uint64_t cd_underflow_frames;
};

struct SpuGlobalState {
  uint32_t ctrl;
  uint32_t main_vol_l;
  uint32_t main_vol_r;
  uint32_t kon;
  uint32_t koff;
  uint32_t pmon;
  uint32_t non;
  uint32_t eon;
  uint32_t endx;
  uint32_t active_mask;
  uint32_t irq_flag;
  uint32_t reverb_on;
  uint32_t reverb_mbase;
  uint32_t irq_addr;
  uint32_t reverb_cur;
  uint32_t capture_pos;
  uint32_t noise_lfsr;
  uint32_t sweep_l_mask;
  uint32_t sweep_r_mask;
  uint32_t sweep_main;
};

struct SpuVoiceState {
  uint32_t active;
  uint32_t vol_l;
  uint32_t vol_r;
  uint32_t pitch;
  uint32_t start_addr;
  uint32_t adsr_lo;
  uint32_t adsr_hi;
  uint32_t repeat_addr;
  uint32_t block_addr;
  uint32_t loop_addr;
  uint32_t block_flags;
  uint32_t sample_idx;
  uint32_t phase;
  uint32_t env;
  uint32_t env_phase;
  int32_t vol_cur_l;
  int32_t vol_cur_r;
};

void spu_debug_info(SpuDebugInfo* out);
void spu_get_global_state(SpuGlobalState* out);
void spu_get_voice_state(int voice, SpuVoiceState* out);
uint32_t spu_ram_peek(uint32_t address, uint8_t* dst, uint32_t length);
uint64_t spu_event_total(void);
uint32_t spu_event_get(SpuEvent* dst, uint32_t n);
void spu_event_reset(void);

}  // extern "C"
