// CD-ROM controller internals shared by its source files and white-box tests.
#pragma once

#include <cstdint>

#include "devices/cdrom.h"

namespace cdrom_detail {

constexpr int kSlotBytes = 2340;
constexpr int kSlots = 8;
constexpr int kFifoBytes = 16;
constexpr int kMaxXaFrames = 9408;
constexpr uint64_t kIrqDelay = 5000;
constexpr uint64_t kDeferredInt1Delay = 500;
constexpr uint64_t kLidOpenCycles = 67737600;
constexpr int32_t kCddaPeriod = 451584;
constexpr int32_t kFrameCycles = 564480;  // one 60 Hz frame

struct Slot {
  uint8_t data[kSlotBytes];
  int32_t size;
  int32_t pos;
};

struct Armed {
  uint8_t cmd;
  int32_t active;
  int32_t stage;
  uint64_t due;
};

struct Queued {
  uint8_t cmd;
  uint8_t params[kFifoBytes];
  int32_t count;
  int32_t active;
};

struct Lid {
  uint64_t close_due;
  uint8_t open;
  uint8_t shell_latch;
};

// The controller's state (one instance, g_cd).
struct CdromState {
  uint8_t index_reg, stat_reg, mode_reg, request_reg, irq_enable, irq_flag;
  int32_t intc_latched;
  uint32_t irq_generation, intc_latched_generation;
  uint64_t irq_present_due;
  uint8_t param_fifo[kFifoBytes];
  int32_t param_count;
  uint8_t response_fifo[kFifoBytes];
  int32_t response_read, response_count;
  Armed pending;
  Queued queued;
  uint8_t seek_min, seek_sec, seek_sect;
  int32_t setloc_lba;
  uint8_t setloc_pending;
  int32_t setloc_seek_far;
  int32_t read_min, read_sec, read_sect;
  int32_t reading;
  uint8_t read_cmd;
  int32_t read_delay;
  uint8_t cd_muted, filter_file, filter_channel;
  Lid lid;
  uint8_t lid_irq_pending;

  // Data FIFO.
  Slot ring[kSlots];
  int32_t ring_write, ring_read;
  uint8_t pending_dataready, pending_dataready_stat;
  int32_t pending_dataready_slot;
  uint64_t pending_present_due;

  // The last sector handled.
  uint8_t last_sector_buffer[kSlotBytes];
  int32_t last_sector_lba, last_sector_size;
  uint32_t last_sector_frame;
  uint8_t last_sector_mode, last_sector_have_raw, last_sector_raw_mode;
  uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;

  // XA stream.
  int32_t xa_stream_active;
  uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
  int32_t xa_hist_l[2], xa_hist_r[2];
  int32_t xa_data_end_pending;

  // CD volume matrix: left-to-left, left-to-right, right-to-left, right-to-right;
  // 0x80 is unity. Kept across resets.
  uint8_t cd_pending_vol[4] = {0x80, 0, 0, 0x80};
  uint8_t cd_decode_vol[4] = {0x80, 0, 0, 0x80};

  // CD-DA.
  int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
  uint64_t cdda_sectors_played;

  // Speed.
  int32_t disc_speed_divisor = 1, game_divisor = 1, instant_max_per_frame = 32;
  uint64_t timing_next_due;
  int32_t accel_block_accum;
  int32_t boost_vblanks;

  // Counters.
  uint64_t int1_deferred, int1_lost, starvations, dropped_slots, accel_waits, accel_wait_cycles;
  uint64_t dataready_fires;
};

extern CdromState g_cd;
extern void* g_iso;

// Pure audio helpers (no controller state).
// Decodes one XA sector (18 sound groups of 128 bytes) into interleaved
// stereo frames; returns the frame count (2,016 stereo, 4,032 mono).
// hist_l/hist_r are {newest, previous}.
int xa_decode_sector(const uint8_t* groups, bool stereo, int32_t hist_l[2], int32_t hist_r[2], int16_t* out);
// Linear resampling of interleaved stereo frames to 44,100 Hz.
int xa_resample(const int16_t* in, int in_frames, int rate, int16_t* out, int max_out);
// Applies the volume matrix {LL, LR, RL, RR} in place (nothing for identity).
void cd_apply_volume(int16_t* frames, int count, const uint8_t vol[4]);

// Internal operations used by the snapshot and diagnostics.
uint64_t now_cycles();
void trace(char kind, int32_t a, int32_t b, uint8_t c);
int32_t armed_delay_now();
int32_t irq_delay_now();
int slot_has_unread();

}  // namespace cdrom_detail
