// The game at NTSC speed: NTSC video timing for the PAL game, and the game's
// own tick rate raised from 50 to 60 so that its logic keeps pace.
#include "mods/mod_plugin_host.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"

namespace {

constexpr uint32_t kTickStore = 0x800211E8u;      // stores v0 to the game's tick-rate variable
constexpr uint32_t kTickStoreWord = 0xAC2279ACu;
constexpr int kV0 = 2;

void ntsc_speed_activate() {
  if (g_mod_plugin_host.set_ntsc_timing(1) == 0) psx_mod_counter_add("korvalen.ntsc-speed.refused", 1);
}

void tick_store(CPUState* cpu, uint32_t) {
  if (cpu->gpr[kV0] != 50) return;
  cpu->gpr[kV0] = 60;
  psx_mod_counter_add("korvalen.ntsc-speed.ticks60", 1);
}

}  // namespace

extern "C" void korvalen_register_ntsc_speed(void) {
  psx_mod_register_activation_plugin("korvalen.ntsc-speed", ntsc_speed_activate);
  psx_mod_register_instruction_plugin("korvalen.ntsc-speed", kTickStore, kTickStoreWord, tick_store);
}

namespace {
const bool s_registered = (korvalen_register_ntsc_speed(), true);
}  // namespace
