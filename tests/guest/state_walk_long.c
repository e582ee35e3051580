/* state_walk for 1,000 frames (the self-check's first window opens at frame 900). */
#define FRAMES 1000
#include "state_walk.c"
