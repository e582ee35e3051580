// The active hook tables and the entries that run them from guest code:
// function-entry hooks (watch or finish a guest function), instruction
// hooks (host code before one guest instruction while it is still the word
// it was written for), callable guest functions at reserved addresses, the
// game's own netplay hooks, and the hook context that exception delivery
// and the scheduler save and restore. Every entry first tests its counter,
// so nothing is searched while no hook is active.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "mods/mod_hooks.h"
#include "mods/mod_render_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "state/netplay.h"

extern "C" {
uint64_t g_mod_vblanks = 0;
}

namespace VelkarionV4 {
namespace {

// The tables are function-local statics, built on first use, so a hook registered during another
// file's static initialisation finds a constructed table.
std::vector<ActiveFunctionEntryHook>& entry_table() {
  static std::vector<ActiveFunctionEntryHook> t;
  return t;
}
std::vector<ActiveFunctionEntryHook>& guest_table() {
  static std::vector<ActiveFunctionEntryHook> t;
  return t;
}
std::vector<ActiveInstructionHook>& insn_table() {
  static std::vector<ActiveInstructionHook> t;
  return t;
}
std::vector<ActiveFunctionEntryHook>& netplay_table() {
  static std::vector<ActiveFunctionEntryHook> t;
  return t;
}

// One bit per 4 KiB page (folded into 4096 bits) that holds an element of
// each table: a lookup of an address on a page without any element stops
// at one bit test instead of a search, which keeps hooks elsewhere cheap
// for the interpreter's per-instruction call.
struct PageFilter {
  uint64_t bits[64] = {};
  void clear() { std::memset(bits, 0, sizeof bits); }
  // 4096 slots cover 16 MiB before they repeat: keys 0x00012345 and 0x01012345 both give slot 18.
  // A set bit therefore means only "maybe", and the search must still compare the address; a clear
  // bit is a sure no.
  static uint32_t slot(uint32_t key) { return (key >> 12) & 4095u; }
  void add(uint32_t key) { bits[slot(key) >> 6] |= uint64_t(1) << (slot(key) & 63); }
  bool may_hold(uint32_t key) const { return (bits[slot(key) >> 6] >> (slot(key) & 63)) & 1u; }
};
// The netplay table has no filter, so psx_mod_function_entry goes on to it even when s_entry_pages
// rules the address out.
PageFilter s_entry_pages, s_guest_pages, s_insn_pages;

int32_t s_function_entry_depth = 0;
// -1 until the environment has been read, then 0 or 1.
int s_offline_probe = -1;

template <typename T>
typename std::vector<T>::const_iterator lower(const std::vector<T>& t, uint32_t key) {
  // Needs a table sorted by address. The result is the first element at or above key, possibly the
  // end, so callers must check both before using it.
  return std::lower_bound(t.begin(), t.end(), key, [](const T& e, uint32_t k) { return e.address < k; });
}

template <typename T>
void stable_sort_by_address(std::vector<T>& t) {
  // Stability matters because the first hook that ends a function keeps later ones at that address
  // from running; an unstable sort could change which one wins.
  std::stable_sort(t.begin(), t.end(), [](const T& a, const T& b) { return a.address < b.address; });
}

// Plan hooks act only in local-view passes while a netplay view plan is
// in force.
bool plan_hooks_suppressed() { return runtime_mods().netplay_view_active && mod_render_local_view_scope() == 0; }

// Reads the environment once; only the exact value "1" turns it on, and later changes have no
// effect.
bool offline_probe() {
  if (s_offline_probe < 0) {
    const char* v = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    s_offline_probe = v != nullptr && std::strcmp(v, "1") == 0 ? 1 : 0;
  }
  return s_offline_probe == 1;
}

// Runs the game's own hooks while a netplay session is active or the offline probe is on. They
// belong to no plugin, so they run without a plugin context and are not counted in
// s_function_entry_depth.
int game_netplay_function_entry(CPUState* cpu, uint32_t address) {
  const auto& t = netplay_table();
  if (t.empty()) return 0;
  if (psx_netplay_active() == 0 && !offline_probe()) return 0;
  const uint32_t key = address & 0x1FFFFFFFu;
  for (auto it = lower(t, key); it != t.end() && it->address == key; ++it) {
    if (it->entry != nullptr) it->entry(cpu, address);
    if (it->filter != nullptr && it->filter(cpu, address) != 0) {
      // Setting pc to ra makes the guest function appear to have returned already; the result 1
      // tells the caller not to run its body.
      cpu->pc = cpu->gpr[31];
      return 1;
    }
  }
  return 0;
}

// Counts a running function-entry callback; the count drops again when the
// callback ends, also by an exception.
struct DepthScope {
  DepthScope() { ++s_function_entry_depth; }
  ~DepthScope() { --s_function_entry_depth; }
};

}  // namespace

const std::vector<ActiveFunctionEntryHook>& active_function_entry_hooks(void) { return entry_table(); }
const std::vector<ActiveFunctionEntryHook>& active_guest_functions(void) { return guest_table(); }
const std::vector<ActiveInstructionHook>& active_instruction_hooks(void) { return insn_table(); }
const std::vector<ActiveFunctionEntryHook>& game_netplay_entry_hooks(void) { return netplay_table(); }

void update_function_entry_count(void) {
  // Both tables count, since psx_mod_function_entry serves both and returns at once when this is
  // 0.
  g_psx_mod_function_entry_hooks = uint32_t(entry_table().size() + netplay_table().size());
}

// Drops the plan's hooks only. The game's netplay hooks stay registered, so the function-entry
// counter falls to their number, not necessarily to 0. Filters and tables are cleared together, as
// a filter cannot forget a single address.
void clear_function_entry_hooks(void) {
  entry_table().clear();
  guest_table().clear();
  insn_table().clear();
  s_entry_pages.clear();
  s_guest_pages.clear();
  s_insn_pages.clear();
  update_function_entry_count();
  g_psx_mod_guest_functions = 0;
  g_psx_mod_instruction_hooks = 0;
}

// Appends to the tables, so clear_function_entry_hooks must run before a new plan is built or the
// earlier plan's hooks stay active. Elements point into plugins, which must therefore outlive the
// tables and must not be reallocated meanwhile.
void build_function_entry_hooks(const std::vector<ModResolution::Plugin>& plugins) {
  auto& entries = entry_table();
  for (const auto& p : plugins) {
    for (const PluginFunctionHook& h : mod_function_entry_hooks(p.id)) {
      entries.push_back({h.address & 0x1FFFFFFFu, h.entry, h.filter, &p});
    }
  }
  stable_sort_by_address(entries);
  for (const auto& e : entries) s_entry_pages.add(e.address);
  update_function_entry_count();

  auto& guests = guest_table();
  for (const auto& p : plugins) {
    for (const PluginGuestFunction& g : mod_guest_functions(p.id)) {
      guests.push_back({g.address & 0x1FFFFFFFu, g.callback, nullptr, &p});
    }
  }
  stable_sort_by_address(guests);
  for (const auto& g : guests) s_guest_pages.add(g.address);
  g_psx_mod_guest_functions = uint32_t(guests.size());

  auto& insns = insn_table();
  for (const auto& p : plugins) {
    for (const PluginInstructionHook& h : mod_instruction_hooks(p.id)) {
      insns.push_back({h.address & 0x1FFFFFFFu, h.expected, h.callback, &p});
    }
  }
  stable_sort_by_address(insns);
  for (const auto& h : insns) s_insn_pages.add(h.address);
  g_psx_mod_instruction_hooks = uint32_t(insns.size());
}

// Registering the same hook twice succeeds without adding it again, so a callback does not run
// twice per call. Adding one moves table elements, so this must not be called from a netplay
// callback while game_netplay_function_entry is walking the table.
int register_game_netplay_hook(uint32_t address, ModFunctionEntryCallback entry, ModFunctionFilterCallback filter) {
  if (address == 0 || (entry == nullptr && filter == nullptr)) return 0;
  const uint32_t key = address & 0x1FFFFFFFu;
  auto& t = netplay_table();
  for (const auto& e : t) {
    if (e.address == key && e.entry == entry && e.filter == filter) return 1;
  }
  t.push_back({key, entry, filter, nullptr});
  stable_sort_by_address(t);
  update_function_entry_count();
  return 1;
}

}  // namespace VelkarionV4

