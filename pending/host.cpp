// Stand-ins for host frame loop services until the host subsystem is built.
//
// No host frame runs: the frame counter stays at 0.
#include "host/host_frame.h"

uint64_t s_frame_count = 0;
