// Netplay pad records: normalisation and the one place a resolved pad is
// applied to the serial port.
#include <cstring>

#include "devices/sio.h"
#include "state/netplay.h"

namespace {
// Brings pad records into one canonical form and hands a record to the serial port's first pad.
// Normalising flattens stick noise near the centre: 105 to 151 become 128, while 104 and 152 stay
// as they are. Applying does not normalise, though it still requests type 0 for a type above 3.
uint8_t snap_centre(uint8_t v) { return (v >= 105 && v <= 151) ? 128 : v; }
}  // namespace

extern "C" {

void psx_netplay_normalize_pad(PsxNetPad* pad) {
  if (pad == nullptr) return;
  pad->valid = 1;
  if (pad->type > 3) pad->type = 0;
  if (pad->type == 0) {
    pad->lx = pad->ly = pad->rx = pad->ry = 0x80;
  } else if (pad->type == 3) {
    // For type 3 only lx is a centred axis; psx_pad_apply_to_sio passes the other three bytes to
    // the neGcon call, where snapping would distort them.
    pad->lx = snap_centre(pad->lx);
  } else {
    pad->lx = snap_centre(pad->lx);
    pad->ly = snap_centre(pad->ly);
    pad->rx = snap_centre(pad->rx);
    pad->ry = snap_centre(pad->ry);
  }
}

void psx_pad_apply_to_sio(int port, const PsxNetPad* pad) {
  if (port != 0 || pad == nullptr) return;
  if (sio_pad_on_multitap() && !sio_get_multitap_analog()) sio_set_pad_config_capable(0, 0);
  sio_set_pad_state_slot(0, pad->buttons);
  if (pad->type == 3) {
    sio_set_pad_sticks(0, pad->lx, 0x80, 0x80, 0x80);
    sio_set_pad_negcon(0, pad->rx, pad->ry, pad->ly);
  } else {
    sio_set_pad_sticks(0, pad->lx, pad->ly, pad->rx, pad->ry);
    sio_set_pad_negcon(0, 0, 0, 0);
  }
  sio_request_pad_type(0, pad->type > 3 ? 0 : pad->type);
}

void psx_netplay_release_pads(void) { sio_netplay_canonicalize_session_pads(1); }

void psx_netplay_rb_cpu_for_present_digest(CPUState* out, const CPUState* ctx) {
  if (out == nullptr || ctx == nullptr) return;
  std::memcpy(out, ctx, sizeof *out);
  // Clearing pc in the copy lets contexts that differ only there give equal bytes.
  out->pc = 0;
}

}  // extern "C"
