// The CD-ROM controller: four byte registers at 0x1F801800-0x1F801803 with a
// bank index, the parameter, response and data FIFOs, the command set with
// its interrupts on line 2, seek and read timing, sector delivery to the data
// port and DMA channel 3, XA-ADPCM and CD-DA audio into the SPU's CD-audio
// ring, the lid and a roster of swappable discs, the savestate section and
// diagnostics. One instance, file-static state, main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- Reset and registers ---------------------------------------------------
// Resets the controller; with a path, closes any mounted image and mounts the
// new one (a path that cannot be opened leaves the drive empty).
void cdrom_init(const char* image_path);
// Registers 0x1F801800..0x1F801803; only the low byte of a write counts.
uint8_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
// 1 when an image is mounted and the lid is closed.
int cdrom_has_disc(void);

// ---- Time ------------------------------------------------------------------
// Device service step: n cycles have passed (psx_cycle_count is already
// advanced).
void cdrom_advance(uint32_t n);
// Cycles until the controller next needs an advance (0 when due now);
// 0xFFFFFFFF when mask bit 2 is clear or nothing is scheduled.
uint32_t cdrom_cycles_to_irq(uint32_t mask);
// One advance step of 33,868 cycles (psx_cycle_count is not moved).
void cdrom_tick(void);
// 1 when the controller's advances between the events cdrom_cycles_to_irq
// reports change none of its state but a read's sector delay, which they
// only count down: no CD-DA play is under way (its advances count its own
// delay and move the audio) and no read is held (a held sector's advances
// count its waits) or moved by a CD-ROM DMA transfer. The index, status
// and interrupt registers then read, and the index register is written,
// alike before and after such advances; the trace shows the sector delay
// as the advances would leave it.
int cdrom_registers_quiet(void);

// ---- Speed -----------------------------------------------------------------
// Divisor 1 real speed, 2 or 4 faster, 0 instant.
void cdrom_set_speed(int32_t divisor);
// The divisor that applies once the game has started.
void cdrom_set_game_speed(int32_t divisor);
void cdrom_notify_game_started(void);
// Instant budget in sectors per 60 Hz frame, clamped to 1..4096.
void cdrom_set_instant_rate(int32_t sectors_per_frame);
int32_t cdrom_get_instant_rate(void);
// Warm routes: a known sequence of Setloc targets read at a fixed rate.
void cdrom_register_warm_route(int32_t start_lba, const int32_t* entries, uint32_t count, int32_t rate);
void cdrom_warm_route_set_enabled(int enabled);
// Post-load boost (180 VBlanks of delays capped at 4,096 cycles).
void cdrom_accelerate_after_savestate(void);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int32_t cdrom_savestate_boost_vblanks_remaining(void);
void cdrom_resync_deadlines_after_restore(void);
// 1 while a data load is in progress (the loading indicator).
int cdrom_load_in_progress(void);
// 1 while a read stream runs and no XA stream plays.
int cdrom_data_read_active(void);

// ---- Sector delivery -------------------------------------------------------
// DMA channel 3: 1 when the host requested data and at least one word of the
// current sector remains; the next little-endian word (0 when not ready); the
// words of the current sector.
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);
int cdrom_xa_stream_active(void);
int cdrom_fmv_stream_pending(void);
int32_t cdrom_get_delivered_lba(void);
// Logical block address of the last Setloc, -1 when none.
int32_t cdrom_get_setloc_lba(void);

// ---- Lid and discs ---------------------------------------------------------
// Opens the lid and closes it two seconds later on the same disc.
void debug_force_cd_reinsert(void);
void cdrom_disc_roster_set(const char** paths, uint32_t count, int32_t selected);
int32_t cdrom_disc_roster_count(void);
int32_t cdrom_disc_selected(void);
const char* cdrom_disc_roster_path(int32_t n);
// Told the disc scope of save slots when the player changes discs: the disc
// number while a roster of two or more is mounted, else 0. The save layer
// registers it; without one (null) nothing is told.
void cdrom_set_disc_scope_hook(void (*hook)(int n));
int cdrom_disc_select(int32_t n);
int32_t cdrom_mounted_sector_count(void);
int32_t cdrom_mounted_track_count(void);

// ---- Savestate section (4,935 bytes) ---------------------------------------
uint32_t cdrom_snapshot_bytes(void);
void cdrom_snapshot_write(uint8_t* out);
// 1 when restored; 0, changing nothing, for a section of another size or
// with a count, index or field out of its range.
int cdrom_snapshot_read(const uint8_t* in, uint32_t size);

