// The active hook tables that plugin activation builds from the committed
// plan, searched by the hook entries on every hooked guest address. Keys
// are physical guest addresses (address & 0x1FFFFFFF), so the KUSEG, KSEG0
// and KSEG1 views of one place meet in one run of elements; ties keep plan
// order, then registration order.
#pragma once

#include <cstdint>
#include <vector>

#include "mods/mod_registry.h"
#include "mods/mod_resolution.h"

extern "C" {
// Emulated VBlanks since start-up; never reset.
extern uint64_t g_mod_vblanks;
}

namespace VelkarionV4 {

struct ActiveFunctionEntryHook {
  uint32_t address = 0;
  ModFunctionEntryCallback entry = nullptr;
  ModFunctionFilterCallback filter = nullptr;
  const ModResolution::Plugin* plugin = nullptr;  // null for the game's netplay hooks
};

struct ActiveInstructionHook {
  uint32_t address = 0;
  uint32_t expected_word = 0;
  ModInstructionCallback callback = nullptr;
  const ModResolution::Plugin* plugin = nullptr;
};

const std::vector<ActiveFunctionEntryHook>& active_function_entry_hooks(void);
// Callable guest functions: entry is the callback, filter is null.
const std::vector<ActiveFunctionEntryHook>& active_guest_functions(void);
const std::vector<ActiveInstructionHook>& active_instruction_hooks(void);
const std::vector<ActiveFunctionEntryHook>& game_netplay_entry_hooks(void);

// Sets the function-entry counter to the plan hooks plus the game's netplay
// hooks.
void update_function_entry_count(void);
// Fills the three tables from the plan's plugins and sets the counters.
void build_function_entry_hooks(const std::vector<ModResolution::Plugin>& plugins);
// Adds one game netplay hook (the registration entries' common path).
int register_game_netplay_hook(uint32_t address, ModFunctionEntryCallback entry, ModFunctionFilterCallback filter);

}  // namespace VelkarionV4
