// The determinism self-check (PSX_RB_SELFCHECK): every few hundred frames
// it snapshots the machine at a safe point, records the pads and the state
// digests of the next SPAN frames, then reloads the snapshot and replays the
// recorded input several times, comparing digests frame by frame, and
// reports PASS or FAIL per window on standard error. Main thread only.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "state/netplay.h"
#include "state/netplay_state_digest.h"

struct SelfcheckFrameRecord {
  PsxNetPad pads[8];
  NetplayCoreDigestParts core;
  uint32_t av, aux, cd, spad, dma;
  uint32_t sio[5];
};
static_assert(sizeof(SelfcheckFrameRecord) == 132);

extern "C" {
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry);
bool psx_selfcheck_enabled(void);
int psx_selfcheck_defer_present(void);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_replay_input(void);
int psx_selfcheck_input_locked(void);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry,
                            uint8_t type);
// The masher's active-low button word in the record's first 16 bits.
int psx_selfcheck_mash_override(PsxNetPad* pad);
void psx_selfcheck_finish_frame(int hold);
void psx_selfcheck_poll(CPUState* ctx, uint32_t resume_pc);
void psx_selfcheck_flush_load(void);
// The phase (0 off, 1 waiting, 2 snapshot, 3 recording, 4 reload, 5 replay)
// and the window tallies, for diagnostics and tests.
int psx_selfcheck_phase(void);
void psx_selfcheck_tally(uint32_t* passed, uint32_t* failed);
}
