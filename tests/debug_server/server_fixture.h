// A debug server started in this process on a free port, over a zeroed BIOS
// image, with what it printed at start; stopped at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/memory.h"
#include "diag/debug_link.h"
#include "diag/debug_server.h"
#include "tests/debug_server/dbg_client.h"
#include "tests/support/disc_builder.h"

class StartedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_builder::write_file(rom_dir / "bios.bin", disc_builder::Bytes(524288, 0));
    memory_set_sr_ptr(&sr);
    memory_init((rom_dir / "bios.bin").c_str());
    port = dbg_client::free_port();
    testing::internal::CaptureStdout();
    debug_server_init(port);
    out = testing::internal::GetCapturedStdout();
  }
  void TearDown() override { debug_server_shutdown(); }
  disc_builder::TempDir rom_dir;
  uint32_t sr = 0;
  int port = 0;
  std::string out;
};
