// The mod runtime's machine hooks (see mod_machine_hooks.h).
#include "mods/mod_machine_hooks.h"

#include "core/fn_hooks.h"
#include "devices/disc_sector_hooks.h"
#include "gpu/gpu_mod_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/mod_texture_banks.h"
#include "render/gl/gl_texture_banks.h"

// Each table is cleared, filled and handed over whole, so a service left out here is installed as
// null. The tables are locals, and their addresses are good only until this function returns.
extern "C" void mod_runtime_register_machine_hooks(void) {
  PsxFnHooks fn{};
  fn.function_entry = psx_mod_function_entry;
  fn.instruction = psx_mod_instruction;
  fn.dispatch_guest_function = psx_mod_dispatch_guest_function;
  // The guarded writes to the main executable depend on this slot: mod_runtime_on_dispatch
  // compares each dispatched address with the boot entry and applies the plan there, before the
  // game's own code has run.
  fn.on_dispatch = mod_runtime_on_dispatch;
  fn.text_on_dispatch = text_xlate_on_dispatch;
  fn.context_save = mod_runtime_function_entry_context_save;
  fn.context_restore = mod_runtime_function_entry_context_restore;
  fn.function_entry_active = psx_mod_function_entry_active;
  psx_fn_hooks_set(&fn);

  // The VBlank, texture-bank and text upload services share this one table, so they are replaced
  // together.
  GpuModHooks gpu{};
  gpu.on_vblank = mod_runtime_on_vblank;
  gpu.texture_packet_bank = mod_texture_packet_bank;
  gpu.texture_packet_precision = mod_texture_packet_precision;
  gpu.vram_upload = text_xlate_vram_upload;
  gpu_set_mod_hooks(&gpu);

  GlTextureBankHooks banks{};
  banks.pixels = mod_texture_bank_pixels;
  banks.batchable = mod_texture_bank_batchable;
  banks.netplay_requires_banks = psx_mod_netplay_requires_texture_banks;
  gl_renderer_set_texture_bank_hooks(&banks);

  // Extent, sector-patch and CD audio sources also go in as one set.
  DiscSectorHooks disc{};
  disc.cdda_track_count = mod_runtime_cdda_track_count;
  disc.cdda_track_start = mod_runtime_cdda_track_start;
  disc.disc_extent_start = mod_runtime_disc_extent_start;
  disc.disc_sector_count = mod_runtime_disc_sector_count;
  disc.patch_disc_sector = mod_runtime_patch_disc_sector;
  disc.read_cdda_sector = mod_runtime_read_cdda_sector;
  disc.read_disc_extent = mod_runtime_read_disc_extent;
  iso_set_disc_sector_hooks(&disc);
}

namespace {
// The services are in place from the program's load, before any start-up
// step or a tool that drives the runtime without start-up reaches them.
const bool s_registered_at_load = (mod_runtime_register_machine_hooks(), true);
}  // namespace
