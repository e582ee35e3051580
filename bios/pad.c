/* The pads (InitPAD2, StartPAD2, StopPAD2, PAD_init2, PAD_dr). */
#include "kernel.h"

u32 init_pad(u8* buf1, u32 size1, u8* buf2, u32 size2) { return 1; }
u32 start_pad(void) { return 1; }
u32 stop_pad(void) { return 1; }
u32 pad_init2(u32 type, u32* button_dest, u32 a, u32 b) { return 0; }
u32 pad_dr(void) { return 0xFFFFFFFF; }
void pad_card_vblank(void) {}
