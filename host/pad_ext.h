// Mod pad inputs and the external pad pipeline: a mod's controller source
// (replaces the host devices as player 1's input), a mod's pad transform
// (rewrites the resolved pad every frame), and pad_ext_resolve, which
// combines them with the host's own sampling and the mouse fold through a
// table of host callbacks. Only port 0 takes mod input. Every mod record
// begins with its exact struct_size; a wrong size or an out-of-range field
// gives neutral input for that call, with a message on the 1st and every
// 600th occurrence. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/mod_controller_source.h"
#include "host/mod_pad_transform.h"
#include "state/netplay.h"

extern "C" {

// What a controller source delivers (neutral: 0xFFFF, sticks 128, analog 1).
struct PSXModControllerState {
  uint32_t struct_size;  // 28
  uint32_t buttons;      // active-low, at most 0xFFFF
  uint32_t lx, ly, rx, ry;  // 0..255, 128 centre
  uint32_t analog;       // 0 digital, 1 analog
};
static_assert(sizeof(PSXModControllerState) == 28);
static_assert(offsetof(PSXModControllerState, analog) == 24);

// The input of a pad transform.
struct PSXModPadFrame {
  uint32_t struct_size;  // 44
  uint32_t player;       // 0-based port
  uint32_t buttons;
  uint32_t lx, ly, rx, ry;
  uint32_t type;        // 0 digital, 1 analog, 2 JogCon, 3 NeGcon
  uint32_t host_flags;  // bit 0 host gamepad, bit 1 left trigger axis, bit 2 right trigger axis
  uint32_t left_trigger, right_trigger;  // 0..255
};
static_assert(sizeof(PSXModPadFrame) == 44);
static_assert(offsetof(PSXModPadFrame, type) == 28);
static_assert(offsetof(PSXModPadFrame, right_trigger) == 40);

// The result of a pad transform.
struct PSXModPadOutput {
  uint32_t struct_size;  // 40
  uint32_t buttons;      // below 0x10000
  uint32_t type;         // 0..3, allowed by the transform
  uint32_t lx, ly, rx, ry;
  uint32_t negcon_i, negcon_ii, negcon_l;  // NeGcon analog values (type 3)
};
static_assert(sizeof(PSXModPadOutput) == 40);
static_assert(offsetof(PSXModPadOutput, negcon_i) == 28);

typedef int (*PSXModControllerSourceFn)(PSXModControllerState* state);
typedef int (*PSXModPadTransformFn)(const PSXModPadFrame* frame, PSXModPadOutput* out);

// Registration of a pad transform.
struct PSXModPadTransform {
  uint32_t struct_size;    // 24
  uint32_t allowed_types;  // bit mask of types it may output, 1..15
  uint32_t initial_type;   // presented before the first frame
  uint32_t reserved;
  PSXModPadTransformFn callback;
};
static_assert(sizeof(PSXModPadTransform) == 24);
static_assert(offsetof(PSXModPadTransform, callback) == 16);

// 1 accepted, 0 refused (a player other than 0; a bad registration).
int psx_mod_set_controller_source(uint32_t player, PSXModControllerSourceFn source);
int psx_mod_set_pad_transform(uint32_t player, const PSXModPadTransform* transform);

}  // extern "C"

// The source's state for this frame (asked at most once a frame); released
// is set on the one neutral frame after the source was removed. 1 when a
// state was delivered.
int mod_controller_source_sample(uint32_t player, PSXModControllerState* state, int* released);
// Runs the transform on a frame; 1 when out was written.
int mod_pad_transform_run(uint32_t player, const PSXModPadFrame* frame, const PSXModPadOutput* def,
                          PSXModPadOutput* out);

// The host's side of the pipeline. Required: capture_local, source_release,
// source_resolve, mouse_reset, mouse_fold; the others may be null.
struct PadExtCallbacks {
  void* user;
  int (*guard_active)(void* user);
  int (*capture_local)(void* user, int port, PsxNetPad* out, int guard);
  int (*source_sample)(void* user, int port, PSXModControllerState* out, int* released);
  void (*source_release)(void* user, int port, PsxNetPad* out);
  void (*source_resolve)(void* user, int port, const PSXModControllerState* state, int guard, PsxNetPad* out);
  void (*mouse_reset)(void* user);
  void (*mouse_fold)(void* user, int valid, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry);
  void (*host_extras)(void* user, int port, uint32_t* flags, uint32_t* left_trigger, uint32_t* right_trigger);
  int (*pad_transform)(void* user, int port, const PSXModPadFrame* frame, const PSXModPadOutput* def,
                       PSXModPadOutput* out);
  int (*host_pad)(void* user, int port, uint16_t* buttons, uint8_t sticks[4]);
};

// 1 when out holds the port's state for this frame, 0 when nothing drives
// the port.
int pad_ext_resolve(const PadExtCallbacks* cb, int port, PsxNetPad* out);
