// Precise vertex tracking (PGXP): the services the geometry engine uses.
#pragma once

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

int pgxp_set_enabled(int on);
int pgxp_active(void);
int pgxp_projection_tracking(void);
int pgxp_position_fallback(void);
int pgxp_preserve_projection(void);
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
void pgxp_note_triangle_detail(int precise_vertices, const int* x16, const int* y16);
void pgxp_note_rect_bypass(int all_precise);
// Where precise-geometry store records take the last store PC and the
// frame number from.
void pgxp_set_trace_sources(const uint32_t* last_store_pc, const uint64_t* frame_counter);
}  // extern "C"
