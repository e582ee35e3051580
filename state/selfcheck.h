// The determinism self-check: what the host frame asks of it.
#pragma once

#include <cstdint>

extern "C" {
// The self-check is re-simulating frames (sound and load acceleration are
// off meanwhile).
int psx_selfcheck_resim_active(void);
// Input is locked to the self-check's recording.
int psx_selfcheck_input_locked(void);
// The self-check replays recorded input this frame.
int psx_selfcheck_replay_input(void);
// A mashed pad word for headless runs; 0 when the self-check supplies none.
int psx_selfcheck_mash_override(uint16_t* pad_word);
// End of the frame's input for the self-check's recording.
void psx_selfcheck_finish_frame(int flags);
// Runs a load deferred until after a present.
void psx_selfcheck_flush_load(void);
}
