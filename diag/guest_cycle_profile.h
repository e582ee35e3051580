// The guest cycle profile: a statistical profiler of the emulated program.
// Every PSX_GCP_PERIOD guest cycles (4,096 by default) the device service
// calls the sample hook, which records where the guest is into a ring of
// 524,288 samples.
#pragma once

#include <cstdint>

extern "C" {

enum { GCP_CAPACITY = 524288 };

struct GcpSample {
  uint64_t cycle;
  uint32_t frame;   // low 32 bits of the host frame count
  uint32_t block;   // last interpreted block (0: nothing sets it)
  uint32_t fn;      // last function entry recorded by compiled code
  uint32_t ra;
  uint32_t native;  // native overlay load in progress, 0 none
  uint32_t disp;    // compiled function most recently entered
  uint32_t weight;  // sample periods this sample stands for
  uint8_t phase;    // the interpreter's execution phase
  uint8_t flags;    // 1 inside an exception
};

// Reads PSX_GCP_PERIOD (automatic base; unset or empty: 4,096; 0 switches
// sampling off) and installs the hook with that period.
void guest_cycle_profile_install(void);
// The hook: one sample standing for weight periods.
void gcp_record(uint64_t cycle, uint32_t weight);
uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint32_t guest_cycle_profile_capacity(void);
// The oldest sample number still held (0, or total - capacity).
uint64_t guest_cycle_profile_oldest(void);
// Copies sample n while it is held; 1 then, else 0.
int guest_cycle_profile_get(uint64_t n, GcpSample* out);
// The held samples with frame_lo <= frame <= frame_hi as CSV at path; rows
// and their summed weight to the outs; 1, or 0 when the file cannot be
// opened.
int guest_cycle_profile_write_csv(const char* path, uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows,
                                  uint64_t* weight);
}

// The debug server's commands on these records (entries of its command table).
void handle_gcp_ring(int id, const char* req);