using namespace VelkarionV4;

extern "C" {

// Runs the plan's hooks at this address, then the game's netplay hooks. 1 means the function is
// finished and pc is already at ra; 0 means the guest body should run. A plan hook that finishes
// the function also skips the remaining plan hooks and the netplay hooks.
int psx_mod_function_entry(CPUState* cpu, uint32_t address) {
  if (cpu == nullptr || g_psx_mod_function_entry_hooks == 0) return 0;
  const uint32_t key = address & 0x1FFFFFFFu;
  if (s_entry_pages.may_hold(key) && !plan_hooks_suppressed()) {
    RuntimeMods& s = runtime_mods();
    const auto& t = entry_table();
    for (auto it = lower(t, key); it != t.end() && it->address == key; ++it) {
      PluginContextScope scope(it->plugin, cpu);
      {
        // The inner block ends the depth count as soon as the callback returns, so
        // psx_mod_function_entry_active is true only while callback code is running.
        DepthScope depth;
        if (it->entry != nullptr) it->entry(cpu, address);
      }
      // The request is made by psx_mod_finish_function during the entry callback. A filter ends
      // the function through its return value instead.
      if (it->entry != nullptr && s.call_context.finish_requested) {
        cpu->pc = cpu->gpr[31];
        return 1;
      }
      if (it->filter != nullptr) {
        int veto = 0;
        {
          DepthScope depth;
          veto = it->filter(cpu, address);
        }
        if (veto != 0) {
          cpu->pc = cpu->gpr[31];
          return 1;
        }
      }
    }
  }
  return game_netplay_function_entry(cpu, address);
}

void psx_mod_instruction(CPUState* cpu, uint32_t address, uint32_t expected_word) {
  if (address > 0xBFFFFFFFu || cpu == nullptr || g_psx_mod_instruction_hooks == 0) return;
  const uint32_t key = address & 0x1FFFFFFFu;
  if (!s_insn_pages.may_hold(key) || plan_hooks_suppressed()) return;
  const auto& t = insn_table();
  for (auto it = lower(t, key); it != t.end() && it->address == key; ++it) {
    // Hooks written for different words may share one address; those that do not match the
    // caller's word are passed over.
    if (it->expected_word != expected_word) continue;
    // RAM is read again for each hook, so once the guest or an earlier callback has replaced the
    // instruction, the hooks written for the old word no longer run.
    if (psx_read_word(address) != expected_word) continue;
    // The scope gets no CPU here, unlike at function entry: an instruction hook has no function to
    // finish.
    PluginContextScope scope(it->plugin, nullptr);
    const uint32_t pc = cpu->pc;
    it->callback(cpu, address);
    if (cpu->pc != pc) {
      // Control flow belongs to the guest code around the hook; a hook that
      // moves it leaves the compiled code and the interpreter out of step.
      std::fprintf(stderr, "velkarion: instruction hook of plugin %s moved pc at 0x%08X; aborting\n",
                   it->plugin != nullptr ? it->plugin->id.c_str() : "?", address);
      std::fflush(stderr);
      std::abort();
    }
    // Register 0 always reads as zero on this CPU, so a value the callback left there must not
    // reach guest code.
    cpu->gpr[0] = 0;
  }
}

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address) {
  if (address > 0xBFFFFFFFu || cpu == nullptr || g_psx_mod_guest_functions == 0) return 0;
  const uint32_t key = address & 0x1FFFFFFFu;
  if (!s_guest_pages.may_hold(key) || plan_hooks_suppressed()) return 0;
  const auto& t = guest_table();
  // Only the first element at the address is called. If two plugins claim the same one, the
  // earlier in plan order wins.
  const auto it = lower(t, key);
  if (it == t.end() || it->address != key) return 0;
  PluginContextScope scope(it->plugin, cpu);
  it->entry(cpu, address);
  cpu->pc = cpu->gpr[31];
  return 1;
}

