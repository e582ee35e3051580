// Dispatch of the I/O register window 0x1F801000..0x1F803FFF to the devices,
// with this console's width semantics. Addresses are guest physical.
#pragma once

#include <cstdint>

extern "C" {
uint32_t mmio_read32(uint32_t addr);
uint32_t mmio_read16(uint32_t addr);
uint32_t mmio_read8(uint32_t addr);
// value: the store's whole source register. A register on the CPU's own
// 32-bit bus latches the bus word of a byte or halfword store (the value
// shifted to the store's lane); the SPU's 16-bit bus, the CD-ROM's 8-bit
// bus and the lane-merged registers take their bits of it.
void mmio_write32(uint32_t addr, uint32_t value);
void mmio_write16(uint32_t addr, uint32_t value);
void mmio_write8(uint32_t addr, uint32_t value);

// The I_MASK write of every width: only the bits in lanes change.
void interrupt_write_mask_masked(uint32_t value, uint32_t lanes, uint32_t width);

// The gate for device register reads made while a render pass runs (width
// in bytes): 0 refuses the read, which then gives 0. The render-pass layer
// registers it; without one (null) every read goes through.
typedef int (*MmioRenderPassReadGate)(uint32_t addr, uint32_t width);
void mmio_set_render_pass_read_gate(MmioRenderPassReadGate gate);

extern uint64_t g_mmio_access_count;
// While a device register write made by a guest store is dispatched: that
// store's pc; 0 otherwise (and for the host's own stores).
extern uint32_t g_mmio_store_pc;
// A running digest of every device register read of the run (address,
// value, guest cycle) and the number of reads folded into it; both are kept
// only while the run digests are on (core/run_digests.h), else they stay at
// their starting values (reads 0).
uint64_t mmio_read_digest(uint64_t* reads);
// Adds n reads of addr that all gave value to the digest, the first at
// guest cycle first and each following one period cycles later, as n reads
// made on those cycles would (the poll fast-forward's skipped rounds);
// nothing while the run digests are off.
void mmio_read_digest_repeat(uint32_t addr, uint32_t value, uint64_t first, uint64_t period, uint64_t n);
// 1 when the last device register read was one of the interrupt
// controller's that changed nothing: it took the quick route (read between
// device events), or its sync brought the devices up to a cycle before the
// next event with the schedule standing ahead of the count; else 0.
extern int g_mmio_last_read_quick;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count;

// One I_MASK write as the trace ring keeps it.
struct ImaskTraceEntry {
  uint32_t old_mask;
  uint32_t new_mask;
  uint32_t func_addr;
  uint32_t store_pc;
  uint8_t width;
  uint8_t bit7_set;
  uint8_t bit7_cleared;
  uint8_t in_exception;
};
uint64_t memory_get_imask_bit7_set_count(void);
uint64_t memory_get_imask_bit7_clear_count(void);
// The 4,096-entry ring; *index_out the next slot, *count_out the total.
const ImaskTraceEntry* memory_get_imask_trace(uint32_t* index_out, uint64_t* count_out);
}
