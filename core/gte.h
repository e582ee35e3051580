// The geometry transformation engine: the precision services the GPU reads.
#pragma once

#include <cstdint>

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

extern "C" {
int gte_precision_load_word(uint32_t addr, uint32_t word, int32_t* x, int32_t* y, uint16_t* z);
int gte_geometry_correction_enabled(void);
int gte_fg_source_set(int on);
int gte_fg_source_enabled(void);
int gte_fg_source_lookup(uint32_t sxy, GteFgSource out[2]);
}
