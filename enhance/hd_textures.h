// HD texture replacement: the services the GPU's renderer wrappers call.
#pragma once

#include <cstdint>

extern "C" {
// Replacements or dumps are on.
int gpu_hd_textures_active(void);
// Dumping of guest textures is on.
int gpu_hd_textures_dump_enabled(void);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy(void);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
// A textured draw, for dumping: texel box is {u_min, v_min, u_max, v_max}.
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int texel_box[4],
                                  uint32_t texture_window, int semi);
// Binds the VRAM mirror and resets upload tracking.
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
}