// Only records the request; pc moves after the callback has returned to psx_mod_function_entry.
// The call is refused with 0 unless a plugin context is open for this same CPU.
int psx_mod_finish_function(CPUState* cpu) {
  PluginCallContext& c = runtime_mods().call_context;
  if (cpu == nullptr || cpu != c.cpu || c.plugin == nullptr) return 0;
  c.finish_requested = true;
  return 1;
}

bool psx_mod_function_entry_active(void) { return s_function_entry_depth > 0; }

void mod_runtime_function_entry_context_save(FunctionEntryContext* save) {
  if (save == nullptr) return;
  const PluginCallContext& c = runtime_mods().call_context;
  *save = FunctionEntryContext{};
  save->depth = uint32_t(s_function_entry_depth);
  save->plugin = c.plugin;
  save->cpu = c.cpu;
  save->finish_requested = c.finish_requested ? 1u : 0u;
}

// Puts back depth and call context together, so psx_mod_function_entry_active and
// psx_mod_finish_function agree with the code being resumed. The plugin is kept as a bare pointer,
// so the plan it came from must still be in place.
void mod_runtime_function_entry_context_restore(const FunctionEntryContext* save) {
  if (save == nullptr) return;
  s_function_entry_depth = int32_t(save->depth);
  PluginCallContext& c = runtime_mods().call_context;
  c.plugin = static_cast<const ModResolution::Plugin*>(save->plugin);
  c.cpu = save->cpu;
  c.finish_requested = save->finish_requested != 0;
}

int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
  if (id == nullptr || address == 0 || fn == nullptr) return 0;
  return mod_register_function_entry_plugin(id, address, fn) ? 1 : 0;
}

int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, int (*fn)(CPUState*, uint32_t)) {
  if (id == nullptr || address == 0 || fn == nullptr) return 0;
  return mod_register_function_filter_plugin(id, address, fn) ? 1 : 0;
}

int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
  if (id == nullptr) return 0;
  return mod_register_guest_function_plugin(id, address, fn) ? 1 : 0;
}

int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t expected,
                                        void (*fn)(CPUState*, uint32_t)) {
  if (id == nullptr) return 0;
  return mod_register_instruction_plugin(id, address, expected, fn) ? 1 : 0;
}

// Entry and filter callbacks registered for one address become separate elements and run in
// registration order, so a filter registered first can end the function before a later entry
// callback sees it.
int psx_game_register_netplay_function_entry(uint32_t address, void (*fn)(CPUState*, uint32_t)) {
  return fn == nullptr ? 0 : register_game_netplay_hook(address, fn, nullptr);
}

int psx_game_register_netplay_function_filter(uint32_t address, int (*fn)(CPUState*, uint32_t)) {
  return fn == nullptr ? 0 : register_game_netplay_hook(address, nullptr, fn);
}

}  // extern "C"
