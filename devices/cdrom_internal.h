// CD-ROM controller internals shared by its source files and white-box tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <initializer_list>

#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "devices/cdrom.h"
#include "support/frame_count.h"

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
void trace(char kind, int32_t a, int32_t b, uint8_t c);
int32_t armed_delay_now();
// Whether the read's steps between events do nothing but count its sector
// delay down (no read, or one that neither a warm route nor the
// acceleration holds, with no CD-ROM DMA transfer running): such steps split
// over a span in any way leave the same delay, and touch nothing else.
bool read_steps_only_count_down();
// The read's sector delay as the devices' deferred steps would leave it.
int32_t read_delay_now();
int32_t irq_delay_now();
int slot_has_unread();

// ---- State shared by cdrom.cpp, cdrom_commands.cpp and cdrom_read.cpp ----

constexpr uint32_t kTimingRecords = 4096;
struct DelayPair {
  uint64_t count, cycles;
};
enum { kDelayRead = 0, kDelayPause, kDelaySeek, kDelayMotor, kDelayStop };
constexpr uint32_t kBursts = 128;

struct WarmRoute {
  int32_t start;
  int32_t entries[64];
  int32_t count;
  int32_t rate;
};
struct RouteState {
  uint8_t configured;
  int32_t enabled;
  uint8_t armed;
  int32_t armed_start;
  uint8_t active;
  int32_t active_index;
  int32_t next_entry;
  int32_t last_lba;
  uint64_t matches, mismatches, sectors, consumer_waits, consumer_wait_cycles;
};

extern CdromTraceRecord s_trace[CDROM_TRACE_RECORDS];
extern uint64_t s_trace_seq;
extern CdromCommandRecord s_cmd_hist[CDROM_COMMAND_RECORDS];
extern uint64_t s_cmd_seq;
extern CdromSectorRecord s_sector_hist[CDROM_SECTOR_RECORDS];
extern uint64_t s_sector_seq;
extern CdromTimingRecord s_timing[kTimingRecords];
extern uint64_t s_timing_total, s_timing_reset_seq, s_timing_reset_cycle;
extern uint64_t s_stream_starts;
extern int64_t s_int1_owed_seq, s_int1_setup_seq;
extern DelayPair s_delays[5];
extern CdromBurst s_bursts[kBursts];
extern uint32_t s_burst_total;
extern WarmRoute s_routes[16];
extern int32_t s_route_count;
extern RouteState s_route;
extern PsxEnvSwitch s_env_dma_trace, s_env_post_load, s_env_bisect;

inline CdromState& cd = g_cd;

inline uint64_t now_cycles() { return psx_cycle_count; }

inline uint8_t bcd(int v) {
  if (v < 0) v = 0;
  v %= 100;
  return static_cast<uint8_t>((v / 10) * 16 + v % 10);
}
inline int unbcd(uint8_t b) { return b - (b >> 4) * 6; }
inline int32_t msf_to_lba(int32_t m, int32_t s, int32_t f) { return m * 4500 + s * 75 + f - 150; }
inline void lba_to_msf(int32_t lba, int* m, int* s, int* f) {
  if (lba < 0) lba = 0;
  *m = lba / 4500;
  *s = (lba / 75) % 60;
  *f = lba % 75;
}
inline uint32_t frame_now() { return static_cast<uint32_t>(frame_count()); }
inline uint64_t host_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
inline int32_t clamp_delay(uint64_t due, uint64_t now) {
  if (due == 0 || due <= now) return 0;
  const uint64_t d = due - now;
  return d > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(d);
}

// Delays are i32 (a restored section may hold any value); sums saturate.
inline int32_t sat_i32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

inline bool irq_pending() { return cd.irq_flag != 0; }
inline bool xa_playing() { return cd.xa_stream_active != 0; }
inline bool route_active() { return s_route.active != 0; }
inline int32_t route_rate() {
  if (s_route.active_index < 0 || s_route.active_index >= s_route_count) return 32;
  return s_routes[s_route.active_index].rate;
}

inline int32_t real_sector_period() { return (cd.mode_reg & 0x80) ? 225792 : 451584; }

// Faster than real speed, a sector the guest has not taken holds the
// countdown back for at most one real-speed period.
inline bool accel_hold(bool consumer_behind) {
  return !xa_playing() && !(cd.mode_reg & 0x68) && cd.disc_speed_divisor != 1 && consumer_behind &&
         cd.accel_block_accum < real_sector_period();
}

inline void timing_flag(int64_t seq, uint8_t flag) {
  if (seq < 0) return;
  const uint64_t s = static_cast<uint64_t>(seq);
  if (s >= s_timing_total || s_timing_total - s > kTimingRecords) return;
  s_timing[s % kTimingRecords].flags |= flag;
}

inline void advance_read_position() {
  if (++cd.read_sect >= 75) {
    cd.read_sect = 0;
    if (++cd.read_sec >= 60) {
      cd.read_sec = 0;
      ++cd.read_min;
    }
  }
}

// ---- Data FIFO ---------------------------------------------------------------

inline Slot& current_slot() { return cd.ring[cd.ring_read & (kSlots - 1)]; }

inline void empty_ring() {
  for (Slot& s : cd.ring) s.size = s.pos = 0;
  cd.ring_write = cd.ring_read = 0;
  cd.request_reg &= 0x7F;
  cd.pending_dataready = 0;
  cd.pending_present_due = 0;
  s_int1_owed_seq = -1;
}

inline bool newer_slot_exists() {
  if (cd.ring_write == cd.ring_read) return false;
  const Slot& s = cd.ring[cd.ring_write & (kSlots - 1)];
  return s.size > 0 && s.pos < s.size;
}

inline void note_starvation() {
  if (newer_slot_exists()) ++cd.starvations;
}


// The controller (cdrom.cpp).
void set_irq(uint8_t type);
void respond(std::initializer_list<uint8_t> bytes, uint8_t type);
void present_cdrom_irq();
void present_lid_open_irq_if_ready();
void note_int1_setup(int64_t seq);
int32_t speed_rule(int64_t base);
bool read_timing_is_real();
int32_t read_period(bool first);
void add_delay(int which, int64_t delay);
void route_drop();
void route_on_setloc(int32_t lba);
void record_command(char kind, uint8_t command, const uint8_t* params, int count);
void bisect_log(const char* tag, uint8_t command, const uint8_t* params, int count, int32_t td_lba);
void open_lid();
void lid_step();

// The command set (cdrom_commands.cpp).
void arm(uint8_t cmd, int64_t delay);
// The armed command's second response once it is due and the line is free,
// and the queued command once the line is free. The tests stay inline: the
// controller's step makes them every time it runs.
void process_pending_due();
void run_queued_now();
inline void process_pending() {
  if (!cd.pending.active || now_cycles() < cd.pending.due || irq_pending()) return;
  process_pending_due();
}
inline void run_queued() {
  if (!cd.queued.active || irq_pending()) return;
  run_queued_now();
}
void write_command(uint8_t command);
void acknowledge(uint8_t v);

// The read stream (cdrom_read.cpp).
void xa_reset();
void stop_reading();
void stop_cdda();
void stop_all();
bool read_sector_at(int32_t m, int32_t s, int32_t f);
void start_read_stream(uint8_t cmd);

}  // namespace cdrom_detail
