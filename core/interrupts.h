// The interrupt controller (I_STAT, I_MASK) and its line into COP0 Cause bit
// 10, VBlank as a device of the service loop, and the sound sample events.
#pragma once

#include <cstdint>

extern "C" {
// I_STAT and I_MASK; only bits 0..10 exist. Bits: 0 VBlank, 2 CD-ROM, 3 DMA,
// 4-6 root counters, 7 serial port, 9 SPU.
extern uint32_t i_stat;
extern uint32_t i_mask;
// VBlanks raised since start-up.
extern uint64_t g_vblank_raise_count;

// The one way a device raises an interrupt: sets bit `line` of I_STAT, mirrors
// (I_STAT & I_MASK & 0x7FF) != 0 into Cause bit 10 and notes line and detail
// in the device trace.
void psx_irq_raise(uint32_t line, uint32_t detail);
// Recomputes Cause bit 10 after a change of I_STAT or I_MASK.
void psx_irq_refresh_cause_ip2(void);
// Installs the Cause word the mirror writes (and refreshes it).
void psx_irq_set_cause_ptr(uint32_t* cause);

// The host's audio pump, called after every VBlank and at sample boundaries.
typedef void (*PsxAudioPumpFn)(void);
void psx_set_midframe_audio_pump(PsxAudioPumpFn pump);

// VBlank as a device: advance, distance (0 when due), raise every due VBlank.
void interrupts_advance_cycles(uint32_t n);
uint32_t interrupts_cycles_to_vblank(void);
void interrupts_service_scheduled_events(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t cycles);
// The VBlank distance as the service loop steps it. A due VBlank held back
// (inside an exception handler, or by an open memory-card transfer) reads 0
// through interrupts_cycles_to_vblank; here it reports when the hold can
// end: the memory-card hold at its 10-frame expiry, the handler hold never
// within the loop (leaving the handler is guest code) and, for the service
// deadline, at the next cycle, so the VBlank follows the handler's end as
// soon as it would otherwise.
uint32_t interrupts_vblank_service_distance(int for_deadline);

// Sound sample events: every 768 cycles while SPUCNT bit 6 is set and the
// audio pump is installed.
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);

// Cycles to the next enabled interrupt source (0xFFFFFFFF none).
uint32_t cycles_to_next_event(void);
// A running digest of every interrupt raised in the run (line, guest cycle;
// kept only while the run digests are on: core/run_digests.h) and the number
// of raises (always counted).
uint64_t interrupts_raise_digest(uint64_t* raises);

// Start-up reset.
void interrupts_init(void);
// Takes the serial port's progress counter and time as they are now (after a
// state restore).
void interrupts_note_sio_now(void);

// Interrupt delivery: 1 while a delivered exception handler is running.
int psx_get_in_exception(void);
// Execution phase read by the phase samplers: 1 interpreter, 2 native
// overlay code, 3 compiled guest code, 4 GPU port write.
extern volatile int g_exec_phase;
// The resume PC given by generated code at the current interrupt check, and
// the guest PC of the last interrupt check.
uint32_t psx_compiled_irq_resume_pc(void);
uint32_t psx_last_irq_check_pc(void);
}
