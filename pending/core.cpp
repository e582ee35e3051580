// Stand-ins for guest execution core services not built yet.
//
// They behave as the console does with nothing running: no dispatcher runs
// guest code, guest time stands at 0, raised interrupts go nowhere, and the
// bus reads 0 and ignores stores (there is no RAM).
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"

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
uint32_t psx_gpu_packet_key(uint32_t address) { return address & 0x1FFFFCu; }

}  // extern "C"

// Video timing: nothing runs on a time line yet, so the standard never changes.
#include "core/psx_video_timing.h"

extern "C" int psx_video_timing_set_pal(int) { return 0; }

// Interrupt delivery and the geometry engine's precision services: no
// exception handler runs, geometry correction is off and no precise values
// or frame-generation sources exist.
#include "core/gte.h"

extern "C" {
bool psx_get_in_exception(void) { return false; }
uint32_t psx_compiled_irq_resume_pc(void) { return 0; }
uint32_t psx_last_irq_check_pc(void) { return 0; }
int gte_precision_load_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
int gte_geometry_correction_enabled(void) { return 0; }
int gte_fg_source_set(int) { return 0; }
int gte_fg_source_enabled(void) { return 0; }
int gte_fg_source_lookup(uint32_t, GteFgSource*) { return 0; }
}
