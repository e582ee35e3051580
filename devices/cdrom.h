// The CD-ROM controller.
#pragma once

#include <cstdint>

extern "C" {
// Advances the controller by n cycles.
void cdrom_advance(uint32_t n);
// Cycles to the next interrupt or internal deadline (0 when due now);
// 0xFFFFFFFF when mask bit 2 is clear or nothing is scheduled.
uint32_t cdrom_cycles_to_irq(uint32_t mask);
// Registers 0x1F801800..0x1F801803.
uint32_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
// The game executable has started.
void cdrom_notify_game_started(void);
// DMA channel 3: 1 when the host requested data and a word of the current
// sector remains; the next word (0 when nothing is ready); the words of the
// current sector.
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);
// Logical block address of the last Setloc, negative when none.
int32_t cdrom_get_setloc_lba(void);

// Controller state for diagnostics (zeroed, then filled).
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
}
