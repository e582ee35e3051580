// Plugin activation: once per launch, after the plan commit and the reset
// of the host settings that mods own, every plan plugin's activation
// callback runs in plan order and the active hook tables are built from
// the plan's plugins. Once per emulated VBlank every plan plugin's VBlank
// callback runs.
#include "core/memory.h"
#include "diag/launch_timing.h"
#include "enhance/hd_textures.h"
#include "enhance/ws_settings.h"
#include "mods/mod_hooks.h"
#include "mods/mod_registry.h"
#include "mods/mod_render_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

using namespace VelkarionV4;

extern "C" void mod_runtime_activate_plugins(void) {
  HostLaunchTimingScope scope(HOST_LAUNCH_PLUGIN_ACTIVATION, nullptr, nullptr, host_launch_timing_ring());
  mod_render_projection_reset_session();
  gpu_ws_set_native_scene_predicate(nullptr);
  psx_ram_reset_size_request();
  gpu_hd_textures_shutdown();
  RuntimeMods& s = runtime_mods();
  if (!s.initialized || !s.plan.ok) {
    scope.record.ok = 1;
    return;
  }
  s.disc_extents.clear();
  s.audio_tracks.clear();
  s.extent_base = 0;
  s.activation_window = true;
  for (const auto& p : s.plan.plugins) {
    HostLaunchTimingScope callback(HOST_LAUNCH_PLUGIN_CALLBACK, p.package_id.c_str(), p.feature_id.c_str(),
                                   host_launch_timing_ring());
    PluginContextScope context(&p, nullptr);
    try {
      mod_invoke_activation_plugin(p.id);
    } catch (...) {
      s.activation_window = false;
      throw;
    }
    callback.record.ok = 1;
  }
  s.activation_window = false;
  clear_function_entry_hooks();
  build_function_entry_hooks(s.plan.plugins);
  scope.record.ok = 1;
}

extern "C" void mod_runtime_on_vblank(void) {
  ++g_mod_vblanks;
  RuntimeMods& s = runtime_mods();
  if (!s.initialized || !s.plan.ok || s.netplay_view_active) return;
  for (const auto& p : s.plan.plugins) {
    PluginContextScope context(&p, nullptr);
    mod_invoke_vblank_plugin(p.id);
  }
}
