// The registry of plugins compiled into the program, and the two smaller
// registries of media preparers and built-in resolvers. Compiled-in plugins
// fill it from their static constructors, before main; mod packages name
// plugins by id, and only plugins that selected packages name ever run.
// Registration refuses bad input with false and never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "mods/mod_package.h"
#include "mods/mod_resolution.h"
#include "mods/mod_selection.h"

namespace VelkarionV4 {

// Handed to media preparers and built-in resolvers; defined with resource
// preparation and the resolver.
struct ModPrepareContext;
struct ModBuiltinResolverContext;

using ModPluginCallback = void (*)(void);
using ModFunctionEntryCallback = void (*)(CPUState* ctx, uint32_t pc);
// A non-zero result makes the guest function return at once.
using ModFunctionFilterCallback = int (*)(CPUState* ctx, uint32_t pc);
using ModGuestFunctionCallback = void (*)(CPUState* ctx, uint32_t address);
using ModInstructionCallback = void (*)(CPUState* ctx, uint32_t pc);

// A guest function-entry hook: either an entry or a filter callback.
struct PluginFunctionHook {
  uint32_t address = 0;  // as registered
  ModFunctionEntryCallback entry = nullptr;
  ModFunctionFilterCallback filter = nullptr;
};

// A host callback callable as a guest function.
struct PluginGuestFunction {
  uint32_t address = 0;  // physical, 0x0F000000..0x0FFFFFFF
  ModGuestFunctionCallback callback = nullptr;
};

// A hook on one guest instruction, run while the word there is expected.
struct PluginInstructionHook {
  uint32_t address = 0;  // physical word address below 0x00800000
  uint32_t expected = 0;
  ModInstructionCallback callback = nullptr;
};

struct RegisteredPlugin {
  ModPluginCallback savestate = nullptr;  // after a savestate was restored
  ModPluginCallback activation = nullptr;
  ModPluginCallback vblank = nullptr;
  std::vector<PluginFunctionHook> function_hooks;
  std::vector<PluginGuestFunction> guest_functions;
  std::vector<PluginInstructionHook> instruction_hooks;
};

// Output name to file-system path.
using ModPreparedOutputs = std::map<std::string, std::filesystem::path>;
using ModPrepareFunction = std::function<bool(const ModPrepareContext&, ModPreparedOutputs&, std::string&)>;
// The first function prepares a package's media; the second is the
// alternative preparation a caller may ask for.
struct MediaPreparer {
  ModPrepareFunction primary;
  ModPrepareFunction secondary;
};
using ModBuiltinResolver =
    std::function<bool(const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                       std::vector<ModResolution::Write>&, std::vector<std::string>&)>;

// Callback slots are set once per id; a second one is refused.
bool mod_register_activation_plugin(const std::string& id, ModPluginCallback fn);
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback fn);
bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback fn);
// At most one hook (entry or filter) per id and function, compared by the
// low 29 bits of the address; address 0 is refused.
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModFunctionEntryCallback fn);
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFunctionFilterCallback fn);
// A word-aligned address up to 0xBFFFFFFF whose physical address lies in
// 0x0F000000..0x0FFFFFFF and that no plugin uses yet.
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModGuestFunctionCallback fn);
// A word-aligned address up to 0xBFFFFFFF below physical 0x00800000, once
// per id and address.
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t expected,
                                     ModInstructionCallback fn);
bool mod_register_media_preparer(const std::string& id, ModPrepareFunction primary, ModPrepareFunction secondary);
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver fn);

// True when the id registered a callback or at least one hook or function.
bool mod_plugin_registered(const std::string& id);
// Copies of the id's lists (empty for an unknown id).
std::vector<PluginFunctionHook> mod_function_entry_hooks(const std::string& id);
std::vector<PluginGuestFunction> mod_guest_functions(const std::string& id);
std::vector<PluginInstructionHook> mod_instruction_hooks(const std::string& id);
// Run the id's callback when it has one.
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_invoke_savestate_plugin(const std::string& id);
// The ids, in id order, with an activation or VBlank callback, a function
// hook or a guest function (the ids a package must enable to run).
std::vector<std::string> mod_registered_plugin_ids(void);

// The preparer and resolver registries, by id.
const std::map<std::string, MediaPreparer>& media_preparers(void);
const std::map<std::string, ModBuiltinResolver>& builtin_resolvers(void);

void mod_clear_plugins_for_tests(void);
void mod_clear_builtin_resolvers_for_tests(void);

}  // namespace VelkarionV4

// The entry points compiled-in plugins call: 0 for a null id, else the
// registration's result (1 or 0).
extern "C" {
int psx_mod_register_activation_plugin(const char* id, void (*fn)(void));
int psx_mod_register_vblank_plugin(const char* id, void (*fn)(void));
int psx_mod_register_savestate_plugin(const char* id, void (*fn)(void));
// Hooks and callable guest functions; 0 also for a null id, and for the two
// function hooks an address of 0 or a null callback.
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t));
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, int (*fn)(CPUState*, uint32_t));
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t));
int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t expected,
                                        void (*fn)(CPUState*, uint32_t));
}
