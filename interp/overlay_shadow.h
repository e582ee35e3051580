// Shadow verification of native overlay code: what the GTE asks of it.
#pragma once

extern "C" {
// Whether a native/interpreted comparison run is in progress.
int psx_overlay_shadow_diff_active(void);
}
