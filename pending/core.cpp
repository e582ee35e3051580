// Stand-ins for guest execution core services not built yet.
//
// They behave as the console does with nothing running: no dispatcher runs
// guest code, guest time stands at 0, raised interrupts go nowhere, and the
// bus reads 0 and ignores stores (there is no RAM).
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/vsync_query_hle.h"

extern "C" {

void OpenBIOS_psx_dispatch(CPUState*, uint32_t) {}
void OpenBIOS_psx_dispatch_call(CPUState*, uint32_t, uint32_t) {}

uint64_t psx_cycle_count = 0;
uint64_t psx_get_cycle_count(void) { return psx_cycle_count; }

void psx_irq_raise(uint32_t, uint32_t) {}

uint32_t psx_read_word(uint32_t) { return 0; }
uint32_t psx_read_half(uint32_t) { return 0; }
uint32_t psx_read_byte(uint32_t) { return 0; }
void psx_write_word(uint32_t, uint32_t) {}
void psx_write_half(uint32_t, uint32_t) {}
void psx_write_byte(uint32_t, uint32_t) {}
uint8_t* memory_get_ram_ptr(void) { return nullptr; }
uint8_t* memory_get_scratchpad_ptr(void) { return nullptr; }
uint32_t g_psx_ram_size = 0;

}  // extern "C"

// Without the vsync-query service no event-horizon site is registered.
extern "C" {
void psx_vsync_query_hle_add_event_horizon_site(uint32_t) {}
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t) {}
}
