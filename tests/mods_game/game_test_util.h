// Fakes for the game mods' tests: the running plugin's options come from a
// map, every host setter and guest service is recorded in call order, and
// counters are read back from the mod interface's table.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "mods/mod_interface.h"
#include "mods/mod_plugin_host.h"
#include "mods/mod_registry.h"

namespace game_test {

// One test's answers and recordings. The installed lambdas capture nothing and reach this object
// through g_fake, so a test can change options or result between calls and the next call sees it.
struct FakeHost {
  std::map<std::string, std::string> options;
  std::map<std::string, std::string> resources;
  std::vector<std::string> calls;  // "name(args)" in order
  int result = 1;                  // what every setter answers
  // Starts at 4:3 and is what get_display_aspect reports. An accepted set_display_aspect_live
  // replaces it; set_fixed_display_aspect leaves it alone.
  uint32_t aspect_num = 4, aspect_den = 3;
  int margin = 0;
  // Bytes handed to host_write_ram, per call.
  std::vector<std::vector<uint8_t>> written;
};

// Non-null only while a FakeHostScope lives. The fakes and record() use it without a check, so
// scopes must not overlap: the first one destroyed clears it for both.
inline FakeHost* g_fake = nullptr;

// Answers 0 for a missing key, an empty value, or one that does not fit with its terminator.
// "pack" needs 5 bytes, so size 4 gives 0. A null buf must come with size 0.
inline int copy_value(const std::map<std::string, std::string>& m, const char* key, char* buf, uint32_t size) {
  // Empties the buffer first, so a failed lookup leaves an empty string rather than old bytes.
  if (buf != nullptr && size != 0) buf[0] = '\0';
  const auto it = m.find(key);
  if (it == m.end() || it->second.empty() || it->second.size() + 1 > size) return 0;
  std::memcpy(buf, it->second.c_str(), it->second.size() + 1);
  return 1;
}

inline void record(const std::string& s) { g_fake->calls.push_back(s); }
// Takes an unsigned value, so an int of -1 would print as 18446744073709551615. Arguments that may
// be negative go through std::to_string directly.
inline std::string num(uint64_t v) { return std::to_string(v); }

// Installs a fake host for the life of the object.
class FakeHostScope {
 public:
  FakeHostScope() {
    // Set before the lambdas are installed, since each of them depends on it.
    g_fake = &fake;
    ModPluginHost& h = g_mod_plugin_host;
    h.option = [](const char* id, char* b, uint32_t n) { return copy_value(g_fake->options, id, b, n); };
    h.resource = [](const char* id, char* b, uint32_t n) { return copy_value(g_fake->resources, id, b, n); };
    h.set_load_acceleration = [](uint32_t m, uint32_t r) {
      record("load(" + num(m) + "," + num(r) + ")");
      return g_fake->result;
    };
    h.set_disc_speed = [](uint32_t d, uint32_t b) {
      record("disc(" + num(d) + "," + num(b) + ")");
      return g_fake->result;
    };
    h.pgxp_request = [](int e, int c, int u) { record("pgxp(" + num(e) + "," + num(c) + "," + num(u) + ")"); };
    h.set_bezel_artwork = [](const char* p) {
      record(std::string("bezel(") + p + ")");
      return g_fake->result;
    };
    h.set_main_ram_8mb = [](int f) {
      record("ram8(" + num(f) + ")");
      return g_fake->result;
    };
    h.set_hd_texture_pack = [](const char* r, int rep, int dump) {
      record(std::string("hd(") + r + "," + num(rep) + "," + num(dump) + ")");
      return g_fake->result;
    };
    h.set_auto_skip_fmv = [](uint32_t v) {
      record("skipfmv(" + num(v) + ")");
      return g_fake->result;
    };
    h.request_return_to_launcher = [] {
      record("launcher()");
      return g_fake->result;
    };
    h.set_frame_interpolation = [](uint32_t v) {
      record("interp(" + num(v) + ")");
      return g_fake->result;
    };
    h.set_frame_interpolation_blend = [](uint32_t v) {
      record("blend(" + num(v) + ")");
      return g_fake->result;
    };
    h.set_frame_interpolation_source = [](uint32_t v) {
      record("source(" + num(v) + ")");
      return g_fake->result;
    };
    h.set_ntsc_timing = [](uint32_t v) {
      record("ntsc(" + num(v) + ")");
      return g_fake->result;
    };
    h.set_fixed_display_aspect = [](uint32_t n, uint32_t d) {
      record("fixed(" + num(n) + ":" + num(d) + ")");
      return g_fake->result;
    };
    h.set_display_aspect_live = [](int n, int d) {
      record("live(" + num(n) + ":" + num(d) + ")");
      // Keeps the new aspect only when the setter accepts, so a refused change is not read back
      // later.
      if (g_fake->result != 0) g_fake->aspect_num = uint32_t(n), g_fake->aspect_den = uint32_t(d);
      return g_fake->result;
    };
    h.get_display_aspect = [](uint32_t* n, uint32_t* d) {
      *n = g_fake->aspect_num;
      *d = g_fake->aspect_den;
    };
    h.view_x_margin = [] { return g_fake->margin; };
    h.anchor_hud_primitive = [](uint32_t p, int a) { record("anchor(" + num(p) + "," + std::to_string(a) + ")"); };
    // Records the call without running guest code and answers 0 whatever result holds. The first
    // argument is printed as signed, the others as unsigned.
    h.call_guest = [](CPUState*, uint32_t fn, uint32_t ret, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
      record("call(" + num(fn) + "," + num(ret) + "," + std::to_string(int32_t(a0)) + "," + num(a1) + "," + num(a2) +
             "," + num(a3) + ")");
      return 0u;
    };
    h.host_write_ram = [](uint32_t a, const void* d, uint32_t n) {
      record("write(" + num(a) + "," + num(n) + ")");
      const auto* p = static_cast<const uint8_t*>(d);
      // Takes a copy, because the caller's buffer need not outlive the call. The bytes are kept
      // even when result refuses the write, and guest RAM itself is not changed.
      g_fake->written.emplace_back(p, p + n);
      return g_fake->result;
    };
    h.load_image = [](uint32_t x, uint32_t y, uint32_t w, uint32_t hgt, uint32_t a) {
      record("image(" + num(x) + "," + num(y) + "," + num(w) + "," + num(hgt) + "," + num(a) + ")");
      return g_fake->result;
    };
    // Answers 1 regardless of result, so a test that refuses the setters still sees the function
    // finished.
    h.finish_function = [](CPUState*) {
      record("finish()");
      return 1;
    };
  }
  ~FakeHostScope() {
    // The host table is reset while g_fake is still valid, because the installed fakes dereference
    // it.
    mod_plugin_host_reset();
    g_fake = nullptr;
  }
  // g_fake points into this very object, and a copy's destructor would reset the host while the
  // original is still in use.
  FakeHostScope(const FakeHostScope&) = delete;
  FakeHostScope& operator=(const FakeHostScope&) = delete;
  FakeHost fake;
};

// The named counter's total (0 when it was never counted).
inline uint64_t counter(const std::string& name) {
  // Looks at no more than 128 counters. A name beyond that reads as 0, just like one that was
  // never counted.
  const char* names[128];
  uint64_t totals[128], vblanks[128], overflow = 0;
  const int n = psx_mod_counters_snapshot(names, totals, vblanks, 128, &overflow);
  // Bounded by 128 as well as n, so a larger reported count cannot run past the arrays.
  for (int i = 0; i < n && i < 128; ++i) {
    if (name == names[i]) return totals[i];
  }
  return 0;
}

// Runs the id's instruction hook registered at address.
inline void run_instruction_hook(const std::string& id, uint32_t address, CPUState* cpu) {
  // Comparing the low 29 bits makes 0x800211E8, 0xA00211E8 and 0x000211E8 the same place. Every
  // match runs and receives the address as passed in. No match is silent, so a test must check for
  // an effect.
  for (const auto& h : VelkarionV4::mod_instruction_hooks(id)) {
    if ((h.address & 0x1FFFFFFFu) == (address & 0x1FFFFFFFu)) h.callback(cpu, address);
  }
}

// Runs the id's function-entry hook registered at address.
inline void run_entry_hook(const std::string& id, uint32_t address, CPUState* cpu) {
  // Matches addresses like run_instruction_hook, but a registration may lack an entry callback and
  // is then skipped.
  for (const auto& h : VelkarionV4::mod_function_entry_hooks(id)) {
    if ((h.address & 0x1FFFFFFFu) == (address & 0x1FFFFFFFu) && h.entry != nullptr) h.entry(cpu, address);
  }
}

// Separates the items with single spaces. An empty list gives an empty string, so one comparison
// checks both the calls and their order.
inline std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

}  // namespace game_test
