// The machine's run mode: what it asks the netplay layer about the session
// (is a match running, is a past frame being re-simulated, which simulated
// frame this is, ...), as a record of answers the netplay layer registers
// at start-up. Every slot may be null, and the helpers then answer as for a
// machine that is never in a match: not active, not re-simulating, frame 0.
#pragma once

#include <cstdint>

extern "C" {
struct PsxRunMode {
  int (*netplay_active)(void);
  int (*netplay_resimulating)(void);
  uint32_t (*netplay_sim_tick)(void);
  // The CD command trace of a rollback session is on.
  int (*netplay_cd_trace_active)(void);
  // The last safe block pc the rollback engine kept (0: none).
  uint32_t (*netplay_sticky_block_pc)(void);
};

// The registered answers (all null until the netplay layer registers).
extern PsxRunMode g_psx_run_mode;
// Copies the answers in; null clears every slot.
void psx_run_mode_set(const PsxRunMode* mode);

inline int psx_run_mode_netplay_active(void) {
  return g_psx_run_mode.netplay_active != nullptr ? g_psx_run_mode.netplay_active() : 0;
}
inline int psx_run_mode_netplay_resimulating(void) {
  return g_psx_run_mode.netplay_resimulating != nullptr ? g_psx_run_mode.netplay_resimulating() : 0;
}
inline uint32_t psx_run_mode_netplay_sim_tick(void) {
  return g_psx_run_mode.netplay_sim_tick != nullptr ? g_psx_run_mode.netplay_sim_tick() : 0;
}
inline int psx_run_mode_netplay_cd_trace_active(void) {
  return g_psx_run_mode.netplay_cd_trace_active != nullptr ? g_psx_run_mode.netplay_cd_trace_active() : 0;
}
inline uint32_t psx_run_mode_netplay_sticky_block_pc(void) {
  return g_psx_run_mode.netplay_sticky_block_pc != nullptr ? g_psx_run_mode.netplay_sticky_block_pc() : 0;
}
}  // extern "C"
