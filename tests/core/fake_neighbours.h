// Recording fakes of the devices and services around the execution core.
// Test binaries that link these link the core library alone (not the other
// subsystems), so a test can see every call the core makes into its
// neighbours and steer their answers.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include <string>
#include <vector>

struct FakeNeighbours {
  std::vector<std::string> log;  // "name(args)" of every recorded call
  bool record_advances = true;   // device advances and ticks
  // Answers.
  uint32_t sio_to_irq = 0xFFFFFFFFu;
  uint32_t cdrom_to_irq = 0xFFFFFFFFu;
  bool card_active = false;
  uint32_t sio_seq = 0;
  uint32_t spu_ctrl = 0;
  uint32_t mdec_regs[2] = {};
  int game_started = 0;
  int render_pass_allow = 1;
  int render_pass_store_result = -1;
  uint32_t gpu_ticks = 0;
  uint64_t sio_steps = 0;  // device steps, counted even when not recorded
  // Serial-port progress as the port makes it: at these guest cycles (device
  // events) the progress counter advances; at card_close_at the card
  // transfer ends.
  std::vector<uint64_t> sio_progress_at;
  uint64_t card_close_at = ~0ull;
  // The dispatch fallback's answer (null: serves nothing).
  int (*fallback)(CPUState* ctx, uint32_t addr, uint32_t bail_ra) = nullptr;
  bool record_dispatches = false;   // fntrace_record calls
  bool record_thread_events = false;
  int netplay_active = 0;  // psx_netplay_active's answer
  // The GPU's horizontal resolution fields (GP1(08h) bits 0-1 and 6) as
  // gpu_get_crtc_debug reports them: 320 pixels unless a test changes it.
  int gpu_hres1 = 1, gpu_hres2 = 0;
};

extern FakeNeighbours g_fake;

// Entries of the log that start with prefix.
std::vector<std::string> fake_calls(const char* prefix);
