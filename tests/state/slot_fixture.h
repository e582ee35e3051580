// Test support: save slots in a temporary folder on the whole machine of
// machine_fixture.h, with the save deferral's clock injected.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "state/savestate.h"
#include "state/savestate_scope.h"
#include "tests/state/machine_fixture.h"
#include "tests/support/disc_builder.h"

namespace state_test {

namespace fs = std::filesystem;

// Being inline, this is one variable for the whole program. A test moves the save deferral's time
// forward by writing to it, without waiting.
inline double s_now = 0;
inline double fake_clock() { return s_now; }

// A file that can't be opened gives an empty string, just as an empty file does.
inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

class SlotTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // s_now outlives a test, so it is set back before each one.
    s_now = 1000;
    savestate_set_clock(fake_clock);
    savestate_set_disc_scope(0);
    savestate_set_title_blocked(0);
  }
  void TearDown() override { savestate_set_clock(nullptr); }
  // Not called by SetUp: a test calls it when it wants the slots configured, and can pass another
  // bios value to pose as a different machine.
  void configure(uint32_t bios = kBios) {
    savestate_configure(dir.path().c_str(), bios, kEntry, "openbios", 0xC0FFEE01u);
  }
  // Empty when savestate_slot_path reports failure.
  std::string slot_path(int slot) {
    char buf[600];
    return savestate_slot_path(slot, buf, sizeof buf) ? std::string(buf) : std::string();
  }
  disc_builder::TempDir dir;
};

}  // namespace state_test
