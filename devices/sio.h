// The serial port: what the GPU asks of it.
#pragma once

extern "C" {
// Hold presentation while a memory-card transfer is in progress (netplay only).
int sio_hold_present_for_card(void);
}
