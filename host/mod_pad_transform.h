// The pad transform a mod may install for player 1.
#pragma once

// Drops the installed transform.
void mod_pad_transform_reset(void);
// The pad type the transform presents before its first frame (port 0), or
// -1 without a transform.
int mod_pad_transform_initial_type(int player);
