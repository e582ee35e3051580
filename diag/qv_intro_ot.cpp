// The intro ordering-table hints.
#include "diag/qv_intro_ot.h"

namespace {

uint32_t s_plain = 0, s_code = 0, s_glow = 0, s_box = 0, s_sibling = 0;

// Clears bits 2 to 14 and compares the rest: 0x800F7FFC passes, 0x800F8000 and the unaligned
// 0x800F0002 do not.
bool in_window(uint32_t ot) { return (ot & ~0x7FFCu) == 0x800F0000u; }

}  // namespace

extern "C" {

void psx_qv_note_wood_batch_ot(uint32_t ot) {
  // An address outside the window, 0 included, keeps the earlier hint rather than clearing it.
  if (in_window(ot)) s_plain = ot;
}

void psx_qv_note_wood_batch_ot_tagged(uint32_t ot, uint32_t tag) {
  if (!in_window(ot)) return;
  // Set for unknown tags too.
  s_plain = ot;
  if (tag == 0x45444F43u) s_code = ot;  // "CODE"
  if (tag == 0x574F4C47u) s_glow = ot;  // "GLOW"
  if (tag == 0x5F584F42u) s_box = ot;   // "BOX_"
}

uint32_t psx_qv_wood_batch_ot(void) {
  return s_code != 0 ? s_code : s_glow != 0 ? s_glow : s_box != 0 ? s_box : s_plain;
}

void psx_qv_note_sibling_ot_hint(uint32_t ot) {
  if (in_window(ot)) s_sibling = ot;
}

uint32_t psx_qv_sibling_ot_hint(void) { return s_sibling; }

}  // extern "C"
