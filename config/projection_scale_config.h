// The field-of-view scale of the game's 3D projection ("game.toml" [video]
// fov_scale; 1.0 is the console's own projection).
#pragma once

extern "C" {

// Reads only [video] fov_scale. Never fails: any problem prints one line on
// standard error and gives 1.0.
double psx_projection_scale_load_config(const char* path);

}