// ---- Diagnostics -----------------------------------------------------------
// Controller state (zeroed, then filled).
struct CdromDebugSnapshot {
  uint64_t trace_seq;
  uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
  uint8_t seek_minute, seek_second, seek_sector;
  uint8_t armed_command, queued_command, queued_active, queued_count;
  int32_t disc_present;
  int32_t param_count, response_pos, response_count;
  int32_t slot_pos, slot_has_unread, slot_size;
  int32_t reading, read_minute, read_second, read_sector;
  uint8_t read_cmd, filter_file, filter_channel, cd_muted;
  int32_t read_delay, irq_delay, armed, armed_delay, armed_stage, divisor, i_stat;
  int32_t last_lba, last_size, last_frame;
  uint8_t last_mode, last_raw_available;
  uint64_t reserved[2];
  uint64_t int1_deferred, int1_lost, starvations, dropped_slots, accel_waits, accel_wait_cycles;
  uint8_t int1_owed;
};
void cdrom_debug_snapshot(CdromDebugSnapshot* out);

struct CdromTraceRecord {
  uint64_t seq;
  int32_t a, b;
  uint32_t func, store_pc, frame, i_stat;
  uint8_t kind, c;
  uint8_t index_reg, stat_reg, irq_enable, irq_flag, param_count, response_pos, response_count;
  uint8_t slot_has_unread, request_reg, mode_reg, armed_command, armed, reading, read_cmd;
  int32_t slot_pos, slot_size, armed_delay, read_delay;
};
struct CdromCommandRecord {
  uint64_t seq, cycle;
  uint32_t frame, func, store_pc, i_stat;
  uint8_t kind, command, param_count, params[16];
  uint8_t stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
  uint8_t seek_minute, seek_second, seek_sector, read_minute, read_second, read_sector;
  uint8_t read_cmd, reading, armed_command, armed, queued_command, queued;
  uint8_t response_count, response[16];
};
struct CdromSectorRecord {
  uint64_t seq;
  int32_t lba, bytes;
  uint32_t frame;
  uint8_t mode_reg, raw_available, raw_mode, file, channel, submode, coding;
  uint8_t delivered, played_xa, audio_dropped;
  uint16_t sample_bytes;
  uint8_t sample[128];
};
enum { CDROM_TRACE_RECORDS = 65536, CDROM_COMMAND_RECORDS = 8192, CDROM_SECTOR_RECORDS = 8192 };
// Each returns the number of records ever written and points out at the ring
// (record n at n modulo the ring size).
uint64_t cdrom_debug_get_trace(const CdromTraceRecord** out);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out);
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out);
void cdrom_debug_clear_trace(void);
void cdrom_debug_clear_command_history(void);
void cdrom_debug_clear_sector_history(void);

struct CdromLastSectorInfo {
  int32_t slot_has_unread, slot_pos, slot_size, last_lba, last_size, last_frame;
  uint8_t last_mode, last_raw_available;
};
// Copies min(len, last size - pos) bytes of the last sector from pos.
uint32_t cdrom_debug_copy_last_sector(uint32_t pos, uint32_t len, uint8_t* dst, CdromLastSectorInfo* info);

struct CdromBurst {
  uint32_t first_frame, last_frame;
  uint64_t first_ms, last_ms;
  uint32_t sectors;
  int32_t budget, divisor;
};
// Up to min(max, 128, total) bursts, newest first.
uint32_t cdrom_get_bursts(CdromBurst* out, uint32_t max);
uint32_t cdrom_get_burst_total(void);

struct CdromTimingRecord {
  uint64_t seq, scheduled, actual, int1_setup, int1_raised;
  uint32_t frame;
  int32_t lba;
  uint8_t flags;
};
enum {
  CDROM_TIMING_DATA = 0x01,
  CDROM_TIMING_DMA_REFILL = 0x02,
  CDROM_TIMING_DEFERRED = 0x04,
  CDROM_TIMING_REPLACED = 0x08,
  CDROM_TIMING_INT1_SETUP = 0x10,
  CDROM_TIMING_INT1_RAISED = 0x20,
};
void cdrom_timing_reset(void);
// CD-ROM interrupt codes replaced before the guest acknowledged them, with
// the first and the last case; the controller queues a second code rather
// than replacing one, so nothing advances them.
extern uint32_t g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_first_frame,
    g_cd_overwrite_last_prev, g_cd_overwrite_last_new, g_cd_overwrite_last_frame;
uint64_t cdrom_timing_total(void);
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
int cdrom_timing_stats_json(char* buf, size_t size);
uint64_t cdrom_get_dataready_fires(void);
int cdrom_warm_route_stats_json(char* buf, size_t size);
}
