// The plan's guarded writes to the game's main executable in guest RAM. The
// BIOS loads the executable at boot, so the writes wait for the first
// dispatch of its entry point and go in all together or not at all. A
// savestate or rewind restore replaces RAM wholesale, so every restore puts
// them back and tells the plan's plugins.
#include <cstdio>
#include <unordered_map>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace VelkarionV4 {
namespace {

bool is_main(const ModResolution::Write& w) { return w.target == ModPatchTarget::main_exe; }

void apply_main_write(const ModResolution::Write& w) {
  const uint32_t address = uint32_t(w.address);
  if (w.fields.empty()) {
    for (size_t i = 0; i < w.replacement.size(); ++i) psx_host_write_byte(address + uint32_t(i), w.replacement[i]);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, uint32_t(w.replacement.size()));
    return;
  }
  for (const auto& f : w.fields) {
    const uint32_t base = address + uint32_t(f.offset);
    for (size_t j = 0; j < f.bytes.size(); ++j) psx_host_write_byte(base + uint32_t(j), f.bytes[j]);
    dirty_ram_mark_executable_range(base & 0x1FFFFFFFu, uint32_t(f.bytes.size()));
  }
}

// The first guard byte that RAM does not hold, or false when every guard
// holds. accept, when given, names bytes that may already carry the plan's
// own value.
bool first_guard_failure(const ModResolution& plan, const std::unordered_map<uint32_t, uint8_t>* accept,
                         uint32_t& where) {
  for (const auto& w : plan.writes) {
    if (!is_main(w)) continue;
    for (size_t i = 0; i < w.expected.size(); ++i) {
      const uint32_t a = uint32_t(w.address) + uint32_t(i);
      const uint8_t have = uint8_t(psx_read_byte(a));
      if (have == w.expected[i]) continue;
      if (accept != nullptr) {
        const auto it = accept->find(a);
        if (it != accept->end() && it->second == have) continue;
      }
      where = a;
      return true;
    }
  }
  return false;
}

std::unordered_map<uint32_t, uint8_t> planned_bytes(const ModResolution& plan) {
  std::unordered_map<uint32_t, uint8_t> out;
  for (const auto& w : plan.writes) {
    if (!is_main(w)) continue;
    const uint32_t address = uint32_t(w.address);
    if (w.fields.empty()) {
      for (size_t i = 0; i < w.replacement.size(); ++i) out[address + uint32_t(i)] = w.replacement[i];
      continue;
    }
    for (const auto& f : w.fields) {
      for (size_t j = 0; j < f.bytes.size(); ++j) out[address + uint32_t(f.offset) + uint32_t(j)] = f.bytes[j];
    }
  }
  return out;
}

}  // namespace
}  // namespace VelkarionV4

using namespace VelkarionV4;

extern "C" void mod_runtime_on_dispatch(uint32_t addr) {
  RuntimeMods& s = runtime_mods();
  if (!s.initialized || s.main_writes_applied || (addr & 0x1FFFFFFFu) != s.boot_entry) return;
  uint32_t where = 0;
  if (first_guard_failure(s.plan, nullptr, where)) {
    std::fprintf(stderr, "velkarion: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                 s.plan.fingerprint.c_str(), where);
    s.main_writes_applied = true;
    s.main_writes_refused = true;
    return;
  }
  for (const auto& w : s.plan.writes) {
    if (is_main(w)) apply_main_write(w);
  }
  s.main_writes_applied = true;
  if (!s.plan.writes.empty()) std::printf("velkarion: applied mod plan %s\n", s.plan.fingerprint.c_str());
}

extern "C" void mod_runtime_on_savestate_loaded(void) {
  RuntimeMods& s = runtime_mods();
  if (!s.initialized || !s.plan.ok || s.netplay_view_active) return;
  bool any_main = false;
  for (const auto& w : s.plan.writes) any_main = any_main || is_main(w);
  // A plan the boot dispatch refused stays off until another plan is
  // installed: its guard failed on this executable, so its bytes are never
  // written over it.
  const bool write = !s.main_writes_refused;
  if (write && !s.main_writes_applied) {
    const auto accept = planned_bytes(s.plan);
    uint32_t where = 0;
    if (first_guard_failure(s.plan, &accept, where)) {
      std::fprintf(stderr,
                   "velkarion: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                   s.plan.fingerprint.c_str(), where);
      return;
    }
  }
  if (write) {
    for (const auto& w : s.plan.writes) {
      if (is_main(w)) apply_main_write(w);
    }
  }
  s.main_writes_applied = true;
  for (const auto& p : s.plan.plugins) {
    PluginContextScope scope(&p, nullptr);
    mod_invoke_savestate_plugin(p.id);
  }
  if (write && any_main) {
    std::printf("velkarion: reapplied mod plan %s after savestate restore\n", s.plan.fingerprint.c_str());
  }
}
