// A program for the netplay start-up tests: a compiled-in game mod that
// registers its simulation plugin and a title netplay profile (boot skip
// forced, aspects 16:9 and 21:9), and a netplay interface whose start
// succeeds, so start-up goes on past the netplay start.
#include <cstring>

#include "mods/mod_netplay.h"
#include "mods/mod_registry.h"
#include "state/netplay.h"

namespace {

void simulation_vblank(void) {}

const PSXModNetplayProfile kProfile = {
    "test.netplay_sim", "test-profile-1", 1, 1, 1, 6, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
};

struct Register {
  Register() {
    VelkarionV4::mod_register_vblank_plugin("test.netplay_sim", simulation_vblank);
    psx_mod_register_netplay_profile(&kProfile);
  }
} s_register;

}  // namespace

// The inert interface, except that the start succeeds.
extern "C" {
#define NP_VOID(name, params) \
  void name params {}
#define NP_VALUE(type, name, params, value) \
  type name params { return type(std::strcmp(#name, "psx_netplay_start") == 0 ? 0 : (value)); }
#define NP_TEXT(name, text) \
  const char* name(void) { return text; }
#define NP_RECORD(type, name) \
  const type* name(void) {    \
    static const type zero{}; \
    return &zero;             \
  }
#include "state/netplay_inert_table.h"
#undef NP_VOID
#undef NP_VALUE
#undef NP_TEXT
#undef NP_RECORD
}
