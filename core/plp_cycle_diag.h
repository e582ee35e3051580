// The cycle diagnostics of the device service loop that the post-load probe
// reads: counted only while g_plp_cycle_diag is 1; the host clears and reads
// them.
#pragma once

#include <cstdint>

extern "C" {
extern int g_plp_cycle_diag;
extern uint64_t g_plp_adv_calls;      // device advances
extern uint64_t g_plp_adv_sum;        // cycles advanced
extern uint32_t g_plp_adv_max_chunk;  // largest single advance
extern uint64_t g_plp_svc_calls;      // device service calls
}
