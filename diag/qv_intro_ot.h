// Ordering-table hints of one game's intro: guest addresses of ordering
// table batches, kept so that other code can ask for them. Only
// word-aligned addresses in the 32 KiB from 0x800F0000 are kept.
#pragma once

#include <cstdint>

extern "C" {
void psx_qv_note_wood_batch_ot(uint32_t ot);
// Also keeps the address per tag: "CODE", "GLOW", "BOX_" (little-endian).
void psx_qv_note_wood_batch_ot_tagged(uint32_t ot, uint32_t tag);
// The "CODE" batch, else "GLOW", else "BOX_", else the plain one (0 none).
uint32_t psx_qv_wood_batch_ot(void);
void psx_qv_note_sibling_ot_hint(uint32_t ot);
uint32_t psx_qv_sibling_ot_hint(void);
}
