// Mod runtime: the services the GPU calls.
#pragma once

extern "C" {
// After a CPU upload, applies translated-text VRAM patches inside the rectangle.
void text_xlate_vram_upload(int x, int y, int w, int h);
// Per VBlank: the mod VBlank counter and each plan plugin's VBlank callback.
void mod_runtime_on_vblank(void);
}
