// The precise-geometry session: start-up hands it the player's video
// settings once, after the plug-ins were activated, and it decides (with
// the environment overrides and a mod's request) which precise-geometry
// switches the run uses.
#pragma once

#include <cstdint>

#include "enhance/pgxp.h"

extern "C" {

struct PGXPSessionSettings {
  int geometry_correction;
  int perspective_texturing;
  int cpu_mode;
  float tolerance;
  int position_fallback;
  int tolerance_set;          // the tolerance was configured
  int position_fallback_set;  // the position fallback was configured
  int preserve_projection;
  int mod_only;         // precision only on a mod's request
  int netplay_session;  // a netplay session is configured
};

// What the session combined: the settings' three switches (0 or 1), the
// environment values of PSX_GEOMETRY_CORRECTION, PSX_PERSPECTIVE_TEXTURING,
// PSX_PGXP_CPU_MODE and PSX_PGXP_CULLING (-1 unset, else 0 or 1), the mod's
// request (requested, CPU mode, culling) and the mod-only and netplay flags.
struct PGXPSessionInputs {
  int settings_geometry_correction;
  int settings_perspective_texturing;
  int settings_cpu_mode;
  int env_geometry_correction;
  int env_perspective_texturing;
  int env_cpu_mode;
  int env_culling;
  int mod_requested;
  int mod_cpu_mode;
  int mod_culling;
  int mod_only;
  int netplay_session;
};

// The switches as finally applied.
struct PGXPSessionResult {
  int geometry_correction;
  int perspective_texturing;
  int cpu_mode;
  int culling;
};

// Decides and applies the session; inputs may be null.
PGXPSessionResult psx_pgxp_session_arm(const PGXPSessionSettings* settings, PGXPSessionInputs* inputs);
// Drops a pending mod request for the session.
void psx_pgxp_session_reset(void);

// The built-in precision mod's request: precision on, with CPU mode and
// precise culling as its options ask. `take` hands it out and clears it.
void pgxp_mod_request(int enable, int cpu_mode, int culling);
int pgxp_mod_request_take(int* cpu_mode, int* culling);
int pgxp_mod_requested(int* cpu_mode, int* culling);

// One prepared triangle, as the GPU notes it: the packet's guest address
// (all ones when unknown) and opcode, and per vertex the precise-vertex
// query result (0 none, 1 position fallback, 2 tracked value), the index of
// the vertex word in the GP0 command, the raw word, the integer position the
// packet gives, the precise position as drawn (16.16) and the depth.
struct PGXPTriangleRecord {
  uint64_t seq;
  uint32_t frame;
  uint32_t packet_addr;
  uint8_t opcode;
  uint8_t pass;  // 1 when noted inside an open checkpoint
  uint8_t precise_vertices;
  uint8_t reserved;
  uint8_t result[3];
  uint8_t reserved2;
  uint8_t word_index[3];
  uint8_t reserved4;
  uint32_t word[3];
  int32_t ix[3];
  int32_t iy[3];
  int32_t x[3];
  int32_t y[3];
  uint16_t depth[3];
  uint16_t reserved3;
};
constexpr uint32_t PGXP_TRI_RING = 65536;

// One store made by the CPU-mode hooks.
struct PGXPStoreRecord {
  uint64_t seq;
  uint32_t frame;
  uint32_t pc;
  uint32_t addr;
  uint32_t value;
  uint8_t opcode;  // 0x29 SH, 0x2B SW, 0x3A SWC2
  uint8_t src_reg;
  uint8_t src_live;
  uint8_t reserved;
  uint16_t src_flags;
  uint16_t flags;
  int32_t x;
  int32_t y;
};
constexpr uint32_t PGXP_STORE_RING = 262144;

// Debug readers (the debug server). Each returns the number of records ever
// written; the store ring exists from the first enable on.
uint64_t pgxp_tri_ring(const PGXPTriangleRecord** ring, uint32_t* capacity);
uint64_t pgxp_store_ring(const PGXPStoreRecord** ring, uint32_t* capacity);
// Where store records take the guest pc and the frame number from.
void pgxp_set_trace_sources(const uint32_t* pc, const uint64_t* frame);
// The shadow of a memory word (kind 0, key = guest address), a CPU register
// (1, 0..33) or a GTE data register (2, 0..31); 0 for a bad kind or key or an
// unmapped address.
int pgxp_debug_shadow(int kind, uint32_t key, int* live, uint32_t* word, uint16_t* flags, int32_t* x,
                      int32_t* y, int16_t* z);

// Test hooks.
void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t word, int32_t x, int32_t y, int16_t z, int live);
int pgxp_test_get_gte_sxy(uint32_t index, uint32_t* word, int32_t* x, int32_t* y, int16_t* z, int* live);
uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t generation);
int pgxp_test_suppress_depth(void);
int pgxp_test_active(void);

// The precise value of one word, captured for a later restore inside an
// open checkpoint.
struct PGXPWordCapture {
  uint32_t phys;
  uint32_t word;
  uint32_t generation;
  uint8_t present;
  uint8_t reserved;
  uint16_t flags;
  int32_t x;
  int32_t y;
  int16_t z;
  uint16_t reserved2;
  PGXPProjection projection;
};
int pgxp_capture_word_shadow(uint32_t addr, uint32_t word, PGXPWordCapture* out);
int pgxp_restore_word_shadow(uint32_t addr, uint32_t word, const PGXPWordCapture* capture);
int pgxp_restore_relocated_word_shadow(uint32_t addr, uint32_t word, const PGXPWordCapture* capture);

}  // extern "C"
