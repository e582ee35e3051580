// The host frame counter: the host frame advances it once per emulated
// VBlank; the recorders and the renderers stamp their records with it.
#pragma once

#include <cstdint>

extern "C" {
extern uint64_t s_frame_count;
}
