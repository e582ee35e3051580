// A temporary overlay cache and a fresh guest for the native overlay tests:
// libraries are copied into tier folders with their manifests, RAM holds the
// overlay bytes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "support/crc32.h"
#include "interp/overlay_loader.h"
#include "tests/support/disc_builder.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kHash = 0x00C0FFEEu;
constexpr const char* kTag = "cg18_0bea7895_gc00c0ffee_f0";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, fs::perms(0644));
}

std::string contract_lib(const char* variant) {
  return std::string(VELK_CONTRACT_DIR) + "/native_contract_" + variant + ".so";
}

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    interrupts_init();
    psx_cpu_state_reset(&ctx);
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    psx_cycles_reset_for_boot();
    dirty_ram_reset_for_boot();
    g_overlay_region_floor = 0x100000u;
    fs::permissions(tmp.path(), fs::perms(0700));
    root = (tmp / "cache").string();
    mkdir(root);
  }

  static void mkdir(const fs::path& p) {
    fs::create_directories(p);
    for (fs::path q = p; q.has_relative_path() && fs::exists(q); q = q.parent_path()) {
      if (q.filename() == "cache" || q.filename().empty()) break;
      fs::permissions(q, fs::perms(0755));
    }
    fs::permissions(p, fs::perms(0755));
  }

  fs::path tier(const char* name, const char* sub = "") const {
    fs::path p = fs::path(root) / "GAME" / name / "linux-x64" / kTag;
    if (sub[0] != '\0') p /= sub;
    return p;
  }

  // Copies a library into a folder under a name and writes its manifest.
  fs::path place(const std::string& lib, const fs::path& dir, const std::string& stem, const std::string& manifest) {
    mkdir(dir);
    const fs::path so = dir / (stem + ".so");
    fs::copy_file(lib, so, fs::copy_options::overwrite_existing);
    fs::permissions(so, fs::perms(0755));
    write_text(dir / (stem + ".ranges"), manifest);
    return so;
  }

  void init() { overlay_loader_init(root.c_str(), "GAME", kHash); }
  static std::string msg() { return overlay_loader_last_msg(); }

  // The overlay's bytes in RAM at 0x100000, and its manifest as written by
  // the recompiler.
  static void load_overlay_bytes() {
    const std::string bin = slurp(VELK_OVL_A_BIN);
    std::memcpy(memory_get_ram_ptr() + 0x100000, bin.data(), bin.size());
  }
  // The same through the bus, as a game's own copy would write it.
  static void store_overlay_bytes() {
    const std::string bin = slurp(VELK_OVL_A_BIN);
    for (size_t i = 0; i + 4 <= bin.size(); i += 4) {
      uint32_t w;
      std::memcpy(&w, bin.data() + i, 4);
      psx_write_word(0x80100000u + uint32_t(i), w);
    }
  }
  static std::string ovl_manifest() { return slurp(VELK_OVL_A_RANGES); }
  // A manifest for the hand-written function at 0x80100AB0 (8 bytes of RAM).
  static std::string ab0_manifest(const char* extra = "", const char* entry = "80100AB0") {
    return std::string(extra) + "F " + entry + " " + hex8(crc32_compute(memory_get_ram_ptr() + 0x100AB0, 8)) +
           "\nR 80100AB0 8\n";
  }

  disc_builder::TempDir tmp;
  std::string root;
  CPUState ctx{};
};

}  // namespace
