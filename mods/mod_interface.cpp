// The mod function interface: plan queries under the current plugin
// context, HD-texture pack control, forwarders to the guest bus, the mod
// arenas and the widescreen layer, and the named counters the debug server
// reads.
#include "mods/mod_interface.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/mod_memory.h"
#include "enhance/hd_textures.h"
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "interp/fntrace.h"
#include "mods/mod_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

using namespace VelkarionV4;

namespace {

constexpr int kCounterSlots = 128;

// One named total, with the value of g_mod_vblanks at the latest add.
struct ModCounter {
  std::string name;  // a copy: callers may pass texts that do not live on
  uint64_t total = 0;
  uint64_t last_vblank = 0;
};

// A fixed array whose names are set once. Slots never move or get reused, so the name pointers
// given out by the snapshot stay valid while the program runs.
ModCounter s_counters[kCounterSlots];
int s_counter_count = 0;
// Sums the refused deltas, not the number of refused calls.
uint64_t s_counter_overflow = 0;

int copy_out(const std::string& value, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  // The NUL needs room too: a value of 5 characters fits a size of 6, while a size of 5 gives 0
  // and an empty buffer. Text is never cut short.
  if (value.empty() || value.size() + 1 > uint64_t(size)) return 0;
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return 1;
}

// Queries are answered only once the runtime is initialised and its plan resolved without error.
bool plan_ready() {
  const RuntimeMods& s = runtime_mods();
  return s.initialized && s.plan.ok;
}

}  // namespace

extern "C" {

int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* buffer,
                         uint32_t size) {
  // Cleared before the arguments are checked, so a refused call also leaves an empty string and
  // not the caller's old text.
  if (buffer != nullptr && size != 0) buffer[0] = '\0';
  if (package_id == nullptr || feature_id == nullptr || option_id == nullptr || !plan_ready()) return 0;
  RuntimeMods& s = runtime_mods();
  return copy_out(s.package_manager.feature_option_value(s.plan, package_id, feature_id, option_id), buffer, size);
}

int psx_mod_current_option_value(const char* option_id, char* buffer, uint32_t size) {
  if (buffer != nullptr && size != 0) buffer[0] = '\0';
  // The plugin is set only while one of its callbacks runs. Outside a callback there is no package
  // or feature to ask about, and the result is 0.
  const ModResolution::Plugin* p = runtime_mods().call_context.plugin;
  if (p == nullptr) return 0;
  return psx_mod_option_value(p->package_id.c_str(), p->feature_id.c_str(), option_id, buffer, size);
}

int psx_mod_current_resource_path(const char* name, char* buffer, uint32_t size) {
  if (buffer != nullptr && size != 0) buffer[0] = '\0';
  if (name == nullptr || name[0] == '\0' || buffer == nullptr || size == 0 || !plan_ready()) return 0;
  const RuntimeMods& s = runtime_mods();
  const ModResolution::Plugin* p = s.call_context.plugin;
  if (p == nullptr) return 0;
  for (const auto& r : s.plan.resources) {
    // Package, feature and name must all match, so two features can use the same resource name
    // without seeing each other's path. The first match decides, even when its path does not fit
    // the buffer.
    if (r.package_id == p->package_id && r.feature_id == p->feature_id && r.resource_id == name) {
      return copy_out(r.path.string(), buffer, size);
    }
  }
  return 0;
}

int psx_mod_game_started(void) { return fntrace_is_game_started(); }

// Finds the folder through the running plugin's context, so it works only inside a callback. The
// path may have up to 4095 characters plus the NUL.
int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dumping) {
  char path[4096];
  if (psx_mod_current_resource_path(resource, path, sizeof path) == 0) {
    std::fprintf(stderr, "velkarion: HD textures require a selected pack folder\n");
    return 0;
  }
  if (gpu_hd_textures_configure_async(path, replacements, dumping) == 0) return 0;
  std::printf("velkarion: HD textures: %s (replacements %s, dumping %s)\n", path, replacements != 0 ? "on" : "off",
              dumping != 0 ? "on" : "off");
  return 1;
}

int psx_mod_set_hd_texture_dump(int enabled) {
  HdTextureDiag diag{};
  gpu_hd_textures_get_diag(&diag);
  // Dumping needs the root of a configured pack, so without one the switch is refused and nothing
  // changes.
  if (diag.root == nullptr || diag.root[0] == '\0') return 0;
  gpu_hd_textures_set_dump_enabled(enabled);
  return 1;
}

