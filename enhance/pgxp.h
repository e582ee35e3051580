// Precise vertex tracking (PGXP): the services the geometry engine uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gte.h"

extern "C" {

// Homogeneous projection of one vertex: x times w, y times w, w, H / 2.
struct PGXPProjection {
  float x;
  float y;
  float w;
  float half_h;
};
static_assert(sizeof(PGXPProjection) == 16);

// Validity bits of PGXPValue::flags.
enum : uint16_t {
  PGXP_VALID_X = 0x01,
  PGXP_VALID_Y = 0x02,
  PGXP_VALID_Z = 0x04,
  PGXP_VALID_PROJECTION = 0x08,
  PGXP_X_NEIGHBOUR = 0x10,  // x lies strictly between one pixel below and two above the low half
  PGXP_Y_NEIGHBOUR = 0x20,  // the same for y and the high half
};

// The precise value of one guest word or register: screen x and y (16.16)
// of the low and high halves of `word`, a depth, and validity. Current only
// while `generation` equals the tracker's generation.
struct PGXPValue {
  int32_t x;
  int32_t y;
  int16_t z;
  uint16_t flags;
  uint32_t word;
  uint32_t generation;  // 0 = invalid
  PGXPProjection projection;
};
static_assert(sizeof(PGXPValue) == 36);
static_assert(offsetof(PGXPValue, z) == 8);
static_assert(offsetof(PGXPValue, flags) == 10);
static_assert(offsetof(PGXPValue, word) == 12);
static_assert(offsetof(PGXPValue, generation) == 16);
static_assert(offsetof(PGXPValue, projection) == 20);

// Counters of the tracker, never reset.
struct PGXPStats {
  uint64_t lookups;
  uint64_t dataflow_hit;
  uint64_t fallback_hit;
  uint64_t native;
  uint64_t value_mismatch;
  uint64_t trunc_reject;
  uint64_t tolerance_reject;
  uint64_t depth_only;
  uint64_t w_valid;
  uint64_t produced;
  uint64_t swc2_stores;
  uint64_t ppp_produced;
  uint64_t ppp_window_fallback;
  uint64_t tri_precise;
  uint64_t tri_mixed;
  uint64_t tri_native;
  uint64_t rect_bypass;
  uint64_t rect_partial;
  uint64_t nclip_precise;
  uint64_t nclip_disagree;
  uint64_t nclip_corrected;
  uint64_t word_lookups;
  uint64_t word_hit;
  uint64_t word_untracked;
  uint64_t word_mismatch;
  uint64_t word_partial;
  uint64_t word_no_z;
};
static_assert(sizeof(PGXPStats) == 27 * 8);

// One failed precise word load.
enum : uint8_t { PGXP_MISS_UNTRACKED = 1, PGXP_MISS_MISMATCH = 2, PGXP_MISS_PARTIAL = 3, PGXP_MISS_NO_Z = 4 };
struct PGXPWordMiss {
  uint64_t seq;
  uint32_t addr;
  uint32_t word;
  uint32_t shadow_word;
  uint8_t flags;
  uint8_t live;
  uint8_t reason;
};
constexpr uint32_t PGXP_WORD_MISS_RING = 8192;

// Switches. The setters store 0 or 1 (the tolerance as given; negative
// turns its test off); switching projection tracking makes every value stale.
int pgxp_set_enabled(int on);
int pgxp_enabled(void);
// Enabled and not suppressed: writers of precise values act only then.
int pgxp_active(void);
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
void pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking(void);
void pgxp_set_tolerance(float pixels);
float pgxp_tolerance(void);
void pgxp_set_position_fallback(int on);
int pgxp_position_fallback(void);
void pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection(void);
void pgxp_set_culling(int on);
int pgxp_culling(void);
void pgxp_checkpoint_begin(void);
int pgxp_checkpoint_rollback(void);
int pgxp_suppress_begin(void);
void pgxp_suppress_end(void);
void pgxp_invalidate_all(void);
void pgxp_invalidate_word(uint32_t addr);
int pgxp_get_gte_sxy_checked(uint32_t index, uint32_t word, int check, int32_t* x, int32_t* y);
int pgxp_gte_mvmva(const GteMvmvaRecord* rec);
int pgxp_gte_nclip_precise(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* out);
void pgxp_gte_op_end(uint32_t function);
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t word);
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
void pgxp_gte_set_projection(const PGXPProjection* proj);
int pgxp_load_precise_word(uint32_t addr, uint32_t word, int32_t* x, int32_t* y, uint16_t* z);
void pgxp_note_nclip(int disagree, int corrected);
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t word);
int pgxp_project_precise(int64_t sum1, int64_t sum2, int64_t sum3, int shift, int ir1, int ir2,
                         uint16_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t num,
                         int64_t den, int32_t* x, int32_t* y);
void pgxp_store_gte_reg(uint32_t addr, uint32_t reg);
// FIFO readers without a caller in the runtime, offered with the same rules.
int pgxp_get_gte_sxy(uint32_t index, int32_t* x, int32_t* y);
int pgxp_get_gte_projection(uint32_t index, uint32_t word, PGXPProjection* out);
int pgxp_store_flagged_gte_sxy(uint32_t addr, uint32_t reg, uint32_t reg_word, uint32_t mem_word);
// The projection record of the vertex word stored at addr.
int pgxp_load_projection(uint32_t addr, uint32_t word, PGXPProjection* out);

// Precise-geometry notes of ALU operations, loads, stores, COP2 moves and
// multiply/divide, made by compiled code and the interpreter.
void psx_pgxp_load(CPUState* ctx, uint32_t word, uint32_t addr, uint32_t value);
void psx_pgxp_store(CPUState* ctx, uint32_t word, uint32_t addr, uint32_t value);
void psx_pgxp_alu(CPUState* ctx, uint32_t word, uint32_t result, uint32_t op1, uint32_t op2);
void psx_pgxp_muldiv(CPUState* ctx, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
void psx_pgxp_cop2(CPUState* ctx, uint32_t word, uint32_t value, uint32_t addr);

// Non-zero when a precise position (16.16) and depth were found for the
// vertex word stored at addr (all ones: unknown address).
int pgxp_get_precise_vertex(uint32_t addr, uint32_t word, int x, int y, int* x16, int* y16,
                            uint16_t* depth);
// The same query without statistics; 2 means a precise position exists.
int pgxp_probe_precise_vertex(uint32_t addr, uint32_t word, int x, int y);
void pgxp_note_triangle(int precise_vertices);
// Copies the GPU's record of one prepared triangle into the triangle ring;
// the ring sets the sequence number, the frame and the pass flag.
struct PGXPTriangleRecord;
void pgxp_note_triangle_detail(const PGXPTriangleRecord* record);
void pgxp_note_rect_bypass(int all_precise);

// Debug readers: the counters, and the ring of failed word loads (returns the
// number of records ever written; record n is in slot n % capacity).
void pgxp_get_stats(PGXPStats* out);
uint64_t pgxp_word_miss_ring(const PGXPWordMiss** ring, uint32_t* capacity);
}  // extern "C"
