// The DMA controller: seven channels between guest RAM and the MDEC (0 in,
// 1 out), the GPU (2), the CD-ROM (3), the SPU (4), the parallel port (5)
// and the ordering-table clear (6), programmed through 0x1F801080..0x1F8010FF.
//
// MDEC and CD-ROM transfers run as streams paced by the device service loop;
// GPU linked lists are walked by the paced walker (core/dma_gpu_ll.h) while
// the CPU is held; GPU and SPU block transfers complete after a delay
// proportional to their length.
#pragma once

#include <cstdint>

#include "devices/cdrom.h"

extern "C" {
// Shared transfer context: above zero while DMA data moves; the channel
// moving data (-1 idle), its MADR and BCR, and the PC that started it.
extern int32_t g_dma_exec_depth;
extern int32_t g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

// Start-up reset: channels, streams, walker and delayed completions idle,
// DPCR 0x07654321, DICR 0, the trace and the CD-ROM history cleared.
void dma_init(void);

// Device service: advance by n cycles; cycles to the next internal event
// (0xFFFFFFFF never); cycles to the next DMA interrupt enabled in mask, and
// the same counting only channels whose DICR flag is enabled.
void dma_advance(uint32_t n);
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_irq(uint32_t mask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask);

// Registers 0x1F801080..0x1F8010FF.
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
// A store of part of a register: only the bits in lanes change.
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t lanes);

// DICR with its computed master flag (bit 31); DPCR.
uint32_t dma_get_dicr(void);
uint32_t dma_get_dpcr(void);
int dma_gpu_linked_list_active(void);
// 1 while a CD-ROM stream runs on an enabled channel 3 towards RAM.
int dma_cdrom_transfer_active(void);
// The GPU list walker's coming steps that each send one word of the node
// under way at one cycle a step, the node's last word left out (it may end
// the walk or go on to the next header), while no other DMA stream moves
// and no delayed completion falls within them; 0 when there are none.
// A caller that sends no more than limit of them (2 or more) lets the
// count stop at limit: the result is then the same up to limit (any
// count of limit or more stands for limit).
uint32_t dma_gpu_walk_words_sure(uint32_t limit);
// Sends up to n of those words (n no more than dma_gpu_walk_words_sure()),
// one a cycle as the service loop's one-cycle steps send them: the guest
// cycle count moves on by one before each word. Stops after a word that
// raised an interrupt; returns the words sent.
uint32_t dma_gpu_walk_words(uint32_t n);

// Mod service: stores length bytes of words at addr as channel 3 would have
// loaded them (no completion or interrupt). 0 on refusal.
int dma_host_cdrom_write(uint32_t addr, const void* words, uint32_t length, int32_t lba);

// Savestate section of exactly 253 bytes. The reader refuses (0) a section
// of another size or with out-of-range walker fields, changing nothing.
uint32_t dma_snapshot_bytes(void);
void dma_snapshot_write(uint8_t* buf);
int dma_snapshot_read(const uint8_t* buf, uint32_t size);

// Log of completed CD-ROM loads into RAM (the last 65,536).
uint64_t cd_dma_log_get_total(void);
// 1 with the entry; 0 with *lba = -1 when entry i is not among the last.
int cd_dma_log_get_entry(uint64_t i, int32_t* lba, uint32_t* addr, uint32_t* len);

// ---------------------------------------------------------------------------
// Diagnostics for the debug server
// ---------------------------------------------------------------------------
struct DmaDebugChannel {
  uint32_t madr, bcr, chcr;
  uint32_t active;     // a stream, walk or delayed completion is in progress
  uint32_t remaining;  // words left of it
  uint32_t banked;     // cycles accumulated by it
};
struct DmaDebugState {
  uint32_t dpcr;
  uint32_t dicr;
  DmaDebugChannel ch[7];
};
void dma_debug_get_state(DmaDebugState* out);

enum : uint32_t { kDmaTraceStart = 'S', kDmaTraceComplete = 'C', kDmaTraceDicrWrite = 'W' };
struct DmaTraceEntry {
  uint64_t seq;
  uint32_t frame;
  uint32_t kind;
  int32_t channel;  // -1 for a DICR write
  uint32_t words;
  uint32_t reg_addr, value, lanes;
  uint32_t madr, bcr, chcr, dpcr;
  uint32_t dicr_before, dicr_after;
  uint32_t istat_before, istat_after;
  uint32_t func_addr, store_pc;
};
constexpr uint32_t kDmaTraceRing = 16384;
// Returns the number of entries ever written; *ring the base (slot = seq % ring).
uint64_t dma_debug_get_trace(const DmaTraceEntry** ring);
void dma_debug_clear_trace(void);

