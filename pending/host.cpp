// Stand-ins for the host frame until it is built: no frame has been shown.
#include "host/frame.h"

extern "C" {
uint64_t s_frame_count = 0;
}
