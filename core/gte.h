// The geometry transformation engine (GTE, coprocessor 2).
//
// The register file lives in CPUState (cop2_data / cop2_ctrl) in its
// canonical read form; a command unpacks it into a GTEState, runs the
// console's arithmetic together with the precision and projection hooks, and
// writes it back. The C entry points used by generated code are declared in
// core/psx_generated.h; this header adds the rest of the module's interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"
#include "core/psx_generated.h"

// The MVMVA operands and results handed to the precision tracker.
struct GteMvmvaRecord {
  int32_t mx;
  int32_t vx;
  int32_t cv;
  int32_t shift;
  int16_t matrix[9];   // the matrix elements used, row by row
  int16_t vector[3];   // the vector components used
  int64_t add[3];      // the added-vector terms, already shifted left by 12
  int32_t mac[3];      // MAC1..MAC3
  int32_t ir[3];       // IR1..IR3
  uint32_t flag;
};

// One remembered source of a projected vertex (frame generation).
struct GteFgSource {
  uint32_t hash;  // FNV-1a of call site and model-space coordinates
  uint32_t site;  // call site (return address, physical)
  int32_t x;      // camera-space position
  int32_t y;
  int32_t z;
  uint32_t h;     // effective projection distance
};
static_assert(sizeof(GteFgSource) == 24);

// One record of the NCLIP statistics tables.
struct GteNclipStat {
  uint32_t key;
  uint32_t count;
  uint32_t second;  // disagreements
  uint32_t third;   // per function: triangles touching a horizontal limit;
                    // per site: calls without a precise sign
  uint32_t frame;
};
static_assert(sizeof(GteNclipStat) == 20);

typedef int (*PsxProjectionCommandFn)(CPUState* ctx, uint32_t command);

extern "C" {

// Render-pass projection capture: called before RTPS/RTPT; a non-zero result
// means it rewrote control words 0..7 for this one command.
extern PsxProjectionCommandFn g_psx_projection_command;

// Command execution.
void psx_hle_gte_execute(CPUState* ctx, uint32_t command);
void gte_execute_impl(CPUState* ctx, uint32_t command, bool charge);
// psx_hle_gte_execute of an RTPS or RTPT whose command word compiled code
// knows: entry 4 * (RTPT) + 2 * sf + lm of that word.
void gte_projection_known_0(CPUState* ctx, uint32_t command);
void gte_projection_known_1(CPUState* ctx, uint32_t command);
void gte_projection_known_2(CPUState* ctx, uint32_t command);
void gte_projection_known_3(CPUState* ctx, uint32_t command);
void gte_projection_known_4(CPUState* ctx, uint32_t command);
void gte_projection_known_5(CPUState* ctx, uint32_t command);
void gte_projection_known_6(CPUState* ctx, uint32_t command);
void gte_projection_known_7(CPUState* ctx, uint32_t command);
void gte_cpu_canonicalize_backing(CPUState* ctx);
void gte_canonicalize_cpu_state(CPUState* ctx);

// Effective projection distance (field-of-view scaled H).
uint32_t gte_h_scaled(uint32_t h);

// Precision hooks and geometry correction.
int gte_precision_tracking_set(int on);
int gte_precision_load_word(uint32_t addr, uint32_t word, int32_t* x, int32_t* y, uint16_t* z);
void gte_precision_invalidate_word(void);
void gte_precision_timeline_invalidate(void);
void gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
void gte_precision_checkpoint_begin(void);
void gte_precision_checkpoint_rollback(void);
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);
int gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_older,
                                   uint32_t* miss_ambiguous);
int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y);
int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y);
void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled(void);
int gte_nclip_exact_sign(int32_t native_mac0, uint32_t site);
int gte_nclip_native_wide_sign(int32_t native_mac0, int* sign);
int gte_nclip_native_wide_previous_sign(int32_t native_mac0, int* sign);
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
int gte_nclip_func_stats(GteNclipStat* out, int capacity);
int gte_nclip_site_stats(GteNclipStat* out, int capacity);
void gte_nclip_stats_reset(void);
uint32_t gte_rtp_ring_total(void);
uint32_t gte_latch_total(void);
uint32_t gte_intpl_ring_total(void);
uint32_t gte_get_exec_count(void);
int gte_rtp_ring_dump_json(char* buf, size_t cap);
int gte_latch_dump_json(char* buf, size_t cap);
int gte_intpl_ring_dump_json(char* buf, size_t cap);
int gte_fstat_dump_json(char* buf, size_t cap);

