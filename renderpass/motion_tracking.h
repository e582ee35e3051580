// Matrix motion tracking for mods that draw in-between pictures: during each
// guest frame a mod records guest-memory values that place things (GTE
// rotation-and-translation matrices, vectors, angle triples, scalars) keyed
// by guest address; at the end of the frame they are paired with the
// previous frame's and checked for plausible motion; inside a render pass
// values blended between the two frames are written back into guest memory
// (the pass's rollback undoes the writes). Rotations blend on the unit
// quaternion sphere, everything else linearly.
#pragma once

#include <cstdint>

// The guest's GTE matrix layout: nine 4.12 rotation elements (row-major),
// two bytes of padding, three translation elements.
struct PSXMotionMatrix {
  int16_t rotation[9];
  uint16_t pad;
  int32_t translation[3];
};
static_assert(sizeof(PSXMotionMatrix) == 32);

// Largest plausible movement per guest frame (guest units; 0 or less:
// unlimited) and largest plausible rotation between the frames (radians;
// 0 or less: pi).
struct PSXMotionLimits {
  double max_distance;
  double max_angle;
};

struct PSXMotionStats {
  uint32_t entries, pairs, rejected, unmatched, gap;
};

// Entry types: 1 matrix, 2 matrix translation only, 3 three i32, 4 three
// i16, 5 three 12-bit angles in i16, 6 one i32, 7 nine i16 rotation.
enum : uint32_t {
  PSX_MOTION_MATRIX = 1,
  PSX_MOTION_TRANSLATION = 2,
  PSX_MOTION_VEC32 = 3,
  PSX_MOTION_VEC16 = 4,
  PSX_MOTION_ANGLES = 5,
  PSX_MOTION_SCALAR = 6,
  PSX_MOTION_ROTATION = 7,
};

struct PSXMotionSet;

extern "C" {
// 32-bit FNV-1a over the twelve little-endian bytes of a, b, c.
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);
PSXMotionSet* psx_motion_set_create(uint32_t capacity);
void psx_motion_set_destroy(PSXMotionSet* set);
void psx_motion_invalidate(PSXMotionSet* set);
void psx_motion_begin(PSXMotionSet* set, uint32_t frame);
uint32_t psx_motion_track(PSXMotionSet* set, uint32_t type, uint32_t address, uint32_t key);
uint32_t psx_motion_prepare(PSXMotionSet* set, const PSXMotionLimits* limits, PSXMotionStats* stats);
void psx_motion_apply(PSXMotionSet* set, double t);
// 1 blended value, 0 current value (not paired), 0xFFFFFFFF not found. out
// receives a PSXMotionMatrix (types 1, 2, 7), one i32 (6) or three i32.
uint32_t psx_motion_blend_at(PSXMotionSet* set, uint32_t type, uint32_t address, void* out, double t);
uint32_t psx_motion_blend_matrix(const PSXMotionMatrix* previous, const PSXMotionMatrix* current,
                                 PSXMotionMatrix* out, double t, double max_angle);
void psx_motion_read_matrix(uint32_t address, PSXMotionMatrix* out);
void psx_motion_write_matrix(uint32_t address, const PSXMotionMatrix* m, uint32_t write_rotation);
}
