// The run-mode record (see run_mode.h).
#include "core/run_mode.h"

extern "C" {

PsxRunMode g_psx_run_mode = {};

void psx_run_mode_set(const PsxRunMode* mode) { g_psx_run_mode = mode != nullptr ? *mode : PsxRunMode{}; }

}  // extern "C"