// Projection adjustments and frame-generation sources.
int gte_fg_source_set(int on);
int gte_fg_source_enabled(void);
int gte_fg_source_lookup(uint32_t sxy, GteFgSource out[2]);
void gte_render_pose_set(const int32_t pose[19]);
void gte_render_pose_get(int32_t pose[19]);
void gte_render_view_set(const int32_t view[3]);
void gte_render_view_get(int32_t view[3]);
void gte_set_display_aspect(int width, int height);
int gte_set_fov_scale(int num, int den);
int gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int threshold);
int gte_ws_get_far_threshold(void);
void gte_ws_get_sz_stats(int32_t* smallest, int32_t* largest, uint32_t* count, uint32_t* far_count);
void gte_ws_set_dome_expand(int on, int a, int b);
void gte_ws_configure_dome_sites(const uint32_t* sites, int count);
void gte_dome_probe(int on, int threshold);
int gte_dome_probe_dump(int* keys, int* counts, int* largest_sz, int capacity);

}  // extern "C"

namespace Velkarion::GTE {

// The working record of one command: registers unpacked to natural widths.
struct GTEState {
  int16_t v[3][3];     // V0, V1, V2: X, Y, Z
  uint8_t rgbc[4];     // R, G, B, CODE
  uint32_t sxy[4];     // SXY0, SXY1, SXY2, SXYP: packed (s16 x, s16 y)
  uint16_t sz[4];      // SZ0..SZ3
  uint32_t rgb[3];     // RGB0..RGB2
  uint32_t res1;
  int16_t rt[9];
  int32_t tr[3];
  int16_t llm[9];
  int32_t bk[3];
  int16_t lcm[9];
  int32_t fc[3];
  int32_t ofx;
  int32_t ofy;
  uint16_t h;
  int16_t dqa;
  int32_t dqb;
  int16_t zsf3;
  int16_t zsf4;
  int16_t ir[4];       // IR0..IR3
  int32_t mac[4];      // MAC0..MAC3
  uint16_t otz;
  int32_t lzcs;
  int32_t lzcr;
  uint32_t flag;
};

// Register access on an unpacked record.
void gte_mtc2(GTEState* s, uint8_t reg, uint32_t value);
void gte_ctc2(GTEState* s, uint8_t reg, uint32_t value);
uint32_t gte_mfc2(const GTEState* s, uint8_t reg);
uint32_t gte_cfc2(const GTEState* s, uint8_t reg);

// Commands on a record (FLAG cleared first, bit 31 summarised last).
void gte_rtps(GTEState* s, uint32_t cmd);
void gte_rtpt(GTEState* s, uint32_t cmd);
void gte_nclip(GTEState* s, uint32_t cmd);
void gte_op(GTEState* s, uint32_t cmd);
void gte_dpcs(GTEState* s, uint32_t cmd);
void gte_intpl(GTEState* s, uint32_t cmd);
void gte_mvmva(GTEState* s, uint32_t cmd);
void gte_ncds(GTEState* s, uint32_t cmd);
void gte_cdp(GTEState* s, uint32_t cmd);
void gte_ncdt(GTEState* s, uint32_t cmd);
void gte_nccs(GTEState* s, uint32_t cmd);
void gte_cc(GTEState* s, uint32_t cmd);
void gte_ncs(GTEState* s, uint32_t cmd);
void gte_nct(GTEState* s, uint32_t cmd);
void gte_sqr(GTEState* s, uint32_t cmd);
void gte_dpcl(GTEState* s, uint32_t cmd);
void gte_dpct(GTEState* s, uint32_t cmd);
void gte_avsz3(GTEState* s, uint32_t cmd);
void gte_avsz4(GTEState* s, uint32_t cmd);
void gte_gpf(GTEState* s, uint32_t cmd);
void gte_gpl(GTEState* s, uint32_t cmd);
void gte_ncct(GTEState* s, uint32_t cmd);

// Per-vertex projection (the record, the vertex, last-vertex flag, command).
void gte_rtps_internal(GTEState* s, const int16_t* v, bool last, uint32_t cmd);

// MAC/IR store of a 64-bit sum into register n (1..3).
void gte_store_mac_ir(GTEState* s, int n, int64_t sum, int sh, int32_t lo);

// Entry i (0..256) of the unsigned division's seed table.
uint8_t gte_division_table_entry(int i);

}  // namespace Velkarion::GTE
