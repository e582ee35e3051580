/*
 * Keeps three maps keyed by id: plugins with their callbacks and hooks, media preparers, and
 * built-in resolvers. Each registration function checks its input first and touches its map last,
 * so a refused call changes nothing. Callers later fetch copies of a plugin's hook lists or have
 * its callbacks invoked by id. The maps have no lock, so registration must not overlap with other
 * use of them. The C entry points at the end forward to the same functions.
 */
#include "mods/mod_registry.h"

#include <utility>

#include "mods/mod_text.h"

namespace VelkarionV4 {

namespace {

// Keeps the low 29 bits, so that 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint32_t kWordMask = 0x1FFFFFFC;
constexpr uint32_t kHighestGuestAddress = 0xBFFFFFFF;
constexpr uint32_t kGuestFunctionFirst = 0x0F000000;
constexpr uint32_t kGuestFunctionLast = 0x0FFFFFFF;
constexpr uint32_t kInstructionLimit = 0x00800000;

// Created on first use, so that registrations from static constructors of
// any unit find them whatever the order of initialisation.
std::map<std::string, RegisteredPlugin>& registered_plugins() {
  static std::map<std::string, RegisteredPlugin> plugins;
  return plugins;
}

std::map<std::string, MediaPreparer>& preparer_map() {
  static std::map<std::string, MediaPreparer> preparers;
  return preparers;
}

std::map<std::string, ModBuiltinResolver>& resolver_map() {
  static std::map<std::string, ModBuiltinResolver> resolvers;
  return resolvers;
}

const RegisteredPlugin* find_plugin(const std::string& id) {
  // Uses find because operator[] would add an empty plugin for each unknown id. The pointer
  // returned stays valid while other ids are added, but not after the map is cleared.
  const auto it = registered_plugins().find(id);
  return it == registered_plugins().end() ? nullptr : &it->second;
}

// The member pointer names the slot to fill, so one function serves all three callback kinds. A
// plugin may fill its slots in separate calls, in any order.
bool set_callback(const std::string& id, ModPluginCallback fn, ModPluginCallback RegisteredPlugin::*slot) {
  if (!mod_id_valid(id) || fn == nullptr) return false;
  const RegisteredPlugin* existing = find_plugin(id);
  if (existing != nullptr && existing->*slot != nullptr) return false;
  registered_plugins()[id].*slot = fn;
  return true;
}

bool add_function_hook(const std::string& id, uint32_t address, PluginFunctionHook hook) {
  if (!mod_id_valid(id) || (hook.entry == nullptr && hook.filter == nullptr) || address == 0) return false;
  if (const RegisteredPlugin* p = find_plugin(id)) {
    for (const PluginFunctionHook& h : p->function_hooks) {
      // Once 0x80010000 is hooked, 0xA0010000 is refused for the same id, whichever kind either
      // hook is. Another id may still hook that function.
      if ((h.address & kPhysicalMask) == (address & kPhysicalMask)) return false;
    }
  }
  // Stored unmasked, unlike guest functions and instruction hooks, so readers of the list must
  // mask the address before comparing it.
  hook.address = address;
  registered_plugins()[id].function_hooks.push_back(hook);
  return true;
}

void invoke(const std::string& id, ModPluginCallback RegisteredPlugin::*slot) {
  const RegisteredPlugin* p = find_plugin(id);
  // An unknown id or an empty slot does nothing, so callers need not ask first.
  if (p != nullptr && p->*slot != nullptr) (p->*slot)();
}

}  // namespace

bool mod_register_activation_plugin(const std::string& id, ModPluginCallback fn) {
  return set_callback(id, fn, &RegisteredPlugin::activation);
}

bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback fn) {
  return set_callback(id, fn, &RegisteredPlugin::vblank);
}

bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback fn) {
  return set_callback(id, fn, &RegisteredPlugin::savestate);
}

bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModFunctionEntryCallback fn) {
  PluginFunctionHook hook;
  // filter stays null, so the hook carries exactly one callback.
  hook.entry = fn;
  return fn != nullptr && add_function_hook(id, address, hook);
}

bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFunctionFilterCallback fn) {
  PluginFunctionHook hook;
  hook.filter = fn;
  return fn != nullptr && add_function_hook(id, address, hook);
}

bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModGuestFunctionCallback fn) {
  if (!mod_id_valid(id) || fn == nullptr) return false;
  // Tested on the full address because the mask would hide the difference: 0xCF000010 is refused
  // here, although its low 29 bits, 0x0F000010, lie in the permitted range.
  if (address > kHighestGuestAddress || address % 4 != 0) return false;
  const uint32_t physical = address & kPhysicalMask;
  if (physical < kGuestFunctionFirst || physical > kGuestFunctionLast) return false;
  // One guest function per address across every plugin.
  for (const auto& [other, plugin] : registered_plugins()) {
    for (const PluginGuestFunction& g : plugin.guest_functions) {
      // Stored addresses are already physical, so 0x8F000010 collides with an earlier 0x0F000010,
      // also when the same plugin registered it.
      if (g.address == physical) return false;
    }
  }
  registered_plugins()[id].guest_functions.push_back({physical, fn});
  return true;
}

bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t expected,
                                     ModInstructionCallback fn) {
  if (!mod_id_valid(id) || fn == nullptr) return false;
  if (address % 4 != 0 || address > kHighestGuestAddress) return false;
  // The alignment was checked above, so the mask only drops the top three bits: 0x80012344 becomes
  // 0x00012344. 0x80800000 becomes 0x00800000, the first address refused.
  const uint32_t physical = address & kWordMask;
  if (physical >= kInstructionLimit) return false;
  if (const RegisteredPlugin* p = find_plugin(id)) {
    for (const PluginInstructionHook& h : p->instruction_hooks) {
      // expected plays no part in the comparison: one id cannot hook the same word twice with
      // different values. Different ids may share an address.
      if (h.address == physical) return false;
    }
  }
  registered_plugins()[id].instruction_hooks.push_back({physical, expected, fn});
  return true;
}

bool mod_register_media_preparer(const std::string& id, ModPrepareFunction primary, ModPrepareFunction secondary) {
  // Only primary is required. The first registration of an id wins, and a later one does not
  // replace it.
  if (!mod_id_valid(id) || !primary || preparer_map().count(id) != 0) return false;
  preparer_map()[id] = MediaPreparer{std::move(primary), std::move(secondary)};
  return true;
}

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver fn) {
  if (!mod_id_valid(id) || !fn || resolver_map().count(id) != 0) return false;
  resolver_map()[id] = std::move(fn);
  return true;
}

bool mod_plugin_registered(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  // Also counts savestate callbacks and instruction hooks, which mod_registered_plugin_ids leaves
  // out. A plugin with nothing else is registered, yet missing from that list.
  return p != nullptr && (p->savestate != nullptr || p->activation != nullptr || p->vblank != nullptr ||
                          !p->function_hooks.empty() || !p->guest_functions.empty() ||
                          !p->instruction_hooks.empty());
}

std::vector<PluginFunctionHook> mod_function_entry_hooks(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  // Returned by value, so a caller can walk the list while hooks are being added or the registry
  // is cleared.
  return p != nullptr ? p->function_hooks : std::vector<PluginFunctionHook>{};
}

std::vector<PluginGuestFunction> mod_guest_functions(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p != nullptr ? p->guest_functions : std::vector<PluginGuestFunction>{};
}

std::vector<PluginInstructionHook> mod_instruction_hooks(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p != nullptr ? p->instruction_hooks : std::vector<PluginInstructionHook>{};
}

void mod_invoke_activation_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::activation); }
void mod_invoke_vblank_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::vblank); }
void mod_invoke_savestate_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::savestate); }

std::vector<std::string> mod_registered_plugin_ids(void) {
  std::vector<std::string> ids;
  for (const auto& [id, p] : registered_plugins()) {
    if (p.activation != nullptr || p.vblank != nullptr || !p.function_hooks.empty() || !p.guest_functions.empty()) {
      ids.push_back(id);
    }
  }
  return ids;
}

// These two return the live maps and not copies, so later registrations show through a reference
// already held.
const std::map<std::string, MediaPreparer>& media_preparers(void) { return preparer_map(); }
const std::map<std::string, ModBuiltinResolver>& builtin_resolvers(void) { return resolver_map(); }

// Preparers and resolvers stay; clearing also frees the cleared ids for registration again.
void mod_clear_plugins_for_tests(void) { registered_plugins().clear(); }
void mod_clear_builtin_resolvers_for_tests(void) { resolver_map().clear(); }

}  // namespace VelkarionV4

extern "C" {

int psx_mod_register_activation_plugin(const char* id, void (*fn)(void)) {
  // The null test must come first, because building the std::string parameter from a null pointer
  // is undefined. A null fn is refused by the registration itself.
  return id != nullptr && VelkarionV4::mod_register_activation_plugin(id, fn) ? 1 : 0;
}

int psx_mod_register_vblank_plugin(const char* id, void (*fn)(void)) {
  return id != nullptr && VelkarionV4::mod_register_vblank_plugin(id, fn) ? 1 : 0;
}

int psx_mod_register_savestate_plugin(const char* id, void (*fn)(void)) {
  return id != nullptr && VelkarionV4::mod_register_savestate_plugin(id, fn) ? 1 : 0;
}

}  // extern "C"
