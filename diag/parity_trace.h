// The parity trace: the dispatches and thread switches of one watched guest
// thread with the values and last writers of up to six watched guest words,
// for comparing a run against a reference run. Armed from the environment
// at start-up or by parity_ctl; a trigger address freezes it.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

enum { PARITY_TRACE_RING = 131072, PARITY_TRACE_WATCHES = 6 };

// Kinds: 0 dispatch, 1 changethread, 2 rfe, 3 yield, 4 save, 5 restore,
// 6 trigger.
struct ParityRecord {
  uint64_t seq;
  uint32_t frame;
  uint32_t kind;
  uint64_t cycle;
  uint32_t cur_tcb;
  uint32_t pc, ra, sp;
  uint32_t epc, state;
  uint32_t target;
  uint32_t w[6];
  uint32_t wwpc[6];
  uint64_t wwcy[6];
  uint32_t wwf[6];
  uint32_t wwt[6];
};

void parity_trace_note_write(uint32_t addr, uint32_t width, uint32_t pc);
void parity_trace_note_read(uint32_t addr, uint32_t value, uint32_t pc);
int parity_trace_is_armed(void);
int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
uint64_t parity_trace_reads_total(void);
const char* parity_kind_str(uint32_t kind);
// Configures the trace: the watched thread control block (0 every thread),
// the trigger address, the EPC and state offsets, up to 6 watched addresses.
// Clears the last writers and the read ring; does not arm.
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                         const uint32_t* watch, int count);
void parity_trace_arm(int on);
// Empties both rings, the last writers and the freeze; keeps arming and
// configuration.
void parity_trace_reset(void);
typedef uint32_t (*ParityWordReader)(CPUState* ctx, uint32_t addr);
void parity_trace_record(uint32_t kind, uint32_t addr, uint32_t ra, uint32_t sp, uint32_t value,
                         ParityWordReader reader, CPUState* ctx);
// The newest min(n, total, ring) records, oldest first; the count copied.
uint32_t parity_trace_get(ParityRecord* out, uint32_t n);
uint32_t parity_trace_reads_get(ParityRecord* out, uint32_t n);
// Start-up, just before the guest runs: PSX_PARITY_TRACE arms the parity
// trace (PSX_PARITY_TCB, PSX_PARITY_TRIGGER, PSX_PARITY_WATCH) and the
// device trace; PSX_DEVTRACE arms the device trace alone.
void parity_trace_arm_from_env(void);
}

// The debug server's commands on these records (entries of its command table).
void handle_parity_dump(int id, const char* req);
void handle_parity_ctl(int id, const char* req);
void handle_devtrace_dump(int id, const char* req);
void handle_devtrace_ctl(int id, const char* req);
