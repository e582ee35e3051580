// Stand-ins for the mod runtime until it is built: no mod plan is committed,
// so no translated text is patched and no plugin has a VBlank callback.
#include "mods/mod_runtime.h"

extern "C" {
void text_xlate_vram_upload(int, int, int, int) {}
void mod_runtime_on_vblank(void) {}
int mod_texture_packet_bank(uint32_t, const uint32_t*, int) { return 0; }
int mod_texture_packet_precision(uint32_t, float*, float*) { return 0; }
}
