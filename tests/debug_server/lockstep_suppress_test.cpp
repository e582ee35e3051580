// A debug command runs outside the guest's own work: while the lockstep
// recorder records, the memory a command reads or writes is not recorded,
// and the suppression it raised is gone when the command returns.
#include <gtest/gtest.h>

#include <string>

#include "core/interrupts.h"
#include "core/memory.h"
#include "diag/debug_server_internal.h"
#include "interp/dirty_ram_interp.h"
#include "interp/lockstep.h"
#include "tests/support/disc_builder.h"

namespace {

class LockstepSuppress : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_builder::write_file(rom_dir / "bios.bin", disc_builder::Bytes(524288, 0));
    memory_set_sr_ptr(&sr);
    memory_init((rom_dir / "bios.bin").c_str());
    interrupts_init();
    psx_write_word(0x80000100u, 0xDDCCBBAAu);
  }
  disc_builder::TempDir rom_dir;
  uint32_t sr = 0;
};

TEST_F(LockstepSuppress, ACommandRunWhileRecordingRecordsNothing) {
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  const std::string read = debug_server_run_request(R"({"cmd":"read_ram","addr":"0x80000100","len":4,"id":1})");
  EXPECT_EQ(read, "{\"id\":1,\"ok\":true,\"addr\":\"0x80000100\",\"len\":4,\"hex\":\"aabbccdd\"}\n");
  debug_server_run_request(R"({"cmd":"mem_words","addr":"0x80000100","count":2,"id":2})");
  EXPECT_EQ(debug_server_run_request(R"({"cmd":"write_ram","addr":"0x80000104","val":"5A","id":3})"),
            "{\"id\":3,\"ok\":true}\n");
  EXPECT_EQ(g_ls_suppress_record, 0);
  // A guest access after the commands is recorded as usual.
  psx_read_word(0x80000100u);
  int ops = -1;
  EXPECT_EQ(ls_shadow_record_end(&ops, nullptr), 1);
  EXPECT_EQ(ops, 1);
  // The command's store reached memory all the same.
  EXPECT_EQ(psx_read_byte(0x80000104u), 0x5Au);
}

TEST_F(LockstepSuppress, AnOuterSuppressionOutlastsTheCommand) {
  // Suppression raised by the interrupt check around the poll stays raised
  // after the command; an unbalanced end never takes it below 0.
  ls_suppress_begin();
  debug_server_run_request(R"({"cmd":"read_ram","addr":"0x80000100"})");
  EXPECT_EQ(g_ls_suppress_record, 1);
  ls_suppress_end();
  ls_suppress_end();
  EXPECT_EQ(g_ls_suppress_record, 0);
  // Unknown and unbuilt commands run no handler and leave it as it was.
  debug_server_run_request(R"({"cmd":"no_such_command"})");
  debug_server_run_request(R"({"cmd":"lockstep"})");
  EXPECT_EQ(g_ls_suppress_record, 0);
}

}  // namespace
