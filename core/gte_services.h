// The neighbour services the GTE calls, reached through one table so that a
// test can observe them or stand in for a feature that is on. The runtime
// always runs with the default table (the real services).
#pragma once

#include <cstdint>

#include "core/gte.h"
#include "enhance/pgxp.h"

struct GteServices {
  int (*pgxp_active)(void);
  int (*pgxp_projection_tracking)(void);
  int (*pgxp_position_fallback)(void);
  int (*pgxp_preserve_projection)(void);
  int (*pgxp_culling)(void);
  void (*pgxp_gte_push_sxy)(int32_t x, int32_t y, uint16_t z, uint32_t word);
  int (*pgxp_project_precise)(int64_t sum1, int64_t sum2, int64_t sum3, int shift, int ir1,
                              int ir2, uint16_t sz3, uint32_t h, int32_t ofx, int32_t ofy,
                              int64_t num, int64_t den, int32_t* x, int32_t* y);
  int (*pgxp_ppp_accept)(int32_t x, int32_t y, uint32_t word);
  void (*pgxp_gte_set_projection)(const PGXPProjection* proj);
  int (*pgxp_gte_nclip_precise)(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* out);
  int (*pgxp_get_gte_sxy_checked)(uint32_t index, uint32_t word, int check, int32_t* x,
                                  int32_t* y);
  void (*pgxp_note_nclip)(int disagree, int corrected);
  int (*pgxp_gte_mvmva)(const GteMvmvaRecord* rec);
  void (*pgxp_gte_op_end)(uint32_t function);
  void (*pgxp_gte_reg_written)(uint32_t reg, uint32_t value);
  void (*pgxp_store_gte_reg)(uint32_t addr, uint32_t reg);
  int (*gpu_ws_present_native_43)(void);
  int (*gpu_ws_precise_nclip_enabled)(void);
  void (*psx_ws_note_gte_project)(uint32_t vertices);
};

// The services in use. Never null.
extern const GteServices* g_gte_services;

// The real services.
const GteServices* gte_services_default(void);

// Replaces the services (null restores the real ones).
void gte_services_set(const GteServices* services);
