// The pad transform a mod may install for player 1.
#pragma once

// Drops the installed transform.
void mod_pad_transform_reset(void);