struct DmaCdromHistory {
  uint64_t seq;
  uint32_t frame_start, frame_end;
  uint32_t addr_start, addr_end;
  uint32_t words_requested, words_moved;
  uint32_t bcr, chcr, dpcr;
  uint32_t dicr_start, dicr_end;
  uint32_t istat_start, istat_end;
  uint32_t func_addr, store_pc;
  int32_t lba, sector_size, fifo_pos_start, fifo_pos_end;
  uint8_t mode, avail_start, avail_end, completed;  // completed: 1 done, 2 cancelled
  uint8_t first_count, last_count;
  uint32_t first_words[16];
  uint32_t last_words[16];
};
constexpr uint32_t kDmaCdromHistoryRing = 8192;
uint64_t dma_debug_get_cdrom_history(const DmaCdromHistory** ring);
void dma_debug_clear_cdrom_history(void);

struct DmaGpuOtCancel {
  uint32_t pc, chcr, nodes, words, cycles, polls;
};
struct DmaGpuOtStats {
  uint64_t starts, starts_dropped, completes, cancels;
  uint32_t nodes_last, nodes_max, words_last, words_max;
  uint64_t cycles_last, cycles_max;
  uint8_t active;
  uint64_t reads_total, reads_in_walk;
  uint32_t initiator_pc;
  uint32_t cancel_count;
  DmaGpuOtCancel cancel_ring[8];
};
void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* out);

struct DmaGpuHoldStats {
  uint64_t holds, cycles, host_us, words, steps;
  uint64_t exc_holds, exc_cycles, exc_host_us;
};
struct DmaGpuHoldEntry {
  uint64_t seq;
  uint64_t start_cycle;
  uint32_t cycles, words, steps, host_us, frame, store_pc, madr;
  uint8_t in_exception, still_active;
};
constexpr uint32_t kDmaGpuHoldRing = 4096;
void dma_debug_get_gpu_hold(DmaGpuHoldStats* stats, const DmaGpuHoldEntry** ring);
}

// The devices as the DMA controller sees them. The real table calls the
// device modules; tests install their own to feed and observe transfers.
struct DmaDeviceOps {
  int (*mdec_write_ready)(void);
  void (*mdec_write_word)(uint32_t word);
  uint32_t (*mdec_write_words)(const uint32_t* words, uint32_t count);
  int (*mdec_read_ready)(void);
  uint32_t (*mdec_read_word)(void);
  void (*mdec_in_start)(uint32_t address);
  void (*mdec_in_end)(uint32_t address, uint32_t words);
  void (*mdec_out_start)(uint32_t address);
  void (*mdec_out_end)(uint32_t address, uint32_t words);
  int (*cdrom_ready)(void);
  uint32_t (*cdrom_read)(void);
  uint32_t (*cdrom_sector_words)(void);
  int32_t (*cdrom_setloc_lba)(void);
  void (*cdrom_snapshot)(CdromDebugSnapshot* out);
  void (*spu_write)(uint32_t word);
  uint32_t (*spu_read)(void);
  void (*audio_trace)(int type, uint32_t value, uint32_t aux);
  uint32_t (*gpu_read)(void);
  void (*gpu_write_gp0)(uint32_t word);
  void (*gpu_set_source)(uint32_t address);
  void (*ws_begin)(void);
  void (*ws_end)(void);
  void (*ws_prepass)(uint32_t address);
  void (*ws_restore_rank)(uint32_t rank);
  void (*ws_validate_header)(uint32_t node, uint32_t header);
  void (*ws_validate_node)(uint32_t node, uint32_t words);
  void (*gpu_ll_node)(uint32_t node, uint32_t words);
  void (*capture_before)(uint32_t dest, uint32_t length);
  void (*capture_on)(uint32_t dest, uint32_t length, const uint8_t* bytes);
};
extern const DmaDeviceOps dma_device_ops_real;
// Installs a table (null restores the real one).
void dma_set_device_ops(const DmaDeviceOps* ops);
