// Stand-ins for the serial port until it is built: no card transfer holds
// presentation.
#include "devices/sio.h"

extern "C" {
int sio_hold_present_for_card(void) { return 0; }
}