int psx_mod_reload_hd_texture_pack(void) {
  // Zeroed so that the message below prints as an empty string if the reload fails without writing
  // a text.
  char error[512] = {0};
  const int result = gpu_hd_textures_reload(error, sizeof error);
  if (result == 0) {
    std::fprintf(stderr, "velkarion: HD textures: %s\n", error);
    return 0;
  }
  return result;
}

uint8_t psx_mod_read_byte(uint32_t address) { return uint8_t(psx_read_byte(address)); }
uint16_t psx_mod_read_half(uint32_t address) { return uint16_t(psx_read_half(address)); }
uint32_t psx_mod_read_word(uint32_t address) { return psx_read_word(address); }
void psx_mod_write_byte(uint32_t address, uint8_t value) { psx_host_write_byte(address, value); }
void psx_mod_write_half(uint32_t address, uint16_t value) { psx_host_write_half(address, value); }
void psx_mod_write_word(uint32_t address, uint32_t value) { psx_host_write_word(address, value); }

// Use this and not psx_mod_write_word when patching instructions, as the plain write does not
// itself mark the word as changed code.
void psx_mod_write_code_word(uint32_t address, uint32_t word) {
  psx_host_write_word(address, word);
  // The mask drops the segment bits, so 0x80012340 and 0xA0012340 both mark physical 0x00012340.
  // The 4 is the size of the word.
  dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment) {
  return psx_mod_memory_alloc(length, alignment);
}

uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment) {
  return psx_mod_gpu_dma_memory_alloc(length, alignment);
}

// Names are compared by text, so equal names from different callers share one counter. A null or
// empty name is ignored.
void psx_mod_counter_add(const char* name, uint32_t delta) {
  if (name == nullptr || name[0] == '\0') return;
  for (int i = 0; i < s_counter_count; ++i) {
    if (s_counters[i].name == name) {
      s_counters[i].total += delta;
      s_counters[i].last_vblank = g_mod_vblanks;
      return;
    }
  }
  // Reached only for a new name, so known counters keep counting when the table is full. A 129th
  // name added with delta 3 raises the overflow by 3 and is not recorded.
  if (s_counter_count == kCounterSlots) {
    s_counter_overflow += delta;
    return;
  }
  ModCounter& c = s_counters[s_counter_count++];
  c.name = name;
  c.total = delta;
  c.last_vblank = g_mod_vblanks;
}

// The result can exceed what was copied: with 5 counters and a capacity of 3, three entries are
// filled and 5 is returned. A capacity of 0 thus just asks for the count. Null arrays are skipped,
// and the names point into the slots and are not the caller's to free.
int psx_mod_counters_snapshot(const char** names, uint64_t* totals, uint64_t* last_vblanks, int capacity,
                              uint64_t* overflow) {
  const int n = capacity > 0 ? (capacity < s_counter_count ? capacity : s_counter_count) : 0;
  for (int i = 0; i < n; ++i) {
    if (names != nullptr) names[i] = s_counters[i].name.c_str();
    if (totals != nullptr) totals[i] = s_counters[i].total;
    if (last_vblanks != nullptr) last_vblanks[i] = s_counters[i].last_vblank;
  }
  if (overflow != nullptr) *overflow = s_counter_overflow;
  return s_counter_count;
}

uint32_t psx_mod_widescreen_x_margin(void) { return uint32_t(psx_ws_x_margin()); }
int psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
void psx_mod_tag_hud_primitive(uint32_t packet, int role) { gpu_ws_tag_hud_primitive(packet, role); }
// Calls gpu_ws_tag_hud_prim, not the gpu_ws_tag_hud_primitive that takes the role above. Both
// calls have the same shape, so swapping them could go unnoticed.
void psx_mod_anchor_hud_primitive(uint32_t packet, int anchor) { gpu_ws_tag_hud_prim(packet, anchor); }
void psx_mod_tag_screen_mask_quad(uint32_t packet) { gpu_ws_tag_screen_mask_quad(packet); }
float psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float value) {
  return gpu_ws_tag_radial_screen_mask_quad(packet, value);
}
void psx_mod_tag_world_primitive(uint32_t packet, int flag) { gpu_ws_tag_world_primitive(packet, flag); }
void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }

uint32_t psx_mod_display_width(void) {
  // Zeroed first, so a field the GPU does not fill in reads as 0.
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  return uint32_t(info.width);
}

uint32_t psx_mod_display_height(void) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  return uint32_t(info.height);
}

}  // extern "C"
