/* The callback header compiles as C, as code written in C includes it. */
#include "interp/overlay_callbacks.h"

int velk_overlay_callbacks_c_slots(void) { return (int)(sizeof(OverlayCallbacks) / sizeof(void*)); }
