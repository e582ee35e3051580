// Shared pieces of the debug command tests: one request run through the
// command dispatch in process, and a fixture with guest memory set up over a
// zeroed BIOS image in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/memory.h"
#include "diag/debug_server_internal.h"
#include "tests/support/disc_builder.h"

namespace debug_commands_test {

// The reply text of one request.
inline std::string run(const std::string& request) { return debug_server_run_request(request.c_str()); }

// Guest memory over a zeroed BIOS image.
class ZeroBiosRam : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_builder::write_file(rom_dir.path() / "bios.bin", disc_builder::Bytes(524288, 0));
    memory_set_sr_ptr(&sr);
    memory_init((rom_dir.path() / "bios.bin").c_str());
  }
  disc_builder::TempDir rom_dir;
  uint32_t sr = 0;
};

}  // namespace debug_commands_test
