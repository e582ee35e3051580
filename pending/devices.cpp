// Stand-ins for the console peripherals until they are built: no disc is
// spinning.
#include "devices/cdrom.h"

extern "C" {

void cdrom_advance(uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void cdrom_notify_game_started(void) {}
uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t) {}

}  // extern "C"
